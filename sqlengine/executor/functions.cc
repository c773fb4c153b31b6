// Scalar functions (through the support library's function table, TRIM
// computed here) and the set functions COUNT, SUM, AVG, MIN and MAX with
// DISTINCT. Sums of exact types are kept exactly in their result type and
// raise "22003" when they leave it; AVG of exact arguments divides the exact
// sum; only floating arguments are summed in doubles.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include "sqlengine/compiler/balanced_tree.h"
#include "sqlengine/executor/evaluator.h"
#include "support/tw_functions.h"
#include "support/tw_interval.h"
#include "support/tw_list.h"
#include "support/tw_long_buffer.h"
#include "support/tw_numeric.h"
#include "tw/plan_records.h"

namespace tw::executor {
namespace {

// Does not return, so callers go on without checking the outcome, as new_value and copy_of do
// after a failed allocation.
[[noreturn]] void fail(eval_context* context, const char* sqlstate, const char* message) {
  raise_eval_error(context, "ODBC3.0", sqlstate, message);
}

// The length argument is only the room asked of NewValue. The Value's own length stays 0 until the
// caller stores the real one, as trim does.
Value* new_value(eval_context* context, int32_t length) {
  Value* v = NewValue(context->pool, length);
  if (v == nullptr) fail(context, "HY001", "Memory allocation error");
  v->length = 0;
  v->data_length = 0;
  v->null_indicator = 0;
  return v;
}

// Computes TRIM on a std::string copy of the source and returns a new CHAR Value. The bounds first
// and last close in on the kept text: "  ab " trimmed on both sides gives first 2 and last 4, so
// two bytes are copied. A null pointer from evaluating either operand ends the call with a null
// pointer, which is not the same as an SQL NULL result.
Value* trim(sql_function_call* node, eval_context* context, eval_walk_callback callback,
            void* arg) {
  auto* spec = reinterpret_cast<sql_trim*>(node->operand1);
  if (spec == nullptr || spec->kind != TW_KIND_TRIM) {
    fail(context, "HY000", "Unexpected type in eval expr");
  }
  // A blank is trimmed when the call names no character.
  char pad = ' ';
  bool trims = true;
  if (spec->trim_character != nullptr) {
    Value* c = evaluate_expr(spec->trim_character, context, callback, arg, 0);
    if (c == nullptr) return nullptr;
    if (c->null_indicator != 0) {
      // With a NULL trim character nothing is cut and the source text comes back whole.
      trims = false;
    } else {
      // Only the first byte of the trim character's text counts: 'xy' trims x.
      pad = get_string_from_value(c)[0];
    }
    release_value(context->pool, c);
  }
  Value* source = evaluate_expr(spec->source, context, callback, arg, 0);
  if (source == nullptr) return nullptr;
  std::string text;
  if (source->type == TW_VALUE_LONG_CHAR && source->long_data != nullptr) {
    // A long source is read whole through its long buffer.
    rewind_long_buffer(source->long_data);
    char piece[TW_LONG_BUFFER_PIECE + 1];
    for (;;) {
      SQLLEN remaining = 0;
      // The position before and after each call tells how many bytes the piece received, because
      // the return value serves only as a status here.
      const int32_t before = source->long_data->position;
      const int32_t r = extract_from_long_buffer(source->long_data, piece, sizeof piece, &remaining);
      if (r < 0) break;
      text.append(piece, static_cast<size_t>(source->long_data->position - before));
      // An unmoved position ends the loop as well; without this test a call that delivers nothing
      // but reports more would repeat forever.
      if (r == 0 || source->long_data->position == before) break;
    }
    // Leaves the long buffer at its start again, so that a later reader does not begin at the end.
    rewind_long_buffer(source->long_data);
  } else {
    text = get_string_from_value(source);
  }
  // Must be read before the source is released; text is a copy and outlives it.
  const bool null_source = source->null_indicator != 0;
  release_value(context->pool, source);
  size_t first = 0;
  size_t last = text.size();
  if (trims && pad != '\0') {
    if (spec->mode != TW_TRIM_TRAILING) {
      while (first < last && text[first] == pad) ++first;
    }
    // The test against first keeps the bounds from crossing: for a text made only of pad
    // characters the leading loop has already moved first up to last, and the length is 0.
    if (spec->mode != TW_TRIM_LEADING) {
      while (last > first && text[last - 1] == pad) --last;
    }
  }
  const size_t n = null_source ? 0 : last - first;
  // One byte more than the text, for the terminating zero, which is written for an empty or NULL
  // result too.
  Value* result = new_value(context, static_cast<int32_t>(n) + 1);
  result->type = TW_VALUE_CHAR;
  result->length = static_cast<int32_t>(n);
  if (n > 0) std::memcpy(result->payload.text, text.data() + first, n);
  result->payload.text[n] = '\0';
  if (null_source) result->null_indicator = -1;
  return result;
}

}  // namespace

// The accumulator of one set function, kept behind its plan record.
struct set_value {
  // Room in bytes for a text or binary result, without the terminating zero. It is the one field
  // that reset_accumulator carries over to the next group.
  int32_t length = 0;
  sql_set_function* function = nullptr;
  // The keys already seen in this group, made only for DISTINCT; null otherwise.
  balanced_tree* tree = nullptr;
  Value* value = nullptr;  // the accumulated Value (the group's result form)
  // Values accumulated so far, without NULLs and dropped duplicates. It is the divisor of AVG and
  // tells MIN and MAX that the first value is due. COUNT(*) leaves it at 0 and counts in value
  // instead.
  int32_t count = 0;
  // Exact running sums: SUM and AVG over integer, bigint and numeric values.
  // While every exact value so far was an integer and their sum fits 64
  // bits, the sum is integer_sum and numeric_sum is not made.
  int64_t integer_sum = 0;
  // Tells which exact sum is valid: integer_sum while true, numeric_sum once it has turned false
  // after the first exact value. It does not turn true again within a group.
  bool summing_integers = false;
  SQL_NUMERIC_STRUCT numeric_sum{};
  bool numeric_started = false;  // an exact value came
  // Runs beside the exact sum for every number given to SUM or AVG, so it is complete when a
  // floating value ends exact summing halfway through a group.
  double double_sum = 0;
  bool exact = true;  // every value so far was exact
};

namespace {

// Null until init_set_value has hung an accumulator on the plan record; callers have to test for
// it.
set_value* accumulator_of(sql_set_function* node) {
  if (node->set_function == nullptr) return nullptr;
  return static_cast<set_value*>(node->set_function->executor_state[0]);
}

// The type the accumulated Value starts with. 0 means not known from the plan: an untyped SUM then
// takes the type of its first value in accumulate, and MIN and MAX replace the whole Value by a
// copy of the first one anyway.
int32_t accumulated_type(int32_t function, int32_t sql_type) {
  if (function == TW_SET_COUNT || function == TW_SET_COUNT_ALL) return TW_VALUE_INTEGER;
  if (function == TW_SET_AVG) return TW_VALUE_DOUBLE;
  switch (sql_type) {
    case SQL_NUMERIC: case SQL_DECIMAL: return TW_VALUE_NUMERIC;
    case SQL_INTEGER: case SQL_SMALLINT: case SQL_TINYINT: case SQL_BIT: return TW_VALUE_INTEGER;
    case SQL_BIGINT: return TW_VALUE_BIGINT;
    case SQL_FLOAT: case SQL_REAL: case SQL_DOUBLE: return TW_VALUE_DOUBLE;
    default: break;
  }
  // The types below cannot be summed as numbers, so SUM leaves here without a type.
  if (function == TW_SET_SUM) return 0;
  switch (sql_type) {
    case SQL_CHAR: case SQL_VARCHAR: return TW_VALUE_CHAR;
    case SQL_BINARY: case SQL_VARBINARY: return TW_VALUE_BINARY;
    case SQL_TYPE_DATE: return TW_VALUE_DATE;
    case SQL_TYPE_TIME: return TW_VALUE_TIME;
    case SQL_TYPE_TIMESTAMP: return TW_VALUE_TIMESTAMP;
    default: return 0;
  }
}

// The DISTINCT key of a value: the bytes that identify it within its type.
std::string key_of(const Value* v) {
  const auto* p = reinterpret_cast<const char*>(&v->payload);
  switch (v->type) {
    case TW_VALUE_INTEGER: case TW_VALUE_BIT: return std::string(p, 4);
    case TW_VALUE_DOUBLE: case TW_VALUE_BIGINT: return std::string(p, 8);
    case TW_VALUE_CHAR: return v->payload.text != nullptr ? std::string(v->payload.text) : "";
    case TW_VALUE_BINARY:
      return v->payload.bytes != nullptr
                 ? std::string(reinterpret_cast<const char*>(v->payload.bytes),
                               static_cast<size_t>(v->data_length > 0 ? v->data_length : v->length))
                 : "";
    // Three 16-bit fields, year, month and day or hour, minute and second, make 6 bytes.
    case TW_VALUE_DATE: case TW_VALUE_TIME: return std::string(p, 6);
    case TW_VALUE_TIMESTAMP: return std::string(p, 16);
    // The 19 bytes are precision, scale, sign and the 16 bytes of the magnitude.
    case TW_VALUE_NUMERIC: return std::string(p, 19);
    default: return std::string(p, sizeof(SQL_INTERVAL_STRUCT));
  }
}

Value* copy_of(eval_context* context, const Value* v) {
  Value* copy = duplicate_value(context->pool, v);
  if (copy == nullptr) fail(context, "HY001", "Memory allocation error");
  return copy;
}

// The exact sum as a numeric (precision 38, scale 0 while it is integer_sum).
SQL_NUMERIC_STRUCT numeric_sum_of(const set_value* acc) {
  if (!acc->summing_integers) return acc->numeric_sum;
  SQL_NUMERIC_STRUCT n{};
  bigint_to_numeric(tw::to_bigint(acc->integer_sum), &n, 38, 0);
  return n;
}

// Adds one value to the exact sum. After 1 and 2, integer_sum is 3; a following 0.5 first moves
// the 3 into numeric_sum and is then added there, giving 3.5. Integers that come later are
// converted and added to numeric_sum too.
void sum_exact(set_value* acc, const Value* v, eval_context* context) {
  // Integers add up in 64 bits, as exactly as in a numeric and much faster;
  // the numeric takes over from the first value that is not an integer or
  // would leave 64 bits.
  if (v->type == TW_VALUE_INTEGER || v->type == TW_VALUE_BIT || v->type == TW_VALUE_BIGINT) {
    const int64_t x = v->type == TW_VALUE_BIGINT ? tw::to_int64(v->payload.big) : v->payload.integer;
    if (!acc->numeric_started) {
      acc->integer_sum = x;
      acc->summing_integers = true;
      acc->numeric_started = true;
      return;
    }
    int64_t sum = 0;
    // The result goes to a local first, so an overflow leaves integer_sum intact. With integer_sum
    // at 9223372036854775807 and x at 1, the code falls through, converts the old sum to a numeric
    // and adds the 1 to that.
    if (acc->summing_integers && !__builtin_add_overflow(acc->integer_sum, x, &sum)) {
      acc->integer_sum = sum;
      return;
    }
  }
  if (acc->summing_integers) {
    acc->numeric_sum = numeric_sum_of(acc);
    acc->summing_integers = false;
  }
  SQL_NUMERIC_STRUCT n{};
  switch (v->type) {
    case TW_VALUE_INTEGER: case TW_VALUE_BIT:
      int_to_numeric(v->payload.integer, &n, 38, 0);
      break;
    case TW_VALUE_BIGINT:
      bigint_to_numeric(v->payload.big, &n, 38, 0);
      break;
    case TW_VALUE_NUMERIC:
      n = v->payload.numeric;
      break;
    default:
      // From here on numeric_sum lacks this value, so accumulate and result_of turn to double_sum
      // for the rest of the group.
      acc->exact = false;
      return;
  }
  if (!acc->numeric_started) {
    acc->numeric_sum = n;
    acc->numeric_started = true;
  } else if (add_numeric(&acc->numeric_sum, &n) == TW_NUMERIC_OVERFLOW) {
    fail(context, "22003", "Numeric value out of range");
  }
}

// The exact sum stored in the accumulated Value of its result type.
void store_sum(set_value* acc, eval_context* context) {
  Value* out = acc->value;
  if (out->type == TW_VALUE_NUMERIC) {
    const SQLCHAR precision = out->payload.numeric.precision;
    const SQLSCHAR scale = out->payload.numeric.scale;
    out->payload.numeric = numeric_sum_of(acc);
    // The result keeps the precision it already had. A precision of 0 is the zeroed payload of a
    // fresh group, and then the sum's own precision stands.
    if (precision != 0) out->payload.numeric.precision = precision;
    (void)scale;
    return;
  }
  if (out->type == TW_VALUE_INTEGER || out->type == TW_VALUE_BIGINT) {
    long long whole = acc->integer_sum;
    bool fits64 = true;
    if (!acc->summing_integers) {
      // Through the decimal text, which holds every exact sum whole.
      char text[64];
      SQLINTEGER length = 0;
      numeric_to_string(&acc->numeric_sum, text, sizeof text, &length);
      // strtoll sets errno on overflow but does not clear it on success, so an old error would
      // otherwise look like a sum out of range.
      errno = 0;
      char* end = nullptr;
      whole = std::strtoll(text, &end, 10);
      // The number may end at the text's end or at a decimal point: "12.75" gives 12, and the
      // fraction is not stored in an integer result.
      fits64 = errno == 0 && end != text && (*end == '\0' || *end == '.');
    }
    if (out->type == TW_VALUE_INTEGER) {
      // The sum is kept in 64 bits but the result has 32: 2147483647 plus 1 fits integer_sum and
      // still raises the error here. The check runs after each value, so a running sum that leaves
      // the range fails even if later values would bring it back.
      if (!fits64 || whole < std::numeric_limits<int32_t>::min() ||
          whole > std::numeric_limits<int32_t>::max()) {
        fail(context, "22003", "Numeric value out of range");
      }
      out->payload.integer = static_cast<int32_t>(whole);
    } else {
      if (!fits64) fail(context, "22003", "Numeric value out of range");
      out->payload.big = tw::to_bigint(whole);
    }
  }
}

// count must not be 0; result_of answers an empty group before it comes here. The values 1, 2 and
// 4 give the exact sum 7, divided by 3 as doubles.
double exact_mean(const set_value* acc, int32_t count) {
  double sum = 0;
  const SQL_NUMERIC_STRUCT exact = numeric_sum_of(acc);
  numeric_to_double(&exact, &sum);
  // The quotient of the exact sum: the sum's own rounding to a double is the
  // only one before the division.
  return sum / count;
}

// Takes one value that is neither NULL nor a repeated DISTINCT key; eval_set_function has sorted
// those out. It runs before acc->count is raised, so a count of 0 here means the group's first
// value.
void accumulate(sql_set_function* node, set_value* acc, Value* v, eval_context* context) {
  switch (node->function) {
    case TW_SET_COUNT:
    case TW_SET_COUNT_ALL: {
      evaluation_state* state = current_evaluation_state();
      if (state == nullptr || state->empty_group == 0) acc->value->payload.integer += 1;
      break;
    }
    case TW_SET_MAX:
    case TW_SET_MIN: {
      const bool want_greater = node->function == TW_SET_MAX;
      bool replace = acc->count == 0;
      if (!replace) {
        const int32_t c = compare_values(v, acc->value);
        // Strict comparisons, so among equal values the first one stays and no copy is made for
        // the others.
        replace = want_greater ? c > 0 : c < 0;
      }
      if (replace) {
        // v belongs to the caller, who releases it, so the accumulator needs its own copy. Copying
        // before the release keeps the old value in place if memory runs out.
        Value* copy = copy_of(context, v);
        release_value(context->pool, acc->value);
        acc->value = copy;
      }
      break;
    }
    case TW_SET_SUM:
    case TW_SET_AVG: {
      if (v->type == TW_VALUE_YEAR_MONTH_INTERVAL || v->type == TW_VALUE_DAY_TIME_INTERVAL) {
        if (acc->count == 0) {
          set_value_to_interval(acc->value, v);
          acc->value->null_indicator = 0;
        } else {
          interval_operation(acc->value, v, acc->value, context, 1);
        }
        break;
      }
      acc->double_sum += get_double_from_value(v);
      sum_exact(acc, v, context);
      Value* out = acc->value;
      if (node->function == TW_SET_SUM && out->type == 0) {
        // An untyped SUM takes its type from the first value.
        out->type = v->type == TW_VALUE_BIT ? TW_VALUE_INTEGER : v->type;
        // Brings in the first value's precision, which store_sum then keeps for the whole group.
        if (v->type == TW_VALUE_NUMERIC) out->payload.numeric = v->payload.numeric;
      }
      if (node->function == TW_SET_AVG || out->type == TW_VALUE_DOUBLE) {
        // For AVG this is only the running sum; result_of replaces it by the mean in the copy it
        // returns.
        out->payload.dbl = acc->double_sum;
      } else if (acc->exact) {
        store_sum(acc, context);
      } else {
        set_value_to_double(out, acc->double_sum);
      }
      break;
    }
    default:
      break;
  }
}

// The group's result, or the running result while accumulating.
Value* result_of(sql_set_function* node, set_value* acc, eval_context* context, int32_t count) {
  // The caller gets a copy it may release, while acc->value goes on accumulating.
  Value* out = copy_of(context, acc->value);
  switch (node->function) {
    case TW_SET_COUNT:
    case TW_SET_COUNT_ALL:
      break;
    case TW_SET_AVG:
      // A group without any non-NULL value has no mean: the answer is NULL, and the division by 0
      // is avoided. COUNT above gives its number even then, while the other functions give NULL.
      if (count == 0) {
        out->null_indicator = -1;
      } else {
        out->type = TW_VALUE_DOUBLE;
        out->payload.dbl = acc->exact && acc->numeric_started ? exact_mean(acc, count)
                                                               : acc->double_sum / count;
      }
      break;
    default:
      if (count == 0) out->null_indicator = -1;
      break;
  }
  return out;
}

}  // namespace

namespace {

// Empties acc for a new group of node (its Value, its distinct tree made
// again on pool): 0, or -1 when out of memory.
int32_t reset_accumulator(set_value* acc, sql_set_function* node, tw_mem_handle* pool) {
  // Allocated before anything is released, so a failure here leaves the old group untouched.
  Value* v = NewValue(pool, 0);
  if (v == nullptr) return -1;
  // The old Value is released to the pool passed in, so an accumulator must be reset with the same
  // pool it was made on.
  if (acc->value != nullptr) release_value(pool, acc->value);
  if (acc->tree != nullptr) TREEdelete(acc->tree);
  const int32_t length = acc->length;
  *acc = set_value();
  acc->length = length;
  acc->function = node;
  v->type = accumulated_type(node->function, node->result_type);
  v->length = 0;
  v->data_length = 0;
  v->null_indicator = 0;
  // Zeroes every form of the payload at once: COUNT starts at 0, and a numeric result has
  // precision 0 until the first sum is stored.
  std::memset(&v->payload, 0, sizeof v->payload);
  if (v->type == TW_VALUE_CHAR || v->type == TW_VALUE_BINARY) {
    auto* buffer = static_cast<char*>(tw_mem_alloc(pool, static_cast<size_t>(length) + 1));
    if (buffer == nullptr) return -1;
    buffer[0] = '\0';
    v->payload.text = buffer;
  }
  acc->value = v;
  if (node->distinct != 0) {
    // The order follows the accumulated type, not the argument's: COUNT(DISTINCT) of a text has an
    // INTEGER result and so uses mem_compare.
    const bool texts = v->type == TW_VALUE_CHAR || v->type == TW_VALUE_BINARY;
    if (TREEnew(&acc->tree, 0, texts ? str_compare : mem_compare, nullptr, nullptr, pool) !=
        TREE_OK) {
      return -1;
    }
  }
  return 0;
}

}  // namespace

// Prepares node for a group and has to run before eval_set_function accumulates. The first call
// makes the accumulator; later calls empty the same one, so its length survives from group to
// group. Returns 0, or -1 without a plan record or memory.
int32_t init_set_value(sql_set_function* node, tw_mem_handle* pool) {
  if (node == nullptr || node->set_function == nullptr) return -1;
  auto*& slot = node->set_function->executor_state[0];
  auto* acc = static_cast<set_value*>(slot);
  if (acc == nullptr) {
    void* block = tw_mem_alloc(pool, sizeof(set_value));
    if (block == nullptr) return -1;
    acc = new (block) set_value();
    slot = acc;
  }
  return reset_accumulator(acc, node, pool);
}

// Makes an accumulator that is not attached to node, so several groups can be open at once. The
// caller owns it, brings it into play with swap_group_accumulator and frees it with
// release_group_accumulator.
set_value* new_group_accumulator(sql_set_function* node, tw_mem_handle* pool) {
  if (node == nullptr || node->set_function == nullptr) return nullptr;
  void* block = tw_mem_alloc(pool, sizeof(set_value));
  if (block == nullptr) return nullptr;
  auto* acc = new (block) set_value();
  // The text room is known only to the node's own accumulator, and reset_accumulator sizes the
  // result buffer from it.
  if (const set_value* own = accumulator_of(node); own != nullptr) acc->length = own->length;
  if (reset_accumulator(acc, node, pool) != 0) {
    release_group_accumulator(acc, pool);
    return nullptr;
  }
  return acc;
}

// Exchanges the contents, not the pointers: the plan record keeps its address while node works on
// the other group. A second call with the same pair restores both.
void swap_group_accumulator(sql_set_function* node, set_value* acc) {
  set_value* own = accumulator_of(node);
  if (own != nullptr && acc != nullptr) std::swap(*own, *acc);
}

void release_group_accumulator(set_value* acc, tw_mem_handle* pool) {
  if (acc == nullptr) return;
  if (acc->value != nullptr) release_value(pool, acc->value);
  if (acc->tree != nullptr) TREEdelete(acc->tree);
  // The block came from tw_mem_alloc by placement new, so the destructor is called by hand before
  // the memory goes back.
  acc->~set_value();
  tw_mem_free(pool, acc);
}

// Stores a known number of rows at once instead of adding 1 per row. Refused with -1 for any
// function but COUNT(*), since the others must look at their values.
int32_t set_row_count(sql_set_function* node, int32_t rows) {
  set_value* acc = accumulator_of(node);
  if (acc == nullptr || acc->value == nullptr || node->function != TW_SET_COUNT_ALL) return -1;
  acc->value->payload.integer = rows;
  return 0;
}

// Works in three ways. With a callback it only walks the argument and returns a null pointer.
// Outside accumulation it returns the finished result of the group. While accumulating it feeds
// the current row's value in and returns the running result.
Value* eval_set_function(sql_set_function* node, eval_context* context,
                         eval_walk_callback callback, void* arg) {
  set_value* acc = accumulator_of(node);
  evaluation_state* state = current_evaluation_state();
  const bool accumulating = state != nullptr && state->accumulating != 0;
  // A walk needs no accumulator, so only a real evaluation fails here.
  if (acc == nullptr && callback == nullptr) {
    fail(context, "HY000", "Set function used outside a group");
  }
  if (!accumulating && callback == nullptr) return result_of(node, acc, context, acc->count);

  Node* argument = node->distinct != 0 ? reinterpret_cast<Node*>(node->distinct_column)
                                       : node->argument;
  if (argument == nullptr || node->function == TW_SET_COUNT_ALL) {
    if (callback != nullptr) return nullptr;
    // state cannot be null here: without a callback, the return above has already taken every case
    // that is not accumulating.
    if (state->empty_group == 0) acc->value->payload.integer += 1;
    return copy_of(context, acc->value);
  }
  const held_value v(context->pool, evaluate_expr(argument, context, callback, arg, 0));
  // Has to come before v is looked into, because a walk need not yield a Value.
  if (callback != nullptr) return nullptr;
  // NULLs change neither sum nor count: 1, NULL and 3 average to 2, not to 4/3.
  if (v.get()->null_indicator != 0) return result_of(node, acc, context, acc->count);
  if (node->distinct != 0 && acc->tree != nullptr) {
    const std::string key = key_of(v.get());
    const int32_t found =
        TREElookup(acc->tree, key.data(), static_cast<int32_t>(key.size()), nullptr);
    // A repeated key leaves the accumulator as it is: SUM(DISTINCT) over 5, 5 and 7 gives 12.
    if (found == TREE_OK) return result_of(node, acc, context, acc->count);
    if (found != TREE_NOT_FOUND) fail(context, "HY000", "Unexpected error in TREElookup");
    if (TREEinsert(acc->tree, key.data(), static_cast<int32_t>(key.size()), nullptr) != TREE_OK) {
      fail(context, "HY000", "Unexpected error in TREEinsert");
    }
  }
  accumulate(node, acc, v.get(), context);
  acc->count += 1;
  return result_of(node, acc, context, acc->count);
}

Value* exec_function(sql_function_call* node, eval_context* context, eval_walk_callback callback,
                     void* arg) {
  context->evaluate = evaluate_expr;
  const int32_t id = node->function_id;
  if (id == TW_FUNCTION_ID_TRIM) return trim(node, context, callback, arg);
  void* arguments[TW_FUNCTION_ARGUMENTS] = {};
  // Marks the slots holding Values made here. The others hold plan nodes, which belong to the plan
  // and must not be released.
  bool evaluated[TW_FUNCTION_ARGUMENTS] = {};
  int32_t count = 0;
  // These functions have their own syntax and keep their operands in operand1 to operand3 rather
  // than in an argument list. BIT_LENGTH can come either way, and a set operand1 tells which.
  const bool explicit_form = id == TW_FUNCTION_ID_CHARACTER_LENGTH ||
                             id == TW_FUNCTION_ID_OCTET_LENGTH || id == TW_FUNCTION_ID_POSITION ||
                             id == TW_FUNCTION_ID_SUBSTRING ||
                             (id == TW_FUNCTION_ID_BIT_LENGTH && node->operand1 != nullptr);
  // The evaluated arguments are this frame's: released when it is left, by
  // an evaluation error too (see held_value).
  struct argument_owner {
    eval_context* context;
    void** arguments;
    const bool* evaluated;
    // A reference, so the destructor sees how many slots are filled when the frame is left, not
    // the 0 at its construction.
    const int32_t& count;
    ~argument_owner() {
      for (int32_t i = 0; i < count; ++i) {
        if (evaluated[i] && arguments[i] != nullptr) {
          release_value(context->pool, static_cast<Value*>(arguments[i]));
        }
      }
    }
  } const owner{context, arguments, evaluated, count};
  if (explicit_form) {
    Node* operands[3] = {node->operand1, node->operand2, node->operand3};
    // The third operand of SUBSTRING, its length, is optional.
    const int32_t wanted = (id == TW_FUNCTION_ID_POSITION) ? 2
                         : (id == TW_FUNCTION_ID_SUBSTRING) ? (node->operand3 != nullptr ? 3 : 2)
                         : 1;
    for (int32_t i = 0; i < wanted; ++i) {
      Value* v = evaluate_expr(operands[i], context, callback, arg, 0);
      arguments[count] = v;
      evaluated[count++] = true;
      if (v == nullptr) return nullptr;
    }
  } else if (node->arguments != nullptr) {
    for (ListEntry* e = ListFirst(node->arguments->list); e != nullptr; e = ListNext(e)) {
      if (count == TW_FUNCTION_ARGUMENTS) break;
      auto* argument = static_cast<Node*>(ListData(e));
      // count is also the argument's position, so it picks the matching entry of argument_kinds.
      // Without a function record the mask is 0 and every argument is evaluated.
      const int32_t mask = node->function != nullptr ? node->function->argument_kinds[count] : 0;
      if ((mask & (TW_FUNCTION_KIND_KEYWORD | TW_FUNCTION_KIND_ANY)) != 0) {
        // Passed on as an unevaluated node for the function itself to interpret.
        arguments[count] = argument;
        evaluated[count++] = false;
      } else {
        // count rises only after the evaluation succeeded, so when it raises an error the owner
        // releases just the earlier arguments.
        arguments[count] = evaluate_expr(argument, context, callback, arg, 0);
        evaluated[count++] = true;
      }
    }
  }
  const function_info* info =
      node->function != nullptr ? node->function : sql92_get_function_info(id);
  return execute_function(info, context, count, arguments, callback, arg);
}

}  // namespace tw::executor
