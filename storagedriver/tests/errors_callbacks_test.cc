// The error reporters and the callback wrappers, seen from a stand-in for
// the engine's service callback.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "isam/px7_isam.h"
#include "storagedriver/driver_errors.h"
#include "storagedriver/engine_callbacks.h"
#include "storagedriver/tests/engine_double.h"
#include "tw/testing/temp_dir.h"

namespace {

using tw::testing::EngineDouble;
using tw::testing::make_handle;

// The expected texts show the arguments filled in: 221 with 5, 2 and "stock" names key 5, 2
// indexes and file stock.
TEST(DriverErrors, TableMessagesArePostedAsOneHY000Record) {
  struct Case {
    int32_t code;
    std::string expected;
  };
  const Case cases[] = {
      {204, "Memory Allocation Failure."},
      {206, "User does not have UPDATE privilege for column price."},
      {212, "Unable to locate datatype family 7."},
      {216, "Column id 9 is invalid for table stock.\n"},
      {218, "User cannot perform DDL on file /data/stock.\n"},
      {221, "Specified isam key 5 is greater than number of indexes on file 2 for file stock."},
  };
  for (const Case& c : cases) {
    // A new double per case starts with no errors, so a count of one belongs to this case alone.
    EngineDouble engine;
    RDIHandle h = make_handle();
    int statement = 0;
    h.statement = &statement;
    int32_t status = 0;
    // The arguments after the code differ in number and type from message to message, so each code
    // needs its own call; the default serves 204, whose text takes none.
    switch (c.code) {
      case 206: status = rdierror(&h, 206, "UPDATE", "price"); break;
      case 212: status = rdierror(&h, 212, 7); break;
      case 216: status = rdierror(&h, 216, 9, "stock"); break;
      case 218: status = rdierror(&h, 218, "/data/stock"); break;
      case 221: status = rdierror(&h, 221, 5, 2, "stock"); break;
      default: status = rdierror(&h, c.code); break;
    }
    EXPECT_EQ(status, RDI_ERROR);
    ASSERT_EQ(engine.errors.size(), 1u) << c.code;
    EXPECT_EQ(engine.errors[0].message, c.expected);
    EXPECT_EQ(engine.errors[0].native, c.code);
    EXPECT_EQ(engine.errors[0].sqlstate, "HY000");
    EXPECT_EQ(engine.errors[0].origin, "Tarnwick Pelago RDI");
    // The error must be posted against the handle's statement, recognised here by its address.
    EXPECT_EQ(engine.errors[0].target, &statement);
  }
}

// The return value is RDI_ERROR even when nothing can be posted, so a caller can pass it on
// without knowing whether the engine heard of the error.
TEST(DriverErrors, PointerArgumentsAndMissingTargetsPostNothing) {
  EngineDouble engine;
  RDIHandle h = make_handle();
  EXPECT_EQ(rdierror(&h, 214), RDI_ERROR);  // not in the table
  EXPECT_EQ(rdierror(&h, 0), RDI_ERROR);
  EXPECT_EQ(rdierror(nullptr, 204), RDI_ERROR);
  EXPECT_TRUE(engine.errors.empty());

  RDIHandle quiet = make_handle();
  quiet.callback = nullptr;
  EXPECT_EQ(rdierror(&quiet, 204), RDI_ERROR);
  EXPECT_EQ(isam_error(&quiet, -1, nullptr), RDI_ERROR);

  char pointer_text[64];
  // The printed form of %p depends on the platform, so the expected text is made with the same
  // format.
  snprintf(pointer_text, sizeof pointer_text, "%p", static_cast<void*>(&h));
  EXPECT_EQ(rdierror(&h, 201, static_cast<void*>(&h), "RDIFetch"), RDI_ERROR);
  ASSERT_EQ(engine.errors.size(), 1u);
  EXPECT_EQ(engine.errors[0].message,
            std::string("RDI Handle ") + pointer_text + " is invalid in function RDIFetch.");
}

// With -1 as the number, the reported code is the one in px7_iserrno. Numbers 107 and 110 get
// fixed texts, while 115 and 2 get strerror's. The file name is followed by a full stop before a
// fixed text and by a comma before the system's; without a file only the leading blank remains.
TEST(DriverErrors, IsamNumbersGetTheirTextsAndOthersTheSystemsText) {
  struct Case {
    int number;
    const char* file;
    int32_t native;
    std::string expected;
  };
  const Case cases[] = {
      {107, "stock", 107,
       " File stock. The record requested by this call cannot be accessed because either it or "
       "the entire file has been locked."},
      {110, nullptr, 110, " The beginning or end-of-file was reached."},
      {115, "stock", 115, std::string(" File stock, ") + std::strerror(115)},
      {2, nullptr, 2, std::string(" ") + std::strerror(2)},
  };
  for (const Case& c : cases) {
    EngineDouble engine;
    RDIHandle h = make_handle();
    px7_iserrno = c.number;
    EXPECT_EQ(isam_error(&h, -1, c.file), RDI_ERROR);
    ASSERT_EQ(engine.errors.size(), 1u);
    EXPECT_EQ(engine.errors[0].message, c.expected);
    EXPECT_EQ(engine.errors[0].native, c.native);
    EXPECT_EQ(engine.errors[0].sqlstate, "HY000");
  }
  // The number is global and would otherwise stay at 2, the last case's value, for tests that run
  // later in this process.
  px7_iserrno = 0;
}

class ErrorLogTest : public tw::testing::TempDirTest {};

TEST_F(ErrorLogTest, LogBit32WritesEachPostedText) {
  EngineDouble engine;
  RDIHandle h = make_handle();
  std::string log = dir_.file("errors.log");
  // The handle borrows the string's buffer, so the string must stay alive and unchanged while
  // errors are logged.
  h.log_file = log.data();
  h.log_reopen = 1;
  h.log_mask = 32;
  rdierror(&h, 215, "stock");
  system_error(&h, 13, "stock");
  // The log is read back while the handle is still in use, so each text must have reached the file
  // by the time its reporter returns.
  FILE* f = fopen(log.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string text;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, f) != nullptr) text += buffer;
  fclose(f);
  EXPECT_NE(text.find("[rdierror] Table stock cannot be found.\n"), std::string::npos);
  // system_error logs under the isam_error tag with the number in parentheses; the two blanks
  // after the tag are the separator and the message's own leading blank.
  EXPECT_NE(text.find(std::string("[isam_error]  File stock, ") + std::strerror(13) + " (13)\n"),
            std::string::npos);
}

TEST(EngineCallbacks, EachWrapperReachesTheEngineWithItsWords) {
  EngineDouble engine;
  RDIHandle h = make_handle();
  int dbc = 0;
  h.dbc = &dbc;
  int node = 0;
  int pattern = 0;
  // This is only a distinct address to compare with; neither the wrapper nor the double may
  // dereference it.
  tw_mem_handle* memory = reinterpret_cast<tw_mem_handle*>(&node + 1);
  engine.like_pattern = &pattern;
  EXPECT_EQ(CBcompile_like(&h, &node, memory), &pattern);
  EXPECT_EQ(engine.like_node, &node);
  EXPECT_EQ(engine.memory, memory);

  engine.expression_truth = 1;
  // Status 7 differs from truth 1, so a wrapper that returned the wrong one would fail here.
  engine.expression_status = 7;
  int32_t truth = 0;
  EXPECT_EQ(CBcheck_expression(&h, &truth, &node, memory), 7);
  EXPECT_EQ(truth, 1);
  EXPECT_EQ(engine.expression, &node);

  extended_type_info info;
  EXPECT_EQ(CBGetExtendInfo(&h, &info, SQL_INTEGER), 0);
  EXPECT_EQ(engine.sql_type, SQL_INTEGER);
  EXPECT_EQ(CBGetExtendInfo(&h, &info, 9999), -1);

  engine.metadata_id = 1;
  int statement = 0;
  EXPECT_EQ(CBGetMetadataId(&h, &statement), 1);
  EXPECT_EQ(engine.statement, &statement);

  CBPostError(&h, &statement, "origin", 42, "HY000", "text");
  ASSERT_EQ(engine.errors.size(), 1u);
  EXPECT_EQ(engine.errors[0].native, 42);

  // The numbers follow the calls above: 5 for the pattern, 6 for the expression, 7 twice because
  // the refused type 9999 is also a request, 9 for the metadata id and 1 for the posted error.
  EXPECT_EQ(engine.requests, (std::vector<int32_t>{5, 6, 7, 7, 9, 1}));
}

// An empty answer means the engine has nothing to offer: the first call replaces dbo with alice
// but keeps the password, and the second keeps alice and replaces secret with pw.
TEST(EngineCallbacks, CredentialsReplaceOnlyWhatTheEngineHas) {
  EngineDouble engine;
  RDIHandle h = make_handle();
  int dbc = 0;
  h.dbc = &dbc;
  std::strcpy(h.user, "dbo");
  std::strcpy(h.password, "secret");
  engine.user = "alice";
  CBget_uid_pass(&h);
  EXPECT_EQ(engine.connection, &dbc);
  EXPECT_STREQ(h.user, "alice");
  EXPECT_STREQ(h.password, "secret");
  engine.user = "";
  engine.password = "pw";
  CBget_uid_pass(&h);
  EXPECT_STREQ(h.user, "alice");
  EXPECT_STREQ(h.password, "pw");
}

TEST(EngineCallbacks, WithoutACallbackNothingIsAskedAndCredentialsAreEmptied) {
  RDIHandle h = make_handle();
  // make_handle() wires the double's function even when no double exists, so the pointer has to be
  // cleared to reach the path without a callback.
  h.callback = nullptr;
  std::strcpy(h.user, "dbo");
  std::strcpy(h.password, "secret");
  int node = 0;
  int32_t truth = 5;
  EXPECT_EQ(CBcompile_like(&h, &node, nullptr), nullptr);
  EXPECT_EQ(CBcheck_expression(&h, &truth, &node, nullptr), 0);
  // The truth keeps the caller's 5 although the status is 0, so callers must set it beforehand.
  EXPECT_EQ(truth, 5);
  EXPECT_EQ(CBGetMetadataId(&h, &node), 0);
  EXPECT_EQ(CBGetExtendInfo(nullptr, nullptr, 4), 0);
  // Here both fields are emptied, unlike an empty answer from the engine, which leaves the stored
  // values alone.
  CBget_uid_pass(&h);
  EXPECT_STREQ(h.user, "");
  EXPECT_STREQ(h.password, "");
}

}  // namespace
