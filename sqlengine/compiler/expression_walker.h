// The expression walker: visits the nodes of an expression children first and
// hands them to a callback. The validators collect parameter markers and
// resolve column names with it, the parser inverts conditions with it and the
// optimiser examines and rewrites search conditions.
#ifndef TW_SQLENGINE_COMPILER_EXPRESSION_WALKER_H
#define TW_SQLENGINE_COMPILER_EXPRESSION_WALKER_H

#include "support/tw_node.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*expression_callback)(Node* node, void* context);

// Walks the expression rooted at node, post-order, calling callback(node,
// context) for each visited node; a NULL node or callback does nothing. Which
// children a kind has and whether the node itself is handed over:
//   142 cast             the operand                                   yes
//   143 function call    the operands of the keyword forms (POSITION,
//                        SUBSTRING, TRIM, ...), then every argument
//                        whose kind mask is not exactly "keyword"      yes
//   144 set function     the argument; with DISTINCT the column
//                        reference is handed over without a walk       yes
//   145 trim             the source only                               yes
//   147, 148, 151        the left operand only                         yes
//   150 in               the operand, then a value list's elements     yes
//   152 expression       the left, then the right operand              yes
//   157 case             the operand, the when clauses, the ELSE       no
//   158 nullif, 160 when the first, then the second                   no
//   159 coalesce         the list's elements                           no
//   any other kind       none                                          yes
// Sub-queries are never entered.
//
// The callback steers nothing: the walk always runs to the end unless the
// callback leaves it by throwing (the validators' error exits), which the
// walker lets through. A callback may rewrite the node it is handed, whose
// children have been walked already.
//
// The walk recurses once per level of the tree. The parser's stacks bound
// nesting, but a long chain of a left-associative operator (a + b + c ...,
// a = 1 OR a = 2 OR ...) is parsed without deep stacks and is as deep as it is
// long, so an extreme statement text can exhaust the thread's stack.
void inorder_traverse_expression(Node* node, expression_callback callback, void* context);

#ifdef __cplusplus
}
#endif

#endif
