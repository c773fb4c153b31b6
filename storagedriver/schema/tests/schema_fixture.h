// Shared fixture of the schema manager's tests: a driver handle wired to the
// engine stand-in, with the built-in type set loaded, settings in an ini
// file of the test's folder, and a schema manager context on a schema
// directory inside it; and readers of the raw ISAM files it makes.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "isam/px7_isam.h"
#include "storagedriver/dt_libraries.h"
#include "storagedriver/schema/schema_versions.h"
#include "storagedriver/schema/smi_context.h"
#include "storagedriver/schema/system_tables.h"
#include "storagedriver/tests/engine_double.h"
#include "support/tw_registry.h"
#include "tw/testing/temp_dir.h"

namespace tw::schema::testing {

using tw::testing::EngineDouble;

// The scrambled form of "Secret1" under the key "k3yk3y12": Blowfish,
// 64-bit cipher feedback from the scrambling helpers' fixed vector.
inline constexpr const char* kSecret1Scrambled =
    "0dd882473a1bb7c3ba36d4587d2d4820e10db3b9a681bc71542a7e1505a23ba1";
inline constexpr const char* kSecrets = "owner_password = Secret1\npassword_key = k3yk3y12\n";

inline std::string hex(const unsigned char* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

inline std::string zeros(size_t n) { return std::string(2 * n, '0'); }

// Every record of an ISAM file pair in the order of its first key.
inline std::vector<std::vector<unsigned char>> read_all(const std::string& base) {
  std::vector<std::vector<unsigned char>> rows;
  int fd = px7_isopen(base.c_str(), ISM_INPUT | ISM_MANULOCK);
  EXPECT_GE(fd, 0) << base << " " << px7_iserrno;
  if (fd < 0) return rows;
  struct dictinfo info;
  px7_isindexinfo(fd, &info, 0);
  std::vector<unsigned char> record(static_cast<size_t>(info.di_recsize) + 1);
  while (px7_isread(fd, reinterpret_cast<char*>(record.data()), ISR_NEXT) == 0)
    rows.emplace_back(record.begin(), record.end() - 1);
  px7_isclose(fd);
  return rows;
}

inline struct dictinfo file_info(const std::string& base) {
  struct dictinfo info;
  std::memset(&info, 0, sizeof info);
  int fd = px7_isopen(base.c_str(), ISM_INPUT | ISM_MANULOCK);
  EXPECT_GE(fd, 0) << base << " " << px7_iserrno;
  if (fd >= 0) {
    px7_isindexinfo(fd, &info, 0);
    px7_isclose(fd);
  }
  return info;
}

class SchemaTest : public tw::testing::TempDirTest {
 protected:
  void SetUp() override { open(kSecrets); }
  void TearDown() override { close(); }

  // A connection with these settings in its data source's section.
  void open(const std::string& settings) {
    std::filesystem::create_directories(schema_dir());
    std::ofstream(dir_.file("odbc.ini")) << "[pelago]\n" << settings;
    handle_ = tw::testing::make_handle();
    handle_.mem = tw_mem_alloc_handle(nullptr);
    handle_.registry = open_registry();
    set_config(handle_.registry, dir_.file("odbc.ini").c_str());
    std::strcpy(handle_.dsn, "pelago");
    handle_.security_level = 1;
    ASSERT_EQ(load_dtlibraries(&handle_, nullptr), 0);
    ASSERT_EQ(smi_initcontext(&handle_, schema_dir().c_str()), 0);
    smi_ = handle_.smi;
  }
  void close() {
    close_all_files(&handle_);
    unload_dtlibraries(&handle_);
    close_registry(handle_.registry);
    tw_mem_release_handle(handle_.mem);
    handle_.mem = nullptr;
  }
  void reopen(const std::string& settings = kSecrets) {
    close();
    open(settings);
  }

  std::string schema_dir() const { return dir_.file("schema"); }
  std::string file(const std::string& name) const { return schema_dir() + "/" + name; }
  bool exists(const std::string& name) const {
    return std::filesystem::exists(file(name + ".dat")) &&
           std::filesystem::exists(file(name + ".idx"));
  }
  // Builds every system-table file that is missing, as a connect does.
  void create_all() {
    for (int32_t n = 0; n < SMI_TABLE_COUNT; ++n) ASSERT_EQ(smi_createschema(&handle_, n), 0) << n;
  }
  RDIColumn* column(int32_t n, const char* name) {
    RDITable* t = smi_->system_tables[n];
    for (int32_t i = 0; i < t->column_count; ++i)
      if (std::strcmp(t->column_info[i].column, name) == 0) return &t->columns[i];
    ADD_FAILURE() << "no column " << name;
    return nullptr;
  }

  EngineDouble engine_;
  RDIHandle handle_;
  SMIContext* smi_ = nullptr;
};

}  // namespace tw::schema::testing
