// The driver's lock of the process (driver_lock.h): its sleeps and wakes.
#include "storagedriver/driver_lock.h"

namespace tw::pelago {

std::atomic<uint32_t> driver_lock_word{0};
constinit thread_local int driver_lock_depth __attribute__((tls_model("initial-exec"))) = 0;

void driver_lock_wait(uint32_t seen) {
  // Marked 2 while any thread sleeps, so that the holder's give wakes one.
  uint32_t c = seen != 2 ? driver_lock_word.exchange(2, std::memory_order_acquire) : 2;
  while (c != 0) {
    driver_lock_word.wait(2, std::memory_order_relaxed);
    c = driver_lock_word.exchange(2, std::memory_order_acquire);
  }
}

void driver_lock_wake() { driver_lock_word.notify_one(); }

}  // namespace tw::pelago
