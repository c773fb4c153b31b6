// Building a missing system-table file with its first rows, and the
// attribute rows of the information table.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "isam/isam_types.h"
#include "storagedriver/driver_errors.h"
#include "storagedriver/isam_access.h"
#include "storagedriver/schema/schema_versions.h"
#include "storagedriver/schema/smi_context.h"
#include "storagedriver/schema/system_tables.h"

namespace {

constexpr int32_t kAttribute = 0;
constexpr int32_t kValue = 1;
constexpr int32_t kNameTooLong = 114;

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

// Builds the table's pair for its owner alone: the dictionary holds the
// scrambled passwords and every right. The pair is built in a folder of its
// own (mode 0700) beside the file, given 0600 (less the "umask" setting),
// and only then linked in under its name, so no other account can open it
// at any moment; a name taken meanwhile is never replaced.
int32_t build_owner_only(RDIHandle* handle, RDITable* t) {
  const std::string final_name = t->filename;
  const size_t slash = final_name.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : final_name.substr(0, slash + 1);
  const std::string base = final_name.substr(slash == std::string::npos ? 0 : slash + 1);
  std::string pattern = directory + ".build-XXXXXX";
  std::vector<char> folder(pattern.begin(), pattern.end());
  folder.push_back('\0');
  // A name the engine's names cannot hold is its error 114, as the build
  // at the name itself would answer.
  if (mkdtemp(folder.data()) == nullptr) {
    return errno == ENAMETOOLONG ? isam_error_number(handle, kNameTooLong, final_name.c_str())
                                 : system_error(handle, errno, final_name.c_str());
  }
  const std::string inside = std::string(folder.data()) + "/" + base;
  int32_t rc = 0;
  if (inside.size() >= sizeof t->filename) {
    rc = isam_error_number(handle, kNameTooLong, final_name.c_str());
  } else {
    memcpy(t->filename, inside.c_str(), inside.size() + 1);
    rc = rdi_build(handle, t);
    memcpy(t->filename, final_name.c_str(), final_name.size() + 1);
    if (rc == 0) {
      if (int32_t err = set_pair_mode(handle, inside.c_str(), 0600))
        rc = system_error(handle, err, final_name.c_str());
    }
    std::vector<std::string> linked;
    for (const char* extension : {".dat", ".idx"}) {
      if (rc != 0) break;
      const std::string to = final_name + extension;
      if (link((inside + extension).c_str(), to.c_str()) != 0) {
        rc = system_error(handle, errno, to.c_str());
        break;
      }
      linked.push_back(to);
    }
    if (rc != 0)
      for (const std::string& name : linked) unlink(name.c_str());
    for (const char* extension : {".dat", ".idx"}) unlink((inside + extension).c_str());
  }
  rmdir(folder.data());
  return rc;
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
    if (int32_t rc = build_owner_only(handle, t)) return rc;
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
