// Lengths, defaults and classes of ODBC type codes.
#include <sql.h>
#include <sqlext.h>

#include "bridge/common/vab_log.h"
#include "bridge/common/vab_types.h"

namespace {

// True only when all the given bits are on. With VABLOG_INTERNAL set alone, a test for
// VABLOG_INTERNAL | VABLOG_ENTRY fails, so entry lines need both.
bool traced(uint32_t bits) { return (vablog & bits) == bits; }

void trace_name(const char* name) {
  if (traced(VABLOG_DETAIL)) log_msg("\t%s\n", name);
}

// ODBC gives interval types the same codes as SQL types and as C types, so one range serves both
// sides.
bool interval(int32_t type) { return type >= 101 && type <= 113; }
// Accepts the ODBC 2 codes 9 to 11 as well as the ODBC 3 codes 91 to 93 for date, time and
// timestamp.
bool datetime(int32_t type) { return (type >= 9 && type <= 11) || (type >= 91 && type <= 93); }

// Gives the byte length of a C type. Fixed-size types ignore octet_length; character and binary
// types use it only if the flag asks for it, and otherwise return 0, meaning no length is known.
// An unrecognised code gives -1, so callers must tell 0 and -1 apart.
int32_t type_len(SQLSMALLINT c_type, int32_t octet_length, uint32_t flags) {
  const bool octets = (flags & VAB_TYPE_LEN_USE_OCTETS) != 0;
  if (interval(c_type)) {
    trace_name("SQL_C_INTERVAL");
    return static_cast<int32_t>(sizeof(SQL_INTERVAL_STRUCT));
  }
  switch (c_type) {
    case SQL_C_CHAR:
    case SQL_C_WCHAR:
      trace_name("SQL_C_CHAR");
      // One byte is added for the terminating zero: an octet length of 10 gives 11. Binary data
      // below has no terminator and stays at 10.
      return octets && octet_length >= 1 ? octet_length + 1 : 0;
    case SQL_C_BINARY:
      trace_name("SQL_C_BINARY");
      return octets && octet_length >= 1 ? octet_length : 0;
    case SQL_C_NUMERIC:
      trace_name("SQL_C_NUMERIC");
      return static_cast<int32_t>(sizeof(SQL_NUMERIC_STRUCT));
    case SQL_C_LONG:
    case SQL_C_SLONG:
      trace_name("SQL_C_LONG");
      // Fixed at 4 because ODBC's long is a 32-bit integer; sizeof(long) would give 8 on many
      // 64-bit systems.
      return 4;
    case SQL_C_ULONG:
      trace_name("SQL_C_ULONG");
      return 4;
    case SQL_C_FLOAT:
      trace_name("SQL_C_FLOAT");
      return 4;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
      trace_name("SQL_C_SHORT");
      return 2;
    case SQL_C_USHORT:
      trace_name("SQL_C_USHORT");
      return 2;
    case SQL_C_DOUBLE:
      trace_name("SQL_C_DOUBLE");
      return 8;
    case SQL_C_SBIGINT:
      trace_name("SQL_C_SBIGINT");
      return 8;
    case SQL_C_UBIGINT:
      trace_name("SQL_C_UBIGINT");
      return 8;
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE:
      trace_name("SQL_C_DATE");
      return static_cast<int32_t>(sizeof(SQL_DATE_STRUCT));
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME:
      trace_name("SQL_C_TIME");
      return static_cast<int32_t>(sizeof(SQL_TIME_STRUCT));
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP:
      trace_name("SQL_C_TIMESTAMP");
      return static_cast<int32_t>(sizeof(SQL_TIMESTAMP_STRUCT));
    case SQL_C_GUID:
      trace_name("SQL_C_GUID");
      return 16;
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
      trace_name("SQL_C_TINYINT");
      return 1;
    case SQL_C_UTINYINT:
      trace_name("SQL_C_UTINYINT");
      return 1;
    case SQL_C_BIT:
      trace_name("SQL_C_BIT");
      return 1;
    case SQL_C_DEFAULT:
      trace_name("SQL_C_DEFAULT");
      // The default type has no size of its own. Without the octet flag the answer is -1; with it,
      // the octet length is used, or max_c_type_len's 4 when that length is below 1.
      if (!octets) {
        if (traced(VABLOG_DETAIL)) log_msg("\tSQL_C_DEFAULT passed by client\n");
        return -1;
      }
      return octet_length >= 1 ? octet_length : max_c_type_len();
    default:
      if (traced(VABLOG_DETAIL)) log_msg("\t<default in switch>\n");
      return -1;
  }
}

// type_len reports these sizes as data lengths, so headers that lay the structures out differently
// must fail the build. The timestamp, for example, is six 2-byte fields and a 4-byte fraction, 16
// in all.
static_assert(sizeof(SQL_DATE_STRUCT) == 6 && sizeof(SQL_TIME_STRUCT) == 6);
static_assert(sizeof(SQL_TIMESTAMP_STRUCT) == 16 && sizeof(SQL_NUMERIC_STRUCT) == 19);
static_assert(sizeof(SQL_INTERVAL_STRUCT) == 28);

}  // namespace

// Wraps type_len in entry and exit traces, so its several return points need no tracing of their
// own. The type name, logged at detail level, falls between the two lines.
extern "C" int32_t get_type_len(SQLSMALLINT c_type, int32_t octet_length, uint32_t flags) {
  if (traced(VABLOG_INTERNAL | VABLOG_ENTRY)) {
    log_msg("\t^get_type_len(%d,%ld,%lu)\n", c_type, static_cast<long>(octet_length),
            static_cast<unsigned long>(flags));
  }
  const int32_t length = type_len(c_type, octet_length, flags);
  if (traced(VABLOG_INTERNAL | VABLOG_EXIT)) {
    log_msg("\t-^get_type_len()=%ld\n", static_cast<long>(length));
  }
  return length;
}

// Picks the default C type for an SQL type. Returns 0 on success; on -1 the output is left
// untouched. A null c_type is allowed and reduces the call to a check.
extern "C" int32_t sqltype2ctype(SQLSMALLINT sql_type, SQLUSMALLINT* c_type) {
  SQLSMALLINT result;
  switch (sql_type) {
    case SQL_CHAR:
    // Decimals travel as text, whereas SQL_NUMERIC below maps to the numeric structure.
    case SQL_DECIMAL:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
      result = SQL_C_CHAR;
      break;
    case SQL_NUMERIC:
      result = SQL_C_NUMERIC;
      break;
    case SQL_INTEGER:
      result = SQL_C_LONG;
      break;
    case SQL_SMALLINT:
      result = SQL_C_SHORT;
      break;
    case SQL_REAL:
      result = SQL_C_FLOAT;
      break;
    // In ODBC, SQL_FLOAT is double precision; the single-precision type is SQL_REAL.
    case SQL_FLOAT:
    case SQL_DOUBLE:
      result = SQL_C_DOUBLE;
      break;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      result = SQL_C_BINARY;
      break;
    case SQL_BIGINT:
      result = SQL_C_SBIGINT;
      break;
    case SQL_TINYINT:
      result = SQL_C_TINYINT;
      break;
    case SQL_BIT:
      result = SQL_C_BIT;
      break;
    case SQL_GUID:
      result = SQL_C_GUID;
      break;
    case SQL_UNKNOWN_TYPE:
      log_msg("SQL_UNKNOWN_TYPE in sqltype2ctype\n");
      return -1;
    default:
      if (!datetime(sql_type) && !interval(sql_type)) {
        log_msg("Unknown type %d in sqltype2ctype", sql_type);
        return -1;
      }
      // Date, time and interval codes are the same number on both sides, so 93 stays 93.
      result = sql_type;
      break;
  }
  // Negative codes wrap in the unsigned output: SQL_C_SBIGINT, -25, is stored as 65511. Convert
  // back to a signed 16-bit value before comparing.
  if (c_type != nullptr) *c_type = static_cast<SQLUSMALLINT>(result);
  return 0;
}

// Returns 0 for a valid code and -1 otherwise, the opposite sense of the is_ functions below,
// which return 1 for yes. Code 3, SQL_DECIMAL, is refused here but accepted by valid_sql_type.
extern "C" int32_t valid_c_type(int32_t c_type) {
  const bool valid = c_type == 1 || c_type == 2 || c_type == 4 || c_type == 5 ||
                     (c_type >= 7 && c_type <= 11) || (c_type >= 91 && c_type <= 93) ||
                     c_type == 99 || interval(c_type) || (c_type >= -28 && c_type <= -25) ||
                     (c_type >= -18 && c_type <= -15) || (c_type >= -8 && c_type <= -6) ||
                     c_type == -2;
  return valid ? 0 : -1;
}

extern "C" int32_t valid_sql_type(int32_t sql_type) {
  const bool valid = (sql_type >= 1 && sql_type <= 12) || (sql_type >= 91 && sql_type <= 93) ||
                     interval(sql_type) || (sql_type >= -10 && sql_type <= -1);
  return valid ? 0 : -1;
}

extern "C" int32_t is_c_dt_type(int32_t type) { return datetime(type) ? 1 : 0; }
extern "C" int32_t is_sql_dt_type(int32_t type) { return datetime(type) ? 1 : 0; }
extern "C" int32_t is_c_interval_type(int32_t type) { return interval(type) ? 1 : 0; }
extern "C" int32_t is_sql_interval_type(int32_t type) { return interval(type) ? 1 : 0; }

// Covers only the exact and approximate types listed; SQL_INTEGER and SQL_SMALLINT give 0.
extern "C" int32_t is_sql_number_type(int32_t type) {
  return type == SQL_NUMERIC || type == SQL_DECIMAL || type == SQL_FLOAT || type == SQL_REAL ||
                 type == SQL_DOUBLE
             ? 1
             : 0;
}

// Does not check that the type is a date or time: the first two outputs are written regardless.
// Each output pointer may be null.
extern "C" void set_dt_codes_from_a_type(SQLSMALLINT type, SQLSMALLINT* desc_type,
                                         SQLSMALLINT* concise_type, SQLSMALLINT* subcode,
                                         uint32_t flags) {
  if (desc_type != nullptr) *desc_type = SQL_DATETIME;
  if (concise_type != nullptr) *concise_type = type;
  // Either of the two low bits is enough to request the subcode. Without them, or for a type
  // matched by no line below, *subcode keeps its old value.
  if ((flags & 3u) == 0 || subcode == nullptr) return;
  if (type == 9 || type == 91) *subcode = SQL_CODE_DATE;
  if (type == 10 || type == 92) *subcode = SQL_CODE_TIME;
  if (type == 11 || type == 93) *subcode = SQL_CODE_TIMESTAMP;
}

extern "C" void set_interval_codes_from_a_type(SQLSMALLINT type, SQLSMALLINT* desc_type,
                                               SQLSMALLINT* concise_type, SQLSMALLINT* subcode,
                                               uint32_t flags) {
  if (desc_type != nullptr) *desc_type = SQL_INTERVAL;
  if (concise_type != nullptr) *concise_type = type;
  // Interval codes are 100 plus their subcode, so 110 yields 10. Outside 101 to 113 the subcode is
  // not written.
  if ((flags & 3u) != 0 && subcode != nullptr && interval(type)) {
    *subcode = static_cast<SQLSMALLINT>(type - 100);
  }
}

// A fallback for SQL_C_DEFAULT rather than an upper bound: type_len returns 8 for SQL_C_DOUBLE.
extern "C" int32_t max_c_type_len(void) { return 4; }
