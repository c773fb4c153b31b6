// Get data and put data of one value of a fixed-size C type, one procedure
// per type family, so that each value crosses in typed fields (the RPC
// library then minds the byte order) rather than as the raw ODBC structure.
//
// The driver always writes into a zeroed buffer of the server with room for
// the largest fixed-size value and buffer length 0 (so a character type
// writes nothing), whatever C type the client names; only the procedure's
// own fields are copied out of it.
#include <cstring>

#include "bridge/server/handlers/vabs_procs.h"
#include "bridge/server/procedures/vabs_statement.h"
#include "bridge/server/vabs_handles.h"

namespace {

// The members share one storage, so after a driver call only the member that matches the C type
// named by the client holds a meaningful value. The room array makes the union 128 bytes and the
// other members give it their alignment, so the driver can write any of these structures at its
// start.
union one_value {
  SQLSMALLINT small;
  SQLINTEGER integer;
  SQLREAL real;
  SQLDOUBLE dbl;
  SQL_DATE_STRUCT date;
  SQL_TIME_STRUCT time;
  SQL_TIMESTAMP_STRUCT timestamp;
  SQL_INTERVAL_STRUCT interval;
  SQL_NUMERIC_STRUCT numeric;
  SQLCHAR room[128];
};

// The numeric procedures copy this structure as raw bytes, so its layout is the wire format:
// precision, scale and sign take one byte each and the value 16, which makes 19 with no padding.
static_assert(sizeof(SQL_NUMERIC_STRUCT) == 19, "a numeric travels as 19 bytes");
// The day-second arm is the larger one, with day, hour, minute, second and fraction at four bytes
// each; the year-month arm fills only the first two words.
static_assert(sizeof(SQL_INTERVAL_STRUCT::intval) == 20, "an interval's fields travel as five words");

// Gets the column's value into `value` and stores the indicator; the
// value's fields are the caller's to copy when the result is a success.
SQLRETURN get_one(uint32_t handle, uint16_t column, int16_t c_type, one_value* value,
                  int32_t* indicator) {
  // Without a statement there is nothing to post an error on, so the bare return code goes back.
  vab_stmt* stmt = vabs_call_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  auto* dbc = static_cast<connection_t*>(stmt->connection);
  // The connection is needed below to map the client's C type, so it is checked before the driver
  // is asked.
  if (vabs_chk_handle(VABS_TYPE_DBC, dbc) != 0) {
    return vabs_post(VABS_TYPE_STMT, stmt, "ISO 9075", "HY000", 2,
                     "General error: Internal server error (sql_get_data)");
  }
  // Clears all 128 bytes. For a NULL column, or a type narrower than the member the caller reads,
  // the caller then copies zeros instead of whatever was on the stack.
  std::memset(value, 0, sizeof *value);
  SQLLEN cell = 0;
  const SQLRETURN rc = SQLGetData(stmt->driver_stmt, column, map_c_types(dbc, c_type), value->room, 0, &cell);
  // SQL_NO_DATA leaves here too, with the client's indicator untouched.
  if (!SQL_SUCCEEDED(rc)) return rc;
  int32_t narrow = 0;
  // The error replaces the driver's success, so the callers copy no value when the indicator does
  // not fit in 32 bits. SQL_NULL_DATA, which is -1, fits and passes.
  if (!vabs_narrow(cell, &narrow)) {
    return vabs_post(VABS_TYPE_STMT, stmt, "ISO 9075", "22003", 0, "Numeric value out of range");
  }
  *indicator = narrow;
  // This can be SQL_SUCCESS_WITH_INFO, so the driver's own code is returned rather than a plain
  // success.
  return rc;
}

// Shared by the four procedures whose value is a single number. The member pointer selects which
// view of the union is read: with &one_value::integer, the first four bytes the driver wrote go to
// the output.
template <class T, class Member>
SQLRETURN get_scalar(uint32_t handle, uint16_t column, int16_t c_type, T* out, int32_t* indicator,
                     Member one_value::*member) {
  one_value v;
  const SQLRETURN rc = get_one(handle, column, c_type, &v, indicator);
  if (SQL_SUCCEEDED(rc)) *out = v.*member;
  return rc;
}

// Sends one piece of a data-at-execution parameter. The value has to stay alive only for this
// call, so the callers pass the address of a local.
SQLRETURN put_one(uint32_t handle, void* value, int32_t indicator) {
  vab_stmt* stmt = vabs_call_stmt(handle);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  // The cast keeps the sign, so a negative indicator such as SQL_NULL_DATA reaches the driver as
  // the same negative number.
  return SQLPutData(stmt->driver_stmt, value, static_cast<SQLLEN>(indicator));
}

}  // namespace

// The union is read as a signed short even if the client names an unsigned C type. The bits are
// kept: 65535 crosses as -1.
int16_t s_get_data_short(uint32_t handle, uint16_t column, int16_t c_type, int16_t* value,
                         int32_t* indicator) {
  return get_scalar(handle, column, c_type, value, indicator, &one_value::small);
}

int16_t s_get_data_long(uint32_t handle, uint16_t column, int16_t c_type, int32_t* value,
                        int32_t* indicator) {
  return get_scalar(handle, column, c_type, value, indicator, &one_value::integer);
}

int16_t s_get_data_float(uint32_t handle, uint16_t column, int16_t c_type, float* value,
                         int32_t* indicator) {
  return get_scalar(handle, column, c_type, value, indicator, &one_value::real);
}

int16_t s_get_data_double(uint32_t handle, uint16_t column, int16_t c_type, double* value,
                          int32_t* indicator) {
  return get_scalar(handle, column, c_type, value, indicator, &one_value::dbl);
}

// The array needs room for three values, in the order hour, minute, second; s_put_data_time takes
// the same order.
int16_t s_get_data_time(uint32_t handle, uint16_t column, int16_t c_type, int16_t* hms,
                        int32_t* indicator) {
  one_value v;
  const SQLRETURN rc = get_one(handle, column, c_type, &v, indicator);
  if (SQL_SUCCEEDED(rc)) {
    hms[0] = static_cast<int16_t>(v.time.hour);
    hms[1] = static_cast<int16_t>(v.time.minute);
    hms[2] = static_cast<int16_t>(v.time.second);
  }
  return rc;
}

// The year travels apart from the other fields because it is signed in the ODBC structure, while
// month and day are unsigned.
int16_t s_get_data_date(uint32_t handle, uint16_t column, int16_t c_type, int16_t* year,
                        int16_t* month_day, int32_t* indicator) {
  one_value v;
  const SQLRETURN rc = get_one(handle, column, c_type, &v, indicator);
  if (SQL_SUCCEEDED(rc)) {
    *year = v.date.year;
    month_day[0] = static_cast<int16_t>(v.date.month);
    month_day[1] = static_cast<int16_t>(v.date.day);
  }
  return rc;
}

// The array needs room for five values. The fraction counts billionths of a second, so its largest
// proper value, 999999999, fits in a signed 32-bit integer.
int16_t s_get_data_timestamp(uint32_t handle, uint16_t column, int16_t c_type, int16_t* year,
                             int16_t* month_to_second, int32_t* fraction, int32_t* indicator) {
  one_value v;
  const SQLRETURN rc = get_one(handle, column, c_type, &v, indicator);
  if (SQL_SUCCEEDED(rc)) {
    const SQL_TIMESTAMP_STRUCT& t = v.timestamp;
    *year = t.year;
    // This order is the wire order, and s_put_data_timestamp reads it back by the same indexes, so
    // both must change together.
    const SQLUSMALLINT parts[5] = {t.month, t.day, t.hour, t.minute, t.second};
    for (int i = 0; i < 5; ++i) month_to_second[i] = static_cast<int16_t>(parts[i]);
    *fraction = static_cast<int32_t>(t.fraction);
  }
  return rc;
}

// The array of fields needs room for five words.
int16_t s_get_data_interval(uint32_t handle, uint16_t column, int16_t c_type, int16_t* code,
                            int16_t* sign, int32_t* fields, int32_t* indicator) {
  one_value v;
  const SQLRETURN rc = get_one(handle, column, c_type, &v, indicator);
  if (SQL_SUCCEEDED(rc)) {
    *code = static_cast<int16_t>(static_cast<uint32_t>(v.interval.interval_type) & 0xFFFF);
    *sign = v.interval.interval_sign;
    // Copies the whole inner union without asking which arm is in use. An interval of 3 years and
    // 4 months arrives as 3, 4 and then three words without meaning for that type.
    std::memcpy(fields, &v.interval.intval, sizeof v.interval.intval);
  }
  return rc;
}

int16_t s_get_data_numeric(uint32_t handle, uint16_t column, int16_t c_type, int32_t* count,
                           char* bytes, int32_t* indicator) {
  // On entry the count is the room in bytes, on return the bytes written. It is read before it is
  // cleared, and every failure below then reports 0 bytes.
  const int32_t room = bytes != nullptr ? *count : 0;
  *count = 0;
  if (room < static_cast<int32_t>(sizeof(SQL_NUMERIC_STRUCT))) {
    // No room for the whole value: refused before the driver is asked.
    vab_stmt* stmt = vabs_call_stmt(handle);
    if (stmt == nullptr) return SQL_INVALID_HANDLE;
    return vabs_post(VABS_TYPE_STMT, stmt, "ISO 9075", "HY090", 0, "Invalid string or buffer length");
  }
  one_value v;
  // The room was checked first because a successful SQLGetData uses up the column's value, which a
  // later call could not fetch again.
  const SQLRETURN rc = get_one(handle, column, c_type, &v, indicator);
  if (SQL_SUCCEEDED(rc)) {
    std::memcpy(bytes, &v.numeric, sizeof v.numeric);
    *count = sizeof v.numeric;
  }
  return rc;
}

// The driver takes an address, so the value goes through a local of the ODBC type; the other
// scalar procedures do the same.
int16_t s_put_data_smallint(uint32_t handle, int16_t value, int32_t indicator) {
  SQLSMALLINT v = value;
  return put_one(handle, &v, indicator);
}

int16_t s_put_data_integer(uint32_t handle, int32_t value, int32_t indicator) {
  SQLINTEGER v = value;
  return put_one(handle, &v, indicator);
}

int16_t s_put_data_float(uint32_t handle, float value, int32_t indicator) {
  SQLREAL v = value;
  return put_one(handle, &v, indicator);
}

int16_t s_put_data_double(uint32_t handle, double value, int32_t indicator) {
  SQLDOUBLE v = value;
  return put_one(handle, &v, indicator);
}

// The length must be exactly 19. A shorter one would read past the client's bytes, and a longer
// one is not a single numeric.
int16_t s_put_data_numeric(uint32_t handle, int32_t length, char* bytes, int32_t indicator) {
  SQL_NUMERIC_STRUCT v{};
  if (bytes == nullptr || length != static_cast<int32_t>(sizeof v)) {
    // Anything but one whole value is refused rather than read past.
    vab_stmt* stmt = vabs_call_stmt(handle);
    if (stmt == nullptr) return SQL_INVALID_HANDLE;
    return vabs_post(VABS_TYPE_STMT, stmt, "ISO 9075", "HY090", 0, "Invalid string or buffer length");
  }
  // Copying into a local also frees the driver from any concern about the alignment of the
  // received bytes.
  std::memcpy(&v, bytes, sizeof v);
  return put_one(handle, &v, indicator);
}

// Expects two array elements, month then day. No calendar check is made here: the driver judges
// the date.
int16_t s_put_data_date(uint32_t handle, int16_t year, int16_t* month_day, int32_t indicator) {
  SQL_DATE_STRUCT v{};
  v.year = year;
  v.month = static_cast<SQLUSMALLINT>(month_day[0]);
  v.day = static_cast<SQLUSMALLINT>(month_day[1]);
  return put_one(handle, &v, indicator);
}

int16_t s_put_data_time(uint32_t handle, int16_t* hms, int32_t indicator) {
  SQL_TIME_STRUCT v{};
  v.hour = static_cast<SQLUSMALLINT>(hms[0]);
  v.minute = static_cast<SQLUSMALLINT>(hms[1]);
  v.second = static_cast<SQLUSMALLINT>(hms[2]);
  return put_one(handle, &v, indicator);
}

// Mirrors s_get_data_timestamp: five elements from month to second, with the fraction cast back to
// unsigned.
int16_t s_put_data_timestamp(uint32_t handle, int16_t year, int16_t* month_to_second,
                             int32_t fraction, int32_t indicator) {
  SQL_TIMESTAMP_STRUCT v{};
  v.year = year;
  v.month = static_cast<SQLUSMALLINT>(month_to_second[0]);
  v.day = static_cast<SQLUSMALLINT>(month_to_second[1]);
  v.hour = static_cast<SQLUSMALLINT>(month_to_second[2]);
  v.minute = static_cast<SQLUSMALLINT>(month_to_second[3]);
  v.second = static_cast<SQLUSMALLINT>(month_to_second[4]);
  v.fraction = static_cast<SQLUINTEGER>(fraction);
  return put_one(handle, &v, indicator);
}

// Takes the type code in code_sign[0] and the sign in code_sign[1], plus the field words. Unlike
// the reading side, it must know which arm of the union to fill.
int16_t s_put_data_interval(uint32_t handle, int32_t* fields, int16_t* code_sign, int32_t indicator) {
  SQL_INTERVAL_STRUCT v{};
  v.interval_type = static_cast<SQLINTERVAL>(code_sign[0]);
  v.interval_sign = code_sign[1];
  const auto field = [fields](int i) { return static_cast<SQLUINTEGER>(fields[i]); };
  // These three types use the year-month arm and read only fields 0 and 1. Any other code takes
  // the day-second arm and reads all five words, so the array must then hold five.
  if (code_sign[0] == SQL_IS_YEAR || code_sign[0] == SQL_IS_MONTH || code_sign[0] == SQL_IS_YEAR_TO_MONTH) {
    v.intval.year_month.year = field(0);
    v.intval.year_month.month = field(1);
  } else {
    v.intval.day_second.day = field(0);
    v.intval.day_second.hour = field(1);
    v.intval.day_second.minute = field(2);
    v.intval.day_second.second = field(3);
    v.intval.day_second.fraction = field(4);
  }
  return put_one(handle, &v, indicator);
}
