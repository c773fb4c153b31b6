// GROUP BY with HAVING: every row of the SELECT block goes into the
// run's grouping sort as one record (the GROUP BY values, the keys of the
// sort, then the value of every column the query reads), and the row
// function reads the records back one group at a time, restoring the
// columns, accumulating the set functions and testing HAVING. NULL keys
// compare equal, so that they make one group.
#include <cstring>
#include <vector>

#include "sqlengine/compiler/result_types.h"
#include "sqlengine/executor/column_delivery.h"
#include "sqlengine/executor/evaluator.h"
#include "sqlengine/executor/external_sort.h"
#include "sqlengine/executor/select_run.h"
#include "sqlengine/executor/sorted_rows.h"
#include "sqlengine/executor/table_scan.h"
#include "support/tw_list.h"
#include "support/tw_value.h"
#include "support/tw_value_flat.h"

namespace {

using tw::executor::post_sort_error;
using tw::executor::post_sort_memory;

// One column stored in a grouping record.
struct stored_column {
  int32_t table = 0;
  int32_t column = 0;
  int32_t offset = 0;
  int32_t room = 0;        // payload bytes of its item
  int32_t buffer = 0;      // bytes of its Value's buffer
  int32_t value_type = 0;
};

// A column reference of the select list or HAVING that reads another
// query's row (a derived table's or a join side's column): its value is
// stored in the record and attached to the node when the record is read back.
struct collected_reference {
  sql_column_reference* ref = nullptr;
  int32_t offset = 0;
  int32_t room = 0;
  int32_t value_type = 0;
  int32_t precision = 0;
  int32_t scale = 0;
};

// The layout of a grouping record beyond its keys.
struct group_layout {
  std::vector<sort_key> keys;
  std::vector<stored_column> columns;
  std::vector<collected_reference> references;
};

group_layout* layout_of(single_exec* run) { return static_cast<group_layout*>(run->group_fields[0]); }

tw_mem_handle* exec_memory(engine_statement* stmt) {
  return stmt->exec_pool != nullptr ? stmt->exec_pool : stmt->pool;
}

int32_t odbc_version(const engine_statement* stmt) {
  return stmt->dbc != nullptr && stmt->dbc->env != nullptr ? stmt->dbc->env->odbc_version : 3;
}

eval_context context_for(engine_statement* stmt) {
  eval_context context{};
  context.stmt = stmt;
  context.pool = tw::executor::plan_memory(stmt);
  context.evaluate = evaluate_expr;
  return context;
}

// Resets the accumulators of the select list's and HAVING's set functions.
int32_t reset_set_functions(engine_statement* stmt, select_plan* node) {
  tw_mem_handle* pool = tw::executor::plan_memory(stmt);
  for (List* list : {node->select_set_functions, node->having_set_functions}) {
    if (list == nullptr) continue;
    for (ListEntry* e = ListFirst(list); e != nullptr; e = ListNext(e)) {
      auto* f = static_cast<plan_set_function*>(ListData(e));
      if (f == nullptr || f->function == nullptr) continue;
      if (tw::executor::init_set_value(f->function, pool) != 0) return post_sort_memory(stmt);
    }
  }
  return 0;
}

// The current row as one grouping record. -1 after posting.
int32_t build_record(engine_statement* stmt, single_exec* run, unsigned char* record) {
  select_plan* node = run->plan;
  const group_layout* layout = layout_of(run);
  std::memset(record, 0, static_cast<size_t>(run->group_record_length));
  eval_context context = context_for(stmt);
  tw::executor::evaluation_state state;
  state.plan = node;
  tw::executor::evaluation_scope scope(&state);
  for (int32_t g = 0; g < node->group_count; ++g) {
    const sort_key& key = layout->keys[static_cast<size_t>(g)];
    Value* v = nullptr;
    try {
      v = evaluate_expr(node->group_keys[g].expression, &context, nullptr, nullptr, 0);
    } catch (const tw::eval_jump&) {
      v = nullptr;
    }
    if (v == nullptr) return post_sort_error(stmt, "Internal Error", 10004);
    tw::executor::write_value_item(record + key.offset, v, key.value_type, key.length - TW_DM_HEADER_SIZE);
    release_value(context.pool, v);
  }
  auto* const* const* tables = static_cast<Value* const* const*>(node->column_values);
  for (const stored_column& c : layout->columns) {
    Value* v = tables[c.table][c.column];
    if (v != nullptr && v->deferred != 0 && deferred_read(v) == -1) {
      return post_sort_error(stmt, "Internal Error", 10002);
    }
    tw::executor::write_value_item(record + c.offset, v, c.value_type, c.room);
  }
  for (const collected_reference& r : layout->references) {
    Value* v = nullptr;
    try {
      v = evaluate_expr(reinterpret_cast<Node*>(r.ref), &context, nullptr, nullptr, 0);
    } catch (const tw::eval_jump&) {
      v = nullptr;
    }
    if (v == nullptr) return post_sort_error(stmt, "Internal Error", 10002);
    tw::executor::write_value_item(record + r.offset, v, r.value_type, r.room);
    release_value(context.pool, v);
  }
  return 0;
}

// Drops the values attached to the collected references.
void detach_references(group_layout* layout) {
  for (collected_reference& r : layout->references) {
    Value* v = r.ref->attached_value;
    r.ref->attached_value = nullptr;
    if (v != nullptr) release_value(v->owner, v);
  }
}

void collect_reference(Node* node, void* arg) {
  auto* found = static_cast<std::vector<sql_column_reference*>*>(arg);
  auto* ref = reinterpret_cast<sql_column_reference*>(node);
  if (ref->holder_plan != nullptr && ref->select_item != nullptr) found->push_back(ref);
}

// The collected references of the select list and HAVING, laid out from
// length on. The new length, or -1 after posting.
int32_t lay_out_references(engine_statement* stmt, single_exec* run, group_layout* layout, int32_t length) {
  select_plan* node = run->plan;
  std::vector<sql_column_reference*> found;
  eval_context context = context_for(stmt);
  tw::executor::evaluation_state state;
  state.plan = node;
  tw::executor::evaluation_scope scope(&state);
  try {
    for (int32_t i = 0; i < node->degree; ++i) {
      plan_select_item* item = node->items[i];
      if (item == nullptr || item->sublist == nullptr) continue;
      evaluate_expr(item->sublist->expression, &context, collect_reference, &found, 0);
    }
    if (node->having != nullptr) evaluate_expr(node->having, &context, collect_reference, &found, 0);
  } catch (const tw::eval_jump&) {
    return -1;
  }
  for (sql_column_reference* ref : found) {
    extended_type_info info{};
    if (extract_extended_type(reinterpret_cast<Node*>(ref), odbc_version(stmt), &info) != 0) {
      return post_sort_error(stmt, "Internal Error", 10002);
    }
    collected_reference r;
    r.ref = ref;
    r.offset = length;
    r.room = get_dm_length(info.type, info.length);
    r.value_type = sql_to_value_type(info.type);
    r.precision = info.precision;
    r.scale = info.scale;
    length += TW_DM_HEADER_SIZE + r.room;
    layout->references.push_back(r);
    // A value attached by an earlier run must not answer for the rows fed now.
    ref->attached_value = nullptr;
  }
  return length;
}

// Puts the grouping record's columns back into the query's column Values.
void restore_columns(single_exec* run, const unsigned char* record) {
  select_plan* node = run->plan;
  auto* const* const* tables = static_cast<Value* const* const*>(node->column_values);
  for (const stored_column& c : layout_of(run)->columns) {
    Value* v = tables[c.table][c.column];
    if (v == nullptr) continue;
    v->deferred = 0;
    dm_to_value(reinterpret_cast<const dm_item*>(record + c.offset), v, c.buffer);
  }
  for (const collected_reference& r : layout_of(run)->references) {
    const bool buffered = r.value_type == TW_VALUE_CHAR || r.value_type == TW_VALUE_BINARY;
    const int32_t buffer = buffered ? r.room + 1 : 0;
    Value* v = NewValue(run->memory, buffer);
    if (v == nullptr) continue;  // the reference reads its source's current row
    v->type = r.value_type;
    v->length = 0;
    v->data_length = 0;
    v->precision = r.precision;
    v->scale = r.scale;
    v->null_indicator = -1;
    if (dm_to_value(reinterpret_cast<const dm_item*>(record + r.offset), v, buffer) < 0) {
      release_value(run->memory, v);
      continue;
    }
    Value* old = r.ref->attached_value;
    r.ref->attached_value = v;
    if (old != nullptr) release_value(old->owner, old);
  }
}

// 0 when every GROUP BY item of the two records is equal.
int32_t compare_buffer(const unsigned char* a, const unsigned char* b, single_exec* run) {
  for (const sort_key& key : layout_of(run)->keys) {
    if (compare_dm(reinterpret_cast<const dm_item*>(a + key.offset),
                   reinterpret_cast<const dm_item*>(b + key.offset)) != 0) {
      return 1;
    }
  }
  return 0;
}

// Restores a record and adds it to the group's set functions. -1 posted.
int32_t accumulate(engine_statement* stmt, single_exec* run, const unsigned char* record) {
  select_plan* node = run->plan;
  restore_columns(run, record);
  if (node->select_set_functions != nullptr && ListCount(node->select_set_functions) > 0) {
    for (int32_t i = 0; i < node->degree; ++i) {
      plan_select_item* item = node->items[i];
      if (item == nullptr || item->sublist == nullptr) continue;
      if (run_set(item->sublist->expression, stmt, run) != 0) return -1;
    }
  }
  if (node->having != nullptr && node->having_set_functions != nullptr &&
      ListCount(node->having_set_functions) > 0) {
    if (run_set(node->having, stmt, run) != 0) return -1;
  }
  return 0;
}

// *pass = 1 when HAVING is TRUE for the group (or there is none). 0 or -1.
int32_t check_having(engine_statement* stmt, select_plan* node, int32_t* pass) {
  *pass = 1;
  if (node->having == nullptr) return 0;
  eval_context context = context_for(stmt);
  tw::executor::evaluation_state state;
  state.plan = node;
  tw::executor::evaluation_scope scope(&state);
  Value* v = nullptr;
  try {
    v = evaluate_expr(node->having, &context, nullptr, nullptr, 0);
  } catch (const tw::eval_jump&) {
    return -1;
  }
  if (v == nullptr) return -1;
  *pass = v->null_indicator == 0 && get_int_from_value(v) != 0 ? 1 : 0;
  release_value(context.pool, v);
  return 0;
}

}  // namespace

extern "C" {

void end_group_sort(single_exec* run) {
  if (run == nullptr) return;
  if (run->group_sort != nullptr) SORTend(static_cast<sort_handle*>(run->group_sort));
  run->group_sort = nullptr;
  if (layout_of(run) != nullptr) detach_references(layout_of(run));
  delete layout_of(run);
  run->group_fields[0] = nullptr;
  run->group_record_length = 0;
  run->group_key_length = 0;
  run->group_key_offsets = nullptr;
}

int32_t init_sort(single_exec* run, engine_statement* stmt) {
  end_group_sort(run);
  select_plan* node = run->plan;
  if (node->group_count <= 0) return 0;
  auto* layout = new group_layout;
  run->group_fields[0] = layout;
  run->group_key_offsets =
      static_cast<int32_t*>(tw_mem_alloc(run->memory, sizeof(int32_t) * static_cast<size_t>(node->group_count)));
  if (run->group_key_offsets == nullptr) {
    end_group_sort(run);
    return post_sort_memory(stmt);
  }
  int32_t length = 0;
  for (int32_t g = 0; g < node->group_count; ++g) {
    extended_type_info info{};
    if (extract_extended_type(node->group_keys[g].expression, odbc_version(stmt), &info) != 0) {
      end_group_sort(run);
      return post_sort_error(stmt, "Internal Error", 10002);
    }
    sort_key key{};
    key.value_type = sql_to_value_type(info.type);
    key.offset = length;
    key.length = TW_DM_HEADER_SIZE + get_dm_length(info.type, info.length);
    node->group_keys[g].length = key.length;
    run->group_key_offsets[g] = length;
    length += key.length;
    layout->keys.push_back(key);
  }
  run->group_key_length = length;
  for (int32_t t = 0; t < node->table_count; ++t) {
    const plan_table* table = node->tables[t];
    if (table->columns == nullptr || table->nested_source != nullptr || table->column_use == nullptr) continue;
    for (int32_t c = 0; c < table->info.column_count; ++c) {
      if (table->column_use[c] == TW_COLUMN_UNUSED) continue;
      const extended_type_info& type = table->columns[c].type_info;
      stored_column s;
      s.table = t;
      s.column = c;
      s.offset = length;
      s.room = get_dm_length(type.type, type.length);
      s.value_type = sql_to_value_type(type.type);
      if (type.type == SQL_CHAR || type.type == SQL_VARCHAR) s.buffer = type.length + 2;
      if (type.type == SQL_BINARY || type.type == SQL_VARBINARY) s.buffer = type.length + 1;
      length += TW_DM_HEADER_SIZE + s.room;
      layout->columns.push_back(s);
    }
  }
  length = lay_out_references(stmt, run, layout, length);
  if (length < 0) {
    end_group_sort(run);
    return -1;
  }
  sort_handle* sort = nullptr;
  if (SORTbegin(length, 0, static_cast<int32_t>(layout->keys.size()), layout->keys.data(), &sort,
                exec_memory(stmt), stmt) != TW_SORT_OK) {
    end_group_sort(run);
    return post_sort_error(stmt, "error in sort routine");
  }
  run->group_sort = sort;
  run->group_record_length = length;
  return 0;
}

int32_t fetch_into_sort(engine_statement* stmt, single_exec* run) {
  auto* sort = static_cast<sort_handle*>(run->group_sort);
  std::vector<unsigned char> buffer(static_cast<size_t>(run->group_record_length));
  unsigned char* record = buffer.data();
  int32_t info = 0;
  for (;;) {
    const int32_t rc = get_next_prolog(stmt, run);
    if (rc == 100) break;
    if (rc != 0 && rc != 1) return -1;
    if (rc == 1) info = 1;
    if (build_record(stmt, run, record) != 0) return -1;
    const int32_t put = SORTput(sort, record);
    if (put != TW_SORT_OK) {
      if (put != TW_SORT_CANCELLED) post_sort_error(stmt, "error in sortput");
      return -1;
    }
  }
  const int32_t done = SORTexecute(sort);
  if (done != TW_SORT_OK) {
    if (done != TW_SORT_CANCELLED) post_sort_error(stmt, "error in sortexecute");
    return -1;
  }
  return info;
}

int32_t forward_only_fetch_from_sort(engine_statement* stmt, single_exec* run) {
  select_plan* node = run->plan;
  auto* sort = static_cast<sort_handle*>(run->group_sort);
  if (sort == nullptr) return 100;
  std::vector<unsigned char> current;
  std::vector<unsigned char> first;
  try {
    current.resize(static_cast<size_t>(run->group_record_length));
    first.resize(static_cast<size_t>(run->group_record_length));
  } catch (...) {
    return post_sort_memory(stmt);
  }
  stmt->group_pending = 0;
  if (reset_set_functions(stmt, node) != 0) return -1;
  bool open = false;
  for (;;) {
    const int32_t got = SORTget(sort, current.data());
    if (got != TW_SORT_OK && got != TW_SORT_NO_MORE_ROWS) return post_sort_error(stmt, "error in sortget");
    const bool at_end = got == TW_SORT_NO_MORE_ROWS;
    if (!at_end && (!open || compare_buffer(current.data(), first.data(), run) == 0)) {
      if (!open) first = current;
      open = true;
      if (accumulate(stmt, run, current.data()) != 0) return -1;
      continue;
    }
    if (!open) return 100;  // at the end, no group open
    if (!at_end && SORTpush(sort, current.data()) != TW_SORT_OK) {
      return post_sort_error(stmt, "error in sortget");
    }
    int32_t pass = 1;
    if (check_having(stmt, node, &pass) != 0) return -1;
    if (pass != 0) break;
    if (reset_set_functions(stmt, node) != 0) return -1;
    open = false;
    if (at_end) return 100;
  }
  int32_t info = 0;
  if (run->populate_row != nullptr) {
    const int32_t p = run->populate_row(stmt, node, run);
    if (p == -1) return -1;
    if (p == 1) info = 1;
  }
  if (run->copy_row != nullptr) {
    const int32_t c = run->copy_row(stmt, node, run);
    return c == 0 && info != 0 ? 1 : c;
  }
  return info;
}

int32_t start_group_run(engine_statement* stmt, single_exec* run) {
  try {
    if (init_sort(run, stmt) != 0) return -1;
    const int32_t rc = fetch_into_sort(stmt, run);
    if (rc != 0 && rc != 1) {
      end_group_sort(run);
      return -1;
    }
    run->fetch = forward_only_fetch_from_sort;
    return rc;
  } catch (...) {
    end_group_sort(run);
    return post_sort_memory(stmt);
  }
}

}  // extern "C"
