// The connections' entry locks and the running marks of statements, kept
// beside the handles in one table of the driver: a connection's lock lives
// from its first call to its release. A fetch loop enters the driver once
// per row and column, so a thread remembers the lock it took last and the
// running marks sit in a short list per connection under a guard of that
// connection: the common call hashes nothing, allocates nothing and touches
// nothing another connection's calls touch.
#include "sqlengine/odbc/entry_lock.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sqlengine/odbc/odbc_internal.h"

namespace tw::odbc {

struct connection_lock {
  connection_lock() { running.reserve(4); }
  std::recursive_mutex mutex;
  // Guards the running list. It is held for a few instructions only: by the
  // call entering or leaving (which holds the mutex too) and by a cancel
  // from another thread (which holds the table's guard, so that the lock
  // outlives it); a mutex would cost each call more than the work it guards.
  std::atomic<bool> running_guard{false};
  // The statements of the connection on which a call runs, with the depth of
  // their calls (a call may enter again).
  std::vector<std::pair<const engine_statement*, int>> running;
};

namespace {

// Holds a connection's running guard for its scope.
class running_scope {
 public:
  explicit running_scope(connection_lock* lock) : lock_(lock) {
    while (lock_->running_guard.exchange(true, std::memory_order_acquire)) {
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
  // Raised by every forget_connection: a lock a thread remembers from before
  // may be gone, and a new connection may have the old one's address.
  std::atomic<uint64_t> forgotten{0};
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

// Static TLS, as the evaluator's: the driver is loaded with dlopen, and the
// dynamic model would cost every call a __tls_get_addr.
thread_local remembered_lock last_taken __attribute__((tls_model("initial-exec")));

const engine_connection* connection_of(SQLSMALLINT type, SQLHANDLE handle, engine_statement** statement) {
  *statement = nullptr;
  switch (type) {
    case SQL_HANDLE_DBC:
      return as_dbc(handle);
    case SQL_HANDLE_STMT:
      *statement = as_stmt(handle);
      return *statement != nullptr ? (*statement)->dbc : nullptr;
    case SQL_HANDLE_DESC: {
      const engine_descriptor* d = as_desc(handle);
      return d != nullptr ? d->dbc : nullptr;
    }
    default:
      return nullptr;
  }
}

connection_lock* lock_of(const engine_connection* connection) {
  lock_table& t = table();
  remembered_lock& r = last_taken;
  const uint64_t forgotten = t.forgotten.load(std::memory_order_acquire);
  if (r.connection == connection && r.forgotten == forgotten) return r.lock;
  connection_lock* lock = nullptr;
  {
    const std::lock_guard<std::mutex> g(t.guard);
    auto& slot = t.locks[connection];
    if (slot == nullptr) slot = std::make_unique<connection_lock>();
    lock = slot.get();
  }
  r = {connection, lock, forgotten};
  return lock;
}

auto find_running(connection_lock* lock, const engine_statement* statement) {
  return std::find_if(lock->running.begin(), lock->running.end(),
                      [statement](const auto& entry) { return entry.first == statement; });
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
  lock_ = lock;
  if (statement == nullptr) return;
  statement_ = statement;
  const running_scope g(lock);
  auto it = find_running(lock, statement);
  if (it == lock->running.end()) {
    // A cancel raised after the statement's last call had ended was for that
    // call: the new one starts without it. cancel_running raises the flag
    // under the running guard held here, so a flag found down needs no store (a
    // sequentially consistent store is a full barrier, at every call).
    lock->running.emplace_back(statement, 1);
    if (__atomic_load_n(&statement->async_cancel, __ATOMIC_RELAXED) != 0) {
      __atomic_store_n(&statement->async_cancel, 0, __ATOMIC_SEQ_CST);
    }
  } else {
    ++it->second;
  }
}

entry_lock::~entry_lock() {
  if (lock_ == nullptr) return;
  if (statement_ != nullptr) {
    // Only the list is touched: the call may have freed the statement.
    const running_scope g(lock_);
    auto it = find_running(lock_, statement_);
    if (it != lock_->running.end() && --it->second <= 0) lock_->running.erase(it);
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
  auto it = find_running(lock, statement);
  if (it == lock->running.end() || it->second <= 0) return false;
  __atomic_store_n(&statement->async_cancel, 1, __ATOMIC_SEQ_CST);
  return true;
}

void forget_connection(const engine_connection* connection) {
  lock_table& t = table();
  const std::lock_guard<std::mutex> g(t.guard);
  t.forgotten.fetch_add(1, std::memory_order_acq_rel);
  t.locks.erase(connection);
}

}  // namespace tw::odbc
