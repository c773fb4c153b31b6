// ORDER BY and UNION without ALL: every row of the query expression goes
// into the statement's sort as one record (each IRD column a dm_item, then
// one item per ORDER BY item), and the select fetcher reads the records back
// in order. Duplicate removal of a UNION sorts in distinct mode with every
// column as a further key.
#include <cstring>
#include <vector>

#include "sqlengine/compiler/result_types.h"
#include "sqlengine/executor/column_delivery.h"
#include "sqlengine/executor/evaluator.h"
#include "sqlengine/executor/external_sort.h"
#include "sqlengine/executor/runners.h"
#include "sqlengine/executor/sorted_rows.h"
#include "sqlengine/executor/table_scan.h"
#include "support/tw_diag.h"
#include "support/tw_list.h"
#include "support/tw_value.h"
#include "support/tw_value_flat.h"

namespace {

using tw::executor::post_sort_error;
using tw::executor::post_sort_memory;

// One ORDER BY item: the IRD column it names (0 for an expression), its
// expression, its value type and the room of its item.
struct order_key {
  int32_t column = 0;
  Node* expression = nullptr;
  int32_t value_type = 0;
  int32_t room = 0;
  int32_t offset = 0;
};

struct sort_layout {
  std::vector<int32_t> column_offsets;  // of each IRD column; -1 a long column
  std::vector<order_key> order;
  std::vector<sort_key> keys;
  int32_t length = 0;
};

int32_t odbc_version(const engine_statement* stmt) {
  return stmt->dbc != nullptr && stmt->dbc->env != nullptr ? stmt->dbc->env->odbc_version : 3;
}

// The select-list column (1-based) whose item is the same column reference as
// key, or 0.
int32_t select_column_of(const select_plan* node, const Node* key) {
  if (key == nullptr || key->kind != TW_KIND_COLUMN_REFERENCE) return 0;
  const auto* ref = reinterpret_cast<const sql_column_reference*>(key);
  for (int32_t i = 0; i < node->degree; ++i) {
    const plan_select_item* item = node->items[i];
    const Node* e = item != nullptr && item->sublist != nullptr ? item->sublist->expression : nullptr;
    if (e == nullptr || e->kind != TW_KIND_COLUMN_REFERENCE) continue;
    const auto* other = reinterpret_cast<const sql_column_reference*>(e);
    if (other->table_index == ref->table_index && other->column_index == ref->column_index &&
        other->outer == ref->outer) {
      return i + 1;
    }
  }
  return 0;
}

// The payload, the ORDER BY items and the keys. -1 after posting.
int32_t lay_out(select_plan* node, engine_statement* stmt, bool with_order, bool remove_dup,
                const char* long_message, sort_layout& layout) {
  engine_descriptor* ird = stmt->ird_current;
  const int32_t count = ird != nullptr ? ird->count : 0;
  bool any_long = false;
  for (int32_t i = 1; i <= count; ++i) {
    const engine_descriptor_record& r = ird->records[i];
    if (tw::executor::is_long_column(r)) {
      any_long = true;
      layout.column_offsets.push_back(-1);
      continue;
    }
    layout.column_offsets.push_back(layout.length);
    layout.length += tw::executor::ird_item_length(r);
  }
  if (any_long) {
    // Long values stay out of sort records; they would have to be read again
    // by the rows' keys, which is not done here.
    for (select_plan* p = node; p != nullptr; p = p->next) {
      for (int32_t t = 0; t < p->table_count; ++t) {
        if (p->tables[t]->key_columns == nullptr) return post_sort_error(stmt, long_message);
      }
    }
    if (stmt->errors != nullptr) {
      SetReturnCode(stmt->errors, SQL_ERROR);
      PostError(stmt->errors, 0, 0, nullptr, 0, 0, "ISO 9075", "HYC00", "%s",
                "Optional feature not implemented");
    }
    return -1;
  }
  if (with_order) {
    for (ListEntry* e = ListFirst(node->order_by); e != nullptr; e = ListNext(e)) {
      const auto* item = static_cast<const sql_order_item*>(ListData(e));
      order_key k;
      // A key that is a column of the select list is taken from the row's
      // result column: after DISTINCT the rows come from the DISTINCT sort,
      // and the tables' current values are not those of the row.
      const int32_t column =
          item->column_number > 0 ? item->column_number : select_column_of(node, item->key);
      if (column == 0 && node->distinct != 0) {
        return post_sort_error(stmt, "ORDER BY item must be a column of the select list with DISTINCT");
      }
      if (column > 0) {
        if (column > count) return post_sort_error(stmt, "Internal Error");
        const engine_descriptor_record& r = ird->records[column];
        k.column = column;
        k.value_type = sql_to_value_type(r.concise_type);
        k.room = tw::executor::ird_item_length(r) - TW_DM_HEADER_SIZE;
      } else {
        extended_type_info info{};
        if (extract_extended_type(item->key, odbc_version(stmt), &info) != 0) {
          return post_sort_error(stmt, "Internal Error", 10002);
        }
        if (info.type == SQL_LONGVARCHAR || info.type == SQL_LONGVARBINARY) {
          return post_sort_error(stmt, long_message);
        }
        k.expression = item->key;
        k.value_type = sql_to_value_type(info.type);
        k.room = get_dm_length(info.type, info.length);
      }
      k.offset = layout.length;
      layout.length += TW_DM_HEADER_SIZE + k.room;
      sort_key key{};
      key.value_type = k.value_type;
      key.offset = k.offset;
      key.length = TW_DM_HEADER_SIZE + k.room;
      key.flags = item->ordering == TW_ORDER_DESC ? TW_SORT_DESCENDING : 0;
      layout.keys.push_back(key);
      layout.order.push_back(k);
    }
  }
  if (remove_dup) {
    for (int32_t i = 1; i <= count; ++i) {
      const engine_descriptor_record& r = ird->records[i];
      sort_key key{};
      key.value_type = sql_to_value_type(r.concise_type);
      key.offset = layout.column_offsets[static_cast<size_t>(i - 1)];
      key.length = tw::executor::ird_item_length(r);
      layout.keys.push_back(key);
    }
  }
  if (layout.length < 1) layout.length = 1;
  return 0;
}

// The current row as one record. -1 after posting.
int32_t build_record(engine_statement* stmt, const sort_layout& layout, unsigned char* record) {
  engine_descriptor* ird = stmt->ird_current;
  std::memset(record, 0, static_cast<size_t>(layout.length));
  for (size_t i = 0; i < layout.column_offsets.size(); ++i) {
    if (layout.column_offsets[i] < 0) continue;
    if (tw::executor::write_ird_item(record + layout.column_offsets[i], ird->records[i + 1]) != 0) return -1;
  }
  for (const order_key& k : layout.order) {
    unsigned char* item = record + k.offset;
    if (k.column > 0) {
      const int32_t from = layout.column_offsets[static_cast<size_t>(k.column - 1)];
      std::memcpy(item, record + from, static_cast<size_t>(TW_DM_HEADER_SIZE + k.room));
      continue;
    }
    eval_context context{};
    context.stmt = stmt;
    context.pool = tw::executor::plan_memory(stmt);
    context.evaluate = evaluate_expr;
    tw::executor::evaluation_state state;
    auto* run = static_cast<Node*>(stmt->run);
    if (run != nullptr && run->kind == TW_PLAN_SELECT) state.plan = reinterpret_cast<select_plan*>(run);
    tw::executor::evaluation_scope scope(&state);
    Value* v = nullptr;
    try {
      v = evaluate_expr(k.expression, &context, nullptr, nullptr, 0);
    } catch (const tw::eval_jump&) {
      return post_sort_error(stmt, "Internal Error", 10002);
    }
    if (v == nullptr) return post_sort_error(stmt, "Internal Error", 10002);
    tw::executor::write_value_item(item, v, k.value_type, k.room);
    release_value(context.pool, v);
  }
  return 0;
}

void drop_sort(engine_statement* stmt) {
  if (stmt->sort != nullptr) SORTend(stmt->sort);
  stmt->sort = nullptr;
  if (stmt->sort_record != nullptr && stmt->exec_pool != nullptr) tw_mem_free(stmt->exec_pool, stmt->sort_record);
  stmt->sort_record = nullptr;
  stmt->sort_record_length = 0;
}

// Feeding failed: the query's run-time state and the sort go.
int32_t fail_feed(select_plan* node, engine_statement* stmt) {
  auto* current = static_cast<Node*>(stmt->run);
  if (current != nullptr && current->kind == TW_PLAN_SELECT) {
    release_exec_select(reinterpret_cast<select_plan*>(current), stmt);
  }
  release_exec_select(node, stmt);
  drop_sort(stmt);
  return -1;
}

int32_t build_sort(select_plan* node, engine_statement* stmt, bool with_order, bool remove_dup,
                   const char* long_message) {
  sort_layout layout;
  if (lay_out(node, stmt, with_order, remove_dup, long_message, layout) != 0) return -1;
  drop_sort(stmt);
  tw_mem_handle* pool = stmt->exec_pool != nullptr ? stmt->exec_pool : stmt->pool;
  auto* record = static_cast<unsigned char*>(tw_mem_alloc(pool, static_cast<size_t>(layout.length)));
  if (record == nullptr) return post_sort_memory(stmt);
  stmt->sort_record = record;
  stmt->sort_record_length = layout.length;
  sort_handle* sort = nullptr;
  if (layout.keys.empty() ||
      SORTbegin(layout.length, remove_dup ? 1 : 0, static_cast<int32_t>(layout.keys.size()), layout.keys.data(),
                &sort, pool, stmt) != TW_SORT_OK) {
    drop_sort(stmt);
    return post_sort_error(stmt, "error in sort routine");
  }
  stmt->sort = sort;
  int32_t info = 0;
  for (;;) {
    const int32_t rc = tw::executor::union_fetch(stmt, false);
    if (rc == 100) break;
    if (rc != 0 && rc != 1) return fail_feed(node, stmt);
    if (rc == 1) info = 1;
    if (build_record(stmt, layout, record) != 0) return fail_feed(node, stmt);
    const int32_t put = SORTput(sort, record);
    if (put != TW_SORT_OK) {
      if (put != TW_SORT_CANCELLED) post_sort_error(stmt, "error in sortput");
      return fail_feed(node, stmt);
    }
  }
  const int32_t done = SORTexecute(sort);
  if (done != TW_SORT_OK) {
    if (done != TW_SORT_CANCELLED) post_sort_error(stmt, "error in sortexecute");
    return fail_feed(node, stmt);
  }
  return info;
}

}  // namespace

extern "C" {

int32_t init_order_by(select_plan* node, engine_statement* stmt) {
  try {
    const bool remove_dup = node->next != nullptr && node->union_all == 0;
    return build_sort(node, stmt, true, remove_dup,
                      "Unable to ORDER a rowset with LONG types and no primary key information");
  } catch (...) {
    drop_sort(stmt);
    return post_sort_memory(stmt);
  }
}

int32_t init_remove_dup(select_plan* node, engine_statement* stmt) {
  try {
    return build_sort(node, stmt, false, true,
                      "Unable to UNION a rowset with LONG types and no primary key information");
  } catch (...) {
    drop_sort(stmt);
    return post_sort_memory(stmt);
  }
}

int32_t fetch_from_statement_sort(engine_statement* stmt) {
  auto* record = static_cast<unsigned char*>(stmt->sort_record);
  const int32_t got = SORTget(stmt->sort, record);
  if (got == TW_SORT_NO_MORE_ROWS) return 100;
  if (got != TW_SORT_OK) return post_sort_error(stmt, "error in sortget");
  engine_descriptor* ird = stmt->ird_current;
  int32_t offset = 0;
  for (int32_t i = 1; i <= ird->count; ++i) {
    engine_descriptor_record& r = ird->records[i];
    if (tw::executor::is_long_column(r)) continue;
    if (tw::executor::restore_ird_item(stmt, record + offset, r) != 0) return -1;
    offset += tw::executor::ird_item_length(r);
  }
  return copy_ird_to_ard(stmt);
}

}  // extern "C"
