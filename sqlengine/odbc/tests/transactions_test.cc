// Transactions: the connection states C5 and C6 open and end storage
// transactions. A transaction is opened the way the validator opens one,
// through the connection's engine function table.
#include <string>

#include "sqlengine/odbc/tests/odbc_fixture.h"
#include "tw/engine_functions.h"

namespace tw::testing {
namespace {

class TransactionTest : public OdbcTest {
 protected:
  void SetUp() override {
    OdbcTest::SetUp();
    connect();
    SQLHANDLE h = nullptr;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetInfo(dbc_, SQL_DRIVER_HDBC, &h, sizeof h, nullptr)));
    engine_ = static_cast<engine_connection*>(h);
    ASSERT_EQ(engine_->tag, ENGINE_TAG_CONNECTION);
  }

  // What the validator does for a statement that changes data.
  void begin() { ASSERT_EQ(engine_->functions->dbc_state_transition(1, engine_, SQL_API_SQLPREPARE, 0), 0); }
  // What the executor reports when a statement's work is done.
  int32_t completed() { return engine_->functions->dbc_state_transition(1, engine_, SQL_API_SQLEXECUTE, 0); }

  int count(const std::string& text) {
    const std::string log = storage_log();
    int n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  void autocommit(SQLLEN on) {
    ASSERT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(on), 0), SQL_SUCCESS);
  }

  engine_connection* engine_ = nullptr;
};

TEST_F(TransactionTest, AnOpenTransactionBlocksTheDisconnectUntilCommitted) {
  autocommit(SQL_AUTOCOMMIT_OFF);
  SQLHSTMT s = statement();
  EXPECT_EQ(engine_->state, ENGINE_C5);
  begin();
  EXPECT_EQ(engine_->state, ENGINE_C6);
  EXPECT_EQ(count("RDIStartTransaction"), 1);
  EXPECT_EQ(completed(), 0);  // without autocommit the work stays open
  EXPECT_EQ(engine_->state, ENGINE_C6);
  EXPECT_EQ(SQLDisconnect(dbc_), SQL_ERROR);
  EXPECT_EQ(states(SQL_HANDLE_DBC, dbc_), std::vector<std::string>{"25000"});
  // Freeing the last statement keeps the connection's transaction.
  ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
  EXPECT_EQ(engine_->state, ENGINE_C6);
  EXPECT_EQ(count("RDIEndTransaction"), 0);
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(count("RDIEndTransaction dbc=own commit"), 1);
  EXPECT_EQ(engine_->state, ENGINE_C4);
  EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);
}

TEST_F(TransactionTest, RollbackAndCommitWithoutTransaction) {
  autocommit(SQL_AUTOCOMMIT_OFF);
  SQLHSTMT s = statement();
  // Nothing open: commit and rollback answer success and reach no target.
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_ENV, env_, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(count("RDIEndTransaction"), 0);
  begin();
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK), SQL_SUCCESS);
  EXPECT_EQ(count("RDIEndTransaction dbc=own rollback"), 1);
  EXPECT_EQ(engine_->state, ENGINE_C5);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

TEST_F(TransactionTest, AutocommitCommitsCompletedWork) {
  SQLHSTMT s = statement();
  begin();
  EXPECT_EQ(engine_->state, ENGINE_C6);
  EXPECT_EQ(completed(), 0);
  EXPECT_EQ(count("RDIEndTransaction dbc=own commit"), 1);
  EXPECT_EQ(engine_->state, ENGINE_C5);
  // A cursor that locked rows under autocommit commits when the statement goes.
  begin();
  ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
  EXPECT_EQ(count("RDIEndTransaction dbc=own commit"), 2);
  EXPECT_EQ(engine_->state, ENGINE_C4);
  EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);
}

TEST_F(TransactionTest, TurningAutocommitOnCommits) {
  autocommit(SQL_AUTOCOMMIT_OFF);
  SQLHSTMT s = statement();
  begin();
  autocommit(SQL_AUTOCOMMIT_ON);
  EXPECT_EQ(count("RDIEndTransaction dbc=own commit"), 1);
  EXPECT_EQ(engine_->state, ENGINE_C5);
  // An isolation level can be set again once no transaction is open.
  autocommit(SQL_AUTOCOMMIT_OFF);
  begin();
  EXPECT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(SQL_TXN_READ_COMMITTED), 0),
            SQL_ERROR);
  EXPECT_EQ(states(SQL_HANDLE_DBC, dbc_), std::vector<std::string>{"HY011"});
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(SQL_TXN_READ_COMMITTED), 0),
            SQL_SUCCESS);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

}  // namespace
}  // namespace tw::testing
