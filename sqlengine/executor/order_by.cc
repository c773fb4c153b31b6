// ORDER BY and UNION without ALL: every row of the query expression goes
// into the statement's sort as one record (each IRD column a dm_item, then
// one item per ORDER BY item), and the select fetcher reads the records back
// in order. Duplicate removal of a UNION sorts in distinct mode with every
// column as a further key. A long column never enters the record: in its
// place the record keeps the value's comparison item (a key of the duplicate
// removal), the UNION branch the row came from and the key of the table that
// owns the column, and the fetch reads the long value again by that key.
#include <cstring>
#include <vector>

#include "sqlengine/compiler/result_types.h"
#include "sqlengine/executor/column_delivery.h"
#include "sqlengine/executor/evaluator.h"
#include "sqlengine/executor/external_sort.h"
#include "sqlengine/executor/runners.h"
#include "sqlengine/executor/sorted_rows.h"
#include "sqlengine/executor/table_scan.h"
#include "sqlengine/multiplexer/smx.h"
#include "support/tw_diag.h"
#include "support/tw_list.h"
#include "support/tw_long_buffer.h"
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

// A long IRD column's area in the record: an integer item with the number
// of the UNION branch (0 the first) that gave the row, then one item per key
// entry of the table owning the column in that branch.
struct long_area {
  int32_t column = 0;  // IRD column, 1-based
  int32_t offset = 0;
};

struct sort_layout {
  std::vector<int32_t> column_offsets;  // of each IRD column; -1 a long column
  std::vector<int32_t> column_types;    // each IRD column's value type and item room
  std::vector<int32_t> column_rooms;
  std::vector<long_area> longs;
  std::vector<order_key> order;
  std::vector<sort_key> keys;
  int32_t length = 0;
  // Rows of the blocks after the last UNION without ALL keep their
  // duplicates: each gets its own number in this integer item (0 for the
  // de-duplicated rows), a key that no other record shares. -1: no such item.
  int32_t tail_offset = -1;
  int32_t distinct_blocks = 0;  // the blocks whose rows are de-duplicated
};

// Kept behind the record buffer for the fetch: the query expression's first
// SELECT block and the long columns' areas (both on the execution's memory).
struct sort_trailer {
  select_plan* head;
  int32_t long_count;
  long_area* longs;
  int32_t column_count;
  int32_t* column_offsets;  // of each IRD column's item; -1 a long column
};

constexpr int32_t kBranchItemLength = TW_DM_HEADER_SIZE + 4;
constexpr int32_t kRowKeySize = 32;
constexpr const char* kLongKeyMessage = "LONG values cannot be ORDER BY keys";
// The long buffer's caller word that marks the Values this file makes.
constexpr int32_t kRereadMark = -7;

int32_t trailer_offset(int32_t length) { return (length + 15) / 16 * 16; }

int32_t table_key_count(const plan_table* table) {
  return table->key_columns != nullptr && table->info.pk_column_count > 0 ? table->info.pk_column_count : 0;
}

int32_t key_item_length(const plan_table* table, int32_t entry) {
  if (entry == RDI_COLUMN_ROW_ID) return TW_DM_HEADER_SIZE + 4;
  if (entry == RDI_COLUMN_ROW_KEY) return TW_DM_HEADER_SIZE + kRowKeySize;
  const extended_type_info& type = table->columns[entry].type_info;
  return TW_DM_HEADER_SIZE + get_dm_length(type.type, type.length);
}

// The base-table column that select-list item `column` (1-based) of the
// block reads, or nullptr when the item is anything else.
const sql_column_reference* owned_column(const select_plan* p, int32_t column) {
  if (column < 1 || column > p->degree) return nullptr;
  const plan_select_item* item = p->items[column - 1];
  const Node* e = item != nullptr && item->sublist != nullptr ? item->sublist->expression : nullptr;
  if (e == nullptr || e->kind != TW_KIND_COLUMN_REFERENCE) return nullptr;
  const auto* ref = reinterpret_cast<const sql_column_reference*>(e);
  if (ref->outer != 0 || ref->select_item != nullptr || ref->referenced_expression != nullptr ||
      ref->attached_value != nullptr || (ref->holder_plan != nullptr && ref->holder_plan != p)) {
    return nullptr;
  }
  if (ref->table_index < 0 || ref->table_index >= p->table_count) return nullptr;
  const plan_table* table = p->tables[ref->table_index];
  if (table == nullptr || table->nested_source != nullptr || table->columns == nullptr ||
      ref->column_index < 0 || ref->column_index >= table->info.column_count) {
    return nullptr;
  }
  return ref;
}

void write32(unsigned char* p, int32_t v) {
  for (int32_t b = 0; b < 4; ++b) p[b] = static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * b));
}

int32_t read32(const unsigned char* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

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
  for (int32_t i = 1; i <= count; ++i) {
    const engine_descriptor_record& r = ird->records[i];
    layout.column_types.push_back(sql_to_value_type(r.concise_type));
    layout.column_rooms.push_back(tw::executor::ird_item_length(r) - TW_DM_HEADER_SIZE);
  }
  if (any_long) {
    for (int32_t i = 1; i <= count; ++i) {
      if (layout.column_offsets[static_cast<size_t>(i - 1)] >= 0) continue;
      const int32_t area = tw::executor::long_area_length(stmt, node, true, i, long_message);
      if (area < 0) return -1;
      layout.longs.push_back({i, layout.length});
      layout.length += area;
    }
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
        // A long value is not in the record: only its first bytes are, too
        // few to order by.
        if (tw::executor::is_long_column(r)) return post_sort_error(stmt, kLongKeyMessage);
        k.column = column;
        k.value_type = sql_to_value_type(r.concise_type);
        k.room = tw::executor::ird_item_length(r) - TW_DM_HEADER_SIZE;
      } else {
        extended_type_info info{};
        if (extract_extended_type(item->key, odbc_version(stmt), &info) != 0) {
          return post_sort_error(stmt, "Internal Error", 10002);
        }
        if (info.type == SQL_LONGVARCHAR || info.type == SQL_LONGVARBINARY) {
          return post_sort_error(stmt, kLongKeyMessage);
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
  int32_t blocks = 0;
  for (const select_plan* p = node; p != nullptr; p = p->next) ++blocks;
  layout.distinct_blocks = remove_dup ? tw::executor::distinct_union_blocks(node) : 0;
  sort_key tail{};
  if (remove_dup && layout.distinct_blocks < blocks) {
    layout.tail_offset = layout.length;
    layout.length += kBranchItemLength;
    tail.value_type = TW_VALUE_INTEGER;
    tail.offset = layout.tail_offset;
    tail.length = kBranchItemLength;
    // Without ORDER BY the de-duplicated rows come first, in their order,
    // and the others after them as they came.
    if (!with_order) layout.keys.push_back(tail);
  }
  if (remove_dup) {
    for (int32_t i = 1; i <= count; ++i) {
      const engine_descriptor_record& r = ird->records[i];
      // A long value compares by its comparison item.
      if (tw::executor::is_long_column(r)) continue;
      sort_key key{};
      key.value_type = sql_to_value_type(r.concise_type);
      key.offset = layout.column_offsets[static_cast<size_t>(i - 1)];
      key.length = tw::executor::ird_item_length(r);
      layout.keys.push_back(key);
    }
    for (const long_area& a : layout.longs) layout.keys.push_back(tw::executor::long_compare_key(a.offset));
  }
  if (layout.tail_offset >= 0 && with_order) layout.keys.push_back(tail);
  if (layout.length < 1) layout.length = 1;
  return 0;
}

}  // namespace

namespace tw::executor {

int32_t long_area_length(engine_statement* stmt, select_plan* head, bool every_branch, int32_t column,
                         const char* message) {
  int32_t room = 0;
  for (select_plan* p = head; p != nullptr; p = every_branch ? p->next : nullptr) {
    // Every FROM table must have a key to read a long value again by.
    for (int32_t t = 0; t < p->table_count; ++t) {
      if (table_key_count(p->tables[t]) == 0) return post_sort_error(stmt, message);
    }
    const sql_column_reference* ref = owned_column(p, column);
    if (ref == nullptr) {
      // A long value computed by an expression has no row to be read from.
      if (stmt->errors != nullptr) {
        SetReturnCode(stmt->errors, SQL_ERROR);
        PostError(stmt->errors, 0, 0, nullptr, 0, 0, "ISO 9075", "HYC00", "%s",
                  "Optional feature not implemented");
      }
      return -1;
    }
    const int32_t keys = table_key_length(p->tables[ref->table_index]);
    if (keys > room) room = keys;
  }
  return kLongCompareLength + kBranchItemLength + room;
}

int32_t table_key_length(const plan_table* table) {
  int32_t keys = 0;
  for (int32_t k = 0; k < table_key_count(table); ++k) keys += key_item_length(table, table->key_columns[k]);
  return keys;
}

int32_t write_long_area(engine_statement* stmt, select_plan* p, int32_t branch, int32_t column,
                        unsigned char* area, bool with_compare) {
  // A spool that only reads the value again leaves the comparison item empty.
  if (with_compare && write_long_compare_item(stmt, area, stmt->ird_current->records[column]) != 0) return -1;
  area += kLongCompareLength;
  Value number{};
  number.kind = TW_KIND_VALUE;
  number.type = TW_VALUE_INTEGER;
  number.payload.integer = branch;
  value_to_dm(reinterpret_cast<dm_item*>(area), &number, 4);
  const sql_column_reference* ref = owned_column(p, column);
  if (ref == nullptr) return post_sort_error(stmt, "Internal Error");
  return write_table_key(stmt, p, ref->table_index, area + kBranchItemLength);
}

int32_t write_table_key(engine_statement* stmt, select_plan* p, int32_t t, unsigned char* item) {
  const plan_table* table = p->tables[t];
  auto** row_ids = static_cast<Value**>(p->row_ids);
  auto* const* const* tables = static_cast<Value* const* const*>(p->column_values);
  for (int32_t k = 0; k < table_key_count(table); ++k) {
    const int32_t entry = table->key_columns[k];
    const int32_t length = key_item_length(table, entry);
    Value* v = nullptr;
    if (entry < 0) {
      read_row_ids(p);
      v = row_ids != nullptr ? row_ids[t] : nullptr;
    } else if (tables != nullptr && tables[t] != nullptr) {
      v = tables[t][entry];
      if (v != nullptr && v->deferred != 0 && deferred_read(v) == -1) {
        return post_sort_error(stmt, "Data Read Error");
      }
    }
    if (entry == RDI_COLUMN_ROW_KEY && v != nullptr && v->null_indicator == 0) {
      // The row key is bytes that may hold NULs: copied whole, not as text.
      const int32_t n = v->length < 0 ? 0 : (v->length > kRowKeySize ? kRowKeySize : v->length);
      write32(item, n);
      write32(item + 4, 0);
      write32(item + 8, TW_VALUE_BINARY);
      if (n > 0 && v->payload.text != nullptr) std::memcpy(item + TW_DM_HEADER_SIZE, v->payload.text, static_cast<size_t>(n));
    } else {
      const int32_t type = entry == RDI_COLUMN_ROW_ID ? TW_VALUE_INTEGER
                                                      : sql_to_value_type(table->columns[entry].type_info.type);
      tw::executor::write_value_item(item, v, type, length - TW_DM_HEADER_SIZE);
    }
    item += length;
  }
  return 0;
}

}  // namespace tw::executor

namespace {

// The current row as one record. -1 after posting.
int32_t build_record(select_plan* node, engine_statement* stmt, const sort_layout& layout, unsigned char* record) {
  engine_descriptor* ird = stmt->ird_current;
  std::memset(record, 0, static_cast<size_t>(layout.length));
  {
    tw::executor::row_peek peek;
    for (size_t i = 0; i < layout.column_offsets.size(); ++i) {
      if (layout.column_offsets[i] < 0) continue;
      if (tw::executor::write_sorted_item(record + layout.column_offsets[i], ird->records[i + 1],
                                          layout.column_types[i], layout.column_rooms[i], peek) != 0) {
        return -1;
      }
    }
  }
  if (!layout.longs.empty()) {
    auto* current = static_cast<select_plan*>(stmt->run);
    int32_t branch = 0;
    select_plan* p = node;
    while (p != nullptr && p != current) {
      p = p->next;
      ++branch;
    }
    if (p == nullptr) return post_sort_error(stmt, "Internal Error");
    for (const long_area& a : layout.longs) {
      if (tw::executor::write_long_area(stmt, p, branch, a.column, record + a.offset) != 0) return -1;
    }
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
  const int32_t behind = trailer_offset(layout.length);
  const size_t block = static_cast<size_t>(behind) + sizeof(sort_trailer) + sizeof(long_area) * layout.longs.size() +
                       sizeof(int32_t) * layout.column_offsets.size();
  auto* record = static_cast<unsigned char*>(tw_mem_alloc(pool, block));
  if (record == nullptr) return post_sort_memory(stmt);
  std::memset(record, 0, block);
  auto* trailer = reinterpret_cast<sort_trailer*>(record + behind);
  trailer->head = node;
  trailer->long_count = static_cast<int32_t>(layout.longs.size());
  trailer->longs = reinterpret_cast<long_area*>(record + behind + static_cast<int32_t>(sizeof(sort_trailer)));
  for (size_t i = 0; i < layout.longs.size(); ++i) trailer->longs[i] = layout.longs[i];
  trailer->column_count = static_cast<int32_t>(layout.column_offsets.size());
  trailer->column_offsets = reinterpret_cast<int32_t*>(trailer->longs + layout.longs.size());
  for (size_t i = 0; i < layout.column_offsets.size(); ++i) trailer->column_offsets[i] = layout.column_offsets[i];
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
  int32_t tail_rows = 0;
  // The rows' columns were written without becoming the IRD's values.
  struct settle {
    engine_statement* stmt;
    ~settle() { settle_peeked_columns(stmt->ird_current); }
  } const settled{stmt};
  for (;;) {
    const int32_t rc = tw::executor::union_fetch(stmt, false);
    if (rc == 100) break;
    if (rc != 0 && rc != 1) return fail_feed(node, stmt);
    if (rc == 1) info = 1;
    if (build_record(node, stmt, layout, record) != 0) return fail_feed(node, stmt);
    if (layout.tail_offset >= 0) {
      int32_t block = 0;
      for (select_plan* p = node; p != nullptr && p != stmt->run; p = p->next) ++block;
      Value number{};
      number.kind = TW_KIND_VALUE;
      number.type = TW_VALUE_INTEGER;
      number.payload.integer = block < layout.distinct_blocks ? 0 : ++tail_rows;
      value_to_dm(reinterpret_cast<dm_item*>(record + layout.tail_offset), &number, 4);
    }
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

// Puts a key value read from a record back into block p's current row, so
// that what reads the row's key after a DISTINCT or a grouping (an ORDER BY
// or a UNION above it, a positioned update) names the row the record came
// from rather than the last row the scan read.
void restore_key_value(select_plan* p, int32_t t, int32_t entry, const Value* key, const unsigned char* item) {
  auto** row_ids = static_cast<Value**>(p->row_ids);
  auto* const* const* tables = static_cast<Value* const* const*>(p->column_values);
  if (entry < 0) {
    Value* v = row_ids != nullptr ? row_ids[t] : nullptr;
    if (v == nullptr) return;
    if (entry == RDI_COLUMN_ROW_ID) {
      v->payload.integer = key->payload.integer;
      v->null_indicator = key->null_indicator;
    } else if (v->payload.text != nullptr && v->length >= kRowKeySize) {
      std::memcpy(v->payload.text, key->payload.bytes, kRowKeySize);
      v->null_indicator = 0;
    }
    return;
  }
  Value* v = tables != nullptr && tables[t] != nullptr ? tables[t][entry] : nullptr;
  if (v == nullptr) return;
  const extended_type_info& type = p->tables[t]->columns[entry].type_info;
  int32_t buffer = 0;
  if (type.type == SQL_CHAR || type.type == SQL_VARCHAR) buffer = type.length + 2;
  if (type.type == SQL_BINARY || type.type == SQL_VARBINARY) buffer = type.length + 1;
  v->deferred = 0;
  dm_to_value(reinterpret_cast<const dm_item*>(item), v, buffer);
}

// A Value of the record's long type whose buffer this file made, for the
// IRD record to hold the value read again; nullptr when out of memory
// (posted).
Value* reread_value(engine_statement* stmt, engine_descriptor_record& r) {
  Value* v = r.value;
  const int32_t type = r.concise_type == SQL_LONGVARCHAR ? TW_VALUE_LONG_CHAR : TW_VALUE_LONG_BINARY;
  if (v != nullptr && v->type == type && v->long_data != nullptr && v->long_data->table_index == kRereadMark &&
      v->extra_references == 0) {
    return v;
  }
  tw_mem_handle* pool = tw::executor::plan_memory(stmt);
  if (v != nullptr) release_value(v->owner, v);
  r.value = nullptr;
  v = NewValue(pool, 0);
  if (v == nullptr) {
    post_sort_memory(stmt);
    return nullptr;
  }
  v->kind = TW_KIND_VALUE;
  v->type = type;
  v->null_indicator = -1;
  registry* reg = stmt->env != nullptr ? stmt->env->registry : nullptr;
  v->long_data = allocate_long_buffer(pool, kRereadMark, 0, reg, r.concise_type);
  if (v->long_data == nullptr) {
    release_value(pool, v);
    post_sort_error(stmt, r.concise_type == SQL_LONGVARCHAR ? "Unable to open working file for LONGVARCHAR field"
                                                            : "Unable to open working file for LONGVARBINARY field");
    return nullptr;
  }
  r.value = v;
  return v;
}

}  // namespace

namespace tw::executor {

// The long value of the IRD column is read again by the key items of its
// area, from the row of the table owning the column in the branch that gave
// the row. A row gone since the sort reads as NULL.
int32_t reread_long_area(engine_statement* stmt, select_plan* head, int32_t column, const unsigned char* area) {
  engine_descriptor_record& r = stmt->ird_current->records[column];
  r.deferred_pending = 0;
  area += kLongCompareLength;
  Value number{};
  number.kind = TW_KIND_VALUE;
  number.type = TW_VALUE_INTEGER;
  if (dm_to_value(reinterpret_cast<const dm_item*>(area), &number, 0) != 0) return post_sort_error(stmt, "error in sortget");
  select_plan* p = head;
  for (int32_t b = 0; p != nullptr && b < number.payload.integer; ++b) p = p->next;
  const sql_column_reference* ref = p != nullptr ? owned_column(p, column) : nullptr;
  if (ref == nullptr) return post_sort_error(stmt, "Internal Error");
  Value* target = reread_value(stmt, r);
  if (target == nullptr) return -1;
  return reread_table_long(stmt, p, ref->table_index, area + kBranchItemLength, ref->column_index, target);
}

int32_t reread_table_long(engine_statement* stmt, select_plan* p, int32_t t, const unsigned char* item,
                          int32_t column, Value* target) {
  plan_table* table = p->tables[t];
  const int32_t count = table_key_count(table);
  tw_mem_handle* pool = tw::executor::plan_memory(stmt);
  std::vector<RDIQualifier> keys(static_cast<size_t>(count));
  std::vector<Value*> values(static_cast<size_t>(count), nullptr);
  struct release_all {
    tw_mem_handle* pool;
    std::vector<Value*>& values;
    ~release_all() {
      for (Value* v : values) {
        if (v != nullptr) release_value(v->owner, v);
      }
    }
  } release{pool, values};
  for (int32_t k = 0; k < count; ++k) {
    const int32_t entry = table->key_columns[k];
    const int32_t length = key_item_length(table, entry);
    RDIQualifier& q = keys[static_cast<size_t>(k)];
    std::memset(&q, 0, sizeof q);
    q.column_id = entry;
    q.column_info = entry >= 0 ? &table->columns[entry] : nullptr;
    q.operation = RDI_OP_EQUAL;
    const int32_t stored = read32(item);
    const int32_t room = entry == RDI_COLUMN_ROW_KEY ? kRowKeySize + 1 : (stored > 0 ? stored : 0) + 1;
    Value* v = NewValue(pool, room);
    if (v == nullptr) return post_sort_memory(stmt);
    values[static_cast<size_t>(k)] = v;
    v->kind = TW_KIND_VALUE;
    if (entry == RDI_COLUMN_ROW_KEY) {
      const int32_t n = stored < 0 ? 0 : (stored > kRowKeySize ? kRowKeySize : stored);
      std::memset(v->payload.bytes, 0, static_cast<size_t>(room));
      std::memcpy(v->payload.bytes, item + TW_DM_HEADER_SIZE, static_cast<size_t>(n));
      v->type = TW_VALUE_BINARY;
      v->length = kRowKeySize;
      v->data_length = n;
      v->null_indicator = 0;
    } else {
      v->type = entry == RDI_COLUMN_ROW_ID ? TW_VALUE_INTEGER : sql_to_value_type(table->columns[entry].type_info.type);
      if (entry >= 0) {
        v->precision = table->columns[entry].type_info.precision;
        v->scale = table->columns[entry].type_info.scale;
      }
      v->null_indicator = -1;
      if (dm_to_value(reinterpret_cast<const dm_item*>(item), v, room) < 0) return post_sort_error(stmt, "error in sortget");
    }
    q.value = v;
    restore_key_value(p, t, entry, v, item);
    item += length;
  }
  SmxIterator* it = stmt->dbc != nullptr ? SMXOpenIterator(stmt, stmt->dbc->smx) : nullptr;
  if (it == nullptr) return -1;
  const int32_t got = SMXFetchRow(it, &table->info, count, keys.data(), 0, nullptr);
  int32_t result = 0;
  if (got == RDI_SUCCESS || got == RDI_SUCCESS_WITH_INFO) {
    target->long_data->column_index = column;
    const int32_t filled = restart_long_buffer(target->long_data, it);
    target->long_data->iterator = nullptr;
    if (filled != 0) {
      result = -1;
    } else {
      target->null_indicator = target->long_data->no_data != 0 ? -1 : 0;
      target->length = long_buffer_length(target->long_data);
      result = got == RDI_SUCCESS_WITH_INFO ? 1 : 0;
    }
  } else if (got == RDI_NO_DATA) {
    target->null_indicator = -1;
  } else {
    result = -1;
  }
  SMXCloseIterator(it);
  if (result < 0 && stmt->errors != nullptr && stmt->errors->record_count == 0) post_sort_error(stmt, "Data Read Error");
  return result;
}

}  // namespace tw::executor

extern "C" {

int32_t init_order_by(select_plan* node, engine_statement* stmt) {
  try {
    const bool remove_dup = tw::executor::distinct_union_blocks(node) > 0;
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
  const auto* trailer =
      reinterpret_cast<const sort_trailer*>(record + trailer_offset(stmt->sort_record_length));
  if (ird->count > trailer->column_count) return post_sort_error(stmt, "Internal Error");
  int32_t long_index = 0;
  bool information = false;
  for (int32_t i = 1; i <= ird->count; ++i) {
    engine_descriptor_record& r = ird->records[i];
    const int32_t offset = trailer->column_offsets[i - 1];
    if (offset < 0) {
      // The long areas follow the other columns' items, in column order.
      if (long_index >= trailer->long_count) return post_sort_error(stmt, "Internal Error");
      const long_area& a = trailer->longs[long_index++];
      const int32_t got = tw::executor::reread_long_area(stmt, trailer->head, a.column, record + a.offset);
      if (got < 0) return -1;
      if (got == 1) information = true;
      continue;
    }
    if (tw::executor::restore_ird_item(stmt, record + offset, r) != 0) return -1;
  }
  const int32_t copied = copy_ird_to_ard(stmt);
  return copied == 0 && information ? 1 : copied;
}

}  // extern "C"
