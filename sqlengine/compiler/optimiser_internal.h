// Helpers shared by the optimiser's source files: its error exit, the memory
// its rewrites and records go to, and the small node tests.
#ifndef TW_SQLENGINE_COMPILER_OPTIMISER_INTERNAL_H
#define TW_SQLENGINE_COMPILER_OPTIMISER_INTERNAL_H

#include <stdint.h>

#include "sqlengine/compiler/optimiser.h"
#include "tw/sql_nodes.h"

namespace tw::optimiser {

// Thrown after a diagnostic is posted; caught at the error frame of the step.
struct optimiser_error {
  int32_t code = -1;
};

// Posts "HY001" "Memory allocation error" on the statement and throws.
[[noreturn]] void cry_distinct_error(engine_statement* statement);

// Memory of the statement's rewritten tree nodes and of its plans.
tw_mem_handle* tree_memory(engine_statement* statement);
tw_mem_handle* plan_memory(engine_statement* statement);

inline sql_expression* as_expression(Node* node) {
  return node != nullptr && node->kind == TW_KIND_EXPRESSION ? reinterpret_cast<sql_expression*>(node)
                                                              : nullptr;
}
inline bool is_class(Node* node, int32_t expr_class) {
  sql_expression* e = as_expression(node);
  return e != nullptr && e->expr_class == expr_class;
}
inline sql_column_reference* as_column(Node* node) {
  return node != nullptr && node->kind == TW_KIND_COLUMN_REFERENCE
             ? reinterpret_cast<sql_column_reference*>(node)
             : nullptr;
}

// Swaps < with > and >= with <=, for a comparison whose sides change places.
inline int32_t mirror_operator(int32_t op) {
  switch (op) {
    case TW_OP_LT: return TW_OP_GT;
    case TW_OP_GT: return TW_OP_LT;
    case TW_OP_GE: return TW_OP_LE;
    case TW_OP_LE: return TW_OP_GE;
    default: return op;
  }
}

// The restrictions of table for the branch's current join order, appended
// to the table's restriction list on memory (from the top-level AND terms
// of the branch condition only).
void extract_restrictions(engine_statement* statement, select_plan* plan, exec_branch* branch,
                          int32_t table, tw_mem_handle* memory);

}  // namespace tw::optimiser

#endif
