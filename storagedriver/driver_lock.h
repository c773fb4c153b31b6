// The one lock of the driver in a process. The ISAM engine, the table cache,
// the settings and the parsers of data-type attributes keep state for the
// whole process, and applications call the driver from several threads at
// once on different connections: every storage-interface operation holds
// this lock for its length. A thread may take it again inside its own
// operation.
//
// A fetch loop enters the driver once per row and column, so the free lock
// is taken inline (lock_word), and the thread's holds are counted in static
// TLS (the driver is loaded with dlopen; the dynamic model would cost every
// entry a __tls_get_addr).
#ifndef TW_STORAGEDRIVER_DRIVER_LOCK_H
#define TW_STORAGEDRIVER_DRIVER_LOCK_H

#include "tw/lock_word.h"

namespace tw::pelago {

extern constinit lock_word driver_lock_word;
// How many times this thread holds the lock now.
extern constinit thread_local int driver_lock_depth __attribute__((tls_model("initial-exec")));

// Held by every storage-interface operation for its length.
class DriverLock {
 public:
  DriverLock() {
    if (driver_lock_depth++ == 0) driver_lock_word.take();
  }
  ~DriverLock() {
    if (--driver_lock_depth == 0) driver_lock_word.give();
  }
  DriverLock(const DriverLock&) = delete;
  DriverLock& operator=(const DriverLock&) = delete;
};

// Gives the lock up for its scope and takes it again after: a pause between
// attempts at a record another holds locked lets the other threads go on.
class DriverLockPause {
 public:
  DriverLockPause() : depth_(driver_lock_depth) {
    if (depth_ > 0) {
      driver_lock_depth = 0;
      driver_lock_word.give();
    }
  }
  ~DriverLockPause() {
    if (depth_ > 0) {
      driver_lock_word.take();
      driver_lock_depth = depth_;
    }
  }
  DriverLockPause(const DriverLockPause&) = delete;
  DriverLockPause& operator=(const DriverLockPause&) = delete;

 private:
  int depth_;
};

}  // namespace tw::pelago

#endif
