// Tests of a table's whole life in the dictionary with the real column and
// index operations behind the table operations: created with a primary
// key, described, given an index and a column, rid of them again, each
// description read back from the files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "storagedriver/schema/indexes.h"
#include "storagedriver/schema/tables.h"
#include "storagedriver/schema/tests/dictionary_fixture.h"

namespace tw::schema::testing {
namespace {

class TableDescriptionTest : public DictionaryTest {
 protected:
  void SetUp() override {
    DictionaryTest::SetUp();
    std::strcpy(handle_.data_path, "/data/");
    memory_ = tw_mem_alloc_handle(handle_.mem);
    orders_ = table_info("s", "orders");
  }
  // The description the open-table code gets, on memory of the test.
  RDITable* describe() {
    std::memset(&described_, 0, sizeof described_);
    described_.id = -1;
    described_.openmode = -1;
    iterator_.table = &described_;
    int32_t cache_flag = 0;
    EXPECT_EQ(smi_tableinfo(&iterator_, memory_, "", "s", "orders", 0, &cache_flag), 0)
        << last_error();
    return &described_;
  }
  static std::string parts(const RDITable* t) {
    std::string out;
    for (int32_t j = 0; j < t->index_part_count; ++j) {
      const RDIIndexPart& p = t->index_parts[j];
      out += std::to_string(p.index_number) + ":" + std::to_string(p.column_id) + "/" +
             std::to_string(p.isam_key_number) + (p.primary ? "P" : "") +
             (p.non_unique ? "N" : "") + (p.segment_type & 128 ? "D" : "") + " ";
    }
    return out;
  }

  tw_mem_handle* memory_ = nullptr;
  RDITableInfo orders_;
  RDITable described_;
};

TEST_F(TableDescriptionTest, CreateDescribeIndexAndChangeATable) {
  std::vector<RDIColumnDef> columns = {column_def("NAME", 1, 4), column_def("QTY", 4),
                                       column_def("MEMO", -1)};
  std::vector<RDIColumnDef> keys = {column_def("QTY", 0), column_def("NAME", 0)};
  ASSERT_EQ(smi_tablecreate(&iterator_, &orders_, 3, columns.data(), 2, keys.data(), 0, nullptr),
            0)
      << last_error();
  RDITable* t = describe();
  ASSERT_EQ(t->column_count, 3);
  EXPECT_EQ(t->record_length, 5 + 5 + 4097);
  EXPECT_EQ(t->columns[1].offset, 5);
  EXPECT_EQ(t->columns[1].data, t->record + 5);
  EXPECT_STREQ(t->column_info[2].column, "MEMO");
  EXPECT_EQ(t->has_long_data, 1);
  EXPECT_EQ(t->primary_key, 1);
  EXPECT_EQ(t->pk_part_count, 2);
  EXPECT_EQ(parts(t), "1:2/1P 1:1/1P ");

  // CREATE INDEX as the entry point makes it: the table loaded, the new
  // key's number on the first column.
  RDIIndexName byname = table_info("s", "byname");
  RDIIndexColumn column;
  std::memset(&column, 0, sizeof column);
  std::strcpy(column.column_name, "NAME");
  column.column_id = 1;
  column.direction = 0;
  column.key_number = 2;
  ASSERT_EQ(smi_indexcreate(&iterator_, &orders_, &byname, 1, 1, &column), 0) << last_error();
  t = describe();
  EXPECT_EQ(t->index_count, 2);
  EXPECT_EQ(parts(t), "1:2/1P 1:1/1P 2:1/2ND ");

  // ALTER TABLE ADD COLUMN: ordinal 4 after the long column.
  iterator_.startkey = 3;
  std::vector<RDIColumnDef> added = {column_def("PRICE", 2, 0, 8, 2)};
  ASSERT_EQ(smi_columncheck(&iterator_, &orders_, 1, added.data(), 0, nullptr), 0);
  ASSERT_EQ(smi_columncreate(&iterator_, &orders_, 1, added.data(), 0, nullptr), 0);
  t = describe();
  ASSERT_EQ(t->column_count, 4);
  EXPECT_EQ(t->columns[3].offset, 5 + 5 + 4097);
  EXPECT_EQ(t->record_length, 5 + 5 + 4097 + 18);

  // DROP INDEX, then DROP COLUMN of the long column: PRICE moves up.
  RDITableInfo owner = table_info("", "");
  ASSERT_EQ(smi_indexlookup(&iterator_, &byname, &owner), 0);
  EXPECT_STREQ(owner.name, "orders");
  int32_t key = 0;
  ASSERT_EQ(smi_indexdrop(&iterator_, &byname, &owner, &key), 0) << last_error();
  EXPECT_EQ(key, 2);
  ASSERT_EQ(smi_columndrop(&iterator_, &orders_, "MEMO", 3), 0) << last_error();
  t = describe();
  ASSERT_EQ(t->column_count, 3);
  EXPECT_STREQ(t->column_info[2].column, "PRICE");
  EXPECT_EQ(t->columns[2].column_id, 3);
  EXPECT_EQ(t->columns[2].offset, 10);
  EXPECT_EQ(t->record_length, 28);
  EXPECT_EQ(t->has_long_data, 0);
  EXPECT_EQ(t->index_count, 1);
  EXPECT_EQ(parts(t), "1:2/1P 1:1/1P ");
}

}  // namespace
}  // namespace tw::schema::testing
