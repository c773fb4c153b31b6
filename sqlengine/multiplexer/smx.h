// The storage multiplexer's calls: one SmxHandle per engine connection holds
// a slot per storage target (views provider in slot 0, information schema in
// slot 1, storage-driver libraries from slot 2), and every table, catalogue,
// row, DDL and transaction request of the engine reaches the targets through
// these calls. Results are the storage-interface codes (0 success, 1 with
// information, 2 no data, 3 error with diagnostics posted, 4 not found).
// None of these calls throws.
#ifndef TW_SQLENGINE_MULTIPLEXER_SMX_H
#define TW_SQLENGINE_MULTIPLEXER_SMX_H

#include <stdint.h>

#include "support/tw_long_buffer.h"
#include "tw/engine_handles.h"
#include "tw/rdi_interface.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SmxHandle SmxHandle;
typedef struct SmxIterator SmxIterator;

// The executor's LIKE compiler and expression checker, which the service
// callback hands on to the drivers. They are process wide, written at every
// connection open with the same functions; a NULL entry makes its request
// answer failure.
typedef void* (*smx_compile_like_fn)(void* like_node, void* memory_handle, int32_t flags);
typedef int32_t (*smx_check_expression_fn)(void* argument1, void* argument2, void* argument3);
void smx_set_engine_services(smx_compile_like_fn compile_like,
                             smx_check_expression_fn check_expression);

// The engine's RDICallback, handed to every target's RDIOpen.
void helper_function(int32_t request, void* record);

// --- connection ---------------------------------------------------------
// A new, empty multiplexer object for the connection: 0, or 3 when memory is
// short (the caller posts "HY001"). The two further words are ignored.
int32_t SMXOpen(engine_connection* connection, SmxHandle** out, void* reserved,
                const char* default_link);
// Loads, opens and connects every target named by "RDICount" and
// "RDIDriver%d"; diagnostics go on the connection. 0, 1 (warnings posted), 3,
// or the failing target's own code. A failed connect leaves no library loaded.
int32_t SMXConnect(SmxHandle* handle, con_str* attributes, void* window);
// Disconnects and closes every target and unloads the libraries; 0.
int32_t SMXDisconnect(SmxHandle* handle);
// Empties the caches and frees the handle; 0.
int32_t SMXClose(SmxHandle* handle);

// --- iterators ----------------------------------------------------------
// NULL after posting "HY001" on the statement. The iterator may be one an
// earlier close kept, handed out as a new one.
SmxIterator* SMXOpenIterator(engine_statement* statement, SmxHandle* handle);
// 3 for an iterator already closed.
int32_t SMXResetIterator(SmxIterator* iterator);
// Closing an iterator again changes nothing.
int32_t SMXCloseIterator(SmxIterator* iterator);

// --- descriptions (cached for 60 seconds) -------------------------------
int32_t SMXGetTableInfo(engine_statement* statement, SmxHandle* handle, const char* link_name,
                        const char* catalog, const char* schema, const char* table,
                        RDITableInfo* info);
// The table's column_count descriptions into columns: copied from the
// cache, or else the room is cleared first and the owning target fills it.
int32_t SMXGetColumnInfo(engine_statement* statement, SmxHandle* handle, const char* catalog,
                         const char* schema, const char* table, int32_t column_count,
                         RDIColumnInfo* columns, const RDITableInfo* info);
// The same descriptions without a copy: *columns points at column_count
// records that stay as they are while `memory` lives (shared with the
// connection's cache: read them, never write them). On any failure *columns
// is a cleared room on `memory`, or NULL when even that cannot be had.
int32_t SMXShareColumnInfo(engine_statement* statement, SmxHandle* handle, const char* catalog,
                           const char* schema, const char* table, int32_t column_count,
                           const RDITableInfo* info, tw_mem_handle* memory, RDIColumnInfo** columns);
// keys must hold RDI_MAX_KEY_COLUMNS records; *key_count receives the number.
int32_t SMXTablePKInfo(engine_statement* statement, SmxHandle* handle, const char* catalog,
                       const char* schema, const char* table, int32_t* key_count,
                       RDIKeyColumn* keys, const RDITableInfo* info, void* extra);
int32_t SMXGetProcInfo(void);
int32_t SMXGetArgInfo(void);
// Drops every cached description of the named table (any target); used where
// a table or view of that name appears or goes.
void smx_forget_table(SmxHandle* handle, const char* catalog, const char* schema,
                      const char* table);

// --- catalogue calls (rows through SMXFetch / SMXGetData) ---------------
int32_t SMXTables(SmxIterator* it, const char* catalog, int32_t catalog_length,
                  const char* schema, int32_t schema_length, const char* table,
                  int32_t table_length, const char* types, int32_t types_length);
int32_t SMXColumns(SmxIterator* it, const char* catalog, int32_t catalog_length,
                   const char* schema, int32_t schema_length, const char* table,
                   int32_t table_length, const char* column, int32_t column_length);
int32_t SMXStatistics(SmxIterator* it, const char* catalog, int32_t catalog_length,
                      const char* schema, int32_t schema_length, const char* table,
                      int32_t table_length, int32_t unique, int32_t reserved);
int32_t SMXSpecialColumns(SmxIterator* it, int32_t identifier_type, const char* catalog,
                          int32_t catalog_length, const char* schema, int32_t schema_length,
                          const char* table, int32_t table_length, int32_t scope,
                          int32_t nullable);
int32_t SMXPrimaryKeys(SmxIterator* it, const char* catalog, int32_t catalog_length,
                       const char* schema, int32_t schema_length, const char* table,
                       int32_t table_length);
int32_t SMXColumnPrivileges(SmxIterator* it, const char* catalog, int32_t catalog_length,
                            const char* schema, int32_t schema_length, const char* table,
                            int32_t table_length, const char* column, int32_t column_length);
int32_t SMXTablePrivileges(SmxIterator* it, const char* catalog, int32_t catalog_length,
                           const char* schema, int32_t schema_length, const char* table,
                           int32_t table_length);
int32_t SMXForeignKeys(SmxIterator* it, const char* pk_catalog, int32_t pk_catalog_length,
                       const char* pk_schema, int32_t pk_schema_length, const char* pk_table,
                       int32_t pk_table_length, const char* fk_catalog,
                       int32_t fk_catalog_length, const char* fk_schema,
                       int32_t fk_schema_length, const char* fk_table, int32_t fk_table_length);
int32_t SMXProcedures(SmxIterator* it, const char* catalog, int32_t catalog_length,
                      const char* schema, int32_t schema_length, const char* procedure,
                      int32_t procedure_length);
int32_t SMXProcedureColumns(SmxIterator* it, const char* catalog, int32_t catalog_length,
                            const char* schema, int32_t schema_length, const char* procedure,
                            int32_t procedure_length, const char* column, int32_t column_length);
// Always the views provider's (slot 0's) type list.
int32_t SMXGetTypeInfo(SmxIterator* it, int32_t sql_type);

// 0/1 a row is current, 2 the end, 3 error or time-out.
int32_t SMXFetch(SmxIterator* it);
// 1 when the current row of a catalogue walk comes from the last slot the
// walk still asks (no later target can give rows), else 0; 0 for a null or
// stale iterator and one that walks no catalogue. Lets a caller that wants one row per target
// stop reading at that row.
int32_t SMXFromLastSource(SmxIterator* it);
// The current slot's RDIGetData; catalog columns of a named target's rows
// come back prefixed with "name$".
int32_t SMXGetData(SmxIterator* it, int32_t column, int32_t c_type, void* buffer,
                   SQLLEN buffer_length, SQLLEN* length);

// --- queries and rows (routed to the table's owning slot) ----------------
int32_t SMXStartQuery(SmxIterator* it, RDITableInfo* table, RDIColumnInfo* columns,
                      int32_t* key_columns, int32_t qualifier_count, RDIQualifier** qualifiers);
int32_t SMXFetchRow(SmxIterator* it, RDITableInfo* table, int32_t qualifier_count,
                    RDIQualifier* qualifiers, int32_t lock_mode, void* concurrency);
int32_t SMXInsert(SmxIterator* it, RDITableInfo* table, int32_t value_count,
                  RDIQualifier* values, SQLLEN* changed);
int32_t SMXDeleteRow(SmxIterator* it, RDITableInfo* table, int32_t qualifier_count,
                     RDIQualifier* qualifiers, SQLLEN* changed);
int32_t SMXUpdateRow(SmxIterator* it, RDITableInfo* table, int32_t qualifier_count,
                     RDIQualifier* qualifiers, int32_t modifier_count, RDIQualifier* modifiers,
                     SQLLEN* changed);
int32_t SMXGrant(SmxIterator* it, RDITableInfo* table, RDIPrivilegeDef* privilege);
int32_t SMXRevoke(SmxIterator* it, RDITableInfo* table, RDIPrivilegeDef* privilege);
int32_t SMXDropColumn(SmxIterator* it, RDITableInfo* table, const char* column_name,
                      int32_t column_index);
int32_t SMXAddColumn(SmxIterator* it, RDITableInfo* table, int32_t column_count,
                     RDIColumnDef* columns);
// 0 with the answer, 2 when the owning target has no RDIGetInfo.
int32_t SMXGetInfo(SmxIterator* it, const RDITableInfo* table, int32_t info_type, void* value);
int32_t SMXPrepare(SmxIterator* it, RDITableInfo* table, void* parse_handle, int32_t link_index,
                   SQLLEN* row_count);
// Both refuse with 3 and post nothing.
int32_t SMXCallProcedure(void);
int32_t SMXExecute(void);

// --- DDL (target chosen by link name; one driver when it is empty) -------
int32_t SMXCreateTable(SmxIterator* it, RDITableInfo* table, int32_t column_count,
                       RDIColumnDef* columns, int32_t key_count, RDIPrimaryKeyDef* keys,
                       int32_t option_count, RDITableDef* options);
int32_t SMXDropTable(SmxIterator* it, RDITableInfo* table);
int32_t SMXDropIndex(SmxIterator* it, RDIIndexName* index);
int32_t SMXCreateIndex(SmxIterator* it, RDITableInfo* table, RDIIndexName* index, int32_t unique,
                       int32_t column_count, RDIIndexColumn* columns);
int32_t SMXCreateUser(SmxIterator* it, const char* user, const char* password,
                      const char* link_name);
int32_t SMXDropUser(SmxIterator* it, const char* user, const char* link_name);
int32_t SMXAddConstraint(SmxIterator* it, RDITableInfo* table, int32_t column_count,
                         RDIPrimaryKeyDef* columns, int32_t reserved1, int32_t reserved2);

// --- transactions (every filled slot in order; a 3 stops at once) --------
int32_t SMXStartTransaction(engine_connection* connection, SmxHandle* handle);
int32_t SMXEndTransaction(engine_connection* connection, SmxHandle* handle, int32_t completion);

// Refills a long buffer from the iterator's current row; 0, or -1.
int32_t restart_long_buffer(long_buffer* buffer, SmxIterator* it);

// --- view definitions (kept in the connection's schema store) ------------
typedef struct plan_create_view plan_create_view;
typedef struct plan_drop_view plan_drop_view;
// Stores the view of a CREATE VIEW plan: its query printed back to SQL (at
// most 16384 characters) and its column names (at most 128). 0, or -1 with
// "HY000" on the statement. Drops the connection's cached descriptions of
// that name.
int32_t SMXSaveView(engine_statement* statement, plan_create_view* plan);
// Removes the view of a DROP VIEW plan and its key; the catalog and schema
// keys stay. 0, or -1. Drops the connection's cached descriptions of that
// name.
int32_t SMXRemoveView(engine_statement* statement, plan_drop_view* plan);
// 1 when the schema store holds a view of these names, else 0; the view's
// query is not looked at, so a view whose tables are gone is still found.
int32_t SMXViewDefined(engine_statement* statement, const char* catalog, const char* schema,
                       const char* name);

#ifdef __cplusplus
}
#endif

#endif
