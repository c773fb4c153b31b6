// LIKE patterns: compiling a LIKE predicate's pattern into its matching
// program and matching character and long character values against it.
#ifndef TW_SQLENGINE_EXECUTOR_LIKE_PATTERN_H
#define TW_SQLENGINE_EXECUTOR_LIKE_PATTERN_H

#include <stdint.h>

#include "support/tw_eval.h"
#include "support/tw_memory.h"
#include "support/tw_value.h"
#include "tw/sql_nodes.h"

// Program codes, one byte each; a literal code is followed by its character.
enum {
  TW_LIKE_LITERAL = 1,
  TW_LIKE_ANY_ONE = 2,
  TW_LIKE_END = 3,
  TW_LIKE_ANY_RUN = 4
};
// A long pattern is compiled from at most this many leading characters.
#define TW_LIKE_LONG_PATTERN_LIMIT 4094

#ifdef __cplusplus
extern "C" {
#endif

// Compiles the node's pattern into a new program Value (type 3, length 2n + 1
// for a pattern of n characters) made on memory and stores it on the node; a
// program already there is replaced and left on its pool. With a context the
// pattern expression is evaluated on it (errors leave by tw::eval_jump);
// without one the pattern must be a Value node. A NULL pattern gives a NULL
// program. The escape character is the first character of the escape
// literal's text, the backslash when there is none or it is empty; "%" and
// "_" are never escapes. 0, or -1 when memory runs out (the node keeps its
// earlier program).
int32_t compile_like(sql_like* like, tw_mem_handle* memory, eval_context* context);

// 1 when the subject (character, or long character read through its long
// buffer, which is rewound before and after) matches the node's program as a
// whole, byte for byte; 0 when it does not, when the node has no program or
// its pattern was NULL. The subject's null indicator is not looked at.
// Matching takes time linear in the subject for a given pattern, whatever the
// pattern, and allocates nothing for character subjects.
int32_t check_like(const sql_like* like, const Value* subject);

#ifdef __cplusplus
}
#endif

#endif
