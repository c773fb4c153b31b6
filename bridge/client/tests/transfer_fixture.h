// The client's transfer routines in process over a real twvabserver daemon
// in front of SQLite's ODBC driver: the test connects the server's
// environment and connection through the stubs, hands that session to a
// client connection record, makes a client statement on it and fills the
// client's descriptor records as a binding does (binding the server's side
// through the stubs alike).
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "bridge/client/vabc.h"
#include "bridge/client/vabc_stubs.h"
#include "bridge/client/vabc_transfer.h"
#include "bridge/server/tests/odbc_session.h"

namespace tw::bridge::server::testing {

class TransferTest : public SqliteSession {
 protected:
  void SetUp() override {
    SqliteSession::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string missing = prepare_target();
    if (!missing.empty()) GTEST_SKIP() << missing;
    ASSERT_NO_FATAL_FAILURE(start_standalone(TW_TWVABSERVER_PROGRAM));
    link_ = make_link();
    ASSERT_NE(link_, nullptr);
    env_ = environment(link_);
    dbc_ = connected(link_, env_, connection_);
    // The client's log (of a refused type, say) goes to the test's folder,
    // not the system's temporary folder.
    tmpdir_.emplace("TMPDIR", dir_.path().string());
    ASSERT_EQ(vab_SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &client_env_), SQL_SUCCESS);
    ASSERT_EQ(vab_SQLAllocHandle(SQL_HANDLE_DBC, client_env_, &client_dbc_), SQL_SUCCESS);
    cdbc()->rpc_link = link_;
    cdbc()->remote_dbc = dbc_;
    SQLHANDLE s = SQL_NULL_HANDLE;
    ASSERT_EQ(vab_SQLAllocHandle(SQL_HANDLE_STMT, client_dbc_, &s), SQL_SUCCESS);
    stmt = static_cast<vab_stmt*>(s);
  }
  void TearDown() override {
    if (stmt != nullptr) {
      // Freeing the statement frees its cached parameter descriptions.
      EXPECT_EQ(vab_SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    }
    if (client_dbc_ != SQL_NULL_HANDLE) {
      cdbc()->rpc_link = nullptr;  // the link is the test's
      EXPECT_EQ(disconnect_dbc(cdbc()), SQL_SUCCESS);
      EXPECT_EQ(vab_SQLFreeHandle(SQL_HANDLE_DBC, client_dbc_), SQL_SUCCESS);
      EXPECT_EQ(vab_SQLFreeHandle(SQL_HANDLE_ENV, client_env_), SQL_SUCCESS);
    }
    SqliteSession::TearDown();
  }

  // The logged-in link to the server the test runs over.
  virtual RPCHandle* make_link() { return open_link(); }

  // Readies the server's target (its odbc.ini and odbcinst.ini) and sets
  // connection_; what is missing for it, or nothing. SQLite's by default.
  virtual std::string prepare_target() { return ""; }

  vabc_dbc* cdbc() { return static_cast<vabc_dbc*>(client_dbc_); }
  uint32_t remote() const { return stmt->remote_stmt; }
  vabc_desc* apd() { return static_cast<vabc_desc*>(stmt->apd); }
  vabc_desc* ard() { return static_cast<vabc_desc*>(stmt->ard); }
  vabc_desc* ipd() { return static_cast<vabc_desc*>(stmt->ipd); }
  vabc_desc* ird() { return static_cast<vabc_desc*>(stmt->ird); }

  int16_t run(const std::string& sql) { return sql_exec_direct(link_, remote(), RPC_NTS, sql.c_str()); }
  // The server's newest diagnostic of the statement and the client's.
  std::string server_diag() { return last_diag_rec(link_, SQL_HANDLE_STMT, remote()).message; }
  std::string client_diag() const {
    std::string out;
    for (const error_record* r = stmt->errors.first; r != nullptr; r = r->next) {
      out += std::string(r->sqlstate) + "/" + std::to_string(r->native_error) + " " + r->message + "\n";
    }
    return out;
  }
  // The client's diagnostics as "SQLSTATE/native".
  std::vector<std::string> client_states() const {
    std::vector<std::string> out;
    for (const error_record* r = stmt->errors.first; r != nullptr; r = r->next) {
      out.push_back(std::string(r->sqlstate) + "/" + std::to_string(r->native_error));
    }
    return out;
  }

  void param_sets(SQLULEN n) {
    ASSERT_EQ(sql_set_stmt_attr_integer(link_, remote(), SQL_ATTR_PARAMSET_SIZE, static_cast<int32_t>(n), 0),
              SQL_SUCCESS);
    apd()->array_size = n;
  }
  void row_array(SQLULEN n) {
    ASSERT_EQ(sql_set_stmt_attr_integer(link_, remote(), SQL_ATTR_ROW_ARRAY_SIZE, static_cast<int32_t>(n), 0),
              SQL_SUCCESS);
    ard()->array_size = n;
  }

  // SQLBindParameter's work on both ends: the server's buffers, the
  // client's APD and IPD records.
  void bind_param(int p, SQLSMALLINT io, SQLSMALLINT c_type, SQLSMALLINT sql_type, SQLULEN size,
                  SQLSMALLINT digits, void* data, SQLLEN buffer_length, SQLLEN* indicator) {
    ASSERT_EQ(sql_bind_parameter(link_, remote(), static_cast<uint16_t>(p), io, c_type, sql_type,
                                 data != nullptr ? 1 : 0, static_cast<int32_t>(size), digits,
                                 static_cast<int32_t>(buffer_length), indicator != nullptr ? 1 : 0),
              SQL_SUCCESS)
        << server_diag();
    vabc_desc_rec* a = vabc_expand_desc_recs(apd(), static_cast<int16_t>(p));
    vabc_desc_rec* d = vabc_expand_desc_recs(ipd(), static_cast<int16_t>(p));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(d, nullptr);
    a->concise_type = c_type;
    a->data_ptr = data;
    a->octet_length = buffer_length;
    a->octet_length_ptr = indicator;
    a->indicator_ptr = indicator;
    d->parameter_type = io;
    d->concise_type = sql_type;
    apd()->count = std::max<int16_t>(apd()->count, static_cast<int16_t>(p));
    ipd()->count = std::max<int16_t>(ipd()->count, static_cast<int16_t>(p));
    stmt->flags &= ~VAB_STMT_NO_OUTPUT_PARAMS;
  }

  // SQLBindCol's work on both ends.
  void bind_col(int c, SQLSMALLINT c_type, void* data, SQLLEN buffer_length, SQLLEN* indicator) {
    ASSERT_EQ(sql_bind_col(link_, remote(), static_cast<uint16_t>(c), c_type, data != nullptr ? 1 : 0,
                           static_cast<int32_t>(buffer_length), indicator != nullptr ? 1 : 0),
              SQL_SUCCESS)
        << server_diag();
    vabc_desc_rec* r = vabc_expand_desc_recs(ard(), static_cast<int16_t>(c));
    ASSERT_NE(r, nullptr);
    r->concise_type = c_type;
    r->data_ptr = data;
    r->octet_length = buffer_length;
    r->octet_length_ptr = indicator;
    r->indicator_ptr = indicator;
    ard()->count = std::max<int16_t>(ard()->count, static_cast<int16_t>(c));
  }

  // A query opened on the server with the result set marked new, as the
  // execution entry points leave it.
  void open(const std::string& sql) {
    ASSERT_EQ(run(sql), SQL_SUCCESS) << server_diag();
    stmt->flags |= VAB_STMT_NEW_RESULT_SET;
    stmt->fetch_kind = 1;
  }

  // The rows as the server's get data reads them ("v|v", NULL as "NULL").
  std::vector<std::string> rows_of(const std::string& query) {
    const uint32_t other = statement(link_, dbc_);
    EXPECT_EQ(sql_exec_direct(link_, other, RPC_NTS, query.c_str()), SQL_SUCCESS);
    std::vector<std::string> rows = bridge_rows(link_, other);
    EXPECT_EQ(sql_free_handle(link_, SQL_HANDLE_STMT, other), SQL_SUCCESS);
    return rows;
  }

  std::string connection_ = "DSN=test";
  vab_stmt* stmt = nullptr;
  SQLHANDLE client_env_ = SQL_NULL_HANDLE;
  SQLHANDLE client_dbc_ = SQL_NULL_HANDLE;
  std::optional<::tw::testing::ScopedEnv> tmpdir_;
};

}  // namespace tw::bridge::server::testing
