// The connections' entry locks and the running marks of statements, kept
// beside the handles in one table of the driver: a connection's lock lives
// from its first call to its release.
#include "sqlengine/odbc/entry_lock.h"

#include <memory>
#include <unordered_map>

#include "sqlengine/odbc/odbc_internal.h"

namespace tw::odbc {

namespace {

struct lock_table {
  std::mutex guard;  // of the two maps, never held while a connection's lock is awaited
  std::unordered_map<const engine_connection*, std::unique_ptr<std::recursive_mutex>> locks;
  std::unordered_map<const engine_statement*, int> running;
};

lock_table& table() {
  static lock_table t;
  return t;
}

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

}  // namespace

entry_lock::entry_lock(SQLSMALLINT type, SQLHANDLE handle, bool try_only) {
  engine_statement* statement = nullptr;
  const engine_connection* connection = connection_of(type, handle, &statement);
  if (connection == nullptr) return;
  lock_table& t = table();
  std::recursive_mutex* mutex = nullptr;
  {
    const std::lock_guard<std::mutex> g(t.guard);
    auto& slot = t.locks[connection];
    if (slot == nullptr) slot = std::make_unique<std::recursive_mutex>();
    mutex = slot.get();
  }
  if (try_only) {
    if (!mutex->try_lock()) return;
  } else {
    mutex->lock();
  }
  mutex_ = mutex;
  if (statement == nullptr) return;
  statement_ = statement;
  const std::lock_guard<std::mutex> g(t.guard);
  // A cancel raised after the statement's last call had ended was for that
  // call: the new one starts without it.
  if (t.running[statement]++ == 0) __atomic_store_n(&statement->async_cancel, 0, __ATOMIC_SEQ_CST);
}

entry_lock::~entry_lock() {
  if (mutex_ == nullptr) return;
  if (statement_ != nullptr) {
    // Only the table is touched: the call may have freed the statement.
    lock_table& t = table();
    const std::lock_guard<std::mutex> g(t.guard);
    auto it = t.running.find(statement_);
    if (it != t.running.end() && --it->second <= 0) t.running.erase(it);
  }
  mutex_->unlock();
}

bool cancel_running(engine_statement* statement) {
  lock_table& t = table();
  const std::lock_guard<std::mutex> g(t.guard);
  auto it = t.running.find(statement);
  if (it == t.running.end() || it->second <= 0) return false;
  __atomic_store_n(&statement->async_cancel, 1, __ATOMIC_SEQ_CST);
  return true;
}

void forget_connection(const engine_connection* connection) {
  lock_table& t = table();
  const std::lock_guard<std::mutex> g(t.guard);
  t.locks.erase(connection);
}

}  // namespace tw::odbc
