// Adding users to the user table and checking a login against it.
#include "storagedriver/schema/users.h"

#include <string.h>

#include "isam/isam_types.h"
#include "sqlengine/multiplexer/scramble.h"
#include "storagedriver/driver_errors.h"
#include "storagedriver/isam_access.h"
#include "storagedriver/schema/smi_context.h"
#include "storagedriver/schema/system_tables.h"

namespace {

// Looks a user up by name, then either writes a new row or compares scrambled passwords. Both
// entry points check the lengths and fetch the key before find_user opens the user file and reads
// into the one record of the table's definition. smi_adduser goes on only when no row was found,
// smi_checkuser only when one was. For answers 0 and 1 find_user leaves the file open and its
// caller must close it on every path; after any other answer there is nothing to close.
constexpr int32_t kNameMax = 32;
// Positions in the columns array of the user table's definition; they must follow its order.
constexpr int32_t kUsername = 0;
constexpr int32_t kPassword = 1;
constexpr int32_t kDescription = 2;

// The stored form of a password: NUL-padded to 32 bytes and scrambled.
void scramble(const char* password, const char* key, unsigned char out[32]) {
  unsigned char block[32];
  // Without the zeros, leftover stack bytes after a short password would give it a different
  // stored form each time.
  memset(block, 0, sizeof block);
  // The length is not tested here: both callers refuse more than 32 characters first. Exactly 32
  // fill the block and leave no NUL, which does not matter because the block is used by its size.
  memcpy(block, password, strlen(password));
  fake_binary(block, out, 32, key);
  memset(block, 0, sizeof block);
}

int32_t too_long(RDIHandle* handle, const char* what, const char* shown) {
  smi_error(handle, 801, what, shown, kNameMax);
  return 801;
}

// Opens the user file and reads the row of the user into the definition's
// record. 0 found, 1 not found, else the code of the posted failure.
int32_t find_user(RDIHandle* handle, int32_t mode, const char* user) {
  SMIContext* c = handle->smi;
  if (int32_t rc = smi_openfile(handle, SMI_USER, mode)) return rc;
  RDITable* t = c->system_tables[SMI_USER];
  int32_t fd = c->isam_handles[SMI_USER];
  memset(t->record, 0, static_cast<size_t>(t->record_length));
  smi_putstr(user, &t->columns[kUsername]);
  struct keydesc key;
  if (isam_indexinfo(handle, fd, &key, 1) != 0 ||
      isam_start(handle, fd, &key, 0, reinterpret_cast<char*>(t->record), ISR_FIRST) != 0) {
    int32_t rc = isam_error(handle, fd, t->filename);
    smi_closefile(c, SMI_USER);
    return rc;
  }
  // The name is put in again so that the equal read searches for this user whatever isam_start
  // left in the record.
  smi_putstr(user, &t->columns[kUsername]);
  if (isam_read(handle, fd, reinterpret_cast<char*>(t->record), ISR_EQUAL) == 0) return 0;
  if (isam_not_found(fd)) return 1;
  int32_t rc = isam_error(handle, fd, t->filename);
  smi_closefile(c, SMI_USER);
  return rc;
}

}  // namespace

extern "C" {

int32_t smi_adduser(RDIHandle* handle, const char* user, const char* password,
                    const char* description) {
  if (!user) user = "";
  if (!password) password = "";
  if (!description) description = "";
  if (strlen(user) > kNameMax) return too_long(handle, "User", user);
  if (strlen(password) > kNameMax) return too_long(handle, "Password", "****");
  const char* key = smi_passwordkey(handle);
  if (key == nullptr) return 517;
  SMIContext* c = handle->smi;
  int32_t found = find_user(handle, SMI_MODE_UPDATE, user);
  if (found == 0) {
    smi_error(handle, 506);
    smi_closefile(c, SMI_USER);
    return 506;
  }
  if (found != 1) return found;
  RDITable* t = c->system_tables[SMI_USER];
  // The lookup used this same record, so it is cleared before the new row is built in it.
  memset(t->record, 0, static_cast<size_t>(t->record_length));
  smi_putstr(user, &t->columns[kUsername]);
  unsigned char stored[32];
  scramble(password, key, stored);
  smi_putbin(stored, &t->columns[kPassword]);
  // Name and password were measured above, so only the description can still be too long; nothing
  // has been written yet.
  if (int32_t rc = smi_putstr(description, &t->columns[kDescription])) {
    smi_closefile(c, SMI_USER);
    return rc;
  }
  int32_t fd = c->isam_handles[SMI_USER];
  int32_t rc = 0;
  if (isam_write(handle, fd, reinterpret_cast<char*>(t->record)) != 0)
    rc = isam_error(handle, fd, t->filename);
  smi_closefile(c, SMI_USER);
  return rc;
}

int32_t smi_checkuser(RDIHandle* handle) {
  if (strlen(handle->user) > kNameMax) return too_long(handle, "User", handle->user);
  if (strlen(handle->password) > kNameMax) return too_long(handle, "Password", "****");
  // Refused before the key and the file are touched, so the answer is 702 even when password_key
  // is not set.
  if (strcmp(handle->user, "public") == 0) {
    smi_error(handle, 702);
    return 702;
  }
  const char* key = smi_passwordkey(handle);
  if (key == nullptr) return 517;
  SMIContext* c = handle->smi;
  int32_t found = find_user(handle, SMI_MODE_READ, handle->user);
  if (found == 1) {
    smi_closefile(c, SMI_USER);
    smi_error(handle, 702);
    return 702;
  }
  if (found != 0) return found;
  RDITable* t = c->system_tables[SMI_USER];
  unsigned char given[32];
  unsigned char stored[32];
  scramble(handle->password, key, given);
  smi_getbin(&t->columns[kPassword], stored);
  bool same = memcmp(given, stored, sizeof given) == 0;
  memset(given, 0, sizeof given);
  if (!same) {
    smi_closefile(c, SMI_USER);
    smi_error(handle, 702);
    return 702;
  }
  char description[256];
  smi_getstr(&t->columns[kDescription], description, 255);
  // Only a matching login gets here; a failed one leaves the handle's earlier description as it
  // was.
  memcpy(handle->description, description, strlen(description) + 1);
  smi_closefile(c, SMI_USER);
  return 0;
}

}  // extern "C"
