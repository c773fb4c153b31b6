// The cursor-name registry of an SQL-engine connection: each
// statement holds its cursor-name text, and its connection lists the
// statements that carry one (a NULL entry is a vacant slot). Names compare
// exactly. The statement's has-name flag is its callers' to set.
#ifndef TW_SUPPORT_TW_CURSOR_NAME_H
#define TW_SUPPORT_TW_CURSOR_NAME_H

#include "support/tw_export.h"
#include "tw/engine_handles.h"

#ifdef __cplusplus
extern "C" {
#endif

// The statement of the same connection whose cursor name is name, or NULL.
TW_SUPPORT_API engine_statement* get_stmt_by_cursor(engine_statement* statement, const char* name);
// Stores the name (cut to 18 characters) and lists the statement.
TW_SUPPORT_API void insert_cursor_name(engine_statement* statement, const char* name);
// Clears the name of the first listed statement that bears it and vacates its slot.
TW_SUPPORT_API void remove_cursor_name(engine_statement* statement, const char* name);
// Names the statement "SQL_CUR%08x" from the connection's counter, skipping
// names that a listed statement already bears.
TW_SUPPORT_API void generate_cursor_name(engine_statement* statement);
TW_SUPPORT_API char* get_cursor_name(engine_statement* statement);

#ifdef __cplusplus
}
#endif

#endif
