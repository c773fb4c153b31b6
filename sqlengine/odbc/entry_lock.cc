// The connections' entry locks and the running marks of statements, kept
// beside the handles in one table of the driver: a connection's lock lives
// from its first call to its release. The common call is inline in
// entry_lock.h; here are the table, the waits, the calls on other handles
// and the nested calls, and the cancel.
#include "sqlengine/odbc/entry_lock.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace tw::odbc {

namespace entry_detail {

constinit thread_local char thread_mark __attribute__((tls_model("initial-exec"))) = 0;
constinit thread_local remembered_lock last_taken __attribute__((tls_model("initial-exec")));
constinit std::atomic<uint64_t> forgotten_count{0};

void connection_lock::wait_for_guard() {
  do {
    while (running_guard.load(std::memory_order_relaxed)) std::this_thread::yield();
  } while (running_guard.exchange(true, std::memory_order_acquire));
}

namespace {

struct lock_table {
  std::mutex guard;  // of the map, never held while a connection's lock is awaited
  std::unordered_map<const engine_connection*, std::unique_ptr<connection_lock>> locks;
};

lock_table& table() {
  static lock_table t;
  return t;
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

// Holds a connection's running guard for its scope.
class running_scope {
 public:
  explicit running_scope(connection_lock* lock) : lock_(lock) { lock_->take_guard(); }
  ~running_scope() { lock_->give_guard(); }
  running_scope(const running_scope&) = delete;
  running_scope& operator=(const running_scope&) = delete;

 private:
  connection_lock* lock_;
};

}  // namespace

connection_lock* look_up_lock(const engine_connection* connection, uint64_t seen) {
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

// Under the guard. The flag is cleared only for a statement on which no call
// ran.
bool push_nested(connection_lock* lock, engine_statement* statement) {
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

}  // namespace entry_detail

using entry_detail::connection_lock;

void entry_lock::enter(SQLSMALLINT type, SQLHANDLE handle, bool try_only) {
  engine_statement* statement = nullptr;
  const engine_connection* connection = nullptr;
  switch (type) {
    case SQL_HANDLE_STMT:
      statement = as_stmt(handle);
      connection = statement != nullptr ? statement->dbc : nullptr;
      break;
    case SQL_HANDLE_DBC:
      connection = as_dbc(handle);
      break;
    case SQL_HANDLE_DESC: {
      const engine_descriptor* d = as_desc(handle);
      connection = d != nullptr ? d->dbc : nullptr;
      break;
    }
    default:
      break;
  }
  if (connection == nullptr) return;
  connection_lock* lock = entry_detail::lock_of(connection);
  if (try_only) {
    if (!lock->mutex.try_lock()) return;
  } else {
    lock->mutex.lock();
  }
  if (statement != nullptr) {
    mark(lock, statement);
  } else {
    lock_ = lock;
  }
}

bool cancel_running(engine_statement* statement) {
  if (statement == nullptr || statement->dbc == nullptr) return false;
  entry_detail::lock_table& t = entry_detail::table();
  const std::lock_guard<std::mutex> g(t.guard);
  auto found = t.locks.find(statement->dbc);
  if (found == t.locks.end()) return false;
  connection_lock* lock = found->second.get();
  const entry_detail::running_scope r(lock);
  if (!entry_detail::is_running(lock, statement)) return false;
  __atomic_store_n(&statement->async_cancel, 1, __ATOMIC_SEQ_CST);
  return true;
}

void forget_connection(const engine_connection* connection) {
  entry_detail::lock_table& t = entry_detail::table();
  const std::lock_guard<std::mutex> g(t.guard);
  entry_detail::forgotten_count.fetch_add(1, std::memory_order_acq_rel);
  t.locks.erase(connection);
}

}  // namespace tw::odbc
