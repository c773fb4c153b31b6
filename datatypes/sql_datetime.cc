// The SQL-side date, time and timestamp conversions: they pick the date
// encoding's routine by storage kind, apply the century split on reading and
// the minimum and maximum on writing.
#include <stdio.h>
#include <string.h>

#include <bit>
#include <vector>

#include "datatypes/dt_date_internal.h"
#include "datatypes/dt_field_prep.h"
#include "datatypes/dt_integer.h"
#include "datatypes/dt_numeric.h"
#include "datatypes/dt_sql_routines.h"
#include "datatypes/dt_sql_side.h"

namespace tw::dt {
namespace {

int32_t column_datetime_type(const RDIColumn* column, const DTSqlDatetime* part) {
  switch (column->sql_type) {
    case 9: case 91: return 9;
    case 10: case 92: return 10;
    case 11: case 93: return 11;
    default: return date_part_type(part);
  }
}

int32_t unsupported(RDIColumn* column) {
  return dterror(column->descriptor->context, 909, dt_column_name(column));
}

int32_t read_date(RDIColumn* column, const unsigned char* field, DTTimestamp* ts) {
  const DTDescriptor* d = column->descriptor;
  const DTSqlDatetime* part = &d->sql.datetime;
  const int32_t kind = d->storage_kind;
  switch (part->encoding) {
    case DT_ENCODING_JULIAN:
      if (kind == DT_STORAGE_ASCII) return juliannumeric_to_ts(column, part, ts, field);
      if (kind == DT_STORAGE_INTEGER)
        return julianinteger_to_ts(column, part, ts, field, d->storage.integer.format);
      if (kind == DT_STORAGE_FLOATING && d->context && d->storage.floating.mantissa_count > 0) {
        double v = 0;
        float_to_float(&d->storage.floating, d->context->native_double, field,
                       reinterpret_cast<unsigned char*>(&v));
        return juliandouble_to_ts(column, part, ts, v);
      }
      if (kind == DT_STORAGE_PACKED) {
        char text[40];
        if (packednumeric_to_nts(d->context, &d->storage.packed, column->field_length, field, text) != 0) return 3;
        const size_t n = strlen(text);
        int64_t v;
        if (int32_t rc = read_ascii_count(column, reinterpret_cast<const unsigned char*>(text),
                                          static_cast<int32_t>(n), &v))
          return rc;
        *ts = DTTimestamp{};
        if (!julian_split(date_part_type(part), part->start_day, part->interval, v, ts))
          return date_range_error(column);
        return 0;
      }
      return unsupported(column);
    case DT_ENCODING_CALCULATED: return get_calculated_date(column, part, ts, field);
    case DT_ENCODING_FORMATTED:
      if (kind == DT_STORAGE_ASCII) return asciidate_timestamp(column, part, ts, field);
      if (kind == DT_STORAGE_INTEGER)
        return formatint_to_ts(column, part, ts, field, d->storage.integer.format);
      if (kind == DT_STORAGE_PACKED) return packeddate_timestamp(column, part, ts, field);
      return unsupported(column);
    case DT_ENCODING_BITPATTERN: return bitpattern_to_ts(column, part, ts, field);
    default: return unsupported(column);
  }
}

int32_t write_date(RDIColumn* column, unsigned char* field, const DTTimestamp* ts) {
  const DTDescriptor* d = column->descriptor;
  const DTSqlDatetime* part = &d->sql.datetime;
  const int32_t kind = d->storage_kind;
  switch (part->encoding) {
    case DT_ENCODING_JULIAN:
      if (kind == DT_STORAGE_ASCII) return ts_to_juliannumeric(column, part, ts, field);
      if (kind == DT_STORAGE_INTEGER)
        return ts_to_julianinteger(column, part, ts, field, d->storage.integer.format);
      if (kind == DT_STORAGE_FLOATING && d->context && d->storage.floating.mantissa_count > 0) {
        double v;
        ts_to_juliandouble(column, part, ts, &v);
        memset(field, 0, static_cast<size_t>(column->field_length));
        float_to_float(d->context->native_double, &d->storage.floating,
                       reinterpret_cast<const unsigned char*>(&v), field);
        return 0;
      }
      if (kind == DT_STORAGE_PACKED) {
        char text[34];
        snprintf(text, sizeof text, "%lld",
                 static_cast<long long>(julian_count(date_part_type(part), column->sql_type,
                                                     part->start_day, part->interval, ts)));
        return nts_to_packednumeric(column, &d->storage.packed, text, field, column->field_length);
      }
      return unsupported(column);
    case DT_ENCODING_CALCULATED: return put_calculated_date(column, part, ts, field);
    case DT_ENCODING_FORMATTED:
      if (kind == DT_STORAGE_ASCII) return timestamp_asciidate(column, part, ts, field);
      if (kind == DT_STORAGE_INTEGER)
        return ts_to_formatint(column, part, ts, field, d->storage.integer.format);
      if (kind == DT_STORAGE_PACKED) return timestamp_packeddate(column, part, ts, field);
      return unsupported(column);
    case DT_ENCODING_BITPATTERN: return ts_to_bitpattern(column, part, ts, field);
    default: return unsupported(column);
  }
}

// The engine value widened to a timestamp; false for a value of no date type.
bool value_timestamp(const Value* value, DTTimestamp* ts) {
  switch (value->type) {
    case TW_VALUE_DATE: load_timestamp(9, &value->payload.date, ts); return true;
    case TW_VALUE_TIME: load_timestamp(10, &value->payload.time, ts); return true;
    case TW_VALUE_TIMESTAMP: load_timestamp(11, &value->payload.timestamp, ts); return true;
    default: *ts = DTTimestamp{}; return false;
  }
}

// 0, or the minimum (base 1005) or maximum (base 2005) error for the type.
int32_t check_limit(RDIColumn* column, int32_t type, const DTTimestamp* v, const SQL_TIMESTAMP_STRUCT* limit,
                    int32_t base, bool below) {
  DTContext* c = column->descriptor->context;
  const char* name = dt_column_name(column);
  DTTimestamp l = *limit;
  l.fraction /= 100;
  if (type == 9) {
    int32_t cmp = compare_date_ts(v, &l);
    if (below ? cmp < 0 : cmp > 0)
      return dterror(c, base, v->day, v->month, v->year, name, l.day, l.month, l.year);
  } else if (type == 10) {
    int32_t cmp = compare_time_ts(v, &l);
    if (below ? cmp < 0 : cmp > 0)
      return dterror(c, base + 1, v->hour, v->minute, v->second, name, l.hour, l.minute, l.second);
  } else {
    int32_t cmp = compare_ts_ts(v, &l);
    if (below ? cmp < 0 : cmp > 0)
      return dterror(c, base + 2, v->day, v->month, v->year, v->hour, v->minute, v->second,
                     static_cast<int32_t>(v->fraction), name, l.day, l.month, l.year, l.hour,
                     l.minute, l.second, static_cast<int32_t>(l.fraction));
  }
  return 0;
}

}  // namespace
}  // namespace tw::dt

using namespace tw::dt;

extern "C" {

// Pelago's dates and times, a count in a plain integer field: the value,
// NULL and length of the general path below without its dispatch and copies.
// False, with nothing decided, for any other field (operators, reversal,
// century split), a buffer too small or a count without a date, whose error
// that path posts.
static bool get_plain_julian(RDIColumn* column, void* buffer, int32_t buffer_length, int32_t* out_length) {
  DTDescriptor* d = column->descriptor;
  const DTSqlDatetime* part = &d->sql.datetime;
  if (part->encoding != DT_ENCODING_JULIAN || d->storage_kind != DT_STORAGE_INTEGER ||
      (part->flags & DT_DATETIME_SPLIT) ||
      (d->null_flags & (DT_BYTE_REVERSED | DT_WORD_REVERSED | DT_GET_OPERATOR | DT_PUT_OPERATOR)))
    return false;
  const DTIntegerFormat& ip = d->storage.integer;
  const int32_t width = DT_FORMAT_LENGTH(ip.format);
  if (ip.get_count != 0 || width < 1 || width > 8) return false;
  const int32_t type = column_datetime_type(column, part);
  const int32_t needed = type == 11 ? static_cast<int32_t>(sizeof(SQL_TIMESTAMP_STRUCT)) : 6;
  if (buffer_length < needed) return false;
  unsigned char* field = column->data;
  if (field_is_null(column, buffer, buffer_length, out_length, &field)) return true;
  int64_t v = 0;
  if (!plain_integer_value(ip.format, field, &v)) return false;
  const int32_t part_type = date_part_type(part);
  if (type == 9 && part_type != 10 && (part->interval < 1 || part->interval >= 5)) {
    // A count of days read as a date: no time of day to split off.
    SQL_DATE_STRUCT date;
    switch (day_count_date(v, part->start_day, &date)) {
      case 0: return false;
      case 2: *out_length = -1; return true;
      default: break;
    }
    memcpy(buffer, &date, sizeof date);
    *out_length = buffer_length;
    return true;
  }
  DTTimestamp ts{};
  if (!julian_split(part_type, part->start_day, part->interval, v, &ts)) return false;
  *out_length = buffer_length;
  if (!valid_timestamp(type, &ts)) {
    *out_length = -1;
    return true;
  }
  save_timestamp(type, &ts, buffer);
  return true;
}

static int32_t dtdatetime_get_unguarded(RDIColumn* column, void* buffer, int32_t buffer_length, int32_t* out_length) {
  DTDescriptor* d = column->descriptor;
  const DTSqlDatetime* part = &d->sql.datetime;
  unsigned char* field = column->data;
  if (field_is_null(column, buffer, buffer_length, out_length, &field)) return 0;
  std::vector<unsigned char> copy;
  const unsigned char* bytes = prepared_field(column, field, copy);
  DTTimestamp ts;
  if (int32_t rc = read_date(column, bytes, &ts)) return rc;
  if (part->flags & DT_DATETIME_SPLIT) {
    if (ts.year < part->split[0]) ts.year = static_cast<SQLSMALLINT>(ts.year + part->split[1]);
    else if (ts.year > part->split[0]) ts.year = static_cast<SQLSMALLINT>(ts.year + part->split[3]);
    else ts.year = static_cast<SQLSMALLINT>(ts.year + part->split[2]);
  }
  const int32_t type = column_datetime_type(column, part);
  const int32_t needed = type == 11 ? static_cast<int32_t>(sizeof(SQL_TIMESTAMP_STRUCT)) : 6;
  if (buffer_length < needed) return dterror(d->context, 905, dt_column_name(column));
  *out_length = buffer_length;
  if (!valid_timestamp(type, &ts)) {
    *out_length = -1;
    return 0;
  }
  save_timestamp(type, &ts, buffer);
  return 0;
}

static int32_t dtdatetime_put_unguarded(RDIColumn* column, Value* value) {
  DTDescriptor* d = column->descriptor;
  const DTSqlDatetime* part = &d->sql.datetime;
  unsigned char* field = column->data;
  if (field_set_null(column, value, &field)) return 0;
  DTTimestamp ts;
  value_timestamp(value, &ts);
  const int32_t type = column_datetime_type(column, part);
  if (part->flags & DT_DATETIME_MINIMUM)
    if (int32_t rc = check_limit(column, type, &ts, &part->minimum, 1005, true)) return rc;
  if (part->flags & DT_DATETIME_MAXIMUM)
    if (int32_t rc = check_limit(column, type, &ts, &part->maximum, 2005, false)) return rc;
  if (int32_t rc = write_date(column, field, &ts)) return rc;
  finish_put(column, field);
  // A date whose stored form is the field's NULL form (the epoch's own day in
  // a day count whose null value is zero) would read back as NULL.
  if (d->null_flags & DT_NULL_VALUE) {
    unsigned char* start = column->data;
    int32_t length = 0;
    if (field_is_null(column, nullptr, 0, &length, &start)) return date_range_error(column);
  }
  return 0;
}

// Pelago's long dates, an unsigned little-endian count of days in four
// bytes whose null form is zero, read into a date column: the NULL, date and
// length get_plain_julian gives, chosen at load since a scan reads the date
// of every row it hands out. A count that names no date takes dtdatetime_get,
// which posts its error.
static int32_t get_day_count_date(RDIColumn* column, void* buffer, int32_t buffer_length, int32_t* out_length) {
  if (buffer == nullptr || buffer_length < 6 || (column->sql_type != 9 && column->sql_type != 91))
    return dtdatetime_get(column, buffer, buffer_length, out_length);
  uint32_t count;
  memcpy(&count, column->data, sizeof count);
  if (count == 0) {
    *out_length = -1;
    memset(buffer, 0, static_cast<size_t>(buffer_length));
    return 0;
  }
  SQL_DATE_STRUCT date;
  if (day_count_date(count, column->descriptor->sql.datetime.start_day, &date) != 1)
    return dtdatetime_get(column, buffer, buffer_length, out_length);
  memcpy(buffer, &date, sizeof date);
  *out_length = buffer_length;
  return 0;
}

DTGetRoutine dtdatetime_chosen_get(const RDIColumn* column) {
  const DTDescriptor* d = column->descriptor;
  if (std::endian::native != std::endian::little || d == nullptr || d->get != dtdatetime_get ||
      (column->sql_type != 9 && column->sql_type != 91) || column->field_length != 4 || column->data_length < 4)
    return nullptr;
  const DTSqlDatetime* part = &d->sql.datetime;
  if (part->encoding != DT_ENCODING_JULIAN || d->storage_kind != DT_STORAGE_INTEGER ||
      (part->flags & DT_DATETIME_SPLIT) || date_part_type(part) == 10 || (part->interval >= 1 && part->interval < 5))
    return nullptr;
  const DTIntegerFormat& ip = d->storage.integer;
  if (ip.format != DT_FORMAT(4, 2, 0) || ip.get_count != 0) return nullptr;
  // Zero the null form, however long the null value given (a shorter one is
  // repeated over the field), and nothing else about NULL or the bytes.
  if (d->null_flags != (DT_NULLABLE | DT_NULL_VALUE) || d->null_value[0] != 0) return nullptr;
  if (d->null_value_length == 4 && (d->null_value[1] != 0 || d->null_value[2] != 0 || d->null_value[3] != 0))
    return nullptr;
  return get_day_count_date;
}

// Working copies may fail to allocate: no exception leaves a routine.
int32_t dtdatetime_get(RDIColumn* column, void* buffer, int32_t buffer_length, int32_t* out_length) {
  if (buffer != nullptr && get_plain_julian(column, buffer, buffer_length, out_length)) return 0;
  return guarded(column, [&] { return dtdatetime_get_unguarded(column, buffer, buffer_length, out_length); });
}

int32_t dtdatetime_put(RDIColumn* column, Value* value) {
  return guarded(column, [&] { return dtdatetime_put_unguarded(column, value); });
}

}  // extern "C"

namespace {
// The SQL-side routines a definition's SQLDATETIME clause hands its descriptor.
const bool registered = [] {
  dt_sql_routines[DT_SQL_DATETIME] = {dtdatetime_get, dtdatetime_put};
  return true;
}();
}  // namespace
