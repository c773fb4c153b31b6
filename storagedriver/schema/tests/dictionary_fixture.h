// Fixture of the column, index and catalogue tests: the schema's files
// built, the engine's own type descriptions answering the driver's type
// requests, an iterator of the connection, table rows written directly, and
// readers of the column, index and rights rows field by field.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "storagedriver/isam_access.h"
#include "storagedriver/schema/columns.h"
#include "storagedriver/schema/dictionary_fields.h"
#include "storagedriver/schema/tests/schema_fixture.h"
#include "tw/extended_type.h"

namespace tw::schema::testing {

// The engine's service callback as far as these tests need it: type
// descriptions from the engine's table, everything else from the double.
inline void serve_with_types(int32_t request, void* record) {
  if (request == RDI_REQUEST_TYPE_DESCRIPTION) {
    auto* r = static_cast<RDIRequestTypeDescription*>(record);
    r->result = get_extended_type_info(r->description, r->sql_type);
    return;
  }
  EngineDouble::serve(request, record);
}

// One row of a system table, read back through the table's definition.
struct Row {
  int32_t n;
  std::vector<unsigned char> bytes;
};

inline RDIColumnDef column_def(const char* name, int32_t type, int32_t length = 0,
                               int32_t precision = 0, int32_t scale = 0) {
  RDIColumnDef d;
  std::memset(&d, 0, sizeof d);
  std::strcpy(d.column_name, name);
  d.base_type = type;
  d.length = length;
  d.precision = precision;
  d.scale = scale;
  return d;
}

inline RDITableInfo table_info(const char* schema, const char* name, const char* catalog = "") {
  RDITableInfo t;
  std::memset(&t, 0, sizeof t);
  std::strcpy(t.catalog, catalog);
  std::strcpy(t.schema, schema);
  std::strcpy(t.name, name);
  return t;
}

class DictionaryTest : public SchemaTest {
 protected:
  void SetUp() override {
    SchemaTest::SetUp();
    create_all();
    handle_.callback = serve_with_types;
    std::strcpy(handle_.user, "dbo");
    std::memset(&iterator_, 0, sizeof iterator_);
    iterator_.magic = RDI_ITERATOR_MAGIC;
    iterator_.handle = &handle_;
    iterator_.mapped_record_length = -1;
    iterator_.startkey = 1;
  }

  // A table row as table creation leaves it: the totals 0 unless given.
  void put_table_row(const RDITableInfo& t, int32_t record_size = 0, int32_t attributes = 0,
                     int32_t column_count = 0, int32_t primary_key = 0, int32_t index_count = 0,
                     int32_t index_segments = 0) {
    ASSERT_EQ(smi_openfile(&handle_, SMI_TABLE, SMI_MODE_UPDATE), 0);
    clear_record(&handle_, SMI_TABLE);
    ASSERT_EQ(put_table_names(&handle_, SMI_TABLE, {t.catalog, t.schema, t.name}), 0);
    smi_putstr("TABLE", field(SMI_TABLE, kTabType));
    smi_putstr("", field(SMI_TABLE, kTabRemarks));
    smi_putstr("", field(SMI_TABLE, kTabDirectory));
    smi_putstr("", field(SMI_TABLE, kTabFilename));
    const int32_t values[] = {record_size, column_count, primary_key, index_count, index_segments,
                              attributes};
    for (int32_t i = 0; i < 6; ++i) smi_putint(values[i], field(SMI_TABLE, kTabRecordSize + i));
    ASSERT_EQ(isam_write(&handle_, smi_->isam_handles[SMI_TABLE],
                         dictionary_record(&handle_, SMI_TABLE)),
              0);
  }

  RDIColumn* field(int32_t n, int32_t column) { return dictionary_field(&handle_, n, column); }

  // Every row of system table n in the order of its first key.
  std::vector<Row> rows(int32_t n) {
    close_all_files(&handle_);
    std::vector<Row> out;
    for (auto& bytes : read_all(file(smi_tablefile(n)))) out.push_back({n, std::move(bytes)});
    return out;
  }
  // The rows of one table in system table n (those with its names).
  std::vector<Row> rows_of(int32_t n, const char* table) {
    std::vector<Row> out;
    for (Row& r : rows(n))
      if (text(r, 2) == table) out.push_back(std::move(r));
    return out;
  }
  void load(const Row& r) {
    std::memcpy(smi_->system_tables[r.n]->record, r.bytes.data(), r.bytes.size());
  }
  int32_t integer(const Row& r, int32_t column) {
    load(r);
    return smi_getint(field(r.n, column));
  }
  std::string text(const Row& r, int32_t column) {
    load(r);
    char buffer[256];
    smi_getstr(field(r.n, column), buffer, sizeof buffer);
    return buffer;
  }
  bool null(const Row& r, int32_t column) {
    load(r);
    return field_is_null(&handle_, r.n, column);
  }
  // The table's row in the table system table.
  Row table_row(const char* table) {
    std::vector<Row> found = rows_of(SMI_TABLE, table);
    EXPECT_EQ(found.size(), 1u) << table;
    return found.empty() ? Row{SMI_TABLE, {}} : found[0];
  }
  // Checks and records columns as table creation does.
  int32_t create(RDITableInfo& t, std::vector<RDIColumnDef> columns,
                 std::vector<RDIColumnDef> keys = {}) {
    const int32_t rc =
        smi_columncheck(&iterator_, &t, static_cast<int32_t>(columns.size()), columns.data(),
                        static_cast<int32_t>(keys.size()), keys.data());
    if (rc != 0) return rc;
    return smi_columncreate(&iterator_, &t, static_cast<int32_t>(columns.size()), columns.data(),
                            static_cast<int32_t>(keys.size()), keys.data());
  }
  // The iterator's table made ready for columninfo, as the table
  // description prepares it.
  RDITable* prepare(const char* table, int32_t column_count, int32_t record_length) {
    std::memset(&table_, 0, sizeof table_);
    std::strcpy(table_.table, table);
    std::strcpy(table_.directory, "/data/");
    table_.column_count = column_count;
    table_.record_length = record_length;
    record_.assign(static_cast<size_t>(record_length) + 1, 0);
    columns_.assign(static_cast<size_t>(column_count), RDIColumn{});
    infos_.assign(static_cast<size_t>(column_count), RDIColumnInfo{});
    table_.record = record_.data();
    table_.columns = columns_.data();
    table_.column_info = infos_.data();
    iterator_.table = &table_;
    return &table_;
  }
  std::string last_error() const {
    return engine_.errors.empty() ? std::string() : engine_.errors.back().message;
  }

  RDIIterator iterator_;
  RDITable table_;
  std::vector<unsigned char> record_;
  std::vector<RDIColumn> columns_;
  std::vector<RDIColumnInfo> infos_;
};

}  // namespace tw::schema::testing
