// The schema manager's per-connection context and its table of 33
// dictionary operations, through which the rest of the driver reaches every
// dictionary routine; the product adapter puts its own routines into some
// slots and empties others. Also the opening and closing of system-table
// files and the schema manager's error reporter.
#ifndef TW_STORAGEDRIVER_SCHEMA_SMI_CONTEXT_H
#define TW_STORAGEDRIVER_SCHEMA_SMI_CONTEXT_H

#include <stdint.h>

#include "isam/isam_types.h"
#include "storagedriver/driver_errors.h"
#include "storagedriver/driver_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// System-table numbers: the index of every per-table array of the context.
enum {
  SMI_COLUMN = 0,
  SMI_COLUMNPRV = 1,
  SMI_INDEX = 2,
  SMI_SPECIAL = 3,
  SMI_TABLE = 4,
  SMI_TABLEPRV = 5,
  SMI_USER = 6,
  SMI_DATATYPE = 7,
  SMI_INFORMATION = 8,
  SMI_DIRECTORY = 9,
  SMI_SYSINFO = 10,
  SMI_DICTINFO = 11,
  SMI_KEYDESC = 12,
  SMI_TABLE_COUNT = 13
};

// Bits of table_flags (the same values as an RDITable's table_flags).
#define SMI_NO_CACHE 0x4u   // copies handed to the core stay out of the cache
#define SMI_NO_FILE 0x10u   // rows come from routines, there is no file
#define SMI_OWNED 0x20u     // the schema manager builds, closes and upgrades the file

// ISAM open modes of system-table files.
#define SMI_MODE_READ 0
#define SMI_MODE_UPDATE 0x402   // read-write, manual record locks
#define SMI_MODE_EXCLUSIVE 0x802

// The current layout of the dictionary.
#define SMI_VERSION "2.3"

// The slots' signatures.
typedef int32_t (*SMIOperation)(void);
typedef int32_t (*SMIAddUserFn)(RDIHandle* handle, const char* user, const char* password,
                                const char* description);
typedef int32_t (*SMICheckUserFn)(RDIHandle* handle);
typedef int32_t (*SMIHandleFn)(RDIHandle* handle);
typedef int32_t (*SMIDatatypeLookupFn)(RDIHandle* handle, const char* group, const char* name,
                                       char* definition, int32_t* family, int32_t* identifier);
typedef int32_t (*SMIInformationAddFn)(RDIHandle* handle, const char* attribute, const char* value);
typedef int32_t (*SMIInformationLookupFn)(RDIHandle* handle, const char* attribute, char* value);
// Catalogue starts (tables, table rights): (iterator, catalog, schema, table).
typedef int32_t (*SMICatalogueFn)(RDIIterator* iterator, const char* catalog, const char* schema,
                                  const char* table);
// The column-rights catalogue: the same and a column.
typedef int32_t (*SMIColumnCatalogueFn)(RDIIterator* iterator, const char* catalog,
                                        const char* schema, const char* table,
                                        const char* column);
// A table's description: (iterator whose table is to be filled, memory for
// its arrays, catalog, schema, table, flag, out word). The out word is
// preset by the caller; no routine writes it.
typedef int32_t (*SMITableInfoFn)(RDIIterator* iterator, tw_mem_handle* memory,
                                  const char* catalog, const char* schema, const char* table,
                                  int32_t flag, int32_t* cache_flag);
// Table rights: check (user NULL: only "public"; grantable may be NULL),
// grant and revoke (grantee NULL: "public").
typedef int32_t (*SMITablePrvCheckFn)(RDIIterator* iterator, const char* catalog,
                                      const char* schema, const char* table, const char* user,
                                      const char* privilege, int32_t* holds, int32_t* grantable);
typedef int32_t (*SMITablePrvGrantFn)(RDIIterator* iterator, const char* catalog,
                                      const char* schema, const char* table, const char* grantee,
                                      const char* privilege, int32_t grantable);
typedef int32_t (*SMITablePrvRevokeFn)(RDIIterator* iterator, const char* catalog,
                                       const char* schema, const char* table,
                                       const char* grantee, const char* privilege);
// Column rights: the check is for the connection's user.
typedef int32_t (*SMIColPrvCheckFn)(RDIIterator* iterator, const char* catalog,
                                    const char* schema, const char* table, const char* column,
                                    const char* privilege, int32_t* holds, int32_t* grantable);
typedef int32_t (*SMIColPrvGrantFn)(RDIIterator* iterator, const char* catalog,
                                    const char* schema, const char* table, const char* column,
                                    const char* grantee, const char* privilege,
                                    int32_t grantable);
typedef int32_t (*SMIColPrvRevokeFn)(RDIIterator* iterator, const char* catalog,
                                     const char* schema, const char* table, const char* column,
                                     const char* grantee, const char* privilege);
// The best row identifier of a table: (iterator, identifier type, catalog,
// schema, table, scope, nullable).
typedef int32_t (*SMISpecialColumnsFn)(RDIIterator* iterator, int32_t identifier_type,
                                       const char* catalog, const char* schema,
                                       const char* table, int32_t scope, int32_t nullable);
// A table's indexes and statistics: (iterator, catalog, schema, table,
// unique (0: unique indexes only), accuracy).
typedef int32_t (*SMIStatisticsFn)(RDIIterator* iterator, const char* catalog, const char* schema,
                                   const char* table, int32_t unique, int32_t accuracy);
// Removing a table's dictionary rows: (iterator, table).
typedef int32_t (*SMITableDropFn)(RDIIterator* iterator, RDITableInfo* table);
// Recording a new table: (iterator, table, column count, columns, primary-key
// count, primary-key columns, table-definition count, table definitions).
typedef int32_t (*SMITableCreateFn)(RDIIterator* iterator, RDITableInfo* table, int32_t column_count,
                                    RDIColumnDef* columns, int32_t key_count, RDIPrimaryKeyDef* keys,
                                    int32_t definition_count, RDITableDef* definitions);
// Checking and recording columns: (iterator, table, column count, columns,
// primary-key count, primary-key columns).
typedef int32_t (*SMIColumnDefsFn)(RDIIterator* iterator, RDITableInfo* table, int32_t column_count,
                                   RDIColumnDef* columns, int32_t key_count,
                                   RDIPrimaryKeyDef* keys);
// Removing a column: (iterator, table, column name, its ordinal position).
typedef int32_t (*SMIColumnDropFn)(RDIIterator* iterator, RDITableInfo* table, const char* column,
                                   int32_t number);
// Filling the iterator's table with its columns or its index parts:
// (iterator, catalog, schema, table).
typedef int32_t (*SMITablePartsFn)(RDIIterator* iterator, const char* catalog, const char* schema,
                                   const char* table);
// The next value of a counter column (the same as a column's next_counter).
typedef int32_t (*SMINextCounterFn)(RDIColumn* column, int32_t* value, int32_t supplied);
// Recording an index: (iterator, table, index, uniqueness code (0 unique),
// column count, columns).
typedef int32_t (*SMIIndexCreateFn)(RDIIterator* iterator, RDITableInfo* table, RDIIndexName* index,
                                    int32_t unique, int32_t column_count, RDIIndexColumn* columns);
// Removing an index: (iterator, index, its table, out ISAM key number).
typedef int32_t (*SMIIndexDropFn)(RDIIterator* iterator, RDIIndexName* index, RDITableInfo* table,
                                  int32_t* key_number);
// The table of an index: (iterator, index, out catalog, schema and table).
typedef int32_t (*SMIIndexLookupFn)(RDIIterator* iterator, RDIIndexName* index,
                                    RDITableInfo* table);
// GRANT and REVOKE of a table or a column right.
typedef int32_t (*SMIGrantFn)(RDIIterator* iterator, RDITableInfo* table,
                              RDIPrivilegeDef* privilege);

// The 33 operations, in this order. Every one answers 0, or a non-zero code
// with the error already posted.
typedef struct SMIOperations {
  SMIAddUserFn adduser;                    // 0
  SMICheckUserFn checkuser;                // 1
  SMIColumnDefsFn columncheck;             // 2
  SMIColumnDefsFn columncreate;            // 3
  SMIColumnDropFn columndrop;              // 4
  SMITablePartsFn columninfo;              // 5
  SMINextCounterFn columnnextcounter;      // 6
  SMIColumnCatalogueFn colprvs;            // 7
  SMIColPrvCheckFn colprvcheck;            // 8
  SMIColPrvGrantFn colprvgrant;            // 9
  SMIColPrvRevokeFn colprvrevoke;          // 10
  SMIColumnCatalogueFn columns;            // 11
  SMIGrantFn grant;                        // 12
  SMIIndexCreateFn indexcreate;            // 13
  SMIIndexDropFn indexdrop;                // 14
  SMITablePartsFn indexinfo;               // 15
  SMIIndexLookupFn indexlookup;            // 16
  SMIGrantFn revoke;                       // 17
  SMISpecialColumnsFn specialcols;         // 18
  SMIStatisticsFn stats;                   // 19
  SMITableCreateFn tablecreate;            // 20
  SMITableDropFn tabledrop;                // 21
  SMITableInfoFn tableinfo;                // 22
  SMIOperation spare;                      // 23: nothing calls it
  SMICatalogueFn tables;                   // 24
  SMICatalogueFn tableprvs;                // 25
  SMITablePrvCheckFn tableprvcheck;        // 26
  SMITablePrvGrantFn tableprvgrant;        // 27
  SMITablePrvRevokeFn tableprvrevoke;      // 28
  SMIHandleFn datatypefill;                // 29: run after the datatype file is built
  SMIDatatypeLookupFn datatypelookup;      // 30: definition of a named data type
  SMIInformationAddFn informationadd;      // 31
  SMIInformationLookupFn informationlookup;  // 32
} SMIOperations;

typedef struct SMIContext {
  tw_mem_handle* mem;                       // child of the connection's; owns the definitions
  RDITable* system_tables[SMI_TABLE_COUNT];  // NULL until built
  int32_t isam_handles[SMI_TABLE_COUNT];    // -1 when closed
  int32_t open_modes[SMI_TABLE_COUNT];      // -1 when closed
  // Each open file's first key, read once per open (smi_first_key).
  struct keydesc first_keys[SMI_TABLE_COUNT];
  int32_t first_key_read[SMI_TABLE_COUNT];  // 0 after every open
  // Raised by every open of a system table's file: a handle number seen
  // twice with the same count is still the same open file.
  uint32_t file_opens;
  uint32_t table_flags[SMI_TABLE_COUNT];    // SMI_OWNED, SMI_NO_FILE, SMI_NO_CACHE
  int32_t keep_open;                        // always 1
  int32_t adapter_mode;                     // 1 once the product adapter took over
  int32_t quiet;                            // while non-zero smi_error posts nothing
  char schema_path[257];                    // ends in "/"
  char extension[20];                       // ".dat"
  char owner[33];                           // "dbo", or the adapter's owner
  char owner_password[34];                  // setting owner_password; no built-in value
  int32_t owner_all_rights;
  uint32_t table_rights;                    // 31
  SMIOperations ops;
  void* adapter;                            // the product adapter's context
  RDIHandle* handle;                        // the owning connection
  char password_key[73];                    // setting password_key: the scrambling key
} SMIContext;

// Makes the connection's context for the schema directory: defaults, the
// slots that have routines, and the definitions of the 13 system tables
// (every one owned by the schema manager; special, directory, sysinfo,
// dictinfo and keydesc without a file; datatype onwards not cached). The
// secrets owner_password and password_key come from the data source's ini
// section only. Answers 0, 204 (memory), 701 (schema path missing, empty or
// of 256 characters or more) or the code of a definition that failed.
int32_t smi_initcontext(RDIHandle* handle, const char* schema_path);

// Makes sure system table n's file is open in mode (0 read only, 0x402
// read-write; a file open in 0x402 also serves mode 0). Answers 0 or the
// code of isam_error.
int32_t smi_openfile(RDIHandle* handle, int32_t n, int32_t mode);
// The description of the first key of table n's open file (isindexinfo
// 1), read through the engine the first time it is asked after the file
// was opened and kept with the handle until it is closed. 0 with *key, or
// the failed call's code with nothing posted (the caller posts through
// isam_error).
int32_t smi_first_key(RDIHandle* handle, int32_t n, struct keydesc* key);
// Closes table n's file when its definition carries SMI_NO_CACHE (user and
// information: closed after every use). Always 0.
int32_t smi_closefile(SMIContext* context, int32_t n);
// Closes the file of every owned table that has one. Always 0.
int32_t close_all_files(RDIHandle* handle);
// Closes table n's file when it is open, whatever the table's flags.
void smi_close_table(RDIHandle* handle, int32_t n);
// Whether the schema manager owns table n and the table has a file.
int32_t smi_owns_file(const SMIContext* context, int32_t n);

// Posts the schema manager's error code (500-801, "HY000", "28000" for
// 702) filled with the further arguments. Always 3; posts nothing while
// quiet is set or for a code not in the table.
int32_t smi_error(RDIHandle* handle, int32_t code, ...);
// What smi_error does with another message table (count rows) and the
// SQLSTATE given: the product adapter's errors go out the same way.
int32_t smi_post_message(RDIHandle* handle, const DriverMessage* table, size_t count, int32_t code,
                         const char* sqlstate, va_list args);

// Posts error 204 ("Memory Allocation Failure.") and answers 204.
int32_t out_of_memory(RDIHandle* handle);

// The scrambling key of stored passwords, or NULL with error 517 posted
// when the setting password_key is not given.
const char* smi_passwordkey(RDIHandle* handle);

// Whether the connection's user is the schema owner. Names compare exactly,
// case included, as the login compares them: a user "DBO" is not "dbo".
int smi_is_owner(const RDIHandle* handle);
// Whether the connection's user may learn of a described table: it holds
// some right on it, or rights are not in force (security level 0). A table
// the user may not see is answered as one that does not exist.
int smi_may_see(const RDIHandle* handle, const RDITable* table);

#ifdef __cplusplus
}
#endif

#endif
