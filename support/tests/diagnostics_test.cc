/*
 * Checks the diagnostic records kept for ODBC handles, from posting to reading back.
 * CreateErrorHeader makes a header on a memory handle and copies the ODBC version of the
 * environment; PostError then appends records, translating the SQLSTATE when that version is not
 * 3. GetDiagRec and GetDiagField read the records by number, starting at 1, while number 0 serves
 * the header's own fields. SetupErrorHeader empties a header for its next use, so it has to run
 * before the posts whose records are to be read. PostSmxError reaches the header through an engine
 * handle instead.
 */
#include "support/tw_diag.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/tw_node.h"
#include "support/tw_node_kinds.h"
#include "tw/engine_handles.h"

namespace {

// Supplies an ODBC 3 and an ODBC 2 environment, so that a test can post the same error under both
// and compare. Headers and nodes are allocated on h_, which GoogleTest makes anew for each test
// along with the fixture object.
class Diagnostics : public ::testing::Test {
 protected:
  void SetUp() override {
    env3_.tag = ENGINE_TAG_ENVIRONMENT;
    env3_.odbc_version = SQL_OV_ODBC3;
    env2_.tag = ENGINE_TAG_ENVIRONMENT;
    env2_.odbc_version = SQL_OV_ODBC2;
  }
  void TearDown() override { tw_mem_release_handle(h_); }

  ErrorHeader* header(const engine_environment* env) { return CreateErrorHeader(h_, env); }

  // Posts with a null component, which gives the message a default bracketed prefix of 15
  // characters. The lengths expected in the tests below include it.
  void post(ErrorHeader* header, const char* state, const char* text) {
    PostError(header, 0, 0, nullptr, 0, 0, "ISO 9075", state, "%s", text);
  }

  std::string state_of(const ErrorHeader* header, int record) {
    // Five characters of SQLSTATE and the terminator.
    SQLCHAR state[6] = {};
    EXPECT_EQ(GetDiagRec(header, static_cast<SQLSMALLINT>(record), state, nullptr, nullptr, 0,
                         nullptr),
              SQL_SUCCESS_WITH_INFO);  // no message buffer: the message counts as cut
    return reinterpret_cast<char*>(state);
  }

  std::string message_of(const ErrorHeader* header, int record) {
    // Larger than the longest stored message of 1023 characters, so reading must answer plain
    // SQL_SUCCESS.
    SQLCHAR text[2048];
    SQLSMALLINT length = 0;
    EXPECT_EQ(GetDiagRec(header, static_cast<SQLSMALLINT>(record), nullptr, nullptr, text,
                         sizeof text, &length),
              SQL_SUCCESS);
    // Built from the reported length, not from the terminator, so a wrong length shows up as a
    // wrong string.
    return std::string(reinterpret_cast<char*>(text), static_cast<size_t>(length));
  }

  tw_mem_handle* h_ = tw_mem_alloc_handle(nullptr);
  engine_environment env3_{};
  engine_environment env2_{};
};

TEST_F(Diagnostics, NewHeaderIsClearedAndCopiesTheOdbcVersion) {
  ErrorHeader* h = header(&env3_);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->dynamic_function_code, 0);  // the node kind is cleared away
  EXPECT_EQ(h->return_code, 0);
  EXPECT_EQ(h->record_count, 0);
  EXPECT_EQ(h->odbc_version, 3);
  EXPECT_EQ(h->handle, h_);
  EXPECT_EQ(h->first, nullptr);
  EXPECT_EQ(h->row_count, 0);
  env2_.odbc_version = -1;  // not yet set: counts as ODBC 2
  // The version is copied unchanged, even when it is not a real one.
  EXPECT_EQ(header(&env2_)->odbc_version, -1);
}

TEST_F(Diagnostics, Odbc2EnvironmentsGetTranslatedStates) {
  ErrorHeader* odbc2 = header(&env2_);
  ErrorHeader* odbc3 = header(&env3_);
  post(odbc2, "HYT00", "Timeout Expired");
  post(odbc3, "HYT00", "Timeout Expired");
  // The table lists HY092 twice, with S1009 before S1092, and the search stops at the first match.
  post(odbc2, "HY092", "first pair wins");
  post(odbc2, "42S02", "table");
  // A state without an entry is passed through as it is.
  post(odbc2, "01004", "not in the table");
  post(odbc2, "hyt00", "compared case-sensitively");
  EXPECT_EQ(state_of(odbc2, 1), "S1T00");
  EXPECT_EQ(state_of(odbc3, 1), "HYT00");
  EXPECT_EQ(state_of(odbc2, 2), "S1009");
  EXPECT_EQ(state_of(odbc2, 3), "S0002");
  EXPECT_EQ(state_of(odbc2, 4), "01004");
  EXPECT_EQ(state_of(odbc2, 5), "hyt00");
}

TEST_F(Diagnostics, MapTableHas48PairsEndedByAnEmptyOne) {
  EXPECT_STREQ(map_table[0].odbc3, "01001");
  EXPECT_STREQ(map_table[0].odbc2, "01S03");
  EXPECT_STREQ(map_table[23].odbc3, "HY092");
  EXPECT_STREQ(map_table[23].odbc2, "S1009");
  // A second entry for the state at index 23. A search from the front does not get this far, so
  // changing the order of the table would change the translation.
  EXPECT_STREQ(map_table[30].odbc3, "HY092");
  EXPECT_STREQ(map_table[30].odbc2, "S1092");
  EXPECT_STREQ(map_table[47].odbc3, "HYT00");
  EXPECT_STREQ(map_table[47].odbc2, "S1T00");
  // This closing pair is at index 48, after the 48 real ones at 0 to 47.
  EXPECT_STREQ(map_table[48].odbc3, "");
  EXPECT_STREQ(map_table[48].odbc2, "");
}

TEST_F(Diagnostics, RecordsKeepEveryFieldInPostingOrder) {
  ErrorHeader* h = header(&env3_);
  // The numbers all differ, so two arguments stored in each other's fields would be noticed.
  PostError(h, 1, 7, "Engine", 1234, 9, "ODBC 3.0", "42000", "%s near '%s'", "Syntax error",
            "FROM");
  post(h, "HY000", "second");
  ASSERT_EQ(h->record_count, 2);
  const ErrorRecord* r = h->first;
  EXPECT_EQ(r->class_origin_flag, 1);
  EXPECT_EQ(r->column_number, 7);
  EXPECT_STREQ(r->component, "Engine");
  // The component becomes the bracketed prefix in front of the formatted text.
  EXPECT_STREQ(r->message, "[Engine]Syntax error near 'FROM'");
  EXPECT_EQ(r->native_error, 1234);
  EXPECT_EQ(r->row_number, 9);
  EXPECT_STREQ(r->sqlstate, "42000");
  EXPECT_STREQ(r->subclass_origin, "ODBC 3.0");
  // With two records, the successor of the first must also be the tail to which the next post is
  // attached.
  EXPECT_EQ(h->last, r->next);
  EXPECT_EQ(message_of(h, 2), "[Tarnwick ODBC]second");
}

TEST_F(Diagnostics, MessagesAreCutAt1023Characters) {
  ErrorHeader* h = header(&env3_);
  const std::string long_text(2000, 'x');
  post(h, "HY000", long_text.c_str());
  const std::string m = message_of(h, 1);
  // The prefix and text come to 15 + 2000 = 2015 characters; the cut at 1023 leaves 1008 of the
  // x's.
  EXPECT_EQ(m.size(), 1023u);
  EXPECT_EQ(m.substr(0, 15), "[Tarnwick ODBC]");
  EXPECT_EQ(m.substr(15), std::string(1023 - 15, 'x'));

  // Exactly at the limit nothing is lost.
  const std::string fits(1023 - 15, 'y');
  post(h, "HY000", fits.c_str());
  EXPECT_EQ(message_of(h, 2).size(), 1023u);
}

TEST_F(Diagnostics, GetDiagRecBounds) {
  ErrorHeader* h = header(&env3_);
  SQLCHAR state[6];
  EXPECT_EQ(GetDiagRec(h, 1, state, nullptr, nullptr, 0, nullptr), SQL_NO_DATA);
  // Number 0 is an error even when there are no records, while a positive number past the end only
  // means no data.
  EXPECT_EQ(GetDiagRec(h, 0, state, nullptr, nullptr, 0, nullptr), SQL_ERROR);
  post(h, "HY000", "one");
  post(h, "HY001", "two");
  EXPECT_EQ(GetDiagRec(h, 0, state, nullptr, nullptr, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(GetDiagRec(h, -1, state, nullptr, nullptr, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(GetDiagRec(h, 3, state, nullptr, nullptr, 0, nullptr), SQL_NO_DATA);
  // Starts at a value no record holds, so the 0 expected below proves that the field was written.
  SQLINTEGER native = -5;
  SQLCHAR text[64];
  SQLSMALLINT length = 0;
  EXPECT_EQ(GetDiagRec(h, 2, state, &native, text, sizeof text, &length), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(state), "HY001");
  EXPECT_EQ(native, 0);
  EXPECT_STREQ(reinterpret_cast<char*>(text), "[Tarnwick ODBC]two");
  // 15 characters of prefix and 3 of text; the terminator is not counted.
  EXPECT_EQ(length, 18);
}

TEST_F(Diagnostics, MessageTruncationAnswersSuccessWithInfo) {
  ErrorHeader* h = header(&env3_);
  post(h, "HY000", "abcdef");  // "[Tarnwick ODBC]abcdef", 21 characters
  const std::string whole = "[Tarnwick ODBC]abcdef";
  char text[32];
  SQLSMALLINT length = 0;

  // The filler bytes are not zero, so the string ends in the right place only if the call writes
  // the terminator itself.
  std::memset(text, '#', sizeof text);
  // A buffer of 21 has room for 20 characters and the terminator. The length still reports all 21,
  // which tells the caller how much to allocate.
  EXPECT_EQ(GetDiagRec(h, 1, nullptr, nullptr, reinterpret_cast<SQLCHAR*>(text), 21, &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(length, 21);
  EXPECT_EQ(std::string(text), whole.substr(0, 20));

  std::memset(text, '#', sizeof text);
  // One byte more, 21 + 1, is the smallest buffer that takes the whole message.
  EXPECT_EQ(GetDiagRec(h, 1, nullptr, nullptr, reinterpret_cast<SQLCHAR*>(text), 22, &length),
            SQL_SUCCESS);
  EXPECT_EQ(length, 21);
  EXPECT_EQ(std::string(text), whole);

  // The same rule for GetDiagField's texts.
  std::memset(text, '#', sizeof text);
  EXPECT_EQ(GetDiagField(SQL_HANDLE_STMT, h, 1, SQL_DIAG_MESSAGE_TEXT, text, 5, &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(length, 21);
  EXPECT_STREQ(text, "[Tar");
}

TEST_F(Diagnostics, GetDiagFieldHeaderFields) {
  ErrorHeader* h = header(&env3_);
  // Has to come before the two posts, since it clears the records; it also stores the function
  // code read further down.
  SetupErrorHeader(h, 85);
  // The code is handed back as well as stored, so a caller can set it and return it in one
  // statement.
  EXPECT_EQ(SetReturnCode(h, -1), -1);
  // Despite its name this sets row_count, read back below as SQL_DIAG_ROW_COUNT.
  SetErrorCount(h, 42);
  post(h, "HY000", "one");
  post(h, "HY000", "two");

  SQLRETURN rc = 0;
  EXPECT_EQ(GetDiagField(SQL_HANDLE_DBC, h, 0, SQL_DIAG_RETURNCODE, &rc, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(rc, -1);
  SQLINTEGER number = 0;
  EXPECT_EQ(GetDiagField(SQL_HANDLE_DBC, h, 0, SQL_DIAG_NUMBER, &number, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(number, 2);
  // A header field accepts the number of an existing record too. With two records, 2 succeeds,
  // while 3 and -1 are refused at the end of this test.
  EXPECT_EQ(GetDiagField(SQL_HANDLE_DBC, h, 2, SQL_DIAG_NUMBER, &number, 0, nullptr), SQL_SUCCESS);

  SQLLEN rows = 0;
  // Row counts and dynamic function fields are answered for statement handles only.
  EXPECT_EQ(GetDiagField(SQL_HANDLE_DBC, h, 0, SQL_DIAG_ROW_COUNT, &rows, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(GetDiagField(SQL_HANDLE_STMT, h, 0, SQL_DIAG_ROW_COUNT, &rows, 0, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(rows, 42);
  rows = 7;
  EXPECT_EQ(GetDiagField(SQL_HANDLE_STMT, h, 0, SQL_DIAG_CURSOR_ROW_COUNT, &rows, 0, nullptr),
            SQL_SUCCESS);
  // The cursor row count is 0 although the row count is 42; the 7 set before shows that the call
  // wrote it.
  EXPECT_EQ(rows, 0);

  char text[32];
  SQLSMALLINT length = 0;
  EXPECT_EQ(GetDiagField(SQL_HANDLE_STMT, h, 0, SQL_DIAG_DYNAMIC_FUNCTION, text, sizeof text,
                         &length),
            SQL_SUCCESS);
  EXPECT_STREQ(text, "SELECT CURSOR");
  EXPECT_EQ(length, 13);
  SQLINTEGER code = 0;
  EXPECT_EQ(GetDiagField(SQL_HANDLE_STMT, h, 0, SQL_DIAG_DYNAMIC_FUNCTION_CODE, &code, 0, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(code, 85);
  EXPECT_EQ(GetDiagField(SQL_HANDLE_ENV, h, 0, SQL_DIAG_DYNAMIC_FUNCTION_CODE, &code, 0, nullptr),
            SQL_ERROR);

  EXPECT_EQ(GetDiagField(SQL_HANDLE_STMT, h, 3, SQL_DIAG_NUMBER, &number, 0, nullptr), SQL_NO_DATA);
  EXPECT_EQ(GetDiagField(SQL_HANDLE_STMT, h, -1, SQL_DIAG_NUMBER, &number, 0, nullptr), SQL_ERROR);
}

TEST_F(Diagnostics, DynamicFunctionTexts) {
  ErrorHeader* h = header(&env3_);
  // Codes 0 and 1 both give an empty text, and the call still succeeds for them.
  const std::pair<int, const char*> table[] = {
      {-2, "DROP INDEX"},   {-1, "CREATE INDEX"}, {0, ""},           {4, "ALTER TABLE"},
      {19, "DELETE WHERE"}, {32, "DROP TABLE"},   {36, "DROP VIEW"}, {38, "DYNAMIC DELETE CURSOR"},
      {48, "GRANT"},        {50, "INSERT"},       {59, "REVOKE"},    {77, "CREATE TABLE"},
      {81, "DYNAMIC UPDATE CURSOR"}, {82, "UPDATE WHERE"}, {84, "CREATE VIEW"},
      {85, "SELECT CURSOR"}, {1, ""}};
  for (const auto& [code, name] : table) {
    // One header serves the whole table, because each setup replaces the previous function code.
    SetupErrorHeader(h, code);
    char text[32];
    EXPECT_EQ(GetDiagField(SQL_HANDLE_STMT, h, 0, SQL_DIAG_DYNAMIC_FUNCTION, text, sizeof text,
                           nullptr),
              SQL_SUCCESS);
    EXPECT_STREQ(text, name) << code;
  }
}

TEST_F(Diagnostics, GetDiagFieldRecordFields) {
  ErrorHeader* h = header(&env3_);
  PostError(h, 1, 4, nullptr, 77, 12, "ODBC3.0", "22012", "Division by zero");
  PostError(h, 2, 0, "Multiplexer", 0, 0, "ISO 9075", "HY000", "x");

  char text[64];
  SQLSMALLINT length = 0;
  auto text_field = [&](int record, SQLSMALLINT field) {
    EXPECT_EQ(GetDiagField(SQL_HANDLE_STMT, h, static_cast<SQLSMALLINT>(record), field, text,
                           sizeof text, &length),
              SQL_SUCCESS);
    return std::string(text);
  };
  EXPECT_EQ(text_field(1, SQL_DIAG_SQLSTATE), "22012");
  EXPECT_EQ(text_field(1, SQL_DIAG_MESSAGE_TEXT), "[Tarnwick ODBC]Division by zero");
  // The class origin follows the flag, 1 or 2, and not the subclass text: record 1 was posted with
  // "ODBC3.0" but answers with a space in it.
  EXPECT_EQ(text_field(1, SQL_DIAG_CLASS_ORIGIN), "ODBC 3.0");
  EXPECT_EQ(text_field(2, SQL_DIAG_CLASS_ORIGIN), "ISO 9075");
  EXPECT_EQ(text_field(1, SQL_DIAG_SUBCLASS_ORIGIN), "ODBC3.0");
  EXPECT_EQ(text_field(1, SQL_DIAG_CONNECTION_NAME), "Tarnwick ODBC");
  // The connection name is the component given to PostError, or the default name when that was
  // null. The server name below does not follow the component.
  EXPECT_EQ(text_field(2, SQL_DIAG_CONNECTION_NAME), "Multiplexer");
  EXPECT_EQ(text_field(2, SQL_DIAG_SERVER_NAME), "Tarnwick ODBC 3.0");

  SQLINTEGER native = 0;
  EXPECT_EQ(GetDiagField(SQL_HANDLE_DBC, h, 1, SQL_DIAG_NATIVE, &native, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(native, 77);
  // The variable types matter, as the call writes through an untyped pointer: the row number is an
  // SQLLEN, the column number an SQLINTEGER.
  SQLLEN row = 0;
  EXPECT_EQ(GetDiagField(SQL_HANDLE_DBC, h, 1, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(row, 12);
  SQLINTEGER column = 0;
  EXPECT_EQ(GetDiagField(SQL_HANDLE_DBC, h, 1, SQL_DIAG_COLUMN_NUMBER, &column, 0, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(column, 4);

  // Record fields need a record; unknown fields are refused.
  EXPECT_EQ(GetDiagField(SQL_HANDLE_STMT, h, 0, SQL_DIAG_MESSAGE_TEXT, text, sizeof text, &length),
            SQL_ERROR);
  EXPECT_EQ(GetDiagField(SQL_HANDLE_STMT, h, 1, 999, text, sizeof text, &length), SQL_ERROR);
  EXPECT_EQ(GetDiagField(SQL_HANDLE_STMT, h, 0, 999, text, sizeof text, &length), SQL_ERROR);
}

TEST_F(Diagnostics, SetupClearsRecordsAndGivesTheirMemoryBack) {
  ErrorHeader* h = header(&env3_);
  int blocks_before = 0;
  // Counts the blocks on the handle's chain once the header exists, so that later only the records
  // can make a difference.
  for (tw_mem_tracker* t = h_->chain; t != nullptr; t = t->next) ++blocks_before;
  post(h, "HY000", "one");
  post(h, "HY000", "two");
  SetReturnCode(h, -1);
  SetErrorCount(h, 3);
  // Returns the function code it was given.
  EXPECT_EQ(SetupErrorHeader(h, 50), 50);
  EXPECT_EQ(h->record_count, 0);
  EXPECT_EQ(h->return_code, 0);
  EXPECT_EQ(h->row_count, 0);
  EXPECT_EQ(h->dynamic_function_code, 50);
  EXPECT_EQ(h->first, nullptr);
  // Both ends must be reset; a stale tail would make the next post attach to a released record.
  EXPECT_EQ(h->last, nullptr);
  int blocks_after = 0;
  for (tw_mem_tracker* t = h_->chain; t != nullptr; t = t->next) ++blocks_after;
  // The same count as before the posts, so a header used again and again does not make its pool
  // grow.
  EXPECT_EQ(blocks_after, blocks_before);
  EXPECT_EQ(GetDiagRec(h, 1, nullptr, nullptr, nullptr, 0, nullptr), SQL_NO_DATA);
}

TEST_F(Diagnostics, FreeErrorHeaderGivesEverythingBack) {
  ErrorHeader* h = header(&env3_);
  post(h, "HY000", "one");
  FreeErrorHeader(h);
  // The header was the only thing allocated on this handle, so freeing it together with its record
  // leaves the chain empty.
  EXPECT_EQ(h_->chain, nullptr);
  FreeErrorHeader(nullptr);
}

TEST_F(Diagnostics, OutsideTextIsNeverAFormat) {
  ErrorHeader* h = header(&env3_);
  // The text travels as the argument of a "%s" format, so its percent signs must come out
  // unchanged, the doubled one included.
  post(h, "HY000", "100%s %n %d%%");
  EXPECT_EQ(message_of(h, 1), "[Tarnwick ODBC]100%s %n %d%%");
}

TEST_F(Diagnostics, PostSmxErrorPostsOnTheEngineHandlesHeader) {
  auto* stmt = static_cast<engine_statement*>(
      newNode(TW_NODE_SIZE_STATEMENT, ENGINE_TAG_STATEMENT, h_));
  // The statement is given no environment here; the ODBC 2 version reaches the posting code
  // through this header.
  stmt->errors = header(&env2_);
  PostSmxError(stmt, "SMX", 17, "HY000", "Table 50% full: %s%n");
  ErrorHeader* e = stmt->errors;
  ASSERT_EQ(e->record_count, 1);
  // Unlike the plain posts above, this route also sets the header's return code to -1, which is
  // SQL_ERROR.
  EXPECT_EQ(e->return_code, -1);
  const ErrorRecord* r = e->first;
  EXPECT_EQ(r->class_origin_flag, 2);
  EXPECT_EQ(r->column_number, 0);
  EXPECT_EQ(r->row_number, 0);
  EXPECT_EQ(r->native_error, 17);
  EXPECT_STREQ(r->subclass_origin, "ISO 9075");
  EXPECT_STREQ(r->sqlstate, "S1000");  // ODBC 2 environment
  // This function takes finished text and no further arguments, so reading %s or %n as a format
  // would use values that were never passed.
  EXPECT_STREQ(r->message, "[SMX]Table 50% full: %s%n");

  auto* dbc = static_cast<engine_connection*>(
      newNode(TW_NODE_SIZE_CONNECTION, ENGINE_TAG_CONNECTION, h_));
  dbc->errors = header(&env3_);
  PostSmxError(dbc, nullptr, 0, "42S02", "no table");
  EXPECT_STREQ(dbc->errors->first->sqlstate, "42S02");
  EXPECT_STREQ(dbc->errors->first->message, "[Tarnwick ODBC]no table");

  env3_.errors = header(&env3_);
  PostSmxError(&env3_, "SMX", 0, "HY001", "Memory allocation error");
  EXPECT_EQ(env3_.errors->record_count, 1);

  // Any other first word is left alone.
  auto* desc = static_cast<engine_descriptor*>(
      newNode(TW_NODE_SIZE_DESCRIPTOR, ENGINE_TAG_DESCRIPTOR, h_));
  desc->errors = header(&env3_);
  // The handle arrives untyped and is told apart by its tag. A descriptor has a header too, but
  // its tag is not one of the three accepted, so nothing is posted.
  PostSmxError(desc, "SMX", 0, "HY000", "ignored");
  EXPECT_EQ(desc->errors->record_count, 0);
  // A null handle has no tag to read and must be caught before that.
  PostSmxError(nullptr, "SMX", 0, "HY000", "ignored");
}

}  // namespace
