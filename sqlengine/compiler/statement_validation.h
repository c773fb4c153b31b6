// What the validators of the statements other than SELECT share: name parts
// copied into the fixed name fields of the storage records, column searches
// by the three comparison rules, the private statement copies on which
// internal queries validate, and the assignment check of a value to a column.
#ifndef TW_SQLENGINE_COMPILER_STATEMENT_VALIDATION_H
#define TW_SQLENGINE_COMPILER_STATEMENT_VALIDATION_H

#include <stdint.h>

#include "sqlengine/compiler/validator.h"

// The text of an identifier, NULL when it is absent.
const char* identifier_text(const sql_identifier* id);
// Copies text into a 128-byte name field of the storage records; NULL gives
// the empty text. The caller has checked the length (127 characters at most).
void copy_name_field(char* field, const char* text);
// Clears the select-list, HAVING and set-function words of the context.
void clear_select_words(validate_context* context);
// The column-info array of the table; the statement fails when the
// multiplexer answers other than 0 or 1.
RDIColumnInfo* checked_columns(validate_context* context, RDITableInfo* info);

// How a column name of a statement is compared with a table's columns.
enum class column_rule {
  by_quoting,  // exact when the identifier was quoted, else regardless of case
  any_case,    // regardless of case, whatever the quoting
  exact        // byte for byte, as the parser holds the identifier
};
// The 0-based index of the named column among count columns, or -1.
int32_t find_table_column(const RDIColumnInfo* columns, int32_t count, const sql_identifier* name,
                          column_rule rule);

// A private copy of the context's statement on the plan memory: a new block
// of the statement's size and tag holding a copy of the statement. Internal
// queries validate on it, so that the executor can run them apart from the
// statement that holds them.
engine_statement* private_statement(validate_context* context);
// Validates the SELECT block into a new SELECT plan (no outer plan)
// on a private copy of the statement; *internal receives the copy.
select_plan* validate_internal_query(validate_context* context, sql_query* query,
                                     engine_statement** internal);
// A SELECT block over the table alone, SELECT ALL * FROM table WHERE
// condition, made of new nodes on the plan memory.
sql_query* make_internal_query(validate_context* context, sql_table_name* table, Node* condition);

// The general error "Insert value list type does not match column list"
// unless a value of value_type may be stored in the column (see
// value_fits_column); a value_type without a class is refused with
// unknown_message when it is given.
void check_assignment(validate_context* context, int32_t value_type, int32_t column_type,
                      bool character_passes, const char* unknown_message);

// Types a value expression of an INSERT or UPDATE: extract_type_from_node on
// a scratch query, so that what the typing registers (parameter markers of
// LIKE patterns) is appended to *parameters instead of a plan of another kind.
int32_t type_value_expression(validate_context* context, Node* expression, List** parameters);

#endif
