// CAST to the thirteen interval types: text through the interval literal
// reader, integers into single-field intervals, raw interval structures from
// binary data, and intervals of the same class re-counted into the target's
// fields.
#include <cstring>
#include <limits>
#include <string>

#include "sqlengine/executor/cast_internal.h"
#include "sqlengine/executor/param_values.h"

namespace tw::executor {
namespace {

// The fields of an interval code, from the leading one down.
enum Field { kYear, kMonth, kDay, kHour, kMinute, kSecond };

struct Shape {
  Field leading;
  Field finest;
};

Shape shape_of(int32_t code) {
  switch (code) {
    case SQL_IS_YEAR: return {kYear, kYear};
    case SQL_IS_MONTH: return {kMonth, kMonth};
    case SQL_IS_YEAR_TO_MONTH: return {kYear, kMonth};
    case SQL_IS_DAY: return {kDay, kDay};
    case SQL_IS_HOUR: return {kHour, kHour};
    case SQL_IS_MINUTE: return {kMinute, kMinute};
    case SQL_IS_SECOND: return {kSecond, kSecond};
    case SQL_IS_DAY_TO_HOUR: return {kDay, kHour};
    case SQL_IS_DAY_TO_MINUTE: return {kDay, kMinute};
    case SQL_IS_DAY_TO_SECOND: return {kDay, kSecond};
    case SQL_IS_HOUR_TO_MINUTE: return {kHour, kMinute};
    case SQL_IS_HOUR_TO_SECOND: return {kHour, kSecond};
    default: return {kMinute, kSecond};  // MINUTE TO SECOND
  }
}

bool year_month(int32_t code) {
  return code == SQL_IS_YEAR || code == SQL_IS_MONTH || code == SQL_IS_YEAR_TO_MONTH;
}

// A field's size in the base unit of its class (months or seconds).
uint64_t unit(Field f) {
  switch (f) {
    case kYear: return 12;
    case kMonth: return 1;
    case kDay: return 86400;
    case kHour: return 3600;
    case kMinute: return 60;
    default: return 1;
  }
}

SQLUINTEGER* field_of(SQL_INTERVAL_STRUCT& iv, Field f) {
  switch (f) {
    case kYear: return &iv.intval.year_month.year;
    case kMonth: return &iv.intval.year_month.month;
    case kDay: return &iv.intval.day_second.day;
    case kHour: return &iv.intval.day_second.hour;
    case kMinute: return &iv.intval.day_second.minute;
    default: return &iv.intval.day_second.second;
  }
}

// The source's total in its class's base unit, counting only the fields its
// code holds.
uint64_t total_of(const SQL_INTERVAL_STRUCT& iv) {
  const Shape s = shape_of(iv.interval_type);
  SQL_INTERVAL_STRUCT copy = iv;
  uint64_t total = 0;
  for (int f = s.leading; f <= s.finest; ++f) {
    total += static_cast<uint64_t>(*field_of(copy, static_cast<Field>(f))) * unit(static_cast<Field>(f));
  }
  return total;
}

bool single_field(int32_t code) { return code >= SQL_IS_YEAR && code <= SQL_IS_SECOND; }

// Another interval of the target's class whose finest field is not finer
// than the target's, counted into the target's fields.
void from_interval(eval_context* context, Value* result, const Value* source, int32_t code) {
  const SQL_INTERVAL_STRUCT& from = source->payload.interval;
  const int32_t from_code = from.interval_type;
  if (from_code < SQL_IS_YEAR || from_code > SQL_IS_MINUTE_TO_SECOND) return;
  if (year_month(from_code) != year_month(code)) return;
  const Shape target = shape_of(code);
  const Shape origin = shape_of(from_code);
  if (origin.finest > target.finest) return;
  SQL_INTERVAL_STRUCT& iv = result->payload.interval;
  uint64_t rest = total_of(from) / unit(target.finest);
  for (int f = target.leading; f <= target.finest; ++f) {
    const uint64_t per = unit(static_cast<Field>(f)) / unit(target.finest);
    const uint64_t count = rest / per;
    rest %= per;
    if (count > std::numeric_limits<SQLUINTEGER>::max()) {
      raise_cast_error(context, "22015", "Interval field overflow");
    }
    *field_of(iv, static_cast<Field>(f)) = static_cast<SQLUINTEGER>(count);
  }
  iv.interval_sign = from.interval_sign;
  if (target.finest == kSecond && origin.finest == kSecond) {
    iv.intval.day_second.fraction = from.intval.day_second.fraction;
  }
}

}  // namespace

Value* cast_interval(eval_context* context, Value* result, Value* source, int32_t code) {
  result->type = year_month(code) ? TW_VALUE_YEAR_MONTH_INTERVAL : TW_VALUE_DAY_TIME_INTERVAL;
  result->length = static_cast<int32_t>(sizeof(SQL_INTERVAL_STRUCT));
  SQL_INTERVAL_STRUCT& iv = result->payload.interval;
  std::memset(&iv, 0, sizeof iv);
  iv.interval_type = static_cast<SQLINTERVAL>(code);
  switch (source->type) {
    case TW_VALUE_CHAR:
    case TW_VALUE_LONG_CHAR: {
      // Read as a literal of the target's qualifier; text that is none ends
      // the evaluation with the reader's diagnostic.
      const std::string text = text_source(source, 255);
      if (parse_interval_value(context->stmt, text.c_str(), result, code) != 0) {
        raise_posted(context);
      }
      break;
    }
    case TW_VALUE_BINARY:
    case TW_VALUE_LONG_BINARY: {
      const std::string bytes = binary_source(context, source, 128, sizeof iv);
      // The structure as stored; a code word that names no interval is
      // replaced by the target's, so no reader meets an invalid code.
      int32_t stored_code = 0;
      std::memcpy(&stored_code, bytes.data(), sizeof stored_code);
      std::memcpy(&iv, bytes.data(), sizeof iv);
      if (stored_code < SQL_IS_YEAR || stored_code > SQL_IS_MINUTE_TO_SECOND) {
        iv.interval_type = static_cast<SQLINTERVAL>(code);
      }
      break;
    }
    case TW_VALUE_INTEGER:
    case TW_VALUE_BIGINT: {
      if (!single_field(code)) break;
      const int32_t v = source->type == TW_VALUE_INTEGER ? source->payload.integer
                                                         : static_cast<int32_t>(source->payload.big.low);
      const int64_t wide = v;
      iv.interval_sign = wide < 0 ? SQL_TRUE : SQL_FALSE;
      *field_of(iv, shape_of(code).leading) = static_cast<SQLUINTEGER>(wide < 0 ? -wide : wide);
      break;
    }
    case TW_VALUE_YEAR_MONTH_INTERVAL:
    case TW_VALUE_DAY_TIME_INTERVAL: from_interval(context, result, source, code); break;
    default: break;
  }
  return result;
}

Value* cast_interval_year(eval_context* c, Value* r, Value* s) {
  return cast_interval(c, r, s, SQL_IS_YEAR);
}
Value* cast_interval_month(eval_context* c, Value* r, Value* s) {
  return cast_interval(c, r, s, SQL_IS_MONTH);
}
Value* cast_interval_year_to_month(eval_context* c, Value* r, Value* s) {
  return cast_interval(c, r, s, SQL_IS_YEAR_TO_MONTH);
}
Value* cast_interval_day(eval_context* c, Value* r, Value* s) {
  return cast_interval(c, r, s, SQL_IS_DAY);
}
Value* cast_interval_hour(eval_context* c, Value* r, Value* s) {
  return cast_interval(c, r, s, SQL_IS_HOUR);
}
Value* cast_interval_minute(eval_context* c, Value* r, Value* s) {
  return cast_interval(c, r, s, SQL_IS_MINUTE);
}
Value* cast_interval_second(eval_context* c, Value* r, Value* s) {
  return cast_interval(c, r, s, SQL_IS_SECOND);
}
Value* cast_interval_day_to_hour(eval_context* c, Value* r, Value* s) {
  return cast_interval(c, r, s, SQL_IS_DAY_TO_HOUR);
}
Value* cast_interval_day_to_minute(eval_context* c, Value* r, Value* s) {
  return cast_interval(c, r, s, SQL_IS_DAY_TO_MINUTE);
}
Value* cast_interval_day_to_second(eval_context* c, Value* r, Value* s) {
  return cast_interval(c, r, s, SQL_IS_DAY_TO_SECOND);
}
Value* cast_interval_hour_to_minute(eval_context* c, Value* r, Value* s) {
  return cast_interval(c, r, s, SQL_IS_HOUR_TO_MINUTE);
}
Value* cast_interval_hour_to_second(eval_context* c, Value* r, Value* s) {
  return cast_interval(c, r, s, SQL_IS_HOUR_TO_SECOND);
}
Value* cast_interval_minute_to_second(eval_context* c, Value* r, Value* s) {
  return cast_interval(c, r, s, SQL_IS_MINUTE_TO_SECOND);
}

}  // namespace tw::executor
