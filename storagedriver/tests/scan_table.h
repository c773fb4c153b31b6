// Test tables for the query-start code: a table described in the driver's
// records (columns with small character and row-id conversions, index
// parts), qualifiers as the engine hands them over, an engine callback that
// really evaluates the driver's termination conditions, and a reader that
// walks a started scan the way the row fetch does.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "isam/px7_isam.h"
#include "storagedriver/isam_access.h"
#include "storagedriver/tests/engine_double.h"
#include "support/tw_memory.h"
#include "support/tw_value.h"
#include "tw/sql_nodes.h"

namespace tw::testing {

// Character fields are blank-padded; all blanks is NULL.
inline int32_t char_put(RDIColumn* c, Value* v) {
  std::memset(c->data, ' ', static_cast<size_t>(c->data_length));
  if (v == nullptr || v->null_indicator != 0) return 0;
  const char* text = v->payload.text != nullptr ? v->payload.text : "";
  std::memcpy(c->data, text, std::min<size_t>(std::strlen(text), static_cast<size_t>(c->data_length)));
  return 0;
}

// Pelago's character-string form: blank-padded, with a NUL in the last byte
// when the text is shorter than the field.
inline int32_t pelago_char_put(RDIColumn* c, Value* v) {
  char_put(c, v);
  const char* text = v != nullptr && v->null_indicator == 0 && v->payload.text != nullptr ? v->payload.text : "";
  if (std::strlen(text) < static_cast<size_t>(c->data_length)) c->data[c->data_length - 1] = '\0';
  return 0;
}

inline int32_t char_get(RDIColumn* c, void* buffer, int32_t size, int32_t* out) {
  int32_t n = c->data_length;
  while (n > 0 && c->data[n - 1] == ' ') --n;
  if (n >= size) n = size - 1;
  std::memcpy(buffer, c->data, static_cast<size_t>(n));
  static_cast<char*>(buffer)[n] = '\0';
  *out = n == 0 ? -1 : n;
  return 0;
}

// The row-id pseudo column: its value is the file's record number.
inline int32_t rowid_put(RDIColumn* c, Value* v) {
  isam_setrowid(c->owner_table->id, &v->payload.integer);
  return 0;
}

inline int32_t rowid_get(RDIColumn* c, void* buffer, int32_t, int32_t* out) {
  isam_getrowid(c->owner_table->id, buffer);
  *out = 4;
  return 0;
}

// The engine's truth of the driver's conditions: OR, AND and comparisons of
// two values; a comparison with NULL is not true.
inline bool evaluate(const Node* node) {
  if (node == nullptr || node->kind != TW_KIND_EXPRESSION) return false;
  const auto* e = reinterpret_cast<const sql_expression*>(node);
  if (e->expr_class == TW_EXPR_OR) return evaluate(e->left) || evaluate(e->right);
  if (e->expr_class == TW_EXPR_AND) return evaluate(e->left) && evaluate(e->right);
  const auto* l = reinterpret_cast<const Value*>(e->left);
  const auto* r = reinterpret_cast<const Value*>(e->right);
  if (l->null_indicator != 0 || r->null_indicator != 0) return false;
  const int32_t c = compare_values(l, r);
  switch (e->op) {
    case TW_OP_LT: return c < 0;
    case TW_OP_GT: return c > 0;
    case TW_OP_GE: return c >= 0;
    case TW_OP_LE: return c <= 0;
    case TW_OP_EQ: return c == 0;
    case TW_OP_NE: return c != 0;
    default: return false;
  }
}

inline void evaluating_engine(int32_t request, void* record) {
  if (request == RDI_REQUEST_CHECK_EXPRESSION) {
    auto* r = static_cast<RDIRequestCheckExpression*>(record);
    *static_cast<int32_t*>(r->argument1) = evaluate(static_cast<const Node*>(r->argument2)) ? 1 : 0;
    r->result = 0;
    return;
  }
  EngineDouble::serve(request, record);
}

struct ColumnSpec {
  std::string name;
  int32_t offset = 0;
  int32_t length = 0;
  bool rowid = false;
};

struct PartSpec {
  int32_t index_number;
  int32_t isam_key;
  int32_t column_id;
  bool descending = false;
  bool unique = true;
};

// A table described in the driver's records, on the iterator's handle.
class DescribedTable {
 public:
  DescribedTable(const std::vector<ColumnSpec>& columns, const std::vector<PartSpec>& parts,
                 int32_t record_length)
      : columns_(columns.size()), infos_(columns.size()), parts_(parts.size()),
        record_(static_cast<size_t>(record_length) + 1, ' ') {
    std::memset(&table_, 0, sizeof table_);
    table_.id = -1;
    table_.record_length = record_length;
    table_.record = record_.data();
    table_.current_index = 9999;
    std::strcpy(table_.table, "t");
    for (size_t i = 0; i < columns.size(); ++i) {
      RDIColumn& c = columns_[i];
      std::memset(&c, 0, sizeof c);
      std::memset(&infos_[i], 0, sizeof infos_[i]);
      std::strncpy(infos_[i].column, columns[i].name.c_str(), sizeof infos_[i].column - 1);
      c.column_id = static_cast<int32_t>(i) + 1;
      c.column_kind = columns[i].rowid ? 1 : 0;
      c.sql_type = columns[i].rowid ? SQL_INTEGER : SQL_CHAR;
      c.offset = columns[i].rowid ? 0 : columns[i].offset;
      c.index_offset = c.offset;
      c.data_length = c.field_length = c.buffer_length = columns[i].rowid ? 4 : columns[i].length;
      c.index_length = c.data_length;
      c.index_operators = 31;
      c.data = table_.record + c.offset;
      c.get = columns[i].rowid ? rowid_get : char_get;
      c.put = columns[i].rowid ? rowid_put : char_put;
      c.info = &infos_[i];
      c.owner_table = &table_;
    }
    for (size_t i = 0; i < parts.size(); ++i) {
      RDIIndexPart& p = parts_[i];
      p.primary = parts[i].index_number == 1;
      p.non_unique = parts[i].unique ? 0 : 1;
      p.index_number = parts[i].index_number;
      p.isam_key_number = parts[i].isam_key;
      p.column_id = parts[i].column_id;
      p.segment_type = parts[i].descending ? 0x80 : 0;
      table_.index_count = std::max(table_.index_count, p.index_number);
    }
    table_.column_count = static_cast<int32_t>(columns_.size());
    table_.columns = columns_.data();
    table_.index_part_count = static_cast<int32_t>(parts_.size());
    table_.index_parts = parts_.data();
  }
  RDITable* get() { return &table_; }
  RDIColumn& column(int32_t id) { return columns_[static_cast<size_t>(id - 1)]; }
  void set_operators(int32_t id, uint32_t ops) { column(id).index_operators = ops; }

 private:
  RDITable table_;
  std::vector<RDIColumn> columns_;
  std::vector<RDIColumnInfo> infos_;
  std::vector<RDIIndexPart> parts_;
  std::vector<unsigned char> record_;
};

// Qualifiers as the engine passes them: each with its expression node and
// a constant of the column's type.
class Qualifiers {
 public:
  explicit Qualifiers(tw_mem_handle* mem) : mem_(mem) {}
  Qualifiers& text(int32_t column_id, int32_t operation, const std::string& constant) {
    Value* v = NewValue(mem_, static_cast<int32_t>(constant.size()) + 1);
    v->type = TW_VALUE_CHAR;
    v->null_indicator = 0;
    std::memcpy(v->payload.text, constant.c_str(), constant.size() + 1);
    v->length = static_cast<int32_t>(constant.size());
    return add(column_id, operation, v, &comparison_);
  }
  Qualifiers& number(int32_t column_id, int32_t operation, int32_t constant) {
    Value* v = NewValue(mem_, 0);
    v->type = TW_VALUE_INTEGER;
    v->null_indicator = 0;
    v->payload.integer = constant;
    return add(column_id, operation, v, &comparison_);
  }
  Qualifiers& is_null(int32_t column_id, bool negated = false) {
    return add(column_id, RDI_OP_IS_NULL, nullptr, negated ? &not_null_test_ : &null_test_);
  }
  Qualifiers& without_expression(int32_t column_id, int32_t operation) {
    return add(column_id, operation, nullptr, nullptr);
  }
  RDIQualifier** get() {
    pointers_.clear();
    for (auto& q : records_) pointers_.push_back(q.get());
    return pointers_.data();
  }
  int32_t count() const { return static_cast<int32_t>(records_.size()); }
  RDIQualifier* at(size_t i) { return records_[i].get(); }

 private:
  Qualifiers& add(int32_t column_id, int32_t operation, Value* v, void* expr) {
    auto q = std::make_unique<RDIQualifier>();
    std::memset(q.get(), 0, sizeof *q);
    q->column_id = column_id;
    q->operation = operation;
    q->value = v;
    q->expr = expr;
    records_.push_back(std::move(q));
    return *this;
  }
  tw_mem_handle* mem_;
  std::vector<std::unique_ptr<RDIQualifier>> records_;
  std::vector<RDIQualifier*> pointers_;
  sql_expression comparison_{TW_KIND_EXPRESSION, TW_EXPR_OPERATOR, 0, nullptr, nullptr,
                             nullptr, nullptr, nullptr};
  sql_null_test null_test_{TW_KIND_NULL_TEST, nullptr, 0};
  sql_null_test not_null_test_{TW_KIND_NULL_TEST, nullptr, 1};
};

// A fresh iterator on a handle wired to the evaluating engine.
struct IteratorFixture {
  EngineDouble engine;
  RDIHandle handle = make_handle();
  tw_mem_handle* mem = tw_mem_alloc_handle(nullptr);
  RDIIterator it{};

  IteratorFixture() {
    handle.callback = &evaluating_engine;
    reset(nullptr);
  }
  ~IteratorFixture() { tw_mem_release_handle(mem); }
  IteratorFixture(const IteratorFixture&) = delete;
  IteratorFixture& operator=(const IteratorFixture&) = delete;

  // A new iterator on the table, as a query start leaves it before scoring.
  void reset(RDITable* table) {
    std::memset(&it, 0, sizeof it);
    it.magic = RDI_ITERATOR_MAGIC;
    it.handle = &handle;
    it.mem = mem;
    it.table = table;
    it.read_mode = 2;
    it.test_interval = 1;
    it.slot_reader = nullptr;
    if (table != nullptr) it.startkey = table->primary_key;
  }
};

// Walks a started scan as the row fetch does, testing the termination
// condition on every row: the row ids it returns, in order.
inline std::vector<int32_t> walk_scan(RDIIterator& it) {
  std::vector<int32_t> rows;
  RDITable& t = *it.table;
  if (it.end_of_data) return rows;
  int32_t mode = it.read_mode;
  for (;;) {
    if (isam_read(it.handle, t.id, reinterpret_cast<char*>(t.record), mode) < 0) break;
    int32_t rowid = 0;
    isam_getrowid(t.id, &rowid);
    if (mode == 5 && it.single_row) {
      rows.push_back(rowid);
      break;
    }
    mode = 2;
    bool same_prefix = true;
    const unsigned char* key = it.keybuf;
    for (RDIRestriction* r = it.restrictions; it.keybuf_check && r != nullptr; r = r->next) {
      if (r->kind != 1) continue;
      const size_t len = static_cast<size_t>(r->column->index_length);
      if (std::memcmp(r->column->data, key, len) != 0) same_prefix = false;
      key += len;
    }
    if (!same_prefix) break;
    if (it.terminate != nullptr) {
      for (RDIRestriction* r = it.restrictions; r != nullptr; r = r->next) {
        if (r->kind != 2) continue;
        int32_t out = 0;
        r->column->get(r->column, r->data, r->value->length, &out);
        r->value->null_indicator = out == -1 ? -1 : 0;
      }
      if (evaluate(it.terminate)) break;
    }
    rows.push_back(rowid);
  }
  return rows;
}

}  // namespace tw::testing
