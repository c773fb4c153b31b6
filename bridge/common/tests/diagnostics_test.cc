/*
 * Checks how diagnostics are built, appended, cleared and traced, and in what state a new
 * statement record starts. The tests post into an error list and then read its linked records
 * directly, so they pin field values as well as order. The fixture supplies a list and a fresh log
 * state, which the tracing test needs because it reads the fallback log back. The statement test
 * uses no fixture and frees its record itself.
 */
#include "bridge/common/vab_diag.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "bridge/common/tests/bridge_fixture.h"
#include "bridge/common/vab_log.h"
#include "bridge/common/vab_stmt.h"

namespace {

using tw::bridge::testing::BridgeTest;
using tw::bridge::testing::read_file;

class Diagnostics : public BridgeTest {
 protected:
  // Releases whatever records a test left in the list, so tests using list_ need no clean-up of
  // their own.
  void TearDown() override {
    clear_error_list(&list_);
    BridgeTest::TearDown();
  }
  // The -1 is the resting current_record, as in allocate_statement, and the last member is the
  // handle type, which affects the component text.
  error_list list_{0, 0, -1, 0, nullptr, SQL_HANDLE_DBC};
};

TEST_F(Diagnostics, AClientDiagnosticOnAConnection) {
  post_error(&list_, VAB_COMPONENT_CLIENT, 0, 0, nullptr, "server1", 12, 0, nullptr, "HY000",
             "General error %d", 5);
  ASSERT_EQ(list_.record_count, 1);
  const error_record* r = list_.first;
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->class_origin, "ODBC 3.0");
  EXPECT_STREQ(r->component, "Tarnwick ODBC (Client)");
  EXPECT_STREQ(r->message, "[Tarnwick ODBC (Client)]General error 5");
  EXPECT_STREQ(r->server_name, "server1");
  EXPECT_STREQ(r->sqlstate, "HY000");
  EXPECT_EQ(r->subclass_origin, nullptr);
  EXPECT_EQ(r->native_error, 12);
}

// Each row fixes one rule of precedence. An environment handle yields an empty component even when
// a text is given, a connection uses the given text, VAB_COMPONENT_NONE beats the client bit, and
// the client bit beats the server bit. Class 0 and 1 have their own origins; 2 and -1 give
// UNKNOWN.
TEST_F(Diagnostics, ComponentTextsByHandleBitsAndClass) {
  struct Case {
    int32_t handle_type;
    uint32_t bits;
    const char* given;
    int32_t class_;
    const char* component;
    const char* origin;
  } cases[] = {
      {SQL_HANDLE_ENV, VAB_COMPONENT_CLIENT, "given", 1, "", "ISO 9075"},
      {SQL_HANDLE_DBC, VAB_COMPONENT_CLIENT, "given", 1, "given", "ISO 9075"},
      {SQL_HANDLE_STMT, VAB_COMPONENT_NONE | VAB_COMPONENT_CLIENT, nullptr, 2, "", "UNKNOWN"},
      {SQL_HANDLE_STMT, VAB_COMPONENT_CLIENT | VAB_COMPONENT_SERVER, nullptr, 1,
       "Tarnwick ODBC (Client)", "ISO 9075"},
      {SQL_HANDLE_STMT, VAB_COMPONENT_SERVER, nullptr, 1, "Tarnwick ODBC (Server)", "ISO 9075"},
      {SQL_HANDLE_DESC, VAB_COMPONENT_COMMON, nullptr, 0, "Tarnwick ODBC (Common)", "ODBC 3.0"},
      {SQL_HANDLE_DBC, 0, nullptr, -1, "Tarnwick ODBC", "UNKNOWN"},
  };
  for (const Case& c : cases) {
    // A local list is needed because the handle type changes per row. The fixture does not know
    // it, so it is cleared at the end of the loop body.
    error_list list{0, 0, -1, 0, nullptr, c.handle_type};
    post_error(&list, c.bits, c.class_, 1, c.given, nullptr, 0, 2, "ISO 9075", "01000", "m");
    ASSERT_EQ(list.record_count, 1);
    EXPECT_STREQ(list.first->component, c.component);
    EXPECT_EQ(std::string(list.first->message), "[" + std::string(c.component) + "]m");
    EXPECT_STREQ(list.first->class_origin, c.origin);
    EXPECT_STREQ(list.first->server_name, "");
    EXPECT_STREQ(list.first->subclass_origin, "ISO 9075");
    EXPECT_EQ(list.first->column_number, 1);
    EXPECT_EQ(list.first->row_number, 2);
    clear_error_list(&list);
  }
}

// Both the component and the argument contain percent signs. A second formatting pass over the
// finished message would interpret them and read arguments that were not passed.
TEST_F(Diagnostics, FormatsOnceAndNeverReadsTheComponentAsAFormat) {
  post_error(&list_, 0, 1, 0, "dsn%s%n", nullptr, 0, 0, nullptr, "HY000", "%s", "100% %d");
  ASSERT_NE(list_.first, nullptr);
  EXPECT_STREQ(list_.first->message, "[dsn%s%n]100% %d");
}

TEST_F(Diagnostics, RecordsAreAppendedAtTheTailAndTextsCut) {
  const std::string long_text(2000, 'z');
  post_error(&list_, VAB_COMPONENT_SERVER, 1, 0, nullptr, "", 1, 0, nullptr, "42S02XYZ", "first");
  // The bracketed component counts towards the limit: with 2000 letters after it, the whole
  // message is still 1023 characters long.
  post_error(&list_, VAB_COMPONENT_SERVER, 1, 0, nullptr, "", 2, 0, nullptr, nullptr, "%s",
             long_text.c_str());
  // A null format still appends a record, with its native error but a null message.
  post_error(&list_, VAB_COMPONENT_SERVER, 1, 0, nullptr, "", 3, 0, nullptr, nullptr, nullptr);
  ASSERT_EQ(list_.record_count, 3);
  const error_record* r = list_.first;
  EXPECT_STREQ(r->sqlstate, "42S02");
  EXPECT_STREQ(r->message, "[Tarnwick ODBC (Server)]first");
  r = r->next;
  EXPECT_EQ(r->native_error, 2);
  EXPECT_EQ(std::strlen(r->message), 1023u);
  EXPECT_EQ(r->sqlstate, nullptr);
  r = r->next;
  EXPECT_EQ(r->native_error, 3);
  EXPECT_EQ(r->message, nullptr);
  EXPECT_EQ(r->next, nullptr);
}

TEST_F(Diagnostics, ClearingAndReturnCodes) {
  clear_error_list(&list_);
  EXPECT_EQ(list_.current_record, -1);
  EXPECT_EQ(list_.record_count, 0);
  EXPECT_EQ(set_return_code(&list_, SQL_ERROR), SQL_ERROR);
  EXPECT_EQ(list_.return_code, SQL_ERROR);
  EXPECT_EQ(list_.flags & VAB_DIAG_RETURN_CODE_SET, VAB_DIAG_RETURN_CODE_SET);
  post_error(&list_, 0, 1, 0, nullptr, nullptr, 0, 0, nullptr, "HY000", "x");
  // Moved off its resting value so that the reset to -1 below is really observed.
  list_.current_record = 1;
  clear_error_list(&list_);
  EXPECT_EQ(list_.first, nullptr);
  EXPECT_EQ(list_.record_count, 0);
  EXPECT_EQ(list_.current_record, -1);
  EXPECT_EQ(list_.flags, 0);
  // The return code outlives the clearing, although the flag that marked it as set is gone.
  EXPECT_EQ(list_.return_code, SQL_ERROR);
  // A null list is accepted by all three functions; set_return_code then returns 0 rather than the
  // code passed in.
  EXPECT_EQ(set_return_code(nullptr, SQL_ERROR), 0);
  post_error(nullptr, 0, 1, 0, nullptr, nullptr, 0, 0, nullptr, "HY000", "x");
  clear_error_list(nullptr);
}

TEST_F(Diagnostics, TracedUnderTheInternalBits) {
  vablog = VABLOG_INTERNAL | VABLOG_ENTRY | VABLOG_EXIT;
  post_error(&list_, 0, 1, 0, nullptr, nullptr, 0, 0, nullptr, "HY000", "x");
  post_error(nullptr, 0, 1, 0, nullptr, nullptr, 0, 0, nullptr, "HY000", "x");
  // The third call runs with the entry and exit bits off and must leave no line.
  vablog = VABLOG_INTERNAL;
  post_error(&list_, 0, 1, 0, nullptr, nullptr, 0, 0, nullptr, "HY000", "x");
  // Closed before reading so that the file holds the complete trace.
  log_close();
  const std::string text = read_file(fallback_log());
  EXPECT_EQ(text.rfind("\t^post_error(", 0), 0u) << text;
  EXPECT_NE(text.find(")\n\t-^post_error()\n\t^post_error("), std::string::npos) << text;
  EXPECT_NE(text.find("\t-^post_error() (NULL errp)\n"), std::string::npos) << text;
  // The null-list line must be the last one; a tab after it would mean the third call had traced
  // something.
  EXPECT_EQ(text.find("NULL errp)\n\t"), std::string::npos) << "0x20 alone traces nothing";
}

TEST(Statement, AllocatedWithItsTagAndMarkers) {
  int connection = 0;
  vab_stmt* stmt = allocate_statement(&connection);
  ASSERT_NE(stmt, nullptr);
  // Compares four bytes without relying on a terminating zero in the tag.
  EXPECT_EQ(std::memcmp(stmt->tag, "STMT", 4), 0);
  EXPECT_EQ(stmt->connection, &connection);
  EXPECT_EQ(stmt->param_need_data, -1);
  EXPECT_EQ(stmt->errors.current_record, -1);
  EXPECT_EQ(stmt->errors.record_count, 0);
  EXPECT_EQ(stmt->last_exec_result, 0);
  EXPECT_EQ(stmt->flags, 0);
  EXPECT_EQ(stmt->apd, nullptr);
  EXPECT_EQ(stmt->next, nullptr);
  EXPECT_EQ(stmt->attrs.concurrency, 0);
  clear_error_list(&stmt->errors);
  std::free(stmt);
}

}  // namespace
