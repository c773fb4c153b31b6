// Internal statements: the engine_statement through which a sub-query, a
// derived table or a side of a joined table is run (setup_query), with its
// own execution memory, IRD and ARD, and its release (release_query).
#include <atomic>
#include <cstring>
#include <new>

#include "sqlengine/executor/exec_entry.h"
#include "sqlengine/executor/runners.h"
#include "sqlengine/executor/select_run.h"
#include "support/tw_diag.h"
#include "support/tw_list.h"
#include "tw/engine_functions.h"

namespace {

// The record of an internal statement: the statement first, so that the
// statement is the record.
struct internal_statement {
  engine_statement statement;
  uint64_t serial;
};

std::atomic<uint64_t> g_next_serial{1};

void post_error(engine_statement* stmt, const char* sqlstate, const char* text) {
  if (stmt == nullptr || stmt->errors == nullptr) return;
  SetReturnCode(stmt->errors, -1);
  PostError(stmt->errors, 0, 0, nullptr, 0, 0, "ODBC 3.0", sqlstate, "%s", text);
}

// A descriptor of the internal statement, copied from the parent's and made
// on the internal statement's memory: no records, one row per fetch, no
// status or rows-processed pointers, so that a fetch of the sub-query never
// writes into the application's buffers.
engine_descriptor* copy_descriptor(const engine_descriptor* from, engine_statement* owner) {
  auto* d = static_cast<engine_descriptor*>(tw_mem_alloc(owner->exec_pool, sizeof(engine_descriptor)));
  if (d == nullptr) return nullptr;
  if (from != nullptr) {
    std::memcpy(d, from, sizeof *d);
  } else {
    std::memset(d, 0, sizeof *d);
  }
  d->tag = ENGINE_TAG_DESCRIPTOR;
  d->pool = owner->exec_pool;
  d->record_pool = nullptr;
  d->records = nullptr;
  d->count = 0;
  d->stmt = owner;
  d->dbc = owner->dbc;
  d->array_size = 1;
  d->rowset_size = 1;
  d->array_status_ptr = nullptr;
  d->rows_processed_ptr = nullptr;
  d->bind_offset_ptr = nullptr;
  d->bind_type = 0;
  d->implicit = 1;
  return d;
}

// Frees an internal statement and everything its execution holds.
void free_internal(engine_statement* internal) {
  tw_mem_handle* home = internal->pool;
  const engine_function_table* f =
      internal->dbc != nullptr ? internal->dbc->functions : nullptr;
  if (f != nullptr && f->release_exec != nullptr) {
    // Closes the query's iterators and sorts, releases its result set and
    // its execution memory.
    f->release_exec(internal);
  } else if (internal->exec_pool != nullptr) {
    tw_mem_release_handle(internal->exec_pool);
  }
  internal->exec_pool = nullptr;
  internal->tag = 0;
  tw_mem_free(home, internal);
}

}  // namespace

extern "C" {

int32_t setup_query(engine_statement* stmt, select_plan* sub_node, int32_t run_now) {
  if (stmt == nullptr || sub_node == nullptr) return -1;
  try {
    tw_mem_handle* home = stmt->exec_pool != nullptr ? stmt->exec_pool : stmt->pool;
    auto* record = static_cast<internal_statement*>(tw_mem_alloc(home, sizeof(internal_statement)));
    engine_statement* s = record != nullptr ? &record->statement : nullptr;
    if (s == nullptr) {
      post_error(stmt, "HY001", "Memory allocation error");
      return -1;
    }
    // A copy of the parent: its connection, diagnostics, plan memory and
    // attributes; the parameter values are read from the plan's markers.
    std::memcpy(s, stmt, sizeof *s);
    record->serial = g_next_serial.fetch_add(1);
    s->tag = ENGINE_TAG_STATEMENT;
    s->pool = home;
    // A cancel of the application's statement stops its internal ones too.
    s->cancel_owner = stmt->cancel_owner != nullptr ? stmt->cancel_owner : stmt;
    s->next = nullptr;
    s->has_cursor_name = 0;
    s->cursor_name[0] = '\0';
    s->parse = nullptr;
    s->exec_list = nullptr;
    s->result_count = 0;
    s->results_pending = 0;
    s->prepared = 1;
    s->exec = sub_node;
    s->run = nullptr;
    s->rs = nullptr;
    s->sort = nullptr;
    s->sort_record = nullptr;
    s->sort_record_length = 0;
    s->row_count = 0;
    s->group_pending = 0;
    s->empty_group_row = 0;
    s->accumulating = 0;
    s->in_extended_fetch = 0;
    s->in_setpos_fetch = 0;
    s->setpos_row = 0;
    s->ipd_stale = 0;
    s->param_set_index = 0;
    s->use_bookmarks = SQL_UB_OFF;
    s->fetch_bookmark_ptr = nullptr;
    // Every row and the whole of each value: the application's limits are
    // for its own result.
    s->max_rows = 0;
    s->max_length = 0;
    s->retrieve_data = SQL_RD_ON;
    s->apd = nullptr;
    s->apd_implicit = nullptr;
    s->ipd = nullptr;
    s->ipd_current = nullptr;
    // Scrollable keyset: the execution makes a static, re-readable result set.
    s->cursor_scrollable = SQL_SCROLLABLE;
    s->cursor_type = SQL_CURSOR_KEYSET_DRIVEN;
    s->concurrency = SQL_CONCUR_READ_ONLY;
    s->exec_pool = tw_mem_alloc_handle(home);
    if (s->exec_pool == nullptr) {
      tw_mem_free(home, s);
      post_error(stmt, "HY001", "Memory allocation error");
      return -1;
    }
    s->ird = copy_descriptor(stmt->ird_current, s);
    s->ard = copy_descriptor(stmt->ard, s);
    if (s->ird == nullptr || s->ard == nullptr) {
      tw_mem_release_handle(s->exec_pool);
      tw_mem_free(home, s);
      post_error(stmt, "HY001", "Memory allocation error");
      return -1;
    }
    s->ird->desc_type = 10012;
    s->ard->desc_type = 10010;
    s->ird->populated = 0;
    s->ard->record_pool = tw_mem_alloc_handle(s->exec_pool);
    s->ird_current = s->ird;
    s->ard_implicit = s->ard;
    sub_node->statement = s;

    // Recorded on the run being built, which releases it with itself.
    auto* run = static_cast<single_exec*>(stmt->run);
    if (run != nullptr && run->kind == TW_PLAN_SINGLE_EXEC && run->memory != nullptr) {
      List* grown = ListAppend(sub_node, run->sub_queries, run->memory);
      if (grown == nullptr) {
        release_query(sub_node);
        post_error(stmt, "HY001", "Memory allocation error");
        return -1;
      }
      run->sub_queries = grown;
    }

    const engine_function_table* f = stmt->dbc != nullptr ? stmt->dbc->functions : nullptr;
    if (s->ard->record_pool == nullptr) {
      post_error(stmt, "HY001", "Memory allocation error");
      return -1;
    }
    if (f == nullptr || f->load_first_sub_exec == nullptr) {
      post_error(stmt, "HY000", "General error: Internal Error");
      return -1;
    }
    if (f->load_first_sub_exec(s, reinterpret_cast<Node*>(sub_node)) == -1) return -1;
    if (run_now != 0 && initialise_exec(s) == -1) return -1;
    return 0;
  } catch (const std::bad_alloc&) {
    post_error(stmt, "HY001", "Memory allocation error");
    return -1;
  }
}

uint64_t run_serial(const engine_statement* internal) {
  return reinterpret_cast<const internal_statement*>(internal)->serial;
}

void renew_run_serial(engine_statement* internal) {
  reinterpret_cast<internal_statement*>(internal)->serial = g_next_serial.fetch_add(1);
}

void release_query(select_plan* sub_node) {
  if (sub_node == nullptr || sub_node->statement == nullptr) return;
  engine_statement* internal = sub_node->statement;
  sub_node->statement = nullptr;
  sub_node->fetcher = nullptr;
  free_internal(internal);
}

void release_sub_queries(single_exec* run) {
  if (run == nullptr || run->sub_queries == nullptr) return;
  List* list = run->sub_queries;
  run->sub_queries = nullptr;
  for (ListEntry* e = ListLast(list); e != nullptr; e = ListPrior(e)) {
    release_query(static_cast<select_plan*>(ListData(e)));
  }
}

}  // extern "C"
