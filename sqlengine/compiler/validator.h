// The validator: turns the parsed statements of a statement handle into one
// validated plan each (tw/plan_records.h), resolving every table through the
// storage multiplexer and every column name against the FROM items, and
// typing every expression of a query.
//
// Errors leave the validation by throwing validate_jump from the error exits
// below, after the diagnostic is posted; sql92_validate catches it, so no
// exception ever leaves sql92_validate.
#ifndef TW_SQLENGINE_COMPILER_VALIDATOR_H
#define TW_SQLENGINE_COMPILER_VALIDATOR_H

#include <stdint.h>

#include "support/tw_node.h"
#include "tw/engine_handles.h"
#include "tw/plan_records.h"
#include "tw/sql_nodes.h"

// The dynamic function codes a statement's diagnostics carry that ODBC does
// not name.
#define TW_DIAG_CREATE_INDEX (-1)
#define TW_DIAG_DROP_INDEX (-2)

#ifdef __cplusplus
extern "C" {
#endif

// Validates the statement's parse tree (statement->parse) into its exec list:
// one plan per statement, in text order, on the statement's preparation
// memory. 0 when every statement validated; -1 otherwise, with the
// diagnostic on the statement (plans before the failing statement stay in
// the list, but the caller treats the preparation as failed). Gives the
// statement a generated cursor name when it has none.
int32_t sql92_validate(engine_statement* statement);

#ifdef __cplusplus
}  // extern "C"

namespace tw {

// The jump of the validator's error exits; the diagnostic is posted first.
struct validate_jump {
  int32_t result_code;
};

}  // namespace tw

// What every validation function receives. Nested parts (a FROM item, the
// select list) work on a copy; a sub-query on a fresh context of its own.
struct validate_context {
  engine_statement* statement;
  int32_t result_code;        // -1 once an error exit was taken
  Node* plan;                 // the plan being built; a select_plan while a query validates
  plan_join* join;            // the joined table whose condition validates
  int32_t select_list;        // 1 while select-list expressions validate
  int32_t having;             // 1 while the HAVING condition validates
  int32_t set_function;       // set to 1 when a set function is met
  int32_t natural_count;      // NATURAL joins only
  int32_t* natural_flags;
  int32_t order_by;           // 1 while ORDER BY keys validate: an alias comes before a column
};

// Error exits: post, set the statement's return code and the context's
// result code to -1, and throw tw::validate_jump.
// SQLSTATE and message as given (class origin "ODBC 3.0").
[[noreturn]] void validate_distinct_error(validate_context* context, const char* sqlstate,
                                          const char* message);
// "S1000" "General error %s" around text.
[[noreturn]] void validate_general_error(validate_context* context, const char* text);
// The printf form of the general error: the format is the validator's own, the
// arguments may come from the statement.
[[noreturn]] void validate_general_errorf(validate_context* context, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// "42S02" "Base table or view %s not found" (subclass origin "ISO 9075").
[[noreturn]] void validate_not_found(validate_context* context, const char* name);
// SQLSTATE and message as given, class origin "ISO 9075".
[[noreturn]] void validate_iso_error(validate_context* context, const char* sqlstate,
                                     const char* message);
// "HY001" "Memory allocation error".
[[noreturn]] void validate_no_memory(validate_context* context);
// The failure whose diagnostic is already posted (by the multiplexer):
// the return codes are set and the jump taken, nothing more is posted.
[[noreturn]] void validate_fail(validate_context* context);

// The memory the statement's plans live on.
tw_mem_handle* plan_memory(const engine_statement* statement);
// A zeroed plan record of the kind on the plan memory; the error exit when
// out of memory.
void* new_plan(validate_context* context, int32_t kind);
// A zeroed parse-tree node of the kind on the plan memory (the nodes the
// validator makes for * and t.*).
void* new_tree_node(validate_context* context, int32_t kind);
// count zeroed bytes on the plan memory; the error exit when out of memory.
void* plan_alloc(validate_context* context, size_t bytes);
// Appends to *list, made on the plan memory when NULL.
void plan_append(validate_context* context, List** list, void* data);

// Name helpers. The parts of a table name, NULL when absent.
const char* extract_link(const sql_table_name* name);
const char* extract_catalog(const sql_table_name* name);
const char* extract_schema(const sql_table_name* name);
const char* extract_name(const sql_table_name* name);
// The printable qualified name, in one buffer shared by every call.
const char* create_name(const sql_table_name* name);
// 0 when the two names (table names, column references by their qualifier,
// or identifiers) denote the same object, 1 otherwise; the link is not
// compared.
int32_t compare_names(const Node* a, const Node* b);
// 0 when equal: exact when the identifier was quoted, else regardless of case.
int32_t column_strcmp(const char* column, const char* identifier, int32_t quoted);
// Whether every present part fits the 128-byte name fields of the storage
// interface's records (127 characters and the NUL).
bool names_fit(const sql_table_name* name);
// Length limits of the name parts (127 characters each).
void check_names(const sql_table_name* name, validate_context* context);
// Fills info through the multiplexer; "42S02" when no target has the table.
void lookup_table(validate_context* context, const sql_table_name* name, RDITableInfo* info);
// The column-info array of the table (column_count records) filled through
// the multiplexer; *result gets the multiplexer's code when not NULL.
RDIColumnInfo* lookup_columns(validate_context* context, RDITableInfo* info, int32_t* result);

// SELECT entry points (statement kinds 113 and 114).
void validate_select_stmt(Node* statement, validate_context* context);
void validate_select_upd_stmt(Node* statement, validate_context* context);
void validate_procedure(Node* statement, validate_context* context);

// Data definition (statement kinds 100 to 104 and 107 to 109).
void validate_create_table(Node* statement, validate_context* context);
void validate_drop_table(Node* statement, validate_context* context);
void validate_alter_add(Node* statement, validate_context* context);
void validate_alter_drop(Node* statement, validate_context* context);
void validate_create_index(Node* statement, validate_context* context);
void validate_drop_index(Node* statement, validate_context* context);
void validate_create_view(Node* statement, validate_context* context);
void validate_drop_view(Node* statement, validate_context* context);
// Privileges, users and transactions (110, 112, 161, 162, 164, 165).
void validate_grant(Node* statement, validate_context* context);
void validate_revoke(Node* statement, validate_context* context);
void validate_create_user(Node* statement, validate_context* context);
void validate_drop_user(Node* statement, validate_context* context);
void validate_commit(Node* statement, validate_context* context);
void validate_rollback(Node* statement, validate_context* context);
// Row changes (105, 106, 111, 116, 117).
void validate_insert(Node* statement, validate_context* context);
void validate_delete(Node* statement, validate_context* context);
void validate_update(Node* statement, validate_context* context);
void validate_delete_pos(Node* statement, validate_context* context);
void validate_update_pos(Node* statement, validate_context* context);
// The ODBC version of the statement's environment (3 when it has none).
int32_t statement_odbc_version(const engine_statement* statement);
// The connection's engine function table, or NULL.
const engine_function_table* context_functions(const validate_context* context);
// The connection's storage multiplexer, or NULL; the multiplexer's calls
// answer a NULL handle with failure, and a table lookup without one finds
// nothing.
SmxHandle* context_smx(const validate_context* context);

// SELECT validation.
void validate_select_block(sql_query* query, validate_context* context);
void validate_select_prolog(sql_select_prolog* prolog, validate_context* context);
void validate_expr_func(Node* node, void* context);
// Walks the expression with validate_expr_func on the context, then types it.
int32_t validate_expression(Node* expression, validate_context* context);
void extract_keyset_values(validate_context* context);
void extract_column_list(sql_list* columns, validate_context* context);
int32_t get_select_size(const plan_table* table);
// Appends the marker to the parameters of the current plan and of every plan
// that encloses it.
void register_parameter(validate_context* context, Node* marker);
// Clears the working fields that an earlier validation left in the parse
// tree of a query, so that nothing points into the plans of an earlier
// preparation.
void reset_query_expression(sql_query_expression* expression);
void reset_query(sql_query* query);
void reset_expression(Node* expression);

// Expression typing: an SQL type code, 100 for a truth value, 0 for a
// parameter marker or an unknown kind, -9999 for no type.
int32_t extract_type_from_node(Node* node, validate_context* context);
int32_t base_type_to_func(int32_t type_class);
int32_t func_type_to_sql(int32_t result_mask);

#endif  // __cplusplus

#endif
