// Positioned operations on result sets: RSUpdateRecord and RSDeleteRecord
// (the DML runners' row changes), the rows built from bound column buffers,
// and set_pos, the engine of SQLSetPos.
#include "sqlengine/executor/positioned_ops.h"

#include <cstring>

#include "sqlengine/executor/param_values.h"
#include "sqlengine/executor/result_set_internal.h"
#include "sqlengine/executor/runners.h"
#include "sqlengine/executor/spool_file.h"
#include "sqlengine/executor/table_scan.h"
#include "sqlengine/multiplexer/smx.h"
#include "sqlengine/odbc/value_conversion.h"
#include "support/tw_diag.h"
#include "support/tw_statement_poll.h"
#include "support/tw_value.h"

namespace {

using namespace tw::executor::rs;

select_plan* query_of(const rs_handle* rs) {
  auto* node = static_cast<Node*>(rs->stmt->run);
  return node != nullptr && node->kind == TW_PLAN_SELECT ? reinterpret_cast<select_plan*>(node) : nullptr;
}

// The iterator of one operation: the caller's, reset when the operation
// ends, or one opened for it and closed at its end.
struct iterator_guard {
  SmxIterator* it = nullptr;
  bool owned = true;
  explicit iterator_guard(engine_statement* stmt, SmxIterator* given = nullptr)
      : it(given != nullptr ? given : stmt->dbc != nullptr ? SMXOpenIterator(stmt, stmt->dbc->smx) : nullptr),
        owned(given == nullptr) {}
  ~iterator_guard() {
    if (it == nullptr) return;
    if (owned) {
      SMXCloseIterator(it);
    } else {
      SMXResetIterator(it);
    }
  }
  iterator_guard(const iterator_guard&) = delete;
  iterator_guard& operator=(const iterator_guard&) = delete;
};

// The key restrictions of table t for the current row; NULL after posting.
// A result set that keeps no key for the table cannot name its row: with no
// restriction at all a driver would change every row of the table, so the
// operation is refused instead.
RDIQualifier* current_keys(rs_handle* rs, select_plan* plan, int32_t t, int32_t& count) {
  if (plan == nullptr || t < 0 || t >= plan->table_count) {
    post_general(rs->stmt, "Internal Error");
    return nullptr;
  }
  // A spooled row's keys are in the row buffer; a forward-only cursor's are
  // the query's own key Values of the row just produced (its row ids read
  // now, while that row is still current). Past the end that row is gone.
  if (rs->mode != TW_RS_FORWARD_ONLY && rs->key_offset >= 0) {
    load_keys(rs, plan);
  } else if (rs->past_end != 0) {
    post_error(rs->stmt, false, "24000", "Invalid cursor state");
    return nullptr;
  } else {
    read_row_ids(plan);
  }
  RDIQualifier* keys = key_restrictions(rs, plan, t, count);
  if (keys != nullptr && count < 1) {
    tw_mem_free(rs->pool, keys);
    post_error(rs->stmt, false, "HY000", "Cursor not updatable");
    return nullptr;
  }
  return keys;
}

// Key columns are named to a driver's row operations by their 1-based
// column numbers, to its re-read (RDIFetchRow) by the 0-based key code of
// its primary-key description: shift moves the column entries between the
// two (+1 to row numbers, -1 back). Row ids and row keys stay as they are.
void renumber_keys(RDIQualifier* keys, int32_t count, int32_t shift) {
  for (int32_t k = 0; k < count; ++k) {
    if (keys[k].column_info != nullptr) keys[k].column_id += shift;
  }
}

// A table whose row the driver refuses to read again. -1.
int32_t refused(rs_handle* rs, const plan_table* table) {
  SetReturnCode(rs->stmt->errors, SQL_ERROR);
  PostError(rs->stmt->errors, 0, 0, nullptr, 0, 0, "ISO 9075", "42000", "Syntax error or access violation \"%s\"",
            table->info.name);
  return -1;
}

// With concurrency values: reads the row again (with a lock) and compares
// what it holds now with what it held when it was fetched. 0, or -1 posted.
int32_t check_unchanged(rs_handle* rs, SmxIterator* it, plan_table* table, int32_t t, int32_t count,
                        RDIQualifier* keys) {
  if (rs->concur_length <= 0) return 0;
  const int32_t offset = rs->concur_table_offsets[t];
  const int32_t length = rs->concur_table_lengths[t];
  const int32_t r = SMXFetchRow(it, &table->info, count, keys, TW_RS_LOCK, rs->concur_values_2 + offset);
  if (r == RDI_REFUSED) return refused(rs, table);
  if (r == RDI_ERROR) return -1;
  // A row deleted since the fetch has changed as much as a row can.
  if (r == RDI_NO_DATA || std::memcmp(rs->concur_values + offset, rs->concur_values_2 + offset,
                                      static_cast<std::size_t>(length)) != 0) {
    post_error(rs->stmt, false, "40001", "Serialization failure");
    return -1;
  }
  return 0;
}

// Runs act(it, table, count, keys) on table t's current row with its keys
// as the re-read names them, through the caller's iterator or one of its
// own: 100 without a current row, -1 when its keys cannot be taken
// (posted), else act's answer.
template <typename Act>
int32_t with_current_keys(rs_handle* rs, SmxIterator* given, int32_t t, Act act) {
  if (rs->current_row < 1) return 100;
  iterator_guard guard(rs->stmt, given);
  if (guard.it == nullptr) return -1;
  select_plan* plan = query_of(rs);
  int32_t count = 0;
  RDIQualifier* keys = current_keys(rs, plan, t, count);
  if (keys == nullptr) return -1;
  const int32_t r = act(guard.it, plan->tables[t], count, keys);
  tw_mem_free(rs->pool, keys);
  return r;
}

// A change of table t's current row: its keys are taken, the row is checked
// unchanged since its fetch, and change(it, table, count, keys) runs with the
// keys in row-operation numbering, answering the storage result. 100 without
// a current row, -1 when the change fails (posted), else 0.
template <typename Change>
int32_t change_current_row(rs_handle* rs, SmxIterator* given, int32_t t, Change change) {
  return with_current_keys(rs, given, t, [&](SmxIterator* it, plan_table* table, int32_t count, RDIQualifier* keys) {
    if (check_unchanged(rs, it, table, t, count, keys) != 0) return -1;
    renumber_keys(keys, count, 1);
    return change(it, table, count, keys) == RDI_ERROR ? -1 : 0;
  });
}

int32_t update_record(rs_handle* rs, int32_t t, int32_t n, RDIQualifier* values, SQLLEN* area,
                      SmxIterator* given = nullptr) {
  auto update = [&](SmxIterator* it, plan_table* table, int32_t count, RDIQualifier* keys) {
    const int32_t r = SMXUpdateRow(it, &table->info, count, keys, n, values, area);
    // The check's locking re-read names the keys by key code; so does the
    // re-read that releases the lock.
    renumber_keys(keys, count, -1);
    if (rs->concur_length > 0) SMXFetchRow(it, &table->info, count, keys, TW_RS_UNLOCK, nullptr);
    return r;
  };
  return change_current_row(rs, given, t, update);
}

int32_t delete_record(rs_handle* rs, int32_t t, SQLLEN* area, SmxIterator* given = nullptr) {
  auto remove = [&](SmxIterator* it, plan_table* table, int32_t count, RDIQualifier* keys) {
    return SMXDeleteRow(it, &table->info, count, keys, area);
  };
  return change_current_row(rs, given, t, remove);
}

// The column reference a select-list item is, or NULL.
sql_column_reference* item_column(const select_plan* plan, int32_t k) {
  const plan_select_item* item = plan->items != nullptr ? plan->items[k] : nullptr;
  Node* e = item != nullptr && item->sublist != nullptr ? item->sublist->expression : nullptr;
  return e != nullptr && e->kind == TW_KIND_COLUMN_REFERENCE ? reinterpret_cast<sql_column_reference*>(e) : nullptr;
}

void post_degree(engine_statement* stmt) {
  post_error(stmt, false, "21S02", "Degree of derived table does not match column list");
}

bool bound(const engine_descriptor* ard, int32_t k) {
  return ard != nullptr && ard->records != nullptr && k < ard->count && ard->records[k + 1].data_ptr != nullptr;
}

template <typename T>
T* address(void* base, SQLLEN stride, SQLULEN row, const SQLLEN* offset) {
  if (base == nullptr) return nullptr;
  char* p = static_cast<char*>(base) + static_cast<SQLLEN>(row) * stride;
  if (offset != nullptr) p += *offset;
  return reinterpret_cast<T*>(p);
}

}  // namespace

extern "C" {

int32_t RSUpdateRecord(rs_handle* rs, int32_t table, int32_t value_count, RDIQualifier* values,
                       SQLLEN* result_area) {
  if (rs == nullptr) return -1;
  return update_record(rs, table, value_count, values, result_area);
}

int32_t rs_read_current_row(rs_handle* rs, int32_t t) {
  if (rs == nullptr) return -1;
  auto read = [&](SmxIterator* it, plan_table* table, int32_t count, RDIQualifier* keys) {
    const int32_t r = SMXFetchRow(it, &table->info, count, keys, TW_RS_LOCK_NONE, nullptr);
    if (r == RDI_REFUSED) return refused(rs, table);
    if (r == RDI_ERROR) return -1;
    if (r == RDI_NO_DATA) {
      // With concurrency values a deleted row is the failure the change's
      // own check would find; without them the change finds no row to write.
      if (rs->concur_length <= 0) return 100;
      post_error(rs->stmt, false, "40001", "Serialization failure");
      return -1;
    }
    auto* const* tables = static_cast<Value** const*>(query_of(rs)->column_values);
    Value* const* values = tables != nullptr ? tables[t] : nullptr;
    for (int32_t c = 0; values != nullptr && c < table->info.column_count; ++c) {
      Value* v = values[c];
      // A long value's buffer reads through the iterator it was given, which
      // must outlive it: the query's own stays.
      if (v == nullptr || v->type == TW_VALUE_LONG_CHAR || v->type == TW_VALUE_LONG_BINARY) continue;
      v->deferred = 1;
      v->iterator = it;
      v->column_number = c + 1;
      v->table = table;
      const int32_t done = deferred_read(v);
      v->iterator = nullptr;
      if (done == -1) {
        post_general(rs->stmt, "Data Read Error");
        return -1;
      }
    }
    return 0;
  };
  return with_current_keys(rs, nullptr, t, read);
}

int32_t RSDeleteRecord(rs_handle* rs, int32_t table, SQLLEN* result_area) {
  if (rs == nullptr) return -1;
  return delete_record(rs, table, result_area);
}

int32_t rs_update_record_through(rs_handle* rs, SmxIterator* iterator, int32_t table,
                                 int32_t value_count, RDIQualifier* values, SQLLEN* result_area) {
  if (rs == nullptr) return -1;
  return update_record(rs, table, value_count, values, result_area, iterator);
}

int32_t rs_delete_record_through(rs_handle* rs, SmxIterator* iterator, int32_t table,
                                 SQLLEN* result_area) {
  if (rs == nullptr) return -1;
  return delete_record(rs, table, result_area, iterator);
}

int32_t rs_keep_current_keys(rs_handle* rs) {
  select_plan* plan = rs != nullptr ? query_of(rs) : nullptr;
  if (plan == nullptr || rs->key_offset < 0) {
    if (rs != nullptr) post_general(rs->stmt, "Internal Error");
    return -1;
  }
  return store_key_items(rs, plan);
}

int32_t rs_restore_current_keys(rs_handle* rs) {
  select_plan* plan = rs != nullptr ? query_of(rs) : nullptr;
  if (plan == nullptr || rs->key_offset < 0) {
    if (rs != nullptr) post_general(rs->stmt, "Internal Error");
    return -1;
  }
  load_keys(rs, plan);
  // The kept row is the current one again.
  rs->past_end = 0;
  return 0;
}

int32_t rs_place_keys(rs_handle* rs, int64_t n) {
  if (rs == nullptr || rs->mode != TW_RS_KEYSET || rs->row_spool == nullptr || rs->key_offset < 0) return 2;
  if (n < 1 || n > rs->row_count) return 100;
  if (check_timeout(rs->stmt) != 0) return -1;
  rs->current_row = n;
  const int32_t length = rs->row_spool->record_length;
  rs_file_seek(rs->row_spool, n - 1);
  if (rs_file_read(rs->row_buffer + rs->key_offset, length, rs->row_spool) != length) {
    post_file_error(rs->stmt, "rs_file_read", rs->row_spool);
    return -1;
  }
  if (rs->concur_length > 0) {
    rs_file_seek(rs->concur_spool, n - 1);
    if (rs_file_read(rs->concur_values, rs->concur_length, rs->concur_spool) != rs->concur_length) {
      post_file_error(rs->stmt, "rs_file_read", rs->concur_spool);
      return -1;
    }
  }
  return 0;
}

Value* extract_value_from_bound_column(rs_handle* rs, engine_descriptor_record* rec, engine_descriptor* ard,
                                       engine_descriptor* ird, sql_column_reference* col) {
  if (rec == nullptr || rec->data_ptr == nullptr || col == nullptr || col->column_info == nullptr) return nullptr;
  engine_statement* stmt = rs->stmt;
  const int32_t c_type = rec->concise_type;
  int32_t size_type = c_type;
  if (c_type == SQL_C_DEFAULT && ird != nullptr && ird->records != nullptr) {
    const auto k = static_cast<std::ptrdiff_t>(rec - ard->records);
    if (k >= 0 && k <= ird->count) size_type = default_c_type(ird->records[k].concise_type);
  }
  const SQLLEN element = get_buffer_length(rec->octet_length, size_type);
  const auto row = static_cast<SQLULEN>(stmt->setpos_row > 0 ? stmt->setpos_row : 0);
  const SQLLEN bind_type = ard->bind_type;
  const SQLLEN word = bind_type > 0 ? bind_type : static_cast<SQLLEN>(sizeof(SQLLEN));
  void* data = address<char>(rec->data_ptr, bind_type > 0 ? bind_type : element, row, ard->bind_offset_ptr);
  SQLLEN* indicator = address<SQLLEN>(rec->indicator_ptr, word, row, ard->bind_offset_ptr);
  SQLLEN* length = address<SQLLEN>(rec->octet_length_ptr, word, row, ard->bind_offset_ptr);
  const extended_type_info& type = col->column_info->type_info;
  return extract_value_from_param(stmt, data, length, c_type, rec->datetime_interval_code, indicator, type.type,
                                  type.datetime_interval_code, type.column_size, rs->pool, nullptr, type.precision,
                                  type.scale, element);
}

int32_t update_record_from_col(rs_handle* rs, SQLLEN* result_area, int32_t insert) {
  engine_statement* stmt = rs->stmt;
  select_plan* plan = query_of(rs);
  if (plan == nullptr || plan->table_count < 1) {
    post_degree(stmt);
    return -1;
  }
  engine_descriptor* ard = stmt->ard;
  const int32_t tables = plan->table_count;
  auto* counters = static_cast<int32_t*>(tw_mem_alloc(rs->pool, sizeof(int32_t) * static_cast<std::size_t>(tables)));
  auto* arrays = static_cast<RDIQualifier**>(tw_mem_alloc(rs->pool, sizeof(RDIQualifier*) * static_cast<std::size_t>(tables)));
  if (counters == nullptr || arrays == nullptr) {
    tw_mem_free(rs->pool, counters);
    tw_mem_free(rs->pool, arrays);
    post_error(stmt, false, "HY001", "Memory allocation error");
    return -1;
  }
  std::memset(counters, 0, sizeof(int32_t) * static_cast<std::size_t>(tables));
  std::memset(arrays, 0, sizeof(RDIQualifier*) * static_cast<std::size_t>(tables));
  int32_t result = 0;
  auto finish = [&](int32_t r) {
    for (int32_t t = 0; t < tables; ++t) {
      if (arrays[t] == nullptr) continue;
      for (int32_t i = 0; i < counters[t]; ++i) {
        if (arrays[t][i].value != nullptr) release_value(rs->pool, static_cast<Value*>(arrays[t][i].value));
      }
      tw_mem_free(rs->pool, arrays[t]);
    }
    tw_mem_free(rs->pool, counters);
    tw_mem_free(rs->pool, arrays);
    return r;
  };
  for (int32_t k = 0; k < plan->degree; ++k) {
    sql_column_reference* col = item_column(plan, k);
    if (col == nullptr || col->table_index < 0 || col->table_index >= tables) {
      post_degree(stmt);
      return finish(-1);
    }
    if (bound(ard, k)) counters[col->table_index] += 1;
  }
  for (int32_t t = 0; t < tables; ++t) {
    if (counters[t] == 0) {
      post_degree(stmt);
      return finish(-1);
    }
    arrays[t] = static_cast<RDIQualifier*>(tw_mem_alloc(rs->pool, sizeof(RDIQualifier) * static_cast<std::size_t>(counters[t])));
    if (arrays[t] == nullptr) {
      post_error(stmt, false, "HY001", "Memory allocation error");
      return finish(-1);
    }
    std::memset(arrays[t], 0, sizeof(RDIQualifier) * static_cast<std::size_t>(counters[t]));
    counters[t] = 0;
  }
  for (int32_t k = 0; k < plan->degree; ++k) {
    if (!bound(ard, k)) continue;
    sql_column_reference* col = item_column(plan, k);
    const int32_t t = col->table_index;
    RDIQualifier& q = arrays[t][counters[t]++];
    q.column_info = col->column_info;
    q.column_id = col->column_index + 1;
    q.changed = insert != 0 ? 0 : 1;
    q.value = extract_value_from_bound_column(rs, &ard->records[k + 1], ard, stmt->ird_current, col);
    if (q.value == nullptr) return finish(-1);  // the conversion posted its diagnostic
  }
  for (int32_t t = 0; t < tables; ++t) {
    if (insert == 0) {
      result = update_record(rs, t, counters[t], arrays[t], result_area);
      if (result == -1) break;
      continue;
    }
    iterator_guard guard(stmt);
    if (guard.it == nullptr) {
      result = -1;
      break;
    }
    const int32_t r = SMXInsert(guard.it, &plan->tables[t]->info, counters[t], arrays[t], result_area);
    result = r == RDI_SUCCESS || r == RDI_SUCCESS_WITH_INFO ? r : -1;
    if (result == -1) break;
  }
  return finish(result);
}

}  // extern "C"

namespace {

int32_t refuse(engine_statement* stmt, const char* state, const char* message, bool odbc) {
  post_error(stmt, odbc, state, message);
  return -1;
}

// Places row n of the result (row k of the rowset, row index k - 1) in the
// buffers without moving the rowset: the keys it is named by go into place
// and, when extracting, its values into the IRD and the bound buffers of
// row k. A row source without a result set is asked by an ABSOLUTE fetch.
int32_t place_row(engine_statement* stmt, int64_t n, int64_t k, int32_t lock, bool extract) {
  rs_handle* rs = stmt->rs;
  stmt->in_setpos_fetch = extract ? 0 : 1;
  int32_t r = -1;
  if (rs == nullptr) {
    auto* plan = static_cast<select_plan*>(stmt->run);
    if (plan != nullptr && plan->kind == TW_PLAN_SELECT && plan->fetcher != nullptr) {
      r = plan->fetcher(stmt, SQL_FETCH_ABSOLUTE, static_cast<int32_t>(n));
    }
  } else {
    stmt->setpos_row = static_cast<int32_t>(k - 1);
    rs->lock_mode = lock;
    r = fetch_row(rs, n);
    rs->lock_mode = TW_RS_LOCK_NONE;
  }
  stmt->in_setpos_fetch = 0;
  return r;
}

bool ignored(const engine_statement* stmt, int64_t i) {
  const SQLUSMALLINT* operations = stmt->ard != nullptr ? stmt->ard->array_status_ptr : nullptr;
  return operations != nullptr && operations[i] == SQL_ROW_IGNORE;
}

void set_status(engine_statement* stmt, int64_t i, SQLUSMALLINT status) {
  SQLUSMALLINT* statuses = status_array(stmt);
  if (statuses != nullptr) statuses[i] = status;
}

// The row status of a change that went through: a row the storage driver
// no longer found (another statement deleted it) is reported deleted.
SQLUSMALLINT changed_status(int32_t r, SQLLEN count, SQLUSMALLINT done) {
  if (r != 0) return SQL_ROW_ERROR;
  return count == 0 ? SQL_ROW_DELETED : done;
}

int32_t delete_all_tables(rs_handle* rs, SQLLEN* area) {
  select_plan* plan = query_of(rs);
  const int32_t tables = plan != nullptr ? plan->table_count : 0;
  for (int32_t t = 0; t < tables; ++t) {
    const int32_t r = delete_record(rs, t, area);
    if (r != 0) return r;
  }
  return 0;
}

int32_t set_pos_rows(engine_statement* stmt, int64_t row, SQLUSMALLINT operation, int32_t lock) {
  const int64_t size = rowset_size(stmt);
  rs_handle* rs = stmt->rs;
  const int64_t start = rs != nullptr ? rs->rowset_start : static_cast<int64_t>(stmt->row_number);
  // A row beyond the rowset has no place in the application's arrays.
  if (operation <= SQL_DELETE && row > size) return refuse(stmt, "HY107", "Row value out of range", false);
  switch (operation) {
    case SQL_POSITION:
      if (row < 1) return refuse(stmt, "HY092", "Option type out of range", false);
      return place_row(stmt, start + row - 1, row, lock, false);
    case SQL_REFRESH: {
      if (row == 0) {
        auto* plan = static_cast<select_plan*>(stmt->run);
        if (plan == nullptr || plan->kind != TW_PLAN_SELECT || plan->fetcher == nullptr) return -1;
        if (rs != nullptr) rs->lock_mode = lock;
        const int32_t r = plan->fetcher(stmt, SQL_FETCH_ABSOLUTE, static_cast<int32_t>(start));
        if (rs != nullptr) rs->lock_mode = TW_RS_LOCK_NONE;
        return r;
      }
      return place_row(stmt, start + row - 1, row, lock, true);
    }
    default:
      break;
  }
  if (operation > SQL_ADD) return 0;
  if (stmt->concurrency == SQL_CONCUR_READ_ONLY) return refuse(stmt, "HY092", "Option type out of range", false);
  if (rs == nullptr) return refuse(stmt, "HY109", "Invalid cursor position", true);
  SQLLEN area = 0;
  // A row of a bulk operation that fails gets SQL_ROW_ERROR and the others
  // go on; the call then reports the failure, whatever the later rows did.
  int32_t failed = 0;
  if (operation == SQL_ADD) {
    for (int64_t i = 0; i < size; ++i) {
      if (ignored(stmt, i)) continue;
      stmt->setpos_row = static_cast<int32_t>(i);
      const int32_t r = update_record_from_col(rs, &area, 1);
      set_status(stmt, i, r == 0 || r == 1 ? SQL_ROW_ADDED : SQL_ROW_ERROR);
      if (r != 0 && r != 1) failed = -1;
    }
    return failed;
  }
  const bool update = operation == SQL_UPDATE;
  if (row > 0) {
    const int32_t placed = place_row(stmt, start + row - 1, row, lock, false);
    if (placed != 0 && placed != 1) return placed;
    area = 0;
    return update ? update_record_from_col(rs, &area, 0) : delete_all_tables(rs, &area);
  }
  for (int64_t i = 0; i < size; ++i) {
    if (ignored(stmt, i)) continue;
    int32_t last = 0;
    const int32_t placed = place_row(stmt, start + i, i + 1, lock, false);
    if (placed == 100) continue;  // a short rowset: no row here
    area = 0;
    if (placed != 0 && placed != 1) {
      last = -1;
    } else {
      last = update ? update_record_from_col(rs, &area, 0) : delete_all_tables(rs, &area);
    }
    set_status(stmt, i, changed_status(last, area, update ? SQL_ROW_UPDATED : SQL_ROW_DELETED));
    if (last != 0) failed = last;
  }
  return failed;
}

}  // namespace

extern "C" {

int32_t set_pos(engine_statement* stmt, SQLUSMALLINT row, SQLUSMALLINT operation, SQLUSMALLINT lock) {
  if (stmt->cursor_type == SQL_CURSOR_FORWARD_ONLY) return refuse(stmt, "HY109", "Invalid cursor position", true);
  // A result set that passes rows straight through keeps none to go back
  // to, whatever cursor the statement asked for.
  if (stmt->rs != nullptr && (stmt->rs->mode == TW_RS_FORWARD_ONLY || stmt->rs->row_spool == nullptr)) {
    return refuse(stmt, "HY109", "Invalid cursor position", true);
  }
  if ((lock != SQL_LOCK_NO_CHANGE && stmt->cursor_type == SQL_CURSOR_STATIC) || lock > SQL_LOCK_UNLOCK) {
    return refuse(stmt, "HY092", "Option type out of range", false);
  }
  const int32_t saved_row = stmt->setpos_row;
  const int32_t r = set_pos_rows(stmt, row, operation, lock);
  stmt->setpos_row = saved_row;
  return r;
}

}  // extern "C"
