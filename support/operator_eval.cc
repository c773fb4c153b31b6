// The executor's arithmetic and comparison operators on numeric and bigint
// operands.
#include "support/tw_bigint.h"
#include "support/tw_numeric.h"
#include "support/tw_operator.h"
#include "support/tw_value.h"

namespace {

enum class Operator { add, subtract, multiply, divide, compare, none };

Operator classify(int32_t op) {
  switch (op) {
    case TW_OP_ADD: return Operator::add;
    case TW_OP_SUBTRACT: return Operator::subtract;
    case TW_OP_MULTIPLY: return Operator::multiply;
    case TW_OP_DIVIDE: return Operator::divide;
    case TW_OP_LESS:
    case TW_OP_GREATER:
    case TW_OP_GREATER_EQUAL:
    case TW_OP_LESS_EQUAL:
    case TW_OP_EQUAL:
    case TW_OP_NOT_EQUAL: return Operator::compare;
    default: return Operator::none;
  }
}

// Whether the comparison op holds for a three-way answer.
bool holds(int32_t op, int cmp) {
  switch (op) {
    case TW_OP_LESS: return cmp < 0;
    case TW_OP_GREATER: return cmp > 0;
    case TW_OP_GREATER_EQUAL: return cmp >= 0;
    case TW_OP_LESS_EQUAL: return cmp <= 0;
    case TW_OP_EQUAL: return cmp == 0;
    default: return cmp != 0;
  }
}

bool is_numeric(const Value& v) { return v.type == TW_VALUE_NUMERIC; }

// A positive zero, what a failed conversion leaves behind.
SQL_NUMERIC_STRUCT zero(int precision) {
  SQL_NUMERIC_STRUCT n{};
  n.precision = static_cast<SQLCHAR>(precision);
  n.sign = 1;
  return n;
}

SQL_NUMERIC_STRUCT from_bigint(bigint b) {
  SQL_NUMERIC_STRUCT n = zero(20);
  bigint_to_numeric(b, &n, 20, 0);
  return n;
}

SQL_NUMERIC_STRUCT from_int(int32_t i) {
  SQL_NUMERIC_STRUCT n = zero(15);
  int_to_numeric(i, &n, 15, 0);
  return n;
}

// The non-numeric operand of an arithmetic operator as a numeric. A double is
// cut to the numeric operand's scale; a negative scale that the double does
// not fit exactly takes its whole part instead, so the operand is never lost.
SQL_NUMERIC_STRUCT arithmetic_operand(const Value& v, const SQL_NUMERIC_STRUCT& numeric_operand) {
  switch (v.type) {
    case TW_VALUE_DOUBLE: {
      SQL_NUMERIC_STRUCT n = zero(numeric_operand.precision);
      if (double_to_numeric(v.payload.dbl, &n, numeric_operand.precision,
                            numeric_operand.scale) == 1) {
        double_to_numeric(v.payload.dbl, &n, numeric_operand.precision, 0);
      }
      return n;
    }
    case TW_VALUE_INTEGER: return from_int(v.payload.integer);
    default: return from_bigint(get_bigint_from_value(&v));
  }
}

// The non-numeric operand of a comparison as a numeric (doubles are compared
// exactly instead, see compare).
SQL_NUMERIC_STRUCT comparison_operand(const Value& v) {
  switch (v.type) {
    case TW_VALUE_CHAR: {
      SQL_NUMERIC_STRUCT n = zero(20);
      string_to_numeric(get_string_from_value(&v), &n, 20, 0);
      return n;
    }
    case TW_VALUE_INTEGER: return from_int(v.payload.integer);
    default: return from_bigint(get_bigint_from_value(&v));
  }
}

// Three-way comparison of left and right, at least one of them numeric. A
// double meets the numeric at its exact value: cutting it to the numeric's
// scale first would make 1 equal 1.5.
int compare(const Value& left, const Value& right) {
  if (!is_numeric(left)) {
    if (left.type == TW_VALUE_DOUBLE) {
      return -tw::numeric_compare_double(&right.payload.numeric, left.payload.dbl);
    }
    const SQL_NUMERIC_STRUCT l = comparison_operand(left);
    return numeric_compare(&l, &right.payload.numeric);
  }
  if (!is_numeric(right)) {
    if (right.type == TW_VALUE_DOUBLE) {
      return tw::numeric_compare_double(&left.payload.numeric, right.payload.dbl);
    }
    const SQL_NUMERIC_STRUCT r = comparison_operand(right);
    return numeric_compare(&left.payload.numeric, &r);
  }
  return numeric_compare(&left.payload.numeric, &right.payload.numeric);
}

// Computes left op right into a local and only then writes result, so that a
// result that is also an operand is read before it changes and a division
// that raises leaves result untouched.
void arithmetic(const Value& left, const Value& right, Value* result, eval_context* context,
                Operator op) {
  const bool left_numeric = is_numeric(left);
  const bool right_numeric = is_numeric(right);
  const SQL_NUMERIC_STRUCT l =
      left_numeric ? left.payload.numeric : arithmetic_operand(left, right.payload.numeric);
  const SQL_NUMERIC_STRUCT r =
      right_numeric ? right.payload.numeric : arithmetic_operand(right, left.payload.numeric);

  // Sums and products start from the right operand whenever it is numeric,
  // so they keep its precision; differences and quotients start from the left
  // operand, converted or not, and the result record copies the left operand
  // only when that one is numeric.
  SQL_NUMERIC_STRUCT value{};
  const Value* copied = nullptr;
  switch (op) {
    case Operator::add:
    case Operator::multiply: {
      value = right_numeric ? r : l;
      const SQL_NUMERIC_STRUCT& other = right_numeric ? l : r;
      if (op == Operator::add) {
        add_numeric(&value, &other);
      } else {
        mult_numeric(&value, &other);
      }
      copied = right_numeric ? &right : &left;
      break;
    }
    case Operator::subtract:
      value = l;
      subtract_numeric(&value, &r);
      copied = left_numeric ? &left : &right;
      break;
    case Operator::divide:
      value = l;
      div_numeric(&value, &r, context);
      copied = left_numeric ? &left : &right;
      break;
    default:
      return;
  }
  if (result != copied) set_value_to_interval(result, copied);
  result->payload.numeric = value;
}

}  // namespace

extern "C" {

int32_t numeric_operation(const Value* left, const Value* right, Value* result,
                          eval_context* context, int32_t op) {
  if (left == nullptr || right == nullptr || result == nullptr) return 0;
  if (!is_numeric(*left) && !is_numeric(*right)) return 0;
  const Operator kind = classify(op);
  if (kind == Operator::none) return 0;
  if (kind == Operator::compare) {
    set_trivalue_in_value(result, holds(op, compare(*left, *right)) ? 1 : 0);
  } else {
    arithmetic(*left, *right, result, context, kind);
  }
  return 0;
}

int32_t bigint_operation(const Value* left, const Value* right, Value* result,
                         eval_context* context, int32_t op) {
  if (left == nullptr || right == nullptr || result == nullptr) return 0;
  const Operator kind = classify(op);
  if (kind == Operator::none) return 0;
  const bigint a = get_bigint_from_value(left);
  const bigint b = get_bigint_from_value(right);
  bigint value{};
  switch (kind) {
    case Operator::add: value = bigintadd(a, b); break;
    case Operator::subtract: value = bigintsub(a, b); break;
    case Operator::multiply: value = bigintmul(a, b); break;
    case Operator::divide:
      if (bigintcmp(b, inttobigint(0)) == 0) {
        // Without a context there is no jump point to return to.
        if (context == nullptr) return -1;
        tw::raise_eval_error(context, "ODBC3.0", "22012", "Division by zero");
      }
      value = bigintdiv(a, b);
      break;
    default:
      set_trivalue_in_value(result, holds(op, bigintcmp(a, b)) ? 1 : 0);
      return 0;
  }
  result->type = TW_VALUE_BIGINT;
  result->payload.big = value;
  return 0;
}

}  // extern "C"
