// Shared fixture of the connection tests: a sample Pelago installation in
// the test's folder, the data source's settings in an odbc.ini that the
// driver manager's reader finds, and the engine's records through which the
// multiplexer loads the driver library and connects it.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sqlengine/multiplexer/smx.h"
#include "storagedriver/fixture/installation.h"
#include "storagedriver/rdi_entry_points.h"
#include "storagedriver/schema/smi_context.h"
#include "storagedriver/schema/users.h"
#include "storagedriver/tests/engine_double.h"
#include "support/tw_constr.h"
#include "support/tw_diag.h"
#include "support/tw_memory.h"
#include "tw/engine_handles.h"
#include "tw/testing/temp_dir.h"

namespace tw::pelago::testing {

inline constexpr const char* kDsn = "pelago";
inline constexpr const char* kManagerPassword = "opensez";

// Descriptors open in this process now.
inline int open_descriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  closedir(dir);
  return count - 1;  // the directory's own descriptor
}

class PelagoConnectTest : public tw::testing::TempDirTest {
 protected:
  void SetUp() override {
    fixture::Options options;
    options.root = root();
    options.big_rows = 20;
    fixture::writeInstallation(options);
    std::filesystem::create_directories(schema_dir());
    write_settings("");
    pool_ = tw_mem_alloc_handle(nullptr);
    env_.tag = ENGINE_TAG_ENVIRONMENT;
    env_.pool = pool_;
    env_.odbc_version = SQL_OV_ODBC3;
    env_.errors = CreateErrorHeader(pool_, &env_);
    reset_connection();
  }

  void TearDown() override {
    if (smx_ != nullptr) {
      SMXDisconnect(smx_);
      SMXClose(smx_);
    }
    tw_mem_release_handle(pool_);
  }

  std::string root() const { return dir_.file("pelago"); }
  std::string schema_dir() const { return dir_.file("schema"); }

  // A new data source with the secrets and the given lines. The driver
  // manager's reader settles its settings file once per process and keeps
  // what it read, so every version is a section of its own in one file.
  void write_settings(const std::string& more) {
    static int version = 0;
    dsn_ = std::string(kDsn) + std::to_string(++version);
    std::ofstream(settings_file(), std::ios::app)
        << "[" << dsn_ << "]\nowner_password = Secret1\npassword_key = k3yk3y12\n"
        << "manager_password = " << kManagerPassword << "\n"
        << more << "\n";
  }

  // The process's settings file, in a folder removed when the process ends.
  static const std::string& settings_file() {
    static const std::string path = [] {
      static tw::testing::TempDir folder;
      std::ofstream(folder.file("odbcinst.ini")) << "";
      setenv("ODBCINI", folder.file("odbc.ini").c_str(), 1);
      setenv("ODBCSYSINI", folder.path().c_str(), 1);
      return folder.file("odbc.ini");
    }();
    return path;
  }

  // A fresh engine connection with its own attributes.
  void reset_connection() {
    if (smx_ != nullptr) {
      SMXDisconnect(smx_);
      SMXClose(smx_);
      smx_ = nullptr;
    }
    dbc_ = {};
    dbc_.tag = ENGINE_TAG_CONNECTION;
    dbc_.pool = pool_;
    dbc_.env = &env_;
    dbc_.errors = CreateErrorHeader(pool_, &env_);
    attributes_ = static_cast<con_str*>(tw_mem_alloc(pool_, sizeof(con_str)));
    init_con_str(attributes_);
    dbc_.attributes = attributes_;
    ASSERT_EQ(SMXOpen(&dbc_, &smx_, nullptr, nullptr), 0);
    dbc_.smx = smx_;
  }

  void attribute(const std::string& key, const std::string& value) {
    ASSERT_EQ(append_pair(attributes_, key.c_str(), value.c_str(), pool_), 0);
  }

  // The target's connection string: the installation and the schema
  // directory, then the given pairs.
  std::string target(const std::string& more = "") const {
    return "pelago_path=" + root() + ";schema_path=" + schema_dir() + (more.empty() ? "" : ";") +
           more;
  }

  // Connects the driver through the multiplexer as the engine's user.
  int32_t connect(const std::string& user, const std::string& password,
                  const std::string& more = "") {
    reset_connection();
    attribute("DSN", dsn_);
    attribute("UID", user);
    attribute("PWD", password);
    attribute("RDICount", "1");
    attribute("RDIDriver1", TW_PELAGO_RDI_LIBRARY);
    attribute("RDITarget1", target(more));
    return SMXConnect(smx_, attributes_, nullptr);
  }

  // Diagnostics on the engine connection as "STATE native text".
  std::vector<std::string> diagnostics() const {
    std::vector<std::string> out;
    for (SQLSMALLINT n = 1;; ++n) {
      SQLCHAR state[6] = {};
      SQLINTEGER native = 0;
      SQLCHAR message[1024] = {};
      SQLSMALLINT length = 0;
      if (GetDiagRec(dbc_.errors, n, state, &native, message, sizeof message, &length) !=
          SQL_SUCCESS)
        break;
      out.push_back(std::string(reinterpret_cast<char*>(state)) + " " + std::to_string(native) +
                    " " + reinterpret_cast<char*>(message));
    }
    return out;
  }

  // The driver opened and connected directly (its static copy in this
  // program), for what only the driver's own records show.
  struct Direct {
    RDIHandle* handle = nullptr;
    int32_t status = 3;
    ~Direct() {
      if (handle != nullptr) {
        if (handle->connected && handle->smi) RDIDisconnect(handle);
        RDIClose(handle);
      }
    }
  };
  void open_direct(Direct& d, const std::string& user, const std::string& password,
                   const std::string& more = "") {
    void* h = nullptr;
    ASSERT_EQ(RDIOpen(nullptr, &h, &tw::testing::EngineDouble::serve, dsn_.c_str()), 0);
    d.handle = static_cast<RDIHandle*>(h);
    ScopedPairs pairs(target(more + (more.empty() ? "" : ";") + "uid=" + user + ";pwd=" + password));
    d.status = RDIConnect(d.handle, pairs.get(), nullptr, nullptr, 0);
  }

  // Adds driver users (the web administration program's job) through a
  // connection of the schema owner.
  void add_users(const std::vector<std::string>& users) {
    Direct d;
    open_direct(d, "manager", kManagerPassword);
    ASSERT_EQ(d.status, 0);
    for (const std::string& u : users)
      ASSERT_EQ(smi_adduser(d.handle, u.c_str(), ("pw-" + u).c_str(), ""), 0) << u;
  }

  // A parsed connection string on its own memory.
  class ScopedPairs {
   public:
    explicit ScopedPairs(const std::string& text) : memory_(tw_mem_alloc_handle(nullptr)) {
      init_con_str(&pairs_);
      std::string terminated = text + ";";
      EXPECT_EQ(parse_connection_string(&pairs_, memory_, terminated.c_str(), -3,
                                        CON_STR_NO_DEFAULT_DSN),
                0);
    }
    ~ScopedPairs() { tw_mem_release_handle(memory_); }
    con_str* get() { return &pairs_; }

   private:
    tw_mem_handle* memory_;
    con_str pairs_;
  };

  std::string dsn_;
  tw::testing::EngineDouble engine_;  // the service callback of direct connections
  tw_mem_handle* pool_ = nullptr;
  engine_environment env_ = {};
  engine_connection dbc_ = {};
  con_str* attributes_ = nullptr;
  SmxHandle* smx_ = nullptr;
};

}  // namespace tw::pelago::testing
