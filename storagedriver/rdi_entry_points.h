// The storage-interface operations of the driver, as the storage
// multiplexer binds them by name (their types are those of
// tw/rdi_interface.h), and the checks every entry point makes on its handle
// or iterator. No exception leaves any of them.
#ifndef TW_STORAGEDRIVER_RDI_ENTRY_POINTS_H
#define TW_STORAGEDRIVER_RDI_ENTRY_POINTS_H

#include <stdint.h>

#include "storagedriver/driver_records.h"
#include "tw/rdi_interface.h"

// The storage-interface operations are the library's exported names.
#define TW_RDI_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// 0, or 3 after posting 201 (NULL handle or a wrong magic word) or 202
// (need_connection set and the handle not connected) through the most
// recently opened handle that is still open (nothing is posted without one).
int32_t check_rdi_handle(RDIHandle* handle, const char* tag, int32_t need_connection);
// 0, or 3 after posting 203 (NULL iterator or a wrong magic word).
int32_t check_iterator_handle(RDIIterator* iterator, const char* tag);
// Fills the handle's driver information and its defaults at open.
void rdi_information(RDIHandle* handle);

// Connection: open makes the handle (settings reader, driver information),
// connect reads the settings, settles the user, loads the data-type
// libraries and connects the schema manager; disconnect empties the cache
// of tables not in use and disconnects the schema manager; close closes
// every file the connection still holds and frees the handle.
TW_RDI_API int32_t RDIOpen(void* dbc, void** handle, RDICallback callback, const char* dsn);
TW_RDI_API int32_t RDIClose(void* handle);
TW_RDI_API int32_t RDIConnect(void* handle, con_str* attributes, void* window, char* output,
                   int32_t output_size);
TW_RDI_API int32_t RDIDisconnect(void* handle);
// Type 1: int 6; 2: the double 1.0; 3 and 4: int 1; others leave the buffer.
TW_RDI_API int32_t RDIGetInfo(void* handle, int32_t info_type, void* value);
// Type 0 stores the engine's ODBC version. Always 0.
TW_RDI_API int32_t RDISetInfo(void* handle, int32_t info_type, int32_t value);

// Iterators: one per engine statement, on the connection's memory.
TW_RDI_API void* RDIOpenIterator(void* sh, void* handle);
TW_RDI_API int32_t RDICloseIterator(void* it);
TW_RDI_API int32_t RDIResetIterator(void* it);

// Answered with a constant: no constraints, procedures or pass-through
// statements are kept (0, or 3 without a diagnostic).
TW_RDI_API int32_t RDIAddConstraint(void* it, RDITableInfo* table, int32_t column_count,
                         RDIPrimaryKeyDef* columns, int32_t reserved1, int32_t reserved2);
TW_RDI_API int32_t RDIProcedures(void* it, const char* catalog, int32_t catalog_length, const char* schema,
                      int32_t schema_length, const char* procedure, int32_t procedure_length);
TW_RDI_API int32_t RDIProcedureColumns(void* it, const char* catalog, int32_t catalog_length,
                            const char* schema, int32_t schema_length, const char* procedure,
                            int32_t procedure_length, const char* column, int32_t column_length);
TW_RDI_API int32_t RDIGetProcInfo(void);
TW_RDI_API int32_t RDIGetArgInfo(void);
TW_RDI_API int32_t RDICallProcedure(void);
TW_RDI_API int32_t RDIPrepare(void* it, RDITableInfo* table, void* parse_handle, int32_t link_index,
                   SQLLEN* row_count);
TW_RDI_API int32_t RDIExecute(void);
TW_RDI_API int32_t RDIDropUser(void* it, const char* user);

// Table and column information, copied out of the table's description in
// the open-table cache. RDIGetTableInfo answers 0, 3 (no iterator) or 4
// (no such table; the record is left untouched); RDIGetColumnInfo copies
// at most the table's column count of records and answers 0 or the
// lookup's code; RDITablePKInfo names the row id (column -2) as the one key
// column of every table, with key_count 1, and answers 0.
TW_RDI_API int32_t RDIGetTableInfo(void* sh, void* handle, const char* catalog,
                                   const char* schema, const char* table, RDITableInfo* info);
TW_RDI_API int32_t RDIGetColumnInfo(void* sh, void* handle, const char* catalog,
                                    const char* schema, const char* table, int32_t column_count,
                                    RDIColumnInfo* columns);
TW_RDI_API int32_t RDITablePKInfo(void* sh, void* handle, const char* catalog, const char* schema,
                                  const char* table, int32_t* key_count, RDIKeyColumn* keys,
                                  RDITableInfo* info, void* extra);

// Operations whose work comes later: each checks its handle or iterator and
// answers 3 after posting 700 naming the operation.
TW_RDI_API int32_t RDIStartTransaction(void* dbc, void* handle);
TW_RDI_API int32_t RDIEndTransaction(void* dbc, void* handle, int32_t completion);
TW_RDI_API int32_t RDIFetch(void* it);
TW_RDI_API int32_t RDITables(void* it, const char* catalog, int32_t catalog_length,
                             const char* schema, int32_t schema_length, const char* table,
                             int32_t table_length, const char* types, int32_t types_length);
TW_RDI_API int32_t RDIColumns(void* it, const char* catalog, int32_t catalog_length,
                              const char* schema, int32_t schema_length, const char* table,
                              int32_t table_length, const char* column, int32_t column_length);
TW_RDI_API int32_t RDIColumnPrivileges(void* it, const char* catalog, int32_t catalog_length,
                                       const char* schema, int32_t schema_length,
                                       const char* table, int32_t table_length,
                                       const char* column, int32_t column_length);
TW_RDI_API int32_t RDIPrimaryKeys(void* it, const char* catalog, int32_t catalog_length,
                                  const char* schema, int32_t schema_length, const char* table,
                                  int32_t table_length);
TW_RDI_API int32_t RDISpecialColumns(void* it, int32_t identifier_type, const char* catalog,
                                     int32_t catalog_length, const char* schema,
                                     int32_t schema_length, const char* table,
                                     int32_t table_length, int32_t scope, int32_t nullable);
TW_RDI_API int32_t RDIStatistics(void* it, const char* catalog, int32_t catalog_length,
                                 const char* schema, int32_t schema_length, const char* table,
                                 int32_t table_length, int32_t unique, int32_t reserved);
TW_RDI_API int32_t RDIForeignKeys(void* it, const char* pk_catalog, int32_t pk_catalog_length,
                                  const char* pk_schema, int32_t pk_schema_length,
                                  const char* pk_table, int32_t pk_table_length,
                                  const char* fk_catalog, int32_t fk_catalog_length,
                                  const char* fk_schema, int32_t fk_schema_length,
                                  const char* fk_table, int32_t fk_table_length);
TW_RDI_API int32_t RDITablePrivileges(void* it, const char* catalog, int32_t catalog_length,
                                      const char* schema, int32_t schema_length,
                                      const char* table, int32_t table_length);
TW_RDI_API int32_t RDIGetData(void* it, int32_t column, int32_t c_type, void* buffer,
                              SQLLEN buffer_length, SQLLEN* length);
TW_RDI_API int32_t RDIStartQuery(void* it, RDITableInfo* table, RDIColumnInfo* columns,
                                 int32_t* key_columns, int32_t qualifier_count,
                                 RDIQualifier** qualifiers);
TW_RDI_API int32_t RDIGetTypeInfo(void* it, int32_t sql_type);
TW_RDI_API int32_t RDICreateTable(void* it, RDITableInfo* table, int32_t column_count,
                                  RDIColumnDef* columns, int32_t key_count,
                                  RDIPrimaryKeyDef* keys, int32_t option_count,
                                  RDITableDef* options);
TW_RDI_API int32_t RDICreateIndex(void* it, RDITableInfo* table, RDIIndexName* index,
                                  int32_t unique, int32_t column_count, RDIIndexColumn* columns);
TW_RDI_API int32_t RDIDropTable(void* it, RDITableInfo* table);
TW_RDI_API int32_t RDIDropIndex(void* it, RDIIndexName* index);
TW_RDI_API int32_t RDIFetchRow(void* it, RDITableInfo* table, int32_t qualifier_count,
                               RDIQualifier* qualifiers, int32_t lock_mode, void* concurrency);
TW_RDI_API int32_t RDIInsert(void* it, RDITableInfo* table, int32_t value_count,
                             RDIQualifier* values, SQLLEN* changed);
TW_RDI_API int32_t RDIDeleteRow(void* it, RDITableInfo* table, int32_t qualifier_count,
                                RDIQualifier* qualifiers, SQLLEN* changed);
TW_RDI_API int32_t RDIUpdateRow(void* it, RDITableInfo* table, int32_t qualifier_count,
                                RDIQualifier* qualifiers, int32_t modifier_count,
                                RDIQualifier* modifiers, SQLLEN* changed);
TW_RDI_API int32_t RDIGrant(void* it, RDITableInfo* table, RDIPrivilegeDef* privilege);
TW_RDI_API int32_t RDIRevoke(void* it, RDITableInfo* table, RDIPrivilegeDef* privilege);
TW_RDI_API int32_t RDIDropColumn(void* it, RDITableInfo* table, const char* column_name,
                                 int32_t column_index);
TW_RDI_API int32_t RDIAddColumn(void* it, RDITableInfo* table, int32_t column_count,
                                RDIColumnDef* columns);
TW_RDI_API int32_t RDICreateUser(void* it, const char* user, const char* password);

#ifdef __cplusplus
}
#endif

#endif
