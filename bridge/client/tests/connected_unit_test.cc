// Statements, descriptors and connection attributes of a connection whose
// RPC link is a real session of a server process whose implementations
// record what they receive. The link is made by the test and put into the
// connection record, as the connection set-up will.
#include <cstring>
#include <sstream>

#include "bridge/client/tests/connected_fixture.h"

namespace tw::bridge::server::testing {
namespace {

// Each line of the log is one call the server received, so comparing calls() whole also fails on
// an extra call or another order. The handle types are ODBC's numbers: 3 is a statement, 4 a
// descriptor. Input 7 is kRemoteDbc.
TEST_F(Connected, AStatementIsMadeOnTheServerWithItsFourDescriptors) {
  vab_stmt* stmt = new_stmt();
  ASSERT_NE(stmt, nullptr);
  // After the allocation the client asks for the APD, ARD, IPD and IRD in that order, which are
  // attributes 10011, 10010, 10013 and 10012.
  EXPECT_EQ(calls(), (std::vector<std::string>{"alloc 3 version 3 input 7 made 100",
                                               "get stmt attr 100 10011", "get stmt attr 100 10010",
                                               "get stmt attr 100 10013", "get stmt attr 100 10012"}));
  EXPECT_EQ(stmt->remote_stmt, 100u);
  EXPECT_EQ(stmt->connection, dbc_);
  EXPECT_EQ(stmt->errors.handle_type, SQL_HANDLE_STMT);
  EXPECT_EQ(dbc_->first_statement, stmt);
  EXPECT_EQ(vabc_chk_handle(VABC_LIST_STMT, stmt), 0);
  // Copied now because the statement's fields cannot be read once it is freed, while the
  // descriptor addresses are still needed for the list checks below.
  void* slots[4] = {stmt->apd, stmt->ard, stmt->ipd, stmt->ird};
  // The server answers each read with a handle equal to the attribute number asked for, so two
  // descriptors stored in each other's place would show here.
  const uint32_t remote[4] = {10011, 10010, 10013, 10012};
  for (int i = 0; i < 4; ++i) {
    auto* d = static_cast<vabc_desc*>(slots[i]);
    // Zero means the handle is in the list. The ASSERT stops the test before the fields of an
    // unlisted record are read.
    ASSERT_EQ(vabc_chk_handle(VABC_LIST_DESC, d), 0) << i;
    EXPECT_EQ(d->remote_desc, remote[i]);
    EXPECT_EQ(d->owning_statement, stmt);
    EXPECT_EQ(d->alloc_type, SQL_DESC_ALLOC_AUTO);
    EXPECT_EQ(d->connection, dbc_);
  }
  EXPECT_EQ(dbc_->first_descriptor, stmt->ird);  // the last one linked
  EXPECT_EQ((stmt->flags & VAB_STMT_BLOCK_SIZE_SET), 0);

  // An implicit descriptor goes only with its statement.
  EXPECT_EQ(vab_SQLFreeHandle(SQL_HANDLE_DESC, stmt->ard), SQL_ERROR);
  EXPECT_EQ(states(static_cast<vabc_desc*>(stmt->ard)->errors), std::vector<std::string>{"HY017"});

  EXPECT_EQ(vab_SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
  // The statement's release is the last call, so no release of an implicit descriptor follows it.
  // The four records go on the client along with the statement.
  EXPECT_EQ(calls().back(), "free 3 100");
  EXPECT_EQ(dbc_->first_statement, nullptr);
  EXPECT_EQ(dbc_->first_descriptor, nullptr);
  // Nonzero means not found. The freed pointer is only compared with the list's entries here, not
  // followed.
  EXPECT_NE(is_handle_in_list(VABC_LIST_STMT, stmt), 0);
  for (void* d : slots) EXPECT_NE(is_handle_in_list(VABC_LIST_DESC, d), 0);
  // Freed: refused without being read.
  EXPECT_EQ(vab_SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_INVALID_HANDLE);
  EXPECT_EQ(vab_SQLFreeHandle(SQL_HANDLE_DESC, slots[0]), SQL_INVALID_HANDLE);
}

// Both values are put straight into the client's records before the allocation, since the new
// statement takes them over when it is made.
TEST_F(Connected, TheStatementTakesTheEnvironmentsVersionAndTheBlockFetchSize) {
  static_cast<vabc_env*>(env_)->odbc_version = SQL_OV_ODBC2;
  dbc_->block_fetch_size = 20;
  vab_stmt* stmt = new_stmt();
  // The four descriptor reads follow the allocation, so it is not the last line and the whole log
  // is searched.
  EXPECT_TRUE(called("alloc 3 version 2 input 7 made 100"));
  EXPECT_EQ(stmt->flags & VAB_STMT_BLOCK_SIZE_SET, VAB_STMT_BLOCK_SIZE_SET);
  EXPECT_EQ(stmt->block_fetch_size, 20);
  // Zero stands for no block size: the next statement gets neither the flag nor a size, even
  // though the one before it had both.
  dbc_->block_fetch_size = 0;
  vab_stmt* plain = new_stmt();
  EXPECT_EQ(plain->flags & VAB_STMT_BLOCK_SIZE_SET, 0);
  EXPECT_EQ(plain->block_fetch_size, 0);
}

TEST_F(Connected, MetadataIdIdentifiersAreSetOnEveryNewStatement) {
  dbc_->option_bits |= VABC_OPT_METADATA_ID_IDENTIFIERS;
  new_stmt();
  // Attribute 10014 is SQL_ATTR_METADATA_ID, set to 1 (SQL_TRUE) with length 0. It is the last
  // call, so it is sent after the descriptor reads, when the statement already has its server
  // handle.
  EXPECT_EQ(calls().back(), "set stmt attr 100 10014 1 0");
}

TEST_F(Connected, AServerRefusalMakesNothingOnTheClient) {
  // The recording server refuses to allocate under connection 666.
  dbc_->remote_dbc = 666;
  for (SQLSMALLINT type : {SQL_HANDLE_STMT, SQL_HANDLE_DESC}) {
    // Starts as a value that is not null, so that the check below proves the failed call itself
    // wrote SQL_NULL_HANDLE.
    SQLHANDLE out = as_value(0x55);
    EXPECT_EQ(vab_SQLAllocHandle(type, dbc_, &out), SQL_ERROR);
    EXPECT_EQ(out, static_cast<SQLHANDLE>(SQL_NULL_HANDLE));
  }
  EXPECT_EQ(dbc_->first_statement, nullptr);
  EXPECT_EQ(dbc_->first_descriptor, nullptr);
  // The refused statement is not followed by the four descriptor reads: the client stops at the
  // first failure.
  EXPECT_EQ(calls(), (std::vector<std::string>{"alloc 3 refused", "alloc 4 refused"}));
}

TEST_F(Connected, AUserDescriptorIsFreedOnTheServerFirst) {
  SQLHANDLE out = SQL_NULL_HANDLE;
  ASSERT_EQ(vab_SQLAllocHandle(SQL_HANDLE_DESC, dbc_, &out), SQL_SUCCESS);
  auto* desc = static_cast<vabc_desc*>(out);
  EXPECT_EQ(calls().back(), "alloc 4 version 0 input 7 made 100");
  EXPECT_EQ(desc->remote_desc, 100u);
  EXPECT_EQ(desc->alloc_type, SQL_DESC_ALLOC_USER);
  EXPECT_EQ(desc->owning_statement, nullptr);
  EXPECT_EQ(desc->array_size, 1u);
  EXPECT_EQ(desc->errors.handle_type, SQL_HANDLE_DESC);
  // A server that refuses the release keeps the record as it was.
  desc->remote_desc = 999;
  // The server refuses to free handle 999. The client must ask it before touching its own record,
  // or the descriptor would be lost here while the server still held it.
  EXPECT_EQ(vab_SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_ERROR);
  EXPECT_EQ(vabc_chk_handle(VABC_LIST_DESC, desc), 0);
  // With the real number back, the same record can be freed, which shows that the failed attempt
  // left it usable.
  desc->remote_desc = 100;
  ASSERT_NE(vabc_expand_desc_recs(desc, 3), nullptr);
  // The name is a heap copy handed over to the record; the test keeps no pointer to it and does
  // not free it.
  desc->records[2].name = strdup("kept until the end");
  EXPECT_EQ(vab_SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
  EXPECT_EQ(calls().back(), "free 4 100");
  EXPECT_EQ(dbc_->first_descriptor, nullptr);
  EXPECT_EQ(vab_SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_INVALID_HANDLE);
}

TEST_F(Connected, AStatementTheServerWillNotFreeStays) {
  vab_stmt* stmt = new_stmt();
  stmt->remote_stmt = 999;
  EXPECT_EQ(vab_SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_ERROR);
  EXPECT_EQ(vabc_chk_handle(VABC_LIST_STMT, stmt), 0);
  // The implicit descriptors must survive the refusal too, so nothing of the statement may be
  // taken apart before the server has agreed.
  EXPECT_EQ(vabc_chk_handle(VABC_LIST_DESC, stmt->apd), 0);
  stmt->remote_stmt = 100;
  EXPECT_EQ(vab_SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
}

TEST_F(Connected, ConnectionWithALinkCannotBeFreedAndDisconnectReleasesEverything) {
  vab_stmt* a = new_stmt();
  vab_stmt* b = new_stmt();
  SQLHANDLE desc = SQL_NULL_HANDLE;
  ASSERT_EQ(vab_SQLAllocHandle(SQL_HANDLE_DESC, dbc_, &desc), SQL_SUCCESS);
  // While the link is set the connection counts as connected, and freeing it is a sequence error,
  // HY010.
  EXPECT_EQ(vab_SQLFreeHandle(SQL_HANDLE_DBC, dbc_), SQL_ERROR);
  EXPECT_EQ(states(dbc_->errors), std::vector<std::string>{"HY010"});
  const size_t before = calls().size();
  // The server's handles are gone with the link: nothing is sent.
  dbc_->rpc_link = nullptr;
  // TearDown calls disconnect_dbc again on this same record and expects success, so a second
  // disconnect with nothing left to release has to work.
  EXPECT_EQ(disconnect_dbc(dbc_), SQL_SUCCESS);
  EXPECT_EQ(calls().size(), before);
  EXPECT_EQ(dbc_->first_statement, nullptr);
  EXPECT_EQ(dbc_->first_descriptor, nullptr);
  for (void* h : {static_cast<void*>(a), static_cast<void*>(b)}) {
    EXPECT_EQ(vab_SQLFreeHandle(SQL_HANDLE_STMT, h), SQL_INVALID_HANDLE);
  }
  EXPECT_EQ(vab_SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_INVALID_HANDLE);
}

TEST_F(Connected, AttributesAreSentAndKept) {
  char catalog[] = "cat";
  // The zero byte in the middle shows that the length decides how much is sent: a copy that
  // stopped at the terminator would send one byte, not three.
  char blob[] = {'a', '\0', 'b'};
  int window = 0;
  EXPECT_EQ(vab_SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, as_value(0), 0), SQL_SUCCESS);
  EXPECT_EQ(vab_SQLSetConnectAttr(dbc_, SQL_ATTR_CURRENT_CATALOG, catalog, SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(vab_SQLSetConnectAttr(dbc_, 20001, blob, SQL_LEN_BINARY_ATTR(3)), SQL_SUCCESS);
  EXPECT_EQ(vab_SQLSetConnectAttr(dbc_, SQL_ATTR_QUIET_MODE, &window, SQL_IS_POINTER), SQL_SUCCESS);
  EXPECT_EQ(vab_SQLSetConnectAttr(dbc_, SQL_ATTR_TXN_ISOLATION, as_value(SQL_TXN_SERIALIZABLE), 0), SQL_SUCCESS);
  // The server's refusal is the result; the client keeps what it sent.
  EXPECT_EQ(vab_SQLSetConnectAttr(dbc_, SQL_ATTR_TXN_ISOLATION, as_value(99), 0), SQL_ERROR);
  EXPECT_EQ(dbc_->txn_isolation, 99);
  // Client-side only, or refused while connected: not sent.
  EXPECT_EQ(vab_SQLSetConnectAttr(dbc_, SQL_ATTR_ODBC_CURSORS, as_value(1), 0), SQL_ERROR);
  EXPECT_EQ(states(dbc_->errors), std::vector<std::string>{"08002"});
  EXPECT_EQ(vab_SQLSetConnectAttr(dbc_, SQL_ATTR_TRACE, as_value(0), 0), SQL_SUCCESS);

  // A string goes with its terminator, so "cat" is 4 bytes, shown as [cat0], with SQL_NTS (-3) as
  // the length given. SQL_LEN_BINARY_ATTR(3) is -100 - 3 = -103. A pointer is sent as its low 32
  // bits, with SQL_IS_POINTER (-4). The refused cursor attribute and the trace attribute have no
  // line.
  const std::vector<std::string> expected = {
      "set long 7 102 0 0",
      "set strbin 7 109 4 [cat0] -3",
      "set strbin 7 20001 3 [a0b] -103",
      "set ptr 7 111 " + std::to_string(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&window))) + " -4",
      "set long 7 108 8 0",
      "set long 7 108 99 0"};
  EXPECT_EQ(calls(), expected);
  EXPECT_EQ(dbc_->autocommit, 0);
  EXPECT_STREQ(dbc_->current_catalog, "cat");
  // Attribute 20001 was sent but has no bit here. The isolation bit stays set although the server
  // refused the last value.
  EXPECT_EQ(dbc_->cached_attributes, VABC_ATTR_AUTOCOMMIT | VABC_ATTR_CURRENT_CATALOG |
                                         VABC_ATTR_QUIET_MODE | VABC_ATTR_TXN_ISOLATION);
  // The refused call asked for 1, and the kept value is still 2, SQL_CUR_USE_DRIVER.
  EXPECT_EQ(dbc_->odbc_cursors, 2);
}

TEST_F(Connected, ReadsAskTheServerAndRefreshTheKeptCopy) {
  SQLUINTEGER value = 0;
  EXPECT_EQ(vab_SQLGetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, &value, 0, nullptr), SQL_SUCCESS);
  // The server's answer for attribute 102 is a number autocommit would not have by itself, so it
  // can only come from the server.
  EXPECT_EQ(value, 1102u);
  EXPECT_EQ(dbc_->autocommit, 1102);
  EXPECT_EQ(dbc_->cached_attributes, 0);  // a read sets no bit

  char text[32] = "";
  SQLINTEGER length = 0;
  EXPECT_EQ(vab_SQLGetConnectAttr(dbc_, SQL_ATTR_CURRENT_CATALOG, text, sizeof text, &length), SQL_SUCCESS);
  EXPECT_STREQ(text, "server-109");
  EXPECT_EQ(length, 10);
  EXPECT_STREQ(dbc_->current_catalog, "server-109");
  // Cut by the server to the buffer, and kept as far as it came.
  char small[4] = "";
  // Four bytes hold three characters and the terminator. The cut text then replaces the longer
  // name kept from the read before.
  EXPECT_EQ(vab_SQLGetConnectAttr(dbc_, SQL_ATTR_CURRENT_CATALOG, small, sizeof small, &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(small, "ser");
  EXPECT_STREQ(dbc_->current_catalog, "ser");
  EXPECT_EQ(vab_SQLGetConnectAttr(dbc_, SQL_ATTR_CURRENT_CATALOG, text, -7, &length), SQL_ERROR);
  EXPECT_EQ(states(dbc_->errors), std::vector<std::string>{"HY090"});

  SQLPOINTER pointer = nullptr;
  // For a driver-specific attribute the length argument tells the type: SQL_IS_POINTER makes this
  // a handle read.
  EXPECT_EQ(vab_SQLGetConnectAttr(dbc_, 20001, &pointer, SQL_IS_POINTER, nullptr), SQL_SUCCESS);
  EXPECT_EQ(pointer, as_value(4242));
  EXPECT_EQ(vab_SQLGetConnectAttr(dbc_, SQL_ATTR_QUIET_MODE, &pointer, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(pointer, nullptr);
  // Six reads leave four lines: the negative length is refused on the client, and the quiet mode
  // window is answered there as well.
  EXPECT_EQ(calls(), (std::vector<std::string>{"get integer 7 102", "get string 7 109 32 32",
                                               "get string 7 109 4 4", "get handle 7 20001"}));
}

TEST_F(Connected, StatementOptionsSetOnTheConnectionReachEveryStatement) {
  vab_stmt* a = new_stmt();
  vab_stmt* b = new_stmt();
  EXPECT_EQ(vab_SQLSetConnectAttr(dbc_, SQL_MAX_ROWS, as_value(10), 0), SQL_SUCCESS);
  EXPECT_EQ(vab_SQLSetConnectAttr(dbc_, SQL_ROWSET_SIZE, as_value(5), 0), SQL_SUCCESS);
  // Attribute 9 is SQL_ROWSET_SIZE. It is sent once, for connection 7, and the client itself
  // passes the value on to its statements.
  EXPECT_EQ(calls().back(), "set long 7 9 5 0");
  for (vab_stmt* s : {a, b}) {
    EXPECT_EQ(s->attrs.max_rows, 10);
    // The rowset size is kept in the statement's ARD, not among the statement's attributes as the
    // row limit is.
    EXPECT_EQ(static_cast<vabc_desc*>(s->ard)->rowset_size, 5u);
  }
  EXPECT_EQ(dbc_->cached_attributes, 0);
}


// A plain table lookup, so it needs neither the fixture nor a server. Several states may share one
// result: 07008 and HY000 both give S1000.
TEST(StateMap, OdbcThreeStatesMapToTheFirstOdbcTwoPair) {
  const std::pair<const char*, const char*> cases[] = {
      {"HY092", "S1009"}, {"42S01", "S0001"}, {"42S02", "S0002"}, {"01001", "01S03"},
      {"07009", "S1002"}, {"07008", "S1000"}, {"HYC00", "S1C00"}, {"HY000", "S1000"}};
  for (const auto& [odbc3, odbc2] : cases) {
    ASSERT_NE(map32_sql_state(odbc3), nullptr) << odbc3;
    EXPECT_STREQ(map32_sql_state(odbc3), odbc2) << odbc3;
  }
  // Null means there is no entry for the state, and a null argument gives the same answer instead
  // of a crash.
  EXPECT_EQ(map32_sql_state("08S01"), nullptr);
  EXPECT_EQ(map32_sql_state(nullptr), nullptr);
}

TEST_F(Connected, ServerDiagnosticsAreAskedForOnlyWhereTheyCanGo) {
  vab_stmt* stmt = new_stmt();
  const size_t before = calls().size();
  // Neither call may reach the server: 9 is not an ODBC handle type, and the second has no client
  // handle to post records on.
  retrieve_server_diags(dbc_, 9, stmt, 3, stmt->remote_stmt);
  retrieve_server_diags(dbc_, 3, nullptr, 3, 1);
  EXPECT_EQ(calls().size(), before);
  // A statement the server holds no record for: the count is asked, nothing posted.
  retrieve_server_diags(dbc_, 3, stmt, 3, stmt->remote_stmt);
  // Record 0 is the header and field 2 is SQL_DIAG_NUMBER, the count of records.
  EXPECT_EQ(calls().back(), "diag integer 100 0 2");
  EXPECT_EQ(stmt->errors.first, nullptr);
  // The ODBC 2 queue is drained until the server has no more.
  EXPECT_EQ(consume_all_errors(dbc_), 0);
  EXPECT_EQ(calls().back(), "sql_error 7");
}

TEST_F(Connected, AnEnvironmentsServerRecordsAreThoseOfAConnectionThatAnswers) {
  // A number of its own for the environment, so that its calls can be told from those for
  // connection 7.
  dbc_->remote_env = 5;
  SQLCHAR state[6] = "";
  EXPECT_EQ(vab_SQLGetDiagRec(SQL_HANDLE_ENV, env_, 1, state, nullptr, nullptr, 0, nullptr), SQL_NO_DATA);
  // The header's count (field 2) and return code (field 1) are read before record 1 is asked for.
  EXPECT_EQ(calls(), (std::vector<std::string>{"diag integer 5 0 2", "diag smallint 5 0 1", "diag rec 5 1"}));
  SQLINTEGER count = -1;
  EXPECT_EQ(vab_SQLGetDiagField(SQL_HANDLE_ENV, env_, 0, SQL_DIAG_NUMBER, &count, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(count, 0);
  // A statement's own records come first, its server's are numbered on.
  vab_stmt* stmt = new_stmt();
  vabc_post(&stmt->errors, dbc_, 0, nullptr, "01004", "String data, right truncated");
  // Written at the width ODBC gives the field, every byte of it.
  SQLLEN rows = -1;
  // With rows at -1 every byte is set beforehand, so a write of only 32 bits would leave the upper
  // half behind and not give 42.
  EXPECT_EQ(vab_SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_ROW_COUNT, &rows, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(rows, 42);
  EXPECT_EQ(vab_SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_NUMBER, &count, 0, nullptr), SQL_SUCCESS);
  // One record of the client's own plus none from the server.
  EXPECT_EQ(count, 1);
  EXPECT_EQ(vab_SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 2, state, nullptr, nullptr, 0, nullptr), SQL_NO_DATA);
  // Record 2 of the statement is asked of the server as 1, because the one record posted on the
  // client is subtracted: 2 - 1 = 1.
  EXPECT_EQ(calls().back(), "diag rec 100 1");
  // An environment without a connected connection has only its own.
  dbc_->rpc_link = nullptr;
  EXPECT_EQ(vab_SQLGetDiagRec(SQL_HANDLE_ENV, env_, 1, state, nullptr, nullptr, 0, nullptr), SQL_NO_DATA);
  dbc_->rpc_link = link_;
}

}  // namespace
}  // namespace tw::bridge::server::testing
