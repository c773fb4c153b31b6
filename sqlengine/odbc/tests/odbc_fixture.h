// Test fixture of the ODBC layer: odbcinst.ini and odbc.ini in a temporary
// folder name the built driver and a data source over the test storage
// driver; the tests reach the driver only through the unixODBC driver manager.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tw/testing/sanitizer_preload.h"
#include "tw/testing/scoped_env.h"
#include "tw/testing/temp_dir.h"

namespace tw::testing {

inline const char* kDriverLibrary = TW_DRIVER_LIBRARY;
inline const char* kTestStorageDriver = TW_TESTRDI_PATH;

// The SQLSTATEs of a handle's records, in order.
inline std::vector<std::string> states(SQLSMALLINT type, SQLHANDLE handle) {
  std::vector<std::string> out;
  for (SQLSMALLINT n = 1;; ++n) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR message[1024] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLGetDiagRec(type, handle, n, state, &native, message, sizeof message, &length);
    if (!SQL_SUCCEEDED(rc)) break;
    out.push_back(reinterpret_cast<char*>(state));
  }
  return out;
}

// The message of a handle's first record.
inline std::string first_message(SQLSMALLINT type, SQLHANDLE handle) {
  SQLCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLCHAR message[1024] = {};
  SQLSMALLINT length = 0;
  SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length);
  return reinterpret_cast<char*>(message);
}

// The test storage driver's call log while it is loaded ("" otherwise).
inline std::string storage_log() {
  void* h = dlopen(kTestStorageDriver, RTLD_NOW | RTLD_NOLOAD);
  if (h == nullptr) return "";
  auto log = reinterpret_cast<const char* (*)()>(dlsym(h, "testrdi_call_log"));
  std::string text = log != nullptr ? log() : "";
  dlclose(h);
  return text;
}

// Runs a command with the sanitizer runtime preloaded, in the test's folder.
// The C++ runtime is preloaded too: a C program loads it only with the
// driver, too late for the sanitizer's interception of exceptions.
inline int run_outside(const std::string& command) {
  const std::string preload = tw::testing::sanitizer_preload();
  const std::string full = "LD_PRELOAD='" + preload + "' ASAN_OPTIONS=detect_leaks=0 " + command;
  return std::system(full.c_str());
}

class OdbcTest : public TempDirTest {
 protected:
  void SetUp() override {
    old_cwd_ = ::getcwd(nullptr, 0);
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    std::ofstream(dir_.file("odbcinst.ini")) << "[Tarnwick]\nDriver=" << kDriverLibrary << "\n";
    write_ini("");
    sysini_ = std::make_unique<ScopedEnv>("ODBCSYSINI", dir_.path().string());
    ini_ = std::make_unique<ScopedEnv>("ODBCINI", dir_.file("odbc.ini"));
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
  }

  void TearDown() override {
    if (dbc_ != nullptr) {
      SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
      SQLDisconnect(dbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    }
    if (env_ != nullptr) SQLFreeHandle(SQL_HANDLE_ENV, env_);
    if (old_cwd_ != nullptr) {
      [[maybe_unused]] int rc = ::chdir(old_cwd_);
      free(old_cwd_);
    }
  }

  // odbc.ini with the data source "twtest" over one test storage target, a
  // data source "notargets" without targets, and the extra text.
  void write_ini(const std::string& extra) {
    std::ofstream(dir_.file("odbc.ini"))
        << "[twtest]\nDriver=Tarnwick\nRDICount=1\ntarget_string1=TARGETDSN=t1\n"
        << "target_driver1=" << kTestStorageDriver << "\nschema_path=" << dir_.path().string() << "\n\n"
        << "[notargets]\nDriver=Tarnwick\nschema_path=" << dir_.path().string() << "\n\n"
        << extra;
  }

  void connect() {
    const SQLRETURN rc = SQLConnect(dbc_, dsn(), SQL_NTS, nullptr, 0, nullptr, 0);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << first_message(SQL_HANDLE_DBC, dbc_);
  }

  static SQLCHAR* dsn() { return const_cast<SQLCHAR*>(reinterpret_cast<const SQLCHAR*>("twtest")); }
  static SQLCHAR* text(const char* t) { return const_cast<SQLCHAR*>(reinterpret_cast<const SQLCHAR*>(t)); }

  SQLHSTMT statement() {
    SQLHSTMT s = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s), SQL_SUCCESS);
    return s;
  }

  SQLHENV env_ = nullptr;
  SQLHDBC dbc_ = nullptr;
  char* old_cwd_ = nullptr;
  std::unique_ptr<ScopedEnv> sysini_;
  std::unique_ptr<ScopedEnv> ini_;
};

}  // namespace tw::testing
