// Tables of the built-in SQL type set on real ISAM files, for the tests of
// queries, fetches and row changes: a definition per table that the
// connection's table-information slot describes into the driver's records
// (a row-id pseudo column first, indexes by ISAM key), the files built and
// filled through those records, and the engine's values and records the
// tests hand to the entry points.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "isam/px7_isam.h"
#include "storagedriver/dt_libraries.h"
#include "storagedriver/isam_access.h"
#include "storagedriver/rdi_entry_points.h"
#include "storagedriver/table_cache.h"
#include "storagedriver/tests/connect_fixture.h"
#include "storagedriver/tests/scan_table.h"
#include "support/tw_value.h"

namespace tw::pelago::testing {

struct ColumnDef {
  ColumnDef(std::string column, int32_t type, int32_t size = 0, std::string stored_default = "",
            bool may_be_null = true, int32_t type_identifier = 0)
      : name(std::move(column)), sql_type(type), length(size),
        default_value(std::move(stored_default)), nullable(may_be_null),
        identifier(type_identifier) {}
  std::string name;
  int32_t sql_type = SQL_INTEGER;
  int32_t length = 0;          // of character and binary columns
  std::string default_value;   // the stored default text
  bool nullable = true;
  int32_t identifier = 0;      // the type set's identifier; 0: the SQL type
  int32_t precision = 0;
  int32_t scale = 0;
};

struct IndexDef {
  int32_t isam_key;            // -1: the row-id pseudo index
  std::vector<int32_t> columns;  // 1-based column ids
  bool unique = true;
};

// Column 1 is always the row-id pseudo column "ISAM_ROWID"; the definition's
// columns follow from column 2. Index 1 is the row-id pseudo index.
struct TableDef {
  std::string file;
  std::vector<ColumnDef> columns;
  std::vector<IndexDef> indexes;  // after the row-id index
  uint32_t privileges = 15;
};

inline std::map<std::string, TableDef>& table_defs() {
  static std::map<std::string, TableDef> defs;
  return defs;
}

// How often the table-information routine ran.
inline int32_t& describe_count() {
  static int32_t count = 0;
  return count;
}

inline int32_t& counter_value() {
  static int32_t value = 0;
  return value;
}

// The row-id pseudo column: the file's record number (the slot number in a
// direct read of the data file).
inline int32_t rowid_get(RDIColumn* c, void* buffer, int32_t, int32_t* out) {
  RDITable* t = c->owner_table;
  int32_t id = t->rows_read;
  if (id <= 0) isam_getrowid(t->id, &id);
  std::memcpy(buffer, &id, sizeof id);
  *out = 4;
  return 0;
}
inline int32_t rowid_put(RDIColumn* c, Value* v) {
  isam_setrowid(c->owner_table->id, &v->payload.integer);
  return 0;
}
// The dictionary's counter: 1, 2, 3, ... for every counter column.
inline int32_t next_counter(RDIColumn*, int32_t* number, int32_t) {
  *number = ++counter_value();
  return 0;
}

// Bytes of the engine's value of a fixed-size SQL type.
inline int32_t value_size(int32_t sql_type) {
  switch (sql_type) {
    case SQL_BIGINT: case SQL_DOUBLE: case SQL_FLOAT: case SQL_REAL: return 8;
    case SQL_DATE: case SQL_TIME: case SQL_TYPE_DATE: case SQL_TYPE_TIME: return 6;
    case SQL_TIMESTAMP: case SQL_TYPE_TIMESTAMP: return 16;
    case SQL_NUMERIC: return static_cast<int32_t>(sizeof(SQL_NUMERIC_STRUCT));
    default: return 4;
  }
}

// The table-information routine of the tests' connections.
inline int32_t describe_table(RDIIterator* it, tw_mem_handle*, const char* catalog,
                              const char* schema, const char* table, int32_t, int32_t*) {
  auto found = table_defs().find(table ? table : "");
  if (found == table_defs().end()) return 4;
  const TableDef& def = found->second;
  ++describe_count();
  RDIHandle* h = it->handle;
  RDITable* t = it->table;
  snprintf(t->catalog, sizeof t->catalog, "%s", catalog ? catalog : "");
  snprintf(t->schema, sizeof t->schema, "%s", schema ? schema : "");
  snprintf(t->table, sizeof t->table, "%s", table);
  snprintf(t->filename, sizeof t->filename, "%s", def.file.c_str());
  snprintf(t->directory, sizeof t->directory, "%s",
           def.file.substr(0, def.file.rfind('/')).c_str());
  t->privileges = def.privileges;
  const int32_t n = static_cast<int32_t>(def.columns.size()) + 1;
  t->column_count = n;
  t->columns = static_cast<RDIColumn*>(tw_mem_alloc(h->mem, sizeof(RDIColumn) * n));
  t->column_info = static_cast<RDIColumnInfo*>(tw_mem_alloc(h->mem, sizeof(RDIColumnInfo) * n));
  std::memset(t->columns, 0, sizeof(RDIColumn) * n);
  std::memset(t->column_info, 0, sizeof(RDIColumnInfo) * n);
  int32_t offset = 0;
  for (int32_t i = 0; i < n; ++i) {
    RDIColumn& c = t->columns[i];
    RDIColumnInfo& info = t->column_info[i];
    c.column_id = i + 1;
    c.owner = h;
    c.owner_table = t;
    c.table_directory = t->directory;
    c.info = &info;
    info.column_id = i + 1;
    snprintf(info.table, sizeof info.table, "%s", table);
    if (i == 0) {
      snprintf(info.column, sizeof info.column, "ISAM_ROWID");
      c.column_kind = 1;
      c.sql_type = SQL_INTEGER;
      c.data_length = c.field_length = c.index_length = c.buffer_length = 4;
      c.index_operators = 31;
      c.get = rowid_get;
      c.put = rowid_put;
      continue;
    }
    const ColumnDef& d = def.columns[static_cast<size_t>(i - 1)];
    snprintf(info.column, sizeof info.column, "%s", d.name.c_str());
    info.type_info.precision = d.precision;
    info.type_info.scale = d.scale;
    c.sql_type = d.sql_type;
    c.nullable = d.nullable ? 1 : 0;
    c.offset = c.index_offset = offset;
    c.data_length = c.field_length = c.index_length = c.buffer_length = d.length;
    snprintf(c.default_value, sizeof c.default_value, "%s", d.default_value.c_str());
    const int32_t identifier = d.identifier != 0 ? d.identifier : d.sql_type;
    if (int32_t rc = datatype_load(h, &c, 1, identifier, "", "")) return rc;
    if (identifier == 999) c.next_counter = next_counter;
    // What the engine's value of the type holds, as the product's column
    // descriptions give it.
    if (d.length == 0) c.buffer_length = value_size(d.sql_type);
    if (d.sql_type == SQL_LONGVARCHAR || d.sql_type == SQL_LONGVARBINARY) t->has_long_data = 1;
    offset += c.data_length;
  }
  t->record_length = offset;
  t->record = static_cast<unsigned char*>(tw_mem_alloc(h->mem, static_cast<size_t>(offset) + 1));
  std::memset(t->record, 0, static_cast<size_t>(offset) + 1);
  for (int32_t i = 0; i < n; ++i) t->columns[i].data = t->record + t->columns[i].offset;

  std::vector<RDIIndexPart> parts = {{1, 0, 1, -1, 1, 0}};
  for (size_t k = 0; k < def.indexes.size(); ++k) {
    for (int32_t column : def.indexes[k].columns) {
      parts.push_back({0, static_cast<int16_t>(def.indexes[k].unique ? 0 : 1),
                       static_cast<int32_t>(k) + 2, def.indexes[k].isam_key, column, CHARTYPE});
    }
  }
  t->index_part_count = static_cast<int32_t>(parts.size());
  t->index_parts = static_cast<RDIIndexPart*>(tw_mem_alloc(h->mem, sizeof(RDIIndexPart) * parts.size()));
  std::memcpy(t->index_parts, parts.data(), sizeof(RDIIndexPart) * parts.size());
  t->index_count = static_cast<int32_t>(def.indexes.size()) + 1;
  t->primary_key = 1;
  t->pk_part_count = 1;
  return 0;
}

// A value of the engine, on the test's memory.
class Values {
 public:
  Values() : mem_(tw_mem_alloc_handle(nullptr)) {}
  ~Values() { tw_mem_release_handle(mem_); }
  Values(const Values&) = delete;
  Values& operator=(const Values&) = delete;
  tw_mem_handle* mem() { return mem_; }

  Value* integer(int32_t n) {
    Value* v = NewValue(mem_, 0);
    v->type = TW_VALUE_INTEGER;
    v->null_indicator = 0;
    v->payload.integer = n;
    return v;
  }
  Value* text(const std::string& s) {
    Value* v = NewValue(mem_, static_cast<int32_t>(s.size()) + 1);
    v->type = TW_VALUE_CHAR;
    v->null_indicator = 0;
    std::memcpy(v->payload.text, s.c_str(), s.size() + 1);
    v->length = static_cast<int32_t>(s.size());
    return v;
  }
  Value* null() {
    Value* v = NewValue(mem_, 0);
    v->null_indicator = -1;
    return v;
  }
  // A row key as the engine keeps it: 32 raw bytes, the row id first.
  Value* row_key(int32_t rowid) {
    Value* v = NewValue(mem_, RDI_ROW_KEY_SIZE);
    v->type = TW_VALUE_CHAR;
    v->null_indicator = 0;
    std::memset(v->payload.data, 0, RDI_ROW_KEY_SIZE + 1);
    std::memcpy(v->payload.data, &rowid, sizeof rowid);
    v->length = RDI_ROW_KEY_SIZE;
    return v;
  }

 private:
  tw_mem_handle* mem_;
};

// A record of a row operation: column id, its column information and the value.
inline RDIQualifier record(int32_t column_id, Value* value, RDIColumnInfo* info = nullptr) {
  RDIQualifier q;
  std::memset(&q, 0, sizeof q);
  q.column_id = column_id;
  q.column_info = info;
  q.operation = RDI_OP_EQUAL;
  q.value = value;
  q.changed = 1;
  return q;
}

// The rows of a test's model that a predicate keeps, in the model's order.
template <class Row>
std::vector<Row> kept_rows(const std::vector<Row>& rows, const std::function<bool(const Row&)>& keep) {
  std::vector<Row> out;
  for (const Row& r : rows)
    if (keep(r)) out.push_back(r);
  return out;
}

inline RDITableInfo table_info(const std::string& name) {
  RDITableInfo sti;
  std::memset(&sti, 0, sizeof sti);
  snprintf(sti.name, sizeof sti.name, "%s", name.c_str());
  return sti;
}

// A connected driver whose tables come from table_defs(), with an engine
// that evaluates the driver's own conditions.
class DriverTablesTest : public PelagoConnectTest {
 protected:
  void SetUp() override {
    PelagoConnectTest::SetUp();
    table_defs().clear();
    counter_value() = 0;
    describe_count() = 0;
    open_direct(d_, "manager", kManagerPassword);
    ASSERT_EQ(d_.status, 0);
    h_ = d_.handle;
    h_->smi->ops.tableinfo = describe_table;
    h_->callback = &tw::testing::evaluating_engine;
  }

  RDIIterator* iterator() {
    auto* it = static_cast<RDIIterator*>(RDIOpenIterator(this, h_));
    EXPECT_NE(it, nullptr);
    return it;
  }

  // Builds the table's file pair: the definition's indexes (the first is
  // the primary ISAM key), filled with rows whose fields go through the
  // columns' put routines. fill(row number, record columns) sets a row.
  template <class Fill>
  void build(const std::string& name, TableDef def, int32_t rows, Fill&& fill) {
    def.file = dir_.file(name);
    table_defs()[name] = def;
    RDIIterator* it = iterator();
    ASSERT_EQ(rdi_openfile(it, "", "", name.c_str(), RDI_OPEN_DESCRIBE, 0), 0);
    RDITable* t = it->table;
    std::vector<keydesc> keys;
    for (const IndexDef& index : def.indexes) {
      keydesc k{};
      k.k_flags = index.unique ? 0 : ISK_DUPS;
      for (int32_t id : index.columns) {
        const RDIColumn& c = t->columns[id - 1];
        k.k_part[k.k_nparts++] = {static_cast<int16_t>(c.index_offset),
                                  static_cast<int16_t>(c.index_length), CHARTYPE};
      }
      keys.push_back(k);
    }
    keydesc none{};
    const int fd = px7_isbuild(def.file.c_str(), t->record_length, keys.empty() ? &none : &keys[0],
                               ISM_INOUT | ISM_EXCLLOCK);
    ASSERT_GE(fd, 0) << px7_iserrno;
    for (size_t k = 1; k < keys.size(); ++k) ASSERT_EQ(px7_isaddindex(fd, &keys[k]), 0);
    for (int32_t r = 1; r <= rows; ++r) {
      std::memset(t->record, 0, static_cast<size_t>(t->record_length));
      fill(r, t->columns);
      ASSERT_EQ(px7_iswrite(fd, reinterpret_cast<char*>(t->record)), 0) << px7_iserrno;
    }
    px7_isclose(fd);
    RDICloseIterator(it);
  }

  // Puts a value into a column of the record being built.
  static void put(RDIColumn* columns, int32_t id, Value* v) {
    RDIColumn& c = columns[id - 1];
    c.put_flag = 1;
    ASSERT_EQ(c.put(&c, v), 0) << id;
  }

  // The live records of the file in record-number order, read plainly.
  std::vector<std::pair<int32_t, std::string>> file_records(const std::string& name) {
    const TableDef& def = table_defs()[name];
    std::vector<std::pair<int32_t, std::string>> out;
    const int fd = px7_isopen(def.file.c_str(), ISM_INPUT | ISM_MANULOCK);
    EXPECT_GE(fd, 0);
    if (fd < 0) return out;
    dictinfo info{};
    px7_isindexinfo(fd, &info, 0);
    std::string record(static_cast<size_t>(info.di_recsize) + 1, '\0');
    keydesc order{};
    px7_isstart(fd, &order, 0, record.data(), ISR_FIRST);
    while (px7_isread(fd, record.data(), ISR_NEXT) == 0)
      out.emplace_back(*px7_is_recnum(fd), record.substr(0, static_cast<size_t>(info.di_recsize)));
    px7_isclose(fd);
    return out;
  }

  // The errors posted since the last call, as native codes.
  std::vector<int32_t> natives() {
    std::vector<int32_t> out;
    for (const auto& e : engine_.errors) out.push_back(e.native);
    engine_.errors.clear();
    return out;
  }

  Direct d_;
  RDIHandle* h_ = nullptr;
  Values values_;
};

}  // namespace tw::pelago::testing
