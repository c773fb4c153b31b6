// What the validation of SELECT blocks and of joined tables share:
// sub-queries, the joined FROM items and the helpers that make the nodes the
// validator adds to a query (they live on the plan memory, so the parse tree
// itself stays as the parser left it).
#ifndef TW_SQLENGINE_COMPILER_QUERY_VALIDATION_H
#define TW_SQLENGINE_COMPILER_QUERY_VALIDATION_H

#include <stdint.h>

#include "sqlengine/compiler/validator.h"

// Where a sub-query stands: a derived table or join source, or an expression.
enum { TW_SUBQUERY_FROM = 0, TW_SUBQUERY_EXPRESSION = 1 };

// Validates the SELECT block into a new plan whose outer plan is the
// context's current plan, on a fresh context; lists it among the outer
// plan's FROM or expression sub-plans and puts its parameter markers ahead
// of the outer plan's.
select_plan* validate_sub_query(validate_context* context, sql_query* query, int32_t origin);

// Validates every SELECT block of the query expression, a UNION
// chain in text order whose plans have the outer plan given; answers the
// plan of the first SELECT block, which lists the markers of the whole
// chain.
select_plan* validate_query_expression(sql_query_expression* expression,
                                       validate_context* context, select_plan* outer);

// ORDER BY of a SELECT statement against the context's current plan (the
// first of its UNION chain); GROUP BY of the current SELECT block.
void validate_order_by(sql_select_statement* statement, validate_context* context);
void validate_select_group(sql_list* group_by, validate_context* context);

// The joined FROM item: both sources, the join condition, the plan_join
// attached to the node.
void validate_joined_table(validate_context* context, sql_joined_table* join);
// After the enclosing query validated: simple equalities of its search
// condition handed down to the driving source.
void merge_joined_table(validate_context* context, sql_joined_table* join);
// Extends the plan's correlated sub-plans by the sub-queries of its search
// condition that hold a sub-query correlated to the plan.
void find_hidden_references(select_plan* plan, validate_context* context);
// Rebuilds the plan's OR branches from its search condition.
void rebuild_or_branches(select_plan* plan, validate_context* context);

// An identifier of the text on the plan memory; NULL for an empty text.
sql_identifier* make_plan_identifier(validate_context* context, const char* text);
// An expression node (152) on the plan memory.
sql_expression* make_plan_expression(validate_context* context, int32_t expr_class, int32_t op,
                                     Node* left, Node* right);
// The name a select item shows: its alias, else the column of its column
// reference, else NULL.
const sql_identifier* item_name(const plan_select_item* item);
// The source plans of a joined FROM item.
select_plan* join_left_plan(const sql_joined_table* join);
select_plan* join_right_plan(const sql_joined_table* join);

#endif
