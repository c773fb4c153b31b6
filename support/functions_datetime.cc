// The date and time scalar functions, TIMESTAMPADD and TIMESTAMPDIFF.
//
// The current date and time are the statement's: the instant its execution
// was set up, in local time, so that every call within one execution sees the
// same moment. Day numbers are Julian days with the calendar chosen by date.
#include <array>
#include <ctime>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>

#include "support/functions_internal.h"
#include "support/tw_date.h"
#include "support/tw_interval.h"
#include "support/tw_node_kinds.h"

using namespace tw::functions;

namespace {

constexpr std::array<const char*, 7> kDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};
constexpr std::array<const char*, 12> kMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

constexpr int64_t kNanosPerSecond = 1000000000;

// The statement's instant in local time; the clock's when there is no
// statement.
std::tm statement_time(const eval_context* context) {
  const std::time_t t = context->stmt != nullptr
                            ? static_cast<std::time_t>(context->stmt->exec_start)
                            : std::time(nullptr);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) local = std::tm{};
  return local;
}

SQL_DATE_STRUCT statement_date(const eval_context* context) {
  const std::tm t = statement_time(context);
  return {static_cast<SQLSMALLINT>(t.tm_year + 1900), static_cast<SQLUSMALLINT>(t.tm_mon + 1),
          static_cast<SQLUSMALLINT>(t.tm_mday)};
}

struct ymd {
  int32_t year, month, day;
};
struct hms {
  int32_t hour, minute, second;
};

// The date part of a date or timestamp.
std::optional<ymd> date_of(const Value* v) {
  if (v->type == TW_VALUE_DATE) {
    return ymd{v->payload.date.year, v->payload.date.month, v->payload.date.day};
  }
  if (v->type == TW_VALUE_TIMESTAMP) {
    const SQL_TIMESTAMP_STRUCT& ts = v->payload.timestamp;
    return ymd{ts.year, ts.month, ts.day};
  }
  return std::nullopt;
}

// The time part of a time or timestamp.
std::optional<hms> time_of(const Value* v) {
  if (v->type == TW_VALUE_TIME) {
    return hms{v->payload.time.hour, v->payload.time.minute, v->payload.time.second};
  }
  if (v->type == TW_VALUE_TIMESTAMP) {
    const SQL_TIMESTAMP_STRUCT& ts = v->payload.timestamp;
    return hms{ts.hour, ts.minute, ts.second};
  }
  return std::nullopt;
}

int32_t day_number(const ymd& d) {
  return ymd_to_jdnl(d.year, d.month, d.day, TW_CALENDAR_BY_DATE);
}

int32_t day_of_year(const ymd& d) { return day_number(d) - day_number({d.year, 1, 1}) + 1; }

// An integer field of the date part; NULL for a NULL argument or one without
// a date.
Value* date_field(eval_context* context, int32_t argument_count, void** arguments,
                  int32_t (*field)(const ymd&)) {
  Value* result = new_result(context, TW_VALUE_INTEGER);
  if (result == nullptr) return nullptr;
  const Value* d = argument(arguments, argument_count, 0);
  if (is_null(d)) return null_result(result);
  const std::optional<ymd> date = date_of(d);
  if (!date) return null_result(result);
  return integer_result(result, field(*date));
}

Value* time_field(eval_context* context, int32_t argument_count, void** arguments,
                  int32_t (*field)(const hms&)) {
  Value* result = new_result(context, TW_VALUE_INTEGER);
  if (result == nullptr) return nullptr;
  const Value* t = argument(arguments, argument_count, 0);
  if (is_null(t)) return null_result(result);
  const std::optional<hms> time = time_of(t);
  if (!time) return null_result(result);
  return integer_result(result, field(*time));
}

// A name of the date part, chosen by index; NULL when the index has no name.
template <std::size_t N>
Value* date_name(eval_context* context, int32_t argument_count, void** arguments,
                 const std::array<const char*, N>& names, int32_t (*index)(const ymd&)) {
  Value* result = new_result(context, TW_VALUE_CHAR);
  if (result == nullptr) return nullptr;
  const Value* d = argument(arguments, argument_count, 0);
  const std::optional<ymd> date = is_null(d) ? std::nullopt : date_of(d);
  if (!date) return null_text_result(context, result);
  const int32_t i = index(*date);
  if (i < 0 || static_cast<std::size_t>(i) >= N) return null_text_result(context, result);
  return text_result(context, result, names[static_cast<std::size_t>(i)]);
}

// The timestamp that a date, time or timestamp stands for: a date at
// midnight, a time on the statement's date.
std::optional<SQL_TIMESTAMP_STRUCT> as_timestamp(const eval_context* context, const Value* v) {
  switch (v->type) {
    case TW_VALUE_TIMESTAMP:
      return v->payload.timestamp;
    case TW_VALUE_DATE:
      return SQL_TIMESTAMP_STRUCT{
          v->payload.date.year, v->payload.date.month, v->payload.date.day, 0, 0, 0, 0};
    case TW_VALUE_TIME: {
      const SQL_DATE_STRUCT today = statement_date(context);
      return SQL_TIMESTAMP_STRUCT{today.year,
                                  today.month,
                                  today.day,
                                  v->payload.time.hour,
                                  v->payload.time.minute,
                                  v->payload.time.second,
                                  0};
    }
    default:
      return std::nullopt;
  }
}

enum class unit { none, frac_second, second, minute, hour, day, week, month, quarter, year };

// One unit of each keyword in months, seconds and nanoseconds; an unknown
// keyword is no size at all.
struct unit_size {
  int64_t months, seconds, nanos;
};
constexpr unit_size kUnitSizes[] = {
    {0, 0, 0},       // none
    {0, 0, 1},       // frac_second
    {0, 1, 0},       // second
    {0, 60, 0},      // minute
    {0, 3600, 0},    // hour
    {0, 86400, 0},   // day
    {0, 604800, 0},  // week
    {1, 0, 0},       // month
    {3, 0, 0},       // quarter
    {12, 0, 0},      // year
};
static_assert(std::size(kUnitSizes) == static_cast<std::size_t>(unit::year) + 1);
const unit_size& size_of(unit u) { return kUnitSizes[static_cast<std::size_t>(u)]; }

// The interval keyword, compared exactly: it arrives as the identifier the
// statement wrote, a column reference by its parse.
unit keyword_unit(const Node* node) {
  const char* text = nullptr;
  if (node != nullptr && node->kind == TW_KIND_COLUMN_REFERENCE) {
    const auto* reference = reinterpret_cast<const sql_column_reference*>(node);
    if (reference->column != nullptr) text = reference->column->text;
  } else if (node != nullptr && node->kind == TW_KIND_IDENTIFIER) {
    text = reinterpret_cast<const sql_identifier*>(node)->text;
  }
  if (text == nullptr) return unit::none;
  static constexpr std::pair<std::string_view, unit> kUnits[] = {
      {"SQL_TSI_FRAC_SECOND", unit::frac_second},
      {"SQL_TSI_SECOND", unit::second},
      {"SQL_TSI_MINUTE", unit::minute},
      {"SQL_TSI_HOUR", unit::hour},
      {"SQL_TSI_DAY", unit::day},
      {"SQL_TSI_WEEK", unit::week},
      {"SQL_TSI_MONTH", unit::month},
      {"SQL_TSI_QUARTER", unit::quarter},
      {"SQL_TSI_YEAR", unit::year}};
  for (const auto& [name, u] : kUnits) {
    if (name == text) return u;
  }
  return unit::none;
}

// Years have no 0: the year before 1 is -1.
int64_t astronomical_year(int64_t year) { return year > 0 ? year : year + 1; }

// Whole seconds since the start of the day numbering.
int64_t seconds_of(const SQL_TIMESTAMP_STRUCT& ts) {
  return int64_t{ymd_to_jdnl(ts.year, ts.month, ts.day, TW_CALENDAR_BY_DATE)} * 86400 +
         int64_t{ts.hour} * 3600 + int64_t{ts.minute} * 60 + ts.second;
}

// Whole months from the earlier timestamp to the later: the difference of
// their months, less one when the later one's day and time have not reached
// the earlier one's.
int64_t whole_months(const SQL_TIMESTAMP_STRUCT& earlier, const SQL_TIMESTAMP_STRUCT& later) {
  int64_t months = (astronomical_year(later.year) * 12 + later.month) -
                   (astronomical_year(earlier.year) * 12 + earlier.month);
  const auto rest = [](const SQL_TIMESTAMP_STRUCT& ts) {
    return std::array<int64_t, 5>{ts.day, ts.hour, ts.minute, ts.second, ts.fraction};
  };
  if (rest(later) < rest(earlier)) --months;
  return months;
}

}  // namespace

extern "C" {

TW_FUNCTION_IMPLEMENTATION(func_curdate) {
  (void)argument_count, (void)arguments, (void)callback, (void)callback_arg;
  Value* result = new_result(context, TW_VALUE_DATE);
  if (result == nullptr) return nullptr;
  result->payload.date = statement_date(context);
  return result;
}

// A precision argument is accepted and not used.
TW_FUNCTION_IMPLEMENTATION(func_curtime) {
  (void)argument_count, (void)arguments, (void)callback, (void)callback_arg;
  Value* result = new_result(context, TW_VALUE_TIME);
  if (result == nullptr) return nullptr;
  const std::tm t = statement_time(context);
  result->payload.time = {static_cast<SQLUSMALLINT>(t.tm_hour), static_cast<SQLUSMALLINT>(t.tm_min),
                          static_cast<SQLUSMALLINT>(t.tm_sec)};
  return result;
}

TW_FUNCTION_IMPLEMENTATION(func_now) {
  (void)argument_count, (void)arguments, (void)callback, (void)callback_arg;
  Value* result = new_result(context, TW_VALUE_TIMESTAMP);
  if (result == nullptr) return nullptr;
  const std::tm t = statement_time(context);
  result->payload.timestamp = {static_cast<SQLSMALLINT>(t.tm_year + 1900),
                               static_cast<SQLUSMALLINT>(t.tm_mon + 1),
                               static_cast<SQLUSMALLINT>(t.tm_mday),
                               static_cast<SQLUSMALLINT>(t.tm_hour),
                               static_cast<SQLUSMALLINT>(t.tm_min),
                               static_cast<SQLUSMALLINT>(t.tm_sec),
                               0};
  return result;
}

// A precision argument is accepted and not used.
TW_FUNCTION_IMPLEMENTATION(func_curtstamp) {
  return func_now(context, argument_count, arguments, callback, callback_arg);
}

TW_FUNCTION_IMPLEMENTATION(func_year) {
  (void)callback, (void)callback_arg;
  return date_field(context, argument_count, arguments, [](const ymd& d) { return d.year; });
}

TW_FUNCTION_IMPLEMENTATION(func_month) {
  (void)callback, (void)callback_arg;
  return date_field(context, argument_count, arguments, [](const ymd& d) { return d.month; });
}

TW_FUNCTION_IMPLEMENTATION(func_dayofmonth) {
  (void)callback, (void)callback_arg;
  return date_field(context, argument_count, arguments, [](const ymd& d) { return d.day; });
}

TW_FUNCTION_IMPLEMENTATION(func_dayofyear) {
  (void)callback, (void)callback_arg;
  return date_field(context, argument_count, arguments, day_of_year);
}

// January 1 to 6 are week 1; January 7 begins week 2.
TW_FUNCTION_IMPLEMENTATION(func_week) {
  (void)callback, (void)callback_arg;
  return date_field(context, argument_count, arguments,
                    [](const ymd& d) { return day_of_year(d) / 7 + 1; });
}

// 1 Sunday to 7 Saturday.
TW_FUNCTION_IMPLEMENTATION(func_dayofweek) {
  (void)callback, (void)callback_arg;
  return date_field(context, argument_count, arguments,
                    [](const ymd& d) { return jdnl_to_dow(day_number(d)) + 1; });
}

TW_FUNCTION_IMPLEMENTATION(func_quarter) {
  (void)callback, (void)callback_arg;
  return date_field(context, argument_count, arguments,
                    [](const ymd& d) { return (d.month - 1) / 3 + 1; });
}

TW_FUNCTION_IMPLEMENTATION(func_dayname) {
  (void)callback, (void)callback_arg;
  return date_name(context, argument_count, arguments, kDayNames,
                   [](const ymd& d) { return jdnl_to_dow(day_number(d)); });
}

TW_FUNCTION_IMPLEMENTATION(func_monthname) {
  (void)callback, (void)callback_arg;
  return date_name(context, argument_count, arguments, kMonthNames,
                   [](const ymd& d) { return d.month - 1; });
}

TW_FUNCTION_IMPLEMENTATION(func_hour) {
  (void)callback, (void)callback_arg;
  return time_field(context, argument_count, arguments, [](const hms& t) { return t.hour; });
}

TW_FUNCTION_IMPLEMENTATION(func_minute) {
  (void)callback, (void)callback_arg;
  return time_field(context, argument_count, arguments, [](const hms& t) { return t.minute; });
}

TW_FUNCTION_IMPLEMENTATION(func_second) {
  (void)callback, (void)callback_arg;
  return time_field(context, argument_count, arguments, [](const hms& t) { return t.second; });
}

// The field code is the integer literal the parser made; a date offers the
// date fields, a time the time fields, a timestamp all. Anything else is 0.
TW_FUNCTION_IMPLEMENTATION(func_extract) {
  (void)callback, (void)callback_arg;
  Value* result = new_result(context, TW_VALUE_INTEGER);
  if (result == nullptr) return nullptr;
  const Value* d = argument(arguments, argument_count, 1);
  if (is_null(d)) return null_result(result);
  const Node* field_node = node_argument(arguments, argument_count, 0);
  const int32_t field = field_node != nullptr && field_node->kind == TW_KIND_VALUE
                            ? get_int_from_value(reinterpret_cast<const Value*>(field_node))
                            : -1;
  const std::optional<ymd> date = date_of(d);
  const std::optional<hms> time = time_of(d);
  int32_t n = 0;
  if (date && field == TW_EXTRACT_YEAR) n = date->year;
  if (date && field == TW_EXTRACT_MONTH) n = date->month;
  if (date && field == TW_EXTRACT_DAY) n = date->day;
  if (time && field == TW_EXTRACT_HOUR) n = time->hour;
  if (time && field == TW_EXTRACT_MINUTE) n = time->minute;
  if (time && field == TW_EXTRACT_SECOND) n = time->second;
  return integer_result(result, n);
}

TW_FUNCTION_IMPLEMENTATION(func_timestampadd) {
  (void)callback, (void)callback_arg;
  Value* result = new_result(context, TW_VALUE_TIMESTAMP);
  if (result == nullptr) return nullptr;
  const Value* count = argument(arguments, argument_count, 1);
  const Value* d = argument(arguments, argument_count, 2);
  if (is_null(count) || is_null(d)) return null_result(result);
  const std::optional<SQL_TIMESTAMP_STRUCT> start = as_timestamp(context, d);
  if (!start) return null_result(result);

  Value work{};
  work.kind = TW_KIND_VALUE;
  work.type = TW_VALUE_TIMESTAMP;
  work.payload.timestamp = *start;
  const unit_size& one = size_of(keyword_unit(node_argument(arguments, argument_count, 0)));
  const int64_t n = get_int_from_value(count);
  const int64_t months = n * one.months, seconds = n * one.seconds, fraction = n * one.nanos;
  if (timestamp_add(result, &work, months, seconds, fraction) != 0) {
    fail(context, "22008", "Datetime field overflow");
  }
  return result;
}

// Counted exactly in nanoseconds; each unit is the whole number of them
// between the two values, negative when the second is the earlier.
TW_FUNCTION_IMPLEMENTATION(func_timestampdiff) {
  (void)callback, (void)callback_arg;
  Value* result = new_result(context, TW_VALUE_INTEGER);
  if (result == nullptr) return nullptr;
  const Value* first = argument(arguments, argument_count, 1);
  const Value* second = argument(arguments, argument_count, 2);
  if (is_null(first) || is_null(second)) return null_result(result);
  const std::optional<SQL_TIMESTAMP_STRUCT> a = as_timestamp(context, first);
  const std::optional<SQL_TIMESTAMP_STRUCT> b = as_timestamp(context, second);
  if (!a || !b) return null_result(result);

  const __int128 difference =
      static_cast<__int128>(seconds_of(*b) - seconds_of(*a)) * kNanosPerSecond +
      (int64_t{b->fraction} - int64_t{a->fraction});
  const int sign = difference < 0 ? -1 : 1;
  const __int128 nanos = difference < 0 ? -difference : difference;
  const unit_size& one = size_of(keyword_unit(node_argument(arguments, argument_count, 0)));
  __int128 count = 0;
  if (one.months != 0) {
    count = (sign < 0 ? whole_months(*b, *a) : whole_months(*a, *b)) / one.months;
  } else if (const __int128 unit_nanos = __int128{one.seconds} * kNanosPerSecond + one.nanos;
             unit_nanos != 0) {
    count = nanos / unit_nanos;
  }
  const __int128 limit = INT32_MAX;
  if (count > limit) count = sign < 0 ? limit + 1 : limit;
  return integer_result(result, static_cast<int32_t>(sign * count));
}

}  // extern "C"
