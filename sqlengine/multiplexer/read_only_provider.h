// The operations of a built-in provider whose tables cannot be changed (the
// views and the information schema): every change is refused with 3 and no
// message of its own, CREATE INDEX is accepted as nothing to do, a primary
// key is never described, and transactions have nothing to end; and the
// catalogue lists such a provider shows no rows in.
#ifndef TW_SQLENGINE_MULTIPLEXER_READ_ONLY_PROVIDER_H
#define TW_SQLENGINE_MULTIPLEXER_READ_ONLY_PROVIDER_H

#include "tw/rdi_interface.h"

namespace tw::smx::read_only {

inline int32_t create_table(void*, RDITableInfo*, int32_t, RDIColumnDef*, int32_t, RDIPrimaryKeyDef*, int32_t,
                            RDITableDef*) {
  return RDI_ERROR;
}
inline int32_t create_index(void*, RDITableInfo*, RDIIndexName*, int32_t, int32_t, RDIIndexColumn*) {
  return RDI_SUCCESS;
}
inline int32_t drop_table(void*, RDITableInfo*) { return RDI_ERROR; }
inline int32_t drop_index(void*, RDIIndexName*) { return RDI_ERROR; }
inline int32_t pk_info(void*, void*, const char*, const char*, const char*, int32_t* count, RDIKeyColumn*,
                       RDITableInfo*, void*) {
  if (count != nullptr) *count = 0;
  return RDI_ERROR;
}
inline int32_t fetch_row(void*, RDITableInfo*, int32_t, RDIQualifier*, int32_t, void*) { return RDI_ERROR; }
inline int32_t insert(void*, RDITableInfo*, int32_t, RDIQualifier*, SQLLEN*) { return RDI_ERROR; }
inline int32_t delete_row(void*, RDITableInfo*, int32_t, RDIQualifier*, SQLLEN*) { return RDI_ERROR; }
inline int32_t update_row(void*, RDITableInfo*, int32_t, RDIQualifier*, int32_t, RDIQualifier*, SQLLEN*) {
  return RDI_ERROR;
}
inline int32_t start_transaction(void*, void*) { return RDI_SUCCESS; }
inline int32_t end_transaction(void*, void*, int32_t) { return RDI_SUCCESS; }
inline int32_t privilege(void*, RDITableInfo*, RDIPrivilegeDef*) { return RDI_ERROR; }
inline int32_t drop_column(void*, RDITableInfo*, const char*, int32_t) { return RDI_ERROR; }
inline int32_t add_column(void*, RDITableInfo*, int32_t, RDIColumnDef*) { return RDI_ERROR; }

// Fills the change, key and transaction operations of a provider's table.
constexpr void refuse_changes(RDIDriverInterface& ops) {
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
}

// The catalogue calls of a provider that lists nothing: each ends the
// iterator's list through EndList(iterator) and succeeds.
template <void (*EndList)(void*)>
struct empty_lists {
  // RDITables, RDIColumns and RDIColumnPrivileges.
  static int32_t names(void* iterator, const char*, int32_t, const char*, int32_t, const char*, int32_t,
                       const char*, int32_t) {
    EndList(iterator);
    return RDI_SUCCESS;
  }
  // RDIPrimaryKeys and RDITablePrivileges.
  static int32_t keys(void* iterator, const char*, int32_t, const char*, int32_t, const char*, int32_t) {
    EndList(iterator);
    return RDI_SUCCESS;
  }
  static int32_t special(void* iterator, int32_t, const char*, int32_t, const char*, int32_t, const char*,
                         int32_t, int32_t, int32_t) {
    EndList(iterator);
    return RDI_SUCCESS;
  }
  static int32_t statistics(void* iterator, const char*, int32_t, const char*, int32_t, const char*, int32_t,
                            int32_t, int32_t) {
    EndList(iterator);
    return RDI_SUCCESS;
  }
  static int32_t foreign(void* iterator, const char*, int32_t, const char*, int32_t, const char*, int32_t,
                         const char*, int32_t, const char*, int32_t, const char*, int32_t) {
    EndList(iterator);
    return RDI_SUCCESS;
  }

  // Fills the privilege, key, special-column, statistics and foreign-key
  // lists; the table and column lists are the provider's choice.
  static constexpr void fill(RDIDriverInterface& ops) {
    ops.RDIColumnPrivileges = names;
    ops.RDIPrimaryKeys = keys;
    ops.RDISpecialColumns = special;
    ops.RDIStatistics = statistics;
    ops.RDIForeignKeys = foreign;
    ops.RDITablePrivileges = keys;
  }
};

}  // namespace tw::smx::read_only

#endif
