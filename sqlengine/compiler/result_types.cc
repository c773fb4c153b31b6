// Result types of expressions: the type description of every expression
// node kind, derived from its operands' descriptions.
#include "sqlengine/compiler/result_types.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "sqlengine/compiler/type_classes.h"
#include "support/tw_function_info.h"
#include "support/tw_functions.h"
#include "support/tw_list.h"
#include "tw/plan_select_item.h"
#include "tw/rdi_column_info.h"

namespace {

// The longest result of the VARCHAR functions that know nothing better.
constexpr int32_t kDefaultVarcharLength = 254;
// DATABASE, DAYNAME, MONTHNAME and USER.
constexpr int32_t kNameLength = 64;
// SOUNDEX.
constexpr int32_t kSoundexLength = 4;

// Takes 64 bits so that callers can add or multiply lengths without overflow before the clamp. A
// negative input becomes 0, so the negative "not known" marks must be sorted out before calling.
int32_t cap_length(int64_t n) {
  return static_cast<int32_t>(std::clamp<int64_t>(n, 0, TW_TYPE_MAX_LENGTH));
}

// A sum of lengths, -4 (no total) when either is not known.
int32_t add_lengths(int32_t a, int32_t b) {
  if (a < 0 || b < 0) return TW_TYPE_NO_TOTAL;
  return cap_length(int64_t{a} + b);
}

// An unknown length stays unknown whatever the count, and a negative count is taken as 0. A length
// of 5 with a count of 2 gives 10.
int32_t multiply_length(int32_t length, int32_t count) {
  if (length < 0) return TW_TYPE_NO_TOTAL;
  return cap_length(int64_t{length} * std::max(count, int32_t{0}));
}

void set_length_and_display(extended_type_info* info, int32_t n) {
  info->length = n;
  info->display_size = n;
}

// Both kinds are laid out as a Value for the readers here, so this test has to pass before a node
// is cast to one.
bool is_value(const Node* node) {
  return node != nullptr && (node->kind == TW_KIND_VALUE || node->kind == TW_KIND_SHORT_VALUE);
}

// The -1 travels up through every enclosing extract call, so one unusable column or select item
// fails the whole expression.
int32_t fault(const char* what) {
  std::fprintf(stderr, "extract_extended_type: %s\n", what);
  return -1;
}

// ODBC 2 and ODBC 3 number the same types differently, SQL_DATE being 9 and SQL_TYPE_DATE 91, so
// the code depends on the version passed in. The default arm serves the timestamp values.
int32_t datetime_type(int32_t value_type, int32_t odbc_version) {
  const bool odbc3 = odbc_version == SQL_OV_ODBC3;
  switch (value_type) {
    case TW_VALUE_DATE:
    case TW_VALUE_CURRENT_DATE:
      return odbc3 ? SQL_TYPE_DATE : SQL_DATE;
    case TW_VALUE_TIME:
    case TW_VALUE_CURRENT_TIME:
      return odbc3 ? SQL_TYPE_TIME : SQL_TIME;
    default:
      return odbc3 ? SQL_TYPE_TIMESTAMP : SQL_TIMESTAMP;
  }
}

// Each arm first loads the standard record of the SQL type and then overrides what the literal
// itself knows; the reverse order would lose the literal's own length. A value type without an arm
// leaves info untouched.
void extract_value(const Value* v, int32_t odbc_version, extended_type_info* info) {
  switch (v->type) {
    case TW_VALUE_INTEGER:
      get_extended_type_info(info, SQL_INTEGER);
      break;
    case TW_VALUE_DOUBLE:
      get_extended_type_info(info, SQL_DOUBLE);
      break;
    case TW_VALUE_CHAR:
      get_extended_type_info(info, SQL_CHAR);
      set_length_and_display(info, v->length);
      break;
    case TW_VALUE_BIT:
      get_extended_type_info(info, SQL_BIT);
      break;
    case TW_VALUE_BINARY:
      get_extended_type_info(info, SQL_BINARY);
      info->length = v->length;
      // Binary data is shown as two hexadecimal digits a byte, so 4 bytes need 8 characters.
      info->display_size = multiply_length(v->length, 2);
      break;
    case TW_VALUE_DATE:
    case TW_VALUE_TIME:
    case TW_VALUE_TIMESTAMP:
    case TW_VALUE_CURRENT_DATE:
    case TW_VALUE_CURRENT_TIME:
    case TW_VALUE_CURRENT_TIMESTAMP:
      get_extended_type_info(info, datetime_type(v->type, odbc_version));
      break;
    case TW_VALUE_NUMERIC: {
      get_extended_type_info(info, SQL_NUMERIC);
      info->precision = v->payload.numeric.precision;
      info->scale = v->payload.numeric.scale;
      // The two extra characters are the sign and the decimal point: precision 5 with scale 2
      // gives 7, as in -123.45.
      set_length_and_display(info, cap_length(int64_t{info->precision} + 2));
      break;
    }
    case TW_VALUE_USER:
      get_extended_type_info(info, SQL_CHAR);
      break;
    case TW_VALUE_YEAR_MONTH_INTERVAL:
    case TW_VALUE_DAY_TIME_INTERVAL:
      extract_interval(v, info);
      break;
    default:
      break;
  }
}

// Tries the bindings in a fixed order: an expression the reference stands for, then a select item,
// then the column's own description. The first one present decides, even if another is set too.
int32_t extract_column(const sql_column_reference* column, int32_t odbc_version,
                       extended_type_info* info) {
  if (column->referenced_expression != nullptr) {
    return extract_extended_type(column->referenced_expression, odbc_version, info);
  }
  if (column->select_item != nullptr) {
    // The item's record is copied, not computed here, so the select item must have been typed
    // before anything that refers to it.
    if (column->select_item->typed == 0) return fault("select item not typed");
    *info = column->select_item->extended_type;
    return 0;
  }
  if (column->column_info != nullptr) {
    *info = column->column_info->type_info;
    return 0;
  }
  return fault("column reference bound to nothing");
}

// Derives an operator's type from its operands. Operators without an arm answer 0 and leave info
// as the caller passed it.
int32_t extract_operator(const sql_expression* e, int32_t odbc_version, extended_type_info* info) {
  switch (e->op) {
    case TW_OP_PLUS:
    case TW_OP_MINUS:
    case TW_OP_MULTIPLY:
    case TW_OP_DIVIDE: {
      // Zeroed records keep an operand that cannot be described at type 0, which the tests further
      // on can tell from a real type.
      extended_type_info left{};
      extended_type_info right{};
      if (extract_extended_type(e->left, odbc_version, &left) != 0) return -1;
      if (extract_extended_type(e->right, odbc_version, &right) != 0) return -1;
      // The right operand goes in first and the left second; the merge functions name them only a
      // and b, so the order has to be kept here.
      merge_extended_types(&right, &left, e->op, info);
      return 0;
    }
    case TW_OP_CONCAT: {
      extended_type_info left{};
      extended_type_info right{};
      if (extract_extended_type(e->left, odbc_version, &left) != 0) return -1;
      if (extract_extended_type(e->right, odbc_version, &right) != 0) return -1;
      // This writes info only when both operands are CHAR or VARCHAR. Text beside another type is
      // left to the test below.
      merge_string_types(&right, &left, info);
      // Text joined with a value of another type is text too (its value is
      // the two texts joined): described as VARCHAR, not left untyped.
      auto is_text = [](int32_t t) { return t == SQL_CHAR || t == SQL_VARCHAR; };
      // A number, date, time or interval: neither long data, binary nor unknown.
      auto is_other_value = [](int32_t t) {
        return t != 0 && t != SQL_CHAR && t != SQL_VARCHAR && t != SQL_LONGVARCHAR &&
               t != SQL_BINARY && t != SQL_VARBINARY && t != SQL_LONGVARBINARY;
      };
      const bool left_text = is_text(left.type);
      const bool right_text = is_text(right.type);
      // The text operand's record is the base, so that the rest of the description is that of
      // text; the lengths are replaced afterwards by the sums.
      if ((left_text && is_other_value(right.type)) || (right_text && is_other_value(left.type))) {
        *info = left_text ? left : right;
        info->type = SQL_VARCHAR;
      }
      // The merge copies one operand's lengths, so the sums have to be set after it. CHAR(3)
      // joined with VARCHAR(5) gives a VARCHAR of length 8, and one operand of unknown length
      // makes the total unknown.
      info->length = add_lengths(left.length, right.length);
      info->display_size = add_lengths(left.display_size, right.display_size);
      return 0;
    }
    case TW_OP_NEGATE:
      // The single operand of a negation stands on the right side of the node, and its type is
      // kept.
      return extract_extended_type(e->right, odbc_version, info);
    default:
      return 0;
  }
}

// Relies on the ODBC interval codes being consecutive, 101 for YEAR to 113 for MINUTE TO SECOND.
bool is_interval_type(int32_t t) { return t >= SQL_INTERVAL_YEAR && t <= SQL_INTERVAL_MINUTE_TO_SECOND; }

bool interval_has_seconds(int32_t t) {
  return t == SQL_INTERVAL_SECOND || t == SQL_INTERVAL_DAY_TO_SECOND ||
         t == SQL_INTERVAL_HOUR_TO_SECOND || t == SQL_INTERVAL_MINUTE_TO_SECOND;
}

// Characters an interval literal shows beyond its leading field, without a
// fraction of seconds: the separators and two digits of each further field.
int32_t interval_display_extra(int32_t t) {
  // DAY TO SECOND, for example, adds a blank, three two-digit fields and two colons, as in "
  // 12:30:45", which makes 9. Single-field intervals add nothing.
  switch (t) {
    case SQL_INTERVAL_YEAR_TO_MONTH:
    case SQL_INTERVAL_DAY_TO_HOUR:
    case SQL_INTERVAL_HOUR_TO_MINUTE:
    case SQL_INTERVAL_MINUTE_TO_SECOND:
      return 3;
    case SQL_INTERVAL_DAY_TO_MINUTE:
    case SQL_INTERVAL_HOUR_TO_SECOND:
      return 6;
    case SQL_INTERVAL_DAY_TO_SECOND:
      return 9;
    default:
      return 0;
  }
}

// The records of a function's arguments in argument order; keyword and
// "any" arguments are not expressions and keep a zeroed record.
bool extract_arguments(const sql_function_call* call, const function_info* row,
                       int32_t odbc_version, std::vector<extended_type_info>& records) {
  // A call without an argument list succeeds with no records, so readers of the vector must check
  // its size.
  if (call->arguments == nullptr) return true;
  int32_t position = 0;
  for (ListEntry* e = ListFirst(call->arguments->list); e != nullptr; e = ListNext(e), ++position) {
    // The record is added before any of the skips below, so that an index in the vector remains
    // the argument's position.
    records.push_back(extended_type_info{});
    // Arguments beyond the table's fixed number of kinds count as kind 0 and are still extracted,
    // without reading past the array.
    const int32_t kind =
        position < TW_FUNCTION_ARGUMENTS ? row->argument_kinds[position] : 0;
    if (kind == TW_FUNCTION_KIND_KEYWORD || kind == TW_FUNCTION_KIND_ANY) continue;
    const Node* argument = static_cast<const Node*>(ListData(e));
    if (argument == nullptr) continue;
    if (extract_extended_type(argument, odbc_version, &records.back()) != 0) return false;
  }
  return true;
}

// Positions start at 0. A list shorter than asked gives null, which literal_count takes as "not a
// literal".
const Node* argument_at(const sql_function_call* call, int32_t position) {
  if (call->arguments == nullptr) return nullptr;
  ListEntry* e = ListFirst(call->arguments->list);
  for (int32_t i = 0; e != nullptr && i < position; ++i) e = ListNext(e);
  return e != nullptr ? static_cast<const Node*>(ListData(e)) : nullptr;
}

// The count of SPACE and REPEAT when it is written as a literal.
bool literal_count(const Node* node, int32_t* count) {
  // A column, parameter or computed count has no value yet at this point; the caller then falls
  // back on the default length.
  if (!is_value(node)) return false;
  *count = get_int_from_value(reinterpret_cast<const Value*>(node));
  return true;
}

// Gives the longest text a VARCHAR function can return as far as its arguments tell. It expects
// records in argument order, as extract_arguments leaves them.
int32_t varchar_length(const sql_function_call* call,
                       const std::vector<extended_type_info>& records) {
  const int32_t id = call->function_id;
  auto is = [id](const char* name) { return id == sql92_get_function_id(name); };
  auto length_of = [&records](size_t position) {
    // An argument that is not there counts as length 0 instead of being read outside the vector.
    return position < records.size() ? records[position].length : 0;
  };
  int32_t count = 0;
  if (is("DATABASE") || is("DAYNAME") || is("MONTHNAME") || is("USER")) return kNameLength;
  if (is("CONCAT")) return add_lengths(length_of(0), length_of(1));
  // INSERT puts its fourth argument into the first, removing some characters or none, so the sum
  // of both is an upper bound.
  if (is("INSERT")) return add_lengths(length_of(0), length_of(3));
  // These results are never longer than the source text, so its length serves as the bound.
  if (is("LCASE") || is("LEFT") || is("LTRIM") || is("RTRIM") || is("SUBSTRING") || is("UCASE")) {
    return length_of(0);
  }
  if (is("SOUNDEX")) return kSoundexLength;
  if (is("SPACE")) {
    // SPACE(10) is described with length 10.
    return literal_count(argument_at(call, 0), &count) ? multiply_length(1, count)
                                                        : kDefaultVarcharLength;
  }
  if (is("REPEAT")) {
    // REPEAT of a text of length 3 with the literal count 4 gives 12. An unknown text length stays
    // unknown.
    return literal_count(argument_at(call, 1), &count) ? multiply_length(length_of(0), count)
                                                        : kDefaultVarcharLength;
  }
  return kDefaultVarcharLength;
}

}  // namespace

extern "C" {

// Leaves out untouched unless both records are CHAR or VARCHAR. The result is a copy of one
// record, VARCHAR winning over CHAR, so its length is that operand's alone and a caller joining
// texts has to set the sum itself.
void merge_string_types(const extended_type_info* a, const extended_type_info* b,
                        extended_type_info* out) {
  auto is_short_character = [](const extended_type_info* i) {
    return i->type == SQL_CHAR || i->type == SQL_VARCHAR;
  };
  if (!is_short_character(a) || !is_short_character(b)) return;
  *out = a->type == SQL_VARCHAR ? *a : *b;
}

int32_t merge_extended_types(const extended_type_info* a, const extended_type_info* b, int32_t op,
                             extended_type_info* out) {
  return promote_operation(a, b, op, out);
}

void extract_interval(const Value* value, extended_type_info* info) {
  // ODBC numbers the interval kinds from 1 for YEAR, and its type codes are those numbers plus
  // 100. A kind outside the range leaves info as it was.
  const int32_t type = 100 + static_cast<int32_t>(value->payload.interval.interval_type);
  if (!is_interval_type(type)) return;
  get_extended_type_info(info, type);
  int64_t display = int64_t{value->leading_precision} + interval_display_extra(type);
  // The fraction lies in the day-time half of a union, so it is read only after the type is known
  // to have seconds. A nonzero one adds the point and its digits: leading precision 2, DAY TO
  // SECOND and fraction precision 6 give 2 + 9 + 7 = 18.
  if (interval_has_seconds(type) && value->payload.interval.intval.day_second.fraction != 0) {
    display += 1 + int64_t{value->fraction_precision};
  }
  info->display_size = cap_length(display);
}

// The target type alone decides the result; the operand is not looked at. The type's standard
// record is loaded first, and the written lengths and precisions then replace parts of it.
int32_t extract_extended_cast(const sql_cast* cast, extended_type_info* info) {
  const sql_data_type* d = cast->data_type;
  // A type the table does not know ends here with success, not with an error, and no further
  // detail is filled in.
  if (d == nullptr || get_extended_type_info(info, d->type) != 0) return 0;
  const sql_precision_scale* ps = d->precision_scale;
  switch (d->type) {
    case SQL_CHAR:
      // A CHAR written without a length keeps the length of the standard record.
      if (d->length > 0) set_length_and_display(info, d->length);
      break;
    case SQL_VARCHAR:
      set_length_and_display(info, d->length);
      break;
    case SQL_BINARY:
    case SQL_VARBINARY:
      if (d->length > 0) {
        info->length = d->length;
        info->display_size = multiply_length(d->length, 2);
      }
      break;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      // Without a written precision the scale is ignored as well, and the standard record stands.
      if (ps != nullptr && ps->precision > 0) {
        set_length_and_display(info, ps->precision);
        info->precision = ps->precision;
        info->scale = ps->scale;
      }
      break;
    case SQL_FLOAT:
      if (d->length > 0) info->precision = d->length;
      break;
    case SQL_TIME:
    case SQL_TYPE_TIME:
      if (d->length > 0) {
        // Eight characters for hh:mm:ss and one for the point come before the fraction digits, so
        // TIME(3) shows 12 characters.
        info->display_size = cap_length(int64_t{d->length} + 9);
        info->precision = d->length;
      }
      break;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      if (d->length > 0) {
        // The date, a blank and the time take 19 characters and the point one more: TIMESTAMP(3)
        // shows 23.
        info->display_size = cap_length(int64_t{d->length} + 20);
        info->precision = d->length;
      }
      break;
    case SQL_INTERVAL_SECOND:
      // Leading and fraction precision come in the precision-and-scale node.
      if (ps != nullptr) {
        if (ps->precision > 0) {
          info->interval_precision = ps->precision;
          set_length_and_display(info, ps->precision);
        }
        if (ps->scale > 0) info->scale = ps->scale;
      }
      break;
    default:
      // For the other intervals the leading precision arrives as the type's length. The fraction
      // digits go to scale, as they do for SECOND, and are ignored for intervals without seconds.
      if (is_interval_type(d->type)) {
        if (d->length > 0) info->interval_precision = d->length;
        if (interval_has_seconds(d->type) && d->fraction_precision > 0) {
          info->scale = d->fraction_precision;
        }
      }
      break;
  }
  return 0;
}

int32_t extract_extended_scalar(const sql_function_call* call, int32_t odbc_version,
                                extended_type_info* info) {
  // These functions are settled by their id before the function table is consulted. TRIM and
  // SUBSTRING carry their source in operand1, not in the argument list.
  switch (call->function_id) {
    case TW_FUNCTION_ID_CHARACTER_LENGTH:
    case TW_FUNCTION_ID_OCTET_LENGTH:
    case TW_FUNCTION_ID_POSITION:
    case TW_FUNCTION_ID_BIT_LENGTH:
      get_extended_type_info(info, SQL_INTEGER);
      return 0;
    case TW_FUNCTION_ID_TRIM: {
      const Node* trim = call->operand1;
      // The operand is a wrapper holding the source text, and its kind is checked before the cast.
      // The trimmed text is described like its source, which is at least as long.
      if (trim == nullptr || trim->kind != TW_KIND_TRIM) return 0;
      return extract_extended_type(reinterpret_cast<const sql_trim*>(trim)->source, odbc_version,
                                   info);
    }
    case TW_FUNCTION_ID_SUBSTRING:
      return extract_extended_type(call->operand1, odbc_version, info);
    default:
      break;
  }
  // IFNULL takes the type of its first argument, so it must be caught before the table's fixed
  // result kinds apply.
  if (call->function_id == sql92_get_function_id("IFNULL")) {
    return extract_extended_type(argument_at(call, 0), odbc_version, info);
  }
  const function_info* row =
      call->function != nullptr ? call->function : sql92_get_function_info(call->function_id);
  // A function that is in neither the node nor the table leaves info untouched and is not an
  // error.
  if (row == nullptr) return 0;
  std::vector<extended_type_info> records;
  // The arguments are described even when the result kind is fixed, so an untyped select item
  // among them fails the call here too.
  if (!extract_arguments(call, row, odbc_version, records)) return -1;
  switch (row->result_kind) {
    case TW_FUNCTION_KIND_INTEGER:
      get_extended_type_info(info, SQL_INTEGER);
      break;
    case TW_FUNCTION_KIND_CHAR:
      get_extended_type_info(info, SQL_CHAR);
      break;
    case TW_FUNCTION_KIND_DOUBLE:
      get_extended_type_info(info, SQL_DOUBLE);
      break;
    case TW_FUNCTION_KIND_DATE:
      get_extended_type_info(info, SQL_TYPE_DATE);
      break;
    case TW_FUNCTION_KIND_TIME:
      get_extended_type_info(info, SQL_TYPE_TIME);
      break;
    case TW_FUNCTION_KIND_TIMESTAMP:
      get_extended_type_info(info, SQL_TYPE_TIMESTAMP);
      break;
    case TW_FUNCTION_KIND_VARCHAR: {
      // Text computed from a long value is as long as that value: it is
      // long data itself, with no fixed buffer, never a VARCHAR of the long
      // column's 2147483647.
      const bool from_long = std::any_of(records.begin(), records.end(), [](const extended_type_info& r) {
        return r.type == SQL_LONGVARCHAR || r.type == SQL_LONGVARBINARY;
      });
      // This has to come before the VARCHAR length is worked out, since that would carry the long
      // column's length into the result.
      if (from_long) {
        get_extended_type_info(info, SQL_LONGVARCHAR);
        break;
      }
      get_extended_type_info(info, SQL_VARCHAR);
      set_length_and_display(info, varchar_length(call, records));
      break;
    }
    default:
      break;
  }
  return 0;
}

// Counts are INTEGER and averages DOUBLE whatever they run over; MAX, MIN and SUM take the
// description of their argument.
int32_t extract_extended_set(const sql_set_function* set, int32_t odbc_version,
                             extended_type_info* info) {
  switch (set->function) {
    case TW_SET_COUNT:
    case TW_SET_COUNT_ALL:
      get_extended_type_info(info, SQL_INTEGER);
      return 0;
    case TW_SET_MAX:
    case TW_SET_MIN:
    case TW_SET_SUM: {
      // With DISTINCT on a column the argument is held in distinct_column, which is preferred
      // whenever it is set.
      const Node* argument = set->distinct_column != nullptr
                                 ? reinterpret_cast<const Node*>(set->distinct_column)
                                 : set->argument;
      return extract_extended_type(argument, odbc_version, info);
    }
    case TW_SET_AVG:
      get_extended_type_info(info, SQL_DOUBLE);
      return 0;
    default:
      return 0;
  }
}

namespace {

// The order in which numeric types hold each other's values: integers, BIGINT,
// exact numerics, approximate numerics; 0 for anything else.
int32_t numeric_rank(int32_t type) {
  switch (type) {
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER: return 1;
    case SQL_BIGINT: return 2;
    case SQL_NUMERIC:
    case SQL_DECIMAL: return 3;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE: return 4;
    default: return 0;
  }
}

// Digits before the point that an integer type's values need.
int32_t integer_digits(int32_t type) {
  // The figures are the digits of the largest values: 2147483647 has 10 and 9223372036854775807
  // has 19.
  switch (type) {
    case SQL_TINYINT: return 3;
    case SQL_SMALLINT: return 5;
    case SQL_INTEGER: return 10;
    case SQL_BIGINT: return 19;
    default: return 0;
  }
}

// Widens a numeric record so that it also holds the values of branch.
void widen_numeric(extended_type_info* info, const extended_type_info& branch) {
  const int32_t rank = numeric_rank(info->type);
  const int32_t other = numeric_rank(branch.type);
  // A branch that is not numeric has no say in the result.
  if (other == 0) return;
  if (rank == 3 || other == 3) {
    if (rank == 4 || other == 4) {
      // An approximate type wins over an exact numeric from either side: if info already is the
      // approximate one, it simply stays.
      if (other == 4) *info = branch;
      return;
    }
    // An exact numeric already holds the integers beside it as described.
    if (other < 3) return;
    const bool mine = rank == 3;
    const bool theirs = other == 3;
    const int32_t my_scale = mine ? info->scale : 0;
    const int32_t their_scale = theirs ? branch.scale : 0;
    // Digits before and after the point are widened separately. NUMERIC(5,2) has 3 and 2,
    // NUMERIC(6,4) has 2 and 4, so the result needs 3 and 4, that is precision 7 and scale 4.
    const int32_t my_digits = mine ? info->precision - info->scale : integer_digits(info->type);
    const int32_t their_digits = theirs ? branch.precision - branch.scale : integer_digits(branch.type);
    // The copy must wait until the scale and digits of info have been read. INTEGER beside
    // NUMERIC(5,2) thus becomes a NUMERIC with 10 digits before the point and scale 2, precision
    // 12.
    if (!mine) *info = branch;
    const int32_t scale = std::max(my_scale, their_scale);
    // When the sum passes 38 the scale is kept in full and the digits before the point give way.
    const int32_t precision = std::min<int32_t>(std::max(my_digits, their_digits) + scale, 38);
    info->scale = static_cast<decltype(info->scale)>(scale);
    info->precision = static_cast<decltype(info->precision)>(precision);
    return;
  }
  // Reached when no exact numeric is involved: INTEGER beside BIGINT becomes BIGINT, and either
  // beside DOUBLE becomes DOUBLE.
  if (other > rank) *info = branch;
}

}  // namespace

int32_t extract_extended_case(const sql_case* node, int32_t odbc_version,
                              extended_type_info* info) {
  if (node->whens == nullptr) return 0;
  ListEntry* first = ListFirst(node->whens->list);
  if (first == nullptr) return 0;
  const auto* when = static_cast<const sql_when*>(ListData(first));
  // The first WHEN's result fills info and its type picks the path: numbers are widened, short
  // text and binary take the longest length, and other types keep this first description.
  if (extract_extended_type(when->result, odbc_version, info) != 0) return -1;
  if (numeric_rank(info->type) > 0) {
    // Numbers: the widest branch describes the column, so that no branch's
    // value is cut to the first one's type (2.5 to 2).
    auto widen_number = [&](const Node* result) {
      // A CASE without ELSE passes null here, which counts as success and changes nothing.
      if (result == nullptr) return true;
      extended_type_info branch{};
      if (extract_extended_type(result, odbc_version, &branch) != 0) return false;
      widen_numeric(info, branch);
      return true;
    };
    for (ListEntry* e = ListNext(first); e != nullptr; e = ListNext(e)) {
      if (!widen_number(static_cast<const sql_when*>(ListData(e))->result)) return -1;
    }
    return widen_number(node->else_value) ? 0 : -1;
  }
  if (info->type != SQL_CHAR && info->type != SQL_VARCHAR && info->type != SQL_BINARY &&
      info->type != SQL_VARBINARY) {
    return 0;
  }
  int32_t longest = info->length;
  auto widen = [&](const Node* result) {
    if (result == nullptr) return true;
    extended_type_info branch{};
    if (extract_extended_type(result, odbc_version, &branch) != 0) return false;
    // Branches of lengths 2, 5 and 3 leave 5, so no branch's text exceeds the described length.
    longest = std::max(longest, branch.length);
    return true;
  };
  for (ListEntry* e = ListNext(first); e != nullptr; e = ListNext(e)) {
    if (!widen(static_cast<const sql_when*>(ListData(e))->result)) return -1;
  }
  if (!widen(node->else_value)) return -1;
  set_length_and_display(info, longest);
  return 0;
}

// NULLIF yields its first argument or NULL, so the second one has no influence on the type.
int32_t extract_extended_nullif(const sql_nullif* node, int32_t odbc_version,
                                extended_type_info* info) {
  return extract_extended_type(node->first, odbc_version, info);
}

int32_t extract_extended_coalesce(const sql_coalesce* node, int32_t odbc_version,
                                  extended_type_info* info) {
  if (node->values == nullptr) return 0;
  ListEntry* first = ListFirst(node->values->list);
  if (first == nullptr) return 0;
  if (extract_extended_type(static_cast<const Node*>(ListData(first)), odbc_version, info) != 0) {
    return -1;
  }
  // Numbers: described by the widest argument, which holds every one's value.
  if (numeric_rank(info->type) == 0) return 0;
  // Later arguments are described only when the first is a number. An INTEGER followed by a
  // NUMERIC(3,2) ends as precision 12 and scale 2.
  for (ListEntry* e = ListNext(first); e != nullptr; e = ListNext(e)) {
    extended_type_info argument{};
    if (extract_extended_type(static_cast<const Node*>(ListData(e)), odbc_version, &argument) != 0) {
      return -1;
    }
    widen_numeric(info, argument);
  }
  return 0;
}

// The central dispatch, which the node-specific functions call again for their operands, so it
// recurses down the expression. A return of 0 does not promise a type: null nodes and kinds
// without an arm leave info untouched, which is why callers here start from zeroed records. A
// return of -1 means that some reference could not be described.
int32_t extract_extended_type(const Node* node, int32_t odbc_version, extended_type_info* info) {
  if (node == nullptr || info == nullptr) return 0;
  // The kind says which struct really lies behind the Node, so each cast is valid only under its
  // own label.
  switch (node->kind) {
    case TW_KIND_VALUE:
    case TW_KIND_SHORT_VALUE:
      extract_value(reinterpret_cast<const Value*>(node), odbc_version, info);
      return 0;
    case TW_KIND_COLUMN_REFERENCE:
      return extract_column(reinterpret_cast<const sql_column_reference*>(node), odbc_version,
                            info);
    case TW_KIND_PLAN_SELECT_ITEM: {
      const auto* item = reinterpret_cast<const plan_select_item*>(node);
      // As with column references, the stored record is used and the item's expression is not
      // walked again, so typing the item has to come first.
      if (item->typed == 0) return fault("select item not typed");
      *info = item->extended_type;
      return 0;
    }
    case TW_KIND_EXPRESSION:
      return extract_operator(reinterpret_cast<const sql_expression*>(node), odbc_version, info);
    case TW_KIND_CAST:
      return extract_extended_cast(reinterpret_cast<const sql_cast*>(node), info);
    case TW_KIND_FUNCTION_CALL:
      return extract_extended_scalar(reinterpret_cast<const sql_function_call*>(node),
                                     odbc_version, info);
    case TW_KIND_SET_FUNCTION:
      return extract_extended_set(reinterpret_cast<const sql_set_function*>(node), odbc_version,
                                  info);
    case TW_KIND_CASE:
      return extract_extended_case(reinterpret_cast<const sql_case*>(node), odbc_version, info);
    case TW_KIND_NULLIF:
      return extract_extended_nullif(reinterpret_cast<const sql_nullif*>(node), odbc_version,
                                     info);
    case TW_KIND_COALESCE:
      return extract_extended_coalesce(reinterpret_cast<const sql_coalesce*>(node), odbc_version,
                                       info);
    default:
      return 0;
  }
}

}  // extern "C"
