// Tests of the dictionary's whole-table operations on real system-table
// files: recording a new table (own files or a mapped data file), undoing a
// create that fails, describing tables and the system tables, and the
// tables catalogue by mode and rights.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "storagedriver/isam_access.h"
#include "storagedriver/schema/rights.h"
#include "storagedriver/schema/tables.h"
#include "storagedriver/schema/tests/schema_fixture.h"
#include "storagedriver/schema/users.h"
#include "storagedriver/table_cache.h"

namespace tw::schema::testing {
namespace {

// What the column operations saw and answer: doubles standing in for the
// column slots, written against their documented calls.
struct ColumnSlots {
  int32_t checks = 0;
  int32_t creates = 0;
  int32_t infos = 0;
  int32_t index_infos = 0;
  // Copied from the iterator at the moment of the column check, so tests can see what the create
  // had worked out by then.
  int32_t seen_mapped_length = 0;
  int32_t seen_startkey = 0;
  // Zero lets the step succeed; another value is returned as it is, with error 504 posted beside
  // it.
  int32_t check_answer = 0;
  int32_t create_answer = 0;
  std::string info_names;
};
// The doubles get no pointer to the fixture, so they reach its counters through this global. It is
// set only between SetUp and TearDown, and a double called outside that span would dereference
// null.
ColumnSlots* g_slots = nullptr;

int32_t check_double(RDIIterator* it, RDITableInfo*, int32_t, RDIColumnDef*, int32_t,
                     RDIPrimaryKeyDef*) {
  // The answer and the posted code differ on purpose in the tests, 3 against 504, so a returned
  // value cannot be mistaken for the error's native code.
  ++g_slots->checks;
  g_slots->seen_mapped_length = it->mapped_record_length;
  g_slots->seen_startkey = it->startkey;
  if (g_slots->check_answer) smi_error(it->handle, 504);
  return g_slots->check_answer;
}

// Writes one column row per definition, as the real operation does first,
// then answers as told.
int32_t create_double(RDIIterator* it, RDITableInfo* table, int32_t count, RDIColumnDef* columns,
                      int32_t, RDIPrimaryKeyDef*) {
  ++g_slots->creates;
  RDIHandle* h = it->handle;
  // EXPECT is used because gtest's ASSERT macros need a function returning void, and this one
  // returns an answer.
  EXPECT_EQ(smi_openfile(h, SMI_COLUMN, SMI_MODE_UPDATE), 0);
  RDITable* t = h->smi->system_tables[SMI_COLUMN];
  for (int32_t i = 0; i < count; ++i) {
    // The record buffer belongs to the dictionary's table and is reused for each row, so bytes of
    // the previous row must go first.
    std::memset(t->record, 0, static_cast<size_t>(t->record_length));
    const char* names[] = {table->catalog, table->schema, table->name, columns[i].column_name};
    for (int32_t n = 0; n < 4; ++n)
      EXPECT_EQ(smi_putstr(names[n], smi_column(h, SMI_COLUMN, n)), 0);
    smi_putint(i + 1, smi_column(h, SMI_COLUMN, 16));  // ORDINAL_POSITION
    EXPECT_EQ(isam_write(h, h->smi->isam_handles[SMI_COLUMN], reinterpret_cast<char*>(t->record)),
              0);
  }
  // The failure comes after the rows are written, which leaves the caller something to remove.
  if (g_slots->create_answer) smi_error(h, 504);
  return g_slots->create_answer;
}

int32_t columninfo_double(RDIIterator* it, const char* catalog, const char* schema,
                          const char* table) {
  // Reads no column rows: it numbers the columns already in the iterator's table from 1. The three
  // names must not be null, since strings are built from them.
  ++g_slots->infos;
  g_slots->info_names = std::string(catalog) + "." + schema + "." + table;
  RDITable* t = it->table;
  for (int32_t i = 0; i < t->column_count; ++i) t->columns[i].column_id = i + 1;
  return 0;
}

int32_t indexinfo_double(RDIIterator* it, const char*, const char*, const char*) {
  ++g_slots->index_infos;
  // Takes the key part count from the index part count; the counter above lets a test show that
  // this slot was not called at all.
  it->table->pk_part_count = it->table->index_part_count;
  return 0;
}

// Joins real system-table files with the column doubles. The helpers create a table, describe one,
// or dump a system table's rows, and all of them share iterator_ and handle_, so a changed user,
// security level or slot stays in force for the rest of that test.
class TablesTest : public SchemaTest {
 protected:
  void SetUp() override {
    SchemaTest::SetUp();
    create_all();
    g_slots = &slots_;
    std::filesystem::create_directories(data_dir());
    // The path ends in a separator here, so the directory expected in a row is data_dir() + "/".
    std::snprintf(handle_.data_path, sizeof handle_.data_path, "%s/", data_dir().c_str());
    handle_.path_separator = '/';
    std::strcpy(handle_.user, "dbo");
    smi_->ops.columncheck = check_double;
    smi_->ops.columncreate = create_double;
    smi_->ops.columninfo = columninfo_double;
    smi_->ops.indexinfo = indexinfo_double;
    std::memset(&iterator_, 0, sizeof iterator_);
    iterator_.handle = &handle_;
    // fresh_table allocates from this memory and describe passes it on, so it has to exist before
    // either is used.
    iterator_.mem = tw_mem_alloc_handle(handle_.mem);
  }
  void TearDown() override {
    // slots_ dies with the fixture, so the pointer is cleared before it can dangle.
    g_slots = nullptr;
    SchemaTest::TearDown();
  }

  std::string data_dir() const { return dir_.file("data"); }

  static RDITableInfo info(const char* catalog, const char* schema, const char* name) {
    RDITableInfo t;
    std::memset(&t, 0, sizeof t);
    std::strcpy(t.catalog, catalog);
    std::strcpy(t.schema, schema);
    std::strcpy(t.name, name);
    return t;
  }
  int32_t create(const char* catalog, const char* schema, const char* name,
                 const char* mapping = nullptr, int32_t key_number = 0) {
    RDITableInfo t = info(catalog, schema, name);
    RDIColumnDef columns[2];
    std::memset(columns, 0, sizeof columns);
    std::strcpy(columns[0].column_name, "ID");
    std::strcpy(columns[1].column_name, "NAME");
    RDITableDef definitions[2];
    std::memset(definitions, 0, sizeof definitions);
    // Definitions are packed from index 0: a key number alone lands in entry 0, and with a mapping
    // it lands in entry 1. Two entries are therefore enough.
    int32_t count = 0;
    if (mapping != nullptr) {
      definitions[count].definition_type = RDI_TABLE_DEF_FILE_NAME;
      std::snprintf(definitions[count].file_name, sizeof definitions[count].file_name, "%s",
                    mapping);
      ++count;
    }
    if (key_number != 0) {
      definitions[count].definition_type = RDI_TABLE_DEF_KEY_NUMBER;
      definitions[count++].key_number = key_number;
    }
    // One array serves both lists: a count of 2 takes ID and NAME, a count of 1 takes ID alone.
    return smi_tablecreate(&iterator_, &t, 2, columns, 1, columns, count, definitions);
  }

  // Every row of system table n, each as its columns' texts by name.
  using Row = std::map<std::string, std::string>;
  std::vector<Row> rows(int32_t n) {
    // The rows are read from the file itself, so the dictionary's own handles are closed first.
    close_all_files(&handle_);
    std::vector<Row> out;
    RDITable* t = smi_->system_tables[n];
    for (const auto& raw : read_all(file(smi_tablefile(n)))) {
      // The column pointers refer to this record buffer, so copying a raw row into it lets the
      // usual getters decode it. Whatever the buffer held before is lost.
      std::memcpy(t->record, raw.data(), raw.size());
      Row row;
      for (int32_t i = 0; i < t->column_count; ++i) {
        RDIColumn* c = &t->columns[i];
        const char* name = t->column_info[i].column;
        // The last byte of a column's data is its null mark. It is tested first, so that a null is
        // told apart from an empty text or a zero.
        if (c->data[c->data_length - 1] == 1) {
          row[name] = "NULL";
        } else if (c->sql_type == 12) {
          char text[300];
          smi_getstr(c, text, sizeof text);
          row[name] = text;
        } else {
          row[name] = std::to_string(smi_getint(c));
        }
      }
      out.push_back(row);
    }
    return out;
  }
  size_t row_count(int32_t n) { return rows(n).size(); }

  // An ISAM file below the data folder: a 2-part primary key and a second
  // key of one part.
  void build_file(const std::string& relative, int32_t record_length) {
    const std::string path = data_dir() + "/" + relative;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // Clears away a file left by an earlier build at the same path, which lets a test rebuild it
    // with another record length. The result is ignored because there is often nothing to erase.
    px7_iserase(path.c_str());
    struct keydesc key;
    std::memset(&key, 0, sizeof key);
    key.k_nparts = 2;
    // Each part is start, length and type. The primary key covers bytes 0 to 5 and the second key
    // bytes 10 to 17, so record_length must be at least 18.
    key.k_part[0] = {0, 4, CHARTYPE};
    key.k_part[1] = {4, 2, CHARTYPE};
    int fd = px7_isbuild(path.c_str(), record_length, &key, ISM_INOUT | ISM_EXCLLOCK);
    ASSERT_GE(fd, 0) << px7_iserrno;
    // The key description is reused for the second index, which allows duplicates. The old second
    // part stays in the structure but is ignored once k_nparts is 1.
    key.k_flags = ISK_DUPS;
    key.k_nparts = 1;
    key.k_part[0] = {10, 8, CHARTYPE};
    ASSERT_EQ(px7_isaddindex(fd, &key), 0) << px7_iserrno;
    // The file was built under an exclusive lock, so it must be closed before the dictionary can
    // open it.
    px7_isclose(fd);
  }

  std::vector<int32_t> natives() const {
    std::vector<int32_t> out;
    for (const auto& e : engine_.errors) out.push_back(e.native);
    return out;
  }

  RDITable* fresh_table(int32_t openmode = -1) {
    auto* t = static_cast<RDITable*>(tw_mem_alloc(iterator_.mem, sizeof(RDITable)));
    std::memset(t, 0, sizeof *t);
    // Both -1 values mean that no file is open and none is asked for. Tests check later that they,
    // and the index value 9999, survive a description.
    t->id = -1;
    t->openmode = openmode;
    t->current_index = 9999;
    iterator_.table = t;
    return t;
  }
  int32_t describe(const char* catalog, const char* schema, const char* name,
                   int32_t openmode = -1) {
    // Each call starts with a new zeroed table, so nothing from an earlier description can satisfy
    // a check.
    fresh_table(openmode);
    int32_t cache_flag = 1;
    return smi_tableinfo(&iterator_, iterator_.mem, catalog, schema, name, 1, &cache_flag);
  }

  ColumnSlots slots_;
  RDIIterator iterator_;
};

TEST_F(TablesTest, NewTableGetsItsRowStatisticsRowRightsAndColumns) {
  struct Case {
    const char* catalog;
    const char* schema;
    const char* name;
    const char* file;
  };
  const Case cases[] = {{"", "sales", "orders", "sales_orders"},
                        {"north", "sales", "orders", "north_sales_orders"},
                        {"", "", "items", "items"}};
  for (const Case& c : cases) ASSERT_EQ(create(c.catalog, c.schema, c.name), 0) << c.name;
  EXPECT_TRUE(engine_.errors.empty());
  EXPECT_EQ(slots_.checks, 3);
  EXPECT_EQ(slots_.creates, 3);
  // Without a mapped file there is no record length to pass on, hence -1, and key numbering starts
  // at 1.
  EXPECT_EQ(slots_.seen_mapped_length, -1);
  EXPECT_EQ(slots_.seen_startkey, 1);

  std::map<std::string, Row> tables;
  for (const Row& r : rows(SMI_TABLE))
    tables[r.at("CATALOG") + "." + r.at("SCHEMA") + "." + r.at("TABLE")] = r;
  // Rows are keyed by all three names, as in "north.sales.orders", so the two tables called orders
  // do not overwrite each other and the size proves that three distinct rows exist.
  ASSERT_EQ(tables.size(), 3u);
  for (const Case& c : cases) {
    const Row& r = tables[std::string(c.catalog) + "." + c.schema + "." + c.name];
    EXPECT_EQ(r.at("TYPE"), "TABLE");
    EXPECT_EQ(r.at("DIRECTORY"), data_dir() + "/");
    EXPECT_EQ(r.at("FILENAME"), c.file);
    EXPECT_EQ(r.at("REMARKS"), "");
    for (const char* zero : {"RECORDSIZE", "COLUMN_COUNT", "PRIMARY_KEY", "INDEX_COUNT",
                             "INDEX_SEGMENTS", "ATTRIBUTES"})
      EXPECT_EQ(r.at(zero), "0") << zero;
  }

  const std::vector<Row> index = rows(SMI_INDEX);
  // One statistics row per table, with TYPE, CARDINALITY and PAGES zero and the columns that
  // describe an index left null rather than zero.
  ASSERT_EQ(index.size(), 3u);
  for (const Row& r : index) {
    EXPECT_EQ(r.at("TYPE"), "0");
    EXPECT_EQ(r.at("CARDINALITY"), "0");
    EXPECT_EQ(r.at("PAGES"), "0");
    for (const char* null : {"NON_UNIQUE", "INDEX_QUALIFIER", "INDEX_NAME", "COLUMN_ORDINAL",
                             "COLUMN_NAME", "ASC_OR_DESC", "FILTER_CONDITION", "INDEX_ORDINAL",
                             "COLUMN_ID", "PRIMARY", "ISAM_KEY_NUMBER", "ISAM_SEGMENT_TYPE"})
      EXPECT_EQ(r.at(null), "NULL") << null;
  }

  // The creator holds the five rights, each grantable, on each table.
  std::vector<std::string> rights;
  // The empty catalog is part of the filter because "north" has a table with the same schema and
  // name; without it ten rights would be collected instead of five.
  for (const Row& r : rows(SMI_TABLEPRV))
    if (r.at("TABLE") == "orders" && r.at("CATALOG") == "")
      rights.push_back(r.at("GRANTEE") + " " + r.at("PRIVILEGE") + " " + r.at("IS_GRANTABLE"));
  EXPECT_EQ(rights, (std::vector<std::string>{"dbo DELETE YES", "dbo INSERT YES",
                                              "dbo REFERENCES YES", "dbo SELECT YES",
                                              "dbo UPDATE YES"}));
  // Three creates with two columns each give six rows.
  EXPECT_EQ(row_count(SMI_COLUMN), 6u);
}

TEST_F(TablesTest, NoRightsAreWrittenWithoutSecurity) {
  // Level 0 turns off the rights rows only; the table row is still written.
  handle_.security_level = 0;
  ASSERT_EQ(create("", "sales", "orders"), 0);
  EXPECT_EQ(row_count(SMI_TABLEPRV), 0u);
  EXPECT_EQ(row_count(SMI_TABLE), 1u);
}

TEST_F(TablesTest, MappedFileGivesDirectoryFileRecordSizeAndStartKey) {
  // The file has two keys, so the start key expected below is 3, the next one after them, unless a
  // key number is given: 5 then replaces it.
  build_file("sub/cust", 300);
  struct Case {
    const char* mapping;
    int32_t key_number;
    const char* directory;  // below the data folder
    const char* filename;
    const char* attributes;
    const char* remarks;
    int32_t startkey;
  };
  const Case cases[] = {
      {"DIRECTORY(sub) FILENAME(cust)", 0, "/sub/", "cust", "2", "", 3},
      {"sub/cust", 0, "/", "sub/cust", "2", "", 3},
      {"filename(cust) directory(sub/) attributes(6) remarks(the old file)", 0, "/sub/", "cust",
       "6", "the old file", 3},
      {"DIRECTORY(sub) FILENAME(cust)", 5, "/sub/", "cust", "2", "", 5},
  };
  int32_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mapping);
    // The names run from cust1 to cust4 while each mapping leads to the same file, so several
    // tables may share one data file.
    const std::string name = "cust" + std::to_string(++n);
    ASSERT_EQ(create("", "sales", name.c_str(), c.mapping, c.key_number), 0);
    EXPECT_EQ(slots_.seen_mapped_length, 300);
    EXPECT_EQ(slots_.seen_startkey, c.startkey);
    for (const Row& r : rows(SMI_TABLE)) {
      // Rows of earlier cases are still in the dictionary and are skipped.
      if (r.at("TABLE") != name) continue;
      EXPECT_EQ(r.at("DIRECTORY"), data_dir() + c.directory);
      EXPECT_EQ(r.at("FILENAME"), c.filename);
      EXPECT_EQ(r.at("RECORDSIZE"), "300");
      EXPECT_EQ(r.at("ATTRIBUTES"), c.attributes);
      EXPECT_EQ(r.at("REMARKS"), c.remarks);
    }
  }
  EXPECT_TRUE(engine_.errors.empty());
  // The loop above checks only rows it finds; this count shows that all four creates did write
  // one.
  EXPECT_EQ(row_count(SMI_TABLE), 4u);
}

TEST_F(TablesTest, RefusedCreatesWriteNothing) {
  build_file("cust", 300);
  // Contains nothing a path check would refuse, so the 801 comes from its length alone.
  const std::string long_name(65, 'x');
  struct Case {
    const char* user;
    const char* name;
    const char* mapping;
    int32_t code;
    int32_t native;
  };
  const Case cases[] = {
      {"ann", "t1", "cust", 519, 519},                         // only the owner maps
      {"dbo", "t2", "../cust", 518, 518},                      // outside the data folder
      {"dbo", "t3", "/etc/passwd", 518, 518},                  // absolute
      {"dbo", "t4", "DIRECTORY(..) FILENAME(cust)", 518, 518},
      {"dbo", "a/b", nullptr, 518, 518},                       // a name that is a path
      {"dbo", "a..b", nullptr, 518, 518},
      {"dbo", "t5", "missing", 3, 2},                          // no such file
      {"dbo", long_name.c_str(), nullptr, 801, 801},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine_.errors.clear();
    // Set for every case because the first one runs as a user who is not the owner.
    std::strcpy(handle_.user, c.user);
    // The answer and the posted code are compared separately, since a missing file gives 3 but
    // posts 2.
    EXPECT_EQ(create("", "sales", c.name, c.mapping), c.code);
    EXPECT_EQ(natives(), std::vector<int32_t>{c.native});
  }
  // Every refusal comes before the column check, so the double was never called.
  EXPECT_EQ(slots_.checks, 0);
  for (int32_t n : {SMI_TABLE, SMI_INDEX, SMI_TABLEPRV, SMI_COLUMN}) EXPECT_EQ(row_count(n), 0u) << n;
}

TEST_F(TablesTest, ExistingTableIsRefusedAndKeepsItsRows) {
  ASSERT_EQ(create("", "sales", "orders"), 0);
  const auto before = rows(SMI_TABLE);
  const size_t rights = row_count(SMI_TABLEPRV);
  // No file "cust" exists in this test, yet the answer is 501 and not a missing file: an existing
  // table is noticed before the mapped file is opened.
  EXPECT_EQ(create("", "sales", "orders", "cust"), 501);
  EXPECT_EQ(natives(), std::vector<int32_t>{501});
  EXPECT_EQ(engine_.errors[0].message, "Table already exists in schema.");
  // Still 1 from the first create, so the second stopped before checking its columns.
  EXPECT_EQ(slots_.checks, 1);
  EXPECT_EQ(rows(SMI_TABLE), before);
  EXPECT_EQ(row_count(SMI_INDEX), 1u);
  EXPECT_EQ(row_count(SMI_TABLEPRV), rights);
  EXPECT_EQ(row_count(SMI_COLUMN), 2u);
  // Another schema's table of the same name is another table.
  EXPECT_EQ(create("", "stock", "orders"), 0);
}

TEST_F(TablesTest, FailingStepRemovesWhatTheCreateWrote) {
  // This neighbour must survive each failure below, which shows that the clean-up is limited to
  // the failed table.
  ASSERT_EQ(create("", "sales", "keep"), 0);
  // The column check fails before anything is written.
  slots_.check_answer = 3;
  EXPECT_EQ(create("", "sales", "orders"), 3);
  EXPECT_EQ(row_count(SMI_TABLE), 1u);
  // The column rows fail after the table, statistics, rights and column
  // rows were written: every one goes, and only the first error is posted.
  slots_.check_answer = 0;
  slots_.create_answer = 3;
  engine_.errors.clear();
  EXPECT_EQ(create("", "sales", "orders"), 3);
  // Removing the rows posts nothing of its own, so the caller sees the cause and not its
  // consequences.
  EXPECT_EQ(natives(), std::vector<int32_t>{504});
  for (int32_t n : {SMI_TABLE, SMI_INDEX, SMI_COLUMN}) {
    const auto left = rows(n);
    // The neighbour has two column rows and a single row in each of the other two tables.
    ASSERT_EQ(left.size(), n == SMI_COLUMN ? 2u : 1u) << n;
    for (const Row& r : left) EXPECT_EQ(r.at("TABLE"), "keep") << n;
  }
  for (const Row& r : rows(SMI_TABLEPRV)) EXPECT_EQ(r.at("TABLE"), "keep");
  // An empty column slot is refused the same way.
  smi_->ops.columncreate = nullptr;
  engine_.errors.clear();
  EXPECT_EQ(create("", "sales", "orders"), 700);
  EXPECT_EQ(natives(), std::vector<int32_t>{700});
  EXPECT_EQ(row_count(SMI_TABLE), 1u);
}

TEST_F(TablesTest, DescribesAnOrdinaryTableFromItsRow) {
  ASSERT_EQ(create("", "sales", "orders"), 0);
  ASSERT_EQ(describe("", "sales", "orders"), 0);
  RDITable* t = iterator_.table;
  EXPECT_STREQ(t->schema, "sales");
  EXPECT_STREQ(t->table, "orders");
  EXPECT_EQ(std::string(t->directory), data_dir() + "/");
  // In the description the file name is the full path, while the dictionary row holds directory
  // and name apart.
  EXPECT_EQ(std::string(t->filename), data_dir() + "/sales_orders");
  // 31 is five bits set, 1 + 2 + 4 + 8 + 16, matching the five rights the creator was given.
  EXPECT_EQ(t->privileges, 31u);
  EXPECT_EQ(t->pk_part_count, 1);
  EXPECT_EQ(t->primary_key, -1);  // no key parts: record-number order
  EXPECT_EQ(t->id, -1);
  EXPECT_EQ(slots_.infos, 1);
  EXPECT_EQ(slots_.info_names, ".sales.orders");
  // The table row counts no indexes, so the index slot is not called.
  EXPECT_EQ(slots_.index_infos, 0);

  // Rights come from the user's rows; none without security.
  std::strcpy(handle_.user, "ann");
  ASSERT_EQ(describe("", "sales", "orders"), 0);
  // Lack of rights does not make the description fail; it succeeds with an empty mask and leaves
  // the decision to the caller.
  EXPECT_EQ(iterator_.table->privileges, 0u);
  std::strcpy(handle_.user, "dbo");
  handle_.security_level = 0;
  ASSERT_EQ(describe("", "sales", "orders"), 0);
  EXPECT_EQ(iterator_.table->privileges, 0u);

  EXPECT_EQ(describe("", "sales", "order"), 4);
  // Null names do not act as wildcards: the table exists under schema "sales" but is not found.
  EXPECT_EQ(describe(nullptr, nullptr, "orders"), 4);
  EXPECT_TRUE(engine_.errors.empty());
  // One character over the permitted 10.
  const std::string long_schema(11, 's');
  EXPECT_EQ(describe("", long_schema.c_str(), "orders"), 801);
  smi_->ops.columninfo = nullptr;
  EXPECT_EQ(describe("", "sales", "orders"), 700);
  // The two searches that answered 4 posted nothing, so only the long name and the empty slot
  // appear, in the order they happened.
  EXPECT_EQ(natives(), (std::vector<int32_t>{801, 700}));
}

TEST_F(TablesTest, OpenedMappedFileLargerThanItsRowGivesTheRecordLength) {
  build_file("cust", 300);
  ASSERT_EQ(create("", "sales", "cust", "cust"), 0);
  build_file("cust", 400);  // the file has grown since
  ASSERT_EQ(describe("", "sales", "cust"), 0);
  // With open mode -1 the file is not opened, so its growth goes unseen and the length in the row,
  // 300, is used.
  EXPECT_EQ(iterator_.table->record_length, 300);
  // The flags are the mapping's default attributes, 2, carried through the table row.
  EXPECT_EQ(iterator_.table->table_flags, 2u);
  ASSERT_EQ(describe("", "sales", "cust", 0), 0);
  RDITable* t = iterator_.table;
  // Open mode 0 opens the file, and its larger length replaces the 300 of the row.
  EXPECT_EQ(t->record_length, 400);
  ASSERT_GE(t->id, 0);
  // The description leaves the file open in t->id, so the test has to close it.
  isam_close(&handle_, t->id);

  // Through the open-table code the open file keeps its mode.
  close_all_files(&handle_);
  // rdi_openfile is to supply its own table here, not reuse the one whose file was just closed.
  iterator_.table = nullptr;
  ASSERT_EQ(rdi_openfile(&iterator_, "", "sales", "cust", RDI_OPEN_FILE, 0), 0);
  EXPECT_GE(iterator_.table->id, 0);
  EXPECT_EQ(iterator_.table->openmode, 0);
  EXPECT_EQ(iterator_.table->record_length, 400);
  rdi_closefile(&iterator_);
  cachedestroy(&handle_);
}

TEST_F(TablesTest, OwnerSeesSystemTablesUnderTheNamesAsWritten) {
  // The spelling differs in case from the lower-case names used further down, yet finds the same
  // table; the description keeps the caller's spelling.
  ASSERT_EQ(describe("TARNWICK", "System", "User"), 0);
  RDITable* t = iterator_.table;
  RDITable* d = smi_->system_tables[SMI_USER];
  EXPECT_STREQ(t->catalog, "TARNWICK");
  EXPECT_STREQ(t->schema, "System");
  EXPECT_STREQ(t->table, "User");
  EXPECT_EQ(t->privileges, 31u);
  EXPECT_EQ(t->current_index, 9999);
  EXPECT_EQ(t->id, -1);
  EXPECT_EQ(t->openmode, -1);
  EXPECT_EQ(t->table_flags, smi_->table_flags[SMI_USER]);
  EXPECT_EQ(t->record_length, 195);
  EXPECT_EQ(std::string(t->filename), std::string(d->filename));
  ASSERT_EQ(t->column_count, 3);
  // The description has its own record and columns, so reading through it cannot overwrite the
  // dictionary's working buffer. The loop below checks that the column pointers were moved to the
  // new record as well.
  EXPECT_NE(t->record, d->record);
  EXPECT_NE(t->columns, d->columns);
  for (int32_t i = 0; i < t->column_count; ++i) {
    EXPECT_EQ(t->columns[i].data, t->record + t->columns[i].offset);
    EXPECT_EQ(t->columns[i].column_flags, 31u);
    EXPECT_EQ(t->columns[i].info, &t->column_info[i]);
  }
  // The second column of the user table is read through a special routine, which the next test
  // calls.
  EXPECT_EQ(t->columns[1].get, smi_secure_get);
  EXPECT_EQ(iterator_.start_hook, nullptr);

  // A table without a file gets its row routines.
  ASSERT_EQ(describe("tarnwick", "SYSTEM", "directory"), 0);
  // With no file to read, rows have to come from the iterator, so a start hook is set; it was null
  // for the user table above.
  EXPECT_NE(iterator_.start_hook, nullptr);
  EXPECT_EQ(iterator_.table->pk_part_count, 1);
  EXPECT_EQ(iterator_.table->primary_key, -1);
  EXPECT_TRUE(iterator_.table->table_flags & SMI_NO_FILE);

  // Anyone else, or another schema, finds no such table.
  EXPECT_EQ(describe("tarnwick", "other", "user"), 4);
  std::strcpy(handle_.user, "ann");
  // Another user gets the same 4 as for a name that does not exist, with no error posted, so the
  // answer does not reveal the system table.
  EXPECT_EQ(describe("tarnwick", "system", "user"), 4);
  EXPECT_TRUE(engine_.errors.empty());
}

TEST_F(TablesTest, OwnerReadsASystemTableThroughTheOpenTableCode) {
  iterator_.table = nullptr;
  ASSERT_EQ(rdi_openfile(&iterator_, "TARNWICK", "SYSTEM", "user", RDI_OPEN_FILE, 0), 0);
  RDITable* t = iterator_.table;
  ASSERT_GE(t->id, 0);
  ASSERT_EQ(isam_read(&handle_, t->id, reinterpret_cast<char*>(t->record), ISR_FIRST), 0);
  char name[40];
  smi_getstr(&t->columns[0], name, sizeof name);
  EXPECT_STREQ(name, "dbo");
  char password[40];
  int32_t length = 0;
  // Read through the column's own routine, as smi_getstr would bypass it. The length starts at 0,
  // so the -1 below must have been set by the call.
  t->columns[1].get(&t->columns[1], password, sizeof password, &length);
  EXPECT_EQ(length, -1);  // never read back
  rdi_closefile(&iterator_);
  cachedestroy(&handle_);
}

class TablesCatalogueTest : public TablesTest {
 protected:
  // Rows of the catalogue in mode as "catalog.schema.table" (NULL as "-").
  std::vector<std::string> list(int32_t mode, const char* catalog = nullptr,
                                const char* schema = nullptr, const char* table = nullptr) {
    std::vector<std::string> out;
    // The iterator is reused from call to call, so the end mark and the value kept from the last
    // scan are reset before a new one starts.
    iterator_.catalogue_mode = mode;
    iterator_.end_of_data = 0;
    iterator_.catalogue_value = nullptr;
    int32_t rc = smi_tables(&iterator_, catalog, schema, table);
    // 2 is accepted beside 0 as the answer of a scan that has no rows; the fetch loop is then
    // skipped and the list stays empty.
    EXPECT_TRUE(rc == 0 || rc == 2) << rc;
    // Taken after smi_tables has set the iterator's table, and kept so that its file number can be
    // checked once the scan is closed.
    RDITable* t = iterator_.table;
    while (rc == 0 && !iterator_.end_of_data && iterator_.catalogue_fetch(&iterator_) == 0) {
      std::string row;
      for (int32_t i : {0, 1, 2, 3}) {
        RDIColumn* c = &t->columns[i];
        char text[80];
        smi_getstr(c, text, sizeof text);
        // Null and empty stay distinct: an empty catalog gives ".sales.orders.TABLE", while the
        // type row with three nulls gives "-.-.-.TABLE".
        row += (c->data[c->data_length - 1] == 1 ? std::string("-") : std::string(text));
        row += i < 3 ? "." : "";
      }
      out.push_back(row);
    }
    EXPECT_EQ(iterator_.close(&iterator_), 0);
    EXPECT_EQ(t->id, -1);
    return out;
  }
};

TEST_F(TablesCatalogueTest, TypeModeGivesOneRowEvenForAnEmptyDictionary) {
  EXPECT_EQ(list(3), std::vector<std::string>{"-.-.-.TABLE"});
  // The type row does not depend on stored tables, while the table list is empty until something
  // is created.
  EXPECT_EQ(list(0), std::vector<std::string>{});
}

TEST_F(TablesCatalogueTest, ListsVisibleTablesCatalogsAndSchemas) {
  ASSERT_EQ(smi_adduser(&handle_, "ann", "Secret2", "a user"), 0);
  for (const char* schema : {"sales", "stock"})
    for (const char* name : {"orders", "items"}) ASSERT_EQ(create("", schema, name), 0);
  ASSERT_EQ(create("north", "sales", "orders"), 0);
  // Rows come in key order, catalog first, then schema and table: items precedes orders although
  // it was created later, and the empty catalog precedes "north".
  EXPECT_EQ(list(0), (std::vector<std::string>{".sales.items.TABLE", ".sales.orders.TABLE",
                                                ".stock.items.TABLE", ".stock.orders.TABLE",
                                                "north.sales.orders.TABLE"}));
  // The start only positions the scan: later rows follow.
  EXPECT_EQ(list(0, "", "stock", "").size(), 3u);
  // The four tables without a catalog fold into one row with an empty, not null, catalog.
  EXPECT_EQ(list(1), (std::vector<std::string>{".-.-.-", "north.-.-.-"}));
  // Schemas are compared with the previous row only.
  EXPECT_EQ(list(2), (std::vector<std::string>{"-.sales.-.-", "-.stock.-.-", "-.sales.-.-"}));

  // ann sees a table she holds only REFERENCES on, and one granted to
  // public, and no other.
  ASSERT_EQ(smi_tableprvgrant(&iterator_, "", "sales", "orders", "ann", "REFERENCES", 0), 0);
  ASSERT_EQ(smi_tableprvgrant(&iterator_, "", "stock", "items", nullptr, "SELECT", 0), 0);
  std::strcpy(handle_.user, "ann");
  EXPECT_EQ(list(0), (std::vector<std::string>{".sales.orders.TABLE", ".stock.items.TABLE"}));
  handle_.security_level = 0;
  // The user is still ann, but without security the rights filter is off and all five tables show.
  EXPECT_EQ(list(0).size(), 5u);
  const std::string long_catalog(11, 'c');
  // Called directly because list() accepts only 0 or 2 as an answer.
  EXPECT_EQ(smi_tables(&iterator_, long_catalog.c_str(), nullptr, nullptr), 801);
  EXPECT_EQ(natives(), std::vector<int32_t>{801});
}

}  // namespace
}  // namespace tw::schema::testing
