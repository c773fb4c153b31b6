// Internal statements: the engine_statement through which a sub-query, a
// derived table or a side of a joined table is run (setup_query), with its
// own execution memory, IRD and ARD, and its release (release_query); and
// the kept internal statement of a prepared change, whose record and
// described IRD last from one execution of the plan to the next
// (setup_kept_query, drop_kept_query).
#include <atomic>
#include <cstring>
#include <new>

#include "sqlengine/executor/exec_entry.h"
#include "sqlengine/executor/runners.h"
#include "sqlengine/executor/select_run.h"
#include "sqlengine/executor/table_scan.h"
#include "support/tw_diag.h"
#include "support/tw_list.h"
#include "tw/engine_functions.h"

namespace {

// The record of an internal statement: the statement first, so that the
// statement is the record.
struct internal_statement {
  engine_statement statement;
  uint64_t serial;
  // A kept statement: the memory of its record and descriptors, a child of
  // the plan's memory (NULL for one made for a single run).
  tw_mem_handle* kept;
};

internal_statement* record_of(engine_statement* s) { return reinterpret_cast<internal_statement*>(s); }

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
// The header lies on memory (the execution's, or a kept statement's own);
// into, when given, is an earlier header that is filled again.
engine_descriptor* copy_descriptor(const engine_descriptor* from, engine_statement* owner, tw_mem_handle* memory,
                                   engine_descriptor* into = nullptr) {
  auto* d = into != nullptr ? into
                            : static_cast<engine_descriptor*>(tw_mem_alloc(memory, sizeof(engine_descriptor)));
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

// Releases everything the execution of an internal statement holds: its
// iterators and sorts, its result set, its row values and its execution
// memory.
void release_execution(engine_statement* internal) {
  const engine_function_table* f =
      internal->dbc != nullptr ? internal->dbc->functions : nullptr;
  if (f != nullptr && f->release_exec != nullptr) {
    f->release_exec(internal);
  } else if (internal->exec_pool != nullptr) {
    tw_mem_release_handle(internal->exec_pool);
  }
  internal->exec_pool = nullptr;
}

// Frees an internal statement and everything its execution holds. A kept
// one keeps its record and IRD for the plan's next execution: it holds
// nothing else between executions.
void free_internal(engine_statement* internal) {
  tw_mem_handle* home = internal->pool;
  release_execution(internal);
  if (record_of(internal)->kept != nullptr) {
    // The execution's memory is gone: nothing may point into it.
    internal->ard->record_pool = nullptr;
    internal->ard->pool = nullptr;
    internal->ird->pool = nullptr;
    return;
  }
  internal->tag = 0;
  tw_mem_free(home, internal);
}

// The parent's state as the internal statement of sub_node takes it at
// every execution: its connection, diagnostics, plan memory and attributes;
// the parameter values are read from the plan's markers.
void copy_parent(engine_statement* s, engine_statement* stmt, tw_mem_handle* home, select_plan* sub_node) {
  std::memcpy(s, stmt, sizeof *s);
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
}

// The settings both descriptors get at every execution.
void settle_descriptors(engine_statement* s) {
  s->ird->desc_type = 10012;
  s->ard->desc_type = 10010;
  s->ard->record_pool = tw_mem_alloc_handle(s->exec_pool);
  s->ird_current = s->ird;
  s->ard_implicit = s->ard;
}

// Recorded on the run being built, which releases it with itself. 0, or -1
// with "HY001" posted.
int32_t record_on_run(engine_statement* stmt, select_plan* sub_node) {
  auto* run = static_cast<single_exec*>(stmt->run);
  if (run == nullptr || run->kind != TW_PLAN_SINGLE_EXEC || run->memory == nullptr) return 0;
  List* grown = ListAppend(sub_node, run->sub_queries, run->memory);
  if (grown == nullptr) {
    release_query(sub_node);
    post_error(stmt, "HY001", "Memory allocation error");
    return -1;
  }
  run->sub_queries = grown;
  return 0;
}

// Runs a kept internal statement again: the parent's state copied afresh,
// a new execution memory and descriptor headers, the IRD's records as the
// plan's first execution described them. 0 or -1 (posted).
int32_t resume_kept(engine_statement* stmt, select_plan* sub_node, engine_statement* s, int32_t run_now) {
  tw_mem_handle* home = s->pool;
  engine_descriptor* ird = s->ird;
  engine_descriptor* ard = s->ard;
  tw_mem_handle* records_pool = ird->record_pool;
  engine_descriptor_record* records = ird->records;
  const int16_t count = ird->count;
  copy_parent(s, stmt, home, sub_node);
  renew_run_serial(s);
  s->exec_pool = tw_mem_alloc_handle(home);
  s->ird = ird;
  s->ard = ard;
  if (s->exec_pool == nullptr) {
    post_error(stmt, "HY001", "Memory allocation error");
    return -1;
  }
  copy_descriptor(stmt->ird_current, s, s->exec_pool, ird);
  copy_descriptor(stmt->ard, s, s->exec_pool, ard);
  ird->record_pool = records_pool;
  ird->records = records;
  ird->count = count;
  ird->populated = 1;
  settle_descriptors(s);
  sub_node->statement = s;
  if (record_on_run(stmt, sub_node) != 0) return -1;
  if (s->ard->record_pool == nullptr) {
    post_error(stmt, "HY001", "Memory allocation error");
    return -1;
  }
  s->results_pending = s->result_count;
  if (run_now != 0 && initialise_exec(s) == -1) return -1;
  return 0;
}

// Makes an internal statement of sub_node on home (kept: its own memory
// under the plan's, else NULL and home is the parent's execution memory).
int32_t make_internal(engine_statement* stmt, select_plan* sub_node, int32_t run_now, tw_mem_handle* home,
                      tw_mem_handle* kept) {
  auto* record = static_cast<internal_statement*>(tw_mem_alloc(home, sizeof(internal_statement)));
  engine_statement* s = record != nullptr ? &record->statement : nullptr;
  if (s == nullptr) {
    post_error(stmt, "HY001", "Memory allocation error");
    return -1;
  }
  copy_parent(s, stmt, home, sub_node);
  record->serial = g_next_serial.fetch_add(1);
  record->kept = kept;
  s->exec_pool = tw_mem_alloc_handle(home);
  if (s->exec_pool == nullptr) {
    tw_mem_free(home, s);
    post_error(stmt, "HY001", "Memory allocation error");
    return -1;
  }
  // A kept statement's descriptors and IRD records outlive its executions.
  tw_mem_handle* headers = kept != nullptr ? kept : s->exec_pool;
  s->ird = copy_descriptor(stmt->ird_current, s, headers);
  s->ard = copy_descriptor(stmt->ard, s, headers);
  if (s->ird == nullptr || s->ard == nullptr) {
    tw_mem_release_handle(s->exec_pool);
    tw_mem_free(home, s);
    post_error(stmt, "HY001", "Memory allocation error");
    return -1;
  }
  // The IRD's records go on its header's memory (see populate_ird).
  s->ird->pool = headers;
  s->ird->populated = 0;
  settle_descriptors(s);
  sub_node->statement = s;
  if (record_on_run(stmt, sub_node) != 0) return -1;

  const engine_function_table* f = stmt->dbc != nullptr ? stmt->dbc->functions : nullptr;
  if (s->ard->record_pool == nullptr) {
    post_error(stmt, "HY001", "Memory allocation error");
    return -1;
  }
  if (f == nullptr || f->load_first_sub_exec == nullptr) {
    post_error(stmt, "HY000", "General error: Internal Error");
    return -1;
  }
  const int32_t described = f->load_first_sub_exec(s, reinterpret_cast<Node*>(sub_node));
  // Row values are made on the execution's memory.
  s->ird->pool = s->exec_pool;
  if (described == -1) return -1;
  if (run_now != 0 && initialise_exec(s) == -1) return -1;
  return 0;
}

}  // namespace

extern "C" {

int32_t setup_query(engine_statement* stmt, select_plan* sub_node, int32_t run_now) {
  if (stmt == nullptr || sub_node == nullptr) return -1;
  try {
    tw_mem_handle* home = stmt->exec_pool != nullptr ? stmt->exec_pool : stmt->pool;
    return make_internal(stmt, sub_node, run_now, home, nullptr);
  } catch (const std::bad_alloc&) {
    post_error(stmt, "HY001", "Memory allocation error");
    return -1;
  }
}

int32_t setup_kept_query(engine_statement* stmt, select_plan* sub_node, int32_t run_now, engine_statement** kept) {
  if (stmt == nullptr || sub_node == nullptr || kept == nullptr) return -1;
  try {
    if (*kept != nullptr) {
      const int32_t rc = resume_kept(stmt, sub_node, *kept, run_now);
      if (rc == -1) drop_kept_query(sub_node, kept);
      return rc;
    }
    tw_mem_handle* memory = tw_mem_alloc_handle(tw::executor::plan_memory(stmt));
    if (memory == nullptr) {
      post_error(stmt, "HY001", "Memory allocation error");
      return -1;
    }
    const int32_t rc = make_internal(stmt, sub_node, run_now, memory, memory);
    if (sub_node->statement != nullptr && record_of(sub_node->statement)->kept == memory) {
      *kept = sub_node->statement;
    } else {
      tw_mem_release_handle(memory);  // nothing was made
      return rc;
    }
    // A statement that failed to start is not kept: the next execution
    // makes it anew, as the first did.
    if (rc == -1) drop_kept_query(sub_node, kept);
    return rc;
  } catch (const std::bad_alloc&) {
    post_error(stmt, "HY001", "Memory allocation error");
    return -1;
  }
}

void drop_kept_query(select_plan* sub_node, engine_statement** kept) {
  if (kept == nullptr || *kept == nullptr) return;
  engine_statement* s = *kept;
  *kept = nullptr;
  if (sub_node != nullptr && sub_node->statement == s) {
    sub_node->statement = nullptr;
    sub_node->fetcher = nullptr;
  }
  if (s->exec_pool != nullptr) release_execution(s);
  tw_mem_handle* memory = record_of(s)->kept;
  s->tag = 0;
  tw_mem_release_handle(memory);
}

uint64_t run_serial(const engine_statement* internal) {
  return reinterpret_cast<const internal_statement*>(internal)->serial;
}

void renew_run_serial(engine_statement* internal) { record_of(internal)->serial = g_next_serial.fetch_add(1); }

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
