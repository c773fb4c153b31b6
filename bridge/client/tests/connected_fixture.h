// A connection of the client whose RPC link is a real session of
// vabc_test_server, whose implementations record what they receive in
// "calls.txt" of the test's folder. The link is made by the test and put
// into the connection record, as the connection set-up will.
#pragma once

#include <sstream>

#include "bridge/client/vabc.h"
#include "bridge/client/vabc_connect.h"
#include "bridge/client/vabc_stubs.h"
#include "bridge/server/tests/server_fixture.h"
#include "tw/testing/scoped_env.h"

namespace tw::bridge::server::testing {

inline constexpr uint32_t kRemoteDbc = 7;

class Connected : public OneSession {
 protected:
  void SetUp() override {
    OneSession::SetUp();
    vars_.push_back(std::make_unique<tw::testing::ScopedEnv>("TMPDIR", dir_.path().string()));
    vars_.push_back(std::make_unique<tw::testing::ScopedEnv>("ODBCINI", dir_.file("none.ini")));
    vars_.push_back(std::make_unique<tw::testing::ScopedEnv>("HOME", dir_.path().string()));
    start(TW_VABSERVER_PROGRAM);
    ASSERT_NE(link_, nullptr);
    ASSERT_EQ(authenticate(link_, "client", "x"), 0);
    ASSERT_EQ(vab_SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
    ASSERT_EQ(vab_SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_handle_), SQL_SUCCESS);
    dbc_ = static_cast<vabc_dbc*>(dbc_handle_);
    dbc_->rpc_link = link_;
    dbc_->remote_dbc = kRemoteDbc;
  }
  void TearDown() override {
    if (dbc_ != nullptr) {
      dbc_->rpc_link = nullptr;  // the link is the test's
      EXPECT_EQ(disconnect_dbc(dbc_), SQL_SUCCESS);
      EXPECT_EQ(vab_SQLFreeHandle(SQL_HANDLE_DBC, dbc_), SQL_SUCCESS);
      EXPECT_EQ(vab_SQLFreeHandle(SQL_HANDLE_ENV, env_), SQL_SUCCESS);
    }
    OneSession::TearDown();
  }

  // What the server received, one line per call.
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    std::istringstream in(read_file(dir_.file("calls.txt")));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  bool called(const std::string& line) {
    for (const std::string& c : calls()) {
      if (c == line) return true;
    }
    return false;
  }
  std::vector<std::string> states(const error_list& list) {
    std::vector<std::string> out;
    for (const error_record* r = list.first; r != nullptr; r = r->next) out.push_back(r->sqlstate);
    return out;
  }
  vab_stmt* new_stmt() {
    SQLHANDLE out = SQL_NULL_HANDLE;
    EXPECT_EQ(vab_SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &out), SQL_SUCCESS);
    return static_cast<vab_stmt*>(out);
  }
  static SQLPOINTER as_value(intptr_t v) { return reinterpret_cast<SQLPOINTER>(v); }

  std::vector<std::unique_ptr<tw::testing::ScopedEnv>> vars_;
  SQLHANDLE env_ = SQL_NULL_HANDLE;
  SQLHANDLE dbc_handle_ = SQL_NULL_HANDLE;
  vabc_dbc* dbc_ = nullptr;
};

}  // namespace tw::bridge::server::testing
