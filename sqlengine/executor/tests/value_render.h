// Values as short texts for the conversion tables: "<value type>:<value>",
// "NULL:<value type>" for a NULL value, with dates, times and intervals in
// their plain forms ("7:2001-08-23", "14:10/1 02:03:04.5" for an interval
// of code 10), binary data in hexadecimal; and a statement that collects the
// diagnostics of a conversion.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "support/tw_diag.h"
#include "support/tw_memory.h"
#include "support/tw_numeric.h"
#include "support/tw_value.h"
#include "support/tw_value_text.h"
#include "tw/engine_handles.h"

namespace tw::testing {

inline std::string render_value(const Value* v) {
  if (v == nullptr) return "<none>";
  if (v->null_indicator != 0) return "NULL:" + std::to_string(v->type);
  std::string out = std::to_string(v->type) + ":";
  char buffer[256];
  switch (v->type) {
    case TW_VALUE_INTEGER:
    case TW_VALUE_BIT: out += std::to_string(v->payload.integer); break;
    case TW_VALUE_DOUBLE:
      std::snprintf(buffer, sizeof buffer, "%.17g", v->payload.dbl);
      out += buffer;
      break;
    case TW_VALUE_CHAR: out.append(v->payload.text, static_cast<std::size_t>(v->length)); break;
    case TW_VALUE_BINARY:
      for (int32_t i = 0; i < v->length; ++i) {
        std::snprintf(buffer, sizeof buffer, "%02X", v->payload.bytes[i]);
        out += buffer;
      }
      break;
    case TW_VALUE_NUMERIC: {
      SQLINTEGER length = 0;
      numeric_to_string(&v->payload.numeric, buffer, sizeof buffer, &length);
      out += buffer;
      break;
    }
    case TW_VALUE_BIGINT: out += std::to_string(tw::to_int64(v->payload.big)); break;
    case TW_VALUE_DATE:
      std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", v->payload.date.year,
                    v->payload.date.month, v->payload.date.day);
      out += buffer;
      break;
    case TW_VALUE_TIME:
      std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u", v->payload.time.hour,
                    v->payload.time.minute, v->payload.time.second);
      out += buffer;
      break;
    case TW_VALUE_TIMESTAMP: {
      const SQL_TIMESTAMP_STRUCT& t = v->payload.timestamp;
      std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02u:%02u:%02u.%u", t.year, t.month,
                    t.day, t.hour, t.minute, t.second, static_cast<unsigned>(t.fraction));
      out += buffer;
      break;
    }
    case TW_VALUE_YEAR_MONTH_INTERVAL:
    case TW_VALUE_DAY_TIME_INTERVAL:
      out += std::to_string(v->payload.interval.interval_type) + "/";
      interval_as_text(v, buffer, sizeof buffer, 0);
      out += buffer;
      break;
    default: break;
  }
  return out;
}

// A statement with a diagnostics header and an execution pool, as the
// conversions see one.
class DiagnosedStatement {
 public:
  explicit DiagnosedStatement(tw_mem_handle* pool) {
    statement_.tag = ENGINE_TAG_STATEMENT;
    statement_.pool = pool;
    statement_.exec_pool = pool;
    statement_.errors = CreateErrorHeader(pool, nullptr);
  }
  engine_statement* get() { return &statement_; }
  // "SQLSTATE message" of the first record, "" when there is none.
  std::string first() const {
    const ErrorRecord* r = statement_.errors->first;
    if (r == nullptr || r->sqlstate == nullptr) return "";
    std::string text = r->sqlstate;
    const char* message = r->message != nullptr ? r->message : "";
    // The message after the component prefix.
    const char* end = std::strchr(message, ']');
    text += ' ';
    text += end != nullptr ? end + 1 : message;
    return text;
  }
  void clear() { SetupErrorHeader(statement_.errors, 0); }

 private:
  engine_statement statement_{};
};

}  // namespace tw::testing
