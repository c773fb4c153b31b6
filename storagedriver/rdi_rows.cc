// Row changes: RDIInsert writes a new record, RDIUpdateRow rewrites and
// RDIDeleteRow removes the one record its row id names, each under the
// table's rights, converting values through the columns' put routines.
#include <string.h>

#include <vector>

#include "storagedriver/driver_errors.h"
#include "storagedriver/driver_lock.h"
#include "storagedriver/driver_log.h"
#include "storagedriver/isam_access.h"
#include "storagedriver/qualifiers.h"
#include "storagedriver/rdi_entry_points.h"
#include "storagedriver/rdi_fetch.h"
#include "storagedriver/restriction_values.h"
#include "storagedriver/table_cache.h"

namespace {

constexpr int32_t kSlotDeleteRow = 9;
constexpr int32_t kSlotInsert = 24;
constexpr int32_t kSlotUpdateRow = 39;
constexpr int32_t kModeEqual = 5;
constexpr int32_t kLockedEqual = 0x105;
constexpr int32_t kRecordOrder = -1;
// The ISAM error of a record number that names no live record.
constexpr int kNoLiveRecord = 112;
// ISAM errors of the update without a record lock: a record changed (or
// gone) since it was read, locked elsewhere, deleted, or a file the
// checked rewrite does not take.
constexpr int kErrorChanged = 126;
constexpr int kErrorLocked = 107;
constexpr int kErrorNoRecord = 111;
constexpr int kErrorBadArgument = 102;
// Times a record changed between the unlocked read and the rewrite is read
// again before the locked read takes over.
constexpr int32_t kRereads = 4;
// update_unlocked's answer when the locked read is to do the update.
constexpr int32_t kTakeLock = -1;
// Read-write with manual locking; the transaction bit while in one.
constexpr int32_t kChangeMode = 0x402;
constexpr int32_t kTransactionBit = 4;

constexpr int32_t kPutInsert = 1;
constexpr int32_t kPutUpdate = 2;
constexpr int32_t kPutDelete = 3;

struct Operation {
  const char* tag;
  int32_t slot;
  int32_t call_kind;
  uint32_t privilege;
  const char* right;
};

constexpr Operation kInsert{"[RDIInsert]", kSlotInsert, 14, 2, "insert"};
constexpr Operation kUpdate{"[RDIUpdateRow]", kSlotUpdateRow, 10, 4, "update"};
constexpr Operation kDelete{"[RDIDeleteRow]", kSlotDeleteRow, 7, 8, "delete"};

const char* column_name(const RDIColumn* c) {
  return c->info != nullptr && c->info->column[0] != '\0' ? c->info->column : "NO NAME";
}

// The column a record addresses: the column's own 1-based id from its column
// information, else the record's column id.
int32_t column_number(const RDIQualifier& q) {
  return q.column_info != nullptr && q.column_info->column_id > 0 ? q.column_info->column_id
                                                                  : q.column_id;
}

RDIColumn* addressed_column(RDITable* t, const RDIQualifier& q) {
  return rdi_table_column(t, column_number(q));
}

class Call {
 public:
  Call(RDIIterator* it, const Operation& op) : it_(it), h_(it->handle), op_(op) {
    if (h_->log_mask != 0) {
      rdi_starttimer(h_, op_.slot);
      ++h_->call_count[op_.slot];
    }
    h_->statement = it->statement;
    it->call_kind = op_.call_kind;
  }
  int32_t done(int32_t status, SQLLEN changed = 0) {
    if (h_->log_mask & 2) {
      if (status != 0)
        rdilog(h_, "%s Exit with status %d\n", op_.tag, status);
      else if (op_.slot == kSlotInsert)
        rdilog(h_, "%s Exit with success change_count = %d\n", op_.tag, static_cast<int>(changed));
      else
        rdilog(h_, "%s Exit with success \n", op_.tag);
    }
    if (h_->log_mask != 0) rdi_endtimer(h_, op_.slot);
    return status;
  }
  void log_entry(RDITableInfo* sti, int32_t count, RDIQualifier* records) {
    if (!(h_->log_mask & 1)) return;
    const char* tag = op_.tag;
    rdilog(h_, "%s Entry\n%s  si = (%p)\n%s  sti = (%p)\n", tag, tag, static_cast<void*>(it_), tag,
           static_cast<void*>(sti));
    if (sti != nullptr)
      rdilog(h_, "%s  ->catalog = \"%s\"\n%s  ->schema = \"%s\"\n%s  ->name = \"%s\"\n", tag,
             sti->catalog, tag, sti->schema, tag, sti->name);
    rdilog(h_, "%s  qualifier_count = (%d)\n%s  qualifiers = (%p)\n", tag, count, tag,
           static_cast<void*>(records));
    log_records("qualifier", count, records);
  }
  void log_records(const char* what, int32_t count, RDIQualifier* records) {
    if (!(h_->log_mask & 1)) return;
    for (int32_t i = 0; records != nullptr && i < count; ++i) {
      const RDIQualifier& q = records[i];
      const auto* v = static_cast<const Value*>(q.value);
      if (op_.slot == kSlotInsert && v != nullptr) {
        const char* name = q.column_info ? q.column_info->column : "";
        if (v->type == TW_VALUE_CHAR && v->null_indicator == 0 && v->payload.text != nullptr)
          rdilog(h_, "%s  ->%s isnull(%d) data_type(%d) length (%d) \"%s\"\n", op_.tag, name,
                 v->null_indicator, v->type, v->length, v->payload.text);
        else
          rdilog(h_, "%s  ->%s isnull(%d) data_type(%d) length (%d)\n", op_.tag, name,
                 v->null_indicator, v->type, v->length);
      } else {
        rdilog(h_, "%s  -> %s (%d) column_info (%p) value (%p) column_info2 (%p)\n", op_.tag, what,
               i, static_cast<void*>(q.column_info), q.value, static_cast<void*>(q.column_info2));
      }
    }
  }

  // Gives the iterator its table opened for changes and checks the right.
  // A reset iterator keeps the table of the statement's first execution.
  int32_t open(RDITableInfo* sti) {
    if (it_->attached != 0 && it_->table != nullptr) return 0;
    if (sti == nullptr) return rdierror(h_, 208, op_.tag);
    const int32_t mode = kChangeMode | (h_->in_transaction ? kTransactionBit : 0);
    const int32_t rc = rdi_openfile(it_, sti->catalog, sti->schema, sti->name, RDI_OPEN_FILE, mode);
    if (rc == 4) return rdierror(h_, 215, sti->name);
    if (rc != 0) return rc;
    if (h_->security_level >= 1 && !(it_->table->privileges & op_.privilege))
      return rdierror(h_, 207, op_.right, sti->name);
    return 0;
  }

  // Reads, locked, the record the row id names. 0; 2 when it names none.
  int32_t read_named(int32_t count, RDIQualifier* records) {
    RDITable* t = it_->table;
    int32_t rowid = 0;
    // Only the row the row id names may change: without one, no row is named.
    if (!rdi_named_rowid(records, count, &rowid) || rowid < 1) return 2;
    isam_setrowid(t->id, &rowid);
    if (t->current_index != kRecordOrder) {
      t->current_index = kRecordOrder;
      memset(&t->current_key, 0, sizeof t->current_key);
      if (isam_start(h_, t->id, &t->current_key, 0, reinterpret_cast<char*>(t->record),
                     kModeEqual) < 0) {
        if (isam_not_found(t->id)) return 2;
        return isam_error(h_, t->id, t->filename);
      }
      isam_setrowid(t->id, &rowid);
    }
    if (isam_read(h_, t->id, reinterpret_cast<char*>(t->record), kLockedEqual) < 0) {
      if (isam_not_found(t->id)) return 2;
      return isam_error(h_, t->id, t->filename);
    }
    if (t->has_long_data) reset_longbuffer(it_);
    return 0;
  }

  // Deletes, unread, the record the row id names. 0; 2 when it names none.
  int32_t delete_named(int32_t count, RDIQualifier* records, SQLLEN* changed) {
    RDITable* t = it_->table;
    int32_t rowid = 0;
    if (!rdi_named_rowid(records, count, &rowid) || rowid < 1) return 2;
    if (isam_delrec(h_, t->id, rowid) < 0) {
      if (*isam_errno(t->id) == kNoLiveRecord || isam_not_found(t->id)) return 2;
      return isam_error(h_, t->id, t->filename);
    }
    *changed = 1;
    ++h_->changes_on_disk;
    return 0;
  }

  // Fails the change of a locked record: the lock goes, the status stays.
  int32_t release(int32_t status) {
    isam_relcurr(h_, it_->table->id);
    return status;
  }

  // Stores the column's default (its NULL, counter or stored default text).
  int32_t put_default(RDIColumn* c, int32_t flag) {
    Value* v = load_default(it_, c, c->default_value);
    if (v == nullptr) return 3;
    return put(c, v, flag);
  }
  int32_t put(RDIColumn* c, Value* v, int32_t flag) {
    if (c->put == nullptr) return rdierror(h_, 217, column_name(c));
    c->put_flag = flag;
    return c->put(c, v);
  }

  RDIIterator* it() { return it_; }
  RDIHandle* handle() { return h_; }

 private:
  RDIIterator* it_;
  RDIHandle* h_;
  const Operation& op_;
};

int32_t insert_row(Call& call, RDITableInfo* sti, int32_t count, RDIQualifier* values,
                   SQLLEN* changed) {
  RDIHandle* h = call.handle();
  if (int32_t rc = call.open(sti)) return rc;
  RDITable* t = call.it()->table;
  if (t->record_length > 0) memset(t->record, 0, static_cast<size_t>(t->record_length));
  std::vector<bool> given(static_cast<size_t>(t->column_count > 0 ? t->column_count : 0), false);

  for (int32_t i = 0; values != nullptr && i < count; ++i) {
    RDIColumn* c = addressed_column(t, values[i]);
    if (c == nullptr) return rdierror(h, 216, column_number(values[i]), t->table);
    given[static_cast<size_t>(c->column_id - 1)] = true;
    auto* v = static_cast<Value*>(values[i].value);
    int32_t rc = 0;
    if (v == nullptr) {
      rc = call.put_default(c, kPutInsert);
    } else if (v->null_indicator != 0) {
      if (!c->nullable) return rdierror(h, 213, column_name(c));
      rc = call.put(c, v, kPutInsert);
    }
    if (rc != 0) return rc;
  }
  // A column the statement leaves out gets what its default says (a value,
  // NULL, or the next counter), never the zero bytes of the cleared record.
  for (int32_t n = 0; n < t->column_count; ++n) {
    RDIColumn* c = &t->columns[n];
    if (given[static_cast<size_t>(n)] || c->column_kind == 1 || c->put == nullptr) continue;
    if (int32_t rc = call.put_default(c, kPutInsert)) return rc;
  }
  for (int32_t i = 0; values != nullptr && i < count; ++i) {
    auto* v = static_cast<Value*>(values[i].value);
    if (v == nullptr || v->null_indicator != 0) continue;
    if (int32_t rc = call.put(addressed_column(t, values[i]), v, kPutInsert)) return rc;
  }
  if (isam_write(h, t->id, reinterpret_cast<char*>(t->record)) < 0)
    return isam_error(h, t->id, t->filename);
  *changed = 1;
  ++h->changes_on_disk;
  return 0;
}

// Puts the statement's new values into the table's record. 0, or the
// status of the first value refused.
int32_t apply_modifiers(Call& call, int32_t modifier_count, RDIQualifier* modifiers) {
  RDIHandle* h = call.handle();
  RDITable* t = call.it()->table;
  for (int32_t i = 0; modifiers != nullptr && i < modifier_count; ++i) {
    const RDIQualifier& m = modifiers[i];
    if (m.column_id == RDI_COLUMN_ROW_KEY || m.changed == 0) continue;
    RDIColumn* c = addressed_column(t, m);
    if (c == nullptr) return rdierror(h, 216, column_number(m), t->table);
    auto* v = static_cast<Value*>(m.value);
    int32_t rc = 0;
    if (v == nullptr) {
      rc = call.put_default(c, kPutUpdate);
    } else {
      if (v->null_indicator != 0 && !c->nullable) return rdierror(h, 213, column_name(c));
      rc = call.put(c, v, kPutUpdate);
    }
    if (rc != 0) return rc;
  }
  return 0;
}

// Whether the update can go without a record lock: no long columns (whose
// side files a repeated put would write again), no lock wait (a rewrite
// cannot wait), and no column set to its default (a counter would advance
// at every attempt).
bool unlocked_update(const RDIHandle* h, const RDITable* t, int32_t modifier_count,
                     const RDIQualifier* modifiers) {
  if (t->has_long_data || h->lock_wait != 0) return false;
  for (int32_t i = 0; modifiers != nullptr && i < modifier_count; ++i) {
    if (modifiers[i].column_id != RDI_COLUMN_ROW_KEY && modifiers[i].changed != 0 &&
        modifiers[i].value == nullptr) {
      return false;
    }
  }
  return true;
}

// The update of the named record in two ISAM calls and no lock held between
// them: the record read unlocked, the new values put in, and the rewrite
// made only while the file still holds what was read, so a change another
// made in between is never overwritten (the record is read again) and a
// record another holds locked is refused as the locked read refuses it,
// and tried again as often. 0, 2 when no record is named, kTakeLock, or the
// status of a failure.
int32_t update_unlocked(Call& call, int32_t count, RDIQualifier* qualifiers,
                        int32_t modifier_count, RDIQualifier* modifiers, SQLLEN* changed) {
  RDIHandle* h = call.handle();
  RDITable* t = call.it()->table;
  int32_t rowid = 0;
  if (!rdi_named_rowid(qualifiers, count, &rowid) || rowid < 1) return 2;
  char* record = reinterpret_cast<char*>(t->record);
  thread_local std::vector<char> before;
  before.resize(static_cast<size_t>(t->record_length > 0 ? t->record_length : 1));
  int32_t rereads = 0;
  int32_t retries = 0;
  for (;;) {
    if (isam_data(h, t->id, record, rowid) < 0)
      return *isam_errno(t->id) == kErrorNoRecord ? 2 : kTakeLock;
    memcpy(before.data(), record, before.size());
    if (int32_t rc = apply_modifiers(call, modifier_count, modifiers)) return rc;
    if (isam_rewrecif(h, t->id, rowid, before.data(), static_cast<int32_t>(before.size()),
                      record) == 0) {
      break;
    }
    const int e = *isam_errno(t->id);
    if (e == kErrorChanged && rereads < kRereads) {
      ++rereads;
    } else if (e == kErrorLocked && retries < h->lock_retries) {
      ++retries;
      isam_lock_pause(h);
    } else if (e == kErrorChanged || e == kErrorBadArgument) {
      return kTakeLock;
    } else {
      return isam_error(h, t->id, t->filename);
    }
  }
  *changed = 1;
  ++h->changes_on_disk;
  return 0;
}

int32_t update_row(Call& call, RDITableInfo* sti, int32_t count, RDIQualifier* qualifiers,
                   int32_t modifier_count, RDIQualifier* modifiers, SQLLEN* changed) {
  RDIHandle* h = call.handle();
  if (int32_t rc = call.open(sti)) return rc;
  RDITable* t = call.it()->table;
  if (unlocked_update(h, t, modifier_count, modifiers)) {
    const int32_t rc = update_unlocked(call, count, qualifiers, modifier_count, modifiers, changed);
    if (rc != kTakeLock) return rc;
  }
  if (int32_t rc = call.read_named(count, qualifiers)) return rc;
  if (int32_t rc = apply_modifiers(call, modifier_count, modifiers)) return call.release(rc);
  if (isam_rewcurr(h, t->id, reinterpret_cast<char*>(t->record)) < 0)
    return call.release(isam_error(h, t->id, t->filename));
  isam_relcurr(h, t->id);
  *changed = 1;
  ++h->changes_on_disk;
  return 0;
}

int32_t delete_row(Call& call, RDITableInfo* sti, int32_t count, RDIQualifier* qualifiers,
                   SQLLEN* changed) {
  RDIHandle* h = call.handle();
  if (int32_t rc = call.open(sti)) return rc;
  RDITable* t = call.it()->table;
  // Without long columns nothing of the record is needed: it goes by its
  // number in one call, which refuses a record another holds locked as the
  // locked read does. A lock wait asks for the waiting read.
  if (!t->has_long_data && h->lock_wait == 0) return call.delete_named(count, qualifiers, changed);
  if (int32_t rc = call.read_named(count, qualifiers)) return rc;
  // The engine's delete releases the record's lock itself.
  if (isam_delcurr(h, t->id) < 0) return call.release(isam_error(h, t->id, t->filename));
  *changed = 1;
  ++h->changes_on_disk;
  // The side files of long columns go once the record is gone, so a delete
  // that fails never leaves a record whose long values were removed. The
  // record buffer still holds the names.
  int32_t status = 0;
  for (int32_t n = 0; t->has_long_data && n < t->column_count; ++n) {
    RDIColumn* c = &t->columns[n];
    if ((c->sql_type != SQL_LONGVARCHAR && c->sql_type != SQL_LONGVARBINARY) || c->put == nullptr)
      continue;
    Value* none = setup_value(call.it(), c, nullptr);
    if (none == nullptr) return 1;
    none->null_indicator = -1;
    // A side file left behind is reported; the row stays deleted.
    if (call.put(c, none, kPutDelete) != 0) status = 1;
  }
  return status;
}

}  // namespace

extern "C" {

int32_t RDIInsert(void* iterator, RDITableInfo* sti, int32_t count, RDIQualifier* values,
                  SQLLEN* changed) {
  const tw::pelago::DriverLock driver_lock;
  auto* it = static_cast<RDIIterator*>(iterator);
  if (check_iterator_handle(it, kInsert.tag)) return 3;
  Call call(it, kInsert);
  SQLLEN ignored = 0;
  if (changed == nullptr) changed = &ignored;
  *changed = 0;
  try {
    call.log_entry(sti, count, values);
    const int32_t rc = insert_row(call, sti, count, values, changed);
    return call.done(rc, *changed);
  } catch (...) {
    return call.done(rdierror(it->handle, 204));
  }
}

int32_t RDIUpdateRow(void* iterator, RDITableInfo* sti, int32_t count, RDIQualifier* qualifiers,
                     int32_t modifier_count, RDIQualifier* modifiers, SQLLEN* changed) {
  const tw::pelago::DriverLock driver_lock;
  auto* it = static_cast<RDIIterator*>(iterator);
  if (check_iterator_handle(it, kUpdate.tag)) return 3;
  Call call(it, kUpdate);
  SQLLEN ignored = 0;
  if (changed == nullptr) changed = &ignored;
  try {
    call.log_entry(sti, count, qualifiers);
    if (it->handle->log_mask & 1) {
      rdilog(it->handle, "%s  modifier_count = (%d)\n%s  modifiers = (%p)\n", kUpdate.tag,
             modifier_count, kUpdate.tag, static_cast<void*>(modifiers));
      call.log_records("modifier", modifier_count, modifiers);
    }
    return call.done(update_row(call, sti, count, qualifiers, modifier_count, modifiers, changed));
  } catch (...) {
    return call.done(rdierror(it->handle, 204));
  }
}

int32_t RDIDeleteRow(void* iterator, RDITableInfo* sti, int32_t count, RDIQualifier* qualifiers,
                     SQLLEN* changed) {
  const tw::pelago::DriverLock driver_lock;
  auto* it = static_cast<RDIIterator*>(iterator);
  if (check_iterator_handle(it, kDelete.tag)) return 3;
  Call call(it, kDelete);
  SQLLEN ignored = 0;
  if (changed == nullptr) changed = &ignored;
  try {
    call.log_entry(sti, count, qualifiers);
    return call.done(delete_row(call, sti, count, qualifiers, changed));
  } catch (...) {
    return call.done(rdierror(it->handle, 204));
  }
}

}  // extern "C"
