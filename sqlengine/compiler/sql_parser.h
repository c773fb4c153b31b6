// The SQL parser as the rest of the engine sees it: a parse handle made under
// a caller's memory handle, one statement text parsed into a tree on the
// handle's private memory, the error text of a failed parse, and the release
// of the handle with its whole tree. Each parse keeps its scanner and parser
// state in a context of its own: nothing of the parser is process-wide (the
// memory handles' node free cache still is, so parses run one at a time).
#ifndef TW_SQLENGINE_COMPILER_SQL_PARSER_H
#define TW_SQLENGINE_COMPILER_SQL_PARSER_H

#include <stdint.h>

#include "support/tw_memory.h"
#include "support/tw_sql_print.h"
#include "tw/sql_nodes.h"

// Longest statement text the parser takes, in characters.
#define TW_SQL92_TEXT_LIMIT 1048576
// Parser stacks: entries at the start, and the most they grow to (doubling).
#define TW_SQL92_STACK_INITIAL 200
#define TW_SQL92_STACK_LIMIT 10000
// Longest quoted name, in characters.
#define TW_SQL92_QUOTED_NAME_LIMIT 256

#ifdef __cplusplus
extern "C" {
#endif

// Results of sql92_parse.
enum {
  TW_SQL92_PARSE_OK = 0,
  TW_SQL92_PARSE_SYNTAX = 1,     // syntax error, or a text over the length limit
  TW_SQL92_PARSE_OVERFLOW = 2,   // the parser's stacks would pass TW_SQL92_STACK_LIMIT
  TW_SQL92_PARSE_REFUSED = -1    // an action refused the text (a semantic message)
};

// A parse handle on the caller's memory handle, with its own tree memory as
// a child of it; NULL when either allocation fails.
sql92_handle* sql92_alloc_handle(tw_mem_handle* parent);

// Releases the tree memory (the whole tree, its texts and values) and the
// handle itself. A NULL handle does nothing.
void sql92_free_handle(sql92_handle* handle);

// Parses a NUL-terminated text, which it changes in place (control characters
// become blanks, trailing blanks and semicolons are cut). qualifier_count and
// qualifiers are 0 and NULL except for a query on a view, whose restrictions
// are added to the view's own SELECT blocks. Returns a TW_SQL92_PARSE_*
// code; 0 leaves the statement list in handle->root, any other leaves the
// message in the error text. Never throws.
int32_t sql92_parse(sql92_handle* handle, char* text, int32_t qualifier_count,
                    RDIQualifier** qualifiers);

// The error text of the handle's last failed parse ("" before any).
const char* sql92_geterror(const sql92_handle* handle);

// Prints the handle's statement list as SQL text, piece by piece through the
// emit function with the caller's context; nothing when no parse succeeded.
void sql92_dump(const sql92_handle* handle, sql92_emit_function emit, void* context);

#ifdef __cplusplus
}
#endif

#endif
