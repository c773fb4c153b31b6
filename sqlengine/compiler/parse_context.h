// The state of one parse, shared by the entry point, the scanner and the
// grammar's actions: the parse handle, the scanner instance and its flags, the
// wildcard permission, and the refusal by which an action ends a parse.
#ifndef TW_SQLENGINE_COMPILER_PARSE_CONTEXT_H
#define TW_SQLENGINE_COMPILER_PARSE_CONTEXT_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "tw/sql_nodes.h"

struct sql92_parse_context {
  sql92_handle* handle = nullptr;
  void* scanner = nullptr;     // the flex scanner instance (yyscan_t)
  int32_t in_function = 0;     // words are names, never reserved words
  int32_t in_data_type = 0;    // INTERVAL names a type, it starts no literal
  int32_t at_end = 0;          // the scanner has reached the end of the text
  int32_t wildcard = 0;        // "*" may stand as the column of a qualified name
  std::vector<void*> stack_blocks;  // parser stacks moved to the heap
  // The scanner's token texts are cut from blocks of the tree memory: one
  // block holds the names and literals of most statements.
  char* text_room = nullptr;
  size_t text_room_left = 0;
};

// Thrown by an action or helper that ends the parse; the message is already in
// the handle's error text. code is the result sql92_parse answers.
struct sql92_refusal {
  int32_t code;
};

// Writes the message (as sql92error does) and throws sql92_refusal with
// TW_SQL92_PARSE_REFUSED.
[[noreturn]] void sql92_refuse(sql92_parse_context* context, const char* message);
// The same with a printf format.
[[noreturn]] void sql92_refuse_format(sql92_parse_context* context, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Scanner flags set by the grammar.
void sql92_infunction(sql92_parse_context* context, int32_t flag);
void sql92_indatatype(sql92_parse_context* context, int32_t flag);

// The reserved word's token code, or 0 when the word (length bytes, any case)
// is none.
int sql92_reserved_word(const char* word, size_t length);

// The scanner's entry points (sql_scanner.l): lex_setup_string starts a
// scanner instance on the text, lex_shutdown releases it.
void lex_setup_string(sql92_parse_context* context, const char* text);
void lex_shutdown(sql92_parse_context* context);
// The current token's text without its trailing blanks, cut to room - 1 bytes.
void sql92_current_token(const sql92_parse_context* context, char* out, size_t room);

// Runs the generated parser; 0 success, 1 syntax error, 2 stack overflow.
int sql92_run_parser(sql92_parse_context* context);

// Blocks for the parser's stacks once they outgrow their first room; freed by
// the parser, or by the entry point when a refusal cut the parse short.
void* sql92_stack_alloc(sql92_parse_context* context, size_t size);
void sql92_stack_free(sql92_parse_context* context, void* block);

#endif
