// Fixture of the client driver's tests: the built libtwvabclient.so loaded
// with dlopen, its entry points taken by name with unixODBC's prototypes, in
// a temporary folder that is also the working folder, HOME and TMPDIR, with
// odbc.ini and odbcinst.ini written there. The diagnostics a call posted are
// read from the handle's record.
#pragma once

#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/client/vabc.h"
#include "tw/testing/scoped_env.h"
#include "tw/testing/temp_dir.h"

namespace tw::bridge::client::testing {

inline const char* kClientLibrary = TW_VABCLIENT_LIBRARY;

// The entry points of the loaded driver.
struct ClientLibrary {
  void* library = nullptr;
  decltype(&::SQLAllocHandle) AllocHandle = nullptr;
  decltype(&::SQLAllocHandleStd) AllocHandleStd = nullptr;
  decltype(&::SQLFreeHandle) FreeHandle = nullptr;
  decltype(&::SQLSetEnvAttr) SetEnvAttr = nullptr;
  decltype(&::SQLGetEnvAttr) GetEnvAttr = nullptr;
  decltype(&::SQLSetConnectAttr) SetConnectAttr = nullptr;
  decltype(&::SQLGetConnectAttr) GetConnectAttr = nullptr;
  decltype(&::SQLDataSources) DataSources = nullptr;
  decltype(&::SQLDrivers) Drivers = nullptr;
  decltype(&::SQLConnect) Connect = nullptr;
  decltype(&::SQLDriverConnect) DriverConnect = nullptr;
  decltype(&::SQLBrowseConnect) BrowseConnect = nullptr;
  decltype(&::SQLDisconnect) Disconnect = nullptr;
  decltype(&::SQLGetDiagRec) GetDiagRec = nullptr;
  decltype(&::SQLGetDiagField) GetDiagField = nullptr;
  decltype(&::SQLGetInfo) GetInfo = nullptr;
  decltype(&::SQLGetFunctions) GetFunctions = nullptr;
  decltype(&::SQLEndTran) EndTran = nullptr;
  decltype(&::SQLCopyDesc) CopyDesc = nullptr;

  template <class F> void bind(F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(library, name));
    ASSERT_NE(f, nullptr) << name;
  }
  void load() {
    library = dlopen(kClientLibrary, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    bind(AllocHandle, "SQLAllocHandle");
    bind(AllocHandleStd, "SQLAllocHandleStd");
    bind(FreeHandle, "SQLFreeHandle");
    bind(SetEnvAttr, "SQLSetEnvAttr");
    bind(GetEnvAttr, "SQLGetEnvAttr");
    bind(SetConnectAttr, "SQLSetConnectAttr");
    bind(GetConnectAttr, "SQLGetConnectAttr");
    bind(DataSources, "SQLDataSources");
    bind(Drivers, "SQLDrivers");
    bind(Connect, "SQLConnect");
    bind(DriverConnect, "SQLDriverConnect");
    bind(BrowseConnect, "SQLBrowseConnect");
    bind(Disconnect, "SQLDisconnect");
    bind(GetDiagRec, "SQLGetDiagRec");
    bind(GetDiagField, "SQLGetDiagField");
    bind(GetInfo, "SQLGetInfo");
    bind(GetFunctions, "SQLGetFunctions");
    bind(EndTran, "SQLEndTran");
    bind(CopyDesc, "SQLCopyDesc");
  }
};

struct Diag {
  std::string state;
  int32_t native = 0;
  std::string message;
  std::string class_origin;
  std::string subclass_origin;
  std::string server_name;
};

inline std::string text_of(const char* t) { return t != nullptr ? t : ""; }

inline std::vector<Diag> diags(const error_list& list) {
  std::vector<Diag> out;
  for (const error_record* r = list.first; r != nullptr; r = r->next) {
    out.push_back({text_of(r->sqlstate), r->native_error, text_of(r->message),
                   text_of(r->class_origin), text_of(r->subclass_origin), text_of(r->server_name)});
  }
  return out;
}

inline std::vector<std::string> states(const error_list& list) {
  std::vector<std::string> out;
  for (const Diag& d : diags(list)) out.push_back(d.state);
  return out;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every record the SQLGetDiagRec given (the driver manager's or the loaded
// driver's) returns for the handle, until it stops.
inline std::vector<Diag> diag_records(decltype(&::SQLGetDiagRec) get_diag_rec, SQLSMALLINT type, SQLHANDLE h) {
  std::vector<Diag> out;
  for (SQLSMALLINT i = 1; i < 20; ++i) {
    SQLCHAR state[6] = "";
    SQLINTEGER native = 0;
    SQLCHAR message[1024] = "";
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(get_diag_rec(type, h, i, state, &native, message, sizeof message, &length))) break;
    out.push_back({reinterpret_cast<char*>(state), native, reinterpret_cast<char*>(message), "", "", ""});
  }
  return out;
}

// The SQLSTATE and native error ("HY000/401") of every record SQLGetDiagRec
// of the driver manager gives for the handle.
inline std::vector<std::string> dm_diags(SQLSMALLINT type, SQLHANDLE h) {
  std::vector<std::string> out;
  for (const Diag& d : diag_records(&::SQLGetDiagRec, type, h)) out.push_back(d.state + "/" + std::to_string(d.native));
  return out;
}

// An environment of ODBC version 3 and a connection of the driver manager,
// freed with the object.
struct DmHandles {
  SQLHENV env = SQL_NULL_HANDLE;
  SQLHDBC dbc = SQL_NULL_HANDLE;
  void make() {
    ASSERT_EQ(::SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(::SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
              SQL_SUCCESS);
    ASSERT_EQ(::SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  }
  ~DmHandles() {
    if (dbc != SQL_NULL_HANDLE) {
      EXPECT_EQ(::SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    }
    if (env != SQL_NULL_HANDLE) {
      EXPECT_EQ(::SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    }
  }
};

inline SQLPOINTER as_value(intptr_t v) { return reinterpret_cast<SQLPOINTER>(v); }
inline SQLCHAR* as_text(const char* t) {
  return const_cast<SQLCHAR*>(reinterpret_cast<const SQLCHAR*>(t));
}

class ClientTest : public tw::testing::TempDirTest {
 protected:
  void SetUp() override {
    old_cwd_ = ::getcwd(nullptr, 0);
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    env_vars_.push_back(std::make_unique<tw::testing::ScopedEnv>("ODBCINI", dir_.file("odbc.ini")));
    env_vars_.push_back(std::make_unique<tw::testing::ScopedEnv>("ODBCSYSINI", dir_.path().string()));
    env_vars_.push_back(std::make_unique<tw::testing::ScopedEnv>("HOME", dir_.path().string()));
    env_vars_.push_back(std::make_unique<tw::testing::ScopedEnv>("TMPDIR", dir_.path().string()));
    write_ini("");
    std::ofstream(dir_.file("odbcinst.ini")) << "[Tarnwick Vablink]\nDriver=" << kClientLibrary << "\n";
    lib_.load();
  }

  void TearDown() override {
    if (old_cwd_ != nullptr) {
      [[maybe_unused]] int rc = ::chdir(old_cwd_);
      free(old_cwd_);
    }
  }

  // odbc.ini: the sections given, then the client's settings (its trace log
  // in the test's folder, with the mask given). The driver manager reads no
  // file whose first section is in braces.
  void write_ini(const std::string& sections, const std::string& logging = "0x3") {
    std::ofstream(dir_.file("odbc.ini"), std::ios::trunc)
        << sections << "\n{Settings}\nLogDir=" << dir_.path().string() << "\nLogging=" << logging
        << "\n";
  }

  // The client's trace log of this process.
  std::string trace() const {
    return read_file(dir_.file("vevivuvizir.oze_" + std::to_string(getpid())));
  }

  SQLHENV new_env() {
    SQLHANDLE env = SQL_NULL_HANDLE;
    EXPECT_EQ(lib_.AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    return env;
  }
  SQLHDBC new_dbc(SQLHENV env) {
    SQLHANDLE dbc = SQL_NULL_HANDLE;
    EXPECT_EQ(lib_.AllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    return dbc;
  }

  static vabc_env* env_record(SQLHANDLE h) { return static_cast<vabc_env*>(h); }
  static vabc_dbc* dbc_record(SQLHANDLE h) { return static_cast<vabc_dbc*>(h); }

  ClientLibrary lib_;
  char* old_cwd_ = nullptr;
  std::vector<std::unique_ptr<tw::testing::ScopedEnv>> env_vars_;
};

}  // namespace tw::bridge::client::testing
