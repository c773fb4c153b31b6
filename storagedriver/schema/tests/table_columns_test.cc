// Tests of table creation and description with the dictionary's own column
// operations in their slots: the totals the columns leave in the table row,
// the primary key's index rows on the key number the file placement gives,
// and the description that loads the columns back.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "storagedriver/schema/tables.h"
#include "storagedriver/schema/tests/dictionary_fixture.h"

namespace tw::schema::testing {
namespace {

// Creates tables with an integer and a character column, either unmapped or laid over an existing
// data file in a folder of the test, and reads the dictionary's rows or the loaded description
// back.
class TableColumnsTest : public DictionaryTest {
 protected:
  void SetUp() override {
    DictionaryTest::SetUp();
    // Takes handle_.mem, so the base SetUp has to run first.
    iterator_.mem = tw_mem_alloc_handle(handle_.mem);
    std::filesystem::create_directories(dir_.file("data"));
    std::snprintf(handle_.data_path, sizeof handle_.data_path, "%s/", dir_.file("data").c_str());
    handle_.path_separator = '/';
  }

  int32_t create(const char* name, bool with_key, const char* mapping = nullptr) {
    RDITableInfo t = table_info("sales", name);
    RDIColumnDef columns[] = {column_def("ID", SQL_INTEGER), column_def("NAME", SQL_CHAR, 10)};
    RDIPrimaryKeyDef keys[] = {column_def("ID", 0)};
    RDITableDef mapped;
    std::memset(&mapped, 0, sizeof mapped);
    mapped.definition_type = RDI_TABLE_DEF_FILE_NAME;
    if (mapping) std::snprintf(mapped.file_name, sizeof mapped.file_name, "%s", mapping);
    // The key and the mapping are passed in either case; the counts of 0 or 1 decide whether they
    // apply.
    return smi_tablecreate(&iterator_, &t, 2, columns, with_key ? 1 : 0, keys, mapping ? 1 : 0,
                           &mapped);
  }

  // A data file of 200 bytes with two keys.
  void build_mapped(const char* name) {
    const std::string path = dir_.file("data") + "/" + name;
    struct keydesc key;
    std::memset(&key, 0, sizeof key);
    key.k_nparts = 1;
    key.k_part[0] = {0, 4, CHARTYPE};
    int fd = px7_isbuild(path.c_str(), 200, &key, ISM_INOUT | ISM_EXCLLOCK);
    ASSERT_GE(fd, 0) << px7_iserrno;
    // Key 1 is unique and key 2 allows duplicates. They take the first two key numbers, which
    // leaves 3 for a key added by the dictionary.
    key.k_flags = ISK_DUPS;
    key.k_part[0] = {4, 8, CHARTYPE};
    ASSERT_EQ(px7_isaddindex(fd, &key), 0) << px7_iserrno;
    px7_isclose(fd);
  }
};

TEST_F(TableColumnsTest, ColumnsAndPrimaryKeyComeWithTheTable) {
  ASSERT_EQ(create("orders", true), 0) << last_error();
  const Row row = table_row("orders");
  EXPECT_EQ(integer(row, kTabColumnCount), 2);
  EXPECT_GT(integer(row, kTabRecordSize), 0);
  // Two index rows are written but one is counted: the statistics row, type 0 with a NULL key
  // number, is left out.
  EXPECT_EQ(integer(row, kTabIndexCount), 1);
  EXPECT_EQ(integer(row, kTabIndexSegments), 1);
  EXPECT_EQ(text(row, kTabFilename), "sales_orders");

  std::vector<std::string> index;
  for (const Row& r : rows_of(SMI_INDEX, "orders"))
    index.push_back(std::to_string(integer(r, kIdxType)) + " " +
                    (null(r, kIdxIsamKeyNumber) ? "-"
                                                : std::to_string(integer(r, kIdxIsamKeyNumber))));
  EXPECT_EQ(index, (std::vector<std::string>{"0 -", "2 1"}));  // statistics, then the key
  EXPECT_EQ(rows_of(SMI_COLUMN, "orders").size(), 2u);

  // Over a file of two keys the primary key is the file's third.
  build_mapped("cust");
  // The file must exist before the table is created over it, because the key number continues from
  // the keys it already has: 2 + 1 = 3. The unmapped orders table got 1.
  ASSERT_EQ(create("cust", true, "cust"), 0) << last_error();
  const Row mapped = table_row("cust");
  EXPECT_EQ(integer(mapped, kTabAttributes), 2);
  index.clear();
  // Skips the statistics row, which has no key number.
  for (const Row& r : rows_of(SMI_INDEX, "cust"))
    if (!null(r, kIdxIsamKeyNumber))
      index.push_back(std::to_string(integer(r, kIdxIsamKeyNumber)));
  EXPECT_EQ(index, std::vector<std::string>{"3"});
}

TEST_F(TableColumnsTest, DescriptionLoadsTheColumns) {
  ASSERT_EQ(create("notes", false), 0) << last_error();
  auto* t = static_cast<RDITable*>(tw_mem_alloc(iterator_.mem, sizeof(RDITable)));
  std::memset(t, 0, sizeof *t);
  t->id = -1;
  t->openmode = -1;
  // smi_tableinfo fills the table the iterator points to, so the cleared one is attached before
  // the call.
  iterator_.table = t;
  int32_t cache_flag = 1;
  ASSERT_EQ(smi_tableinfo(&iterator_, iterator_.mem, "", "sales", "notes", 1, &cache_flag), 0)
      << last_error();
  ASSERT_EQ(t->column_count, 2);
  EXPECT_STREQ(t->column_info[0].column, "ID");
  EXPECT_STREQ(t->column_info[1].column, "NAME");
  // A column may end exactly at record_length but not pass it, since its data pointer leads into
  // the table's record buffer.
  for (int32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(t->columns[i].data, t->record + t->columns[i].offset);
    EXPECT_LE(t->columns[i].offset + t->columns[i].data_length, t->record_length);
  }
  // Without a primary key, primary_key is -1 but pk_part_count is still 1, so the count cannot be
  // used to tell whether a key exists.
  EXPECT_EQ(t->primary_key, -1);
  EXPECT_EQ(t->pk_part_count, 1);
}

}  // namespace
}  // namespace tw::schema::testing
