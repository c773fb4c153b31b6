// The evaluator's operators: the six comparisons, + - * / and unary minus
// with their result types, and concatenation. Numbers compare exactly in
// every pair of types; exact arithmetic that leaves its type raises "22003"
// and a zero divisor "22012", so nothing wraps silently and nothing traps.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "sqlengine/executor/evaluator.h"
#include "sqlengine/executor/param_values.h"
#include "support/tw_date.h"
#include "support/tw_diag.h"
#include "support/tw_interval.h"
#include "support/tw_numeric.h"
#include "support/tw_operator.h"
#include "support/tw_value_text.h"

namespace tw::executor {
namespace {

[[noreturn]] void fail(eval_context* context, const char* sqlstate, const char* message) {
  raise_eval_error(context, "ODBC3.0", sqlstate, message);
}

[[noreturn]] void out_of_range(eval_context* context) {
  fail(context, "22003", "Numeric value out of range");
}

bool is_null(const Value* v) { return v->null_indicator != 0; }
bool is_int(const Value* v) { return v->type == TW_VALUE_INTEGER || v->type == TW_VALUE_BIT; }
bool is_double(const Value* v) { return v->type == TW_VALUE_DOUBLE; }
bool is_numeric(const Value* v) { return v->type == TW_VALUE_NUMERIC; }
bool is_bigint(const Value* v) { return v->type == TW_VALUE_BIGINT; }
bool is_text(const Value* v) { return v->type == TW_VALUE_CHAR || v->type == TW_VALUE_BINARY; }
bool is_number(const Value* v) { return is_int(v) || is_double(v) || is_numeric(v) || is_bigint(v); }
bool is_datetime(const Value* v) {
  return v->type == TW_VALUE_DATE || v->type == TW_VALUE_TIME || v->type == TW_VALUE_TIMESTAMP;
}
bool is_interval(const Value* v) {
  return v->type == TW_VALUE_YEAR_MONTH_INTERVAL || v->type == TW_VALUE_DAY_TIME_INTERVAL;
}

// The whole header of one operand, with no buffer of its own.
void copy_header(Value* result, const Value* from) {
  tw_mem_handle* owner = result->owner;
  const int32_t references = result->extra_references;
  const int32_t inline_data = result->inline_data;
  std::memcpy(reinterpret_cast<char*>(result) + sizeof(int32_t),
              reinterpret_cast<const char*>(from) + sizeof(int32_t), sizeof(Value) - sizeof(int32_t));
  result->owner = owner;
  result->extra_references = references;
  result->inline_data = inline_data;
  result->long_data = nullptr;
  result->copy_flag = 0;
  result->deferred = 0;
}

void set_null_like(Value* result, const Value* from) {
  copy_header(result, from);
  result->null_indicator = -1;
}

// A character operand's own text; any other operand's SQL literal, in a
// buffer as long as that literal can be.
std::string text_of(const Value* v) {
  if (v->type == TW_VALUE_CHAR) return v->payload.text != nullptr ? v->payload.text : "";
  size_t size = 1024;
  if (v->type == TW_VALUE_BINARY) size += 2 * static_cast<size_t>(v->length > 0 ? v->length : 0);
  std::string out(size, '\0');
  const char* text = value_as_text(v, out.data(), static_cast<int32_t>(size));
  return text != nullptr ? std::string(text) : std::string();
}

void set_text(Value* result, const std::string& text, eval_context* context) {
  auto* buffer = static_cast<char*>(tw_mem_alloc(context->pool, text.size() + 1));
  if (buffer == nullptr) fail(context, "HY001", "Memory allocation error");
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  result->type = TW_VALUE_CHAR;
  result->length = static_cast<int32_t>(text.size());
  result->data_length = 0;
  result->null_indicator = 0;
  result->long_data = nullptr;
  result->payload.text = buffer;
}

// A double result; a non-finite one left its range.
void set_double(Value* result, double d, eval_context* context) {
  if (!std::isfinite(d)) out_of_range(context);
  result->type = TW_VALUE_DOUBLE;
  result->payload.dbl = d;
}

void set_int(Value* result, int64_t n, eval_context* context) {
  if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max()) {
    out_of_range(context);
  }
  result->type = TW_VALUE_INTEGER;
  result->payload.integer = static_cast<int32_t>(n);
}

// BIGINT arithmetic with an exact integer partner, checked in 64 bits.
void bigint_arithmetic(int32_t op, const Value* left, const Value* right, Value* result,
                       eval_context* context) {
  const int64_t a = tw::to_int64(get_bigint_from_value(left));
  const int64_t b = tw::to_int64(get_bigint_from_value(right));
  int64_t r = 0;
  bool overflow = false;
  switch (op) {
    case TW_OP_PLUS: overflow = __builtin_add_overflow(a, b, &r); break;
    case TW_OP_MINUS: overflow = __builtin_sub_overflow(a, b, &r); break;
    case TW_OP_MULTIPLY: overflow = __builtin_mul_overflow(a, b, &r); break;
    default:
      if (b == 0) fail(context, "22012", "Division by zero");
      overflow = a == std::numeric_limits<int64_t>::min() && b == -1;
      if (!overflow) r = a / b;
      break;
  }
  if (overflow) out_of_range(context);
  copy_header(result, is_bigint(left) ? left : right);
  result->type = TW_VALUE_BIGINT;
  result->null_indicator = 0;
  result->payload.big = tw::to_bigint(r);
}

// The exact operand of a numeric operation, converted as the numeric
// arithmetic converts it (integers at precision 15, bigints at 20).
SQL_NUMERIC_STRUCT exact_numeric(const Value* v) {
  if (is_numeric(v)) return v->payload.numeric;
  SQL_NUMERIC_STRUCT n{};
  n.sign = 1;
  if (is_int(v)) {
    int_to_numeric(get_int_from_value(v), &n, 15, 0);
  } else {
    bigint_to_numeric(get_bigint_from_value(v), &n, 20, 0);
  }
  return n;
}

// The numeric arithmetic keeps only the low 128 bits of a magnitude that
// does not fit; such a sum, difference or product leaves its type.
void check_numeric_range(int32_t op, const Value* left, const Value* right,
                         eval_context* context) {
  SQL_NUMERIC_STRUCT a = exact_numeric(left);
  const SQL_NUMERIC_STRUCT b = exact_numeric(right);
  int answer = 0;
  switch (op) {
    case TW_OP_PLUS: answer = add_numeric(&a, &b); break;
    case TW_OP_MINUS: answer = subtract_numeric(&a, &b); break;
    case TW_OP_MULTIPLY: answer = mult_numeric(&a, &b); break;
    default: break;
  }
  if (answer == TW_NUMERIC_OVERFLOW) out_of_range(context);
}

// The common arithmetic of + - * / once text, interval and NULL rules are
// done: exact pairs in their exact type, anything with a double in doubles.
void arithmetic(int32_t op, const Value* left, const Value* right, Value* result,
                eval_context* context) {
  if (is_null(left) || is_null(right)) {
    set_null_like(result, is_double(left) && is_int(right) ? left : right);
    return;
  }
  if (is_double(left) || is_double(right) || !is_number(left) || !is_number(right)) {
    const double a = get_double_from_value(left);
    const double b = get_double_from_value(right);
    copy_header(result, is_double(left) && !is_double(right) ? left : right);
    result->null_indicator = 0;
    double r = 0;
    switch (op) {
      case TW_OP_PLUS: r = a + b; break;
      case TW_OP_MINUS: r = a - b; break;
      case TW_OP_MULTIPLY: r = a * b; break;
      default:
        if (b == 0.0) fail(context, "22012", "Division by zero");
        r = a / b;
        break;
    }
    set_double(result, r, context);
    return;
  }
  if (is_numeric(left) || is_numeric(right)) {
    const int32_t code = op == TW_OP_PLUS ? TW_OP_ADD
                       : op == TW_OP_MINUS ? TW_OP_SUBTRACT
                       : op;
    check_numeric_range(op, left, right, context);
    numeric_operation(left, right, result, context, code);
    return;
  }
  if (is_bigint(left) || is_bigint(right)) {
    bigint_arithmetic(op, left, right, result, context);
    return;
  }
  // Two integers (or bits): computed in 64 bits, checked against 32.
  const int64_t a = get_int_from_value(left);
  const int64_t b = get_int_from_value(right);
  copy_header(result, right);
  result->null_indicator = 0;
  switch (op) {
    case TW_OP_PLUS: set_int(result, a + b, context); break;
    case TW_OP_MINUS: set_int(result, a - b, context); break;
    case TW_OP_MULTIPLY: set_int(result, a * b, context); break;
    default:
      if (b == 0) fail(context, "22012", "Division by zero");
      set_int(result, a / b, context);
      break;
  }
}

const char* unsupported_message(int32_t op) {
  switch (op) {
    case TW_OP_LT: return "Unsupported type in lessthan compare";
    case TW_OP_LE: return "Unsupported type in lessthaneq compare";
    case TW_OP_GT: return "Unsupported type in greaterthan compare";
    case TW_OP_GE: return "Unsupported type in greaterthaneq compare";
    case TW_OP_EQ: return "Unsupported type in equal compare";
    default: return "Unsupported type in notequal compare";
  }
}

// The text of a character operand read as a literal of a datetime type, by
// the one literal reader of the engine. A text that is no valid value of the
// type has "22007" "Invalid datetime format" posted by the reader and raises
// "22012".
Value parsed_datetime(const Value* text, int32_t type, eval_context* context) {
  const char* p = get_string_from_value(text);
  engine_statement* stmt = context != nullptr ? context->stmt : nullptr;
  Value v{};
  v.kind = TW_KIND_VALUE;
  v.type = type;
  int32_t rc = -1;
  if (type == TW_VALUE_DATE) {
    rc = parse_date_value(stmt, p, &v.payload.date);
  } else if (type == TW_VALUE_TIME) {
    rc = parse_time_value(stmt, p, &v.payload.time);
  } else {
    rc = parse_timestamp_value(stmt, p, &v.payload.timestamp);
  }
  if (rc != 0) {
    fail(context, "22012", type == TW_VALUE_DATE   ? "Invalid date value"
                           : type == TW_VALUE_TIME ? "Invalid time value"
                                                   : "Invalid timestamp value");
  }
  return v;
}

bool comparable(const Value* v) {
  return is_number(v) || is_text(v) || is_datetime(v) || is_interval(v);
}

}  // namespace

void compare_values_into(int32_t op, const Value* left, const Value* right, Value* result,
                         eval_context* context) {
  set_trivalue_in_value(result, compare_truth(op, left, right, context));
}

int32_t compare_truth(int32_t op, const Value* left, const Value* right, eval_context* context) {
  if (is_null(left) || is_null(right)) return TW_UNKNOWN;
  int32_t c = 0;
  if (left->type == TW_VALUE_INTEGER && right->type == TW_VALUE_INTEGER) {
    // The usual join key and restriction: two integers need no conversion.
    c = left->payload.integer < right->payload.integer ? -1 : left->payload.integer > right->payload.integer ? 1 : 0;
  } else if (left->type == TW_VALUE_DATE && right->type == TW_VALUE_DATE) {
    // The usual date restriction: ordered by the fields, with no conversion.
    c = date_compare(&left->payload.date, &right->payload.date);
  } else if (!comparable(left) || !comparable(right)) {
    fail(context, "HY000", unsupported_message(op));
  } else if (left->type == TW_VALUE_CHAR && is_datetime(right)) {
    // A character operand against a datetime is read as a literal of that
    // type (the parsed Value is made only then: a scan compares once per row).
    const Value parsed = parsed_datetime(left, right->type, context);
    c = compare_values(&parsed, right);
  } else if (right->type == TW_VALUE_CHAR && is_datetime(left)) {
    const Value parsed = parsed_datetime(right, left->type, context);
    c = compare_values(left, &parsed);
  } else {
    // The support library's comparison is exact between every pair of number
    // types, pads texts with blanks and orders datetimes and intervals by value.
    c = compare_values(left, right);
  }
  bool truth = false;
  switch (op) {
    case TW_OP_LT: truth = c < 0; break;
    case TW_OP_LE: truth = c <= 0; break;
    case TW_OP_GT: truth = c > 0; break;
    case TW_OP_GE: truth = c >= 0; break;
    case TW_OP_EQ: truth = c == 0; break;
    default: truth = c != 0; break;
  }
  return truth ? TW_TRUE : TW_FALSE;
}

void eval_plus(const Value* left, const Value* right, Value* result, eval_context* context) {
  if (left->type == TW_VALUE_CHAR || right->type == TW_VALUE_CHAR) {
    if (is_null(left) || is_null(right)) {
      set_text(result, "", context);
      result->null_indicator = -1;
      return;
    }
    set_text(result, text_of(left) + text_of(right), context);
    return;
  }
  if (is_interval(right) || is_interval(left)) {
    if (is_null(left) || is_null(right)) {
      set_null_like(result, right);
      return;
    }
    if (is_interval(right)) {
      interval_operation(left, right, result, context, TW_OP_ADD);
    } else {
      interval_operation(right, left, result, context, TW_OP_ADD);
    }
    return;
  }
  arithmetic(TW_OP_PLUS, left, right, result, context);
}

void eval_minus(const Value* left, const Value* right, Value* result, eval_context* context) {
  if (is_interval(right) || is_interval(left)) {
    if (is_null(left) || is_null(right)) {
      set_null_like(result, right);
      return;
    }
    if (is_interval(right)) {
      copy_header(result, left);
      interval_operation(left, right, result, context, TW_OP_SUBTRACT);
    } else {
      interval_operation(right, left, result, context, TW_OP_SUBTRACT);
    }
    return;
  }
  arithmetic(TW_OP_MINUS, left, right, result, context);
}

void eval_product(const Value* left, const Value* right, Value* result, eval_context* context) {
  arithmetic(TW_OP_MULTIPLY, left, right, result, context);
}

void eval_div(const Value* left, const Value* right, Value* result, eval_context* context) {
  arithmetic(TW_OP_DIVIDE, left, right, result, context);
}

void eval_uminus(const Value* operand, Value* result, eval_context* context) {
  copy_header(result, operand);
  if (is_null(operand)) {
    result->null_indicator = -1;
    return;
  }
  switch (operand->type) {
    case TW_VALUE_INTEGER:
    case TW_VALUE_BIT:
      set_int(result, -static_cast<int64_t>(operand->payload.integer), context);
      break;
    case TW_VALUE_DOUBLE:
      result->payload.dbl = -operand->payload.dbl;
      break;
    case TW_VALUE_BIGINT: {
      const int64_t v = tw::to_int64(operand->payload.big);
      if (v == std::numeric_limits<int64_t>::min()) out_of_range(context);
      result->payload.big = tw::to_bigint(-v);
      break;
    }
    case TW_VALUE_NUMERIC:
      result->payload.numeric.sign = operand->payload.numeric.sign == 1 ? 0 : 1;
      break;
    case TW_VALUE_YEAR_MONTH_INTERVAL:
    case TW_VALUE_DAY_TIME_INTERVAL:
      // Negation flips the interval's sign word; its fields stay as they are.
      result->payload.interval.interval_sign =
          operand->payload.interval.interval_sign == SQL_FALSE ? SQL_TRUE : SQL_FALSE;
      break;
    default:
      break;
  }
}

bool eval_concat(const Value* left, const Value* right, Value* result, eval_context* context) {
  if (is_null(left) || is_null(right)) {
    result->type = TW_VALUE_CHAR;
    result->null_indicator = -1;
    result->length = 0;
    result->payload.text = nullptr;
    return true;
  }
  const std::string text = text_of(left) + text_of(right);
  auto* buffer = static_cast<char*>(tw_mem_alloc(context->pool, text.size() + 1));
  if (buffer == nullptr) return false;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  result->type = TW_VALUE_CHAR;
  result->length = static_cast<int32_t>(text.size());
  result->null_indicator = 0;
  result->payload.text = buffer;
  return true;
}

int32_t mem_compare(int32_t length_a, const void* key_a, int32_t length_b, const void* key_b) {
  const int32_t n = length_a < length_b ? length_a : length_b;
  const int c = n > 0 ? std::memcmp(key_a, key_b, static_cast<size_t>(n)) : 0;
  if (c != 0) return c;
  return length_a < length_b ? -1 : (length_a > length_b ? 1 : 0);
}

int32_t str_compare(int32_t length_a, const void* key_a, int32_t length_b, const void* key_b) {
  return mem_compare(length_a, key_a, length_b, key_b);
}

}  // namespace tw::executor
