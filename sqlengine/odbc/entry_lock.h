// The serialisation of the ODBC entry points on one connection, and the
// cancel of a statement that runs in another thread. An application may call
// into one connection from several threads (closing one statement while
// another runs); every entry point then holds its connection's lock for the
// whole call, so the calls follow one another. SQLCancel alone takes no lock
// while its statement runs: it raises the statement's cancel flag, which the
// running statement polls between rows (check_timeout).
//
// A fetch loop enters the driver once per row and column, so the common call
// (a statement's, on a free lock, no other call of the thread running) is
// inline here; what it does not meet is in entry_lock.cc.
#ifndef TW_SQLENGINE_ODBC_ENTRY_LOCK_H
#define TW_SQLENGINE_ODBC_ENTRY_LOCK_H

#include <sql.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <vector>

#include "sqlengine/odbc/odbc_internal.h"
#include "tw/engine_handles.h"
#include "tw/lock_word.h"

namespace tw::odbc {

namespace entry_detail {

// Static TLS, as the evaluator's: the driver is loaded with dlopen, and the
// dynamic model would cost every call a __tls_get_addr. Its address names
// the thread.
extern constinit thread_local char thread_mark __attribute__((tls_model("initial-exec")));
inline const void* this_thread_id() { return &thread_mark; }

// A recursive lock over a lock word. Only the thread that holds it writes
// owner and depth; another thread reads owner only to see that it is not its
// own.
class entry_mutex {
 public:
  void lock() {
    if (const uint32_t c = word_.try_take(); c != 0) [[unlikely]] {
      if (owned()) {
        ++depth_;
        return;
      }
      word_.take_after(c);
    }
    take();
  }
  bool try_lock() {
    if (word_.try_take() == 0) {
      take();
      return true;
    }
    if (!owned()) return false;
    ++depth_;
    return true;
  }
  void unlock() {
    if (--depth_ > 0) return;
    owner_.store(nullptr, std::memory_order_relaxed);
    word_.give();
  }

 private:
  bool owned() const { return owner_.load(std::memory_order_relaxed) == this_thread_id(); }
  void take() {
    owner_.store(this_thread_id(), std::memory_order_relaxed);
    depth_ = 1;
  }
  lock_word word_;
  std::atomic<const void*> owner_{nullptr};
  int depth_ = 0;
};

struct connection_lock {
  entry_mutex mutex;
  // Guards the running marks. It is held for a few instructions only: by the
  // call leaving, a nested call entering (both hold the mutex too) and by a
  // cancel from another thread (which holds the table's guard, so that the
  // lock outlives it); a mutex would cost each call more than the work it
  // guards. The outermost call publishes its mark without it (mark below).
  std::atomic<bool> running_guard{false};
  // The statements of the calls that hold the lock, the outermost first: one
  // thread holds it and its calls end in the reverse order of their start, so
  // the marks are a stack (a call that enters another entry point pushes
  // again). A few slots, the rest in a list that only holders of the guard
  // touch.
  static constexpr int kSlots = 8;
  std::atomic<int> running{0};
  std::atomic<const engine_statement*> slots[kSlots] = {};
  std::vector<const engine_statement*> more;

  void take_guard() {
    if (running_guard.exchange(true, std::memory_order_acquire)) [[unlikely]] wait_for_guard();
  }
  void give_guard() { running_guard.store(false, std::memory_order_release); }
  void wait_for_guard();
};

// The lock a thread took last, valid while no connection was forgotten since
// (a new connection may sit at a freed one's address).
struct remembered_lock {
  const engine_connection* connection = nullptr;
  connection_lock* lock = nullptr;
  uint64_t forgotten = 0;
};
extern constinit thread_local remembered_lock last_taken __attribute__((tls_model("initial-exec")));
// Raised by every forget_connection.
extern constinit std::atomic<uint64_t> forgotten_count;

// The connection's lock from the table, made at its first call.
connection_lock* look_up_lock(const engine_connection* connection, uint64_t seen);

inline connection_lock* lock_of(const engine_connection* connection) {
  const remembered_lock& r = last_taken;
  const uint64_t seen = forgotten_count.load(std::memory_order_acquire);
  if (r.connection == connection && r.forgotten == seen) [[likely]] return r.lock;
  return look_up_lock(connection, seen);
}

// The mark of a call that enters while other calls hold the lock; false when
// the list beyond the slots cannot grow.
bool push_nested(connection_lock* lock, engine_statement* statement);

}  // namespace entry_detail

class entry_lock {
 public:
  // Locks the connection of the handle (a connection, or the connection of a
  // statement or descriptor; an environment or an invalid handle locks
  // nothing), waiting for a call of another thread to end; the thread that
  // holds it may enter again. A statement handle is marked as running while
  // the lock lives. With try_only the lock is taken only when it is free at
  // once (owns() tells).
  entry_lock(SQLSMALLINT type, SQLHANDLE handle, bool try_only = false) {
    if (type != SQL_HANDLE_STMT || try_only) {
      enter(type, handle, try_only);
      return;
    }
    engine_statement* statement = as_stmt(handle);
    if (statement == nullptr || statement->dbc == nullptr) return;
    entry_detail::connection_lock* lock = entry_detail::lock_of(statement->dbc);
    lock->mutex.lock();
    mark(lock, statement);
  }
  ~entry_lock() {
    if (lock_ == nullptr) return;
    if (statement_ != nullptr) {
      // Only the marks are touched (the call may have freed the statement):
      // this call's is the last.
      lock_->take_guard();
      const int running = lock_->running.load(std::memory_order_relaxed);
      if (running > entry_detail::connection_lock::kSlots) [[unlikely]] {
        lock_->more.pop_back();
      } else {
        lock_->slots[running - 1].store(nullptr, std::memory_order_relaxed);
      }
      lock_->running.store(running - 1, std::memory_order_relaxed);
      lock_->give_guard();
    }
    lock_->mutex.unlock();
  }
  entry_lock(const entry_lock&) = delete;
  entry_lock& operator=(const entry_lock&) = delete;

  bool owns() const { return lock_ != nullptr; }

 private:
  // Every other handle type, and the attempt of try_only.
  void enter(SQLSMALLINT type, SQLHANDLE handle, bool try_only);

  // Marks the statement running under the lock just taken.
  void mark(entry_detail::connection_lock* lock, engine_statement* statement) {
    if (lock->running.load(std::memory_order_relaxed) == 0) [[likely]] {
      // The outermost call. A cancel raises a flag only under the guard and
      // only while it finds a mark, and the call that last held a mark
      // dropped it under the guard before giving the lock back: a flag up now
      // was raised for an earlier call, and the new one starts without it.
      // No cancel finds this call's mark before the store that publishes it,
      // which comes after the flag is cleared (a flag found down needs no
      // store: a sequentially consistent store is a full barrier).
      if (__atomic_load_n(&statement->async_cancel, __ATOMIC_RELAXED) != 0) {
        __atomic_store_n(&statement->async_cancel, 0, __ATOMIC_SEQ_CST);
      }
      lock->slots[0].store(statement, std::memory_order_relaxed);
      lock->running.store(1, std::memory_order_release);
    } else if (!entry_detail::push_nested(lock, statement)) {
      lock->mutex.unlock();
      throw std::bad_alloc();
    }
    statement_ = statement;
    lock_ = lock;
  }

  entry_detail::connection_lock* lock_ = nullptr;
  const engine_statement* statement_ = nullptr;
};

// SQLCancel of a statement on which an entry point runs (in another
// thread): raises its cancel flag and answers true. False when nothing runs
// on it; its cancel is then the caller's own work, under the lock.
bool cancel_running(engine_statement* statement);

// The connection's lock goes with the connection: called once it is freed
// and no call holds its lock.
void forget_connection(const engine_connection* connection);

}  // namespace tw::odbc

#endif
