// The schema manager's connect and disconnect: the sequence that makes the
// context, hands over to the product adapter, checks or upgrades the
// dictionary's version, builds the missing files and checks the user.
#include "storagedriver/schema/schema_connect.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "storagedriver/driver_settings.h"
#include "storagedriver/isam_access.h"
#include "storagedriver/schema/pelago_adapter.h"
#include "storagedriver/schema/schema_versions.h"
#include "storagedriver/schema/smi_context.h"

namespace {

bool file_exists(RDIHandle* handle, const SMIContext* c, const char* name) {
  std::string path = std::string(c->schema_path) + name + c->extension;
  return isam_access(handle, path.c_str(), F_OK) == 0;
}

// Upgrading is allowed by "upgrade_schema" 1 in the connection string, or
// by driver flag 8.
bool may_upgrade(const RDIHandle* handle, const con_str* connection) {
  const char* asked = connection ? get_attribute_value(connection, "upgrade_schema") : nullptr;
  if (asked != nullptr && atoi(asked) == 1) return true;
  return (handle->flags & RDI_FLAG_AUTO_UPGRADE) != 0;
}

int32_t upgrade_or_refuse(RDIHandle* handle, const con_str* connection, const char* version) {
  if (may_upgrade(handle, connection)) return smi_upgradeschema(handle, version, SMI_VERSION);
  smi_error(handle, 514, version, SMI_VERSION);
  return 514;
}

int32_t check_version(RDIHandle* handle, const con_str* connection) {
  SMIContext* c = handle->smi;
  if (!file_exists(handle, c, "user")) return 0;  // a new schema: every file is built
  if (!file_exists(handle, c, "information")) {
    if (int32_t rc = upgrade_or_refuse(handle, connection, "1.0")) return rc;
  }
  if (c->ops.informationlookup == nullptr) return 0;
  char version[254] = {};
  if (int32_t rc = c->ops.informationlookup(handle, "VERSION", version)) return rc;
  if (version[0] == '\0') strcpy(version, "1.0");
  if (strcmp(version, SMI_VERSION) != 0) return upgrade_or_refuse(handle, connection, version);
  return 0;
}

// The data source's "product_adapter" (its section only, never a connection
// string: an application must not choose whose dictionary it sees). Absent
// or empty means on; a value that reads as 0 leaves the schema manager's
// own dictionary, owner and DDL operations in place.
bool adapter_wanted(RDIHandle* handle) {
  char text[32];
  get_ini_setting(handle, "product_adapter", "", text, sizeof text);
  return text[0] == '\0' || atoi(text) != 0;
}

bool built_here(const SMIContext* c, int32_t n) {
  return (c->table_flags[n] & SMI_OWNED) && !(c->table_flags[n] & SMI_NO_FILE);
}

// Builds every missing file of the dictionary, or none: the secrets a new
// user file needs are checked before the first file is made, and a build
// that fails part way removes the files this connect made, the failed one
// too.
int32_t build_missing_files(RDIHandle* handle) {
  SMIContext* c = handle->smi;
  std::vector<int32_t> missing;
  for (int32_t n = 0; n < SMI_TABLE_COUNT; ++n) {
    if (!built_here(c, n)) continue;
    const std::string data = std::string(c->system_tables[n]->filename) + c->extension;
    if (isam_access(handle, data.c_str(), F_OK) != 0) missing.push_back(n);
  }
  for (int32_t n : missing) {
    if (n == SMI_USER && c->ops.adduser != nullptr) {
      if (int32_t rc = smi_checksecrets(handle)) return rc;
    }
  }
  for (int32_t n = 0; n < SMI_TABLE_COUNT; ++n) {
    if (!built_here(c, n)) continue;
    if (int32_t rc = smi_createschema(handle, n)) {
      for (int32_t made : missing) {
        if (made > n) break;
        smi_close_table(handle, made);
        isam_erase(handle, c->system_tables[made]->filename);
      }
      return rc;
    }
  }
  return 0;
}

}  // namespace

extern "C" {

int32_t SMIConnect(RDIHandle* handle, const con_str* connection, const char* schema_path) {
  if (int32_t rc = smi_initcontext(handle, schema_path)) return rc;
  SMIContext* c = handle->smi;
  if (adapter_wanted(handle)) {
    if (int32_t rc = smi_connect(handle, c, connection)) return rc;
  }
  if (c->owner_all_rights) {
    for (RDITable* t : c->system_tables)
      if (t != nullptr) t->privileges = 31;
  }
  if (int32_t rc = check_version(handle, connection)) return rc;
  if (int32_t rc = build_missing_files(handle)) return rc;
  if (handle->security_level > 0 && c->ops.checkuser != nullptr) {
    if (int32_t rc = c->ops.checkuser(handle)) return rc;
  }
  return 0;
}

int32_t SMIDisconnect(RDIHandle* handle) {
  SMIContext* c = handle->smi;
  if (c == nullptr) return 0;
  if (int32_t rc = smi_disconnect(handle, c)) return rc;
  for (int32_t n = 0; n < SMI_TABLE_COUNT; ++n) {
    if (c->isam_handles[n] != -1) {
      isam_close(handle, c->isam_handles[n]);
      c->isam_handles[n] = -1;
      c->open_modes[n] = -1;
    }
  }
  tw_mem_release_handle(c->mem);
  c->mem = nullptr;
  handle->smi = nullptr;
  return 0;
}

}  // extern "C"
