// The SQL-side interval conversions: a 2-byte sign followed by the interval's
// parts, 4 bytes each, big-endian, in the order of the interval type.
#include <string.h>

#include "datatypes/dt_field_prep.h"
#include "datatypes/dt_sql_routines.h"
#include "datatypes/dt_sql_side.h"
#include "storagedriver/string_helpers.h"

namespace tw::dt {
namespace {

// Moves interval values between a record field and a SQL_INTERVAL_STRUCT. Both directions turn the
// column's interval type into a row of kLayouts and walk that row's parts through part_of, so
// reading and writing agree on the order and number of stored parts.
enum Part { kYear, kMonth, kDay, kHour, kMinute, kSecond, kFraction };

// Entries of parts past count are zero-filled and so equal kYear; loops must stop at count.
struct Layout {
  int32_t count;
  Part parts[5];
};

// Indexed by interval type 101 to 113 less 101.
constexpr Layout kLayouts[13] = {
    {1, {kYear}},
    {1, {kMonth}},
    {1, {kDay}},
    {1, {kHour}},
    {1, {kMinute}},
    {2, {kSecond, kFraction}},
    {2, {kYear, kMonth}},
    {2, {kDay, kHour}},
    {3, {kDay, kHour, kMinute}},
    {5, {kDay, kHour, kMinute, kSecond, kFraction}},
    {2, {kHour, kMinute}},
    {4, {kHour, kMinute, kSecond, kFraction}},
    {3, {kMinute, kSecond, kFraction}},
};

// The descriptor's interval type wins and the column's SQL type is the fallback. Callers must
// reject 0 before indexing kLayouts with the type less 101.
int32_t interval_type_of(const RDIColumn* column) {
  int32_t t = column->descriptor->sql.interval.interval_type;
  if (t < 101 || t > 113) t = column->sql_type;
  return t >= 101 && t <= 113 ? t : 0;
}

// year_month and day_second share storage in the intval union, so a layout must not mix parts of
// the two.
SQLUINTEGER* part_of(SQL_INTERVAL_STRUCT* v, Part p) {
  switch (p) {
    case kYear: return &v->intval.year_month.year;
    case kMonth: return &v->intval.year_month.month;
    case kDay: return &v->intval.day_second.day;
    case kHour: return &v->intval.day_second.hour;
    case kMinute: return &v->intval.day_second.minute;
    case kSecond: return &v->intval.day_second.second;
    default: return &v->intval.day_second.fraction;
  }
}

}  // namespace
}  // namespace tw::dt

using namespace tw::dt;

extern "C" {

int32_t dtinterval_get(RDIColumn* column, void* buffer, int32_t buffer_length, int32_t* out_length) {
  unsigned char* field = column->data;
  if (field_is_null(column, buffer, buffer_length, out_length, &field)) return 0;
  const int32_t type = interval_type_of(column);
  if (!type) return dterror(column->descriptor->context, 909, dt_column_name(column));
  const Layout& layout = kLayouts[type - 101];
  // Type 110, for example, picks row 9 with five parts and needs a field of 2 + 4 * 5 = 22 bytes.
  if (buffer_length < static_cast<int32_t>(sizeof(SQL_INTERVAL_STRUCT)) ||
      column->field_length < 2 + 4 * layout.count)
    return dterror(column->descriptor->context, 905, dt_column_name(column));
  SQL_INTERVAL_STRUCT v;
  // The whole struct is copied out, so parts the layout lacks must read as zero.
  memset(&v, 0, sizeof v);
  // The struct takes the short interval code: 110 becomes 10, day to second.
  v.interval_type = static_cast<SQLINTERVAL>(type - 100);
  v.interval_sign = static_cast<SQLSMALLINT>(integer_load(field, 2));
  for (int32_t i = 0; i < layout.count; ++i)
    *part_of(&v, layout.parts[i]) = static_cast<SQLUINTEGER>(integer_load(field + 2 + 4 * i, 4));
  memcpy(buffer, &v, sizeof v);
  *out_length = sizeof v;
  return 0;
}

int32_t dtinterval_put(RDIColumn* column, Value* value) {
  unsigned char* field = column->data;
  if (field_set_null(column, value, &field)) return 0;
  const int32_t type = interval_type_of(column);
  if (!type) return dterror(column->descriptor->context, 909, dt_column_name(column));
  const Layout& layout = kLayouts[type - 101];
  if (column->field_length < 2 + 4 * layout.count)
    return dterror(column->descriptor->context, 905, dt_column_name(column));
  // A null that field_set_null did not settle is stored as a zero sign and zero parts.
  SQL_INTERVAL_STRUCT v = value_is_null(value) ? SQL_INTERVAL_STRUCT{} : value->payload.interval;
  integer_store(field, 2, v.interval_sign);
  for (int32_t i = 0; i < layout.count; ++i)
    integer_store(field + 2 + 4 * i, 4, static_cast<int32_t>(*part_of(&v, layout.parts[i])));
  return 0;
}

}  // extern "C"

namespace {
// The initializer runs for its side effect, entering both routines in the table during static
// initialization.
const bool registered = [] {
  dt_sql_routines[DT_SQL_INTERVAL] = {dtinterval_get, dtinterval_put};
  return true;
}();
}  // namespace
