// Setting up and releasing the internal statement of a DML statement's query
// (INSERT ... SELECT, searched UPDATE and DELETE, a SET item's sub-query).
#include "sqlengine/executor/internal_statement.h"

#include <cstring>

#include "sqlengine/executor/exec_entry.h"
#include "sqlengine/executor/runners.h"
#include "support/tw_diag.h"
#include "tw/engine_functions.h"

extern "C" int32_t load_first_sub_exec(engine_statement* stmt, Node* select);

namespace tw::executor {

namespace {

void post_no_memory(engine_statement* s) {
  SetReturnCode(s->errors, SQL_ERROR);
  PostError(s->errors, 0, 0, nullptr, 0, 0, "ISO 9075", "HY001", "%s", "Memory allocation error");
}

// A copy of a descriptor header for the internal statement: one row, no
// records, no bound buffers, no status array; its records on a pool of its
// own under the internal statement's memory.
engine_descriptor* descriptor_copy(const engine_descriptor* source, engine_statement* internal,
                                   int32_t desc_type) {
  tw_mem_handle* pool = internal->exec_pool;
  auto* d = static_cast<engine_descriptor*>(tw_mem_alloc(pool, sizeof(engine_descriptor)));
  if (d == nullptr) return nullptr;
  if (source != nullptr) {
    *d = *source;
  } else {
    std::memset(d, 0, sizeof *d);
    d->tag = ENGINE_TAG_DESCRIPTOR;
    d->desc_type = desc_type;
    d->errors = internal->errors;
    d->env = internal->env;
    d->dbc = internal->dbc;
  }
  d->pool = pool;
  d->record_pool = tw_mem_alloc_handle(pool);
  if (d->record_pool == nullptr) return nullptr;
  d->stmt = internal;
  d->records = nullptr;
  d->count = 0;
  d->array_size = 1;
  d->rowset_size = 1;
  d->array_status_ptr = nullptr;
  d->rows_processed_ptr = nullptr;
  d->bind_offset_ptr = nullptr;
  d->bind_type = 0;
  d->implicit = 1;
  if (desc_type == 10012) d->populated = 0;
  return d;
}

void release_descriptor(engine_statement* internal, engine_descriptor* d) {
  if (d == nullptr) return;
  const engine_function_table* f = internal->dbc != nullptr ? internal->dbc->functions : nullptr;
  if (f != nullptr && f->release_pd != nullptr) {
    f->release_pd(d);
  } else if (d->record_pool != nullptr) {
    tw_mem_release_handle(d->record_pool);
    d->record_pool = nullptr;
  }
  d->records = nullptr;
  d->count = 0;
}

}  // namespace

int32_t setup_internal_statement(engine_statement* running, engine_statement* internal,
                                 select_plan* query, tw_mem_handle* pool, bool by_key) {
  if (internal == nullptr || query == nullptr) {
    SetReturnCode(running->errors, SQL_ERROR);
    PostError(running->errors, 0, 0, nullptr, 0, 0, "ISO 9075", "HY000", "General error: %s", "Internal Error");
    return -1;
  }
  internal->exec_pool = tw_mem_alloc_handle(pool);
  if (internal->exec_pool == nullptr) {
    post_no_memory(running);
    return -1;
  }
  // The statement runs under the running one: its diagnostics, connection,
  // parameters and time-out.
  internal->errors = running->errors;
  internal->dbc = running->dbc;
  internal->env = running->env;
  // One parameter set: the running statement's current one. A query given
  // the whole array would go on to the rows of the later sets.
  internal->apd = nullptr;
  internal->ipd_current = running->ipd_current;
  internal->ipd_stale = 0;
  internal->query_timeout = running->query_timeout;
  internal->param_set_index = running->param_set_index;
  internal->cursor_scrollable = SQL_SCROLLABLE;
  internal->cursor_type = SQL_CURSOR_KEYSET_DRIVEN;
  internal->concurrency = SQL_CONCUR_READ_ONLY;
  internal->use_bookmarks = SQL_UB_OFF;
  internal->max_rows = 0;
  internal->exec = query;
  internal->run = nullptr;
  internal->rs = nullptr;
  internal->sort = nullptr;
  internal->sort_record = nullptr;
  internal->row_count = 0;
  internal->row_number = 0;
  internal->setpos_row = 0;
  internal->in_setpos_fetch = 0;
  internal->in_extended_fetch = 0;
  internal->group_pending = 0;
  internal->empty_group_row = 0;
  internal->accumulating = 0;
  query->statement = internal;
  // Rows changed through the result set are named by their keys: the
  // keyset result set keeps only them, all read before the first change.
  if (by_key) query->for_update = 1;
  if (running->apd != nullptr) {
    auto* apd = static_cast<engine_descriptor*>(tw_mem_alloc(internal->exec_pool, sizeof(engine_descriptor)));
    if (apd == nullptr) {
      post_no_memory(running);
      release_internal_statement(internal, query);
      return -1;
    }
    // The header only: the records stay the running statement's.
    *apd = *running->apd;
    apd->array_size = 1;
    apd->array_status_ptr = nullptr;
    apd->rows_processed_ptr = nullptr;
    internal->apd = apd;
  }
  internal->ard = descriptor_copy(running->ard, internal, 10010);
  internal->ird_current = internal->ard != nullptr ? descriptor_copy(running->ird_current, internal, 10012) : nullptr;
  if (internal->ard == nullptr || internal->ird_current == nullptr) {
    post_no_memory(running);
    release_internal_statement(internal, query);
    return -1;
  }
  internal->ird = internal->ird_current;
  internal->ard_implicit = internal->ard;
  if (load_first_sub_exec(internal, reinterpret_cast<Node*>(query)) != 0 || initialise_exec(internal) != 0) {
    release_internal_statement(internal, query);
    return -1;
  }
  return 0;
}

void release_internal_statement(engine_statement* internal, select_plan* query) {
  if (internal == nullptr || internal->exec_pool == nullptr) return;
  if (query != nullptr) {
    release_exec_select(query, internal);
    query->single_exec = nullptr;
  }
  if (internal->sort != nullptr) {
    SORTend(internal->sort);
    internal->sort = nullptr;
  }
  if (internal->rs != nullptr) RSRelease(internal->rs);
  internal->rs = nullptr;
  if (query != nullptr) query->fetcher = nullptr;
  release_descriptor(internal, internal->ard);
  release_descriptor(internal, internal->ird_current);
  internal->ard = nullptr;
  internal->ird_current = nullptr;
  internal->ird = nullptr;
  internal->ard_implicit = nullptr;
  internal->apd = nullptr;
  internal->run = nullptr;
  tw_mem_release_handle(internal->exec_pool);
  internal->exec_pool = nullptr;
}

}  // namespace tw::executor
