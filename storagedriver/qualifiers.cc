// Qualifier lookup by column and operation, and the termination conditions
// of a scan with a closing bound.
#include "storagedriver/qualifiers.h"

#include <sql.h>
#include <string.h>

#include "storagedriver/driver_errors.h"
#include "storagedriver/driver_log.h"
#include "storagedriver/key_order.h"
#include "storagedriver/restriction_values.h"
#include "support/tw_memory.h"
#include "support/tw_value.h"
#include "tw/sql_nodes.h"

namespace {

constexpr uint32_t kLogQualifiers = 256;

// An IS NULL qualifier's node is a null test; IS NOT NULL sets its negation.
// Any other node under operation 15 is not taken for an IS NULL.
bool is_plain_null_test(const void* expr) {
  const auto* node = static_cast<const Node*>(expr);
  if (node->kind != TW_KIND_NULL_TEST) return false;
  return static_cast<const sql_null_test*>(expr)->negated == 0;
}

bool is_number(const Value* v) {
  return v->type == TW_VALUE_INTEGER || v->type == TW_VALUE_BIGINT || v->type == TW_VALUE_DOUBLE ||
         v->type == TW_VALUE_NUMERIC;
}

// The number a qualifier's expression stands for when it is a constant: a
// numeric literal, a bound parameter, or either under unary minus (which
// the parser makes of a negative literal).
bool constant_number(const void* expr, double* out) {
  const auto* node = static_cast<const Node*>(expr);
  if (node == nullptr) return false;
  const Value* v = nullptr;
  if (node->kind == TW_KIND_VALUE) {
    v = static_cast<const Value*>(expr);
  } else if (node->kind == TW_KIND_PARAMETER_MARKER) {
    v = static_cast<const sql_parameter_marker*>(expr)->bound_value;
  } else if (node->kind == TW_KIND_EXPRESSION) {
    const auto* e = static_cast<const sql_expression*>(expr);
    if (e->expr_class != TW_EXPR_OPERATOR || e->op != TW_OP_NEGATE || e->left != nullptr) return false;
    if (!constant_number(e->right, out)) return false;
    *out = -*out;
    return true;
  }
  if (v == nullptr || v->null_indicator != 0 || !is_number(v)) return false;
  *out = get_double_from_value(v);
  return true;
}

bool is_date_type(int32_t sql_type) { return sql_type == SQL_DATE || sql_type == SQL_TYPE_DATE; }

}  // namespace

extern "C" int32_t qualifier_bound_exact(const RDIQualifier* q) {
  if (q == nullptr || q->operation < RDI_OP_LESS || q->operation > RDI_OP_LESS_EQUAL) return 1;
  const auto* value = static_cast<const Value*>(q->value);
  if (value == nullptr || q->expr == q->value || value->null_indicator != 0 || !is_number(value)) return 1;
  double constant = 0;
  if (!constant_number(q->expr, &constant)) return 1;
  return constant == get_double_from_value(value) ? 1 : 0;
}

extern "C" int32_t rdi_value_held(RDIColumn* c, const Value* v, int32_t* length) {
  if (c == nullptr || v == nullptr || v->null_indicator != 0) return RDI_VALUE_HELD;
  if (v->type == TW_VALUE_DATE && is_date_type(c->sql_type)) {
    return rdi_day_count_holds(c, &v->payload.date) == 0 ? RDI_VALUE_NOT_HELD : RDI_VALUE_HELD;
  }
  if (v->type != TW_VALUE_CHAR || v->long_data != nullptr || v->payload.text == nullptr ||
      (c->sql_type != SQL_CHAR && c->sql_type != SQL_VARCHAR) || c->field_length <= 0) {
    return RDI_VALUE_HELD;
  }
  // The put takes the text up to its NUL and refuses one longer than the
  // field, and one that fills the field is stored without the terminator a
  // shorter one gets; the comparison pads the shorter side with blanks. So
  // a text reaching the field's end is put without its trailing blanks.
  const char* text = v->payload.text;
  const size_t room = static_cast<size_t>(c->field_length);
  const size_t n = strlen(text);
  if (n < room) return RDI_VALUE_HELD;
  size_t kept = n;
  while (kept > 0 && text[kept - 1] == ' ') --kept;
  if (kept == n) return n == room ? RDI_VALUE_HELD : RDI_VALUE_NOT_HELD;
  if (kept > room) return RDI_VALUE_NOT_HELD;
  *length = static_cast<int32_t>(kept);
  return RDI_VALUE_CUT;
}

extern "C" int32_t qualifier_bound_held(RDIIterator* it, const RDIQualifier* q) {
  if (q == nullptr || q->operation < RDI_OP_LESS || q->operation > RDI_OP_LESS_EQUAL) return 1;
  RDIColumn* c = it != nullptr ? rdi_table_column(it->table, q->column_id) : nullptr;
  if (c == nullptr) return 1;
  // Only a bound an index part can take is ever put.
  const uint32_t bit = q->operation == RDI_OP_LESS      ? RDI_TEST_LT
                       : q->operation == RDI_OP_GREATER ? RDI_TEST_GT
                       : q->operation == RDI_OP_GREATER_EQUAL ? RDI_TEST_GE
                                                              : RDI_TEST_LE;
  if (((c->index_operators | rdi_key_order_operators(c)) & bit) == 0) return 1;
  int32_t length = 0;
  return rdi_value_held(c, static_cast<const Value*>(q->value), &length) == RDI_VALUE_NOT_HELD ? 0 : 1;
}

extern "C" int32_t qualifier_usable(const RDIQualifier* q) {
  if (q == nullptr || q->expr == nullptr) return 0;
  return q->operation != RDI_OP_IS_NULL || is_plain_null_test(q->expr) ? 1 : 0;
}

extern "C" RDIColumn* rdi_table_column(RDITable* table, int32_t column_id) {
  if (table == nullptr || table->columns == nullptr) return nullptr;
  if (column_id < 1 || column_id > table->column_count) return nullptr;
  return &table->columns[column_id - 1];
}

extern "C" RDIQualifier* find_qualifier(RDIIterator* iterator, RDIQualifier** qualifiers,
                                        int32_t count, int32_t column_id, int32_t operation) {
  if (qualifiers == nullptr) return nullptr;
  for (int32_t i = 0; i < count; ++i) {
    RDIQualifier* q = qualifiers[i];
    if (q == nullptr || q->column_id != column_id || q->operation != operation) continue;
    if (qualifier_usable(q) == 0) continue;
    if (iterator != nullptr && iterator->handle != nullptr &&
        (iterator->handle->log_mask & kLogQualifiers)) {
      rdilog(iterator->handle, "%s found qualifier (%p) column_id (%d) operation (%d)\n",
             "[find_qualifier]", static_cast<void*>(q), column_id, operation);
    }
    return q;
  }
  return nullptr;
}

extern "C" uint32_t qualifier_tests(RDIIterator* iterator, RDIQualifier** qualifiers,
                                    int32_t count, const RDIColumn* column) {
  if (column == nullptr) return 0;
  const int32_t id = column->column_id;
  auto has = [&](int32_t operation) {
    return find_qualifier(iterator, qualifiers, count, id, operation) != nullptr;
  };
  uint32_t tests = 0;
  if (has(RDI_OP_EQUAL) || has(RDI_OP_IS_NULL)) tests |= RDI_TEST_EQ;
  if (has(RDI_OP_GREATER)) tests |= RDI_TEST_GT;
  if (has(RDI_OP_GREATER_EQUAL)) tests |= RDI_TEST_GE;
  if (has(RDI_OP_LESS)) tests |= RDI_TEST_LT;
  if (has(RDI_OP_LESS_EQUAL)) tests |= RDI_TEST_LE;
  return tests & (column->index_operators | rdi_key_order_operators(column));
}

extern "C" const char* operation_name(int32_t operation) {
  switch (operation) {
    case RDI_OP_LESS:
      return "LESS THAN";
    case RDI_OP_EQUAL:
      return "EQUALS";
    default:
      return "UNKNOWN";
  }
}

extern "C" int32_t setup_terminate(RDIIterator* iterator, RDIColumn* column,
                                   RDIQualifier* qualifier, int32_t operation) {
  if (iterator == nullptr || column == nullptr || qualifier == nullptr) return 3;
  RDIHandle* handle = iterator->handle;
  Value* constant = duplicate_value(iterator->mem, static_cast<const Value*>(qualifier->value));
  if (constant == nullptr) return rdierror(handle, 204);

  auto* element =
      static_cast<RDIRestriction*>(tw_mem_alloc(iterator->mem, sizeof(RDIRestriction)));
  if (element == nullptr) return rdierror(handle, 204);
  memset(element, 0, sizeof *element);
  element->kind = 2;
  element->column = column;
  // setup_value posts 204 itself when it fails.
  element->value = setup_value(iterator, column, &element->data);
  if (element->value == nullptr) return 3;

  Node* condition = setup_op(iterator, operation, reinterpret_cast<Node*>(element->value),
                             reinterpret_cast<Node*>(constant));
  if (condition == nullptr) return rdierror(handle, 204);
  Node* terminate = condition;
  if (iterator->terminate != nullptr) {
    terminate = setup_bool_or(iterator, iterator->terminate, condition);
    if (terminate == nullptr) return rdierror(handle, 204);
  }

  // Linked only once everything is made, so that a failure leaves the
  // restriction list and the condition as they were.
  RDIRestriction** tail = &iterator->restrictions;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = element;
  iterator->terminate = terminate;
  return 0;
}
