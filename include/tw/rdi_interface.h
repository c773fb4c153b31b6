// The storage-driver interface: the 48 operations of a storage target in their
// fixed order, the records that cross them and the service callback through
// which a driver reaches the engine. The SQL engine's multiplexer and every
// storage driver (and the engine's built-in providers) include this header;
// it holds no code and no engine internals. RDIColumnInfo, with the
// engine's type description inside it, comes from tw/rdi_column_info.h.
//
// Result codes of every operation that returns a status:
//   0 success, 1 success with information (diagnostics posted), 2 no data,
//   3 error (diagnostics posted), 4 not this target's table or name;
//   RDIFetchRow may also answer 5 (the row may not be changed).
//
// Counted texts: a text pointer (NULL: argument not given) and an int32
// length, RDI_NTS (-3) meaning the text ends at its NUL.
#ifndef TW_RDI_INTERFACE_H
#define TW_RDI_INTERFACE_H

#include <stdint.h>

#include <sql.h>
#include <sqlext.h>

#include "tw/extended_type.h"
#include "tw/rdi_column_info.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RDI_SUCCESS 0
#define RDI_SUCCESS_WITH_INFO 1
#define RDI_NO_DATA 2
#define RDI_ERROR 3
#define RDI_NOT_THIS_TARGET 4
#define RDI_REFUSED 5

#define RDI_NTS (-3)
// Room of every name field of the records: 127 characters and the NUL.
#define RDI_NAME_SIZE TW_RDI_NAME

// Column codes of RDIGetData and of a qualifier's column_id besides the
// 1-based column numbers: the 4-byte row id and the 32-byte opaque row key.
// A driver that keeps only 4 bytes under the row key leaves the rest zero.
#define RDI_COLUMN_ROW_ID (-1)
#define RDI_COLUMN_ROW_KEY (-2)
#define RDI_ROW_KEY_SIZE 32

// Qualifier operations.
#define RDI_OP_LESS 7
#define RDI_OP_GREATER 8
#define RDI_OP_GREATER_EQUAL 9
#define RDI_OP_LESS_EQUAL 10
#define RDI_OP_EQUAL 11
#define RDI_OP_NOT_EQUAL 12
#define RDI_OP_LIKE 14
#define RDI_OP_IS_NULL 15

// Info types of RDIGetInfo and RDISetInfo.
#define RDI_INFO_ODBC_VERSION 0     // RDISetInfo at connect: 2 or 3
#define RDI_INFO_RESTRICTIONS 1     // int32 bits: 1 no expression, 2 LIKE, 4 IS NULL
#define RDI_INFO_COST_FACTOR 2      // double
#define RDI_INFO_NUMERIC_STRUCT 3   // int32: non-zero delivers SQL_NUMERIC_STRUCT
#define RDI_INFO_TABLE_FLAG 4       // int32 kept in the table's plan
// Texts of RDI_NAME_SIZE bytes, NUL-terminated, that a target with users
// answers: the user it logged in and its schema owner's name (names are
// compared exactly). Views record their creator by them.
#define RDI_INFO_USER_NAME 100
#define RDI_INFO_OWNER_NAME 101
#define RDI_RESTRICT_NO_EXPRESSION 1
#define RDI_RESTRICT_LIKE 2
#define RDI_RESTRICT_IS_NULL 4

// A table description: filled by RDIGetTableInfo, completed by the
// multiplexer (link_index, pass_through, link_name) and handed back to the
// table operations. Its first three fields also name an index.
typedef struct RDITableInfo {
  char catalog[RDI_NAME_SIZE];  // empty when the target has none
  char schema[RDI_NAME_SIZE];
  char name[RDI_NAME_SIZE];
  int32_t column_count;
  int32_t pk_column_count;
  int32_t link_index;           // slot of the owning target
  int32_t concur_length;        // bytes of the row's concurrency image, 0 for none
  int32_t pass_through;         // 1: whole statements may go to the target
  char link_name[RDI_NAME_SIZE];
} RDITableInfo;

typedef RDITableInfo RDIIndexName;

// One restriction, key or value of a row operation. Words in order; pointer
// fields are pointer-sized. RDIStartQuery receives pointers to qualifiers,
// the row operations arrays of the records themselves.
typedef struct RDIQualifier {
  RDIColumnInfo* column_info;   // NULL for the row id or row key
  int32_t column_id;            // 1-based column, or RDI_COLUMN_ROW_ID / _ROW_KEY,
                                // or the driver's key code in RDIFetchRow keys
  RDIColumnInfo* column_info2;  // second column of a column-to-column restriction
  int32_t column_id2;           // its 1-based number, else 0
  int32_t operation;            // RDI_OP_*
  void* expr;                   // restriction's expression node, NULL column-to-column
  void* value;                  // Value already of the column's type, or NULL
  void* column_node;            // column reference node (kind 132), or NULL
  int32_t retest_count;         // cleared by the engine before a query starts
  int32_t changed;              // in-use / changed flag read by update operations
  int32_t reserved[2];
} RDIQualifier;

// Column definition of RDICreateTable and RDIAddColumn; also the primary-key
// list of RDICreateTable and the column list of RDIAddConstraint, where only
// column_name is read.
typedef struct RDIColumnDef {
  char column_name[RDI_NAME_SIZE];
  int32_t base_type;     // SQL type code
  int32_t length;
  int32_t precision;
  int32_t scale;
  int32_t definition_flag;  // copied from the column's definition
  int32_t unique;
  int32_t non_null;
  int32_t auto_start;
  int32_t auto_inc;
  char definition_text[256];
  int32_t definition_word;
  int32_t key_word;      // primary-key definitions only
} RDIColumnDef;

typedef RDIColumnDef RDIPrimaryKeyDef;

// One table definition of RDICreateTable; definition_type says which of the
// fields below it carries.
#define RDI_TABLE_DEF_UNIQUE 1       // columns: a UNIQUE constraint's columns
#define RDI_TABLE_DEF_CHECK 3        // check_text: a CHECK condition as SQL text
#define RDI_TABLE_DEF_FILE_NAME 11   // file_name: the file mapping the table is made over
#define RDI_TABLE_DEF_KEY_NUMBER 12  // key_number: the number given with PRIMARY KEY
typedef struct RDITableDef {
  int32_t definition_type;
  char file_name[256];
  int32_t column_count;
  RDIColumnDef* columns;
  const char* check_text;
  int32_t key_number;
} RDITableDef;

typedef struct RDIIndexColumn {
  char column_name[RDI_NAME_SIZE];
  int32_t column_id;    // 0-based column index
  int32_t direction;    // 1 ascending, 0 descending
  int32_t key_number;   // the same for every column of one index
} RDIIndexColumn;

// A primary-key column of RDITablePKInfo: column_name and column_id (a
// 0-based column index, or RDI_COLUMN_ROW_ID / RDI_COLUMN_ROW_KEY).
typedef RDIIndexColumn RDIKeyColumn;

typedef struct RDIPrivilegeDef {
  int32_t priv;
  const char* user;
  const char* column_name;  // NULL for a table privilege
  int32_t column_id;
  int32_t with_grant_option;
  int32_t cascade_or_retrict;
} RDIPrivilegeDef;

// The service callback. Each request code has its record; the engine writes
// its answers into the record and leaves it untouched for an unknown code.
typedef void (*RDICallback)(int32_t request, void* record);

#define RDI_REQUEST_POST_ERROR 1
#define RDI_REQUEST_ALLOCATE 2
#define RDI_REQUEST_LONG_LENGTH 3
#define RDI_REQUEST_LONG_READ 4
#define RDI_REQUEST_COMPILE_LIKE 5
#define RDI_REQUEST_CHECK_EXPRESSION 6
#define RDI_REQUEST_TYPE_DESCRIPTION 7
#define RDI_REQUEST_LONG_REWIND 8
#define RDI_REQUEST_METADATA_ID 9
#define RDI_REQUEST_CREDENTIALS 10

typedef struct RDIRequestPostError {  // 1: posts on an engine connection or statement
  void* handle;
  const char* component;
  int32_t native_error;
  const char* sqlstate;
  const char* message;
} RDIRequestPostError;

typedef struct RDIRequestAllocate {  // 2: a block on an engine memory handle
  void* memory_handle;
  int32_t size;
  void* block;  // out: NULL when memory is short
} RDIRequestAllocate;

typedef struct RDIRequestLongLength {  // 3
  void* value;     // a long Value
  int32_t length;  // out: total length of its data
} RDIRequestLongLength;

typedef struct RDIRequestLongRead {  // 4: the next piece of a long Value
  void* value;
  void* buffer;
  int32_t buffer_size;
  int32_t delivered;  // out: bytes delivered when result is 0 or 1, else 0
  int32_t result;     // out: 0 last piece, 1 more follows, else failure
} RDIRequestLongRead;

typedef struct RDIRequestCompileLike {  // 5
  void* like_node;
  void* memory_handle;
  void* pattern;  // out: the compiled pattern, NULL on failure
} RDIRequestCompileLike;

typedef struct RDIRequestCheckExpression {  // 6: test an expression on the current row
  void* argument1;
  int32_t result;  // out
  void* argument2;
  void* argument3;
} RDIRequestCheckExpression;

typedef struct RDIRequestTypeDescription {  // 7: the engine's default for an SQL type
  extended_type_info* description;  // out record
  int32_t sql_type;
  int32_t result;  // out: 0, or -1 for a type without a description
} RDIRequestTypeDescription;

typedef struct RDIRequestLongRewind {  // 8
  void* value;
} RDIRequestLongRewind;

typedef struct RDIRequestMetadataId {  // 9
  void* statement;
  int32_t metadata_id;  // out: SQL_ATTR_METADATA_ID of the statement
} RDIRequestMetadataId;

typedef struct RDIRequestCredentials {  // 10: "UID" and "PWD" of the connection
  void* connection;
  char user[RDI_NAME_SIZE];      // out, empty when absent
  char password[RDI_NAME_SIZE];  // out, empty when absent
} RDIRequestCredentials;

typedef struct con_str con_str;

// The operation table. Entries the multiplexer tests before calling (and a
// driver may leave out): RDIGetInfo, RDISetInfo, RDIAddConstraint,
// RDIProcedures, RDIProcedureColumns, RDIPrepare, RDICreateUser, RDIDropUser,
// and the four the engine never calls (RDIGetProcInfo, RDIGetArgInfo,
// RDICallProcedure, RDIExecute). Every other entry is called untested.
typedef int32_t (*RDIOpenFn)(void* dbc, void** handle, RDICallback callback, const char* dsn);
typedef int32_t (*RDICloseFn)(void* handle);
typedef int32_t (*RDIConnectFn)(void* handle, con_str* attributes, void* window, char* output,
                                int32_t output_size);
typedef int32_t (*RDIDisconnectFn)(void* handle);
typedef int32_t (*RDIGetInfoFn)(void* handle, int32_t info_type, void* value);
typedef int32_t (*RDISetInfoFn)(void* handle, int32_t info_type, int32_t value);
typedef int32_t (*RDIGetTableInfoFn)(void* sh, void* handle, const char* catalog,
                                     const char* schema, const char* table, RDITableInfo* info);
typedef int32_t (*RDIGetColumnInfoFn)(void* sh, void* handle, const char* catalog,
                                      const char* schema, const char* table,
                                      int32_t column_count, RDIColumnInfo* columns);
typedef void* (*RDIOpenIteratorFn)(void* sh, void* handle);
typedef int32_t (*RDICloseIteratorFn)(void* it);
typedef int32_t (*RDIResetIteratorFn)(void* it);
typedef int32_t (*RDIFetchFn)(void* it);
typedef int32_t (*RDITablesFn)(void* it, const char* catalog, int32_t catalog_length,
                               const char* schema, int32_t schema_length, const char* table,
                               int32_t table_length, const char* types, int32_t types_length);
typedef int32_t (*RDIColumnsFn)(void* it, const char* catalog, int32_t catalog_length,
                                const char* schema, int32_t schema_length, const char* table,
                                int32_t table_length, const char* column, int32_t column_length);
typedef RDIColumnsFn RDIColumnPrivilegesFn;
typedef int32_t (*RDIPrimaryKeysFn)(void* it, const char* catalog, int32_t catalog_length,
                                    const char* schema, int32_t schema_length, const char* table,
                                    int32_t table_length);
typedef int32_t (*RDISpecialColumnsFn)(void* it, int32_t identifier_type, const char* catalog,
                                       int32_t catalog_length, const char* schema,
                                       int32_t schema_length, const char* table,
                                       int32_t table_length, int32_t scope, int32_t nullable);
typedef int32_t (*RDIStatisticsFn)(void* it, const char* catalog, int32_t catalog_length,
                                   const char* schema, int32_t schema_length, const char* table,
                                   int32_t table_length, int32_t unique, int32_t reserved);
typedef int32_t (*RDIForeignKeysFn)(void* it, const char* pk_catalog, int32_t pk_catalog_length,
                                    const char* pk_schema, int32_t pk_schema_length,
                                    const char* pk_table, int32_t pk_table_length,
                                    const char* fk_catalog, int32_t fk_catalog_length,
                                    const char* fk_schema, int32_t fk_schema_length,
                                    const char* fk_table, int32_t fk_table_length);
typedef RDIPrimaryKeysFn RDITablePrivilegesFn;
typedef int32_t (*RDIGetDataFn)(void* it, int32_t column, int32_t c_type, void* buffer,
                                SQLLEN buffer_length, SQLLEN* length);
typedef int32_t (*RDIStartQueryFn)(void* it, RDITableInfo* table, RDIColumnInfo* columns,
                                   int32_t* key_columns, int32_t qualifier_count,
                                   RDIQualifier** qualifiers);
typedef int32_t (*RDIGetTypeInfoFn)(void* it, int32_t sql_type);
typedef int32_t (*RDICreateTableFn)(void* it, RDITableInfo* table, int32_t column_count,
                                    RDIColumnDef* columns, int32_t key_count,
                                    RDIPrimaryKeyDef* keys, int32_t option_count,
                                    RDITableDef* options);
typedef int32_t (*RDICreateIndexFn)(void* it, RDITableInfo* table, RDIIndexName* index,
                                    int32_t unique, int32_t column_count,
                                    RDIIndexColumn* columns);
typedef int32_t (*RDIDropTableFn)(void* it, RDITableInfo* table);
typedef int32_t (*RDIDropIndexFn)(void* it, RDIIndexName* index);
// key_count: on return the number of key columns written; the array holds
// room for RDI_MAX_KEY_COLUMNS. extra is passed on and ignored.
#define RDI_MAX_KEY_COLUMNS 20
typedef int32_t (*RDITablePKInfoFn)(void* sh, void* handle, const char* catalog,
                                    const char* schema, const char* table, int32_t* key_count,
                                    RDIKeyColumn* keys, RDITableInfo* info, void* extra);
typedef int32_t (*RDIFetchRowFn)(void* it, RDITableInfo* table, int32_t qualifier_count,
                                 RDIQualifier* qualifiers, int32_t lock_mode, void* concurrency);
typedef int32_t (*RDIInsertFn)(void* it, RDITableInfo* table, int32_t value_count,
                               RDIQualifier* values, SQLLEN* changed);
typedef int32_t (*RDIDeleteRowFn)(void* it, RDITableInfo* table, int32_t qualifier_count,
                                  RDIQualifier* qualifiers, SQLLEN* changed);
typedef int32_t (*RDIUpdateRowFn)(void* it, RDITableInfo* table, int32_t qualifier_count,
                                  RDIQualifier* qualifiers, int32_t modifier_count,
                                  RDIQualifier* modifiers, SQLLEN* changed);
typedef int32_t (*RDIStartTransactionFn)(void* dbc, void* handle);
typedef int32_t (*RDIEndTransactionFn)(void* dbc, void* handle, int32_t completion);
typedef int32_t (*RDIGrantFn)(void* it, RDITableInfo* table, RDIPrivilegeDef* privilege);
typedef RDIGrantFn RDIRevokeFn;
typedef int32_t (*RDIDropColumnFn)(void* it, RDITableInfo* table, const char* column_name,
                                   int32_t column_index);
typedef int32_t (*RDIAddColumnFn)(void* it, RDITableInfo* table, int32_t column_count,
                                  RDIColumnDef* columns);
typedef int32_t (*RDIAddConstraintFn)(void* it, RDITableInfo* table, int32_t column_count,
                                      RDIPrimaryKeyDef* columns, int32_t reserved1,
                                      int32_t reserved2);
typedef RDIPrimaryKeysFn RDIProceduresFn;
typedef RDIColumnsFn RDIProcedureColumnsFn;
typedef int32_t (*RDIUnusedFn)(void);
typedef int32_t (*RDIPrepareFn)(void* it, RDITableInfo* table, void* parse_handle,
                                int32_t link_index, SQLLEN* row_count);
typedef int32_t (*RDICreateUserFn)(void* it, const char* user, const char* password);
typedef int32_t (*RDIDropUserFn)(void* it, const char* user);

typedef struct RDIDriverInterface {
  RDIOpenFn RDIOpen;                              // 1
  RDICloseFn RDIClose;                            // 2
  RDIConnectFn RDIConnect;                        // 3
  RDIDisconnectFn RDIDisconnect;                  // 4
  RDIGetInfoFn RDIGetInfo;                        // 5
  RDISetInfoFn RDISetInfo;                        // 6
  RDIGetTableInfoFn RDIGetTableInfo;              // 7
  RDIGetColumnInfoFn RDIGetColumnInfo;            // 8
  RDIOpenIteratorFn RDIOpenIterator;              // 9
  RDICloseIteratorFn RDICloseIterator;            // 10
  RDIResetIteratorFn RDIResetIterator;            // 11
  RDIFetchFn RDIFetch;                            // 12
  RDITablesFn RDITables;                          // 13
  RDIColumnsFn RDIColumns;                        // 14
  RDIColumnPrivilegesFn RDIColumnPrivileges;      // 15
  RDIPrimaryKeysFn RDIPrimaryKeys;                // 16
  RDISpecialColumnsFn RDISpecialColumns;          // 17
  RDIStatisticsFn RDIStatistics;                  // 18
  RDIForeignKeysFn RDIForeignKeys;                // 19
  RDITablePrivilegesFn RDITablePrivileges;        // 20
  RDIGetDataFn RDIGetData;                        // 21
  RDIStartQueryFn RDIStartQuery;                  // 22
  RDIGetTypeInfoFn RDIGetTypeInfo;                // 23
  RDICreateTableFn RDICreateTable;                // 24
  RDICreateIndexFn RDICreateIndex;                // 25
  RDIDropTableFn RDIDropTable;                    // 26
  RDIDropIndexFn RDIDropIndex;                    // 27
  RDITablePKInfoFn RDITablePKInfo;                // 28
  RDIFetchRowFn RDIFetchRow;                      // 29
  RDIInsertFn RDIInsert;                          // 30
  RDIDeleteRowFn RDIDeleteRow;                    // 31
  RDIUpdateRowFn RDIUpdateRow;                    // 32
  RDIStartTransactionFn RDIStartTransaction;      // 33
  RDIEndTransactionFn RDIEndTransaction;          // 34
  RDIGrantFn RDIGrant;                            // 35
  RDIRevokeFn RDIRevoke;                          // 36
  RDIDropColumnFn RDIDropColumn;                  // 37
  RDIAddColumnFn RDIAddColumn;                    // 38
  RDIAddConstraintFn RDIAddConstraint;            // 39
  RDIProceduresFn RDIProcedures;                  // 40
  RDIProcedureColumnsFn RDIProcedureColumns;      // 41
  RDIUnusedFn RDIGetProcInfo;                     // 42
  RDIUnusedFn RDIGetArgInfo;                      // 43
  RDIUnusedFn RDICallProcedure;                   // 44
  RDIPrepareFn RDIPrepare;                        // 45
  RDIUnusedFn RDIExecute;                         // 46
  RDICreateUserFn RDICreateUser;                  // 47
  RDIDropUserFn RDIDropUser;                      // 48
} RDIDriverInterface;

#define RDI_OPERATION_COUNT 48

#ifdef __cplusplus
}
#endif

#endif
