// Test fixture of the multiplexer: engine environment, connection and
// statement records with their diagnostic areas, a multiplexer handle, the
// test storage driver's call log and small helpers for values and texts.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "sqlengine/multiplexer/smx_internal.h"
#include "support/tw_constr.h"
#include "support/tw_diag.h"
#include "support/tw_memory.h"
#include "support/tw_registry.h"
#include "support/tw_value.h"
#include "tw/testing/temp_dir.h"

namespace tw::testing {

// Both paths come from macros that the build must define.
inline const char* kDriverPath = TW_TESTRDI_PATH;
inline const char* kNoFetchDriverPath = TW_TESTRDI_NOFETCH_PATH;

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Whether the library is loaded in this process now.
inline bool library_loaded(const char* path) {
  // RTLD_NOLOAD gives a handle only if the library is already loaded, so asking does not load it.
  // A handle obtained this way still adds a reference, and without the dlclose the check itself
  // would keep the library in memory.
  void* h = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (h == nullptr) return false;
  dlclose(h);
  return true;
}

// The test driver's log of calls since the last clear ("" when unloaded).
inline std::string call_log() {
  void* h = dlopen(kDriverPath, RTLD_NOW | RTLD_NOLOAD);
  if (h == nullptr) return "";
  auto log = reinterpret_cast<const char* (*)()>(dlsym(h, "testrdi_call_log"));
  // The log is copied into a string while the handle is held, so the result stays valid after the
  // library is unloaded.
  std::string text = log != nullptr ? log() : "";
  dlclose(h);
  return text;
}

inline void clear_call_log() {
  void* h = dlopen(kDriverPath, RTLD_NOW | RTLD_NOLOAD);
  if (h == nullptr) return;
  // A library without this function is left alone.
  if (auto clear = reinterpret_cast<void (*)()>(dlsym(h, "testrdi_clear_log"))) clear();
  dlclose(h);
}

// The log lines that contain the text.
inline std::vector<std::string> log_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string log = call_log();
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    // On a last line without a newline, end is npos and the length runs past the text, which
    // substr cuts to what is left.
    std::string line = log.substr(start, end - start);
    if (line.find(text) != std::string::npos) lines.push_back(line);
    // Must come before the step to the next line: npos + 1 wraps to 0 and the loop would start
    // over from the first line.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Diagnostic records of a header as "STATE text" lines.
inline std::vector<std::string> diagnostics(const ErrorHeader* header) {
  std::vector<std::string> out;
  // Records are numbered from 1. The walk stops at the first result other than SQL_SUCCESS, which
  // is how the end of the list shows.
  for (SQLSMALLINT n = 1;; ++n) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR message[1024] = {};
    SQLSMALLINT length = 0;
    if (GetDiagRec(header, n, state, &native, message, sizeof message, &length) != SQL_SUCCESS) {
      break;
    }
    out.push_back(std::string(reinterpret_cast<char*>(state)) + " " +
                  reinterpret_cast<char*>(message));
  }
  return out;
}

// Sets up a multiplexer handle over engine records that are plain members, while their error
// headers, the attributes and the values come from pool_. Tests add attributes, connect, open
// iterators and read rows through the helpers. TearDown undoes this in reverse, so the pool must
// outlive whatever was allocated from it.
class SmxTest : public TempDirTest {
 protected:
  void SetUp() override {
    // The pool comes first because the error headers and the attribute list below are allocated
    // from it.
    pool_ = tw_mem_alloc_handle(nullptr);
    env_.tag = ENGINE_TAG_ENVIRONMENT;
    env_.pool = pool_;
    env_.odbc_version = SQL_OV_ODBC3;
    env_.errors = CreateErrorHeader(pool_, &env_);
    dbc_.tag = ENGINE_TAG_CONNECTION;
    dbc_.pool = pool_;
    dbc_.env = &env_;
    dbc_.errors = CreateErrorHeader(pool_, &env_);
    attributes_ = static_cast<con_str*>(tw_mem_alloc(pool_, sizeof(con_str)));
    // The block is raw memory until this call, so it must come before any append_pair.
    init_con_str(attributes_);
    dbc_.attributes = attributes_;
    stmt_.tag = ENGINE_TAG_STATEMENT;
    stmt_.pool = pool_;
    stmt_.env = &env_;
    stmt_.dbc = &dbc_;
    stmt_.errors = CreateErrorHeader(pool_, &env_);
    ASSERT_EQ(SMXOpen(&dbc_, &smx_, nullptr, nullptr), 0);
    dbc_.smx = smx_;
    // Drops what opening the handle may have logged, so a test sees only calls made after SetUp.
    clear_call_log();
  }

  void TearDown() override {
    // Iterators go before the connection they walk on, then the handle, and the pool last.
    for (SmxIterator* it : iterators_) SMXCloseIterator(it);
    SMXDisconnect(smx_);
    SMXClose(smx_);
    // SetUp does not open a registry, so this is null unless one was set during the test.
    if (env_.registry != nullptr) close_registry(env_.registry);
    tw_mem_release_handle(pool_);
  }

  void attribute(const std::string& key, const std::string& value) {
    // ASSERT_EQ returns from this helper only; the test that called it goes on.
    ASSERT_EQ(append_pair(attributes_, key.c_str(), value.c_str(), pool_), 0);
  }

  // Writes a table-declaration file and returns its path.
  std::string declare(const std::string& name, const std::string& text) {
    std::string path = dir_.file(name);
    std::ofstream(path) << text;
    return path;
  }

  // Connects with the test driver in each given target string.
  int32_t connect_targets(const std::vector<std::string>& targets) {
    // The keys are numbered from 1: two targets give RDICount=2, then RDIDriver1, RDITarget1,
    // RDIDriver2 and RDITarget2.
    attribute("RDICount", std::to_string(targets.size()));
    for (std::size_t i = 0; i < targets.size(); ++i) {
      attribute("RDIDriver" + std::to_string(i + 1), kDriverPath);
      attribute("RDITarget" + std::to_string(i + 1), targets[i]);
    }
    return SMXConnect(smx_, attributes_, nullptr);
  }

  SmxIterator* iterator() {
    SmxIterator* it = SMXOpenIterator(&stmt_, smx_);
    // TearDown closes what is recorded here, so a test must not close the iterator itself.
    iterators_.push_back(it);
    return it;
  }

  Value* integer(int32_t n) {
    Value* v = NewValue(pool_, 0);
    v->type = TW_VALUE_INTEGER;
    v->null_indicator = 0;
    v->payload.integer = n;
    return v;
  }

  Value* text(const std::string& s) {
    // Room for the NUL is added to the size, but length leaves it out: "abc" asks for 4 bytes and
    // has length 3.
    Value* v = NewValue(pool_, static_cast<int32_t>(s.size()) + 1);
    v->type = TW_VALUE_CHAR;
    v->null_indicator = 0;
    v->length = static_cast<int32_t>(s.size());
    std::memcpy(v->payload.text, s.c_str(), s.size() + 1);
    return v;
  }

  Value* bytes(const std::string& s) {
    // Binary values have no NUL, so the size is exact and bytes of zero inside s are kept.
    Value* v = NewValue(pool_, static_cast<int32_t>(s.size()));
    v->type = TW_VALUE_BINARY;
    v->null_indicator = 0;
    v->length = static_cast<int32_t>(s.size());
    v->data_length = static_cast<int32_t>(s.size());
    std::memcpy(v->payload.bytes, s.data(), s.size());
    return v;
  }

  // Column 1..n of the current row as text ("NULL" for NULL).
  static std::string column_text(SmxIterator* it, int32_t column) {
    char buffer[512] = {};
    SQLLEN length = 0;
    int32_t rc = SMXGetData(it, column, SQL_C_CHAR, buffer, sizeof buffer, &length);
    // Return code 1 is accepted like 0 and gives the text that fitted the buffer. Other codes
    // become a marker such as "<rc -1>", so a failure shows up in the compared rows.
    if (rc != 0 && rc != 1) return "<rc " + std::to_string(rc) + ">";
    return length == SQL_NULL_DATA ? "NULL" : std::string(buffer);
  }

  // Every row of a walk, columns joined by "|".
  static std::vector<std::string> rows(SmxIterator* it, int32_t columns) {
    std::vector<std::string> out;
    // Any code other than 0 or 1 ends the walk, an error as much as the end of the rows. A row of
    // 1 and NULL comes out as "1|NULL".
    for (int32_t rc = SMXFetch(it); rc == 0 || rc == 1; rc = SMXFetch(it)) {
      std::string row;
      for (int32_t c = 1; c <= columns; ++c) row += (c > 1 ? "|" : "") + column_text(it, c);
      out.push_back(row);
    }
    return out;
  }

  tw_mem_handle* pool_ = nullptr;
  // The records start zeroed, so fields that SetUp leaves alone, such as env_.registry, are null
  // when TearDown tests them.
  engine_environment env_ = {};
  engine_connection dbc_ = {};
  engine_statement stmt_ = {};
  con_str* attributes_ = nullptr;
  SmxHandle* smx_ = nullptr;
  std::vector<SmxIterator*> iterators_;
};

}  // namespace tw::testing
