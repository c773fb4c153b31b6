// The driver's lock of the process (driver_lock.h).
#include "storagedriver/driver_lock.h"

namespace tw::pelago {

constinit lock_word driver_lock_word;
constinit thread_local int driver_lock_depth __attribute__((tls_model("initial-exec"))) = 0;

}  // namespace tw::pelago
