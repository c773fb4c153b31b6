// Helpers shared by the optimiser's source files: its error exit, the memory
// its rewrites and records go to, and the small node tests.
#ifndef TW_SQLENGINE_COMPILER_OPTIMISER_INTERNAL_H
#define TW_SQLENGINE_COMPILER_OPTIMISER_INTERNAL_H

#include <stdint.h>

#include <vector>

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

// The top-level AND terms of a condition, left to right.
std::vector<Node*> and_terms(Node* condition);

// Whether the term can be tested on a table's rows before the inner tables
// are read: it is made of comparisons, arithmetic, AND, OR, IN lists, LIKE
// and null tests over literals and parameters (no sub-query, function, CAST,
// CASE or special register: its test runs without the statement), and every column it
// names is a column of one of the query's base tables (their FROM indexes
// go to tables, once each) or of an enclosing query. A term that names no
// table of the query is no filter.
bool filter_tables(const select_plan* plan, Node* term, std::vector<int32_t>* tables);

// A term that the storage driver cannot take as a restriction of one column
// (an OR, an IN list, NOT IN, ...): each one left as a filter of a table
// counts as a further narrowing in the row estimates.
bool is_filter_only(Node* term);

}  // namespace tw::optimiser

#endif
