// Tests of the columns catalogue over the dictionary's own tables: rows in
// ordinal order or, with a column name, in name order from it; only the
// tables and columns the user holds a right on; the ODBC 2 type codes; no
// rows for an empty table or a start beyond the last row.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "storagedriver/schema/column_catalogue.h"
#include "storagedriver/schema/rights.h"
#include "storagedriver/schema/tests/dictionary_fixture.h"

namespace tw::schema::testing {
namespace {

class ColumnCatalogueTest : public DictionaryTest {
 protected:
  void SetUp() override {
    DictionaryTest::SetUp();
    handle_.security_level = 0;
  }
  void make(const char* name, std::vector<RDIColumnDef> columns) {
    RDITableInfo t = table_info("s", name);
    put_table_row(t);
    ASSERT_EQ(create(t, columns), 0) << last_error();
  }
  // "table.column" of every row the catalogue delivers, closed after.
  std::vector<std::string> list(const char* table, const char* column = "") {
    std::vector<std::string> out;
    const int32_t rc = smi_columns(&iterator_, "", "s", table, column);
    EXPECT_TRUE(rc == 0 || rc == 2) << last_error();
    EXPECT_EQ(iterator_.table, smi_->system_tables[SMI_COLUMN]);
    EXPECT_EQ(iterator_.catalogue_fetch, &smi_columns_fetch);
    EXPECT_EQ(iterator_.close, &smi_columns_close);
    EXPECT_EQ(iterator_.end_of_data, rc == 2 ? 1 : 0);
    while (rc == 0 && iterator_.catalogue_fetch(&iterator_) == 0) {
      char t[80], c[80];
      smi_getstr(field(SMI_COLUMN, kColTable), t, sizeof t);
      smi_getstr(field(SMI_COLUMN, kColColumn), c, sizeof c);
      out.push_back(std::string(t) + "." + c);
    }
    EXPECT_EQ(iterator_.close(&iterator_), 0);
    EXPECT_EQ(smi_->system_tables[SMI_COLUMN]->id, -1);
    iterator_.end_of_data = 0;
    return out;
  }
};

TEST_F(ColumnCatalogueTest, OrdinalOrderOrNameOrderFromTheGivenColumn) {
  make("t", {column_def("B", 4), column_def("A", 4), column_def("D", 4), column_def("C", 4)});
  make("u", {column_def("Z", 4), column_def("Y", 4)});
  // The start only positions the scan: the caller's end condition stops it.
  EXPECT_EQ(list("t"), (std::vector<std::string>{"t.B", "t.A", "t.D", "t.C", "u.Z", "u.Y"}));
  EXPECT_EQ(list("t", "C"), (std::vector<std::string>{"t.C", "t.D", "u.Y", "u.Z"}));
  EXPECT_EQ(list("u"), (std::vector<std::string>{"u.Z", "u.Y"}));
  EXPECT_EQ(list("v"), std::vector<std::string>{});
  EXPECT_EQ(list("u", "ZZ"), std::vector<std::string>{});
}

TEST_F(ColumnCatalogueTest, AnEmptyColumnTableHasNoRows) {
  EXPECT_EQ(list(""), std::vector<std::string>{});
}

TEST_F(ColumnCatalogueTest, NamesOverTheirLimits) {
  const std::string long_name(65, 'x');
  EXPECT_EQ(smi_columns(&iterator_, "", "s", "t", long_name.c_str()), 801);
  EXPECT_EQ(last_error(),
            "Column value (" + long_name + ") is larger than maximum permitted size of 64.");
  EXPECT_EQ(smi_columns(&iterator_, "catalogue123", "s", "t", ""), 801);
  EXPECT_EQ(last_error(),
            "Catalog value (catalogue123) is larger than maximum permitted size of 10.");
}

// At security level 1 a table's columns show to a user holding SELECT,
// INSERT or DELETE on it, directly or through "public"; table-level UPDATE
// alone shows nothing.
TEST_F(ColumnCatalogueTest, OnlyColumnsOfTablesTheUserHoldsARightOn) {
  make("granted", {column_def("A", 4)});
  make("public", {column_def("B", 4)});
  make("updated", {column_def("C", 4)});
  make("hidden", {column_def("D", 4)});
  ASSERT_EQ(smi_tableprvgrant(&iterator_, "", "s", "granted", "ann", "DELETE", 0), 0);
  ASSERT_EQ(smi_tableprvgrant(&iterator_, "", "s", "public", nullptr, "INSERT", 0), 0);
  ASSERT_EQ(smi_tableprvgrant(&iterator_, "", "s", "updated", "ann", "UPDATE", 0), 0);
  std::strcpy(handle_.user, "ann");
  EXPECT_EQ(list(""), (std::vector<std::string>{"granted.A", "hidden.D", "public.B", "updated.C"}));
  handle_.security_level = 1;
  EXPECT_EQ(list(""), (std::vector<std::string>{"granted.A", "public.B"}));
  // At level 2 a column right shows the column.
  handle_.security_level = 2;
  ASSERT_EQ(smi_colprvgrant(&iterator_, "", "s", "updated", "C", "ann", "REFERENCES", 0), 0);
  EXPECT_EQ(list(""), (std::vector<std::string>{"granted.A", "public.B", "updated.C"}));
}

TEST_F(ColumnCatalogueTest, AnOdbc2EngineGetsTheOldDatetimeCodes) {
  make("t", {column_def("STAMP", 93, 0, 19, 0), column_def("DAY", 91)});
  struct Case {
    int32_t odbc_version;
    int32_t datatype, sql_datatype, sub;  // sub -1: NULL
  };
  for (const Case& k : {Case{3, 93, 9, 3}, Case{2, 11, 11, -1}}) {
    SCOPED_TRACE(k.odbc_version);
    handle_.odbc_version = k.odbc_version;
    ASSERT_EQ(smi_columns(&iterator_, "", "s", "t", ""), 0);
    ASSERT_EQ(smi_columns_fetch(&iterator_), 0);
    EXPECT_EQ(smi_getint(field(SMI_COLUMN, kColDatatype)), k.datatype);
    EXPECT_EQ(smi_getint(field(SMI_COLUMN, kColSqlDatatype)), k.sql_datatype);
    EXPECT_EQ(field_is_null(&handle_, SMI_COLUMN, kColSqlDatetimeSub), k.sub < 0);
    if (k.sub >= 0) {
      EXPECT_EQ(smi_getint(field(SMI_COLUMN, kColSqlDatetimeSub)), k.sub);
    }
    ASSERT_EQ(smi_columns_fetch(&iterator_), 0);
    EXPECT_EQ(smi_getint(field(SMI_COLUMN, kColDatatype)), k.odbc_version == 2 ? 9 : 91);
    smi_columns_close(&iterator_);
  }
  // The file keeps the ODBC 3 codes.
  EXPECT_EQ(integer(rows_of(SMI_COLUMN, "t").at(0), kColDatatype), 93);
}

}  // namespace
}  // namespace tw::schema::testing
