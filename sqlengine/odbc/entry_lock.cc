// The connections' entry locks and the running marks of statements, kept
// beside the handles in one table of the driver: a connection's lock lives
// from its first call to its release. A fetch loop enters the driver once
// per row and column, so a thread remembers the lock it took last, the lock
// is a word of its own (one compare-and-swap to take, one exchange to give
// back, a wait in the kernel only when another thread holds it) and the
// running marks sit in a few slots per connection under a guard of that
// connection: the common call hashes nothing, allocates nothing and touches
// nothing another connection's calls touch.
#include "sqlengine/odbc/entry_lock.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <thread>
#include <unordered_map>
#include <vector>

#include "sqlengine/odbc/odbc_internal.h"

namespace tw::odbc {

namespace {

// Static TLS, as the evaluator's: the driver is loaded with dlopen, and the
// dynamic model would cost every call a __tls_get_addr. Its address names
// the thread.
thread_local char thread_mark __attribute__((tls_model("initial-exec")));
const void* this_thread_id() { return &thread_mark; }

// A recursive lock: its word is 0 free, 1 held, 2 held with threads waiting
// (they sleep on the word). Only the thread that holds it writes owner and
// depth; another thread reads owner only to see that it is not its own.
class entry_mutex {
 public:
  void lock() {
    uint32_t c = 0;
    if (word_.compare_exchange_strong(c, 1, std::memory_order_acquire, std::memory_order_relaxed)) [[likely]] {
      take();
      return;
    }
    if (owned()) {
      ++depth_;
      return;
    }
    wait_for(c);
  }
  bool try_lock() {
    uint32_t c = 0;
    if (word_.compare_exchange_strong(c, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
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
    if (word_.exchange(0, std::memory_order_release) == 2) [[unlikely]] wake_one();
  }

 private:
  // Kept out of the common call, so that it saves no registers for them.
  __attribute__((noinline)) void wait_for(uint32_t c) {
    if (c != 2) c = word_.exchange(2, std::memory_order_acquire);
    while (c != 0) {
      word_.wait(2, std::memory_order_relaxed);
      c = word_.exchange(2, std::memory_order_acquire);
    }
    take();
  }
  __attribute__((noinline)) void wake_one() { word_.notify_one(); }

  bool owned() const { return owner_.load(std::memory_order_relaxed) == this_thread_id(); }
  void take() {
    owner_.store(this_thread_id(), std::memory_order_relaxed);
    depth_ = 1;
  }
  std::atomic<uint32_t> word_{0};
  std::atomic<const void*> owner_{nullptr};
  int depth_ = 0;
};

// Raised by every forget_connection: a lock a thread remembers from before
// may be gone, and a new connection may have the old one's address.
constinit std::atomic<uint64_t> forgotten_count{0};

}  // namespace

struct connection_lock {
  entry_mutex mutex;
  // Guards the running marks. It is held for a few instructions only: by the
  // call leaving, a nested call entering (both hold the mutex too) and by a
  // cancel from another thread (which holds the table's guard, so that the
  // lock outlives it); a mutex would cost each call more than the work it
  // guards. The outermost call publishes its mark without it (entry_lock).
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
};

namespace {

// Holds a connection's running guard for its scope.
class running_scope {
 public:
  explicit running_scope(connection_lock* lock) : lock_(lock) {
    while (lock_->running_guard.exchange(true, std::memory_order_acquire)) [[unlikely]] {
      while (lock_->running_guard.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
  }
  ~running_scope() { lock_->running_guard.store(false, std::memory_order_release); }
  running_scope(const running_scope&) = delete;
  running_scope& operator=(const running_scope&) = delete;

 private:
  connection_lock* lock_;
};

struct lock_table {
  std::mutex guard;  // of the map, never held while a connection's lock is awaited
  std::unordered_map<const engine_connection*, std::unique_ptr<connection_lock>> locks;
};

lock_table& table() {
  static lock_table t;
  return t;
}

struct remembered_lock {
  const engine_connection* connection = nullptr;
  connection_lock* lock = nullptr;
  uint64_t forgotten = 0;
};

thread_local remembered_lock last_taken __attribute__((tls_model("initial-exec")));

const engine_connection* connection_of(SQLSMALLINT type, SQLHANDLE handle, engine_statement** statement) {
  *statement = nullptr;
  switch (type) {
    case SQL_HANDLE_STMT:
      *statement = as_stmt(handle);
      return *statement != nullptr ? (*statement)->dbc : nullptr;
    case SQL_HANDLE_DBC:
      return as_dbc(handle);
    case SQL_HANDLE_DESC: {
      const engine_descriptor* d = as_desc(handle);
      return d != nullptr ? d->dbc : nullptr;
    }
    default:
      return nullptr;
  }
}

__attribute__((noinline)) connection_lock* look_up_lock(const engine_connection* connection, uint64_t seen) {
  lock_table& t = table();
  connection_lock* lock = nullptr;
  {
    const std::lock_guard<std::mutex> g(t.guard);
    auto& slot = t.locks[connection];
    if (slot == nullptr) slot = std::make_unique<connection_lock>();
    lock = slot.get();
  }
  last_taken = {connection, lock, seen};
  return lock;
}

connection_lock* lock_of(const engine_connection* connection) {
  const remembered_lock& r = last_taken;
  const uint64_t seen = forgotten_count.load(std::memory_order_acquire);
  if (r.connection == connection && r.forgotten == seen) [[likely]] return r.lock;
  return look_up_lock(connection, seen);
}

// Whether a call on the statement holds the lock; under the running guard.
bool is_running(const connection_lock* lock, const engine_statement* statement) {
  const int running = lock->running.load(std::memory_order_acquire);
  const int in_slots = std::min(running, connection_lock::kSlots);
  for (int i = 0; i < in_slots; ++i) {
    if (lock->slots[i].load(std::memory_order_relaxed) == statement) return true;
  }
  return running > connection_lock::kSlots &&
         std::find(lock->more.begin(), lock->more.end(), statement) != lock->more.end();
}

// The mark of a call that enters while other calls hold the lock, under the
// guard; false when the list beyond the slots cannot grow. The flag is
// cleared only for a statement on which no call ran.
__attribute__((noinline)) bool push_nested(connection_lock* lock, engine_statement* statement) {
  const running_scope g(lock);
  const bool nested = is_running(lock, statement);
  const int running = lock->running.load(std::memory_order_relaxed);
  if (running < connection_lock::kSlots) {
    lock->slots[running].store(statement, std::memory_order_relaxed);
  } else {
    try {
      lock->more.push_back(statement);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  lock->running.store(running + 1, std::memory_order_release);
  if (!nested && __atomic_load_n(&statement->async_cancel, __ATOMIC_RELAXED) != 0) {
    __atomic_store_n(&statement->async_cancel, 0, __ATOMIC_SEQ_CST);
  }
  return true;
}

}  // namespace

entry_lock::entry_lock(SQLSMALLINT type, SQLHANDLE handle, bool try_only) {
  engine_statement* statement = nullptr;
  const engine_connection* connection = connection_of(type, handle, &statement);
  if (connection == nullptr) return;
  connection_lock* lock = lock_of(connection);
  if (try_only) {
    if (!lock->mutex.try_lock()) return;
  } else {
    lock->mutex.lock();
  }
  if (statement != nullptr) {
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
    } else if (!push_nested(lock, statement)) {
      lock->mutex.unlock();
      throw std::bad_alloc();
    }
    statement_ = statement;
  }
  lock_ = lock;
}

entry_lock::~entry_lock() {
  if (lock_ == nullptr) return;
  if (statement_ != nullptr) {
    // Only the marks are touched (the call may have freed the statement):
    // this call's is the last.
    const running_scope g(lock_);
    const int running = lock_->running.load(std::memory_order_relaxed);
    if (running > connection_lock::kSlots) {
      lock_->more.pop_back();
    } else {
      lock_->slots[running - 1].store(nullptr, std::memory_order_relaxed);
    }
    lock_->running.store(running - 1, std::memory_order_relaxed);
  }
  lock_->mutex.unlock();
}

bool cancel_running(engine_statement* statement) {
  if (statement == nullptr || statement->dbc == nullptr) return false;
  lock_table& t = table();
  const std::lock_guard<std::mutex> g(t.guard);
  auto found = t.locks.find(statement->dbc);
  if (found == t.locks.end()) return false;
  connection_lock* lock = found->second.get();
  const running_scope r(lock);
  if (!is_running(lock, statement)) return false;
  __atomic_store_n(&statement->async_cancel, 1, __ATOMIC_SEQ_CST);
  return true;
}

void forget_connection(const engine_connection* connection) {
  lock_table& t = table();
  const std::lock_guard<std::mutex> g(t.guard);
  forgotten_count.fetch_add(1, std::memory_order_acq_rel);
  t.locks.erase(connection);
}

}  // namespace tw::odbc
