// The three-way comparison of values used by predicates, sorting and
// grouping. Whatever the pair of types, swapping the operands negates the
// answer: numbers of mixed types compare exactly by value, and a character
// value meets any other type through that value's literal text on whichever
// side it stands.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "support/tw_date.h"
#include "support/tw_interval.h"
#include "support/tw_numeric.h"
#include "support/tw_value.h"

namespace {

int sign(int64_t d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }

bool is_null(const Value* v) { return v == nullptr || v->null_indicator != 0; }

bool is_number(int32_t type) {
  switch (type) {
    case TW_VALUE_INTEGER:
    case TW_VALUE_BIT:
    case TW_VALUE_DOUBLE:
    case TW_VALUE_NUMERIC:
    case TW_VALUE_BIGINT:
      return true;
    default:
      return false;
  }
}

bool is_interval(int32_t type) {
  return type == TW_VALUE_YEAR_MONTH_INTERVAL || type == TW_VALUE_DAY_TIME_INTERVAL;
}

int compare_bytes(const void* a, const void* b, size_t n) {
  return n == 0 ? 0 : std::clamp(std::memcmp(a, b, n), -1, 1);
}

// The text of a character value up to its length or its first NUL.
std::string_view text_of(const Value& v) {
  if (v.payload.text == nullptr || v.length <= 0) return {};
  return {v.payload.text, strnlen(v.payload.text, static_cast<size_t>(v.length))};
}

// Texts of different lengths compare as if the shorter were filled with
// blanks up to the longer.
int compare_padded(std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  if (const int c = compare_bytes(a.data(), b.data(), common); c != 0) return c;
  const std::string_view rest = a.size() > common ? a.substr(common) : b.substr(common);
  for (const char ch : rest) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte != ' ') {
      const int longer_is_greater = byte > ' ' ? 1 : -1;
      return a.size() > common ? longer_is_greater : -longer_is_greater;
    }
  }
  return 0;
}

// A text compared byte-wise with a literal text that arrives in pieces.
struct TextAgainstPieces {
  std::string_view text;
  int result = 0;
  bool literal_ended_first = true;

  static bool feed(std::string_view piece, void* argument) {
    auto* self = static_cast<TextAgainstPieces*>(argument);
    const size_t n = std::min(self->text.size(), piece.size());
    if (const int c = compare_bytes(self->text.data(), piece.data(), n); c != 0) {
      self->result = c;
      self->literal_ended_first = false;
      return false;
    }
    self->text.remove_prefix(n);
    if (n < piece.size()) {  // the text is a proper prefix of the literal
      self->result = -1;
      self->literal_ended_first = false;
      return false;
    }
    return true;
  }
};

int compare_text_with_literal(const Value& character, const Value& other) {
  TextAgainstPieces state{text_of(character)};
  tw::value_literal_text(other, &TextAgainstPieces::feed, &state);
  if (state.literal_ended_first) return state.text.empty() ? 0 : 1;
  return state.result;
}

// Binary data compared as if zero bytes filled the shorter up to the longer.
int compare_binary(const Value& a, const Value& b) {
  const auto data_of = [](const Value& v) {
    if (v.payload.bytes == nullptr) return std::basic_string_view<unsigned char>{};
    const int32_t n = std::clamp(v.data_length, 0, std::max(v.length, 0));
    return std::basic_string_view<unsigned char>{v.payload.bytes, static_cast<size_t>(n)};
  };
  const auto x = data_of(a), y = data_of(b);
  const size_t common = std::min(x.size(), y.size());
  if (const int c = compare_bytes(x.data(), y.data(), common); c != 0) return c;
  const auto rest = x.size() > common ? x.substr(common) : y.substr(common);
  const bool nonzero = std::any_of(rest.begin(), rest.end(), [](unsigned char c) { return c != 0; });
  if (!nonzero) return 0;
  return x.size() > common ? 1 : -1;
}

// Doubles in a total order: NaN below every number and equal to NaN.
int compare_doubles(double a, double b) {
  const bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return na && nb ? 0 : (na ? -1 : 1);
  return a < b ? -1 : (a > b ? 1 : 0);
}

SQL_NUMERIC_STRUCT exact_numeric(const Value& v) {
  SQL_NUMERIC_STRUCT n{};
  if (v.type == TW_VALUE_NUMERIC) return v.payload.numeric;
  // An int64 at scale 0 always fits.
  const bigint whole = v.type == TW_VALUE_BIGINT ? v.payload.big : inttobigint(v.payload.integer);
  bigint_to_numeric(whole, &n, 20, 0);
  return n;
}

// Two numbers by value, without rounding either side.
int compare_numbers(const Value& a, const Value& b) {
  const int32_t ta = a.type == TW_VALUE_BIT ? TW_VALUE_INTEGER : a.type;
  const int32_t tb = b.type == TW_VALUE_BIT ? TW_VALUE_INTEGER : b.type;
  if (ta == TW_VALUE_INTEGER && tb == TW_VALUE_INTEGER) {
    return sign(static_cast<int64_t>(a.payload.integer) - b.payload.integer);
  }
  if ((ta == TW_VALUE_INTEGER || ta == TW_VALUE_BIGINT) &&
      (tb == TW_VALUE_INTEGER || tb == TW_VALUE_BIGINT)) {
    const int64_t x = ta == TW_VALUE_BIGINT ? tw::to_int64(a.payload.big) : a.payload.integer;
    const int64_t y = tb == TW_VALUE_BIGINT ? tw::to_int64(b.payload.big) : b.payload.integer;
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  // Every int32 is exact as a double.
  if (ta == TW_VALUE_DOUBLE && tb != TW_VALUE_NUMERIC && tb != TW_VALUE_BIGINT) {
    return compare_doubles(a.payload.dbl, tb == TW_VALUE_DOUBLE ? b.payload.dbl : b.payload.integer);
  }
  if (tb == TW_VALUE_DOUBLE && ta == TW_VALUE_INTEGER) {
    return compare_doubles(a.payload.integer, b.payload.dbl);
  }
  if (ta == TW_VALUE_DOUBLE) {
    const SQL_NUMERIC_STRUCT y = exact_numeric(b);
    return -tw::numeric_compare_double(&y, a.payload.dbl);
  }
  if (tb == TW_VALUE_DOUBLE) {
    const SQL_NUMERIC_STRUCT x = exact_numeric(a);
    return tw::numeric_compare_double(&x, b.payload.dbl);
  }
  const SQL_NUMERIC_STRUCT x = exact_numeric(a), y = exact_numeric(b);
  return numeric_compare(&x, &y);
}

SQL_TIMESTAMP_STRUCT as_timestamp(const Value& v) {
  if (v.type == TW_VALUE_TIMESTAMP) return v.payload.timestamp;
  SQL_TIMESTAMP_STRUCT ts{};
  ts.year = v.payload.date.year;
  ts.month = v.payload.date.month;
  ts.day = v.payload.date.day;
  return ts;
}

}  // namespace

extern "C" int32_t compare_values(const Value* left, const Value* right) {
  const bool left_null = is_null(left), right_null = is_null(right);
  if (left_null || right_null) return left_null == right_null ? 0 : (left_null ? -1 : 1);

  const Value& a = *left;
  const Value& b = *right;
  if (a.type == TW_VALUE_CHAR && b.type == TW_VALUE_CHAR) return compare_padded(text_of(a), text_of(b));
  if (a.type == TW_VALUE_CHAR) return compare_text_with_literal(a, b);
  if (b.type == TW_VALUE_CHAR) return -compare_text_with_literal(b, a);
  if (is_number(a.type) && is_number(b.type)) return compare_numbers(a, b);
  if (is_interval(a.type) && is_interval(b.type)) {
    return interval_compare(&a.payload.interval, &b.payload.interval);
  }
  if (a.type == TW_VALUE_BINARY && b.type == TW_VALUE_BINARY) return compare_binary(a, b);
  if (a.type == TW_VALUE_DATE && b.type == TW_VALUE_DATE) {
    return sign(date_compare(&a.payload.date, &b.payload.date));
  }
  if (a.type == TW_VALUE_TIME && b.type == TW_VALUE_TIME) {
    return sign(time_compare(&a.payload.time, &b.payload.time));
  }
  const auto dated = [](int32_t type) {
    return type == TW_VALUE_DATE || type == TW_VALUE_TIMESTAMP;
  };
  if (dated(a.type) && dated(b.type)) {
    const SQL_TIMESTAMP_STRUCT x = as_timestamp(a), y = as_timestamp(b);
    return sign(timestamp_compare(&x, &y));
  }
  // The NULL literal, the markers, the long types, the types held by
  // reference and pairs of unrelated types have no order.
  return 0;
}
