/*
 * Walks an expression tree by recursion and hands nodes to a callback after their children. The
 * public entry checks the callback once, then walk picks the children by node kind, with walk_list
 * and walk_function_call serving the kinds that hold lists. Cases that end in break reach the
 * single callback call at the bottom of walk; cases that return have only their children handed
 * over. The only state is the caller's context pointer, passed through unchanged.
 */
#include "sqlengine/compiler/expression_walker.h"

#include "support/tw_function_info.h"
#include "support/tw_list.h"
#include "tw/sql_nodes.h"

namespace {

void walk(Node* node, expression_callback callback, void* context);

void walk_list(const sql_list* list, expression_callback callback, void* context) {
  if (list == nullptr) return;
  // The next entry is read only after the element's callbacks have run, so a callback must leave
  // the list entry itself in place.
  for (ListEntry* e = ListFirst(list->list); e != nullptr; e = ListNext(e)) {
    walk(static_cast<Node*>(ListData(e)), callback, context);
  }
}

bool is_keyword_argument(const function_info* function, int position) {
  // The position test comes before the array read: arguments past the table's end, and those of a
  // call without function information, count as ordinary values and are walked.
  return function != nullptr && position < TW_FUNCTION_ARGUMENTS &&
         function->argument_kinds[position] == TW_FUNCTION_KIND_KEYWORD;
}

void walk_function_call(sql_function_call* call, expression_callback callback, void* context) {
  walk(call->operand1, callback, context);
  walk(call->operand2, callback, context);
  walk(call->operand3, callback, context);
  if (call->arguments == nullptr) return;
  int position = 0;
  for (ListEntry* e = ListFirst(call->arguments->list); e != nullptr; e = ListNext(e), ++position) {
    if (!is_keyword_argument(call->function, position)) {
      walk(static_cast<Node*>(ListData(e)), callback, context);
    }
  }
}

void walk(Node* node, expression_callback callback, void* context) {
  if (node == nullptr) return;
  switch (node->kind) {
    case TW_KIND_CAST:
      walk(reinterpret_cast<sql_cast*>(node)->operand, callback, context);
      break;
    case TW_KIND_FUNCTION_CALL:
      walk_function_call(reinterpret_cast<sql_function_call*>(node), callback, context);
      break;
    case TW_KIND_SET_FUNCTION: {
      auto* set = reinterpret_cast<sql_set_function*>(node);
      // The distinct flag decides which field holds the operand, matching make_set_function, which
      // fills either argument or distinct_column.
      if (set->distinct == 0) {
        walk(set->argument, callback, context);
      } else if (set->distinct_column != nullptr) {
        callback(reinterpret_cast<Node*>(set->distinct_column), context);
      }
      break;
    }
    case TW_KIND_TRIM:
      walk(reinterpret_cast<sql_trim*>(node)->source, callback, context);
      break;
    case TW_KIND_LIKE:
      walk(reinterpret_cast<sql_like*>(node)->operand, callback, context);
      break;
    case TW_KIND_NULL_TEST:
      walk(reinterpret_cast<sql_null_test*>(node)->column, callback, context);
      break;
    case TW_KIND_QUANTIFIED:
      walk(reinterpret_cast<sql_quantified*>(node)->operand, callback, context);
      break;
    case TW_KIND_IN: {
      auto* in = reinterpret_cast<sql_in*>(node);
      walk(in->operand, callback, context);
      if (in->subquery == nullptr) walk_list(in->values, callback, context);
      break;
    }
    case TW_KIND_EXPRESSION: {
      auto* expression = reinterpret_cast<sql_expression*>(node);
      walk(expression->left, callback, context);
      walk(expression->right, callback, context);
      break;
    }
    case TW_KIND_CASE: {
      auto* c = reinterpret_cast<sql_case*>(node);
      walk(c->operand, callback, context);
      walk_list(c->whens, callback, context);
      walk(c->else_value, callback, context);
      // Returning here instead of breaking skips the callback below, so a callback never sees the
      // CASE node, only what lies under it.
      return;
    }
    case TW_KIND_NULLIF: {
      auto* nullif = reinterpret_cast<sql_nullif*>(node);
      walk(nullif->first, callback, context);
      walk(nullif->second, callback, context);
      return;
    }
    case TW_KIND_WHEN: {
      auto* when = reinterpret_cast<sql_when*>(node);
      walk(when->condition, callback, context);
      walk(when->result, callback, context);
      return;
    }
    case TW_KIND_COALESCE:
      walk_list(reinterpret_cast<sql_coalesce*>(node)->values, callback, context);
      return;
    default:
      break;
  }
  // For a + 1 the callback gets a, then 1, then the expression node.
  callback(node, context);
}

}  // namespace

void inorder_traverse_expression(Node* node, expression_callback callback, void* context) {
  if (callback == nullptr) return;
  walk(node, callback, context);
}
