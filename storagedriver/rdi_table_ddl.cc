// Table DDL of the storage interface: RDICreateTable, RDIDropTable,
// RDIAddColumn and RDIDropColumn. The schema manager records each change
// in the dictionary; these entry points bring the table's ISAM files into
// line: a new table's pair is built, a dropped one erased, and a column
// change copies every record into a pair of the new layout that then takes
// the table's name. A column change whose file work fails puts the
// dictionary rows back, so dictionary and files always agree.
#include <string.h>

#include <string>
#include <vector>

#include "isam/isam_types.h"
#include "storagedriver/driver_errors.h"
#include "storagedriver/driver_lock.h"
#include "storagedriver/driver_log.h"
#include "storagedriver/isam_access.h"
#include "storagedriver/qualifiers.h"
#include "storagedriver/rdi_ddl.h"
#include "storagedriver/rdi_entry_points.h"
#include "storagedriver/restriction_values.h"
#include "storagedriver/schema/smi_context.h"
#include "storagedriver/schema/table_snapshot.h"
#include "storagedriver/table_cache.h"

namespace {

using tw::rdi_ddl::Call;
using tw::rdi_ddl::IsamFile;
using tw::rdi_ddl::kExclusive;
using tw::rdi_ddl::kMappedFile;
using tw::rdi_ddl::load_definition;
using tw::rdi_ddl::may_change_table;
using tw::rdi_ddl::not_available;
using tw::rdi_ddl::run_call;
using tw::rdi_ddl::TemporaryPair;

constexpr int32_t kSlotAddColumn = 0;
constexpr int32_t kSlotCreateTable = 7;
constexpr int32_t kSlotDropColumn = 11;
constexpr int32_t kSlotDropTable = 13;
constexpr int32_t kKindAddColumn = 1;
constexpr int32_t kKindCreateTable = 5;
constexpr int32_t kKindDropColumn = 8;
constexpr int32_t kKindDropTable = 9;

constexpr int32_t kPutInsert = 1;
constexpr int32_t kPutDelete = 3;

SMIOperations* operations(RDIHandle* h) { return h->smi != nullptr ? &h->smi->ops : nullptr; }

bool is_long(const RDIColumn& c) {
  return c.sql_type == SQL_LONGVARCHAR || c.sql_type == SQL_LONGVARBINARY;
}

// Positions a file at its first record in record-number order, so a copy
// keeps the records' order and sees records an index leaves out.
// 0, 1 for an empty file, else 3 posted.
int32_t start_in_record_order(RDIHandle* h, const IsamFile& file, char* record) {
  struct keydesc order;
  memset(&order, 0, sizeof order);
  if (isam_start(h, file.fd(), &order, 0, record, ISR_FIRST) == 0) return 0;
  if (isam_not_found(file.fd())) return 1;
  return isam_error(h, file.fd(), file.name());
}

// Reads the next record: 0, 1 at the end of the file, else 3 posted.
int32_t read_next(RDIHandle* h, const IsamFile& file, char* record) {
  if (isam_read(h, file.fd(), record, ISR_NEXT) == 0) return 0;
  if (isam_not_found(file.fd())) return 1;
  return isam_error(h, file.fd(), file.name());
}

// Puts a NULL through a long column's put routine for a delete, so its
// type removes the side file the field names.
int32_t remove_side_file(RDIIterator* it, RDIColumn* c) {
  if (c->put == nullptr) return 0;
  Value* none = setup_value(it, c, nullptr);
  if (none == nullptr) return RDI_ERROR;
  none->null_indicator = -1;
  c->put_flag = kPutDelete;
  return c->put(c, none) != 0 ? RDI_ERROR : 0;
}

// The new pair of a column change: built from the iterator's new
// definition at a temporary name beside the table's file and opened
// exclusively.
int32_t build_new_pair(RDIIterator* it, const char* beside, TemporaryPair* temporary,
                       IsamFile* file) {
  RDIHandle* h = it->handle;
  RDITable* t = it->table;
  if (int32_t rc = temporary->make(beside)) return rc;
  if (strlen(temporary->name()) >= sizeof t->filename)
    return system_error(h, ENAMETOOLONG, temporary->name());
  char table_file[sizeof t->filename];
  memcpy(table_file, t->filename, sizeof table_file);
  snprintf(t->filename, sizeof t->filename, "%s", temporary->name());
  const int32_t built = rdi_build(h, t);
  memcpy(t->filename, table_file, sizeof table_file);
  if (built != 0) return built;
  return file->open(temporary->name(), kExclusive);
}

// Puts the pair at temporary in place of the table's pair at table_file:
// the old pair moves aside, the new one takes its name, the old one is
// erased. A failure before the new pair is in place leaves the old pair
// under its name. 0; 1 when only the old pair could not be erased (the
// change stands); else 3 posted.
int32_t swap_pairs(RDIHandle* h, const std::string& table_file, TemporaryPair* temporary) {
  TemporaryPair aside(h);
  if (int32_t rc = aside.make(table_file.c_str())) return rc;
  if (isam_rename(h, table_file.c_str(), aside.name()) < 0)
    return isam_error(h, -1, table_file.c_str());
  if (isam_rename(h, temporary->name(), table_file.c_str()) < 0) {
    const int32_t rc = isam_error(h, -1, table_file.c_str());
    if (isam_rename(h, aside.name(), table_file.c_str()) < 0) {
      // The old pair stays where it went; keep it there.
      isam_error(h, -1, aside.name());
      aside.keep();
    }
    return rc;
  }
  temporary->keep();
  if (isam_erase(h, aside.name()) < 0) {
    isam_error(h, -1, table_file.c_str());
    aside.keep();
    return 1;
  }
  return 0;
}

// The rest of a column change once the dictionary holds the new layout:
// the iterator's definition is the new one; copy(old record, new record)
// makes each new record. On a failure the temporary pair is removed and
// the table's own pair is as it was.
template <class Copy>
int32_t rewrite_records(RDIIterator* it, IsamFile* old_file, int32_t old_length, Copy&& copy) {
  RDIHandle* h = it->handle;
  RDITable* t = it->table;
  // The pair that was opened (a data_path retry may have found it there).
  const std::string table_file = old_file->name();
  TemporaryPair temporary(h);
  IsamFile new_file(h);
  if (int32_t rc = build_new_pair(it, table_file.c_str(), &temporary, &new_file)) return rc;
  memset(t->record, 0, static_cast<size_t>(t->record_length) + 1);
  const size_t room = static_cast<size_t>(old_length > t->record_length ? old_length
                                                                        : t->record_length);
  std::vector<char> old_record(room + 1, '\0');
  int32_t rc = start_in_record_order(h, *old_file, old_record.data());
  while (rc == 0) {
    rc = read_next(h, *old_file, old_record.data());
    if (rc != 0) break;
    if (int32_t failed = copy(old_record.data())) return failed;
    if (isam_write(h, new_file.fd(), reinterpret_cast<char*>(t->record)) < 0)
      return isam_error(h, new_file.fd(), table_file.c_str());
  }
  if (rc != 1) return rc;
  if (int32_t failed = old_file->close()) return failed;
  if (int32_t failed = new_file.close()) return failed;
  cachefree(it);
  cacheclear(h);
  return swap_pairs(h, table_file, &temporary);
}

// Puts the dictionary rows back after a failed column change.
int32_t undo(RDIIterator* it, RDITableInfo* sti, const SMITableSnapshot& snapshot,
             int32_t status) {
  RDIHandle* h = it->handle;
  cachefree(it);
  cacheclear(h);
  smi_snapshot_restore(h, sti, snapshot);
  cacheclear(h);
  return status;
}

int32_t create_table(Call& call, RDITableInfo* sti, int32_t column_count, RDIColumnDef* columns,
                     int32_t key_count, RDIPrimaryKeyDef* keys, int32_t definition_count,
                     RDITableDef* definitions) {
  RDIIterator* it = call.it();
  RDIHandle* h = call.handle();
  SMIOperations* ops = operations(h);
  if (ops == nullptr || ops->tablecreate == nullptr) return not_available(h, "CREATE TABLE");
  if (sti == nullptr) return rdierror(h, 208, call.tag());
  cacheclear(h);
  if (ops->tablecreate(it, sti, column_count, columns, key_count, keys, definition_count,
                       definitions) != 0)
    return RDI_ERROR;
  auto forget = [&](int32_t status) {
    cachefree(it);
    cacheclear(h);
    if (ops->tabledrop != nullptr) ops->tabledrop(it, sti);
    return status;
  };
  if (load_definition(it, sti) != 0) return forget(RDI_ERROR);
  bool mapped = false;
  for (int32_t i = 0; definitions != nullptr && i < definition_count; ++i) {
    if (definitions[i].definition_type == RDI_TABLE_DEF_FILE_NAME &&
        definitions[i].file_name[0] != '\0')
      mapped = true;
  }
  if (!mapped) {
    RDITable* t = it->table;
    // A pair that was there before is never ours to remove.
    const bool existed = tw::rdi_ddl::pair_exists(t->filename);
    if (rdi_build(h, t) != 0) {
      if (!existed && tw::rdi_ddl::pair_exists(t->filename)) isam_erase(h, t->filename);
      return forget(RDI_ERROR);
    }
  }
  cachefree(it);
  return 0;
}

int32_t drop_table(Call& call, RDITableInfo* sti) {
  RDIIterator* it = call.it();
  RDIHandle* h = call.handle();
  SMIOperations* ops = operations(h);
  if (ops == nullptr || ops->tabledrop == nullptr) return not_available(h, "DROP TABLE");
  if (sti == nullptr) return rdierror(h, 208, call.tag());
  cacheclear(h);
  if (load_definition(it, sti) != 0) return RDI_ERROR;
  if (may_change_table(it, "DROP TABLE") != 0) return RDI_ERROR;
  RDITable* t = it->table;
  int32_t status = 0;
  if (!(t->table_flags & kMappedFile)) {
    IsamFile file(h);
    if (file.open(t->filename, kExclusive) != 0) {
      // A table whose data file is gone still leaves the dictionary.
      if (*isam_errno(-1) != ENOENT) return RDI_ERROR;
      status = RDI_ERROR;
    } else {
      if (t->has_long_data) {
        // Every record's side files go before the pair is erased.
        const int32_t kept_id = t->id;
        t->id = file.fd();
        char* record = reinterpret_cast<char*>(t->record);
        int32_t rc = start_in_record_order(h, file, record);
        while (rc == 0 && (rc = read_next(h, file, record)) == 0) {
          for (int32_t n = 0; n < t->column_count && rc == 0; ++n)
            if (is_long(t->columns[n])) rc = remove_side_file(it, &t->columns[n]);
        }
        t->id = kept_id;
        if (rc == RDI_ERROR) return RDI_ERROR;
      }
      if (file.close() != 0) return RDI_ERROR;
      if (isam_erase(h, t->filename) < 0) return isam_error(h, -1, t->filename);
    }
  }
  const int32_t dropped = ops->tabledrop(it, sti);
  cachefree(it);
  cacheclear(h);
  it->table = nullptr;
  if (dropped != 0) return RDI_ERROR;
  return status;
}

int32_t add_column(Call& call, RDITableInfo* sti, int32_t count, RDIColumnDef* columns) {
  RDIIterator* it = call.it();
  RDIHandle* h = call.handle();
  SMIOperations* ops = operations(h);
  if (ops == nullptr || ops->columncheck == nullptr) return not_available(h, "COLUMN CHECK");
  if (sti == nullptr) return rdierror(h, 208, call.tag());
  if (ops->columncheck(it, sti, count, columns, 0, nullptr) != 0) return RDI_ERROR;
  cacheclear(h);
  if (load_definition(it, sti) != 0) return RDI_ERROR;
  if (may_change_table(it, "ALTER TABLE") != 0) return RDI_ERROR;
  const uint32_t flags = it->table->table_flags;
  const int32_t old_columns = it->table->column_count;
  IsamFile old_file(h);
  int32_t keys = 0;
  int32_t old_length = 0;
  if (old_file.open(it->table->filename, kExclusive) != 0 ||
      old_file.summary(&keys, &old_length) != 0) {
    cachefree(it);
    return RDI_ERROR;
  }
  it->startkey = keys + 1;
  if (ops->columncreate == nullptr) {
    cachefree(it);
    return not_available(h, "COLUMN CREATE");
  }
  const bool rewrite = !(flags & kMappedFile);
  // Taken for a mapped table too: columns recorded before a refused one
  // would otherwise stay in the dictionary beyond its column count.
  SMITableSnapshot snapshot;
  if (smi_snapshot_take(h, sti, &snapshot) != 0) {
    cachefree(it);
    return RDI_ERROR;
  }
  const int32_t created = ops->columncreate(it, sti, count, columns, 0, nullptr);
  cachefree(it);
  cacheclear(h);
  if (created != 0) return undo(it, sti, snapshot, RDI_ERROR);
  if (!rewrite) return 0;

  if (load_definition(it, sti) != 0) return undo(it, sti, snapshot, RDI_ERROR);
  RDITable* t = it->table;
  // Every added column of every existing row gets its default (NULL
  // unless the column names one), as an insert that leaves it out would.
  std::vector<std::pair<RDIColumn*, Value*>> added;
  for (int32_t n = old_columns; n < t->column_count; ++n) {
    RDIColumn* c = &t->columns[n];
    Value* v = load_default(it, c, c->default_value);
    if (v == nullptr) return undo(it, sti, snapshot, RDI_ERROR);
    added.emplace_back(c, v);
  }
  const size_t kept = static_cast<size_t>(old_length < t->record_length ? old_length
                                                                         : t->record_length);
  const int32_t rc = rewrite_records(it, &old_file, old_length, [&](const char* old_record) {
    memcpy(t->record, old_record, kept);
    for (auto& [c, v] : added) {
      if (c->put == nullptr) return rdierror(h, 217, c->info ? c->info->column : "");
      c->put_flag = kPutInsert;
      if (c->put(c, v) != 0) return RDI_ERROR;
    }
    return 0;
  });
  if (rc == 0 || rc == 1) {
    cachefree(it);
    cacheclear(h);
    it->table = nullptr;
    return rc;
  }
  return undo(it, sti, snapshot, rc);
}

int32_t drop_column(Call& call, RDITableInfo* sti, const char* name, int32_t number) {
  RDIIterator* it = call.it();
  RDIHandle* h = call.handle();
  SMIOperations* ops = operations(h);
  if (ops == nullptr || ops->columndrop == nullptr) return not_available(h, "COLUMN DROP");
  if (sti == nullptr) return rdierror(h, 208, call.tag());
  cacheclear(h);
  if (load_definition(it, sti) != 0) return RDI_ERROR;
  if (may_change_table(it, "ALTER TABLE") != 0) return RDI_ERROR;
  RDITable* old_table = it->table;
  RDIColumn* column = rdi_table_column(old_table, number);
  if (column == nullptr) {
    cachefree(it);
    return rdierror(h, 216, number, tw::rdi_ddl::table_name(sti).c_str());
  }
  for (int32_t i = 0; i < old_table->index_part_count; ++i) {
    if (old_table->index_parts[i].column_id == number) {
      cachefree(it);
      return rdierror(h, 205);
    }
  }
  const uint32_t flags = old_table->table_flags;
  const bool rewrite = !(flags & kMappedFile);
  IsamFile old_file(h);
  int32_t keys = 0;
  int32_t old_length = old_table->record_length;
  if (rewrite && (old_file.open(old_table->filename, kExclusive) != 0 ||
                  old_file.summary(&keys, &old_length) != 0)) {
    cachefree(it);
    return RDI_ERROR;
  }
  const int32_t offset = column->offset;
  const int32_t length = column->data_length;
  // Taken for a mapped table too: a drop refused half way puts back the
  // rows it had renumbered.
  SMITableSnapshot snapshot;
  if (smi_snapshot_take(h, sti, &snapshot) != 0) {
    cachefree(it);
    return RDI_ERROR;
  }
  // The old definition stays in use (out of everyone's reach) while the
  // records are copied: its long column removes side files afterwards.
  RDICacheEntry* old_entry = it->cache_entry;
  it->cache_entry = nullptr;
  it->table = nullptr;
  auto release_old = [&]() {
    if (old_entry != nullptr) {
      old_entry->open = 0;
      freefc(h, old_entry);
      old_entry = nullptr;
    }
  };
  const int32_t dropped = ops->columndrop(it, sti, name, number);
  cacheclear(h);
  if (dropped != 0) {
    release_old();
    return undo(it, sti, snapshot, RDI_ERROR);
  }
  if (!rewrite) {
    release_old();
    return 0;
  }
  if (load_definition(it, sti) != 0) {
    release_old();
    return undo(it, sti, snapshot, RDI_ERROR);
  }
  RDITable* t = it->table;
  const bool long_column = is_long(*column);
  std::vector<std::string> long_fields;
  const size_t before = static_cast<size_t>(offset);
  const size_t end = static_cast<size_t>(offset + length);
  int32_t rc = rewrite_records(it, &old_file, old_length, [&](const char* old_record) {
    const size_t room = static_cast<size_t>(t->record_length);
    memcpy(t->record, old_record, before < room ? before : room);
    if (end < static_cast<size_t>(old_length) && before < room) {
      size_t behind = static_cast<size_t>(old_length) - end;
      if (before + behind > room) behind = room - before;
      memcpy(t->record + before, old_record + end, behind);
    }
    if (long_column) long_fields.emplace_back(old_record + before, static_cast<size_t>(length));
    return 0;
  });
  if (rc != 0 && rc != 1) {
    release_old();
    return undo(it, sti, snapshot, rc);
  }
  // Only now that the new pair holds the table do the dropped long
  // column's side files go; one that stays is reported.
  for (const std::string& field : long_fields) {
    memcpy(column->data, field.data(), field.size());
    if (remove_side_file(it, column) != 0) rc = 1;
  }
  release_old();
  cachefree(it);
  cacheclear(h);
  it->table = nullptr;
  return rc;
}

}  // namespace

extern "C" {

int32_t RDICreateTable(void* iterator, RDITableInfo* sti, int32_t column_count,
                       RDIColumnDef* columns, int32_t key_count, RDIPrimaryKeyDef* keys,
                       int32_t definition_count, RDITableDef* definitions) {
  const tw::pelago::DriverLock driver_lock;
  return run_call(iterator, "[RDICreateTable]", kSlotCreateTable, kKindCreateTable,
                  [&](Call& call) -> int32_t {
    call.log_table("sti", sti);
    call.log_columns("col_def_count", column_count, columns);
    if (call.logging_entry()) {
      RDIHandle* h = call.handle();
      rdilog(h, "%s  pk_def_count = (%d)\n%s  pc = (%p)\n", call.tag(), key_count, call.tag(),
             static_cast<void*>(keys));
      for (int32_t i = 0; keys != nullptr && i < key_count; ++i)
        rdilog(h, "%s   pc[%d]\n%s    ->column_name = (%s)\n", call.tag(), i, call.tag(),
               keys[i].column_name);
      rdilog(h, "%s  tbl_def_count = (%d)\n%s  tbl = (%p)\n", call.tag(), definition_count,
             call.tag(), static_cast<void*>(definitions));
      for (int32_t i = 0; definitions != nullptr && i < definition_count; ++i) {
        rdilog(h, "%s  tbl[%d]\n%s    ->definition_type = (%d)\n", call.tag(), i, call.tag(),
               definitions[i].definition_type);
        if (definitions[i].definition_type == RDI_TABLE_DEF_FILE_NAME)
          rdilog(h, "%s    ->file_name = (%.*s)\n", call.tag(),
                 static_cast<int>(sizeof definitions[i].file_name), definitions[i].file_name);
      }
    }
    return create_table(call, sti, column_count, columns, key_count, keys, definition_count,
                        definitions);
  });
}

int32_t RDIDropTable(void* iterator, RDITableInfo* sti) {
  const tw::pelago::DriverLock driver_lock;
  return run_call(iterator, "[RDIDropTable]", kSlotDropTable, kKindDropTable,
                  [&](Call& call) -> int32_t {
    call.log_table("sti", sti);
    return drop_table(call, sti);
  });
}

int32_t RDIAddColumn(void* iterator, RDITableInfo* sti, int32_t count, RDIColumnDef* columns) {
  const tw::pelago::DriverLock driver_lock;
  return run_call(iterator, "[RDIAddColumn]", kSlotAddColumn, kKindAddColumn,
                  [&](Call& call) -> int32_t {
    call.log_table("sti", sti);
    call.log_columns("col_count", count, columns);
    return add_column(call, sti, count, columns);
  });
}

int32_t RDIDropColumn(void* iterator, RDITableInfo* sti, const char* name, int32_t number) {
  const tw::pelago::DriverLock driver_lock;
  return run_call(iterator, "[RDIDropColumn]", kSlotDropColumn, kKindDropColumn,
                  [&](Call& call) -> int32_t {
    call.log_table("sti", sti);
    if (call.logging_entry())
      rdilog(call.handle(), "%s  column_name = (%s)\n%s  column_number = (%d)\n", call.tag(),
             name != nullptr ? name : "", call.tag(), number);
    return drop_column(call, sti, name != nullptr ? name : "", number);
  });
}

}  // extern "C"
