// Row fetch: RDIFetch runs the fetch routine the query start chose (the ISAM
// scan, the fast-mode skip scan, the direct read of the data file or a
// catalogue producer), RDIGetData converts one field of the current row, and
// RDIFetchRow rereads one row by its row id.
#include "storagedriver/rdi_fetch.h"

#include <errno.h>
#include <math.h>
#include <string.h>

#include <memory>
#include <string>

#include "storagedriver/driver_errors.h"
#include "storagedriver/driver_lock.h"
#include "storagedriver/driver_log.h"
#include "storagedriver/engine_callbacks.h"
#include "storagedriver/isam_access.h"
#include "storagedriver/rdi_entry_points.h"
#include "storagedriver/restriction_values.h"
#include "storagedriver/row_count.h"
#include "storagedriver/row_tests.h"
#include "storagedriver/slot_reader.h"
#include "storagedriver/table_cache.h"
#include "support/tw_sql_print.h"

namespace {

constexpr int32_t kSlotFetchRow = 16;
constexpr int32_t kSlotGetData = 19;
constexpr int32_t kReadNext = 2;
constexpr int32_t kModeEqual = 5;
constexpr int32_t kModeGreater = 6;
constexpr int32_t kModeGreaterEqual = 7;
constexpr int32_t kRecordOrder = -1;

// The ISAM read's failure as a fetch result: the end of the file, or no
// record, is the end of the rows.
int32_t read_failure(RDIIterator* it) {
  RDITable* t = it->table;
  if (isam_not_found(t->id)) return 2;
  return isam_error(it->handle, t->id, t->filename);
}

// Prints a condition for the log (bit 16) with its label.
void log_condition(RDIIterator* it, const char* label, Node* condition) {
  std::string text;
  sql92_print_expression(condition, printit, &text);
  rdilog(it->handle, "%s %s (%s)\n", "[RDIFetch]", label, text.c_str());
}

// The truth of a condition on the current row, through the engine.
int32_t truth_of(RDIIterator* it, Node* condition) {
  int32_t truth = 0;
  CBcheck_expression(it->handle, &truth, condition, it->mem);
  return truth;
}

// Whether the termination test runs on this row: every row until ten tests
// have run, then every 10th, 20th, ... up to every 200th row.
bool test_due(RDIIterator* it) {
  if (it->test_interval != -1) {
    if (it->test_interval <= 0 || it->read_count % it->test_interval != 0) return false;
  }
  if (++it->test_round >= 10) {
    it->test_round = 0;
    if (it->test_interval == 1)
      it->test_interval = 10;
    else if (it->test_interval != -1 && it->test_interval < 200)
      it->test_interval += 10;
  }
  return true;
}

size_t field_length(const RDIColumn* c) {
  return c->data_length > 0 ? static_cast<size_t>(c->data_length) : 0;
}

// The parts after part i start a new pass: fixed parts to be positioned
// again, free parts to be seen again, trailing parts stay so; before a start
// their fields are zeroed, so the start key is the lowest of the pass.
void reset_later_parts(RDIFastPart* parts, int32_t count, int32_t i, bool zero_fields) {
  for (int32_t j = i + 1; j < count; ++j) {
    RDIFastPart& p = parts[j];
    if (zero_fields) memset(p.column->data, 0, field_length(p.column));
    if (p.fixed != nullptr)
      p.state = RDI_FAST_FIXED;
    else if (p.state != RDI_FAST_TRAILING)
      p.state = RDI_FAST_FREE;
  }
}

// Positions the skip scan at the first entry at or after (after, with
// kModeGreater) the key the record buffer now holds. 0, 2 at the end of the
// index, or the posted error.
int32_t skip_to_record_key(RDIIterator* it, int32_t mode = kModeGreaterEqual) {
  RDITable* t = it->table;
  ++it->start_count;
  rdilog_isam_start(it);
  if (isam_start(it->handle, t->id, &t->current_key, 0, reinterpret_cast<char*>(t->record), mode) <
      0) {
    if (!isam_not_found(t->id)) return isam_error(it->handle, t->id, t->filename);
    it->end_of_data = 1;
    return 2;
  }
  return 0;
}

// Puts into a key part's field the value that sorts after every other in
// the index, so that a start there passes every entry left with the parts
// before it: by the file's own key part (its type and direction), since an
// integer or floating part does not end at bytes of 0xFF.
void fill_past_every_value(RDIIterator* it, RDIColumn* c) {
  const size_t length = field_length(c);
  unsigned char* field = c->data;
  const RDITable* t = it->table;
  const keypart* part = nullptr;
  for (int16_t k = 0; t != nullptr && k < t->current_key.k_nparts && k < NPARTS; ++k) {
    if (t->record + t->current_key.k_part[k].kp_start == field) part = &t->current_key.k_part[k];
  }
  const int type = part != nullptr ? (part->kp_type & 0x3F) : CHARTYPE;
  const bool descending = part != nullptr && (part->kp_type & 0x80) != 0;
  const size_t width = type == INTTYPE || type == MINTTYPE ? 2
                       : type == LONGTYPE || type == MLONGTYPE || type == FLOATTYPE ? 4
                       : type == DOUBLETYPE ? 8
                                             : 0;
  if (width == 0 || width != length) {
    memset(field, descending ? 0x00 : 0xFF, length);
    return;
  }
  if (type == DOUBLETYPE || type == FLOATTYPE) {
    const double d = descending ? -HUGE_VAL : HUGE_VAL;
    const float f = static_cast<float>(d);
    if (type == DOUBLETYPE) memcpy(field, &d, width); else memcpy(field, &f, width);
    return;
  }
  // Signed integers: the largest value ascending, the smallest descending,
  // big-endian for the portable types and in the machine's order otherwise.
  unsigned char bytes[4];
  memset(bytes, descending ? 0x00 : 0xFF, width);
  bytes[0] = descending ? 0x80 : 0x7F;  // the most significant byte
  if (type == MINTTYPE || type == MLONGTYPE) {
    for (size_t b = 0; b < width; ++b) field[b] = bytes[width - 1 - b];
  } else {
    memcpy(field, bytes, width);
  }
}

// What examining one index entry decided.
enum class Entry { kQualifies, kNextEntry, kFailed };

// Walks the parts over the entry just read. After a start the scan stands
// before another entry, so the record buffer no longer holds a row: the walk
// ends there and the next entry is read.
Entry examine_entry(RDIIterator* it, int32_t* status) {
  auto* parts = static_cast<RDIFastPart*>(it->fast_parts);
  const int32_t count = it->fast_part_count;
  for (int32_t i = 0; i < count; ++i) {
    RDIFastPart& p = parts[i];
    unsigned char* field = p.column->data;
    const size_t length = field_length(p.column);
    switch (p.state) {
      case RDI_FAST_FREE:
        memcpy(p.current, field, length);
        p.state = RDI_FAST_SEEN;
        break;
      case RDI_FAST_FIXED:
        memcpy(field, p.fixed, length);
        memcpy(p.current, p.fixed, length);
        reset_later_parts(parts, count, i, true);
        p.state = RDI_FAST_SEEN;
        *status = skip_to_record_key(it);
        return *status == 0 ? Entry::kNextEntry : Entry::kFailed;
      case RDI_FAST_SEEN:
        if (p.fixed == nullptr) {
          if (memcmp(field, p.current, length) != 0) {
            // A new leading value: this entry begins the next pass.
            p.state = RDI_FAST_FREE;
            reset_later_parts(parts, count, i, false);
            i = -1;
          }
          break;
        }
        if (memcmp(field, p.fixed, length) == 0) {
          if (i == count - 1) return Entry::kQualifies;
          break;
        }
        // Past the fixed value: skip every entry left with these leading
        // values. This part and the ones after it hold the value past every
        // other and the start goes strictly after that key, so that an entry
        // already holding those values is passed, not started at again.
        fill_past_every_value(it, p.column);
        for (int32_t j = 0; j <= i; ++j) parts[j].state = RDI_FAST_SEEN;
        reset_later_parts(parts, count, i, false);
        for (int32_t j = i + 1; j < count; ++j) fill_past_every_value(it, parts[j].column);
        *status = skip_to_record_key(it, kModeGreater);
        return *status == 0 ? Entry::kNextEntry : Entry::kFailed;
      default:  // trailing free part
        if (i == count - 1) return Entry::kQualifies;
        break;
    }
  }
  return Entry::kNextEntry;
}

// The storage length of the caller's buffer, as the column gets take it.
inline int32_t clamp_room(SQLLEN buffer_length) {
  return buffer_length > 0x7fffffff ? 0x7fffffff : static_cast<int32_t>(buffer_length);
}

// RDIGetData's general path: the row key, and the errors of a call that
// names no column or one without a get.
[[gnu::noinline]] int32_t get_data(RDIIterator* it, int32_t column, void* buffer, SQLLEN buffer_length,
                                   SQLLEN* length) {
  RDIHandle* h = it->handle;
  RDITable* t = it->table;
  try {
    if (h->log_mask != 0) ++h->call_count[kSlotGetData];
    h->statement = it->statement;
    const char* name = t != nullptr ? t->table : "";
    if (t == nullptr || buffer == nullptr) return rdierror(h, 216, column, name);
    const int32_t room = clamp_room(buffer_length);
    if (column == RDI_COLUMN_ROW_KEY) {
      if (room < RDI_ROWID_SIZE) return rdierror(h, 216, column, name);
      int32_t rowid = 0;
      if (it->scan_method == 4)
        rowid = t->rows_read;
      else
        isam_getrowid(t->id, &rowid);
      // The engine keeps row keys as raw bytes: the id, then zeros.
      // The usual whole key's room is cleared with a constant length, which
      // the compiler writes inline (the key is read for every joined row).
      if (room >= RDI_ROW_KEY_SIZE)
        memset(buffer, 0, RDI_ROW_KEY_SIZE);
      else
        memset(buffer, 0, static_cast<size_t>(room));
      memcpy(buffer, &rowid, sizeof rowid);
      if (length != nullptr) *length = RDI_ROWID_SIZE;
      return 0;
    }
    if (column < 1 || column > t->column_count) return rdierror(h, 216, column, name);
    // The lean path took every column with a get.
    return rdierror(h, 217, t->column_info ? t->column_info[column - 1].column : "");
  } catch (...) {
    return rdierror(h, 204);
  }
}

}  // namespace

extern "C" {

void printit(const char* text, void* context) {
  if (text == nullptr || context == nullptr) return;
  try {
    static_cast<std::string*>(context)->append(text);
  } catch (...) {
  }
}

int32_t rdi_named_rowid(const RDIQualifier* records, int32_t count, int32_t* rowid) {
  for (int32_t i = 0; records != nullptr && i < count; ++i) {
    if (records[i].column_id != RDI_COLUMN_ROW_KEY) continue;
    const auto* v = static_cast<const Value*>(records[i].value);
    if (v == nullptr || v->null_indicator != 0) return 0;
    if (v->type == TW_VALUE_INTEGER) {
      *rowid = v->payload.integer;
      return 1;
    }
    if (v->payload.data == nullptr) return 0;
    memcpy(rowid, v->payload.data, sizeof *rowid);
    return 1;
  }
  return 0;
}

int32_t compare_keybuf(RDIIterator* it) {
  const unsigned char* key = it->keybuf;
  for (RDIRestriction* r = it->restrictions; r != nullptr; r = r->next) {
    if (r->kind != 1) continue;
    const int32_t length = r->column->index_length;
    if (length <= 0) continue;
    if (key == nullptr || memcmp(r->column->data, key, static_cast<size_t>(length)) != 0) return 0;
    key += length;
  }
  return 1;
}

int32_t load_data(RDIIterator* it) {
  for (RDIRestriction* r = it->restrictions; r != nullptr; r = r->next) {
    if (r->kind != 2 || r->value == nullptr || r->column->get == nullptr) continue;
    int32_t out = 0;
    r->column->get(r->column, r->data, r->value->length, &out);
    r->value->null_indicator = out == -1 ? -1 : 0;
  }
  return 0;
}

int32_t rdifetch_isam(RDIIterator* it) {
  RDIHandle* h = it->handle;
  RDITable* t = it->table;
  if (t == nullptr) return 2;
  for (;;) {
    const int32_t rc = isam_read(h, t->id, reinterpret_cast<char*>(t->record), it->read_mode);
    rdilog_isam_read(it, rc < 0 ? *isam_errno(t->id) : 0);
    if (rc < 0) return read_failure(it);
    ++it->read_count;
    if (t->has_long_data) reset_longbuffer(it);
    if (it->read_mode == kModeEqual) {
      if (it->single_row) {
        // The one row, or none when a row test rejects it.
        if (!rdi_row_passes(it)) return 2;
        it->end_of_data = 1;
        return 0;
      }
      it->read_mode = kReadNext;
    }
    if (it->keybuf_check && !compare_keybuf(it)) return 2;
    if (it->terminate != nullptr && test_due(it)) {
      load_data(it);
      if (h->log_mask & 16) log_condition(it, "it->terminate", it->terminate);
      if (truth_of(it, it->terminate) == 1) return 2;
    }
    if (rdi_row_passes(it)) return 0;
  }
}

int32_t rdifetch_fastmode(RDIIterator* it) {
  RDIHandle* h = it->handle;
  RDITable* t = it->table;
  if (t == nullptr || it->fast_parts == nullptr || it->fast_part_count <= 0) return 2;
  for (;;) {
    it->read_mode = kReadNext;
    const int32_t rc = isam_read(h, t->id, reinterpret_cast<char*>(t->record), kReadNext);
    rdilog_isam_read(it, rc < 0 ? *isam_errno(t->id) : 0);
    if (rc < 0) return read_failure(it);
    ++it->read_count;
    int32_t status = 0;
    switch (examine_entry(it, &status)) {
      case Entry::kQualifies:
        if (t->has_long_data) reset_longbuffer(it);
        if (!rdi_row_passes(it)) break;
        return 0;
      case Entry::kFailed:
        return status;
      case Entry::kNextEntry:
        break;
    }
  }
}

int32_t rdi_open_slots(RDIIterator* it) {
  rdi_close_slots(it);
  auto reader = std::make_unique<tw::pelago::SlotReader>();
  // The data file is opened at the first fetch: a scan whose rows are never
  // fetched (a COUNT(*) answered from the kept count) opens nothing.
  const int e = reader->open_at_first_read(it->table->filename, static_cast<size_t>(it->record_length) + 1);
  if (e != 0) return e;
  it->slot_reader = reader.release();
  return 0;
}

void rdi_close_slots(RDIIterator* it) {
  delete static_cast<tw::pelago::SlotReader*>(it->slot_reader);
  it->slot_reader = nullptr;
}

int32_t rdifetch_fread(RDIIterator* it) {
  using tw::pelago::SlotReader;
  RDITable* t = it->table;
  auto* reader = static_cast<SlotReader*>(it->slot_reader);
  // The query start chose the direct read only for slots the buffer holds.
  if (t == nullptr || reader == nullptr || it->record_length <= 0 ||
      it->record_length > t->record_length)
    return 2;
  // One slot: the record and its state byte, a newline for a live row.
  const size_t slot = static_cast<size_t>(it->record_length) + 1;
  for (;;) {
    const unsigned char* bytes = nullptr;
    switch (reader->next(&bytes)) {
      case SlotReader::kFailed:
        if (!reader->opened()) return system_error(it->handle, errno, (std::string(t->filename) + ".dat").c_str());
        return system_error(it->handle, errno, t->filename);
      case SlotReader::kEnd:
        // Fewer slots than the dictionary counts now: numbers moved on
        // without a record, or records gone; the index tells which. Slots
        // are counted, not live rows, so that rows deleted meanwhile are no
        // corruption; a row added after the last slot was read only costs
        // the walk.
        if (it->rows_expected < 0) {
          struct dictinfo summary{};
          if (isam_indexinfo(it->handle, t->id, &summary, 0) < 0) return isam_error(it->handle, t->id, t->filename);
          it->rows_expected = summary.di_nrecords;
        }
        if (t->rows_read < it->rows_expected) {
          if (int32_t rc = check_missing_slots(it->handle, t->id, t->filename)) return rc;
          it->rows_expected = t->rows_read;  // checked once
        }
        return 2;
      case SlotReader::kCutShort:  // a file that ends inside a slot
        return isam_error_number(it->handle, 105, t->filename);
      case SlotReader::kSlot:
        break;
    }
    ++t->rows_read;
    if (bytes[slot - 1] == '\n') {
      memcpy(t->record, bytes, slot);
      ++it->read_count;
      if (t->has_long_data) reset_longbuffer(it);
      if (rdi_row_passes(it)) return 0;
    }
  }
}

// The catalogue filter's verdict on the row just made: 1 it is handed out,
// 2 it is passed by, 3 the scan ends.
static int32_t filter_row(RDIIterator* it) {
  RDIHandle* h = it->handle;
  if (it->terminate != nullptr || it->validrow != nullptr) load_data(it);
  if (it->terminate != nullptr) {
    if (h->log_mask & 16) log_condition(it, "it->terminate", it->terminate);
    const int32_t ends = truth_of(it, it->terminate);
    if (h->log_mask & 16) rdilog(h, "%s it->terminate result (%d)\n", "[RDIFetch]", ends);
    if (ends == 1) return 3;
  }
  if (it->validrow == nullptr) return 1;
  if (h->log_mask & 16) log_condition(it, "it->validrow", it->validrow);
  const int32_t valid = truth_of(it, it->validrow);
  if (h->log_mask & 16) rdilog(h, "%s it->validrow result (%d)\n", "[RDIFetch]", valid);
  return valid == 1 ? 1 : 2;
}

int32_t rdifetch_metadata(RDIIterator* it) {
  RDIHandle* h = it->handle;
  if (it->catalogue_fetch == nullptr) return 2;
  for (;;) {
    const int32_t rc = it->catalogue_fetch(it);
    if (rc != 0) return rc;
    ++it->read_count;
    // Rows alike in every filtered column: the first row's verdict stands
    // (the log, when it traces conditions, sees each test as before; a
    // verdict kept from an earlier request has no conditions to trace).
    if (it->names_fixed && it->filter_verdict != 0 &&
        (!(h->log_mask & 16) || (it->validrow == nullptr && it->terminate == nullptr))) {
      if (it->filter_verdict == 3) return 2;
      if (it->filter_verdict == 1) return 0;
      continue;
    }
    const int32_t verdict = filter_row(it);
    if (it->names_fixed) {
      it->filter_verdict = verdict;
      if (it->stats_filter_serial != 0 && it->stats_filter_serial == h->stats_filter.serial)
        h->stats_filter.verdict = verdict;
      it->stats_filter_serial = 0;
    }
    if (verdict == 3) return 2;
    if (verdict == 1) return 0;
  }
}

int32_t RDIFetch(void* iterator) {
  const tw::pelago::DriverLock driver_lock;
  static constexpr const char* tag = "[RDIFetch]";
  auto* it = static_cast<RDIIterator*>(iterator);
  if (it == nullptr || it->handle == nullptr) return 3;
  RDIHandle* h = it->handle;
  try {
    if (h->log_mask & 1) rdilog(h, "%s Entry\n%s  si = (%p)\n", tag, tag, iterator);
    h->statement = it->statement;
    ++it->row_serial;
    if (it->end_of_data) {
      it->end_of_data = 0;
      if (h->log_mask & 2) rdilog(h, "%s Exit with RDI_NO_DATA\n", tag);
      return 2;
    }
    const int32_t rc = it->fetch != nullptr ? it->fetch(it) : 2;
    if (h->log_mask & 2) rdilog(h, "%s Exit with %d\n", tag, rc);
    return rc;
  } catch (...) {
    return rdierror(h, 204);
  }
}

int32_t RDIGetData(void* iterator, int32_t column, int32_t, void* buffer, SQLLEN buffer_length,
                   SQLLEN* length) {
  const tw::pelago::DriverLock driver_lock;
  auto* it = static_cast<RDIIterator*>(iterator);
  if (it == nullptr || it->handle == nullptr) return 3;
  RDITable* t = it->table;
  // An ordinary column: its get (or the value a row test read) in a frame
  // of its own, since every column of every row comes here. The row key and
  // every error take the general path.
  if (t != nullptr && buffer != nullptr && column >= 1 && column <= t->column_count) {
    RDIColumn* c = &t->columns[column - 1];
    if (c->get != nullptr) {
      RDIHandle* h = it->handle;
      if (h->log_mask != 0) ++h->call_count[kSlotGetData];
      h->statement = it->statement;
      try {
        const int32_t room = clamp_room(buffer_length);
        int32_t out = 0;
        int32_t rc = 0;
        if (it->row_test_count == 0 || !rdi_kept_read(it, c, buffer, room, &out, &rc))
          rc = c->get(c, buffer, room, &out);
        if (length != nullptr) *length = out;
        return rc;
      } catch (...) {
        return rdierror(h, 204);
      }
    }
  }
  return get_data(it, column, buffer, buffer_length, length);
}

int32_t RDIFetchRow(void* iterator, RDITableInfo* sti, int32_t count, RDIQualifier* qualifiers,
                    int32_t lock_mode, void* concurrency) {
  const tw::pelago::DriverLock driver_lock;
  static constexpr const char* tag = "[RDIFetchRow]";
  auto* it = static_cast<RDIIterator*>(iterator);
  if (check_iterator_handle(it, tag)) return 3;
  RDIHandle* h = it->handle;
  auto done = [&](int32_t status) {
    if (h->log_mask & 2) {
      if (status == 0)
        rdilog(h, "%s Exit with success \n", tag);
      else if (status == 2)
        rdilog(h, "%s Exit with SQL_NO_DATA\n", tag);
      else
        rdilog(h, "%s Exit with status %d\n", tag, status);
    }
    if (h->log_mask != 0) rdi_endtimer(h, kSlotFetchRow);
    return status;
  };
  try {
    if (h->log_mask != 0) {
      rdi_starttimer(h, kSlotFetchRow);
      ++h->call_count[kSlotFetchRow];
    }
    h->statement = it->statement;
    if (h->log_mask & 1) {
      rdilog(h, "%s Entry\n%s  si = (%p)\n%s  sti = (%p)\n", tag, tag, iterator, tag,
             static_cast<void*>(sti));
      if (sti != nullptr)
        rdilog(h, "%s  ->catalog = \"%s\"\n%s  ->schema = \"%s\"\n%s  ->name = \"%s\"\n", tag,
               sti->catalog, tag, sti->schema, tag, sti->name);
      rdilog(h, "%s  qualifier_count = (%d)\n%s  qualifiers = (%p)\n", tag, count, tag,
             static_cast<void*>(qualifiers));
      for (int32_t i = 0; qualifiers != nullptr && i < count; ++i)
        rdilog(h, "%s  -> qualifier (%d) column_info (%p) value (%p) column_info2 (%p)\n", tag, i,
               static_cast<void*>(qualifiers[i].column_info), qualifiers[i].value,
               static_cast<void*>(qualifiers[i].column_info2));
      rdilog(h, "%s  lock_mode = (%d)\n%s  concur_buffer = (%p)\n", tag, lock_mode, tag,
             concurrency);
    }
    it->call_kind = 10;
    if (it->attached == 0 || it->table == nullptr) {
      if (sti == nullptr) return done(rdierror(h, 208, "RDIFetchRow"));
      const int32_t rc = rdi_openfile(it, sti->catalog, sti->schema, sti->name, RDI_OPEN_FILE, 0);
      if (rc != 0) return done(rc);
    }
    RDITable* t = it->table;
    // Only the row the row id names is read: without one no row is named.
    int32_t rowid = 0;
    if (!rdi_named_rowid(qualifiers, count, &rowid) || rowid < 1) return done(2);
    isam_setrowid(t->id, &rowid);
    if (t->current_index != kRecordOrder) {
      t->current_index = kRecordOrder;
      memset(&t->current_key, 0, sizeof t->current_key);
      if (isam_start(h, t->id, &t->current_key, 0, reinterpret_cast<char*>(t->record),
                     kModeEqual) < 0) {
        if (isam_not_found(t->id)) return done(2);
        return done(isam_error(h, t->id, t->filename));
      }
      isam_setrowid(t->id, &rowid);
    }
    if (isam_read(h, t->id, reinterpret_cast<char*>(t->record), kModeEqual) < 0) {
      if (isam_not_found(t->id)) return done(2);
      return done(isam_error(h, t->id, t->filename));
    }
    if (t->has_long_data) reset_longbuffer(it);
    if (concurrency != nullptr) {
      // The engine's buffer holds concur_length bytes when it says so.
      int32_t n = t->record_length;
      if (sti != nullptr && sti->concur_length > 0 && sti->concur_length < n) n = sti->concur_length;
      if (n > 0) memcpy(concurrency, t->record, static_cast<size_t>(n));
    }
    return done(0);
  } catch (...) {
    return done(rdierror(h, 204));
  }
}

}  // extern "C"
