// The date, time, timestamp and interval literal parser: reads the ODBC
// escape literals {d '...'}, {t '...'}, {ts '...'} and
// {INTERVAL sign '...' qualifier} into engine Values. It is separate from the
// SQL compiler's parser; the parameter and CAST conversions reach it through
// parse_date_value and its siblings (param_values.h).
//
// Every parse keeps its whole state (scanner position, tokens, the nodes it
// builds) in the handle and on its own stack, so parses on different handles
// never meet, whatever thread runs them.
#ifndef TW_SQLENGINE_EXECUTOR_LITERAL_PARSER_H
#define TW_SQLENGINE_EXECUTOR_LITERAL_PARSER_H

#include <stdint.h>

#include "support/tw_memory.h"
#include "support/tw_value.h"

#ifdef __cplusplus
extern "C" {
#endif

// Kinds of dataio_parse.
enum {
  TW_DATAIO_DATE = 9,
  TW_DATAIO_TIME = 10,
  TW_DATAIO_TIMESTAMP = 11,
  TW_DATAIO_INTERVAL = 101
};

// Results of dataio_parse.
enum {
  TW_DATAIO_OK = 0,
  TW_DATAIO_REFUSED = 1,   // the grammar refused the text
  TW_DATAIO_OVERFLOW = 2,  // the parser's stack overflowed (kept for its callers; not reached)
  TW_DATAIO_WRONG = -1     // not of the kind wanted, or the interval's fields do not fit
};

#define TW_DATAIO_ERROR_MAX 256

typedef struct dataio_handle {
  int32_t reserved;             // 0
  tw_mem_handle* pool;          // private: the result, the interval nodes, the words
  tw_mem_handle* owner_pool;    // where the handle itself was allocated
  char error_text[TW_DATAIO_ERROR_MAX];
  Value* result;                // the literal's Value after a successful parse
} dataio_handle;

// A handle on the pool with a private pool of its own; NULL when memory runs
// out.
dataio_handle* dataio_alloc_handle(tw_mem_handle* pool);
// Releases the private pool (and the result with it) and frees the handle.
void dataio_free_handle(dataio_handle* handle);

// Parses the whole text (control characters read as blanks; nothing may
// follow the closing brace). Kinds 9 (date), 10 (time) and 11 (timestamp)
// write a cleared SQL_TIMESTAMP_STRUCT to out: a date takes the date part of
// a date or timestamp literal; a time the time of a time or timestamp
// literal (fraction 0); a timestamp all of a timestamp literal, or a date
// literal at midnight. Any other pair of kind and literal answers -1. Kind
// 101 copies the whole result Value over the Value out (set_value_to_interval:
// out keeps its own node and holders). Other kinds copy nothing. Answers 0,
// 1 when the grammar refuses the text, or -1 as above and when an interval
// literal's fields do not fit its qualifier. The message of a refusal is in
// dataio_geterror: "parse error near '...'" or "Invalid INTERVAL literal
// near '...'".
int32_t dataio_parse(dataio_handle* handle, const char* text, void* out, int32_t kind);

// The last error message of the handle; "" when there was none.
const char* dataio_geterror(const dataio_handle* handle);

#ifdef __cplusplus
}
#endif

#endif
