// Loading data-type libraries by path from the data source's settings, the
// failures of a library that is missing or lacks an entry point, and the
// binding of columns to types by family through the loaded table.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <cstring>
#include <fstream>
#include <string>

#include <sqlext.h>
#include "storagedriver/dt_libraries.h"
#include "storagedriver/tests/engine_double.h"
#include "support/tw_constr.h"
#include "support/tw_registry.h"
#include "tw/testing/temp_dir.h"

namespace {

using tw::testing::EngineDouble;
using tw::testing::make_handle;

class DtLibrariesTest : public tw::testing::TempDirTest {
 protected:
  void SetUp() override {
    handle_ = make_handle();
    handle_.mem = tw_mem_alloc_handle(nullptr);
    handle_.registry = open_registry();
    std::strcpy(handle_.dsn, "pelago");
    set_config(handle_.registry, dir_.file("odbc.ini").c_str());
    std::memset(&info_, 0, sizeof info_);
    std::strcpy(info_.column, "price");
    column_.info = &info_;
  }
  void TearDown() override {
    unload_dtlibraries(&handle_);
    close_registry(handle_.registry);
    tw_mem_release_handle(handle_.mem);
  }
  void settings(const std::string& lines) {
    std::ofstream(dir_.file("odbc.ini")) << "[pelago]\n" << lines;
  }
  DTLibraryEntry& entry(int n) { return handle_.dt_libraries[n]; }

  EngineDouble engine_;
  RDIHandle handle_;
  RDIColumnInfo info_;
  RDIColumn column_{};
};

TEST_F(DtLibrariesTest, LibraryNamedByPathOpensOnFirstColumnOfItsFamily) {
  settings("dtcount = 1\ndtlibrary1 = " TW_PELAGO_DT_LIBRARY "\n");
  ASSERT_EQ(load_dtlibraries(&handle_, nullptr), 0);
  ASSERT_EQ(handle_.dt_count, 2);
  EXPECT_EQ(entry(0).library, nullptr);
  EXPECT_EQ(entry(0).path, nullptr);
  EXPECT_NE(entry(1).library, nullptr);
  EXPECT_STREQ(entry(1).path, TW_PELAGO_DT_LIBRARY);

  // The SQL set answers family 1 without opening the library.
  column_.buffer_length = 10;
  ASSERT_EQ(datatype_load(&handle_, &column_, 1, 12, "", ""), 0);
  EXPECT_EQ(column_.data_length, 11);
  EXPECT_EQ(entry(0).family, 1);
  EXPECT_EQ(entry(1).family, 0);
  EXPECT_EQ(entry(1).context, nullptr);

  // Pelago's long date: the library opens and converts.
  column_ = RDIColumn{};
  column_.info = &info_;
  ASSERT_EQ(datatype_load(&handle_, &column_, 3, 7, "", ""), 0);
  EXPECT_EQ(entry(1).family, 3);
  EXPECT_NE(entry(1).context, nullptr);
  unsigned char field[4] = {0xAD, 0x8E, 0, 0};
  column_.data = field;
  column_.sql_type = SQL_DATE;
  SQL_DATE_STRUCT date{};
  int32_t length = 0;
  ASSERT_EQ(column_.get(&column_, &date, sizeof date, &length), 0);
  EXPECT_EQ(date.year, 2000);
  EXPECT_EQ(date.month, 1);
  EXPECT_EQ(date.day, 1);
  EXPECT_TRUE(engine_.errors.empty());
}

TEST_F(DtLibrariesTest, LibrariesThatDoNotLoadFailWithTheirReason) {
  struct Case {
    std::string settings;
    std::string message;  // the whole text, or its start when prefix is set
    bool prefix;
  };
  const std::string missing = dir_.file("libmissing.so");
  const Case cases[] = {
      {"dtcount=1\ndtlibrary1=" + missing + "\n",
       "Unable to load datatype library " + missing + ", " + missing, true},
      {"dtcount=1\ndtlibrary1=" TW_SUPPORT_LIBRARY "\n",
       "Unable to load datatype library " TW_SUPPORT_LIBRARY ", DTOpen function not found.", false},
      {"dtcount=1\ndtlibrary1=" TW_PARTIAL_DT_LIBRARY "\n",
       "Unable to load datatype library " TW_PARTIAL_DT_LIBRARY ", DTLoad function not found.",
       false},
      {"dtcount=2\ndtlibrary1=" TW_PELAGO_DT_LIBRARY "\n",
       "Unable to load datatype library dtlibrary2, the setting is empty.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    TearDown();
    SetUp();
    engine_.errors.clear();
    settings(c.settings);
    EXPECT_EQ(load_dtlibraries(&handle_, nullptr), RDI_ERROR);
    ASSERT_EQ(engine_.errors.size(), 1u);
    EXPECT_EQ(engine_.errors[0].native, 211);
    EXPECT_EQ(engine_.errors[0].sqlstate, "HY000");
    if (c.prefix)
      EXPECT_EQ(engine_.errors[0].message.rfind(c.message, 0), 0u) << engine_.errors[0].message;
    else
      EXPECT_EQ(engine_.errors[0].message, c.message);
  }
  // The last case loaded its first library without opening it.
  EXPECT_NE(entry(1).library, nullptr);
  EXPECT_EQ(entry(1).family, 0);
  EXPECT_EQ(entry(1).context, nullptr);
}

TEST_F(DtLibrariesTest, AFailedLoadLeavesNoEntryPointToCall) {
  settings("dtcount=1\ndtlibrary1=" TW_PARTIAL_DT_LIBRARY "\n");
  ASSERT_EQ(load_dtlibraries(&handle_, nullptr), RDI_ERROR);
  ASSERT_NE(entry(1).library, nullptr);
  EXPECT_EQ(entry(1).DTOpen, nullptr);
  EXPECT_EQ(entry(1).DTClose, nullptr);
  // A later use of the table skips the broken entry: the library's own
  // DTOpen, which exists, is never reached.
  engine_.errors.clear();
  EXPECT_EQ(datatype_load(&handle_, &column_, 3, 7, "", ""), RDI_ERROR);
  ASSERT_EQ(engine_.errors.size(), 1u);
  EXPECT_EQ(engine_.errors[0].message, "Unable to locate datatype family 3.");
  column_.buffer_length = 4;
  EXPECT_EQ(datatype_load(&handle_, &column_, 1, 4, "", ""), 0);
  auto* calls = static_cast<int32_t*>(dlsym(entry(1).library, "partial_calls"));
  ASSERT_NE(calls, nullptr);
  EXPECT_EQ(*calls, 0);
}

TEST_F(DtLibrariesTest, TypesWithoutALibraryOrInformationAreRefused) {
  settings("");
  ASSERT_EQ(load_dtlibraries(&handle_, nullptr), 0);
  EXPECT_EQ(handle_.dt_count, 1);
  struct Case {
    int32_t family, identifier;
    const char* group;
    const char* name;
    int32_t native;
    std::string message;
  };
  const Case cases[] = {
      {3, 7, "", "", 212, "Unable to locate datatype family 3."},
      {1, 0, "", "", 217, "No datatype information could be found for column price."},
      // A named type needs the schema manager's data-type lookup.
      {0, 0, "SQL92", "INTEGER", 217, "No datatype information could be found for column price."},
  };
  for (const Case& c : cases) {
    engine_.errors.clear();
    EXPECT_EQ(datatype_load(&handle_, &column_, c.family, c.identifier, c.group, c.name), RDI_ERROR);
    ASSERT_EQ(engine_.errors.size(), 1u);
    EXPECT_EQ(engine_.errors[0].native, c.native);
    EXPECT_EQ(engine_.errors[0].message, c.message);
  }
}

// A path in the connection string wins over the data source's; a key the
// connection string lacks comes from the data source.
TEST_F(DtLibrariesTest, LibraryPathsComeFromTheConnectionStringFirst) {
  settings("dtlibrary1 = " TW_PELAGO_DT_LIBRARY "\n");
  con_str connection;
  init_con_str(&connection);
  const std::string text = "DTCOUNT=1;DTLIBRARY1=" TW_PARTIAL_DT_LIBRARY;
  ASSERT_EQ(parse_connection_string(&connection, handle_.mem, text.c_str(), SQL_NTS, 1), 0);
  // The connection string's library (one without DTLoad) is the one tried.
  EXPECT_EQ(load_dtlibraries(&handle_, &connection), RDI_ERROR);
  ASSERT_EQ(engine_.errors.size(), 1u);
  EXPECT_NE(engine_.errors[0].message.find(TW_PARTIAL_DT_LIBRARY), std::string::npos);
  engine_.errors.clear();

  con_str without;
  init_con_str(&without);
  ASSERT_EQ(parse_connection_string(&without, handle_.mem, "DTCOUNT=1", SQL_NTS, 1), 0);
  ASSERT_EQ(load_dtlibraries(&handle_, &without), 0);
  EXPECT_STREQ(entry(1).path, TW_PELAGO_DT_LIBRARY);
}

}  // namespace
