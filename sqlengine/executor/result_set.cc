// Result sets: making and releasing them, spooling a source row, placing a
// spooled row back in the IRD values, and reading rows on demand.
#include "sqlengine/executor/result_set.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "sqlengine/executor/catalog_result.h"
#include "sqlengine/executor/column_delivery.h"
#include "sqlengine/executor/result_set_internal.h"
#include "sqlengine/executor/sorted_rows.h"
#include "support/tw_diag.h"
#include "support/tw_statement_poll.h"
#include "support/tw_value.h"
#include "support/tw_value_flat.h"

namespace tw::executor::rs {

void post_error(engine_statement* stmt, bool odbc_origin, const char* sqlstate, const char* message) {
  SetReturnCode(stmt->errors, SQL_ERROR);
  PostError(stmt->errors, odbc_origin ? TW_DIAG_ORIGIN_ODBC3 : 0, 0, nullptr, 0, 0,
            odbc_origin ? "ODBC 3.0" : "ISO 9075", sqlstate, "%s", message);
}

void post_general(engine_statement* stmt, const char* detail) {
  SetReturnCode(stmt->errors, SQL_ERROR);
  PostError(stmt->errors, 0, 0, nullptr, 0, 0, "ISO 9075", "HY000", "General error: %s", detail);
}

void post_file_error(engine_statement* stmt, const char* call, const rs_file* f) {
  int32_t code = 0;
  const char* text = nullptr;
  rs_file_error(f, &code, &text);
  std::string detail = "Error in ";
  detail += call;
  detail += " (" + std::to_string(code) + ") ";
  detail += text != nullptr ? text : "";
  post_general(stmt, detail.c_str());
}

registry* settings_of(const engine_statement* stmt) {
  return stmt->env != nullptr ? stmt->env->registry : nullptr;
}

int64_t rowset_size(const engine_statement* stmt) {
  const SQLULEN n = stmt->ard != nullptr ? stmt->ard->array_size : 1;
  return n < 1 ? 1 : static_cast<int64_t>(n);
}

SQLUSMALLINT* status_array(const engine_statement* stmt) {
  return stmt->ird_current != nullptr ? stmt->ird_current->array_status_ptr : nullptr;
}

SQLUSMALLINT row_status(int32_t result) {
  switch (result) {
    case 0: return SQL_ROW_SUCCESS;
    case 1: return SQL_ROW_SUCCESS_WITH_INFO;
    case 100: return SQL_ROW_NOROW;
    default: return SQL_ROW_ERROR;
  }
}

// The column's value for the current row, its select-list expression
// evaluated first when that is still pending.
Value* column_value(engine_descriptor_record* record) { return __extract_deferred(record); }

// After a row was read again by its key: the select list is evaluated anew
// over the re-read columns, when something reads them.
int32_t refresh_row_values(engine_statement* stmt) {
  auto* node = static_cast<Node*>(stmt->run);
  if (node == nullptr || node->kind != TW_PLAN_SELECT) return 0;
  return populate_ird_from_row(stmt, reinterpret_cast<select_plan*>(node)) == -1 ? -1 : 0;
}

// The current row into the application's bound buffers.
int32_t deliver_row(engine_statement* stmt) { return copy_ird_to_ard(stmt); }

}  // namespace tw::executor::rs

namespace {

using namespace tw::executor::rs;

select_plan* query_of(const rs_handle* rs) {
  auto* node = static_cast<Node*>(rs->stmt->run);
  return node != nullptr && node->kind == TW_PLAN_SELECT ? reinterpret_cast<select_plan*>(node) : nullptr;
}

// Room of a column's item payload in the row buffer.
int32_t column_room(const engine_descriptor_record& r) {
  return get_dm_length(r.concise_type, r.octet_length);
}

// Writes the value (a NULL of the column's type when there is none) as the
// item at p with the column's room.
void write_item(unsigned char* p, const Value* v, const engine_descriptor_record& r) {
  Value null_value{};
  if (v == nullptr) {
    null_value.kind = 154;
    null_value.type = sql_to_value_type(r.concise_type);
    null_value.null_indicator = -1;
    v = &null_value;
  }
  value_to_dm(reinterpret_cast<dm_item*>(p), v, column_room(r));
}

// A new Value holding the item at p, with room for the column's data.
Value* read_item(rs_handle* rs, const unsigned char* p, engine_descriptor_record& r) {
  return tw::executor::value_from_item(rs->pool, p, r, nullptr);
}

// The fetcher slot of a row source: a query's, or a catalog function's
// (which is never read by key); null for other nodes.
row_fetcher* fetcher_slot(Node* node, int32_t mode) {
  if (node == nullptr) return nullptr;
  if (node->kind == TW_PLAN_SELECT) return &reinterpret_cast<select_plan*>(node)->fetcher;
  if (node->kind == TW_PLAN_CATALOG_RESULT && mode != TW_RS_KEYSET) {
    return &reinterpret_cast<catalog_result*>(node)->fetcher;
  }
  return nullptr;
}

void install(rs_handle* rs, row_fetcher* slot) {
  rs->row_source = *slot;
  switch (rs->mode) {
    case TW_RS_FORWARD_ONLY: *slot = rs_fetch_func_fwd; break;
    case TW_RS_STATIC: *slot = rs_fetch_func_static; break;
    default: *slot = rs_fetch_func_keyset; break;
  }
}

void close_spools(rs_handle* rs) {
  rs_file_close(rs->row_spool);
  rs_file_close(rs->concur_spool);
  rs->row_spool = nullptr;
  rs->concur_spool = nullptr;
}

}  // namespace

extern "C" {

rs_handle* RSCreate(engine_statement* stmt, tw_mem_handle* pool, int32_t mode, engine_descriptor* ird,
                    int32_t keep_keys) {
  auto* node = static_cast<Node*>(stmt->run);
  row_fetcher* slot = fetcher_slot(node, mode);
  if (slot == nullptr || ird == nullptr || mode < TW_RS_FORWARD_ONLY || mode > TW_RS_KEYSET) {
    post_general(stmt, "Internal Error");
    return nullptr;
  }
  // A catalog function's rows have no tables to find them again by.
  select_plan* plan = node->kind == TW_PLAN_SELECT ? reinterpret_cast<select_plan*>(node) : nullptr;
  if (plan == nullptr) keep_keys = 0;
  // The handle and its column offsets in one block: the offsets lie behind
  // the handle and go with it.
  const int32_t count = ird->count > 0 ? ird->count : 0;
  constexpr std::size_t kOffsetsAt = (sizeof(rs_handle) + alignof(int32_t) - 1) / alignof(int32_t) * alignof(int32_t);
  const std::size_t offsets_bytes = sizeof(int32_t) * static_cast<std::size_t>(count + 1);
  auto* block = static_cast<unsigned char*>(tw_mem_alloc(pool, kOffsetsAt + offsets_bytes));
  if (block == nullptr) {
    post_error(stmt, false, "HY001", "Memory allocation error");
    return nullptr;
  }
  auto* rs = reinterpret_cast<rs_handle*>(block);
  std::memset(rs, 0, sizeof *rs);
  rs->mode = mode;
  rs->pool = pool;
  rs->ird = ird;
  rs->stmt = stmt;
  rs->next_rowset_start = 1;
  // Keyset cursors always find their rows again by key.
  if (mode == TW_RS_KEYSET) keep_keys = 1;

  rs->column_offsets = reinterpret_cast<int32_t*>(block + kOffsetsAt);
  std::memset(rs->column_offsets, 0, offsets_bytes);
  bool ok = true;
  int32_t length = 0;
  for (int32_t i = 0; ok && i < count; ++i) {
    const engine_descriptor_record& r = ird->records[i + 1];
    rs->column_offsets[i] = r.deferrable != 0 ? length : -1;
    if (r.deferrable == 0) continue;
    int64_t room = int64_t{TW_DM_HEADER_SIZE} + column_room(r);
    if (mode == TW_RS_STATIC && tw::executor::is_long_column(r) && query_of(rs) != nullptr) {
      // A long value of a query has no room in a spool record: the key of
      // its row has.
      rs->long_head = query_of(rs);
      // Sorted rows of several UNION branches do not say which branch each
      // came from.
      if (rs->long_head->next != nullptr && stmt->sort != nullptr) {
        post_error(stmt, false, "HYC00", "Optional feature not implemented");
        RSRelease(rs);
        return nullptr;
      }
      room = tw::executor::long_area_length(stmt, rs->long_head, true, i + 1,
                                            "Unable to scroll a rowset with LONG types and no primary key information");
      if (room < 0) {
        RSRelease(rs);
        return nullptr;
      }
    }
    // A row whose columns together pass the int32 range (a VARCHAR of
    // 2147483647) has no buffer: the result set cannot be made.
    const int64_t grown = int64_t{length} + room;
    if (grown > INT32_MAX) ok = false;
    else length = static_cast<int32_t>(grown);
  }
  rs->key_offset = -1;
  if (ok && keep_keys != 0) {
    rs->key_offset = length;
    ok = layout_keys(rs, plan, length);
    if (!ok) {
      RSRelease(rs);
      return nullptr;
    }
  }
  // A static cursor with keys spools them with the columns, so that a row
  // fetched again can still be named for a positioned update or delete.
  rs->spool_record_length = mode == TW_RS_KEYSET ? length - rs->key_offset : length;
  rs->row_buffer_length = length;
  if (ok) rs->row_buffer = static_cast<unsigned char*>(tw_mem_alloc(pool, length > 0 ? length : 1));
  if (!ok || rs->row_buffer == nullptr) {
    post_error(stmt, false, "HY001", "Memory allocation error");
    RSRelease(rs);
    return nullptr;
  }
  std::memset(rs->row_buffer, 0, static_cast<std::size_t>(length > 0 ? length : 1));
  if (mode != TW_RS_FORWARD_ONLY) {
    // A row of no spooled bytes still takes a record, so that it counts.
    errno = 0;
    rs->row_spool = rs_open_file(rs->spool_record_length > 0 ? rs->spool_record_length : 1, settings_of(stmt));
    if (rs->row_spool != nullptr && rs->concur_length > 0) {
      rs->concur_spool = rs_open_file(rs->concur_length, settings_of(stmt));
    }
    if (rs->row_spool == nullptr || (rs->concur_length > 0 && rs->concur_spool == nullptr)) {
      rs_file failed{};
      failed.last_error = errno != 0 ? errno : ENOMEM;
      post_file_error(stmt, "rs_open_file", &failed);
      RSRelease(rs);
      return nullptr;
    }
  }
  if (mode == TW_RS_KEYSET && !open_table_iterators(rs, plan)) {
    RSRelease(rs);
    return nullptr;
  }
  install(rs, slot);
  stmt->rs = rs;
  return rs;
}

void RSRelease(rs_handle* rs) {
  if (rs == nullptr) return;
  close_table_iterators(rs);
  close_spools(rs);
  if (rs->stmt != nullptr && rs->stmt->rs == rs) rs->stmt->rs = nullptr;
  tw_mem_handle* pool = rs->pool;
  tw_mem_free(pool, rs->row_buffer);
  tw_mem_free(pool, rs->key_columns);
  tw_mem_free(pool, rs->key_item_offsets);
  tw_mem_free(pool, rs->concur_table_offsets);
  tw_mem_free(pool, rs->concur_table_lengths);
  tw_mem_free(pool, rs->concur_values);
  tw_mem_free(pool, rs->concur_values_2);
  tw_mem_free(pool, rs->table_iterators);
  tw_mem_free(pool, rs);
}

void RSReset(rs_handle* rs) {
  rs->row_count = 0;
  rs->current_row = 0;
  rs->next_rowset_start = 1;
  rs->rowset_start = 0;
  rs->source_done = 0;
  rs->past_end = 0;
  if (rs->mode != TW_RS_FORWARD_ONLY) {
    if (rs->row_spool != nullptr) rs_file_reset(rs->row_spool);
    if (rs->concur_spool != nullptr) rs_file_reset(rs->concur_spool);
  }
}

void RSReset_no_append(rs_handle* rs) {
  RSReset(rs);
  rs->no_append = 1;
}

int64_t RSRowCount(const rs_handle* rs) { return rs->row_count; }

row_fetcher RSSubclassFetcher(rs_handle* rs, row_fetcher function) {
  const row_fetcher previous = rs->row_source;
  rs->row_source = function;
  return previous;
}

int32_t append(rs_handle* rs) {
  if (rs->no_append == 0) {
    engine_descriptor* ird = rs->ird;
    for (int32_t i = 0; i < ird->count; ++i) {
      engine_descriptor_record& r = ird->records[i + 1];
      if (rs->column_offsets[i] < 0) continue;
      const bool computed = r.deferred_pending != 0 && r.deferred_expr != nullptr;
      Value* v = column_value(&r);
      // A column that cannot be computed fails the row (its diagnostic is
      // posted); it is never spooled as a NULL.
      if (v == nullptr && computed) return -1;
      if (rs->long_head != nullptr && tw::executor::is_long_column(r)) {
        select_plan* p = query_of(rs);
        int32_t branch = 0;
        for (select_plan* b = rs->long_head; b != nullptr && b != p; b = b->next) ++branch;
        if (tw::executor::write_long_area(rs->stmt, p, branch, i + 1, rs->row_buffer + rs->column_offsets[i],
                                          false) != 0) {
          return -1;
        }
        continue;
      }
      write_item(rs->row_buffer + rs->column_offsets[i], v, r);
    }
    select_plan* plan = query_of(rs);
    if (rs->key_offset >= 0 && rs->key_item_count > 0 && plan != nullptr && store_keys(rs, plan) != 0) return -1;
    const unsigned char* record =
        rs->mode == TW_RS_KEYSET ? rs->row_buffer + rs->key_offset : rs->row_buffer;
    const int64_t n = rs->row_count;
    rs_file_seek(rs->row_spool, n);
    const int32_t length = rs->row_spool->record_length;
    if (rs_file_write(record, length, rs->row_spool) != length) {
      post_file_error(rs->stmt, "rs_file_write", rs->row_spool);
      return -1;
    }
    if (rs->concur_length > 0) {
      rs_file_seek(rs->concur_spool, n);
      if (rs_file_write(rs->concur_values, rs->concur_length, rs->concur_spool) != rs->concur_length) {
        post_file_error(rs->stmt, "rs_file_write", rs->concur_spool);
        return -1;
      }
    }
  }
  rs->row_count += 1;
  rs->current_row = rs->row_count;
  return 0;
}

int32_t extract(rs_handle* rs, SQLUSMALLINT* status_slot) {
  if (rs->current_row < 1) return 100;
  if (status_slot != nullptr) *status_slot = SQL_ROW_SUCCESS;
  unsigned char* record = rs->mode == TW_RS_KEYSET ? rs->row_buffer + rs->key_offset : rs->row_buffer;
  rs_file_seek(rs->row_spool, rs->current_row - 1);
  const int32_t length = rs->row_spool->record_length;
  if (rs_file_read(record, length, rs->row_spool) != length) {
    post_file_error(rs->stmt, "rs_file_read", rs->row_spool);
    if (status_slot != nullptr) *status_slot = SQL_ROW_ERROR;
    return -1;
  }
  if (rs->concur_length > 0) {
    rs_file_seek(rs->concur_spool, rs->current_row - 1);
    if (rs_file_read(rs->concur_values, rs->concur_length, rs->concur_spool) != rs->concur_length) {
      post_file_error(rs->stmt, "rs_file_read", rs->concur_spool);
      if (status_slot != nullptr) *status_slot = SQL_ROW_ERROR;
      return -1;
    }
  }
  int32_t result = 0;
  if (rs->mode == TW_RS_STATIC) {
    engine_descriptor* ird = rs->ird;
    for (int32_t i = 0; i < ird->count; ++i) {
      engine_descriptor_record& r = ird->records[i + 1];
      if (rs->column_offsets[i] < 0) continue;
      if (rs->long_head != nullptr && tw::executor::is_long_column(r)) {
        const int32_t got =
            tw::executor::reread_long_area(rs->stmt, rs->long_head, i + 1, rs->row_buffer + rs->column_offsets[i]);
        if (got < 0) {
          if (status_slot != nullptr) *status_slot = SQL_ROW_ERROR;
          return -1;
        }
        if (got == 1) result = 1;
        continue;
      }
      Value* v = read_item(rs, rs->row_buffer + rs->column_offsets[i], r);
      if (v == nullptr) {
        post_error(rs->stmt, false, "HY001", "Memory allocation error");
        if (status_slot != nullptr) *status_slot = SQL_ROW_ERROR;
        return -1;
      }
      if (r.value != nullptr) release_value(r.value->owner, r.value);
      r.value = v;
      r.deferred_pending = 0;
    }
  } else {
    select_plan* plan = query_of(rs);
    bool deleted = false;
    result = plan != nullptr ? reread_row(rs, plan, deleted) : -1;
    if (result < 0) {
      if (status_slot != nullptr) *status_slot = SQL_ROW_ERROR;
      return -1;
    }
    if (deleted && status_slot != nullptr) *status_slot = SQL_ROW_DELETED;
    if (refresh_row_values(rs->stmt) != 0) {
      if (status_slot != nullptr) *status_slot = SQL_ROW_ERROR;
      return -1;
    }
  }
  const int32_t delivered = deliver_row(rs->stmt);
  if (delivered != 0 && delivered != 1) return delivered;
  return result == 1 || delivered == 1 ? 1 : 0;
}

int32_t fetch_row(rs_handle* rs, int64_t n) {
  engine_statement* stmt = rs->stmt;
  if (check_timeout(stmt) != 0) return -1;
  SQLUSMALLINT* statuses = status_array(stmt);
  SQLUSMALLINT* slot = statuses != nullptr ? statuses + stmt->setpos_row : nullptr;
  if (n <= rs->row_count) {
    if (n < 1) return 100;
    rs->current_row = n;
    return extract(rs, slot);
  }
  bool information = false;
  while (rs->row_count < n) {
    if (rs->source_done != 0) return 100;
    if (stmt->max_rows > 0 && static_cast<int64_t>(stmt->max_rows) <= rs->row_count) {
      rs->source_done = 1;
      return 100;
    }
    rs->reading_source = 1;
    const int32_t result = rs->row_source(stmt, SQL_FETCH_NEXT, 0);
    rs->reading_source = 0;
    if (slot != nullptr) *slot = row_status(result);
    if (result == 100) {
      rs->source_done = 1;
      return 100;
    }
    if (result != 0 && result != 1) return -1;
    if (result == 1) information = true;
    if (append(rs) != 0) {
      if (slot != nullptr) *slot = SQL_ROW_ERROR;
      return -1;
    }
  }
  return information ? 1 : 0;
}

void RSNull(rs_handle* rs, int32_t on) {
  // What a query reading this one's rows sees: its result columns.
  engine_descriptor* ird = rs->ird;
  if (ird != nullptr && ird->records != nullptr) {
    for (int32_t i = 1; i <= ird->count; ++i) {
      if (ird->records[i].deferrable != 0) null_deferred(&ird->records[i], on);
    }
  }
  select_plan* plan = query_of(rs);
  if (plan == nullptr || plan->column_values == nullptr) return;
  auto* tables = static_cast<Value***>(plan->column_values);
  for (int32_t t = 0; t < plan->table_count; ++t) {
    const plan_table* table = plan->tables[t];
    if (tables[t] == nullptr || table == nullptr || table->column_use == nullptr) continue;
    for (int32_t c = 0; c < table->info.column_count; ++c) {
      Value* v = table->column_use[c] != TW_COLUMN_UNUSED ? tables[t][c] : nullptr;
      if (v == nullptr) continue;
      if (on != 0) {
        v->null_indicator |= TW_RS_NULL_EXTENDED;
      } else {
        v->null_indicator &= ~TW_RS_NULL_EXTENDED;
      }
    }
  }
}

}  // extern "C"

namespace {

// Re-reads rows 1..row_count with the lock mode; the last fetch's result.
int32_t reread_all(rs_handle* rs, int32_t lock_mode, int32_t result) {
  rs->lock_mode = lock_mode;
  for (int64_t n = 1; n <= rs->row_count && result != -1; ++n) {
    rs->stmt->setpos_row = 0;
    result = fetch_row(rs, n);
  }
  rs->lock_mode = TW_RS_LOCK_NONE;
  return result;
}

}  // namespace

extern "C" {

int32_t RSLockAll(rs_handle* rs) {
  engine_statement* stmt = rs->stmt;
  if (stmt->concurrency != SQL_CONCUR_LOCK) return 0;
  select_plan* plan = query_of(rs);
  if (plan == nullptr) return -1;
  engine_descriptor* ird = stmt->ird_current;
  SQLUSMALLINT* saved = ird != nullptr ? ird->array_status_ptr : nullptr;
  if (ird != nullptr) ird->array_status_ptr = nullptr;
  // Every row is read first, then every one of them again with a lock.
  int32_t result = plan->fetcher(stmt, SQL_FETCH_LAST, 0);
  if (result != -1) result = reread_all(rs, TW_RS_LOCK, result);
  rs->next_rowset_start = 1;
  rs->rowset_start = 0;
  rs->current_row = 0;
  stmt->row_number = 0;
  stmt->setpos_row = 0;
  if (ird != nullptr) {
    if (ird->rows_processed_ptr != nullptr) *ird->rows_processed_ptr = 0;
    ird->array_status_ptr = saved;
  }
  return result;
}

int32_t RSUnlockAll(rs_handle* rs) {
  engine_statement* stmt = rs->stmt;
  if (stmt->concurrency != SQL_CONCUR_LOCK) return 0;
  if (query_of(rs) == nullptr) return -1;
  engine_descriptor* ird = stmt->ird_current;
  SQLUSMALLINT* saved = ird != nullptr ? ird->array_status_ptr : nullptr;
  if (ird != nullptr) ird->array_status_ptr = nullptr;
  const int32_t result = reread_all(rs, TW_RS_UNLOCK, rs->row_count > 0 ? 0 : 100);
  if (ird != nullptr) ird->array_status_ptr = saved;
  return result;
}

}  // extern "C"
