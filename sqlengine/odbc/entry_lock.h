// The serialisation of the ODBC entry points on one connection, and the
// cancel of a statement that runs in another thread. An application may call
// into one connection from several threads (closing one statement while
// another runs); every entry point then holds its connection's lock for the
// whole call, so the calls follow one another. SQLCancel alone takes no lock
// while its statement runs: it raises the statement's cancel flag, which the
// running statement polls between rows (check_timeout).
#ifndef TW_SQLENGINE_ODBC_ENTRY_LOCK_H
#define TW_SQLENGINE_ODBC_ENTRY_LOCK_H

#include <sql.h>

#include <mutex>

#include "tw/engine_handles.h"

namespace tw::odbc {

struct connection_lock;

class entry_lock {
 public:
  // Locks the connection of the handle (a connection, or the connection of a
  // statement or descriptor; an environment or an invalid handle locks
  // nothing), waiting for a call of another thread to end; the thread that
  // holds it may enter again. A statement handle is marked as running while
  // the lock lives. With try_only the lock is taken only when it is free at
  // once (owns() tells).
  entry_lock(SQLSMALLINT type, SQLHANDLE handle, bool try_only = false);
  ~entry_lock();
  entry_lock(const entry_lock&) = delete;
  entry_lock& operator=(const entry_lock&) = delete;

  bool owns() const { return lock_ != nullptr; }

 private:
  connection_lock* lock_ = nullptr;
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
