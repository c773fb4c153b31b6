// Tests of the file names given to tables: a new table's pair from its SQL
// names and the mapping onto an existing data file, with their refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "storagedriver/schema/table_files.h"
#include "storagedriver/schema/tests/schema_fixture.h"

namespace tw::schema::testing {
namespace {

// Checks how table names and mapping texts become a directory and a file name, using a handle
// whose data path and user are set by hand. Each test runs a list of cases through
// smi_table_own_file, smi_table_filename or smi_table_mapping. Accepted cases must leave the error
// list empty. Refused ones must post exactly one error, which expect_error compares and then
// clears, so the next case starts from an empty list.
class TableFilesTest : public SchemaTest {
 protected:
  void SetUp() override {
    SchemaTest::SetUp();
    std::strcpy(handle_.data_path, "/srv/data");
    std::strcpy(handle_.user, "dbo");  // the owner
  }
  static RDITableInfo info(const char* catalog, const char* schema, const char* name) {
    RDITableInfo t;
    std::memset(&t, 0, sizeof t);
    std::strcpy(t.catalog, catalog);
    std::strcpy(t.schema, schema);
    std::strcpy(t.name, name);
    return t;
  }
  void expect_error(int32_t native, const std::string& message) {
    // An ASSERT here returns from this helper only, so the calling test goes on with its next case
    // and the list is not cleared.
    ASSERT_EQ(engine_.errors.size(), 1u);
    EXPECT_EQ(engine_.errors[0].native, native);
    EXPECT_EQ(engine_.errors[0].message, message);
    engine_.errors.clear();
  }
};

TEST_F(TableFilesTest, NewTablesGetTheirNamesJoinedUnderTheDataFolder) {
  struct Case {
    const char *catalog, *schema, *name, *file;
  } cases[] = {
      {"", "sales", "orders", "sales_orders"},
      {"shop", "sales", "orders", "shop_sales_orders"},
      {"shop", "", "orders", "shop_orders"},
      {"", "", "orders", "orders"},
      {"", "", "a.b", "a.b"},
  };
  for (const Case& c : cases) {
    RDITableInfo t = info(c.catalog, c.schema, c.name);
    SMITableFile file;
    ASSERT_EQ(smi_table_own_file(&handle_, &t, &file), 0) << c.file;
    // The data path was set without a trailing separator, so the slash is added by the call:
    // "/srv/data" becomes "/srv/data/".
    EXPECT_STREQ(file.directory, "/srv/data/");
    EXPECT_STREQ(file.filename, c.file);
    EXPECT_TRUE(engine_.errors.empty());
  }
}

TEST_F(TableFilesTest, NamesThatCouldReachAnotherFileAreRefused) {
  struct Case {
    const char *catalog, *schema, *name, *shown;
  } cases[] = {
      {"", "sales", "../etc", "../etc"},
      {"", "sales", "a/b", "a/b"},
      {"", "..", "orders", ".."},
      {"x/y", "sales", "orders", "x/y"},
      {"", "sales", "a..b", "a..b"},
  };
  for (const Case& c : cases) {
    RDITableInfo t = info(c.catalog, c.schema, c.name);
    // The marker text shows that a refused call leaves the caller's buffer alone.
    char out[257] = "untouched";
    EXPECT_EQ(smi_table_filename(&handle_, &t, out, sizeof out), 518) << c.shown;
    EXPECT_STREQ(out, "untouched");
    expect_error(518, std::string("File name ") + c.shown + " is not allowed.");
  }
  // A name filling its whole field without its terminator.
  RDITableInfo t = info("", "sales", "");
  // Every byte is overwritten, including the last, so the name has no terminator. The expected
  // message repeats 'n' exactly sizeof t.name times, which holds only if reading stops at the
  // field's end.
  std::memset(t.name, 'n', sizeof t.name);
  char out[257];
  EXPECT_EQ(smi_table_filename(&handle_, &t, out, sizeof out), 518);
  expect_error(518, "File name " + std::string(sizeof t.name, 'n') + " is not allowed.");
}

TEST_F(TableFilesTest, MappingsStayInsideTheDataFolder) {
  struct Case {
    const char *text, *directory, *filename;
    int32_t attributes;
    const char* remarks;
  } cases[] = {
      {"DIRECTORY(u/data) FILENAME(cust)", "/srv/data/u/data/", "cust", 2, ""},
      {"directory(u/data/) filename(cust) attributes(6) remarks(old file)", "/srv/data/u/data/",
       "cust", 6, "old file"},
      {"FILENAME(cust)", "/srv/data/", "cust", 2, ""},
      {"u/data/cust", "/srv/data/", "u/data/cust", 2, ""},
      {"cust..old", "/srv/data/", "cust..old", 2, ""},
  };
  // A plain text such as "u/data/cust" stays whole in the file name, while DIRECTORY(u/data) moves
  // that part into the directory. Attributes are 2 unless the text gives them. "cust..old" passes
  // because its dots are not a path component of their own; a new table's name is stricter and
  // refuses "a..b".
  for (const Case& c : cases) {
    SMITableFile file;
    ASSERT_EQ(smi_table_mapping(&handle_, c.text, &file), 0) << c.text;
    EXPECT_STREQ(file.directory, c.directory) << c.text;
    EXPECT_STREQ(file.filename, c.filename) << c.text;
    EXPECT_EQ(file.attributes, c.attributes) << c.text;
    EXPECT_STREQ(file.remarks, c.remarks) << c.text;
    EXPECT_TRUE(engine_.errors.empty());
  }
}

TEST_F(TableFilesTest, MappingsOutsideTheDataFolderOrByOthersAreRefused) {
  // The shown text is the refused part alone, not the whole mapping: DIRECTORY(u)
  // FILENAME(../cust) reports "../cust". A missing or empty file name is reported as an empty
  // string.
  struct Case {
    const char *text, *shown;
  } cases[] = {
      {"/etc/passwd", "/etc/passwd"},
      {"../other/cust", "../other/cust"},
      {"u/../../cust", "u/../../cust"},
      {"DIRECTORY(/u/data) FILENAME(cust)", "/u/data"},
      {"DIRECTORY(../x) FILENAME(cust)", "../x"},
      {"DIRECTORY(u) FILENAME(../cust)", "../cust"},
      {"DIRECTORY(u/data)", ""},
      {"FILENAME()", ""},
  };
  for (const Case& c : cases) {
    SMITableFile file;
    EXPECT_EQ(smi_table_mapping(&handle_, c.text, &file), 518) << c.text;
    expect_error(518, std::string("File name ") + c.shown + " is not allowed.");
  }
  // Names compare exactly: "DBO" is not the owner.
  for (const char* other : {"clerk", "DBO"}) {
    std::strcpy(handle_.user, other);
    SMITableFile file;
    EXPECT_EQ(smi_table_mapping(&handle_, "cust", &file), 519) << other;
    expect_error(519, "Only the schema owner may define a table over an existing file.");
  }
}

}  // namespace
}  // namespace tw::schema::testing
