// The type classes and the promotion rules of one operator on two operand
// types. The rule is chosen by the class of the right operand; each rule then
// looks at the left operand's type.
#include "sqlengine/compiler/type_classes.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>

#include "tw/sql_nodes.h"

namespace {

// Works out the result type of an operator from its two operand types. Both public entries lead to
// promote, which packs the operands with defaults for missing records and hands them to one rule
// according to the class of the right type. A rule tests the operator and the left type in a fixed
// order, and the first test that fits decides. The return value carries either a type code or one
// of the two markers, while the optional result record is filled through describe. Nothing is kept
// between calls.
constexpr int32_t kDefaultPrecision = 15;
constexpr int32_t kDefaultScale = 0;
constexpr int32_t kDefaultLeading = 2;
constexpr int32_t kDefaultSeconds = 6;

// Leaves out concatenation and unary minus, which the rules treat separately.
bool is_arithmetic(int32_t op) {
  return op == TW_OP_PLUS || op == TW_OP_MINUS || op == TW_OP_MULTIPLY || op == TW_OP_DIVIDE;
}

// CHAR or VARCHAR: what the rules mean by a character left operand.
bool is_short_character(int32_t t) { return t == SQL_CHAR || t == SQL_VARCHAR; }

// Accepts both the ODBC 2 codes and the ODBC 3 codes, as type_base does.
bool is_datetime(int32_t t) {
  return t == SQL_DATE || t == SQL_TIME || t == SQL_TIMESTAMP || t == SQL_TYPE_DATE ||
         t == SQL_TYPE_TIME || t == SQL_TYPE_TIMESTAMP;
}

// Narrower than is_datetime: the older SQL_DATE, SQL_TIME and SQL_TIMESTAMP codes do not pass.
bool is_odbc3_datetime(int32_t t) {
  return t == SQL_TYPE_DATE || t == SQL_TYPE_TIME || t == SQL_TYPE_TIMESTAMP;
}

bool is_approximate(int32_t t) { return t == SQL_FLOAT || t == SQL_REAL || t == SQL_DOUBLE; }

bool is_exact(int32_t t) {
  return t == SQL_BIT || t == SQL_TINYINT || t == SQL_SMALLINT || t == SQL_INTEGER ||
         t == SQL_BIGINT || t == SQL_NUMERIC || t == SQL_DECIMAL;
}

// INTEGER, SMALLINT, TINYINT or BIGINT: the factors of interval arithmetic.
bool is_interval_factor(int32_t t) {
  return t == SQL_INTEGER || t == SQL_SMALLINT || t == SQL_TINYINT || t == SQL_BIGINT;
}

// Width of the integer types along BIT < TINYINT < SMALLINT < INTEGER < BIGINT.
int32_t integer_rank(int32_t t) {
  switch (t) {
    case SQL_BIT: return 1;
    case SQL_TINYINT: return 2;
    case SQL_SMALLINT: return 3;
    case SQL_INTEGER: return 4;
    case SQL_BIGINT: return 5;
    default: return 0;
  }
}

// The operands of one promotion with the precisions the rules read.
struct Operands {
  int32_t left;
  int32_t right;
  int32_t op;
  int32_t left_precision, left_scale, left_leading;
  int32_t right_precision, right_scale, right_leading;
};

// The type codes come from the arguments and not from the records, so the bare-code entry can pass
// NULL for both records and still get full operands.
Operands make_operands(int32_t left, int32_t right, int32_t op, const extended_type_info* l,
                       const extended_type_info* r) {
  // The values follow the field order of Operands; reordering the fields without this line would
  // mix up precision, scale and leading precision.
  Operands o{left, right, op, kDefaultPrecision, kDefaultScale, kDefaultLeading,
             kDefaultPrecision, kDefaultScale, kDefaultLeading};
  if (l != nullptr) {
    o.left_precision = l->precision;
    o.left_scale = l->scale;
    o.left_leading = l->interval_precision;
  }
  if (r != nullptr) {
    o.right_precision = r->precision;
    o.right_scale = r->scale;
    o.right_leading = r->interval_precision;
  }
  return o;
}

// The result record at a rule's last step: the default description of the
// result type (none for the conflict marker), then what the rule computed.
void describe(extended_type_info* result, int32_t type) {
  if (result != nullptr) get_extended_type_info(result, type);
}

int32_t string_rule(const Operands& o, extended_type_info* result) {
  const int32_t l = o.left;
  const int32_t r = o.right;
  if (o.op == TW_OP_NEGATE) return TW_PROMOTE_CONFLICT;
  // These left types can only be compared with a string. INTEGER = CHAR gives the truth marker,
  // while INTEGER * CHAR is a conflict.
  if (is_datetime(l) || l == SQL_INTEGER || l == SQL_SMALLINT || l == SQL_TINYINT ||
      l == SQL_BIGINT || l == SQL_DOUBLE || l == SQL_NUMERIC) {
    return iscomparison(o.op) ? TW_PROMOTE_TRUTH : TW_PROMOTE_CONFLICT;
  }
  if (l == SQL_LONGVARCHAR || is_short_character(l)) {
    if (o.op == TW_OP_PLUS || o.op == TW_OP_CONCAT) {
      // Long character data can be compared but not joined, on either side.
      if (l == SQL_LONGVARCHAR || r == SQL_LONGVARCHAR) return TW_PROMOTE_CONFLICT;
      // One VARCHAR operand is enough to make the result VARCHAR; only CHAR with CHAR stays CHAR.
      const int32_t type = (l == SQL_VARCHAR || r == SQL_VARCHAR) ? SQL_VARCHAR : SQL_CHAR;
      describe(result, type);
      return type;
    }
    return iscomparison(o.op) ? TW_PROMOTE_TRUTH : TW_PROMOTE_CONFLICT;
  }
  // Reached by left types not caught above, such as code 0 from a NULL left record.
  if (o.op == TW_OP_PLUS || o.op == TW_OP_CONCAT) {
    describe(result, SQL_VARCHAR);
    return SQL_VARCHAR;
  }
  return TW_PROMOTE_CONFLICT;
}

// Steps 1 to 5 shared by the integer, numeric and decimal rules; 0 when the
// arithmetic step decides.
int32_t exact_prelude(const Operands& o, extended_type_info* result) {
  // The operand of a unary minus is the right one, so this test comes before the left type is
  // looked at. The operand's own type is the answer and the result record is not touched.
  if (o.op == TW_OP_NEGATE) return o.right;
  // With a character on the left, + means concatenation, so CHAR + INTEGER gives VARCHAR.
  if (is_short_character(o.left) && (o.op == TW_OP_PLUS || o.op == TW_OP_CONCAT)) {
    describe(result, SQL_VARCHAR);
    return SQL_VARCHAR;
  }
  // Stands before the general comparison test, so that DATE = INTEGER is a conflict and not a
  // truth value.
  if (o.op == TW_OP_CONCAT || is_datetime(o.left)) return TW_PROMOTE_CONFLICT;
  if (is_short_character(o.left)) {
    return iscomparison(o.op) ? TW_PROMOTE_TRUTH : TW_PROMOTE_CONFLICT;
  }
  if (iscomparison(o.op)) return TW_PROMOTE_TRUTH;
  // 0 can serve as "undecided" because the right type here is always a numeric code, and neither
  // those codes nor the two markers are 0.
  return 0;
}

int32_t integer_rule(const Operands& o, extended_type_info* result) {
  // A nonzero answer is final; only arithmetic goes on to the widening below.
  if (const int32_t decided = exact_prelude(o, result); decided != 0) return decided;
  int32_t type = o.left;
  if (is_approximate(o.left)) {
    type = SQL_DOUBLE;
  } else if (integer_rank(o.left) != 0 && integer_rank(o.left) < integer_rank(o.right)) {
    type = o.right;
  } else if (o.right == SQL_BIGINT) {
    type = SQL_BIGINT;
  }
  describe(result, type);
  return type;
}

// The right operand is FLOAT, REAL or DOUBLE here. NUMERIC and DECIMAL on the left never arrive,
// because promote sends them to the exact rule first.
int32_t float_rule(const Operands& o, extended_type_info* result) {
  if (iscomparison(o.op)) return TW_PROMOTE_TRUTH;
  if (is_short_character(o.left) && (o.op == TW_OP_PLUS || o.op == TW_OP_CONCAT)) {
    describe(result, SQL_VARCHAR);
    return SQL_VARCHAR;
  }
  if (o.op == TW_OP_CONCAT || is_datetime(o.left)) return TW_PROMOTE_CONFLICT;
  if (is_short_character(o.left)) return TW_PROMOTE_CONFLICT;
  int32_t type = o.right;
  // Keeps the fraction and the range: INTEGER + REAL gives DOUBLE, not REAL.
  if (is_arithmetic(o.op) && is_exact(o.left)) {
    type = SQL_DOUBLE;
  } else if (o.left == SQL_BIGINT || o.left == SQL_DOUBLE) {
    type = o.left;
  } else if (o.right == SQL_REAL && o.left == SQL_FLOAT) {
    type = SQL_FLOAT;
  }
  describe(result, type);
  return type;
}

// The numeric rule (exact is NUMERIC) and the decimal rule (DECIMAL).
int32_t exact_decimal_rule(const Operands& o, int32_t exact, extended_type_info* result) {
  if (const int32_t decided = exact_prelude(o, result); decided != 0) return decided;
  // An approximate operand on either side turns the result into DOUBLE, before any decimal
  // precision is worked out.
  if (is_approximate(o.left) || is_approximate(o.right)) {
    describe(result, SQL_DOUBLE);
    return SQL_DOUBLE;
  }
  // Precision and scale are each the larger of the two operands': NUMERIC(10,2) + DECIMAL(12,4)
  // gives precision 12 and scale 4. Only the precision is capped. An operand without a record
  // counts as 15 and 0.
  const int32_t precision = std::min(std::max(o.left_precision, o.right_precision),
                                     int32_t{TW_TYPE_MAX_NUMERIC_PRECISION});
  const int32_t scale = std::max(o.left_scale, o.right_scale);
  // promote makes sure one operand has the exact type; this picks the one that still needs
  // checking. An interval on the left of a NUMERIC is no numeric type and ends in the conflict
  // marker.
  const int32_t other = o.left == exact ? o.right : o.left;
  const int32_t type =
      (o.left == o.right || type_base(other) == TW_CLASS_NUMERIC) ? exact : TW_PROMOTE_CONFLICT;
  describe(result, type);
  if (result != nullptr) {
    // Must follow describe, whose default description would otherwise overwrite the computed
    // values.
    result->precision = precision;
    result->scale = scale;
  }
  return type;
}

int32_t binary_rule(const Operands& o, extended_type_info* result) {
  // The codes must be identical: BINARY with VARBINARY is a conflict although both are in the
  // binary class.
  if (o.op == TW_OP_NEGATE || o.op == TW_OP_CONCAT || o.left != o.right) {
    return TW_PROMOTE_CONFLICT;
  }
  describe(result, o.right);
  return o.right;
}

// Dates, times and timestamps: which left classes compare with the right one.
bool datetime_compares(int32_t right_class, int32_t left_class) {
  switch (right_class) {
    case TW_CLASS_DATE: return left_class == TW_CLASS_DATE || left_class == TW_CLASS_TIMESTAMP;
    case TW_CLASS_TIME: return left_class == TW_CLASS_TIME || left_class == TW_CLASS_TIMESTAMP;
    default:
      return left_class == TW_CLASS_DATE || left_class == TW_CLASS_TIME ||
             left_class == TW_CLASS_TIMESTAMP;
  }
}

int32_t datetime_rule(const Operands& o, extended_type_info* result) {
  if (o.op == TW_OP_NEGATE || o.op == TW_OP_CONCAT) return TW_PROMOTE_CONFLICT;
  const int32_t left_class = type_base(o.left);
  // Operands that can be compared can do nothing else here: DATE < TIMESTAMP is a truth value,
  // while DATE - DATE is a conflict.
  if (left_class == TW_CLASS_CHARACTER || datetime_compares(type_base(o.right), left_class)) {
    return iscomparison(o.op) ? TW_PROMOTE_TRUTH : TW_PROMOTE_CONFLICT;
  }
  // An interval on the left shifts the date or time on the right and keeps its type: INTERVAL DAY
  // + TIMESTAMP gives the timestamp's code.
  if (left_class == TW_CLASS_YEAR_MONTH || left_class == TW_CLASS_DAY_TIME) {
    if (o.op != TW_OP_PLUS && o.op != TW_OP_MINUS) return TW_PROMOTE_CONFLICT;
    describe(result, o.right);
    return o.right;
  }
  return TW_PROMOTE_CONFLICT;
}

int32_t year_month_rule(const Operands& o, extended_type_info* result) {
  if (o.op == TW_OP_CONCAT) return TW_PROMOTE_CONFLICT;
  if (o.op == TW_OP_NEGATE) return o.right;
  if (iscomparison(o.op)) return TW_PROMOTE_TRUTH;
  // The result needs room for the longer leading field: precisions 2 and 4 give 4.
  int32_t leading = std::max(o.left_leading, o.right_leading);
  int32_t type = TW_PROMOTE_CONFLICT;
  if (is_interval_factor(o.left)) {
    type = o.right;
  } else if (is_odbc3_datetime(o.left)) {
    // Only adding and subtracting work on a date or time; any other arithmetic leaves the conflict
    // marker set above. The result is no interval, so its leading precision is 0.
    if (o.op == TW_OP_PLUS || o.op == TW_OP_MINUS) type = o.left;
    leading = 0;
  } else if (o.left == SQL_INTERVAL_YEAR) {
    type = o.right == SQL_INTERVAL_YEAR ? SQL_INTERVAL_YEAR : SQL_INTERVAL_YEAR_TO_MONTH;
  } else if (o.left == SQL_INTERVAL_MONTH) {
    type = o.right == SQL_INTERVAL_MONTH ? SQL_INTERVAL_MONTH : SQL_INTERVAL_YEAR_TO_MONTH;
  } else if (o.left == SQL_INTERVAL_YEAR_TO_MONTH) {
    type = SQL_INTERVAL_YEAR_TO_MONTH;
  }
  describe(result, type);
  // Written after describe, so that the computed precision replaces the default one.
  if (result != nullptr) result->interval_precision = leading;
  return type;
}

int32_t day_time_rule(const Operands& o, const extended_type_info* left,
                      const extended_type_info* right, extended_type_info* result) {
  if (o.op == TW_OP_CONCAT) return TW_PROMOTE_CONFLICT;
  if (o.op == TW_OP_NEGATE) return o.right;
  if (iscomparison(o.op)) return TW_PROMOTE_TRUTH;
  int32_t leading = std::max(o.left_leading, o.right_leading);
  // Reads the records directly, because the scale in Operands defaults to 0 while missing seconds
  // precision counts as 6. With no left record and a right scale of 3 the result is 6.
  int32_t seconds = std::max(left != nullptr ? left->scale : kDefaultSeconds,
                             right != nullptr ? right->scale : kDefaultSeconds);
  int32_t type = TW_PROMOTE_CONFLICT;
  switch (o.left) {
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIGINT:
      // An integer factor scales the interval and does not change its type.
      type = o.right;
      break;
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
      if (o.op == TW_OP_PLUS || o.op == TW_OP_MINUS) type = o.left;
      // The result is a date or time and not an interval, so both interval precisions are cleared.
      leading = 0;
      seconds = 0;
      break;
    case SQL_INTERVAL_DAY:
    case SQL_INTERVAL_HOUR:
    case SQL_INTERVAL_DAY_TO_HOUR:
    case SQL_INTERVAL_DAY_TO_MINUTE:
    case SQL_INTERVAL_DAY_TO_SECOND:
    case SQL_INTERVAL_HOUR_TO_MINUTE:
      type = SQL_INTERVAL_DAY_TO_SECOND;
      break;
    case SQL_INTERVAL_MINUTE:
    case SQL_INTERVAL_SECOND:
    case SQL_INTERVAL_MINUTE_TO_SECOND:
      type = SQL_INTERVAL_MINUTE_TO_SECOND;
      break;
    case SQL_INTERVAL_HOUR_TO_SECOND:
      type = SQL_INTERVAL_HOUR_TO_SECOND;
      break;
    default:
      break;
  }
  describe(result, type);
  if (result != nullptr) {
    // Both values replace those describe filled in, so this step has to stay last.
    result->interval_precision = leading;
    result->scale = seconds;
  }
  return type;
}

int32_t promote(int32_t left_type, int32_t right_type, int32_t op, const extended_type_info* left,
                const extended_type_info* right, extended_type_info* result) {
  const Operands o = make_operands(left_type, right_type, op, left, right);
  switch (type_base(right_type)) {
    case TW_CLASS_CHARACTER:
      return string_rule(o, result);
    case TW_CLASS_NUMERIC:
      // NUMERIC is tested before DECIMAL, so a mix of the two gives NUMERIC in either order. Both
      // tests look at the left type too and must precede the float and integer rules, which do not
      // handle an exact decimal operand.
      if (left_type == SQL_NUMERIC || right_type == SQL_NUMERIC) {
        return exact_decimal_rule(o, SQL_NUMERIC, result);
      }
      if (left_type == SQL_DECIMAL || right_type == SQL_DECIMAL) {
        return exact_decimal_rule(o, SQL_DECIMAL, result);
      }
      if (is_approximate(right_type)) return float_rule(o, result);
      return integer_rule(o, result);
    case TW_CLASS_BINARY:
      return binary_rule(o, result);
    case TW_CLASS_DATE:
    case TW_CLASS_TIME:
    case TW_CLASS_TIMESTAMP:
      return datetime_rule(o, result);
    case TW_CLASS_YEAR_MONTH:
      return year_month_rule(o, result);
    case TW_CLASS_DAY_TIME:
      return day_time_rule(o, left, right, result);
    default:
      return TW_PROMOTE_CONFLICT;
  }
}

}  // namespace

// Old and new ODBC codes of a date, time or timestamp share one class, so rules that go by class
// need not tell them apart.
extern "C" int32_t type_base(int32_t sql_type) {
  switch (sql_type) {
    case SQL_LONGVARCHAR:
    case SQL_CHAR:
    case SQL_VARCHAR:
      return TW_CLASS_CHARACTER;
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
      return TW_CLASS_NUMERIC;
    case SQL_LONGVARBINARY:
    case SQL_VARBINARY:
    case SQL_BINARY:
      return TW_CLASS_BINARY;
    case SQL_DATE:
    case SQL_TYPE_DATE:
      return TW_CLASS_DATE;
    case SQL_TIME:
    case SQL_TYPE_TIME:
      return TW_CLASS_TIME;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      return TW_CLASS_TIMESTAMP;
    case SQL_INTERVAL_YEAR:
    case SQL_INTERVAL_MONTH:
    case SQL_INTERVAL_YEAR_TO_MONTH:
      return TW_CLASS_YEAR_MONTH;
    case SQL_INTERVAL_DAY:
    case SQL_INTERVAL_HOUR:
    case SQL_INTERVAL_MINUTE:
    case SQL_INTERVAL_SECOND:
    case SQL_INTERVAL_DAY_TO_HOUR:
    case SQL_INTERVAL_DAY_TO_MINUTE:
    case SQL_INTERVAL_DAY_TO_SECOND:
    case SQL_INTERVAL_HOUR_TO_MINUTE:
    case SQL_INTERVAL_HOUR_TO_SECOND:
    case SQL_INTERVAL_MINUTE_TO_SECOND:
      return TW_CLASS_DAY_TIME;
    default:
      return TW_CLASS_NONE;
  }
}

// Also true for codes that are no operator at all, so the rules exclude only what they test for
// before calling this.
extern "C" int32_t iscomparison(int32_t op) { return (op >= 1 && op <= 6) ? 0 : 1; }

extern "C" int32_t promote_operation_type(int32_t left_type, int32_t right_type, int32_t op) {
  // Without records the rules fall back on their defaults, and without a result record they
  // compute the type alone.
  return promote(left_type, right_type, op, nullptr, nullptr, nullptr);
}

extern "C" int32_t promote_operation(const extended_type_info* left,
                                     const extended_type_info* right, int32_t op,
                                     extended_type_info* result) {
  // A NULL record gives type 0, which has no class. On the right this ends in the conflict marker;
  // on the left it is harmless for unary minus, where the rules for numbers and intervals look
  // only at the right operand.
  return promote(left != nullptr ? left->type : 0, right != nullptr ? right->type : 0, op, left,
                 right, result);
}
