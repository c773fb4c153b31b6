// The tree helpers of the parser: list and expression makers, the text copier,
// NOT inversion, the CONVERT target table and the rewrite that adds a view
// query's restrictions to the view's own SELECT blocks. Every node is
// made on the tree memory of the parse handle given.
#ifndef TW_SQLENGINE_COMPILER_TREE_HELPERS_H
#define TW_SQLENGINE_COMPILER_TREE_HELPERS_H

#include <stddef.h>
#include <stdint.h>

#include "tw/sql_nodes.h"

struct sql92_parse_context;

// Appends item to the list node and returns it; a NULL list first becomes a new
// list node (153) with an empty List. Elements stay in the order appended.
// Out of memory refuses the parse (throws sql92_refusal).
sql_list* nodeList(sql92_handle* handle, void* item, sql_list* list);

// An expression node (152) with these four fields. Out of memory refuses the
// parse.
sql_expression* MakeExpr(sql92_handle* handle, int32_t expr_class, int32_t op, Node* left,
                         Node* right);

// A NUL-terminated copy of length bytes of text on the tree memory. Out of
// memory refuses the parse.
char* sql92string_replicate(sql92_handle* handle, const char* text, size_t length);

// Applies NOT to a condition in place and returns it: AND and OR swap, the six
// comparisons turn into their opposites, and the negation flag of EXISTS,
// LIKE, IS NULL, IN and quantified comparisons flips. The inversion stays on
// the condition's own boolean structure and does not enter value expressions
// (a CASE or a function call keeps the conditions inside it as written).
// Works without recursion, so any depth is safe. NULL gives NULL.
Node* invert_primary(Node* node);

// Returns the condition unchanged.
Node* apply_demorgan(Node* node);

// The data type (134) of a CONVERT target named by the identifier (SQL_INTEGER,
// SQL_VARCHAR, ...): the first row of the target table with exactly that name.
// An unknown name refuses the parse with "unexpected target type %s in
// CONVERT" (and so never returns NULL).
sql_data_type* get_cast_data_type(sql92_parse_context* context, const sql_identifier* name);

// Adds the parse handle's view qualifiers, as comparisons joined by AND, to the
// select prolog's condition. Does nothing when the handle holds none; a
// qualifier whose operation is no comparison (LIKE, IS NULL) adds no term.
void append_qualifiers(sql92_parse_context* context, sql_select_prolog* prolog);

// The grammar's error function: writes "message near 'token'" into the handle's
// error text (cut to its room), with the scanner's current token text.
void sql92error(sql92_parse_context* context, const char* message);

#endif
