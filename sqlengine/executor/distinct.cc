// SELECT DISTINCT: every row of the SELECT block goes into the
// node's sort as one record of its IRD columns, all of them keys (a long
// column by its comparison item, its value read again by key), in
// distinct mode; the run's row function then reads the distinct rows back in
// ascending order. NULLs compare equal here, so that they make one row.
#include <cstring>
#include <vector>

#include "sqlengine/executor/column_delivery.h"
#include "sqlengine/executor/external_sort.h"
#include "sqlengine/executor/select_run.h"
#include "sqlengine/executor/sorted_rows.h"
#include "support/tw_value.h"

namespace {

using tw::executor::post_sort_error;
using tw::executor::post_sort_memory;

tw_mem_handle* exec_memory(engine_statement* stmt) {
  return stmt->exec_pool != nullptr ? stmt->exec_pool : stmt->pool;
}

// Bytes IRD column r takes in the record: its item, or for a long column
// its area (the long value is read again by key when the row is fetched).
// -1 after posting.
int32_t distinct_item_length(engine_statement* stmt, select_plan* node, int32_t column) {
  const engine_descriptor_record& r = stmt->ird_current->records[column];
  if (!tw::executor::is_long_column(r)) return tw::executor::ird_item_length(r);
  return tw::executor::long_area_length(stmt, node, false, column,
                                        "Unable to DISTINCT a rowset with LONG types and no primary key information");
}

}  // namespace

extern "C" {

void end_distinct_sort(select_plan* node) {
  if (node->distinct_sort != nullptr) SORTend(static_cast<sort_handle*>(node->distinct_sort));
  node->distinct_sort = nullptr;
  node->distinct_record_length = 0;
}

int32_t init_distinct_sort(select_plan* node, engine_statement* stmt) {
  end_distinct_sort(node);
  engine_descriptor* ird = stmt->ird_current;
  const int32_t count = ird != nullptr ? ird->count : 0;
  std::vector<sort_key> keys;
  int32_t length = 0;
  for (int32_t i = 1; i <= count; ++i) {
    const engine_descriptor_record& r = ird->records[i];
    const int32_t room = distinct_item_length(stmt, node, i);
    if (room < 0) return -1;
    sort_key key{};
    if (tw::executor::is_long_column(r)) {
      key = tw::executor::long_compare_key(length);
    } else {
      key.value_type = sql_to_value_type(r.concise_type);
      key.offset = length;
      key.length = room;
    }
    keys.push_back(key);
    length += room;
  }
  sort_handle* sort = nullptr;
  if (keys.empty() || SORTbegin(length, 1, static_cast<int32_t>(keys.size()), keys.data(), &sort,
                                exec_memory(stmt), stmt) != TW_SORT_OK) {
    return post_sort_error(stmt, "error in sort routine");
  }
  node->distinct_sort = sort;
  node->distinct_record_length = length;
  return 0;
}

int32_t fetch_into_distinct_sort(engine_statement* stmt, single_exec* run) {
  select_plan* node = run->plan;
  auto* sort = static_cast<sort_handle*>(node->distinct_sort);
  const int32_t length = node->distinct_record_length;
  std::vector<unsigned char> buffer(static_cast<size_t>(length));
  unsigned char* record = buffer.data();
  engine_descriptor* ird = stmt->ird_current;
  int32_t info = 0;
  // The IRD's pending columns read the row of the statement's current query.
  const single_exec_delivery copy = run->copy_row;
  void* const statement_run = stmt->run;
  run->copy_row = nullptr;
  stmt->run = node;
  int32_t rc = 0;
  for (;;) {
    rc = run->fetch(stmt, run);  // the rows, or the groups of a GROUP BY
    if (rc == 100 || (rc != 0 && rc != 1)) break;
    if (rc == 1) info = 1;
    std::memset(record, 0, static_cast<size_t>(length));
    int32_t offset = 0;
    for (int32_t i = 1; i <= ird->count && rc != -1; ++i) {
      engine_descriptor_record& r = ird->records[i];
      const int32_t written = tw::executor::is_long_column(r)
                                  ? tw::executor::write_long_area(stmt, node, 0, i, record + offset)
                                  : tw::executor::write_ird_item(record + offset, r);
      if (written != 0) rc = -1;
      offset += distinct_item_length(stmt, node, i);
    }
    if (rc == -1) break;
    const int32_t put = SORTput(sort, record);
    if (put != TW_SORT_OK) {
      if (put != TW_SORT_CANCELLED) post_sort_error(stmt, "error in sortput");
      rc = -1;
      break;
    }
  }
  run->copy_row = copy;
  stmt->run = statement_run;
  if (rc != 100) return -1;
  const int32_t done = SORTexecute(sort);
  if (done != TW_SORT_OK) {
    if (done != TW_SORT_CANCELLED) post_sort_error(stmt, "error in sortexecute");
    return -1;
  }
  return info;
}

int32_t forward_only_fetch_from_distinct_sort(engine_statement* stmt, single_exec* run) {
  select_plan* node = run->plan;
  auto* sort = static_cast<sort_handle*>(node->distinct_sort);
  if (sort == nullptr) return 100;
  std::vector<unsigned char> buffer;
  try {
    buffer.resize(static_cast<size_t>(node->distinct_record_length));
  } catch (...) {
    return post_sort_memory(stmt);
  }
  unsigned char* record = buffer.data();
  const int32_t got = SORTget(sort, record);
  if (got == TW_SORT_NO_MORE_ROWS) {
    end_distinct_sort(node);
    return 100;
  }
  if (got != TW_SORT_OK) return post_sort_error(stmt, "error in sortget");
  engine_descriptor* ird = stmt->ird_current;
  int32_t offset = 0;
  bool information = false;
  for (int32_t i = 1; i <= ird->count; ++i) {
    engine_descriptor_record& r = ird->records[i];
    if (tw::executor::is_long_column(r)) {
      const int32_t got = tw::executor::reread_long_area(stmt, node, i, record + offset);
      if (got < 0) return -1;
      if (got == 1) information = true;
    } else if (tw::executor::restore_ird_item(stmt, record + offset, r) != 0) {
      return -1;
    }
    offset += distinct_item_length(stmt, node, i);
  }
  if (run->copy_row == nullptr) return information ? 1 : 0;
  const int32_t copied = run->copy_row(stmt, node, run);
  return copied == 0 && information ? 1 : copied;
}

int32_t start_distinct_run(engine_statement* stmt, select_plan* node, single_exec* run) {
  try {
    if (init_distinct_sort(node, stmt) != 0) return -1;
    const int32_t rc = fetch_into_distinct_sort(stmt, run);
    if (rc != 0 && rc != 1) {
      end_distinct_sort(node);
      return -1;
    }
    run->fetch = forward_only_fetch_from_distinct_sort;
    return rc;
  } catch (...) {
    end_distinct_sort(node);
    return post_sort_memory(stmt);
  }
}

}  // extern "C"
