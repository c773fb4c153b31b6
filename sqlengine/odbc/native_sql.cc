// SQLNativeSql: a statement text parsed and printed back as the engine's SQL,
// cut to the application's buffer by the pieces that fit whole.
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "sqlengine/compiler/sql_parser.h"
#include "sqlengine/odbc/entry_lock.h"
#include "sqlengine/odbc/odbc_internal.h"

namespace tw::odbc {
namespace {

// Where the printed pieces go: once a piece has not fitted, no later piece
// is stored, but every piece is counted.
struct native_output {
  char* buffer;
  int64_t stored;
  int64_t produced;
  int64_t capacity;
  bool cut;
};

void dump_func(const char* piece, void* context) {
  auto* out = static_cast<native_output*>(context);
  const auto length = static_cast<int64_t>(std::strlen(piece));
  if (!out->cut && out->stored + length <= out->capacity) {
    if (out->buffer != nullptr) {
      std::memcpy(out->buffer + out->stored, piece, static_cast<size_t>(length));
      out->buffer[out->stored + length] = '\0';
    }
    out->stored += length;
  } else {
    out->cut = true;
  }
  out->produced += length;
}

// The memory handle and parse handle of one SQLNativeSql call.
struct parse_scope {
  tw_mem_handle* pool = nullptr;
  sql92_handle* parse = nullptr;
  ~parse_scope() {
    if (parse != nullptr) sql92_free_handle(parse);
    if (pool != nullptr) tw_mem_release_handle(pool);
  }
};

SQLRETURN native_sql(engine_connection* c, SQLCHAR* text, SQLINTEGER length, SQLCHAR* out,
                     SQLINTEGER size, SQLINTEGER* out_length) {
  SetupErrorHeader(c->errors, 0);
  if (text == nullptr) {
    post(c->errors, "HY009", "Invalid use of null pointer");
    return SQL_ERROR;
  }
  if ((length < 0 && length != SQL_NTS) || (out != nullptr && size < 1)) {
    post(c->errors, "HY090", "Invalid string or buffer length");
    return SQL_ERROR;
  }
  if (dbc_state_transition(kCheck, c, SQL_API_SQLNATIVESQL, 0) != 0) return SQL_ERROR;
  parse_scope scope;
  scope.pool = tw_mem_alloc_handle(c->pool);
  scope.parse = scope.pool != nullptr ? sql92_alloc_handle(scope.pool) : nullptr;
  if (scope.parse == nullptr) {
    post(c->errors, "HY001", "Memory allocation error");
    return SQL_ERROR;
  }
  const char* chars = reinterpret_cast<const char*>(text);
  std::string copy = length == SQL_NTS ? std::string(chars) : std::string(chars, static_cast<size_t>(length));
  // Without a buffer only the length is asked for: nothing is cut.
  native_output output{reinterpret_cast<char*>(out), 0, 0, out != nullptr ? size - 1 : INT64_MAX, false};
  {
    std::lock_guard<std::mutex> lock(parse_mutex());
    if (sql92_parse(scope.parse, copy.data(), 0, nullptr) != TW_SQL92_PARSE_OK) {
      SetReturnCode(c->errors, SQL_ERROR);
      PostError(c->errors, 0, 0, nullptr, 0, 0, "ISO 9075", "42000", "Syntax error or access violation \"%s\"",
                sql92_geterror(scope.parse));
      return SQL_ERROR;
    }
    if (out != nullptr) out[0] = '\0';
    sql92_dump(scope.parse, dump_func, &output);
  }
  if (out_length != nullptr) {
    *out_length = static_cast<SQLINTEGER>(output.produced > INT_MAX ? INT_MAX : output.produced);
  }
  if (output.stored < output.produced) {
    post(c->errors, "01004", "String data, right truncated");
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

}  // namespace
}  // namespace tw::odbc

using namespace tw::odbc;

TW_ODBC_API SQLRETURN SQL_API SQLNativeSql(SQLHDBC handle, SQLCHAR* text, SQLINTEGER length, SQLCHAR* out,
                                           SQLINTEGER size, SQLINTEGER* out_length) {
  const entry_lock entry(SQL_HANDLE_DBC, handle);
  engine_connection* c = as_dbc(handle);
  if (c == nullptr) return SQL_INVALID_HANDLE;
  return guarded(c->errors, [&] { return native_sql(c, text, length, out, size, out_length); });
}
