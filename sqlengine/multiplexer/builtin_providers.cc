// The information-schema provider in slot 1 of every connection, in its
// minimal form: every lookup answers "not this target", every list is empty
// and every DDL operation is refused (an index creation is accepted and
// ignored). It fills entries 1 to 4 and 7 to 38 of the operation table and
// leaves the rest empty, as the full provider does. The views provider of
// slot 0 is in views_provider.cc.
#include "sqlengine/multiplexer/smx_internal.h"

namespace tw::smx {
namespace {

// One word that stands for the provider's connection and for its iterators.
int g_provider_word = 0;

// Hands out the address of g_provider_word, so the handle is non-NULL although there is nothing
// behind it. Every connection gets the same address, which is why close has nothing to free and
// why no per-connection state may be kept there.
int32_t open(void*, void** handle, RDICallback, const char*) {
  *handle = &g_provider_word;
  return RDI_SUCCESS;
}
int32_t close(void*) { return RDI_SUCCESS; }
// Gives back an empty completed connection string. The size argument is ignored, so a non-NULL
// output needs room for at least the terminating NUL.
int32_t connect(void*, con_str*, void*, char* output, int32_t) {
  if (output != nullptr) output[0] = '\0';
  return RDI_SUCCESS;
}
int32_t disconnect(void*) { return RDI_SUCCESS; }
// SMXGetTableInfo takes this answer as "ask the next slot". RDI_ERROR would end its walk here, and
// slot 0, which is asked after slot 1, would no longer be reached.
int32_t table_info(void*, void*, const char*, const char*, const char*, RDITableInfo*) {
  return RDI_NOT_THIS_TARGET;
}
int32_t column_info(void*, void*, const char*, const char*, const char*, int32_t, RDIColumnInfo*) {
  return RDI_NOT_THIS_TARGET;
}
void* open_iterator(void*, void*) { return &g_provider_word; }
int32_t iterator_done(void*) { return RDI_SUCCESS; }
// SMXFetch moves on to the next slot on RDI_NO_DATA, so this slot adds no rows to a walk over all
// targets.
int32_t fetch(void*) { return RDI_NO_DATA; }
// The list calls succeed rather than fail: the walk then keeps the slot at status 0, and its
// emptiness shows only when fetch is called.
int32_t tables(void*, const char*, int32_t, const char*, int32_t, const char*, int32_t, const char*,
               int32_t) {
  return RDI_SUCCESS;
}
int32_t columns(void*, const char*, int32_t, const char*, int32_t, const char*, int32_t,
                const char*, int32_t) {
  return RDI_SUCCESS;
}
int32_t primary_keys(void*, const char*, int32_t, const char*, int32_t, const char*, int32_t) {
  return RDI_SUCCESS;
}
int32_t special_columns(void*, int32_t, const char*, int32_t, const char*, int32_t, const char*,
                        int32_t, int32_t, int32_t) {
  return RDI_SUCCESS;
}
int32_t statistics(void*, const char*, int32_t, const char*, int32_t, const char*, int32_t, int32_t,
                   int32_t) {
  return RDI_SUCCESS;
}
int32_t foreign_keys(void*, const char*, int32_t, const char*, int32_t, const char*, int32_t,
                     const char*, int32_t, const char*, int32_t, const char*, int32_t) {
  return RDI_SUCCESS;
}
// No row is ever current here, so the length reports NULL and the buffer is left untouched.
int32_t get_data(void*, int32_t, int32_t, void*, SQLLEN, SQLLEN* length) {
  if (length != nullptr) *length = SQL_NULL_DATA;
  return RDI_NO_DATA;
}
int32_t start_query(void*, RDITableInfo*, RDIColumnInfo*, int32_t*, int32_t, RDIQualifier**) {
  return RDI_ERROR;
}
int32_t type_info(void*, int32_t) { return RDI_SUCCESS; }
int32_t create_table(void*, RDITableInfo*, int32_t, RDIColumnDef*, int32_t, RDIPrimaryKeyDef*,
                     int32_t, RDITableDef*) {
  return RDI_ERROR;
}
int32_t create_index(void*, RDITableInfo*, RDIIndexName*, int32_t, int32_t, RDIIndexColumn*) {
  return RDI_SUCCESS;
}
int32_t drop_table(void*, RDITableInfo*) { return RDI_ERROR; }
int32_t drop_index(void*, RDIIndexName*) { return RDI_ERROR; }
// Zeroes the count as well, so that a caller who reads it despite the answer finds no key columns.
int32_t pk_info(void*, void*, const char*, const char*, const char*, int32_t* count, RDIKeyColumn*,
                RDITableInfo*, void*) {
  if (count != nullptr) *count = 0;
  return RDI_NOT_THIS_TARGET;
}
int32_t fetch_row(void*, RDITableInfo*, int32_t, RDIQualifier*, int32_t, void*) {
  return RDI_ERROR;
}
int32_t insert(void*, RDITableInfo*, int32_t, RDIQualifier*, SQLLEN*) { return RDI_ERROR; }
int32_t delete_row(void*, RDITableInfo*, int32_t, RDIQualifier*, SQLLEN*) { return RDI_ERROR; }
int32_t update_row(void*, RDITableInfo*, int32_t, RDIQualifier*, int32_t, RDIQualifier*, SQLLEN*) {
  return RDI_ERROR;
}
// There is no data to commit or roll back, so both transaction calls simply succeed.
int32_t start_transaction(void*, void*) { return RDI_SUCCESS; }
int32_t end_transaction(void*, void*, int32_t) { return RDI_SUCCESS; }
int32_t privilege(void*, RDITableInfo*, RDIPrivilegeDef*) { return RDI_ERROR; }
int32_t drop_column(void*, RDITableInfo*, const char*, int32_t) { return RDI_ERROR; }
int32_t add_column(void*, RDITableInfo*, int32_t, RDIColumnDef*) { return RDI_ERROR; }

// Starts from an all-NULL table, so an operation not assigned here stays NULL and callers must
// test for it. SMXGetTableInfo reads a NULL RDIPrepare as "no pass-through", and every_slot skips
// a target whose RDIProcedures is NULL.
constexpr RDIDriverInterface make_provider() {
  RDIDriverInterface ops = {};
  ops.RDIOpen = open;
  ops.RDIClose = close;
  ops.RDIConnect = connect;
  ops.RDIDisconnect = disconnect;
  ops.RDIGetTableInfo = table_info;
  ops.RDIGetColumnInfo = column_info;
  ops.RDIOpenIterator = open_iterator;
  ops.RDICloseIterator = iterator_done;
  ops.RDIResetIterator = iterator_done;
  ops.RDIFetch = fetch;
  ops.RDITables = tables;
  ops.RDIColumns = columns;
  // Column privileges take the same parameter list as columns, so one empty list serves both;
  // primary_keys doubles for the table privileges in the same way.
  ops.RDIColumnPrivileges = columns;
  ops.RDIPrimaryKeys = primary_keys;
  ops.RDISpecialColumns = special_columns;
  ops.RDIStatistics = statistics;
  ops.RDIForeignKeys = foreign_keys;
  ops.RDITablePrivileges = primary_keys;
  ops.RDIGetData = get_data;
  ops.RDIStartQuery = start_query;
  ops.RDIGetTypeInfo = type_info;
  ops.RDICreateTable = create_table;
  ops.RDICreateIndex = create_index;
  ops.RDIDropTable = drop_table;
  ops.RDIDropIndex = drop_index;
  ops.RDITablePKInfo = pk_info;
  ops.RDIFetchRow = fetch_row;
  ops.RDIInsert = insert;
  ops.RDIDeleteRow = delete_row;
  ops.RDIUpdateRow = update_row;
  ops.RDIStartTransaction = start_transaction;
  ops.RDIEndTransaction = end_transaction;
  ops.RDIGrant = privilege;
  ops.RDIRevoke = privilege;
  ops.RDIDropColumn = drop_column;
  ops.RDIAddColumn = add_column;
  return ops;
}

// Built at compile time, so the table is ready before any dynamic initialisation runs.
constexpr RDIDriverInterface kProvider = make_provider();

}  // namespace

// The reference is to a constant of static lifetime, so it stays valid for the whole run.
const RDIDriverInterface& info_schema_provider() { return kProvider; }

}  // namespace tw::smx
