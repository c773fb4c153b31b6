// Building a missing system-table file with its first rows, and the
// attribute rows of the information table.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "isam/isam_types.h"
#include "storagedriver/driver_errors.h"
#include "storagedriver/isam_access.h"
#include "storagedriver/schema/schema_versions.h"
#include "storagedriver/schema/smi_context.h"
#include "storagedriver/schema/system_tables.h"

namespace {

constexpr int32_t kAttribute = 0;
constexpr int32_t kValue = 1;

// The first rows of a new user file: the owner and "public", both with the
// owner_password setting.
int32_t add_first_users(RDIHandle* handle) {
  SMIContext* c = handle->smi;
  if (int32_t rc = c->ops.adduser(handle, c->owner, c->owner_password, "")) return rc;
  return c->ops.adduser(handle, "public", c->owner_password, "");
}

// Opens the information file and positions it on key 1, with the attribute
// in the record buffer. 0 or the code of the failure (the file closed).
int32_t start_information(RDIHandle* handle, int32_t mode, const char* attribute) {
  SMIContext* c = handle->smi;
  if (int32_t rc = smi_openfile(handle, SMI_INFORMATION, mode)) return rc;
  RDITable* t = c->system_tables[SMI_INFORMATION];
  int32_t fd = c->isam_handles[SMI_INFORMATION];
  struct keydesc key;
  if (isam_indexinfo(handle, fd, &key, 1) != 0 ||
      isam_start(handle, fd, &key, 0, reinterpret_cast<char*>(t->record), ISR_FIRST) != 0) {
    int32_t rc = isam_error(handle, fd, t->filename);
    smi_closefile(c, SMI_INFORMATION);
    return rc;
  }
  return smi_putstr(attribute, &t->columns[kAttribute]);
}

}  // namespace

extern "C" {

int32_t smi_checksecrets(RDIHandle* handle) {
  SMIContext* c = handle->smi;
  if (c->owner_password[0] == '\0') {
    smi_error(handle, 517, c->adapter_mode ? "manager_password" : "owner_password");
    return 517;
  }
  return smi_passwordkey(handle) == nullptr ? 517 : 0;
}

int32_t smi_createschema(RDIHandle* handle, int32_t n) {
  SMIContext* c = handle->smi;
  if (!smi_owns_file(c, n)) return 0;
  char data_file[300];
  snprintf(data_file, sizeof data_file, "%s%s", c->system_tables[n]->filename, c->extension);
  if (isam_access(handle, data_file, F_OK) != 0) {
    bool users = n == SMI_USER && c->ops.adduser != nullptr;
    // The first users need both secrets; without them nothing is built, so
    // that no user file without its owner is left behind.
    if (users) {
      if (int32_t rc = smi_checksecrets(handle)) return rc;
    }
    smi_close_table(handle, n);
    c->system_tables[n] = nullptr;
    if (int32_t rc = smi_info(handle, n)) return rc;
    RDITable* t = c->system_tables[n];
    if (int32_t rc = rdi_build(handle, t)) return rc;
    // The dictionary holds the scrambled passwords and every right: its
    // files are the owner's alone before any row goes in.
    if (int32_t err = set_pair_mode(handle, t->filename, 0600)) {
      smi_close_table(handle, n);
      isam_erase(handle, t->filename);
      return system_error(handle, err, t->filename);
    }
    int32_t rc = 0;
    if (n == SMI_DATATYPE && c->ops.datatypefill) rc = c->ops.datatypefill(handle);
    if (users) rc = add_first_users(handle);
    if (n == SMI_INFORMATION && c->ops.informationadd)
      rc = c->ops.informationadd(handle, "VERSION", SMI_VERSION);
    if (rc != 0) {
      if (n == SMI_USER || n == SMI_INFORMATION) {
        smi_close_table(handle, n);
        isam_erase(handle, t->filename);
      }
      return rc;
    }
  }
  smi_close_table(handle, n);
  return 0;
}

int32_t smi_informationadd(RDIHandle* handle, const char* attribute, const char* value) {
  SMIContext* c = handle->smi;
  if (int32_t rc = start_information(handle, SMI_MODE_UPDATE, attribute)) return rc;
  RDITable* t = c->system_tables[SMI_INFORMATION];
  int32_t fd = c->isam_handles[SMI_INFORMATION];
  char* record = reinterpret_cast<char*>(t->record);
  bool found = isam_read(handle, fd, record, ISR_EQUAL | ISR_LOCK) == 0;
  if (!found) {
    if (!isam_not_found(fd)) {
      int32_t rc = isam_error(handle, fd, t->filename);
      smi_closefile(c, SMI_INFORMATION);
      return rc;
    }
    memset(t->record, 0, static_cast<size_t>(t->record_length));
    smi_putstr(attribute, &t->columns[kAttribute]);
  }
  int32_t rc = smi_putstr(value, &t->columns[kValue]);
  if (rc == 0 && (found ? isam_rewcurr(handle, fd, record) : isam_write(handle, fd, record)) != 0)
    rc = isam_error(handle, fd, t->filename);
  smi_closefile(c, SMI_INFORMATION);
  return rc;
}

int32_t smi_informationlookup(RDIHandle* handle, const char* attribute, char* value) {
  SMIContext* c = handle->smi;
  if (int32_t rc = start_information(handle, SMI_MODE_READ, attribute)) return rc;
  RDITable* t = c->system_tables[SMI_INFORMATION];
  int32_t fd = c->isam_handles[SMI_INFORMATION];
  int32_t rc = 0;
  if (isam_read(handle, fd, reinterpret_cast<char*>(t->record), ISR_EQUAL) == 0) {
    smi_getstr(&t->columns[kValue], value, 254);
  } else if (isam_not_found(fd)) {
    smi_error(handle, 515, attribute);
    rc = 515;
  } else {
    rc = isam_error(handle, fd, t->filename);
  }
  smi_closefile(c, SMI_INFORMATION);
  return rc;
}

}  // extern "C"
