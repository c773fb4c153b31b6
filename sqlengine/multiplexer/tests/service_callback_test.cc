// The service callback: posting on engine handles, engine memory, long data,
// the metadata-id attribute, credentials, the forwarded engine services and
// unknown requests.
#include "sqlengine/multiplexer/tests/smx_fixture.h"
#include "support/tw_long_buffer.h"

namespace tw::testing {
namespace {

class ServiceCallbackTest : public SmxTest {
 protected:
  void TearDown() override {
    // The services are set without naming a handle, so they would outlast this test's records.
    // Clearing them lets the next test start with none.
    smx_set_engine_services(nullptr, nullptr);
    SmxTest::TearDown();
  }
};

TEST_F(ServiceCallbackTest, PostsOnStatementAndIgnoresOtherRecords) {
  RDIRequestPostError post{&stmt_, "Drv", 7, "42S02", "no such table"};
  helper_function(RDI_REQUEST_POST_ERROR, &post);
  EXPECT_EQ(diagnostics(stmt_.errors), std::vector<std::string>{"42S02 [Drv]no such table"});
  EXPECT_EQ(stmt_.errors->return_code, SQL_ERROR);
  int32_t not_a_handle = 999;
  // The record points to a plain integer instead of one of the fixture's tagged handles, so the
  // callback has to drop the request.
  RDIRequestPostError stray{&not_a_handle, "Drv", 0, "HY000", "x"};
  helper_function(RDI_REQUEST_POST_ERROR, &stray);  // nothing to post on, nothing happens
  EXPECT_EQ(diagnostics(stmt_.errors).size(), 1u);
}

TEST_F(ServiceCallbackTest, CredentialsComeFromTheConnectionAttributes) {
  attribute("UID", "clerk");
  RDIRequestCredentials r = {};
  // Filling the field first tells an emptied password apart from one that was not touched.
  std::memset(r.password, 'x', sizeof r.password);
  r.connection = &dbc_;
  helper_function(RDI_REQUEST_CREDENTIALS, &r);
  EXPECT_STREQ(r.user, "clerk");
  EXPECT_STREQ(r.password, "");  // no PWD: empty, not left as it was

  // The pair is added between two calls: the attributes are read on each request, not kept from
  // the first.
  attribute("PWD", std::string(200, 'p'));
  helper_function(RDI_REQUEST_CREDENTIALS, &r);
  EXPECT_EQ(std::string(r.password), std::string(127, 'p'));  // cut to 127 characters
}

TEST_F(ServiceCallbackTest, MemoryAndMetadataId) {
  RDIRequestAllocate a{pool_, 64, nullptr};
  helper_function(RDI_REQUEST_ALLOCATE, &a);
  EXPECT_NE(a.block, nullptr);
  stmt_.metadata_id = 1;
  // The -5 is a marker, so the 1 can only have come from the statement.
  RDIRequestMetadataId m{&stmt_, -5};
  helper_function(RDI_REQUEST_METADATA_ID, &m);
  EXPECT_EQ(m.metadata_id, 1);
}

TEST_F(ServiceCallbackTest, LongDataLengthPiecesAndRewind) {
  long_buffer* b = allocate_long_buffer(pool_, 0, 0, nullptr, SQL_LONGVARCHAR);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(append_to_long_buffer(b, "abcdefghij", 10), 0);
  Value* v = text("");
  v->long_data = b;

  RDIRequestLongLength length{v, 0};
  helper_function(RDI_REQUEST_LONG_LENGTH, &length);
  EXPECT_EQ(length.length, 10);

  char piece[8];
  // An 8-byte buffer carries 7 characters and a NUL, so ten characters arrive as 7 and then 3. A
  // result of 1 says that more follows, 0 that the end is reached. Both outputs start at -1 to
  // show that they are set.
  RDIRequestLongRead read{v, piece, sizeof piece, -1, -1};
  helper_function(RDI_REQUEST_LONG_READ, &read);
  EXPECT_EQ(read.result, 1);
  EXPECT_EQ(read.delivered, 7);
  helper_function(RDI_REQUEST_LONG_READ, &read);
  EXPECT_EQ(read.result, 0);
  EXPECT_EQ(read.delivered, 3);
  EXPECT_STREQ(piece, "hij");
  helper_function(RDI_REQUEST_LONG_READ, &read);  // past the end
  EXPECT_EQ(read.result, 0);
  EXPECT_EQ(read.delivered, 0);

  // The read position lives with the long data, not in the request, so the same read record starts
  // over after this.
  RDIRequestLongRewind rewind{v};
  helper_function(RDI_REQUEST_LONG_REWIND, &rewind);
  helper_function(RDI_REQUEST_LONG_READ, &read);
  EXPECT_EQ(read.delivered, 7);
  // The value lets go of the buffer before it is freed, so it is not left with a dangling pointer.
  v->long_data = nullptr;
  tw_mem_free(pool_, b);
}

// Returns 100 only when the first two pointers are equal and the third is null, so that result
// proves the request's fields reached the right parameters.
int32_t check(void* a, void* b, void* c) { return a == b && c == nullptr ? 100 : 0; }
// Gives back the node only for flags 0, so a non-null pattern shows both arguments as the callback
// passed them.
void* compile(void* node, void*, int32_t flags) { return flags == 0 ? node : nullptr; }

TEST_F(ServiceCallbackTest, TypeDescriptionsAreTheEnginesDefaults) {
  extended_type_info d = {};
  RDIRequestTypeDescription t{&d, SQL_VARCHAR, 5};
  helper_function(RDI_REQUEST_TYPE_DESCRIPTION, &t);
  EXPECT_EQ(t.result, 0);
  EXPECT_EQ(d.type, SQL_VARCHAR);
  EXPECT_STREQ(d.type_name, "CHARACTER VARYING");
  t.sql_type = 9999;
  helper_function(RDI_REQUEST_TYPE_DESCRIPTION, &t);
  EXPECT_EQ(t.result, -1);
  EXPECT_EQ(d.type, SQL_VARCHAR);  // left as it was
}

TEST_F(ServiceCallbackTest, LikeAndExpressionChecksAreForwardedOrFailWithoutThem) {
  // No services are set yet. pattern starts as &node, so the null afterwards was written by the
  // callback and is not a leftover.
  int node = 0;
  RDIRequestCompileLike like{&node, pool_, &node};
  helper_function(RDI_REQUEST_COMPILE_LIKE, &like);
  EXPECT_EQ(like.pattern, nullptr);
  RDIRequestCheckExpression e{&node, 0, &node, nullptr};
  helper_function(RDI_REQUEST_CHECK_EXPRESSION, &e);
  EXPECT_EQ(e.result, -1);

  smx_set_engine_services(compile, check);
  helper_function(RDI_REQUEST_COMPILE_LIKE, &like);
  EXPECT_EQ(like.pattern, &node);
  helper_function(RDI_REQUEST_CHECK_EXPRESSION, &e);
  EXPECT_EQ(e.result, 100);
}

TEST_F(ServiceCallbackTest, UnknownRequestLeavesTheRecordUnchanged) {
  unsigned char record[64];
  std::memset(record, 0x5A, sizeof record);
  // Codes on both sides of the valid range are tried; a write anywhere in the 64 bytes would break
  // the 0x5A fill.
  for (int32_t code : {0, 11, -1, 1000}) {
    helper_function(code, record);
    for (unsigned char c : record) ASSERT_EQ(c, 0x5A);
  }
}

}  // namespace
}  // namespace tw::testing
