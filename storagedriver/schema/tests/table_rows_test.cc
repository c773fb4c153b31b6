// Tests of removing a table from the dictionary: every row of the table goes
// from the five tables that hold them, the rows of its neighbours stay.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "storagedriver/isam_access.h"
#include "storagedriver/schema/table_rows.h"
#include "storagedriver/schema/tests/schema_fixture.h"

namespace tw::schema::testing {
namespace {

class TableRowsTest : public SchemaTest {
 protected:
  void SetUp() override {
    SchemaTest::SetUp();
    create_all();
    std::memset(&iterator_, 0, sizeof iterator_);
    iterator_.handle = &handle_;
  }
  // Writes a row of system table n with the names and a key part that
  // tells rows of one table apart.
  void put_row(int32_t n, const char* catalog, const char* schema, const char* table,
               int32_t ordinal) {
    ASSERT_EQ(smi_openfile(&handle_, n, SMI_MODE_UPDATE), 0);
    RDITable* t = smi_->system_tables[n];
    std::memset(t->record, 0, static_cast<size_t>(t->record_length));
    const char* names[] = {catalog, schema, table};
    for (int32_t i = 0; i < 3; ++i) ASSERT_EQ(smi_putstr(names[i], smi_column(&handle_, n, i)), 0);
    const std::string word = "P" + std::to_string(ordinal);
    switch (n) {
      case SMI_COLUMN:
        smi_putint(ordinal, column(n, "ORDINAL_POSITION"));
        ASSERT_EQ(smi_putstr(word.c_str(), column(n, "COLUMN")), 0);
        break;
      case SMI_INDEX: smi_putint(ordinal, column(n, "INDEX_ORDINAL")); break;
      case SMI_TABLEPRV:
      case SMI_COLUMNPRV: ASSERT_EQ(smi_putstr(word.c_str(), column(n, "PRIVILEGE")), 0); break;
      default: break;
    }
    ASSERT_EQ(isam_write(&handle_, smi_->isam_handles[n], reinterpret_cast<char*>(t->record)), 0)
        << n << " " << *isam_errno(smi_->isam_handles[n]);
  }
  // The table names of every row of system table n, in key order.
  std::vector<std::string> tables_in(int32_t n) {
    close_all_files(&handle_);
    std::vector<std::string> out;
    for (const auto& row : read_all(file(smi_tablefile(n))))
      out.emplace_back(reinterpret_cast<const char*>(row.data()) + 22);  // TABLE after 11 + 11
    return out;
  }
  static RDITableInfo info(const char* schema, const char* name) {
    RDITableInfo t;
    std::memset(&t, 0, sizeof t);
    std::strcpy(t.schema, schema);
    std::strcpy(t.name, name);
    return t;
  }

  RDIIterator iterator_;
};

TEST_F(TableRowsTest, DropRemovesEveryRowOfTheTableAndNoOther) {
  const int32_t tables[] = {SMI_TABLE, SMI_TABLEPRV, SMI_COLUMN, SMI_COLUMNPRV, SMI_INDEX};
  for (int32_t n : tables) {
    // Neighbours in key order on both sides, one differing only in schema.
    put_row(n, "", "sales", "order", 1);
    put_row(n, "", "sales", "orders", 1);
    if (n != SMI_TABLE) put_row(n, "", "sales", "orders", 2);
    put_row(n, "", "sales", "orderss", 1);
    put_row(n, "", "salez", "orders", 1);
  }
  RDITableInfo orders = info("sales", "orders");
  ASSERT_EQ(smi_tabledrop(&iterator_, &orders), 0);
  EXPECT_TRUE(engine_.errors.empty());
  for (int32_t n : tables)
    EXPECT_EQ(tables_in(n), (std::vector<std::string>{"order", "orderss", "orders"})) << n;

  // Gone now: 4 and nothing posted, nothing else removed.
  ASSERT_EQ(smi_tabledrop(&iterator_, &orders), 4);
  EXPECT_TRUE(engine_.errors.empty());
  EXPECT_EQ(tables_in(SMI_COLUMN).size(), 3u);
}

TEST_F(TableRowsTest, DropOfAnUnknownTableOrTooLongANameChangesNothing) {
  put_row(SMI_TABLE, "", "sales", "orders", 1);
  put_row(SMI_COLUMN, "", "sales", "orders", 1);
  RDITableInfo unknown = info("sales", "order");
  EXPECT_EQ(smi_tabledrop(&iterator_, &unknown), 4);
  EXPECT_TRUE(engine_.errors.empty());

  RDITableInfo long_schema = info("salesdepartment", "orders");
  EXPECT_EQ(smi_tabledrop(&iterator_, &long_schema), 801);
  ASSERT_EQ(engine_.errors.size(), 1u);
  EXPECT_EQ(engine_.errors[0].message,
            "Schema value (salesdepartment) is larger than maximum permitted size of 10.");
  EXPECT_EQ(tables_in(SMI_TABLE), std::vector<std::string>{"orders"});
  EXPECT_EQ(tables_in(SMI_COLUMN), std::vector<std::string>{"orders"});
}

}  // namespace
}  // namespace tw::schema::testing
