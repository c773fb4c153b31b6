// Implementations for the client tests' server: linked with the real
// handlers, table and session, they hand out handle ids and write one line
// per call to "calls.txt" in the server's temporary folder, so that a test
// sees what the client sent. Procedures not here answer -1.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sql.h>
#include <sqlext.h>

#include "bridge/server/handlers/vabs_procs.h"

namespace {

void record(const char* format, ...) __attribute__((format(printf, 1, 2)));
void record(const char* format, ...) {
  const char* dir = std::getenv("TMPDIR");
  const std::string path = std::string(dir != nullptr ? dir : "/tmp") + "/calls.txt";
  FILE* f = std::fopen(path.c_str(), "a");
  if (f == nullptr) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(f, format, args);
  va_end(args);
  std::fputc('\n', f);
  std::fclose(f);
}

uint32_t next_handle = 100;

// Handles the tests name to make the server refuse.
constexpr uint32_t kRefusedInput = 666;
constexpr uint32_t kRefusedFree = 999;

}  // namespace

// Admits the user "client" only.
int32_t s_authenticate(RPCHandle*, char* user, char*) {
  return user != nullptr && std::strcmp(user, "client") == 0 ? 0 : -1;
}

int16_t s_sql_alloc_handle(RPCHandle*, int32_t version, int16_t type, uint32_t input,
                           uint32_t* made) {
  if (input == kRefusedInput) {
    record("alloc %d refused", type);
    return SQL_ERROR;
  }
  *made = next_handle++;
  record("alloc %d version %d input %u made %u", type, version, input, *made);
  return SQL_SUCCESS;
}

int16_t s_sql_free_handle(int16_t type, uint32_t handle) {
  record("free %d %u", type, handle);
  return handle == kRefusedFree ? SQL_ERROR : SQL_SUCCESS;
}

// The implicit descriptors of statement s are s * 100 + 10 ... 13.
int16_t s_sql_get_stmt_attr_handle(uint32_t stmt, int32_t attribute, uint32_t* value) {
  *value = stmt * 100 + static_cast<uint32_t>(attribute % 100);
  record("get stmt attr %u %d", stmt, attribute);
  return SQL_SUCCESS;
}

int16_t s_sql_set_stmt_attr_integer(uint32_t stmt, int32_t attribute, int32_t value, int32_t length) {
  record("set stmt attr %u %d %d %d", stmt, attribute, value, length);
  return SQL_SUCCESS;
}

// A txn isolation of 99 is refused.
int16_t s_sql_set_connect_attr_long(uint32_t dbc, int32_t attribute, int32_t value, int32_t length) {
  record("set long %u %d %d %d", dbc, attribute, value, length);
  return attribute == SQL_ATTR_TXN_ISOLATION && value == 99 ? SQL_ERROR : SQL_SUCCESS;
}

int16_t s_sql_set_connect_attr_strbin(uint32_t dbc, int32_t attribute, int32_t bytes, char* value,
                                      int32_t length) {
  std::string shown = value != nullptr ? std::string(value, static_cast<size_t>(bytes)) : "";
  for (char& c : shown) {
    if (c == '\0') c = '0';
  }
  record("set strbin %u %d %d [%s] %d", dbc, attribute, bytes, shown.c_str(), length);
  return SQL_SUCCESS;
}

int16_t s_sql_set_connect_attr_ptr(uint32_t dbc, int32_t attribute, uint32_t value, int32_t length) {
  record("set ptr %u %d %u %d", dbc, attribute, value, length);
  return SQL_SUCCESS;
}

// Integers read back as the attribute plus 1000.
int16_t s_sql_get_connect_attr_integer(uint32_t dbc, int32_t attribute, int32_t* value) {
  record("get integer %u %d", dbc, attribute);
  *value = attribute + 1000;
  return SQL_SUCCESS;
}

int16_t s_sql_get_connect_attr_handle(uint32_t dbc, int32_t attribute, uint32_t* value) {
  record("get handle %u %d", dbc, attribute);
  *value = 4242;
  return SQL_SUCCESS;
}

// Texts read back as "server-<attribute>" cut to the capacity, the whole
// buffer travelling back.
int16_t s_sql_get_connect_attr_string(uint32_t dbc, int32_t attribute, int32_t* capacity, char* value,
                                      int32_t buffer_length, int32_t* string_length) {
  record("get string %u %d %d %d", dbc, attribute, *capacity, buffer_length);
  const std::string text = "server-" + std::to_string(attribute);
  *string_length = static_cast<int32_t>(text.size());
  if (value != nullptr && *capacity > 0) {
    std::snprintf(value, static_cast<size_t>(*capacity), "%s", text.c_str());
  }
  return static_cast<size_t>(*capacity) > text.size() ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
}
