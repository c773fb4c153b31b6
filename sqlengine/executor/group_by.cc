// GROUP BY with HAVING: every row of the SELECT block becomes one record
// (the GROUP BY values, the keys of the sort, then the value of every column
// the query reads). While the groups are few, each record is folded at once
// into its group's own accumulators and kept as the group's last record;
// the records of other groups go into the run's grouping sort, and the row
// function reads those back one group at a time, restoring the columns and
// accumulating the set functions. Both kinds of group come out in key
// order, each tested by HAVING. NULL keys compare equal, so that they make
// one group.
#include <algorithm>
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

constexpr const char* kLongGroupMessage = "Unable to GROUP a rowset with LONG types and no primary key information";

bool is_long_type(int32_t type) { return type == SQL_LONGVARCHAR || type == SQL_LONGVARBINARY; }

// The table index of a column reference into a derived table.
constexpr int32_t kDerivedTable = -6;

// One column stored in a grouping record.
struct stored_column {
  int32_t table = 0;
  int32_t column = 0;
  int32_t offset = 0;
  int32_t room = 0;        // payload bytes of its item
  int32_t buffer = 0;      // bytes of its Value's buffer
  int32_t value_type = 0;
  bool is_long = false;    // the item is the table's key, to read the value again by
};

// One result column of a derived table stored in a grouping record: the
// derived query's row lives in its internal statement's IRD.
struct stored_derived_column {
  engine_statement* internal = nullptr;
  int32_t record = 0;  // IRD record 1 ..
  int32_t offset = 0;
};

// Groups folded as their rows come: per group its last record, its own
// accumulator of every set function, and what folding its rows posted. A
// group's rows all fold into it or all go to the sort, so the two never
// hold the same key.
struct group_fold {
  bool active = false;  // rows are offered to the fold
  bool open = true;     // new groups may still be opened
  std::vector<plan_set_function*> functions;  // the select list's and HAVING's, each once
  tw_mem_handle* pool = nullptr;              // the accumulators' memory (the plan's)
  int64_t per_group = 0;                      // bytes a group takes, about
  int64_t budget = 0;
  int64_t rows = 0;  // rows offered while open
  int64_t groups = 0;
  std::vector<unsigned char> records;                 // groups x record length
  std::vector<uint64_t> hashes;
  std::vector<tw::executor::set_value*> accumulators;  // groups x functions
  std::vector<ErrorHeader*> posted;                   // per group, or NULL
  std::vector<unsigned char> failed;                  // per group: its folding failed
  std::vector<int64_t> slots;                         // group + 1, 0 empty
  std::vector<int64_t> order;                         // the groups in key order, once closed
  size_t next = 0;                                    // next of order to deliver
  int64_t delivered = -1;                             // group whose accumulators are swapped in
  ErrorHeader* scratch = nullptr;                     // takes what one fold step posts
};

// The layout of a grouping record beyond its keys.
struct group_layout {
  std::vector<sort_key> keys;
  std::vector<bool> long_keys;  // per key: a long value, written as its comparison item
  std::vector<stored_column> columns;
  std::vector<stored_derived_column> derived;
  int32_t record_length = 0;
  group_fold fold;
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

// True when a select-list item or a GROUP BY item of the block is a long
// column of a derived table: the grouping record cannot keep its value,
// and the derived row has no key to read it again by.
bool names_derived_long(const select_plan* node, int32_t odbc) {
  auto is_it = [&](const Node* e) {
    if (e == nullptr || e->kind != TW_KIND_COLUMN_REFERENCE) return false;
    if (reinterpret_cast<const sql_column_reference*>(e)->table_index != kDerivedTable) return false;
    extended_type_info info{};
    return extract_extended_type(e, odbc, &info) == 0 && is_long_type(info.type);
  };
  for (int32_t i = 0; i < node->degree; ++i) {
    const plan_select_item* item = node->items[i];
    if (item != nullptr && item->sublist != nullptr && is_it(item->sublist->expression)) return true;
  }
  for (int32_t g = 0; g < node->group_count; ++g) {
    if (is_it(node->group_keys[g].expression)) return true;
  }
  return false;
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
    // A long value groups by its comparison item.
    int32_t written = 0;
    if (layout->long_keys[static_cast<size_t>(g)]) {
      written = tw::executor::write_long_compare_value(stmt, record + key.offset, v);
    } else {
      tw::executor::write_value_item(record + key.offset, v, key.value_type, key.length - TW_DM_HEADER_SIZE);
    }
    release_value(context.pool, v);
    if (written != 0) return -1;
  }
  auto* const* const* tables = static_cast<Value* const* const*>(node->column_values);
  for (const stored_column& c : layout->columns) {
    if (c.is_long) {
      if (tw::executor::write_table_key(stmt, node, c.table, record + c.offset) != 0) return -1;
      continue;
    }
    Value* v = tables[c.table][c.column];
    if (v != nullptr && v->deferred != 0 && deferred_read(v) == -1) {
      return post_sort_error(stmt, "Internal Error", 10002);
    }
    tw::executor::write_value_item(record + c.offset, v, c.value_type, c.room);
  }
  for (const stored_derived_column& d : layout->derived) {
    engine_descriptor_record& r = d.internal->ird_current->records[d.record];
    if (tw::executor::write_ird_item(record + d.offset, r) != 0) return -1;
  }
  return 0;
}

// Puts the grouping record's columns back into the query's column Values
// (and the derived tables' rows into their IRDs); a long column's value is
// read again by its table's key. 0, 1 with information, -1 (posted).
int32_t restore_columns(engine_statement* stmt, single_exec* run, const unsigned char* record) {
  select_plan* node = run->plan;
  auto* const* const* tables = static_cast<Value* const* const*>(node->column_values);
  int32_t info = 0;
  for (const stored_column& c : layout_of(run)->columns) {
    Value* v = tables[c.table][c.column];
    if (v == nullptr) continue;
    v->deferred = 0;
    if (c.is_long) {
      if (v->long_data == nullptr) return post_sort_error(stmt, "Internal Error");
      const int32_t got = tw::executor::reread_table_long(stmt, node, c.table, record + c.offset, c.column, v);
      if (got < 0) return -1;
      if (got == 1) info = 1;
      continue;
    }
    dm_to_value(reinterpret_cast<const dm_item*>(record + c.offset), v, c.buffer);
  }
  for (const stored_derived_column& d : layout_of(run)->derived) {
    engine_descriptor_record& r = d.internal->ird_current->records[d.record];
    if (tw::executor::restore_ird_item(d.internal, record + d.offset, r) != 0) return -1;
  }
  return info;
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

// Adds the row the query's columns hold to the group's set functions. -1
// posted.
int32_t add_row(engine_statement* stmt, single_exec* run) {
  select_plan* node = run->plan;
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

// Restores a record and adds it to the group's set functions. -1 posted.
int32_t accumulate(engine_statement* stmt, single_exec* run, const unsigned char* record) {
  if (restore_columns(stmt, run, record) < 0) return -1;
  return add_row(stmt, run);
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


// Rows offered before the groups are judged too many to fold (more than
// half the rows), as the sort judges its hashing.
constexpr int64_t kFoldTrialRows = 1024;
// Bytes of one accumulator with its Value, about.
constexpr int64_t kAccumulatorBytes = 192;

const unsigned char* fold_record(const group_layout* layout, int64_t g) {
  return layout->fold.records.data() + static_cast<size_t>(g) * static_cast<size_t>(layout->record_length);
}

int32_t compare_keys(const group_layout* layout, const unsigned char* a, const unsigned char* b) {
  return SORTcompare_keys(layout->keys.data(), static_cast<int32_t>(layout->keys.size()), a, b);
}

void swap_accumulators(group_fold& fold, int64_t g) {
  const size_t n = fold.functions.size();
  for (size_t i = 0; i < n; ++i) {
    tw::executor::swap_group_accumulator(fold.functions[i]->function,
                                         fold.accumulators[static_cast<size_t>(g) * n + i]);
  }
}

// Puts the set functions' own accumulators back in place.
void take_back_delivered(group_fold& fold) {
  if (fold.delivered < 0) return;
  swap_accumulators(fold, fold.delivered);
  fold.delivered = -1;
}

void release_fold(group_fold& fold) {
  take_back_delivered(fold);
  for (tw::executor::set_value* acc : fold.accumulators) tw::executor::release_group_accumulator(acc, fold.pool);
  for (ErrorHeader* h : fold.posted) FreeErrorHeader(h);
  FreeErrorHeader(fold.scratch);
  fold = group_fold();
}

// The folded groups in key order; no group opens afterwards.
void close_fold(group_layout* layout) {
  group_fold& fold = layout->fold;
  if (!fold.open) return;
  fold.open = false;
  fold.order.resize(static_cast<size_t>(fold.groups));
  for (int64_t g = 0; g < fold.groups; ++g) fold.order[static_cast<size_t>(g)] = g;
  std::sort(fold.order.begin(), fold.order.end(), [layout](int64_t a, int64_t b) {
    return compare_keys(layout, fold_record(layout, a), fold_record(layout, b)) < 0;
  });
}

// The folded group whose keys equal the record's, or -1.
int64_t find_group(const group_layout* layout, const unsigned char* record, bool hashed, uint64_t hash) {
  const group_fold& fold = layout->fold;
  if (fold.groups == 0) return -1;
  if (!hashed) {
    // Only after the fold closed: its groups are in key order.
    auto before = [layout](int64_t g, const unsigned char* r) {
      return compare_keys(layout, fold_record(layout, g), r) < 0;
    };
    auto it = std::lower_bound(fold.order.begin(), fold.order.end(), record, before);
    if (it != fold.order.end() && compare_keys(layout, fold_record(layout, *it), record) == 0) return *it;
    return -1;
  }
  const size_t mask = fold.slots.size() - 1;
  for (size_t slot = hash & mask; fold.slots[slot] != 0; slot = (slot + 1) & mask) {
    const int64_t g = fold.slots[slot] - 1;
    if (fold.hashes[static_cast<size_t>(g)] == hash && compare_keys(layout, fold_record(layout, g), record) == 0) {
      return g;
    }
  }
  return -1;
}

void place_in_slots(group_fold& fold, int64_t g) {
  const size_t mask = fold.slots.size() - 1;
  size_t slot = fold.hashes[static_cast<size_t>(g)] & mask;
  while (fold.slots[slot] != 0) slot = (slot + 1) & mask;
  fold.slots[slot] = g + 1;
}

// Opens a group for the record, its accumulators fresh: the group, or -1
// when memory is short (the fold then closes).
int64_t open_group(group_layout* layout, const unsigned char* record, uint64_t hash) {
  group_fold& fold = layout->fold;
  const int64_t g = fold.groups;
  const size_t n = fold.functions.size();
  const size_t first = fold.accumulators.size();
  for (size_t i = 0; i < n; ++i) {
    tw::executor::set_value* acc = tw::executor::new_group_accumulator(fold.functions[i]->function, fold.pool);
    if (acc == nullptr) {
      for (size_t j = first; j < fold.accumulators.size(); ++j) {
        tw::executor::release_group_accumulator(fold.accumulators[j], fold.pool);
      }
      fold.accumulators.resize(first);
      return -1;
    }
    fold.accumulators.push_back(acc);
  }
  fold.records.insert(fold.records.end(), record, record + layout->record_length);
  fold.hashes.push_back(hash);
  fold.posted.push_back(nullptr);
  fold.failed.push_back(0);
  fold.groups += 1;
  if (2 * static_cast<size_t>(fold.groups) > fold.slots.size()) {
    fold.slots.assign(std::max<size_t>(64, 2 * fold.slots.size()), 0);
    for (int64_t h = 0; h < fold.groups; ++h) place_in_slots(fold, h);
  } else {
    place_in_slots(fold, g);
  }
  return g;
}

// Posts the records of from again on to, and its error state.
void copy_records(ErrorHeader* to, const ErrorHeader* from) {
  if (to == nullptr || from == nullptr) return;
  for (const ErrorRecord* r = from->first; r != nullptr; r = r->next) {
    // The message without the "[component]" that posting puts in front.
    const char* text = r->message != nullptr ? r->message : "";
    const size_t prefix = r->component != nullptr ? std::strlen(r->component) + 2 : 0;
    if (prefix > 0 && std::strlen(text) >= prefix && text[0] == '[' && text[prefix - 1] == ']') text += prefix;
    PostError(to, r->class_origin_flag, r->column_number, r->component, r->native_error, r->row_number,
              r->subclass_origin, r->sqlstate, "%s", text);
  }
  if (from->return_code == SQL_ERROR) SetReturnCode(to, SQL_ERROR);
}

// Folds the current row (made into record) into group g as the sort path
// adds it when the group is read back. What that posts is kept with the
// group and posted when the group is delivered; a failure ends the group's
// folding, and its delivery fails. -1 only when memory is short.
int32_t fold_into(engine_statement* stmt, single_exec* run, group_layout* layout, int64_t g,
                  const unsigned char* record) {
  group_fold& fold = layout->fold;
  if (fold.failed[static_cast<size_t>(g)] != 0) return 0;
  std::memcpy(fold.records.data() + static_cast<size_t>(g) * static_cast<size_t>(layout->record_length), record,
              static_cast<size_t>(layout->record_length));
  if (fold.scratch == nullptr) {
    fold.scratch = CreateErrorHeader(fold.pool, nullptr);
    if (fold.scratch == nullptr) return -1;
  }
  swap_accumulators(fold, g);
  ErrorHeader* own = stmt->errors;
  stmt->errors = fold.scratch;
  int32_t rc = -1;
  try {
    // The columns still hold the row the record was made of; restoring
    // them from it would change the Values the scan reads into.
    rc = add_row(stmt, run);
  } catch (...) {
    stmt->errors = own;
    swap_accumulators(fold, g);
    throw;
  }
  stmt->errors = own;
  swap_accumulators(fold, g);
  if (rc != 0) fold.failed[static_cast<size_t>(g)] = 1;
  if (fold.scratch->first != nullptr || rc != 0) {
    ErrorHeader*& kept = fold.posted[static_cast<size_t>(g)];
    if (kept == nullptr) {
      kept = fold.scratch;
      fold.scratch = nullptr;
    } else {
      copy_records(kept, fold.scratch);
      SetupErrorHeader(fold.scratch, 0);
    }
  }
  return 0;
}

// Offers the record to the fold: *folded true when it went into a group
// (an open fold opens one for a new key while the groups fit the budget
// and stay few). -1 when memory is short.
int32_t offer_to_fold(engine_statement* stmt, single_exec* run, group_layout* layout, const unsigned char* record,
                      bool* folded) {
  group_fold& fold = layout->fold;
  *folded = false;
  uint64_t hash = 0;
  const bool hashed =
      SORThash_keys(layout->keys.data(), static_cast<int32_t>(layout->keys.size()), record, &hash) != 0;
  // A key without a hash may equal a group's without sharing its hash: the
  // fold closes, and such keys are looked up in the groups' key order.
  if (!hashed) close_fold(layout);
  if (fold.open) {
    fold.rows += 1;
    if (fold.rows >= kFoldTrialRows && 2 * fold.groups > fold.rows) close_fold(layout);
  }
  int64_t g = find_group(layout, record, hashed, hash);
  if (g < 0 && fold.open) {
    if ((fold.groups + 1) * fold.per_group > fold.budget) {
      close_fold(layout);
    } else {
      g = open_group(layout, record, hash);
      if (g < 0) close_fold(layout);
    }
  }
  if (g < 0) {
    // Nothing folded and nothing to fold into: the sort takes every row.
    if (fold.groups == 0 && !fold.open) fold.active = false;
    return 0;
  }
  *folded = true;
  return fold_into(stmt, run, layout, g, record);
}

// Whether the run's grouping may fold: no DISTINCT set function (its
// distinct values would have to be kept per group) and no long value, which
// the sort path reads again by key for every record.
bool may_fold(const select_plan* node, const group_layout* layout) {
  if (std::find(layout->long_keys.begin(), layout->long_keys.end(), true) != layout->long_keys.end()) return false;
  for (const stored_column& c : layout->columns) {
    if (c.is_long) return false;
  }
  for (List* list : {node->select_set_functions, node->having_set_functions}) {
    if (list == nullptr) continue;
    for (ListEntry* e = ListFirst(list); e != nullptr; e = ListNext(e)) {
      auto* f = static_cast<plan_set_function*>(ListData(e));
      if (f != nullptr && f->function != nullptr && f->function->distinct != 0) return false;
    }
  }
  return true;
}

// Starts the fold of a run whose grouping sort was just begun.
int32_t begin_fold(engine_statement* stmt, single_exec* run) {
  select_plan* node = run->plan;
  group_layout* layout = layout_of(run);
  group_fold& fold = layout->fold;
  if (!may_fold(node, layout)) return 0;
  // The set functions' own accumulators exist before groups get theirs.
  if (reset_set_functions(stmt, node) != 0) return -1;
  for (List* list : {node->select_set_functions, node->having_set_functions}) {
    if (list == nullptr) continue;
    for (ListEntry* e = ListFirst(list); e != nullptr; e = ListNext(e)) {
      auto* f = static_cast<plan_set_function*>(ListData(e));
      if (f == nullptr || f->function == nullptr) continue;
      if (std::find(fold.functions.begin(), fold.functions.end(), f) == fold.functions.end()) {
        fold.functions.push_back(f);
      }
    }
  }
  fold.pool = tw::executor::plan_memory(stmt);
  fold.budget = SORTbudget(stmt);
  fold.per_group = layout->record_length + 32 + kAccumulatorBytes * static_cast<int64_t>(fold.functions.size());
  fold.active = true;
  return 0;
}

}  // namespace

extern "C" {

void end_group_sort(single_exec* run) {
  if (run == nullptr) return;
  if (run->group_sort != nullptr) SORTend(static_cast<sort_handle*>(run->group_sort));
  run->group_sort = nullptr;
  if (layout_of(run) != nullptr) release_fold(layout_of(run)->fold);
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
    if (is_long_type(info.type)) key = tw::executor::long_compare_key(length);
    layout->long_keys.push_back(is_long_type(info.type));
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
      if (is_long_type(type.type)) {
        // A long value stays out of the record: its row's key is kept, to
        // read the value again by when the record is restored.
        s.is_long = true;
        s.room = tw::executor::table_key_length(table);
        if (s.room == 0) {
          end_group_sort(run);
          return post_sort_error(stmt, kLongGroupMessage);
        }
        length += s.room;
        layout->columns.push_back(s);
        continue;
      }
      length += TW_DM_HEADER_SIZE + s.room;
      layout->columns.push_back(s);
    }
  }
  // The rows of derived tables and of both sides of joined tables.
  auto store_rows_of = [&](const select_plan* derived) {
    engine_statement* internal = derived != nullptr ? derived->statement : nullptr;
    const engine_descriptor* ird = internal != nullptr ? internal->ird_current : nullptr;
    if (ird == nullptr || ird->records == nullptr) return;
    for (int32_t i = 1; i <= ird->count; ++i) {
      // Long values stay out of sort records.
      if (tw::executor::is_long_column(ird->records[i])) continue;
      layout->derived.push_back({internal, i, length});
      length += tw::executor::ird_item_length(ird->records[i]);
    }
  };
  if (names_derived_long(node, odbc_version(stmt))) {
    end_group_sort(run);
    return post_sort_error(stmt, kLongGroupMessage);
  }
  for (int32_t t = 0; t < node->table_count; ++t) {
    const Node* source = node->tables[t]->nested_source;
    if (source == nullptr) continue;
    if (source->kind == TW_KIND_QUERY) store_rows_of(reinterpret_cast<const sql_query*>(source)->plan);
    if (source->kind != TW_KIND_JOINED_TABLE) continue;
    const plan_join* join = reinterpret_cast<const sql_joined_table*>(source)->join_plan;
    if (join == nullptr || join->left == nullptr || join->right == nullptr) continue;
    store_rows_of(join->left->plan);
    store_rows_of(join->right->plan);
  }
  sort_handle* sort = nullptr;
  if (SORTbegin(length, 0, static_cast<int32_t>(layout->keys.size()), layout->keys.data(), &sort,
                exec_memory(stmt), stmt) != TW_SORT_OK) {
    end_group_sort(run);
    return post_sort_error(stmt, "error in sort routine");
  }
  run->group_sort = sort;
  run->group_record_length = length;
  layout->record_length = length;
  if (begin_fold(stmt, run) != 0) {
    end_group_sort(run);
    return -1;
  }
  return 0;
}

int32_t fetch_into_sort(engine_statement* stmt, single_exec* run) {
  auto* sort = static_cast<sort_handle*>(run->group_sort);
  group_layout* layout = layout_of(run);
  std::vector<unsigned char> buffer(static_cast<size_t>(run->group_record_length));
  unsigned char* record = buffer.data();
  int32_t info = 0;
  for (;;) {
    const int32_t rc = get_next_prolog(stmt, run);
    if (rc == 100) break;
    if (rc != 0 && rc != 1) return -1;
    if (rc == 1) info = 1;
    if (build_record(stmt, run, record) != 0) return -1;
    if (layout->fold.active) {
      bool folded = false;
      if (offer_to_fold(stmt, run, layout, record, &folded) != 0) return post_sort_memory(stmt);
      if (folded) continue;
    }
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
  if (layout->fold.active) close_fold(layout);
  return info;
}

int32_t forward_only_fetch_from_sort(engine_statement* stmt, single_exec* run) {
  select_plan* node = run->plan;
  auto* sort = static_cast<sort_handle*>(run->group_sort);
  if (sort == nullptr) return 100;
  group_layout* layout = layout_of(run);
  group_fold& fold = layout->fold;
  std::vector<unsigned char> current;
  std::vector<unsigned char> first;
  try {
    current.resize(static_cast<size_t>(run->group_record_length));
    first.resize(static_cast<size_t>(run->group_record_length));
  } catch (...) {
    return post_sort_memory(stmt);
  }
  stmt->group_pending = 0;
  // The previous folded group's accumulators leave the set functions.
  take_back_delivered(fold);
  if (reset_set_functions(stmt, node) != 0) return -1;
  int32_t info = 0;
  for (;;) {
    // The next group in key order: the next folded one, or the sort's next.
    const bool folded_left = fold.next < fold.order.size();
    bool sorted_left = false;
    if (folded_left) {
      const int32_t got = SORTget(sort, current.data());
      if (got != TW_SORT_OK && got != TW_SORT_NO_MORE_ROWS) return post_sort_error(stmt, "error in sortget");
      sorted_left = got == TW_SORT_OK;
      if (sorted_left && SORTpush(sort, current.data()) != TW_SORT_OK) return post_sort_error(stmt, "error in sortget");
    }
    if (folded_left &&
        (!sorted_left || compare_keys(layout, fold_record(layout, fold.order[fold.next]), current.data()) < 0)) {
      const int64_t g = fold.order[fold.next++];
      const int32_t restored = restore_columns(stmt, run, fold_record(layout, g));
      if (restored < 0) return -1;
      swap_accumulators(fold, g);
      fold.delivered = g;
      copy_records(stmt->errors, fold.posted[static_cast<size_t>(g)]);
      if (fold.failed[static_cast<size_t>(g)] != 0) return -1;
      int32_t pass = 1;
      if (check_having(stmt, node, &pass) != 0) return -1;
      if (pass != 0) {
        if (restored == 1) info = 1;
        break;
      }
      take_back_delivered(fold);
      continue;
    }
    // One group read back from the sort, its records accumulated.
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
      if (!at_end && SORTpush(sort, current.data()) != TW_SORT_OK) {
        return post_sort_error(stmt, "error in sortget");
      }
      break;
    }
    if (!open) return 100;  // at the end, no group open
    int32_t pass = 1;
    if (check_having(stmt, node, &pass) != 0) return -1;
    if (pass != 0) break;
    if (reset_set_functions(stmt, node) != 0) return -1;
  }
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
