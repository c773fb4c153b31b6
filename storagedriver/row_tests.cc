// The row tests of a scan: integer comparisons taken from the qualifiers at
// the query start and decided on each record in the fetch loop, so the
// records a restricted scan rejects cost a column read, not a round trip
// through the engine.
#include "storagedriver/row_tests.h"

#include <string.h>

#include "support/tw_value.h"
#include "tw/sql_nodes.h"

namespace {

// The column side of the qualifier is the stored column itself, with no
// value or expression bound in its place: the engine then compares the
// column's integer with the constant, as these tests do.
bool plain_column(const void* node) {
  const auto* ref = static_cast<const sql_column_reference*>(node);
  return ref != nullptr && ref->kind == TW_KIND_COLUMN_REFERENCE && ref->attached_value == nullptr &&
         ref->select_item == nullptr && ref->referenced_expression == nullptr &&
         ref->holder_plan == nullptr;
}

bool integer_constant(const void* expr, int32_t* constant) {
  const auto* node = static_cast<const Node*>(expr);
  if (node == nullptr || node->kind != TW_KIND_VALUE) return false;
  const auto* v = static_cast<const Value*>(expr);
  if (v->type != TW_VALUE_INTEGER || v->null_indicator != 0) return false;
  *constant = v->payload.integer;
  return true;
}

}  // namespace

extern "C" void rdi_setup_row_tests(RDIIterator* it, RDIQualifier** qualifiers, int32_t count) {
  it->row_test_count = 0;
  RDITable* t = it->table;
  if (t == nullptr || qualifiers == nullptr) return;
  for (int32_t i = 0; i < count && it->row_test_count < RDI_ROW_TESTS; ++i) {
    const RDIQualifier* q = qualifiers[i];
    // The constant first: a join's key (a column of the outer row) is
    // turned away at once on every restart.
    int32_t constant = 0;
    if (q == nullptr || !integer_constant(q->expr, &constant)) continue;
    if (q->column_id2 != 0 || q->column_info2 != nullptr) continue;
    if (q->operation < RDI_OP_LESS || q->operation > RDI_OP_NOT_EQUAL) continue;
    if (q->column_info == nullptr ||
        sql_to_value_type(q->column_info->type_info.type) != TW_VALUE_INTEGER)
      continue;
    if (!plain_column(q->column_node)) continue;
    if (q->column_id < 1 || q->column_id > t->column_count || t->columns == nullptr) continue;
    RDIColumn* c = &t->columns[q->column_id - 1];
    if (c->column_kind != 0 || c->get == nullptr || c->data == nullptr) continue;
    RDIRowTest& test = it->row_tests[it->row_test_count++];
    memset(&test, 0, sizeof test);
    test.column = c;
    test.operation = q->operation;
    test.constant = constant;
  }
}
