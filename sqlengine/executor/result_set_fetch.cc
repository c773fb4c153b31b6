// The result set's fetchers: the NEXT rowset common to all three modes, and
// the start row of every scroll orientation over a static or keyset cursor.
#include <algorithm>
#include <cstring>

#include "sqlengine/executor/result_set.h"
#include "sqlengine/executor/result_set_internal.h"
#include "sqlengine/executor/table_scan.h"

namespace {

using namespace tw::executor::rs;

void post_fetch_type(engine_statement* stmt) { post_error(stmt, false, "HY106", "Fetch type out of range"); }
void post_bookmark(engine_statement* stmt) { post_error(stmt, true, "HY111", "Invalid bookmark value"); }

void set_rows_fetched(engine_statement* stmt, int64_t n) {
  if (stmt->ird_current != nullptr && stmt->ird_current->rows_processed_ptr != nullptr) {
    *stmt->ird_current->rows_processed_ptr = static_cast<SQLULEN>(n);
  }
}

// Before the first row: the next NEXT starts at row 1.
int32_t before_start(rs_handle* rs) {
  rs->next_rowset_start = 1;
  rs->current_row = 1;
  rs->rowset_start = 0;
  rs->stmt->row_number = 0;
  return 100;
}

// One row of a forward-only cursor straight from the source, which places it
// in the IRD values and the bound buffers itself.
int32_t next_source_row(rs_handle* rs, int64_t placed) {
  engine_statement* stmt = rs->stmt;
  if (rs->source_done != 0) return 100;
  if (stmt->max_rows > 0 && rs->current_row + placed >= static_cast<int64_t>(stmt->max_rows)) {
    rs->source_done = 1;
    return 100;
  }
  if (placed > 0) {
    // The row placed last stays the one a positioned change names, also
    // when the source ends now: its row ids are read before it moves on.
    auto* node = static_cast<Node*>(stmt->run);
    if (node != nullptr && node->kind == TW_PLAN_SELECT) read_row_ids(reinterpret_cast<select_plan*>(node));
  }
  const int32_t result = rs->row_source(stmt, SQL_FETCH_NEXT, 0);
  if (result == 100) rs->source_done = 1;
  return result;
}

int32_t next_rowset(rs_handle* rs) {
  engine_statement* stmt = rs->stmt;
  const int64_t size = rowset_size(stmt);
  const bool forward = rs->mode == TW_RS_FORWARD_ONLY;
  SQLUSMALLINT* statuses = status_array(stmt);
  if (statuses != nullptr) {
    for (int64_t i = 0; i < size; ++i) statuses[i] = SQL_ROW_NOROW;
  }
  const int64_t start = rs->next_rowset_start;
  bool information = false;
  int64_t placed = 0;
  for (int64_t i = 0; i < size; ++i) {
    stmt->setpos_row = static_cast<int32_t>(i);
    int32_t result = 0;
    if (forward) {
      result = next_source_row(rs, placed);
      if (statuses != nullptr && result != 100) statuses[i] = row_status(result);
    } else {
      result = fetch_row(rs, start + i);
    }
    if (result == 100) {
      if (i > 0) break;
      if (!forward) {
        // Past the last row: the cursor stays after the end.
        rs->rowset_start = rs->row_count + 1;
        rs->next_rowset_start = rs->row_count + 1;
        rs->current_row = rs->row_count;
        stmt->row_number = 0;
      } else {
        // The source has moved past its last row: no row to name now.
        rs->past_end = 1;
      }
      return 100;
    }
    if (result != 0 && result != 1) return -1;
    if (result == 1) information = true;
    ++placed;
  }
  if (forward) {
    rs->past_end = 0;
    rs->current_row += placed;
    stmt->row_number = static_cast<SQLULEN>(start);
    rs->rowset_start = start;
    rs->next_rowset_start = rs->current_row + 1;
    set_rows_fetched(stmt, placed);
  } else if (placed < size) {
    // A short last rowset: the next NEXT starts after it.
    stmt->row_number = 0;
    rs->rowset_start = start;
    rs->next_rowset_start = rs->current_row + 1;
    set_rows_fetched(stmt, placed);
  } else {
    stmt->row_number = static_cast<SQLULEN>(start);
    rs->rowset_start = start;
    rs->next_rowset_start = rs->current_row + 1;
    set_rows_fetched(stmt, size);
  }
  return information ? 1 : 0;
}

// Reads the source to its end without touching the status array.
int32_t read_to_end(rs_handle* rs, bool& information) {
  engine_statement* stmt = rs->stmt;
  engine_descriptor* ird = stmt->ird_current;
  SQLUSMALLINT* saved = ird != nullptr ? ird->array_status_ptr : nullptr;
  if (ird != nullptr) ird->array_status_ptr = nullptr;
  stmt->setpos_row = 0;
  int32_t result = 0;
  while (result == 0 || result == 1) {
    result = fetch_row(rs, rs->row_count + 1);
    if (result == 1) information = true;
  }
  if (ird != nullptr) ird->array_status_ptr = saved;
  return result == 100 ? 0 : -1;
}

bool after_end(const rs_handle* rs) { return rs->source_done != 0 && rs->rowset_start > rs->row_count; }

// The bookmark of a BOOKMARK fetch; false with the diagnostic posted.
bool bookmark_of(rs_handle* rs, int32_t offset, int64_t& bookmark, int64_t& start) {
  engine_statement* stmt = rs->stmt;
  if (stmt->use_bookmarks == SQL_UB_OFF) {
    post_fetch_type(stmt);
    return false;
  }
  if (stmt->in_extended_fetch != 0) {
    bookmark = offset;
    start = offset;
  } else {
    int32_t b = 0;
    if (stmt->fetch_bookmark_ptr != nullptr) {
      std::memcpy(&b, stmt->fetch_bookmark_ptr, sizeof b);
    } else {
      engine_descriptor* ipd = stmt->ipd_current;
      const engine_descriptor_record* r0 = ipd != nullptr && ipd->records != nullptr ? &ipd->records[0] : nullptr;
      if (r0 == nullptr || r0->data_ptr == nullptr) {
        post_fetch_type(stmt);
        return false;
      }
      if (stmt->use_bookmarks == SQL_UB_VARIABLE && r0->octet_length != 4) {
        post_bookmark(stmt);
        return false;
      }
      std::memcpy(&b, r0->data_ptr, sizeof b);
    }
    bookmark = b;
    start = static_cast<int64_t>(b) + offset;
  }
  if (bookmark < 1 || bookmark > rs->row_count) {
    post_bookmark(stmt);
    return false;
  }
  return true;
}

int32_t scroll(engine_statement* stmt, int32_t orientation, int32_t offset) {
  rs_handle* rs = stmt->rs;
  if (rs == nullptr) return -1;
  const int64_t size = rowset_size(stmt);
  int64_t start = 0;
  bool information = false;
  switch (orientation) {
    case SQL_FETCH_NEXT:
      return next_rowset(rs);
    case SQL_FETCH_FIRST:
      start = 1;
      break;
    case SQL_FETCH_LAST:
      if (read_to_end(rs, information) != 0) return -1;
      start = std::max<int64_t>(1, rs->row_count - size + 1);
      break;
    case SQL_FETCH_PRIOR:
      if (after_end(rs)) {
        if (rs->row_count < 1) return before_start(rs);
        start = std::max<int64_t>(1, rs->row_count - size + 1);
      } else if (rs->rowset_start <= 1) {
        return before_start(rs);
      } else {
        start = std::max<int64_t>(1, rs->rowset_start - size);
      }
      break;
    case SQL_FETCH_ABSOLUTE:
      if (offset <= 0) return before_start(rs);
      start = offset;
      break;
    case SQL_FETCH_RELATIVE:
      start = rs->rowset_start + offset;
      if (start < 1) return before_start(rs);
      break;
    case SQL_FETCH_BOOKMARK: {
      int64_t bookmark = 0;
      if (!bookmark_of(rs, offset, bookmark, start)) return -1;
      if (start < 1) return before_start(rs);
      break;
    }
    default:
      post_fetch_type(stmt);
      return -1;
  }
  rs->next_rowset_start = start;
  rs->current_row = start;
  const int32_t result = next_rowset(rs);
  return result == 0 && information ? 1 : result;
}

}  // namespace

extern "C" {

int32_t rs_fetch_func_fwd(engine_statement* stmt, int32_t orientation, int32_t offset) {
  (void)offset;
  if (orientation != SQL_FETCH_NEXT) {
    post_fetch_type(stmt);
    return -1;
  }
  if (stmt->rs == nullptr) return -1;
  return next_rowset(stmt->rs);
}

int32_t rs_fetch_func_static(engine_statement* stmt, int32_t orientation, int32_t offset) {
  return scroll(stmt, orientation, offset);
}

int32_t rs_fetch_func_keyset(engine_statement* stmt, int32_t orientation, int32_t offset) {
  return scroll(stmt, orientation, offset);
}

}  // extern "C"
