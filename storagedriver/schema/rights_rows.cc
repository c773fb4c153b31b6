// The rows of the two rights tables: tableprv holds rights on whole tables,
// columnprv rights on single columns. Both are keyed on the names, the
// grantee and the privilege word, so each right has one row whoever granted
// it; the check, grant, revoke and catalogue of each table share one
// routine that knows where its fields lie.
#include <string.h>

#include "isam/isam_types.h"
#include "storagedriver/driver_errors.h"
#include "storagedriver/isam_access.h"
#include "storagedriver/schema/rights.h"
#include "storagedriver/schema/smi_context.h"
#include "storagedriver/schema/system_tables.h"

namespace {

// Answers who holds a right, writes, deletes and lists rights, on whole tables and single columns
// by the same code. The exported functions pack the names into a Names, choose kTableRights or
// kColumnRights and call a shared routine; smi_tablecreator does its own lookups. A lookup opens
// the file, selects key 1 with start_key and then calls read_right, in that order. The key is
// built in the definition's record and the row read lands in that same buffer, so a row's fields
// must be looked at before the next key is put.
constexpr const char* kPublic = "public";

// Where the fields of one rights table lie: its system-table number and the
// positions of its columns (column -1 for the table without one).
struct RightsTable {
  int32_t n;
  int32_t column;
  int32_t grantor;
  int32_t grantee;
  int32_t privilege;
  int32_t grantable;
};

// Positions count from 0, and put_key relies on catalog, schema and table being 0 to 2 in both
// tables. The column name at 3 moves the later fields up by one: the grantee is 4 in tableprv and
// 5 in columnprv.
constexpr RightsTable kTableRights = {SMI_TABLEPRV, -1, 3, 4, 5, 6};
constexpr RightsTable kColumnRights = {SMI_COLUMNPRV, 3, 4, 5, 6, 7};

// The names of one right.
struct Names {
  const char* catalog;
  const char* schema;
  const char* table;
  const char* column;
};

const char* text(const char* name) { return name ? name : ""; }

RDITable* definition(RDIHandle* handle, const RightsTable& r) {
  return handle->smi->system_tables[r.n];
}

RDIColumn* field(RDIHandle* handle, const RightsTable& r, int32_t column) {
  return &definition(handle, r)->columns[column];
}

char* record(RDIHandle* handle, const RightsTable& r) {
  return reinterpret_cast<char*>(definition(handle, r)->record);
}

// Puts the names, the grantee and the word: the whole key of a right.
int32_t put_key(RDIHandle* handle, const RightsTable& r, const Names& names,
                const char* grantee, const char* privilege) {
  const char* values[] = {names.catalog, names.schema, names.table};
  for (int32_t i = 0; i < 3; ++i)
    if (int32_t rc = smi_putstr(text(values[i]), field(handle, r, i))) return rc;
  if (r.column >= 0)
    if (int32_t rc = smi_putstr(text(names.column), field(handle, r, r.column))) return rc;
  // A null grantee means "public", but an empty one stays empty: catalogue_start passes "" so that
  // its start key names no grantee.
  if (int32_t rc = smi_putstr(grantee ? grantee : kPublic, field(handle, r, r.grantee))) return rc;
  return smi_putstr(text(privilege), field(handle, r, r.privilege));
}

// Positions the file on its key 1 so that equal reads find rows by key.
int32_t start_key(RDIHandle* handle, const RightsTable& r, int32_t file) {
  struct keydesc key;
  // Length 0 takes the key in whole, and ISR_FIRST ignores what the record holds, so no key need
  // be put beforehand. The call matters for selecting key 1, by which the later ISR_EQUAL reads
  // search.
  if (isam_indexinfo(handle, file, &key, 1) != 0 ||
      isam_start(handle, file, &key, 0, record(handle, r), ISR_FIRST) != 0)
    return isam_error(handle, file, definition(handle, r)->filename);
  return 0;
}

// Reads the row of the key by equality: 0 found, 1 not found, else the
// posted failure's code.
int32_t read_right(RDIHandle* handle, const RightsTable& r, int32_t file, const Names& names,
                   const char* grantee, const char* privilege, int32_t mode) {
  // The key is put afresh on each call, since the record may hold an earlier key or row. Callers
  // take a result above 1 as a failure, so 1 is kept for a missing row.
  if (int32_t rc = put_key(handle, r, names, grantee, privilege)) return rc;
  if (isam_read(handle, file, record(handle, r), mode) == 0) return 0;
  if (isam_not_found(file)) return 1;
  return isam_error(handle, file, definition(handle, r)->filename);
}

// Compares a field of the row now in the record, case and all; it means something only after a
// successful read and before the next put_key.
bool reads(RDIHandle* handle, const RightsTable& r, int32_t column, const char* expected) {
  char value[64];
  smi_getstr(field(handle, r, column), value, 33);
  return strcmp(value, expected) == 0;
}

// Looks for the user's own row first and for one of "public" only when there is none. The grant
// option thus comes from the user's row when both exist: NO there and YES for "public" give holds
// 1 and grantable 0.
int32_t check(RDIIterator* iterator, const RightsTable& r, const Names& names, const char* user,
              const char* privilege, int32_t* holds, int32_t* grantable) {
  RDIHandle* handle = iterator->handle;
  SMIContext* c = handle->smi;
  *holds = 0;
  // The owner's blanket rights have no row to find, so they are answered before the file is
  // opened, whatever the privilege word.
  if (c->owner_all_rights && user != nullptr && strcmp(user, c->owner) == 0) {
    *holds = 1;
    if (grantable) *grantable = 1;
    return 0;
  }
  if (int32_t rc = smi_openfile(handle, r.n, SMI_MODE_READ)) return rc;
  int32_t file = c->isam_handles[r.n];
  if (int32_t rc = start_key(handle, r, file)) return rc;
  int32_t found = 1;
  if (user != nullptr) {
    found = read_right(handle, r, file, names, user, privilege, ISR_EQUAL);
    if (found > 1) return found;
  }
  if (found == 1) {
    found = read_right(handle, r, file, names, kPublic, privilege, ISR_EQUAL);
    if (found > 1) return found;
  }
  // Neither row exists: this is still a success, with holds at 0 and grantable left as the caller
  // set it.
  if (found != 0) return 0;
  *holds = 1;
  if (grantable) *grantable = reads(handle, r, r.grantable, "YES") ? 1 : 0;
  return 0;
}

// Does not look for the right first; the write itself reports a duplicate key. Granting SELECT
// with the grant option to a user who holds it without answers 0 and leaves the row at NO.
int32_t grant(RDIIterator* iterator, const RightsTable& r, const Names& names,
              const char* grantee, const char* privilege, int32_t grantable) {
  RDIHandle* handle = iterator->handle;
  SMIContext* c = handle->smi;
  if (int32_t rc = smi_openfile(handle, r.n, SMI_MODE_UPDATE)) return rc;
  int32_t file = c->isam_handles[r.n];
  RDITable* t = definition(handle, r);
  // The shared record may still hold the last row read; clearing it keeps old bytes out of the new
  // row.
  memset(t->record, 0, static_cast<size_t>(t->record_length));
  if (int32_t rc = put_key(handle, r, names, grantee, privilege)) return rc;
  if (int32_t rc = smi_putstr(handle->user, field(handle, r, r.grantor))) return rc;
  if (int32_t rc = smi_putstr(grantable ? "YES" : "NO", field(handle, r, r.grantable))) return rc;
  if (isam_write(handle, file, record(handle, r)) == 0) return 0;
  // The right is held already: its row, with its grantor and grant
  // option, stays as it is.
  if (*isam_errno(file) == 100) return 0;
  return isam_error(handle, file, t->filename);
}

int32_t revoke(RDIIterator* iterator, const RightsTable& r, const Names& names,
               const char* grantee, const char* privilege) {
  RDIHandle* handle = iterator->handle;
  SMIContext* c = handle->smi;
  if (int32_t rc = smi_openfile(handle, r.n, SMI_MODE_UPDATE)) return rc;
  int32_t file = c->isam_handles[r.n];
  if (int32_t rc = start_key(handle, r, file)) return rc;
  // The row is locked as it is read, so it cannot change before isam_delcurr deletes it as the
  // current row.
  int32_t found = read_right(handle, r, file, names, grantee, privilege, ISR_EQUAL | ISR_LOCK);
  if (found == 1) return 0;
  if (found != 0) return found;
  int32_t rc = 0;
  // The error is reported before isam_release, which runs after a failed delete too so that the
  // lock is not left behind.
  if (isam_delcurr(handle, file) != 0) rc = isam_error(handle, file, definition(handle, r)->filename);
  isam_release(handle, file);
  return rc;
}

int32_t too_long(RDIHandle* handle, const char* what, const char* value, int32_t limit) {
  smi_error(handle, 801, what, value, limit);
  return 801;
}

// 801 for the first name over its limit.
int32_t check_lengths(RDIHandle* handle, const Names& names, bool with_column) {
  // The limits are inclusive and count bytes: a catalog name of 10 passes and one of 11 fails. A
  // null name counts as empty.
  if (strlen(text(names.catalog)) > 10) return too_long(handle, "Catalog", names.catalog, 10);
  if (strlen(text(names.schema)) > 10) return too_long(handle, "Schema", names.schema, 10);
  if (strlen(text(names.table)) > 64) return too_long(handle, "Table", names.table, 64);
  if (with_column && strlen(text(names.column)) > 64)
    return too_long(handle, "Column", names.column, 64);
  return 0;
}

// A catalogue of rights reads its own handle of the file, kept in the
// definition's id from the start to the close hook.
int32_t catalogue_start(RDIIterator* iterator, const RightsTable& r, const Names& names,
                        RDICatalogueFetchFn fetch, RDICloseHook close) {
  RDIHandle* handle = iterator->handle;
  if (int32_t rc = check_lengths(handle, names, r.column >= 0)) return rc;
  RDITable* t = definition(handle, r);
  iterator->catalogue_fetch = fetch;
  iterator->close = close;
  iterator->table = t;
  // This handle is separate from the one in isam_handles, so a check or grant between two fetches
  // does not move the catalogue's position.
  t->id = open_file(handle, t->filename, sizeof t->filename, 0);
  // catalogue_close takes only -1 as nothing open, so the failed handle is replaced once it has
  // been reported.
  if (t->id < 0) {
    int32_t rc = isam_error(handle, t->id, t->filename);
    t->id = -1;
    return rc;
  }
  memset(t->record, 0, static_cast<size_t>(t->record_length));
  if (int32_t rc = put_key(handle, r, names, "", "")) return rc;
  struct keydesc key;
  if (isam_indexinfo(handle, t->id, &key, 1) == 0 &&
      isam_start(handle, t->id, &key, 0, record(handle, r), ISR_GTEQ) == 0)
    return 0;
  // No row at or after the key means an empty catalogue, not a failure. The file stays open in id
  // for the close hook.
  if (isam_not_found(t->id)) {
    iterator->end_of_data = 1;
    return 2;
  }
  return isam_error(handle, t->id, t->filename);
}

// The next row the connection's user may see: granted by the user, to the
// user or to "public".
int32_t catalogue_fetch(RDIIterator* iterator, const RightsTable& r) {
  RDIHandle* handle = iterator->handle;
  RDITable* t = definition(handle, r);
  // The first ISR_NEXT gives the row the start landed on. The names are not compared again: they
  // only fixed the start, so rows of later tables follow until the file ends.
  for (;;) {
    if (isam_read(handle, t->id, record(handle, r), ISR_NEXT) != 0) {
      if (isam_not_found(t->id)) return 2;
      return isam_error(handle, t->id, t->filename);
    }
    if (reads(handle, r, r.grantor, handle->user) || reads(handle, r, r.grantee, handle->user) ||
        reads(handle, r, r.grantee, kPublic))
      return 0;
  }
}

int32_t catalogue_close(RDIIterator* iterator, const RightsTable& r) {
  RDITable* t = definition(iterator->handle, r);
  // The -1 makes a second close, or one after a failed open, do nothing.
  if (t->id != -1) isam_close(iterator->handle, t->id);
  t->id = -1;
  return 0;
}

}  // namespace

extern "C" {

int32_t smi_tableprvcheck(RDIIterator* iterator, const char* catalog, const char* schema,
                          const char* table, const char* user, const char* privilege,
                          int32_t* holds, int32_t* grantable) {
  return check(iterator, kTableRights, {catalog, schema, table, nullptr}, user, privilege, holds,
               grantable);
}

const char* const smi_creator_rights[5] = {"SELECT", "DELETE", "INSERT", "UPDATE", "REFERENCES"};

// Wants a row whose grantee and grantor are both the user, so neither the owner's blanket rights
// nor a "public" row counts. One is enough: with SELECT gone or granted by another, the loop goes
// on to DELETE and the words after it.
int32_t smi_tablecreator(RDIIterator* iterator, const char* catalog, const char* schema,
                         const char* table, int32_t* is_creator) {
  RDIHandle* handle = iterator->handle;
  SMIContext* c = handle->smi;
  const RightsTable& r = kTableRights;
  *is_creator = 0;
  if (int32_t rc = smi_openfile(handle, r.n, SMI_MODE_READ)) return rc;
  const int32_t file = c->isam_handles[r.n];
  if (int32_t rc = start_key(handle, r, file)) return rc;
  for (const char* word : smi_creator_rights) {
    const int32_t found =
        read_right(handle, r, file, {catalog, schema, table, nullptr}, handle->user, word, ISR_EQUAL);
    if (found > 1) return found;
    if (found == 0 && reads(handle, r, r.grantor, handle->user)) {
      *is_creator = 1;
      return 0;
    }
  }
  return 0;
}

int32_t smi_tableprvgrant(RDIIterator* iterator, const char* catalog, const char* schema,
                          const char* table, const char* grantee, const char* privilege,
                          int32_t grantable) {
  return grant(iterator, kTableRights, {catalog, schema, table, nullptr}, grantee, privilege,
               grantable);
}

int32_t smi_tableprvrevoke(RDIIterator* iterator, const char* catalog, const char* schema,
                           const char* table, const char* grantee, const char* privilege) {
  return revoke(iterator, kTableRights, {catalog, schema, table, nullptr}, grantee, privilege);
}

int32_t smi_tableprvs(RDIIterator* iterator, const char* catalog, const char* schema,
                      const char* table) {
  // The hooks must belong to the same rights table as the descriptor, since each names its
  // descriptor itself; a mixed pair would read and close the other definition's file.
  return catalogue_start(iterator, kTableRights, {catalog, schema, table, nullptr},
                         smi_tableprv_fetch, smi_tableprv_close);
}

int32_t smi_tableprv_fetch(RDIIterator* iterator) {
  return catalogue_fetch(iterator, kTableRights);
}

int32_t smi_tableprv_close(RDIIterator* iterator) {
  return catalogue_close(iterator, kTableRights);
}

int32_t smi_colprvcheck(RDIIterator* iterator, const char* catalog, const char* schema,
                        const char* table, const char* column, const char* privilege,
                        int32_t* holds, int32_t* grantable) {
  // Apart from the owner's blanket rights, only columnprv is read: a right on the whole table does
  // not show here, and a caller that accepts either must also ask smi_tableprvcheck.
  return check(iterator, kColumnRights, {catalog, schema, table, column}, iterator->handle->user,
               privilege, holds, grantable);
}

int32_t smi_colprvgrant(RDIIterator* iterator, const char* catalog, const char* schema,
                        const char* table, const char* column, const char* grantee,
                        const char* privilege, int32_t grantable) {
  return grant(iterator, kColumnRights, {catalog, schema, table, column}, grantee, privilege,
               grantable);
}

int32_t smi_colprvrevoke(RDIIterator* iterator, const char* catalog, const char* schema,
                         const char* table, const char* column, const char* grantee,
                         const char* privilege) {
  return revoke(iterator, kColumnRights, {catalog, schema, table, column}, grantee, privilege);
}

int32_t smi_colprvs(RDIIterator* iterator, const char* catalog, const char* schema,
                    const char* table, const char* column) {
  return catalogue_start(iterator, kColumnRights, {catalog, schema, table, column},
                         smi_colprvs_fetch, smi_colprvs_close);
}

int32_t smi_colprvs_fetch(RDIIterator* iterator) {
  return catalogue_fetch(iterator, kColumnRights);
}

int32_t smi_colprvs_close(RDIIterator* iterator) {
  return catalogue_close(iterator, kColumnRights);
}

}  // extern "C"
