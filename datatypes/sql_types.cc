// The built-in SQL type set: one definition text per ODBC SQL type, the
// routines for the forms the driver's own files use, and the mapping of a
// new column's SQL type to a family and identifier.
#include "datatypes/dt_sql_types.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>

#include "datatypes/dt_integer.h"
#include "datatypes/dt_numeric.h"
#include "datatypes/dt_sql_side.h"
#include "storagedriver/driver_records.h"
#include "support/tw_date.h"
#include "support/tw_registry.h"

namespace {

// The # operator turns each argument into text, so pass plain number tokens and not expressions.
// DATA_LENGTH is FIELD_LENGTH plus one byte for the trailing NULL indicator: BASE_FIXED(5, 4, 5)
// describes four value bytes and the indicator after them. The closing blank separates the clause
// that is joined on next.
#define BASE_FIXED(data, field, index) \
  "BASE (DATA_LENGTH=" #data " FIELD_LENGTH=" #field " INDEX_LENGTH=" #index \
  " INDEX_TYPE=CHARTYPE INDEX_OPERATORS=ALL NULL_INDICATOR_TRAILING) "
// The data length is passed a second time as the index length. The type must be a quoted literal,
// as it is joined to the text and not stringized.
#define INTERVAL(data, field, type) BASE_FIXED(data, field, data) "BINARY () SQLINTERVAL (TYPE=" type ")"

constexpr const char* kInteger = BASE_FIXED(5, 4, 5) "INTEGER (SIGNED ONESCOMP BIG_ENDIAN) SQLNUMBER ()";
// Shared by codes 2 and 3, which differ only in their get routine. A change here alters the record
// layout of both.
constexpr const char* kNumeric = BASE_FIXED(18, 17, 18) "INTEGER (BIG_ENDIAN SIGNED ONESCOMP) SQLNUMBER()";
constexpr const char* kBinary =
    "BASE (LENGTH=-1 MAXIMUM_LENGTH=255 INDEX_TYPE=CHARTYPE INDEX_OPERATORS=ALL NULL_INDICATOR_TRAILING) "
    "BINARY () SQLBINARY ()";
constexpr const char* kDouble = BASE_FIXED(9, 8, 9) "FLOATING () SQLNUMBER ()";
// A signed count of days since 0000-01-01. put_date and get_date take that start from the parsed
// descriptor, so 1999-01-01 is stored as 730120.
constexpr const char* kDate = BASE_FIXED(5, 4, 5) "INTEGER (BIG_ENDIAN SIGNED) JULIAN (DATE  INTERVAL=DAY START=0000-01-01)";
constexpr const char* kTime = BASE_FIXED(5, 4, 5) "INTEGER (BIG_ENDIAN SIGNED) JULIAN (TIME  INTERVAL=SECOND)";
// The count moves in steps of 100 nanoseconds despite the interval's name: a day is 864000000000
// steps. That keeps 9999-12-31, about 3.2e18, inside a signed 64-bit field, where single
// nanoseconds would already overflow for the year 2000.
constexpr const char* kTimestamp =
    BASE_FIXED(9, 8, 9) "INTEGER (BIG_ENDIAN SIGNED) JULIAN (TIMESTAMP  INTERVAL=NANOSECOND START=0000-01-01)";

// One row per type code. dtsql_setup parses the definition, and lookup_sql installs the two
// routines on the descriptor, so a row's routines must suit the storage its own text describes.
struct SqlType {
  int32_t code;
  DTGetRoutine get;
  DTPutRoutine put;
  const char* definition;
};

// The order of rows has no meaning, but a code may appear only once because find takes the first
// match. Dates and times stand under two codes each, such as 9 and 91, with the same routines and
// text. Code 999 is the auto-increment integer that rdi_sqltype picks in place of 4.
const SqlType datatypes[] = {
    {-5, get_bigint, put_bigint, "BASE (DATA_LENGTH=9 FIELD_LENGTH=8 INDEX_LENGTH=8 INDEX_TYPE=CHARTYPE "
                                 "INDEX_OPERATORS=ALL NULL_INDICATOR_TRAILING) INTEGER (SIGNED ONESCOMP BIG_ENDIAN) SQLNUMBER ()"},
    {-2, dtbinary_get, dtbinary_put, kBinary},
    {-7, dtnumber_get, dtnumber_put, "BASE (DATA_LENGTH=2 FIELD_LENGTH=1 INDEX_LENGTH=2 INDEX_TYPE=CHARTYPE "
                                     "INDEX_OPERATORS=ALL GET (&,1) PUT (&,1) NULL_INDICATOR_TRAILING) INTEGER (SIGNED) "
                                     "SQLNUMBER (MINIMUM=0 MAXIMUM=1)"},
    {1, get_string, dtstring_put, "BASE (LENGTH=-1 MAXIMUM_LENGTH=255 INDEX_TYPE=CHARTYPE INDEX_OPERATORS=ALL "
                                  "NULL_INDICATOR_TRAILING) ASCII (PADDING=32) SQLSTRING ()"},
    {9, get_date, put_date, kDate},
    {3, dtnumber_get, dtnumber_put, kNumeric},
    {8, get_double, put_double, kDouble},
    {6, get_double, put_double, kDouble},
    {4, get_integer, put_integer, kInteger},
    {999, dtnumber_get, dtnumber_put, BASE_FIXED(5, 4, 5) "INTEGER (SIGNED ONESCOMP BIG_ENDIAN INCREMENT) SQLNUMBER ()"},
    {103, dtinterval_get, dtinterval_put, INTERVAL(7, 6, "INTERVAL_DAY")},
    {108, dtinterval_get, dtinterval_put, INTERVAL(11, 10, "INTERVAL_DAY_TO_HOUR")},
    {109, dtinterval_get, dtinterval_put, INTERVAL(15, 14, "INTERVAL_DAY_TO_MINUTE")},
    {110, dtinterval_get, dtinterval_put, INTERVAL(23, 22, "INTERVAL_DAY_TO_SECOND")},
    {104, dtinterval_get, dtinterval_put, INTERVAL(7, 6, "INTERVAL_HOUR")},
    {111, dtinterval_get, dtinterval_put, INTERVAL(11, 10, "INTERVAL_HOUR_TO_MINUTE")},
    {112, dtinterval_get, dtinterval_put, INTERVAL(19, 18, "INTERVAL_HOUR_TO_SECOND")},
    {105, dtinterval_get, dtinterval_put, INTERVAL(7, 6, "INTERVAL_MINUTE")},
    {113, dtinterval_get, dtinterval_put, INTERVAL(15, 14, "INTERVAL_MINUTE_TO_SECOND")},
    {102, dtinterval_get, dtinterval_put, INTERVAL(7, 6, "INTERVAL_MONTH")},
    {106, dtinterval_get, dtinterval_put, INTERVAL(11, 10, "INTERVAL_SECOND")},
    {101, dtinterval_get, dtinterval_put, INTERVAL(7, 6, "INTERVAL_YEAR")},
    {107, dtinterval_get, dtinterval_put, INTERVAL(11, 10, "INTERVAL_YEAR_TO_MONTH")},
    {-4, dtbinary_get, dtbinary_put, "BASE (DATA_LENGTH=129 FIELD_LENGTH=128 INDEX_LENGTH=129 INDEX_TYPE=CHARTYPE "
                                     "MAXIMUM_LENGTH=-1 NULL_INDICATOR_TRAILING) BINARY () SQLBINARY (EXTERNAL_FILE "
                                     "REMOVE_FILE EXTENSION=\".binary\")"},
    {-1, dtstring_get, dtstring_put, "BASE (DATA_LENGTH=4097 FIELD_LENGTH=4096 INDEX_TYPE=NOT_INDEXABLE "
                                     "MAXIMUM_LENGTH=4096 NULLABLE NULL_INDICATOR_TRAILING) ASCII (TERMINATOR=0 "
                                     "PADDING=32) SQLSTRING()"},
    {2, get_numeric, dtnumber_put, kNumeric},
    {7, get_double, put_double, kDouble},
    {5, dtnumber_get, dtnumber_put, BASE_FIXED(3, 2, 3) "INTEGER (SIGNED ONESCOMP BIG_ENDIAN) SQLNUMBER ()"},
    {10, dtdatetime_get, dtdatetime_put, kTime},
    {11, dtdatetime_get, dtdatetime_put, kTimestamp},
    {-6, dtnumber_get, dtnumber_put, BASE_FIXED(2, 1, 2) "INTEGER (SIGNED ONESCOMP BIG_ENDIAN) SQLNUMBER ()"},
    {91, get_date, put_date, kDate},
    {92, dtdatetime_get, dtdatetime_put, kTime},
    {93, dtdatetime_get, dtdatetime_put, kTimestamp},
    {-3, dtbinary_get, dtbinary_put, kBinary},
    {12, varchar_get, varchar_put, "BASE (LENGTH=-1 MAXIMUM_LENGTH=255 INDEX_TYPE=CHARTYPE INDEX_OPERATORS=ALL "
                                   "NULL_INDICATOR_TRAILING) SQLSTRING () ASCII ()"},
};
// Adding or dropping a row must change this number too. It catches a lost row, not a repeated or
// mistyped code.
static_assert(sizeof datatypes / sizeof datatypes[0] == 36);

// Scans the table from the top. The result points into static storage, so it stays valid and is
// not freed; nullptr means an unknown code, which both callers turn into error 913.
const SqlType* find(int32_t code) {
  for (const SqlType& t : datatypes)
    if (t.code == code) return &t;
  return nullptr;
}

// Puts integer limits on a descriptor that dtparse has already filled. It must run after the
// parse, since it adds to the flags the parse left.
void set_range(DTDescriptor* d, int32_t minimum, int32_t maximum) {
  DTSqlNumber& n = d->sql.number;
  // Both values are cleared whole, so every part not assigned below is zero rather than left from
  // earlier use.
  memset(&n.minimum, 0, sizeof n.minimum);
  memset(&n.maximum, 0, sizeof n.maximum);
  n.minimum.kind = n.maximum.kind = 154;
  n.minimum.type = n.maximum.type = TW_VALUE_INTEGER;
  n.minimum.payload.integer = minimum;
  n.maximum.payload.integer = maximum;
  // The limits are combined into the flags with OR, which keeps the other number attributes of the
  // definition.
  n.flags |= DT_NUMBER_MINIMUM | DT_NUMBER_MAXIMUM;
}

// The host side of the convert_integer calls. The width has to match the variable or buffer passed
// with it: four bytes for kHost32, eight for kHost64. A mismatch would read or write past it.
constexpr uint32_t kHost32 = DT_FORMAT(4, 2, DT_INT_SIGNED);
constexpr uint32_t kHost64 = DT_FORMAT(8, 2, DT_INT_SIGNED);

// Tells whether the record holds NULL and, if so, reports length -1. For any other value
// out_length is left alone and the caller sets it. The get routines here call this before they
// check the buffer size, so a NULL can be fetched without room for a value.
bool stored_null(const RDIColumn* column, int32_t* out_length) {
  const DTDescriptor* d = column->descriptor;
  // The indicator is the byte straight after the value: with FIELD_LENGTH=4 it is data[4], the
  // last of the five data bytes.
  if (column->data[column->field_length] == d->null_byte) {
    *out_length = -1;
    return true;
  }
  return false;
}

// Marks the indicator; true (field cleared) for a NULL value.
bool store_null(RDIColumn* column, const Value* value) {
  const DTDescriptor* d = column->descriptor;
  // A missing value and one marked as null are treated alike.
  if (!value || value->null_indicator != 0) {
    // The value bytes are zeroed so that nothing of the former value stays behind a NULL, and
    // every NULL of a column has the same bytes.
    memset(column->data, 0, static_cast<size_t>(column->field_length));
    column->data[column->field_length] = d->null_byte;
    return true;
  }
  column->data[column->field_length] = d->not_null_byte;
  return false;
}

// Hands back the result of dterror, so a get routine can post the error and return in one
// statement.
int32_t too_small(RDIColumn* column) {
  return dterror(column->descriptor->context, 905, dt_column_name(column));
}

// An integer, bigint or double value as a whole number within [low, high];
// false for one outside it (a double without a whole part included).
bool whole_value(const Value* value, int64_t low, int64_t high, int64_t* out) {
  // Types other than double and bigint are read from the integer member, so callers must pass one
  // of these three numeric types.
  if (value->type == TW_VALUE_DOUBLE) {
    // The fraction is dropped toward zero: 3.9 becomes 3 and -0.5 becomes 0. The range test below
    // comes before the cast because casting a double that int64 cannot hold is undefined. It is
    // written as a negated condition so that NaN, which fails every comparison, is refused too.
    const double d = std::trunc(value->payload.dbl);
    // -2^63 is exact as a double; 2^63 is the first double beyond int64.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return false;
    *out = static_cast<int64_t>(d);
  } else {
    *out = value->type == TW_VALUE_BIGINT ? tw::to_int64(value->payload.big) : value->payload.integer;
  }
  // The result may be written even when false is returned, so callers use it only after true.
  return *out >= low && *out <= high;
}

int32_t out_of_range(RDIColumn* column) {
  return dterror(column->descriptor->context, 2011, dt_column_name(column));
}

// The day numbers a DATE can show: 0001-01-01 to 9999-12-31.
constexpr int64_t kFirstDay = 1721426;
// 0000-01-01, the stored form's epoch: counts of that year read as no date.
constexpr int64_t kEpochDay = 1721060;
// The upper bound for both reading and writing dates. It fits easily in 32 bits, so a day number
// that passed the check can be narrowed without loss.
constexpr int64_t kLastDay = 5373484;

}  // namespace

extern "C" {

// Fills a descriptor the caller provides: finds the row, parses its text, then adds limits for
// some integer types. An unknown code gives error 913 and a text that does not parse gives 916. It
// leaves the get and put routines to lookup_sql.
int32_t dtsql_setup(DTContext* context, int32_t identifier, DTDescriptor* d) {
  const SqlType* t = find(identifier);
  if (!t) return dterror(context, 913, identifier, "NO NAME");
  if (dtparse(context, t->definition, d) != 0) return dterror(context, 916, t->definition);
  // For 4, 5 and -6 the definition text names no limits, so they are set here to the range of a
  // four, two and one byte integer. Code -7 repeats the 0 to 1 of its text.
  switch (identifier) {
    case 4: set_range(d, INT32_MIN, INT32_MAX); break;
    case 5: set_range(d, -32768, 32767); break;
    case -6: set_range(d, -128, 127); break;
    case -7: set_range(d, 0, 1); break;
    default: break;
  }
  return 0;
}

// Sets up a column's descriptor from the built-in set, in place through *slot, which must already
// point to a descriptor. The routines are installed only after the setup has succeeded.
int32_t lookup_sql(DTContext* context, int32_t identifier, const char* name, RDIColumn* column,
                   DTDescriptor** slot) {
  // This set is searched by code only. A request by name returns 3 at once, with no error posted
  // and the descriptor untouched.
  if (name) return 3;
  const SqlType* t = find(identifier);
  if (!t) return dterror(context, 913, identifier, dt_column_name(column));
  DTDescriptor* d = *slot;
  d->structure_id = DT_STRUCTURE_DIRECT;
  if (int32_t rc = dtsql_setup(context, identifier, d)) return rc;
  d->get = t->get;
  d->put = t->put;
  return 0;
}

// Works in the order the other get routines share: NULL first, then the room, then the conversion
// from the descriptor's stored format to the host's.
int32_t get_integer(RDIColumn* column, void* buffer, int32_t buffer_length, int32_t* out_length) {
  if (stored_null(column, out_length)) return 0;
  if (buffer_length < 4) return too_small(column);
  convert_integer(column->descriptor->storage.integer.format, column->data, kHost32,
                  static_cast<unsigned char*>(buffer));
  *out_length = 4;
  return 0;
}

int32_t put_integer(RDIColumn* column, Value* value) {
  if (store_null(column, value)) return 0;
  int64_t whole = 0;
  // The check is made on 64 bits before narrowing, so 2147483648 is refused with error 2011
  // instead of wrapping to a negative number.
  if (!whole_value(value, INT32_MIN, INT32_MAX, &whole)) return out_of_range(column);
  int32_t v = static_cast<int32_t>(whole);
  convert_integer(kHost32, reinterpret_cast<unsigned char*>(&v), column->descriptor->storage.integer.format,
                  column->data);
  return 0;
}

int32_t get_bigint(RDIColumn* column, void* buffer, int32_t buffer_length, int32_t* out_length) {
  if (stored_null(column, out_length)) return 0;
  if (buffer_length < 8) return too_small(column);
  convert_integer(column->descriptor->storage.integer.format, column->data, kHost64,
                  static_cast<unsigned char*>(buffer));
  *out_length = 8;
  return 0;
}

int32_t put_bigint(RDIColumn* column, Value* value) {
  if (store_null(column, value)) return 0;
  int64_t v = 0;
  // With the full 64-bit range as limits, only a double can fail here.
  if (!whole_value(value, INT64_MIN, INT64_MAX, &v)) return out_of_range(column);
  convert_integer(kHost64, reinterpret_cast<unsigned char*>(&v), column->descriptor->storage.integer.format,
                  column->data);
  return 0;
}

int32_t get_double(RDIColumn* column, void* buffer, int32_t buffer_length, int32_t* out_length) {
  if (stored_null(column, out_length)) return 0;
  if (buffer_length < 8) return too_small(column);
  // The two floating formats come from the context, not from the column's own definition, so all
  // double columns of a context are stored alike.
  const DTContext* c = column->descriptor->context;
  memset(buffer, 0, 8);
  float_to_float(c->stored_double, c->native_double, column->data, static_cast<unsigned char*>(buffer));
  *out_length = 8;
  return 0;
}

int32_t put_double(RDIColumn* column, Value* value) {
  // Clears the eight value bytes only; the indicator at data[8] is written by store_null
  // afterwards.
  memset(column->data, 0, 8);
  if (store_null(column, value)) return 0;
  const DTContext* c = column->descriptor->context;
  // A bigint beyond 2^53 is rounded to the nearest double, so it may not read back digit for
  // digit.
  double v = value->type == TW_VALUE_DOUBLE ? value->payload.dbl
             : value->type == TW_VALUE_BIGINT ? static_cast<double>(tw::to_int64(value->payload.big))
                                              : value->payload.integer;
  float_to_float(c->native_double, c->stored_double, reinterpret_cast<unsigned char*>(&v), column->data);
  return 0;
}

int32_t get_date(RDIColumn* column, void* buffer, int32_t buffer_length, int32_t* out_length) {
  if (stored_null(column, out_length)) return 0;
  // Six bytes are the three 16-bit members of SQL_DATE_STRUCT.
  if (buffer_length < 6) return too_small(column);
  const DTDescriptor* d = column->descriptor;
  int32_t days;
  convert_integer(d->storage.integer.format, column->data, kHost32, reinterpret_cast<unsigned char*>(&days));
  // A stored count beyond the calendar is an error, never another date.
  const int64_t day_number = int64_t{days} + d->sql.datetime.start_day;
  // Reading allows the year 0, which put_date refuses. The sum above is made in 64 bits so that a
  // count near the 32-bit limit cannot overflow before this test. Example: 730120 + 1721060 =
  // 2451180, which is 1999-01-01.
  if (day_number < kEpochDay || day_number > kLastDay)
    return dterror(d->context, 2012, dt_column_name(column));
  int32_t y, m, day;
  jdnl_to_ymd(static_cast<int32_t>(day_number), &y, &m, &day, TW_CALENDAR_GREGORIAN);
  SQL_DATE_STRUCT out{static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(m), static_cast<SQLUSMALLINT>(day)};
  // Copied as bytes because the caller's buffer need not be aligned for the structure.
  memcpy(buffer, &out, sizeof out);
  *out_length = 6;
  return 0;
}

// The payload is read as a date without a look at the value's type, so the caller must have
// converted it to a date before.
int32_t put_date(RDIColumn* column, Value* value) {
  if (store_null(column, value)) return 0;
  const DTDescriptor* d = column->descriptor;
  const SQL_DATE_STRUCT& date = value->payload.date;
  const int64_t day_number = ymd_to_jdnl(date.year, date.month, date.day, TW_CALENDAR_GREGORIAN);
  if (day_number < kFirstDay || day_number > kLastDay)
    return dterror(d->context, 2012, dt_column_name(column));
  // The reverse of the sum in get_date: 2451180 - 1721060 stores 730120. The check above keeps the
  // result within 32 bits.
  int32_t days = static_cast<int32_t>(day_number - d->sql.datetime.start_day);
  convert_integer(kHost32, reinterpret_cast<unsigned char*>(&days), d->storage.integer.format, column->data);
  return 0;
}

int32_t get_numeric(RDIColumn* column, void* buffer, int32_t buffer_length, int32_t* out_length) {
  if (stored_null(column, out_length)) return 0;
  if (buffer_length < static_cast<int32_t>(sizeof(SQL_NUMERIC_STRUCT))) return too_small(column);
  // Built in a local structure and then copied, so the conversion never works on a possibly
  // unaligned buffer.
  SQL_NUMERIC_STRUCT n;
  integer_to_numeric(column->descriptor->storage.integer.format, column->data, column, &n);
  memcpy(buffer, &n, sizeof n);
  return 0;
}

// Copies up to the first zero byte and always terminates the result. A text too long for the
// buffer is cut without an error, and the length reported is that of the copied part.
int32_t get_string(RDIColumn* column, void* buffer, int32_t buffer_length, int32_t* out_length) {
  if (stored_null(column, out_length)) return 0;
  if (buffer_length < 1) return too_small(column);
  char* out = static_cast<char*>(buffer);
  // One byte is kept for the terminator. A field of 10 read into 5 bytes gives at most 4
  // characters; a buffer of 1 gives the empty string.
  const int32_t n = column->field_length < buffer_length ? column->field_length : buffer_length - 1;
  int32_t k = 0;
  while (k < n && column->data[k] != '\0') {
    out[k] = static_cast<char>(column->data[k]);
    ++k;
  }
  out[k] = '\0';
  *out_length = k;
  return 0;
}

// Reads like get_string, then removes trailing blanks from what was copied: "ab  " comes back as
// "ab" with length 2. A text of blanks only becomes an empty string, which is not NULL.
int32_t varchar_get(RDIColumn* column, void* buffer, int32_t buffer_length, int32_t* out_length) {
  if (int32_t rc = get_string(column, buffer, buffer_length, out_length)) return rc;
  // For NULL the buffer was not written, so there is nothing to trim.
  if (*out_length < 0) return 0;
  char* out = static_cast<char*>(buffer);
  while (*out_length > 0 && out[*out_length - 1] == ' ') out[--*out_length] = '\0';
  return 0;
}

int32_t varchar_put(RDIColumn* column, Value* value) {
  const DTDescriptor* d = column->descriptor;
  // Clears the whole data area, so a text shorter than the field is followed by the zero byte at
  // which get_string stops.
  memset(column->data, 0, static_cast<size_t>(column->data_length));
  if (!value || value->null_indicator != 0) {
    column->data[column->field_length] = d->null_byte;
    return 0;
  }
  // A value of another type, or one without a text, is stored as the empty string.
  const char* text = value->type == TW_VALUE_CHAR && value->payload.text ? value->payload.text : "";
  size_t length = strlen(text);
  while (length > 0 && text[length - 1] == ' ') --length;  // the value itself is left as it is
  // The length is tested after trimming, so 12 characters of which the last 4 are blanks still fit
  // a field of 8. A longer text is refused rather than cut.
  if (length > static_cast<size_t>(column->field_length))
    return dterror(d->context, 905, dt_column_name(column));
  memcpy(column->data, text, length);
  column->data[column->field_length] = d->not_null_byte;
  return 0;
}

// Returns 1 with both outputs set, or 0 with both untouched. The answer starts from a built-in
// default that the registry may override; the two unnamed parameters have no influence.
int32_t rdi_sqltype(RDIHandle* handle, int32_t sql_type, int32_t, int32_t, int32_t auto_increment,
                    int32_t* family, int32_t* identifier) {
  const char* key = nullptr;
  // Codes 9 and 91 share one registry key, as do the times and the timestamps. Their defaults
  // still differ, because the fallback text is made from the code itself.
  switch (sql_type) {
    case 1: key = "sql_char"; break;
    case 2: key = "sql_numeric"; break;
    case 3: key = "sql_decimal"; break;
    case 4: key = auto_increment ? "sql_integer_auto" : "sql_integer"; break;
    case 5: key = "sql_smallint"; break;
    case 6: key = "sql_float"; break;
    case 7: key = "sql_real"; break;
    case 8: key = "sql_double"; break;
    case 9: case 91: key = "sql_date"; break;
    case 10: case 92: key = "sql_time"; break;
    case 11: case 93: key = "sql_timestamp"; break;
    case 12: key = "sql_varchar"; break;
    case 101: key = "sql_intervalyear"; break;
    case 102: key = "sql_intervalmonth"; break;
    case 103: key = "sql_intervalday"; break;
    case 104: key = "sql_intervalhour"; break;
    case 105: key = "sql_intervalminute"; break;
    case 106: key = "sql_intervalsecond"; break;
    case 107: key = "sql_intervalyeartomonth"; break;
    case 108: key = "sql_intervaldaytohour"; break;
    case 109: key = "sql_intervaldaytominute"; break;
    case 110: key = "sql_intervaldaytosecond"; break;
    case 111: key = "sql_intervalhourtominute"; break;
    case 112: key = "sql_intervalhourtosecond"; break;
    case 113: key = "sql_intervalminutetosecond"; break;
    case -7: key = "sql_bit"; break;
    case -6: key = "sql_tinyint"; break;
    case -5: key = "sql_bigint"; break;
    case -4: key = "sql_longvarbinary"; break;
    case -3: key = "sql_varbinary"; break;
    case -2: key = "sql_binary"; break;
    case -1: key = "sql_longvarchar"; break;
    default: return 0;
  }
  char fallback[16];
  if (sql_type == 4 && auto_increment) strcpy(fallback, "999");
  else snprintf(fallback, sizeof fallback, "%d", sql_type);
  char text[32];
  // The text starts as the fallback, which stands when there is no handle or no registry to ask.
  strcpy(text, fallback);
  if (handle && handle->registry)
    get_profile_string(handle->registry, TW_REGISTRY_SQUARE, handle->dsn, key, fallback, text, sizeof text);
  // An entry that is present but empty means that the type has no mapping.
  if (!text[0]) return 0;
  // "7,12" gives family 7 and identifier 12. A lone "12", the form of the fallback, gives family 1
  // and identifier 12. atoi turns text that is not a number into 0.
  if (const char* comma = strchr(text, ',')) {
    *family = atoi(text);
    *identifier = atoi(comma + 1);
  } else {
    *family = 1;
    *identifier = atoi(text);
  }
  return 1;
}

}  // extern "C"
