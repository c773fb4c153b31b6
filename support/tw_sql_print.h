// The SQL printer: turns a parse tree (tw/sql_nodes.h) back into SQL text in
// the engine's own dialect, piece by piece through a function of the caller.
//
// Every binary expression is fully parenthesised and values print as SQL or
// ODBC escape literals. A blank keeps every word (keyword, name or number)
// apart from a word, a closing quote, bracket or brace before it, and a quote
// from a word or quote before it, so that no two tokens run together and the
// text parses back to the tree it came from. Doubles print in the shortest
// form that reads back as the same double.
//
// The printer walks the tree with a stack of its own, not the C stack, so a
// tree of any depth prints. A piece is handed over whole whatever its length.
// When memory runs out the printing stops early; nothing is thrown.
#ifndef TW_SUPPORT_TW_SQL_PRINT_H
#define TW_SUPPORT_TW_SQL_PRINT_H

#include <stdint.h>

#include "support/tw_export.h"
#include "support/tw_node.h"
#include "tw/sql_nodes.h"

// Room of the buffer that emit formats a piece into; a longer piece is
// formatted on the heap and passed whole.
#define TW_SQL_PRINT_BUFFER 1024

#ifdef __cplusplus
extern "C" {
#endif

// Receives each piece of the text in order, NUL-terminated, with the caller's
// context.
typedef void (*sql92_emit_function)(const char* text, void* context);

// Prints the statements of a statement list node (kind 153, the root of a
// parse handle) in order, with "; " between two statements and nothing after
// the last. A NULL list prints nothing.
TW_SUPPORT_API void sql92_print_parse_tree(const sql_list* statements, sql92_emit_function function,
                                           void* context);

// Prints one node: an expression, a condition, a query or a statement.
TW_SUPPORT_API void sql92_print_expression(const void* node, sql92_emit_function function,
                                           void* context);

// The dispatch by node kind: a NULL node prints nothing, a kind without a
// printer prints "<unexpected node type %x->%d>" (address, kind).
TW_SUPPORT_API void print_parse_tree(const void* node, sql92_emit_function function, void* context);

// Formats one piece with printf rules and passes it to the function. A piece
// longer than TW_SQL_PRINT_BUFFER - 1 characters is passed whole all the same.
TW_SUPPORT_API void emit(sql92_emit_function function, void* context, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The text of an operator code: "+" (1), "-" (2), "||" (3), "*" (4), "/" (5),
// "-" (6, unary minus), "<" (7), ">" (8), ">=" (9), "<=" (10), "=" (11),
// "<>" (12); NULL for any other code.
TW_SUPPORT_API const char* get_oper_text(int32_t op);

#ifdef __cplusplus
}
#endif

#endif
