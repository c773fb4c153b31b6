// User and rights statements of the storage interface: RDICreateUser,
// RDIGrant and RDIRevoke hand CREATE USER, GRANT and REVOKE to the schema
// manager, whose rules decide what is allowed; RDIDropUser drops nobody.
// A password is never logged.
#include <string>

#include "storagedriver/driver_errors.h"
#include "storagedriver/driver_lock.h"
#include "storagedriver/driver_log.h"
#include "storagedriver/rdi_entry_points.h"
#include "storagedriver/schema/smi_context.h"
#include "storagedriver/table_cache.h"

namespace {

constexpr int32_t kSlotCreateUser = 8;
constexpr int32_t kSlotGrant = 23;
constexpr int32_t kSlotRevoke = 29;
constexpr int32_t kKindCreateUser = 6;
constexpr int32_t kKindGrant = 13;
constexpr int32_t kKindRevoke = 16;

const char* text(const char* s) { return s ? s : ""; }

int32_t change_rights(void* iterator, RDITableInfo* sti, RDIPrivilegeDef* pdef, bool grant) {
  const char* tag = grant ? "[RDIGrant]" : "[RDIRevoke]";
  auto* it = static_cast<RDIIterator*>(iterator);
  if (check_iterator_handle(it, tag)) return 3;
  RDIHandle* h = it->handle;
  try {
    if (h->log_mask != 0) ++h->call_count[grant ? kSlotGrant : kSlotRevoke];
    if (h->log_mask & 1) {
      rdilog(h, "%s Entry\n%s  si = (%p)\n", tag, tag, iterator);
      if (sti != nullptr)
        rdilog(h, "%s  sti = (%p)\n%s  sti->catalog = (%s)\n%s  sti->schema = (%s)\n"
                  "%s  sti->name = (%s)\n",
               tag, static_cast<void*>(sti), tag, sti->catalog, tag, sti->schema, tag, sti->name);
      if (pdef != nullptr)
        rdilog(h, "%s  pdef = (%p)\n%s  pdef->priv = (%d)\n%s  pdef->user = (%s)\n"
                  "%s  pdef->column_name = (%s)\n%s  pdef->column_id = (%d)\n"
                  "%s  pdef->with_grant_option = (%d)\n%s  pdef->cascade_or_retrict = (%d)\n",
               tag, static_cast<void*>(pdef), tag, pdef->priv, tag, text(pdef->user), tag,
               text(pdef->column_name), tag, pdef->column_id, tag, pdef->with_grant_option, tag,
               pdef->cascade_or_retrict);
    }
    it->call_kind = grant ? kKindGrant : kKindRevoke;
    h->statement = it->statement;
    if (sti == nullptr || pdef == nullptr) return rdierror(h, 204);
    // Table descriptions carry the user's rights: every cached one is
    // dropped so that the next use reads them afresh.
    cacheclear(h);
    int32_t rc = rdi_openfile(it, sti->catalog, sti->schema, sti->name, RDI_OPEN_DESCRIBE, 0);
    if (rc == 4) {
      std::string name;
      for (const char* part : {sti->catalog, sti->schema})
        if (part[0] != '\0') {
          name += part;
          name += '.';
        }
      name += sti->name;
      rc = rdierror(h, 215, name.c_str());
    }
    if (rc != 0) return RDI_ERROR;
    SMIGrantFn op = h->smi != nullptr ? (grant ? h->smi->ops.grant : h->smi->ops.revoke) : nullptr;
    rc = op != nullptr ? op(it, sti, pdef) : smi_error(h, 700, grant ? "GRANT" : "REVOKE",
                                                       h->info.name);
    rdi_closefile(it);
    cacheclear(h);
    // The engine takes 3 for a failure; the schema manager posted its code.
    if (rc != 0) return RDI_ERROR;
    if (h->log_mask & 2) rdilog(h, "%s Exit with success\n", tag);
    return 0;
  } catch (...) {
    return rdierror(h, 204);
  }
}

}  // namespace

extern "C" {

TW_RDI_API int32_t RDICreateUser(void* iterator, const char* user, const char* password) {
  const tw::pelago::DriverLock driver_lock;
  static constexpr const char* tag = "[RDICreateUser]";
  auto* it = static_cast<RDIIterator*>(iterator);
  if (check_iterator_handle(it, tag)) return 3;
  RDIHandle* h = it->handle;
  try {
    if (h->log_mask != 0) ++h->call_count[kSlotCreateUser];
    if (user == nullptr && password == nullptr) return 0;
    if (h->log_mask & 1)
      rdilog(h, "%s Entry\n%s  si = (%p)\n%s  user = (%s)\n%s  password = (%s)\n", tag, tag,
             iterator, tag, text(user), tag, password != nullptr ? "****" : "");
    it->call_kind = kKindCreateUser;
    h->statement = it->statement;
    if (h->smi == nullptr || h->smi->ops.adduser == nullptr)
      return smi_error(h, 700, "CREATE USER", h->info.name);
    // An account name claimed before its person gets every right later
    // granted to that name: only the owner makes accounts.
    if (!smi_is_owner(h)) return rdierror(h, 207, "CREATE USER", "user");
    const int32_t rc = h->smi->ops.adduser(h, text(user), text(password), "");
    if (rc != 0) return RDI_ERROR;
    if (h->log_mask & 2) rdilog(h, "%s Exit with success\n", tag);
    return 0;
  } catch (...) {
    return rdierror(h, 204);
  }
}

// The dictionary has no way to drop a user. Anyone but the owner is told
// the right is missing; the owner that the operation is not offered.
TW_RDI_API int32_t RDIDropUser(void* iterator, const char*) {
  const tw::pelago::DriverLock driver_lock;
  auto* it = static_cast<RDIIterator*>(iterator);
  if (check_iterator_handle(it, "[RDIDropUser]")) return 3;
  RDIHandle* h = it->handle;
  h->statement = it->statement;
  if (!smi_is_owner(h)) return rdierror(h, 207, "DROP USER", "user");
  return smi_error(h, 700, "DROP USER", h->info.name);
}

TW_RDI_API int32_t RDIGrant(void* iterator, RDITableInfo* sti, RDIPrivilegeDef* pdef) {
  const tw::pelago::DriverLock driver_lock;
  return change_rights(iterator, sti, pdef, true);
}

TW_RDI_API int32_t RDIRevoke(void* iterator, RDITableInfo* sti, RDIPrivilegeDef* pdef) {
  const tw::pelago::DriverLock driver_lock;
  return change_rights(iterator, sti, pdef, false);
}

}  // extern "C"
