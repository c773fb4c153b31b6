// Pelago's tables as the driver describes them on the sample installation:
// every table's columns, types, lengths, offsets and keys against the
// generator's own table definitions, the tables each company shows, the
// name rules of the lookup, and the table information the engine reads.
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "isam/isam_types.h"
#include "isam/px7_isam.h"
#include "storagedriver/fixture/tables.h"
#include "storagedriver/isam_access.h"
#include "storagedriver/schema/pelago_tables.h"
#include "storagedriver/schema/system_tables.h"
#include "storagedriver/table_cache.h"
#include "storagedriver/tests/connect_fixture.h"

namespace tw::pelago::testing {
namespace {

using fixture::PelagoType;
using fixture::TableDef;

// What a Pelago column type is on the SQL side: SQL type, the declared
// length (0: the field's own), display size and column size.
struct SqlSide {
  int32_t sql_type;
  int32_t buffer;
  int32_t display;
  int32_t size;
};

// Whether the type's field has a stored form that reads as NULL (blanks, a
// zero day count); integers, doubles, Yes/No and binary times have none.
bool holds_null(PelagoType type) {
  switch (static_cast<int>(type)) {
    case 1: case 50: case 4: case 7: case 8: case 10: case 53: case 54: case 55: case 56: case 57:
      return true;
    default: return false;
  }
}

SqlSide sql_side(PelagoType type) {
  switch (static_cast<int>(type)) {
    case 1: case 50: return {12, 0, 0, 0};
    case 2: return {-7, 1, 1, 1};
    case 3: case 4: case 11: case 52: case 58: return {4, 4, 11, 10};
    case 5: case 6: case 12: case 60: return {8, 8, 22, 15};
    case 7: case 8: case 53: case 54: case 55: case 56: case 57: return {91, 6, 10, 10};
    case 9: case 10: case 59: return {92, 6, 8, 8};
    case 51: return {5, 2, 6, 5};
    default: return {0, 0, 0, 0};
  }
}

std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

class PelagoTablesTest : public PelagoConnectTest {
 protected:
  void SetUp() override {
    PelagoConnectTest::SetUp();
    write_settings("dtcount = 1\ndtlibrary1 = " TW_PELAGO_DT_LIBRARY "\n");
  }

  RDIIterator* iterator(RDIHandle* h) {
    return static_cast<RDIIterator*>(RDIOpenIterator(nullptr, h));
  }

  // The tables the catalogue lists for the connection, as "SCHEMA.TABLE".
  std::vector<std::string> listed(RDIHandle* h, const char* schema = nullptr) {
    std::vector<std::string> rows;
    RDIIterator* it = iterator(h);
    int32_t rc = pelago_tables(it, nullptr, schema, nullptr);
    RDITable* t = h->smi->system_tables[SMI_TABLE];
    while (rc == 0 && (rc = pelago_tables_fetch(it)) == 0) {
      char s[16], name[80];
      smi_getstr(&t->columns[1], s, sizeof s);
      smi_getstr(&t->columns[2], name, sizeof name);
      rows.push_back(std::string(s) + "." + name);
    }
    EXPECT_EQ(rc, 2);
    RDICloseIterator(it);
    return rows;
  }
};

// Every table of the dictionary, opened in the demo company, is what the
// generator wrote: the pseudo columns first, the columns in record order
// with their SQL types and the lengths the type set gives them, and the
// keys numbered as the data file holds them.
TEST_F(PelagoTablesTest, EveryTableIsDescribedAsTheDictionaryDefinesIt) {
  Direct d;
  open_direct(d, "manager", kManagerPassword);
  ASSERT_EQ(d.status, 0);
  for (const TableDef& def : fixture::productTables()) {
    SCOPED_TRACE(def.name);
    RDIIterator* it = iterator(d.handle);
    ASSERT_EQ(rdi_openfile(it, "", "demo", def.name.c_str(), RDI_OPEN_FILE, 0), 0);
    const RDITable* t = it->table;
    EXPECT_GE(t->id, 0);
    EXPECT_STREQ(t->catalog, "");
    EXPECT_STREQ(t->schema, "DEMO");
    EXPECT_EQ(t->table, fixture::clientName(def.name));
    EXPECT_EQ(t->record_length, def.recordLength());
    EXPECT_EQ(t->adapter_flag, def.unique_id ? 1 : 0);
    EXPECT_EQ(t->privileges, 1u);  // the owner holds all, the adapter allows SELECT
    EXPECT_EQ(t->table_flags, 2u);
    EXPECT_EQ(t->primary_key, 1);
    EXPECT_EQ(t->pk_part_count, 1);

    // Columns: names as the CSV oracle beside the data file shows them.
    std::vector<const fixture::ColumnDef*> shown;
    for (const fixture::ColumnDef& c : def.columns)
      if (!fixture::hiddenColumn(c.name)) shown.push_back(&c);
    const int32_t pseudo = def.unique_id ? 2 : 1;
    ASSERT_EQ(t->column_count, pseudo + static_cast<int32_t>(shown.size()));
    std::string header;
    for (int32_t i = 0; i < t->column_count; ++i) {
      const RDIColumn& c = t->columns[i];
      const RDIColumnInfo& info = t->column_info[i];
      header += (i ? "," : "") + std::string(info.column);
      EXPECT_EQ(c.column_id, i + 1);
      EXPECT_EQ(info.column_id, i + 1);
      EXPECT_STREQ(info.schema, "DEMO");
      EXPECT_EQ(info.table, fixture::clientName(def.name));
      EXPECT_EQ(c.data, t->record + c.offset);
      EXPECT_EQ(c.owner_table, t);
      EXPECT_EQ(info.type_info.type, c.sql_type);
      if (i == 0) {
        EXPECT_STREQ(info.column, "ISAM_ROWID");
        EXPECT_EQ(c.column_kind, 1);
        EXPECT_EQ(c.sql_type, 4);
        EXPECT_EQ(c.nullable, 0);
        EXPECT_EQ(c.descriptor, nullptr);
        EXPECT_TRUE(c.get == rowid_get && c.put == rowid_put);
        continue;
      }
      EXPECT_EQ(c.column_kind, 0);
      if (i == 1 && def.unique_id) {
        EXPECT_STREQ(info.column, "PELAGO_UNIQUE_ID");
        EXPECT_EQ(c.sql_type, -2);
        EXPECT_EQ(c.offset, 0);
        EXPECT_EQ(c.data_length, 8);
        EXPECT_EQ(c.buffer_length, 8);
        EXPECT_EQ(info.type_info.display_size, 16);
        EXPECT_EQ(c.identifier, 12001);
        EXPECT_EQ(c.nullable, 0);
        continue;
      }
      const fixture::ColumnDef& f = *shown[static_cast<size_t>(i - pseudo)];
      SCOPED_TRACE(f.name);
      const SqlSide s = sql_side(f.type);
      EXPECT_EQ(c.sql_type, s.sql_type);
      EXPECT_EQ(c.family, 3);
      EXPECT_NE(c.descriptor, nullptr);
      EXPECT_EQ(c.offset, f.offset + def.idBytes());
      EXPECT_EQ(c.data_length, f.length);
      EXPECT_EQ(c.field_length, f.length);
      EXPECT_EQ(c.nullable, holds_null(f.type) ? 1 : 0);
      EXPECT_EQ(info.type_info.nullable, c.nullable);
      if (s.buffer == 0) {
        EXPECT_EQ(c.buffer_length, f.length);
        EXPECT_EQ(info.type_info.display_size, f.length);
        EXPECT_EQ(info.type_info.column_size, f.length);
        EXPECT_EQ(info.type_info.length, f.length);
      } else {
        EXPECT_EQ(c.buffer_length, s.buffer);
        EXPECT_EQ(info.type_info.display_size, s.display);
        EXPECT_EQ(info.type_info.column_size, s.size);
      }
    }
    EXPECT_EQ(header, first_line(std::string(t->filename) + ".csv"));

    // Keys: the row-id index, the unique id on ISAM key 1, then the
    // dictionary's keys in order, each part on the field its ISAM key has.
    std::vector<std::vector<int32_t>> expected;  // per part: index, isam key, column id, ...
    expected.push_back({1, 1, -1, 1, 0, 0});
    if (def.unique_id) expected.push_back({2, 0, 1, 2, 0, 0});
    for (size_t k = 0; k < def.keys.size(); ++k) {
      const fixture::KeyDef& key = def.keys[k];
      for (const std::string& part : key.parts) {
        int32_t column = 0;
        for (int32_t i = 0; i < t->column_count; ++i)
          if (fixture::clientName(part) == t->column_info[i].column) column = i + 1;
        expected.push_back({pseudo + 1 + static_cast<int32_t>(k), 0,
                            static_cast<int32_t>(k) + 1 + (def.unique_id ? 1 : 0), column,
                            key.unique ? 0 : 1, key.descending ? 128 : 0});
      }
    }
    EXPECT_EQ(t->index_count, pseudo + static_cast<int32_t>(def.keys.size()));
    ASSERT_EQ(t->index_part_count, static_cast<int32_t>(expected.size()));
    std::map<int32_t, int32_t> part_of_key;  // ISAM key -> parts seen
    for (int32_t p = 0; p < t->index_part_count; ++p) {
      const RDIIndexPart& part = t->index_parts[p];
      std::vector<int32_t> got = {part.index_number, part.primary, part.isam_key_number,
                                  part.column_id, part.non_unique, part.segment_type};
      EXPECT_EQ(got, expected[static_cast<size_t>(p)]) << "part " << p;
      if (part.isam_key_number < 1) continue;
      struct keydesc key;
      ASSERT_EQ(isam_indexinfo(d.handle, t->id, &key, part.isam_key_number), 0);
      const int32_t n = part_of_key[part.isam_key_number]++;
      EXPECT_EQ(key.k_part[n].kp_start, t->columns[part.column_id - 1].offset);
    }
    EXPECT_EQ(t->index_parts[0].primary, 1);
    RDICloseIterator(it);
  }
}

// Each company shows the tables whose data file it holds; a table the
// company lacks, a company the user may not see and a name that is longer
// than the dictionary's are all not found. Names without capitals are
// looked up as lower case.
TEST_F(PelagoTablesTest, TablesAreFoundWhereTheCompanyHoldsThem) {
  Direct d;
  open_direct(d, "manager", kManagerPassword);
  ASSERT_EQ(d.status, 0);
  struct Case {
    const char* schema;
    const char* table;
    int32_t status;
    const char* file;  // below the installation, for a table that is found
  };
  const Case cases[] = {
      {"demo", "sop_order_detail", 0, "data/demo/sop/sopdetl"},
      {"DEMO", "ST_STOCK", 0, "data/demo/ststock"},
      {"demo", "sales_item", 0, "data/demo/ledgers/slitem"},
      {"abs", "sop_order_header", 0, "abs/sophead"},
      {"abs", "currency", 0, "master/rw/currency"},
      {"abs", "usermast", 0, "master/usermastm"},
      {"abs", "workdir", 0, "master/workdirm"},
      {"abs", "cash_bank", 4, nullptr},
      {"old", "st_stock", 4, nullptr},
      {"nosys", "st_stock", 4, nullptr},
      {"demo", "no_such_table", 4, nullptr},
      {"demo", "St_Stock", 4, nullptr},  // mixed case passes unchanged
      // Longer than the dictionary's 20 characters or a company's 9: never
      // the name its first characters (and blanks) would make.
      {"demo", "st_stock            x", 4, nullptr},
      {"demo     x", "st_stock", 4, nullptr},
      {"demox", "st_stock", 4, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.schema) + "." + c.table);
    RDIIterator* it = iterator(d.handle);
    engine_.errors.clear();
    EXPECT_EQ(rdi_openfile(it, "", c.schema, c.table, RDI_OPEN_DESCRIBE, 0), c.status);
    if (c.status == 0) {
      EXPECT_EQ(it->table->filename, root() + "/" + c.file);
      EXPECT_EQ(it->table->id, -1);  // described only
    } else {
      EXPECT_EQ(it->table, nullptr);
    }
    EXPECT_TRUE(engine_.errors.empty()) << engine_.errors.front().message;
    RDICloseIterator(it);
  }
}

// A dictionary that does not fit its data: a field beyond the record, a
// type without an SQL mapping and a column count above the dictionary's
// columns. The record of the dictionary file is changed in place and put
// back after each case.
TEST_F(PelagoTablesTest, ADictionaryThatDoesNotFitIsRefusedOrShortened) {
  auto padded = [](const std::string& text, size_t width) {
    std::string out = text;
    out.resize(width, ' ');
    return out;
  };
  struct Case {
    const char* file;
    std::string key;  // the record's first bytes
    int offset;
    const char* digits;
    int32_t status;
    int32_t columns;  // of the described table when it is found
    int32_t native;   // of the error posted, 0 for none
  };
  const Case cases[] = {
      {"dbcolumn", padded("currency", 20) + padded("rate", 20), 46, "9999", 513, 0, 513},
      {"dbcolumn", padded("currency", 20) + padded("rate", 20), 41, "13", 504, 0, 504},
      {"dbtable", padded("currency", 20), 141, "5", 0, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.offset));
    const std::string base = root() + "/master/rw/" + c.file;
    int fd = px7_isopen(base.c_str(), ISM_INOUT | ISM_MANULOCK);
    ASSERT_GE(fd, 0);
    struct dictinfo info;
    ASSERT_EQ(px7_isindexinfo(fd, &info, 0), 0);
    std::vector<char> record(static_cast<size_t>(info.di_recsize) + 1);
    bool found = false;
    while (!found && px7_isread(fd, record.data(), ISR_NEXT) == 0)
      found = std::memcmp(record.data(), c.key.data(), c.key.size()) == 0;
    ASSERT_TRUE(found);
    const std::vector<char> original = record;
    std::memset(&record[static_cast<size_t>(c.offset)], ' ', 5);
    std::memcpy(&record[static_cast<size_t>(c.offset)], c.digits, std::strlen(c.digits));
    record[static_cast<size_t>(c.offset) + 4] = '\0';
    ASSERT_EQ(px7_isrewcurr(fd, record.data()), 0);

    {
      Direct d;
      open_direct(d, "manager", kManagerPassword);
      ASSERT_EQ(d.status, 0);
      RDIIterator* it = iterator(d.handle);
      engine_.errors.clear();
      EXPECT_EQ(rdi_openfile(it, "", "demo", "currency", RDI_OPEN_DESCRIBE, 0), c.status);
      if (c.status == 0) {
        EXPECT_EQ(it->table->column_count, c.columns);
      }
      EXPECT_EQ(engine_.errors.empty() ? 0 : engine_.errors.front().native, c.native);
      RDICloseIterator(it);
    }
    ASSERT_EQ(px7_isrewcurr(fd, const_cast<char*>(original.data())), 0);
    px7_isclose(fd);
  }
}

// With one company and a default company, the schema is the default and
// no name carries it; without a schema the default company is used.
TEST_F(PelagoTablesTest, OneCompanyShowsNoSchema) {
  Direct d;
  open_direct(d, "manager", kManagerPassword, "one_company=1;default_company=abs");
  ASSERT_EQ(d.status, 0);
  RDIIterator* it = iterator(d.handle);
  ASSERT_EQ(rdi_openfile(it, "", "", "st_stock", RDI_OPEN_DESCRIBE, 0), 0);
  EXPECT_EQ(it->table->filename, root() + "/abs/ststock");
  EXPECT_STREQ(it->table->schema, "");
  EXPECT_STREQ(it->table->column_info[1].schema, "");
  RDICloseIterator(it);
  EXPECT_EQ(listed(d.handle),
            (std::vector<std::string>{".CURRENCY", ".PURCHASE_ITEM", ".SALES_ITEM",
                                      ".SOP_ORDER_DETAIL", ".SOP_ORDER_HEADER", ".ST_STOCK",
                                      ".USERMAST", ".WORKDIR"}));
}

// Hidden by default, a spare column shows with spare_columns 1.
TEST_F(PelagoTablesTest, SpareColumnsShowWhenTheSettingAsks) {
  write_settings("dtcount = 1\ndtlibrary1 = " TW_PELAGO_DT_LIBRARY "\nspare_columns = 1\n");
  Direct d;
  open_direct(d, "manager", kManagerPassword);
  ASSERT_EQ(d.status, 0);
  RDIIterator* it = iterator(d.handle);
  ASSERT_EQ(rdi_openfile(it, "", "demo", "alltypes", RDI_OPEN_DESCRIBE, 0), 0);
  const RDITable* t = it->table;
  const TableDef& def = fixture::productTable("alltypes");
  ASSERT_EQ(t->column_count, 1 + static_cast<int32_t>(def.columns.size()));
  const RDIColumn& spare = t->columns[t->column_count - 1];
  EXPECT_STREQ(t->column_info[t->column_count - 1].column, "SPARE1");
  EXPECT_EQ(spare.offset, def.column("spare1").offset);
  EXPECT_EQ(spare.sql_type, 12);
  RDICloseIterator(it);
}

// The catalogue walks the user's companies in their order and each one's
// tables in dictionary order, listing those whose data file it holds.
TEST_F(PelagoTablesTest, TheCatalogueListsEachCompanysTables) {
  Direct d;
  open_direct(d, "manager", kManagerPassword);
  ASSERT_EQ(d.status, 0);
  // Companies in the company directory's key order ("ABS  " sorts before
  // "demo"), tables in the dictionary's.
  std::vector<std::string> expected;
  for (const char* t : {"CURRENCY", "PURCHASE_ITEM", "SALES_ITEM", "SOP_ORDER_DETAIL",
                        "SOP_ORDER_HEADER", "ST_STOCK", "USERMAST", "WORKDIR"})
    expected.push_back(std::string("ABS.") + t);
  for (const char* t : {"ALLTYPES", "BIGTABLE", "CASH_BANK", "CURRENCY", "PURCHASE_ITEM",
                        "SALES_ITEM", "SOP_ORDER_DETAIL", "SOP_ORDER_HEADER", "ST_STOCK",
                        "USERMAST", "WORKDIR"})
    expected.push_back(std::string("DEMO.") + t);
  EXPECT_EQ(listed(d.handle), expected);
  // A schema or a table name only positions the scan; the caller's
  // conditions filter.
  EXPECT_EQ(listed(d.handle, "demo"), std::vector<std::string>(expected.begin() + 8, expected.end()));
  std::vector<std::string> from_st;
  RDIIterator* it = iterator(d.handle);
  ASSERT_EQ(pelago_tables(it, nullptr, "demo", "ST_STOCK"), 0);
  RDITable* t = d.handle->smi->system_tables[SMI_TABLE];
  while (pelago_tables_fetch(it) == 0) {
    char name[80];
    smi_getstr(&t->columns[2], name, sizeof name);
    from_st.push_back(name);
  }
  RDICloseIterator(it);
  EXPECT_EQ(from_st, (std::vector<std::string>{"ST_STOCK", "USERMAST", "WORKDIR"}));
  EXPECT_TRUE(listed(d.handle, "nobody").empty());
}

// The engine's view: table information from the description, column
// information copied whole, the row id as every table's key.
TEST_F(PelagoTablesTest, TheEngineReadsTableColumnAndKeyInformation) {
  Direct d;
  open_direct(d, "manager", kManagerPassword);
  ASSERT_EQ(d.status, 0);
  RDITableInfo info{};
  ASSERT_EQ(RDIGetTableInfo(nullptr, d.handle, nullptr, "DEMO", "SOP_ORDER_DETAIL", &info), 0);
  EXPECT_STREQ(info.catalog, "");
  EXPECT_STREQ(info.schema, "DEMO");
  EXPECT_STREQ(info.name, "SOP_ORDER_DETAIL");
  EXPECT_EQ(info.column_count, 7);
  EXPECT_EQ(info.pk_column_count, 1);
  EXPECT_EQ(info.concur_length, fixture::productTable("sop_order_detail").recordLength());

  // More records than the table has are never copied.
  std::vector<RDIColumnInfo> columns(9);
  std::memset(columns.data(), 0x5a, sizeof(RDIColumnInfo) * columns.size());
  ASSERT_EQ(RDIGetColumnInfo(nullptr, d.handle, nullptr, "DEMO", "SOP_ORDER_DETAIL", 9,
                             columns.data()),
            0);
  const char* names[] = {"ISAM_ROWID", "PELAGO_UNIQUE_ID", "ORDER_NO", "LINE_NO",
                         "PRODUCT",    "QUANTITY",         "VALUE"};
  for (int i = 0; i < 7; ++i) {
    EXPECT_STREQ(columns[static_cast<size_t>(i)].column, names[i]);
    EXPECT_EQ(columns[static_cast<size_t>(i)].column_id, i + 1);
  }
  EXPECT_EQ(columns[7].column_id, 0x5a5a5a5a);
  EXPECT_EQ(RDIGetColumnInfo(nullptr, d.handle, nullptr, "DEMO", "SOP_ORDER_DETAIL", 0,
                             columns.data()),
            0);

  // An unknown table leaves the record as it was.
  RDITableInfo untouched{};
  std::strcpy(untouched.name, "before");
  EXPECT_EQ(RDIGetTableInfo(nullptr, d.handle, nullptr, "DEMO", "NO_SUCH", &untouched), 4);
  EXPECT_STREQ(untouched.name, "before");
  EXPECT_EQ(RDIGetColumnInfo(nullptr, d.handle, nullptr, "DEMO", "NO_SUCH", 1, columns.data()),
            4);

  for (const char* table : {"ST_STOCK", "NO_SUCH"}) {
    RDIKeyColumn keys[RDI_MAX_KEY_COLUMNS] = {};
    int32_t count = 0;
    EXPECT_EQ(RDITablePKInfo(nullptr, d.handle, nullptr, "DEMO", table, &count, keys, nullptr,
                             nullptr),
              0);
    EXPECT_EQ(count, 1);
    EXPECT_STREQ(keys[0].column_name, "ISAM_ROWID");
    EXPECT_EQ(keys[0].column_id, -2);
  }
}

// Through the multiplexer, as the engine asks: the engine's own type
// descriptions complete the columns; an ODBC 2 engine sees the old date
// and time codes.
TEST_F(PelagoTablesTest, TheEngineSeesTheTablesThroughTheMultiplexer) {
  ASSERT_EQ(connect("manager", kManagerPassword), 0) << diagnostics().front();
  engine_statement stmt = {};
  stmt.tag = ENGINE_TAG_STATEMENT;
  stmt.pool = pool_;
  stmt.env = &env_;
  stmt.dbc = &dbc_;
  stmt.errors = CreateErrorHeader(pool_, &env_);
  RDITableInfo info{};
  ASSERT_EQ(SMXGetTableInfo(&stmt, smx_, nullptr, nullptr, "DEMO", "ALLTYPES", &info), 0);
  const TableDef& def = fixture::productTable("alltypes");
  ASSERT_EQ(info.column_count, static_cast<int32_t>(def.columns.size()));  // spare1 hidden, row id
  std::vector<RDIColumnInfo> columns(static_cast<size_t>(info.column_count));
  ASSERT_EQ(SMXGetColumnInfo(&stmt, smx_, nullptr, "DEMO", "ALLTYPES", info.column_count,
                             columns.data(), &info),
            0);
  struct Expected {
    const char* column;
    int32_t type;
    int32_t display;
    const char* type_name;
  };
  const Expected expected[] = {{"ISAM_ROWID", 4, 11, "INTEGER"}, {"C_CHAR", 12, 12, nullptr},
                               {"C_YESNO", -7, 1, nullptr},      {"C_DOUBLE", 8, 22, nullptr},
                               {"C_DATELONG", 91, 10, "DATE"},   {"C_TIMEDAY", 92, 8, "TIME"},
                               {"C_SHORT", 5, 6, "SMALLINT"}};
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.column);
    auto at = std::find_if(columns.begin(), columns.end(),
                           [&](const RDIColumnInfo& c) { return std::string(c.column) == e.column; });
    ASSERT_NE(at, columns.end());
    EXPECT_EQ(at->type_info.type, e.type);
    EXPECT_EQ(at->type_info.display_size, e.display);
    if (e.type_name) {
      EXPECT_STREQ(at->type_info.type_name, e.type_name);
    }
  }
  RDIKeyColumn keys[RDI_MAX_KEY_COLUMNS] = {};
  int32_t count = 0;
  ASSERT_EQ(SMXTablePKInfo(&stmt, smx_, nullptr, "DEMO", "ALLTYPES", &count, keys, &info, nullptr),
            0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(keys[0].column_id, -2);

  Direct d;
  open_direct(d, "manager", kManagerPassword);
  ASSERT_EQ(d.status, 0);
  d.handle->odbc_version = 2;
  RDIIterator* it = iterator(d.handle);
  ASSERT_EQ(rdi_openfile(it, "", "demo", "alltypes", RDI_OPEN_DESCRIBE, 0), 0);
  const RDITable* t = it->table;
  EXPECT_EQ(t->columns[def.columnIndex("c_datelong") + 1].sql_type, 9);
  EXPECT_EQ(t->columns[def.columnIndex("c_timeday") + 1].sql_type, 10);
  RDICloseIterator(it);
}

// The information calls are logged and counted by the logging bits.
TEST_F(PelagoTablesTest, TheInformationCallsAreLoggedAndCounted) {
  const std::string log = dir_.file("trace");
  Direct d;
  open_direct(d, "manager", kManagerPassword, "logging=3;logfile=" + log);
  ASSERT_EQ(d.status, 0);
  RDITableInfo info{};
  ASSERT_EQ(RDIGetTableInfo(nullptr, d.handle, nullptr, "DEMO", "CASH_BANK", &info), 0);
  EXPECT_EQ(RDIGetTableInfo(nullptr, d.handle, nullptr, "DEMO", "NO_SUCH", &info), 4);
  RDIColumnInfo columns[5];
  ASSERT_EQ(RDIGetColumnInfo(nullptr, d.handle, nullptr, "DEMO", "CASH_BANK", 5, columns), 0);
  RDIKeyColumn keys[RDI_MAX_KEY_COLUMNS] = {};
  int32_t count = 0;
  ASSERT_EQ(RDITablePKInfo(nullptr, d.handle, nullptr, "DEMO", "CASH_BANK", &count, keys, &info,
                           nullptr),
            0);
  EXPECT_EQ(d.handle->call_count[21], 2);
  EXPECT_EQ(d.handle->call_count[18], 1);
  EXPECT_EQ(d.handle->call_count[36], 1);
  char name[64];
  std::snprintf(name, sizeof name, "_%06d.log", static_cast<int>(getpid()));
  std::ifstream in(log + name);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* line :
       {"[RDIGetTableInfo] Entry\n", "[RDIGetTableInfo]  table = (CASH_BANK)\n",
        "[RDIGetTableInfo]  column_count = (5)\n", "[RDIGetTableInfo] Exit with success\n",
        "[RDIGetTableInfo] Schema Returns - RDI_TABLE_NOT_FOUND\n",
        "[RDIGetColumnInfo]  column = (CB_BALANCE)\n", "[RDIGetColumnInfo]  datatype_family = (3)\n",
        "[RDIGetColumnInfo] Exit with success\n", "[RDITablePKInfo]  cols->column_id = (-2)\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

// The row id's put sets the file's record number, from an integer or from
// the first 4 bytes of a row key; its get reads it back.
TEST_F(PelagoTablesTest, TheRowIdIsTheRecordNumber) {
  Direct d;
  open_direct(d, "manager", kManagerPassword);
  ASSERT_EQ(d.status, 0);
  RDIIterator* it = iterator(d.handle);
  ASSERT_EQ(rdi_openfile(it, "", "demo", "st_stock", RDI_OPEN_FILE, 0), 0);
  RDIColumn* rowid = &it->table->columns[0];
  Value v{};
  v.type = TW_VALUE_INTEGER;
  v.payload.integer = 65536;
  ASSERT_EQ(rowid->put(rowid, &v), 0);
  int32_t got = 0, length = 0;
  ASSERT_EQ(rowid->get(rowid, &got, sizeof got, &length), 0);
  EXPECT_EQ(got, 65536);
  EXPECT_EQ(length, 4);

  unsigned char key[32] = {};
  const int32_t row = 256;
  std::memcpy(key, &row, 4);
  v = Value{};
  v.type = TW_VALUE_BINARY;
  v.length = v.data_length = 32;
  v.payload.bytes = key;
  ASSERT_EQ(rowid->put(rowid, &v), 0);
  ASSERT_EQ(rowid->get(rowid, &got, sizeof got, &length), 0);
  EXPECT_EQ(got, 256);
  EXPECT_EQ(rowid->get(rowid, &got, 2, &length), 3);
  RDICloseIterator(it);
}

// A table described to be read keeps the data file its description opened:
// the pair is opened once, not opened, closed and opened again. Described
// only, it is left closed; opened for changes, it is opened again in that
// mode.
TEST_F(PelagoTablesTest, ATableDescribedToBeReadKeepsTheFileTheDescriptionOpened) {
  Direct d;
  open_direct(d, "manager", kManagerPassword, "cache_expiry=-1");
  ASSERT_EQ(d.status, 0);
  const std::string index = root() + "/data/demo/ststock.idx";
  ASSERT_TRUE(std::ifstream(index).good()) << index;
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // Closes are watched too: identical events in a row are told as one.
  ASSERT_GE(inotify_add_watch(watch, index.c_str(), IN_OPEN | IN_CLOSE), 0);
  auto opens = [&] {
    int count = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + n; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
        if (reinterpret_cast<inotify_event*>(at)->mask & IN_OPEN) ++count;
    }
    return count;
  };
  // The connection's own files (dictionary, rights) are opened by its
  // first description and stay open.
  RDIIterator* first = iterator(d.handle);
  ASSERT_EQ(rdi_openfile(first, "", "demo", "st_stock", RDI_OPEN_DESCRIBE, 0), 0);
  RDICloseIterator(first);
  const int baseline = open_descriptors();
  struct Case {
    int32_t how;
    int32_t mode;
    bool file_open;
    int opens;  // of the index file
  };
  for (const Case& c : {Case{RDI_OPEN_FILE, 0, true, 1}, Case{RDI_OPEN_DESCRIBE, 0, false, 1},
                        Case{RDI_OPEN_FILE, 0x402, true, 2}, Case{RDI_OPEN_DESCRIBE_DDL, 0, false, 1}}) {
    SCOPED_TRACE(std::to_string(c.how) + " mode " + std::to_string(c.mode));
    opens();
    RDIIterator* it = iterator(d.handle);
    ASSERT_EQ(rdi_openfile(it, "", "demo", "st_stock", c.how, c.mode), 0);
    RDITable* t = it->table;
    EXPECT_EQ(opens(), c.opens);
    if (c.file_open) {
      struct dictinfo info{};
      ASSERT_GE(t->id, 0);
      EXPECT_EQ(t->openmode, c.mode);
      EXPECT_EQ(px7_isindexinfo(t->id, &info, 0), 0);
      EXPECT_GT(info.di_nrecords, 0);
    } else {
      EXPECT_EQ(t->id, -1);
      EXPECT_EQ(open_descriptors(), baseline);
    }
    RDICloseIterator(it);
    EXPECT_EQ(open_descriptors(), baseline);
  }
  close(watch);
}

}  // namespace
}  // namespace tw::pelago::testing
