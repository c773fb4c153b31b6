// The scalar functions: the constant table of every function the SQL engine
// knows (ODBC escape functions and the SQL-92 keyword forms), its
// lookups by name and id, the argument ranges the parser checks, and the call
// of an implementation.
//
// Names compare case-insensitively, character by character after toupper, a
// prefix sorting first; the table is kept in that order. A name with both an
// ODBC id and a keyword-form id (negative) has two adjacent rows, the ODBC one
// first.
//
// Implementations make their result on the context's pool and raise their
// errors through the context (exec_distinct_error): the diagnostic is posted
// on the context's statement and tw::eval_jump is thrown to the executor's
// catch point.
#ifndef TW_SUPPORT_TW_FUNCTIONS_H
#define TW_SUPPORT_TW_FUNCTIONS_H

#include <stdint.h>

#include "support/tw_eval.h"
#include "support/tw_export.h"
#include "support/tw_function_info.h"
#include "support/tw_value.h"

// Rows of the table.
#define TW_FUNCTION_COUNT 78
// The id of a name that no row has.
#define TW_FUNCTION_UNKNOWN (-99)

// Ids of the SQL-92 keyword forms that the parser builds directly; -5 (TRIM)
// has no row.
#define TW_FUNCTION_ID_CHARACTER_LENGTH (-1)
#define TW_FUNCTION_ID_OCTET_LENGTH (-2)
#define TW_FUNCTION_ID_POSITION (-3)
#define TW_FUNCTION_ID_SUBSTRING (-4)
#define TW_FUNCTION_ID_TRIM (-5)
#define TW_FUNCTION_ID_BIT_LENGTH (-6)

// EXTRACT field codes (the integer literal of its first argument).
#define TW_EXTRACT_YEAR 0
#define TW_EXTRACT_MONTH 1
#define TW_EXTRACT_DAY 2
#define TW_EXTRACT_HOUR 3
#define TW_EXTRACT_MINUTE 4
#define TW_EXTRACT_SECOND 5

#ifdef __cplusplus
extern "C" {
#endif

// The id of a name, in any letter case; a name with two rows gives its
// non-negative id. TW_FUNCTION_UNKNOWN for a name no row has, or NULL.
TW_SUPPORT_API int32_t sql92_get_function_id(const char* name);
// The name of the first row with the id; NULL when none has it.
TW_SUPPORT_API const char* sql92_get_function_name(int32_t id);
// The first row with the id; NULL when none has it.
TW_SUPPORT_API const function_info* sql92_get_function_info(int32_t id);
// The largest argument count of the id's row, and how many of those arguments
// are not optional; 0 and 0 for an id without a row. Either out may be NULL.
TW_SUPPORT_API void sql92_get_function_arg_range(int32_t id, int32_t* mandatory,
                                                 int32_t* maximum);

// Calls the row's implementation. In walk mode (a callback given) only
// IFNULL's is called; every other function gives NULL (no value) uncalled, as
// does a NULL row.
// C++ only: an implementation's error leaves this call by throwing
// tw::eval_jump (tw_eval.h); call it from C++ inside the executor's catch
// point, never from C.
TW_SUPPORT_API Value* execute_function(const function_info* info, eval_context* context,
                                       int32_t argument_count, void** arguments,
                                       eval_walk_callback callback, void* callback_arg);

// The error exit of the implementations: sets the return code of the
// statement's diagnostics header to -1, posts a record (class origin
// "ODBC 3.0", subclass origin "ODBC3.0", the SQLSTATE, the message as text),
// sets the context's error code to -1 and throws tw::eval_jump.
// C++ only: never returns, and leaves by throwing tw::eval_jump.
TW_SUPPORT_API __attribute__((noreturn)) void exec_distinct_error(eval_context* context,
                                                                  const char* sqlstate,
                                                                  const char* message);

#ifdef __cplusplus
}
#endif

#endif
