// GRANT and REVOKE in the dictionary: who may give or take which right, and
// the table and column rows each statement writes or deletes through the
// rights operations of the operation table.
#include <string.h>

#include "isam/isam_types.h"
#include "storagedriver/driver_errors.h"
#include "storagedriver/isam_access.h"
#include "storagedriver/schema/rights.h"
#include "storagedriver/schema/smi_context.h"
#include "storagedriver/schema/system_tables.h"

namespace {

// Privilege codes of a grant (0 is all of them).
constexpr int32_t kDelete = 1;
constexpr int32_t kInsert = 2;
constexpr int32_t kSelect = 3;
constexpr int32_t kUpdate = 4;
constexpr int32_t kReferences = 5;

// Pairs the code a statement carries with the word the rights operations take.
struct Word {
  int32_t code;
  const char* word;
};

// Table rights in the order they are checked and written.
constexpr Word kTableWords[] = {{kSelect, "SELECT"},
                                {kInsert, "INSERT"},
                                {kUpdate, "UPDATE"},
                                {kDelete, "DELETE"},
                                {kReferences, "REFERENCES"}};

// Code 0 matches every word in a list, while code 3 matches SELECT alone.
bool selected(const RDIPrivilegeDef* p, int32_t code) { return p->priv == 0 || p->priv == code; }

int32_t too_long(RDIHandle* handle, const char* what, const char* value, int32_t limit) {
  smi_error(handle, 801, what, value, limit);
  return 801;
}

// Posts the error and answers the same code, so a caller can refuse and return in one step.
int32_t refuse(RDIHandle* handle, int32_t code) {
  smi_error(handle, code);
  return code;
}

// The checks both statements begin with: the names' lengths and the
// grantee's row in the user table (closed again before returning).
int32_t check_names_and_grantee(RDIIterator* iterator, const RDITableInfo* t,
                                const RDIPrivilegeDef* p) {
  RDIHandle* handle = iterator->handle;
  if (strlen(t->catalog) > 10) return too_long(handle, "Catalog", t->catalog, 10);
  if (strlen(t->schema) > 10) return too_long(handle, "Schema", t->schema, 10);
  if (strlen(t->name) > 64) return too_long(handle, "Table", t->name, 64);
  // The column name is optional: a null one marks a statement on the whole table.
  if (p->column_name && strlen(p->column_name) > 64)
    return too_long(handle, "Column", p->column_name, 64);

  SMIContext* c = handle->smi;
  if (int32_t rc = smi_openfile(handle, SMI_USER, SMI_MODE_READ)) return rc;
  RDITable* users = c->system_tables[SMI_USER];
  int32_t file = c->isam_handles[SMI_USER];
  char* record = reinterpret_cast<char*>(users->record);
  memset(users->record, 0, static_cast<size_t>(users->record_length));
  struct keydesc key;
  int32_t rc = 0;
  // The start is made on the cleared record to choose the key. The grantee's name goes into the
  // buffer after it, in time for the equal read.
  if (isam_indexinfo(handle, file, &key, 1) != 0 ||
      isam_start(handle, file, &key, 0, record, ISR_FIRST) != 0) {
    rc = isam_error(handle, file, users->filename);
  } else if ((rc = smi_putstr(p->user ? p->user : "public", &users->columns[0])) == 0 &&
             isam_read(handle, file, record, ISR_EQUAL) != 0) {
    // A grantee who is not there gets the statement's own error, 507; other read failures keep
    // their ISAM error.
    rc = isam_not_found(file) ? refuse(handle, 507) : isam_error(handle, file, users->filename);
  }
  // Every path after the open passes here, and the result is settled before the close.
  smi_closefile(c, SMI_USER);
  return rc;
}

// Whether the connection's user holds every selected table right with its
// grant option: 0 yes, 508 (posted) no, else the failure's code.
int32_t check_table_grantor(RDIIterator* iterator, const RDITableInfo* t,
                            const RDIPrivilegeDef* p) {
  RDIHandle* handle = iterator->handle;
  SMIOperations& ops = handle->smi->ops;
  int32_t holds = 1, grantable = 1;
  for (const Word& w : kTableWords) {
    // The first right that is missing, or held without its grant option, ends the search; the
    // later words cannot change the answer.
    if (!(holds && grantable) || ops.tableprvcheck == nullptr) break;
    if (!selected(p, w.code)) continue;
    // The right is checked for the connection's user, who gives or takes it, and not for the
    // grantee in p->user.
    if (int32_t rc = ops.tableprvcheck(iterator, t->catalog, t->schema, t->name, handle->user,
                                       w.word, &holds, &grantable))
      return rc;
  }
  return holds && grantable ? 0 : refuse(handle, 508);
}

// The same for column rights over the given words; a check that fails
// leaves the right not held. 0, or 509 posted.
int32_t check_column_grantor(RDIIterator* iterator, const RDITableInfo* t,
                             const RDIPrivilegeDef* p, const Word* words, size_t count) {
  RDIHandle* handle = iterator->handle;
  SMIOperations& ops = handle->smi->ops;
  int32_t holds = 1, grantable = 1;
  // Both flags have to survive each selected word, so one missing right refuses the whole
  // statement.
  for (size_t i = 0; i < count && ops.colprvcheck != nullptr && holds && grantable; ++i) {
    if (!selected(p, words[i].code)) continue;
    if (ops.colprvcheck(iterator, t->catalog, t->schema, t->name, p->column_name, words[i].word,
                        &holds, &grantable) != 0)
      holds = 0;
  }
  return holds && grantable ? 0 : refuse(handle, 509);
}

constexpr Word kColumnGrantWords[] = {{kUpdate, "UPDATE"}, {kReferences, "REFERENCES"}};
constexpr Word kColumnRevokeWords[] = {
    {kUpdate, "UPDATE"}, {kReferences, "REFERENCES"}, {kSelect, "SELECT"}};

// The index counts from 0 and must stay below column_count, which answers 0 when there is no
// column_info to read from.
const char* column_name(const RDIIterator* iterator, int32_t i) {
  return iterator->table->column_info[i].column;
}

int32_t column_count(const RDIIterator* iterator) {
  const RDITable* t = iterator->table;
  // Without a loaded table or its column records the count is 0, and the loops over the columns do
  // nothing.
  return t && t->column_info ? t->column_count : 0;
}

// The level and the grantor are checked before anything is written. On a table with three columns
// at level 2, code 0 grants five table rights and 3 * 2 = 6 column rights, while code 4 grants one
// table right and three column rights.
int32_t grant_table(RDIIterator* iterator, const RDITableInfo* t, const RDIPrivilegeDef* p) {
  RDIHandle* handle = iterator->handle;
  SMIOperations& ops = handle->smi->ops;
  if (handle->security_level < 1) return refuse(handle, 510);
  if (int32_t rc = check_table_grantor(iterator, t, p)) return rc;
  for (const Word& w : kTableWords) {
    if (!selected(p, w.code) || ops.tableprvgrant == nullptr) continue;
    // A failure ends the statement at this word, and the rights granted before it are not taken
    // back here.
    if (int32_t rc = ops.tableprvgrant(iterator, t->catalog, t->schema, t->name, p->user, w.word,
                                       p->with_grant_option))
      return rc;
  }
  // Column rights exist from level 2 on. Only UPDATE and REFERENCES are written per column, so a
  // grant of SELECT, INSERT or DELETE stops at the table rights.
  if (handle->security_level > 1 && ops.colprvgrant != nullptr) {
    for (int32_t i = 0; i < column_count(iterator); ++i) {
      for (const Word& w : kColumnGrantWords) {
        if (!selected(p, w.code)) continue;
        if (int32_t rc = ops.colprvgrant(iterator, t->catalog, t->schema, t->name,
                                         column_name(iterator, i), p->user, w.word,
                                         p->with_grant_option))
          return rc;
      }
    }
  }
  return 0;
}

// Code 0 means UPDATE and REFERENCES here, the two words of the column list. For each word the
// column right is written first and the matching table right after it.
int32_t grant_column(RDIIterator* iterator, const RDITableInfo* t, const RDIPrivilegeDef* p) {
  RDIHandle* handle = iterator->handle;
  SMIOperations& ops = handle->smi->ops;
  if (handle->security_level < 2) return refuse(handle, 511);
  if (int32_t rc = check_column_grantor(iterator, t, p, kColumnGrantWords, 2)) return rc;
  for (const Word& w : kColumnGrantWords) {
    if (!selected(p, w.code) || ops.colprvgrant == nullptr) continue;
    if (int32_t rc = ops.colprvgrant(iterator, t->catalog, t->schema, t->name, p->column_name,
                                     p->user, w.word, p->with_grant_option))
      return rc;
    // A right on a column to update (or reference) carries the same right
    // on the table, not grantable.
    int32_t holds = 0;
    // This asks about the grantee, not the grantor, and passes no place for the grant option
    // because only the right itself matters.
    if (ops.tableprvcheck != nullptr) {
      if (int32_t rc = ops.tableprvcheck(iterator, t->catalog, t->schema, t->name, p->user,
                                         w.word, &holds, nullptr))
        return rc;
    }
    // A table right the grantee already has is left as it is, its grant option included. Otherwise
    // one is added with the option 0, whatever the statement asked for on the column.
    if (!holds && ops.tableprvgrant != nullptr) {
      if (int32_t rc =
              ops.tableprvgrant(iterator, t->catalog, t->schema, t->name, p->user, w.word, 0))
        return rc;
    }
  }
  return 0;
}

// The grantor needs the same rights with grant option as for giving them. The table rights go
// first, then the matching rights on each loaded column.
int32_t revoke_table(RDIIterator* iterator, const RDITableInfo* t, const RDIPrivilegeDef* p) {
  RDIHandle* handle = iterator->handle;
  SMIOperations& ops = handle->smi->ops;
  if (handle->security_level < 1) return refuse(handle, 510);
  if (int32_t rc = check_table_grantor(iterator, t, p)) return rc;
  for (const Word& w : kTableWords) {
    if (!selected(p, w.code) || ops.tableprvrevoke == nullptr) continue;
    if (int32_t rc =
            ops.tableprvrevoke(iterator, t->catalog, t->schema, t->name, p->user, w.word))
      return rc;
  }
  if (ops.colprvrevoke == nullptr) return 0;
  // Unlike grant_table, this does not ask for level 2, so column rights are removed along with the
  // table right at level 1 too.
  for (int32_t i = 0; i < column_count(iterator); ++i) {
    // This list also holds SELECT, so revoking SELECT on a table reaches the columns although
    // grant_table writes no such column rights.
    for (const Word& w : kColumnRevokeWords) {
      if (!selected(p, w.code)) continue;
      if (int32_t rc = ops.colprvrevoke(iterator, t->catalog, t->schema, t->name,
                                        column_name(iterator, i), p->user, w.word))
        return rc;
    }
  }
  return 0;
}

int32_t revoke_column(RDIIterator* iterator, const RDITableInfo* t, const RDIPrivilegeDef* p) {
  RDIHandle* handle = iterator->handle;
  SMIOperations& ops = handle->smi->ops;
  if (handle->security_level < 2) return refuse(handle, 511);
  if (int32_t rc = check_column_grantor(iterator, t, p, kColumnRevokeWords, 3)) return rc;
  if (ops.colprvrevoke == nullptr) return 0;
  // Only column rights are removed. The table right that grant_column may have added beside them
  // stays in place.
  for (const Word& w : kColumnGrantWords) {
    if (!selected(p, w.code)) continue;
    if (int32_t rc = ops.colprvrevoke(iterator, t->catalog, t->schema, t->name, p->column_name,
                                      p->user, w.word))
      return rc;
  }
  return 0;
}

}  // namespace

extern "C" {

int32_t smi_grant(RDIIterator* iterator, RDITableInfo* table, RDIPrivilegeDef* privilege) {
  // The names and the grantee are checked before either branch runs, so a statement refused here
  // has changed no rights.
  if (int32_t rc = check_names_and_grantee(iterator, table, privilege)) return rc;
  return privilege->column_name == nullptr ? grant_table(iterator, table, privilege)
                                           : grant_column(iterator, table, privilege);
}

int32_t smi_revoke(RDIIterator* iterator, RDITableInfo* table, RDIPrivilegeDef* privilege) {
  if (int32_t rc = check_names_and_grantee(iterator, table, privilege)) return rc;
  // A statement without a column takes rights on the table and on its columns; one with a column
  // touches that column alone.
  return privilege->column_name == nullptr ? revoke_table(iterator, table, privilege)
                                           : revoke_column(iterator, table, privilege);
}

}  // extern "C"
