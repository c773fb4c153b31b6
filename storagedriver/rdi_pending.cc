// The storage-interface operations whose work this driver does not offer
// yet: each checks its handle or iterator and answers 3 with a diagnostic
// naming the operation, so the multiplexer can bind the whole table.
#include "storagedriver/rdi_entry_points.h"
#include "storagedriver/schema/smi_context.h"

namespace {

int32_t unavailable(RDIHandle* h, const char* name) {
  smi_error(h, 700, name, h->info.name);
  return 3;
}

int32_t on_iterator(void* iterator, const char* name, const char* tag) {
  auto* it = static_cast<RDIIterator*>(iterator);
  if (check_iterator_handle(it, tag)) return 3;
  it->handle->statement = it->statement;
  return unavailable(it->handle, name);
}

}  // namespace

#define TW_PENDING_ITERATOR(name) on_iterator(it, #name, "[" #name "]")

extern "C" {

int32_t RDITables(void* it, const char*, int32_t, const char*, int32_t, const char*, int32_t,
                  const char*, int32_t) {
  return TW_PENDING_ITERATOR(RDITables);
}
int32_t RDIColumns(void* it, const char*, int32_t, const char*, int32_t, const char*, int32_t,
                   const char*, int32_t) {
  return TW_PENDING_ITERATOR(RDIColumns);
}
int32_t RDIColumnPrivileges(void* it, const char*, int32_t, const char*, int32_t, const char*,
                            int32_t, const char*, int32_t) {
  return TW_PENDING_ITERATOR(RDIColumnPrivileges);
}
int32_t RDIPrimaryKeys(void* it, const char*, int32_t, const char*, int32_t, const char*,
                       int32_t) {
  return TW_PENDING_ITERATOR(RDIPrimaryKeys);
}
int32_t RDISpecialColumns(void* it, int32_t, const char*, int32_t, const char*, int32_t,
                          const char*, int32_t, int32_t, int32_t) {
  return TW_PENDING_ITERATOR(RDISpecialColumns);
}
int32_t RDIStatistics(void* it, const char*, int32_t, const char*, int32_t, const char*, int32_t,
                      int32_t, int32_t) {
  return TW_PENDING_ITERATOR(RDIStatistics);
}
int32_t RDIForeignKeys(void* it, const char*, int32_t, const char*, int32_t, const char*, int32_t,
                       const char*, int32_t, const char*, int32_t, const char*, int32_t) {
  return TW_PENDING_ITERATOR(RDIForeignKeys);
}
int32_t RDITablePrivileges(void* it, const char*, int32_t, const char*, int32_t, const char*,
                           int32_t) {
  return TW_PENDING_ITERATOR(RDITablePrivileges);
}
int32_t RDIGetTypeInfo(void* it, int32_t) { return TW_PENDING_ITERATOR(RDIGetTypeInfo); }
int32_t RDICreateTable(void* it, RDITableInfo*, int32_t, RDIColumnDef*, int32_t,
                       RDIPrimaryKeyDef*, int32_t, RDITableDef*) {
  return TW_PENDING_ITERATOR(RDICreateTable);
}
int32_t RDICreateIndex(void* it, RDITableInfo*, RDIIndexName*, int32_t, int32_t,
                       RDIIndexColumn*) {
  return TW_PENDING_ITERATOR(RDICreateIndex);
}
int32_t RDIDropTable(void* it, RDITableInfo*) { return TW_PENDING_ITERATOR(RDIDropTable); }
int32_t RDIDropIndex(void* it, RDIIndexName*) { return TW_PENDING_ITERATOR(RDIDropIndex); }
int32_t RDIGrant(void* it, RDITableInfo*, RDIPrivilegeDef*) {
  return TW_PENDING_ITERATOR(RDIGrant);
}
int32_t RDIRevoke(void* it, RDITableInfo*, RDIPrivilegeDef*) {
  return TW_PENDING_ITERATOR(RDIRevoke);
}
int32_t RDIDropColumn(void* it, RDITableInfo*, const char*, int32_t) {
  return TW_PENDING_ITERATOR(RDIDropColumn);
}
int32_t RDIAddColumn(void* it, RDITableInfo*, int32_t, RDIColumnDef*) {
  return TW_PENDING_ITERATOR(RDIAddColumn);
}
int32_t RDICreateUser(void* it, const char*, const char*) {
  return TW_PENDING_ITERATOR(RDICreateUser);
}

}  // extern "C"
