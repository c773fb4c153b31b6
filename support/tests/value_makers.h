// Makers of Value nodes of every type on one memory handle, for the tests of
// typed values.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include <sqlext.h>

#include "support/tw_bigint.h"
#include "support/tw_memory.h"
#include "support/tw_numeric.h"
#include "support/tw_value.h"

namespace tw::testing {

// The defaults let a caller name just the fields that matter, as in {.day = 1, .hour = 2};
// designated initialisers must follow the order of declaration.
struct IntervalFields {
  SQLUINTEGER year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, fraction = 0;
};

// Builds most values on of_type and then fills in the payload. The handle is borrowed, so it has
// to outlive the maker and the values made from it.
class ValueMaker {
 public:
  explicit ValueMaker(tw_mem_handle* handle) : h_(handle) {}

  Value* of_type(int32_t type) {
    Value* v = NewValue(h_, 0);
    v->type = type;
    v->null_indicator = 0;
    v->length = v->data_length = 0;
    // Zeroing the whole payload gives known contents to fields a maker does not set, which the
    // tests rely on when they compare unused interval words.
    std::memset(&v->payload, 0, sizeof v->payload);
    return v;
  }
  Value* null(int32_t type, int32_t indicator = -1) {
    Value* v = of_type(type);
    v->null_indicator = indicator;
    return v;
  }
  Value* integer(int32_t n) { return number(TW_VALUE_INTEGER, n); }
  Value* bit(int32_t n) { return number(TW_VALUE_BIT, n); }
  Value* dbl(double d) {
    Value* v = of_type(TW_VALUE_DOUBLE);
    v->payload.dbl = d;
    return v;
  }
  Value* big(int64_t n) {
    Value* v = of_type(TW_VALUE_BIGINT);
    v->payload.big = tw::to_bigint(n);
    return v;
  }
  // The decimal text at the scale its digits give ("12.50" has scale 2).
  Value* numeric(const char* text) {
    Value* v = of_type(TW_VALUE_NUMERIC);
    // "-2.5" becomes the digits 25 with scale 1. The scale found is then copied to the node, so
    // that both places agree.
    string_to_numeric(text, &v->payload.numeric, 38, 0);
    v->precision = 38;
    v->scale = v->payload.numeric.scale;
    return v;
  }
  Value* text(std::string_view s) {
    // Does not use of_type, which requests no buffer and clears the payload. The extra byte is for
    // the NUL, which length leaves out.
    Value* v = NewValue(h_, static_cast<int32_t>(s.size()) + 1);
    v->type = TW_VALUE_CHAR;
    v->null_indicator = 0;
    v->length = static_cast<int32_t>(s.size());
    v->data_length = 0;
    // An empty view may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!s.empty()) std::memcpy(v->payload.text, s.data(), s.size());
    v->payload.text[s.size()] = '\0';
    return v;
  }
  // Binary data in a separate buffer of exactly buffer_size bytes (the data
  // size when not given), so that any read past it shows.
  Value* binary(const std::vector<unsigned char>& data, int32_t buffer_size = -1) {
    const auto size = buffer_size < 0 ? static_cast<int32_t>(data.size()) : buffer_size;
    Value* v = of_type(TW_VALUE_BINARY);
    // At least one byte is requested, so that an empty value has a buffer too.
    auto* buffer = static_cast<unsigned char*>(tw_mem_alloc(h_, size > 0 ? size : 1));
    std::memset(buffer, 0, size > 0 ? size : 1);
    if (!data.empty() && size > 0) {
      std::memcpy(buffer, data.data(), std::min<size_t>(data.size(), static_cast<size_t>(size)));
    }
    v->payload.bytes = buffer;
    v->inline_data = 0;
    v->length = size;
    // The data size is stored as given, so buffer_size should not be smaller than it. For {0xAB}
    // with a buffer of 3 the bytes are AB 00 00, length is 3 and data_length is 1.
    v->data_length = static_cast<int32_t>(data.size());
    return v;
  }
  Value* date(int year, unsigned month, unsigned day) {
    Value* v = of_type(TW_VALUE_DATE);
    // The casts narrow without a check, and nothing tests whether the date exists in the calendar.
    v->payload.date = {static_cast<SQLSMALLINT>(year), static_cast<SQLUSMALLINT>(month),
                       static_cast<SQLUSMALLINT>(day)};
    return v;
  }
  Value* time(unsigned hour, unsigned minute, unsigned second) {
    Value* v = of_type(TW_VALUE_TIME);
    v->payload.time = {static_cast<SQLUSMALLINT>(hour), static_cast<SQLUSMALLINT>(minute),
                       static_cast<SQLUSMALLINT>(second)};
    return v;
  }
  Value* timestamp(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                   unsigned second, SQLUINTEGER fraction = 0) {
    Value* v = of_type(TW_VALUE_TIMESTAMP);
    v->payload.timestamp = {static_cast<SQLSMALLINT>(year),  static_cast<SQLUSMALLINT>(month),
                            static_cast<SQLUSMALLINT>(day),   static_cast<SQLUSMALLINT>(hour),
                            static_cast<SQLUSMALLINT>(minute), static_cast<SQLUSMALLINT>(second),
                            fraction};
    return v;
  }
  Value* interval(int kind, bool negative, IntervalFields f, int32_t leading = 2,
                  int32_t fraction_precision = 6) {
    // The kind alone picks the value type; any kind other than these three counts as a day-time
    // interval.
    const bool year_month = kind == SQL_IS_YEAR || kind == SQL_IS_MONTH || kind == SQL_IS_YEAR_TO_MONTH;
    Value* v = of_type(year_month ? TW_VALUE_YEAR_MONTH_INTERVAL : TW_VALUE_DAY_TIME_INTERVAL);
    SQL_INTERVAL_STRUCT& iv = v->payload.interval;
    // An int does not convert implicitly to an enum in C++, so its bytes are copied; this needs
    // the enum to be as large as an int.
    std::memcpy(&iv.interval_type, &kind, sizeof kind);
    iv.interval_sign = negative ? SQL_TRUE : SQL_FALSE;
    // Only the fields belonging to the chosen class are stored, the others in f are ignored. They
    // are unsigned amounts, so the direction lies in interval_sign alone.
    if (year_month) {
      iv.intval.year_month.year = f.year;
      iv.intval.year_month.month = f.month;
    } else {
      iv.intval.day_second = {f.day, f.hour, f.minute, f.second, f.fraction};
    }
    v->leading_precision = leading;
    v->fraction_precision = fraction_precision;
    return v;
  }

 private:
  Value* number(int32_t type, int32_t n) {
    Value* v = of_type(type);
    v->payload.integer = n;
    return v;
  }

  tw_mem_handle* h_;
};

}  // namespace tw::testing
