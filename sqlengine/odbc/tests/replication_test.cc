// Replication through the driver manager: a data source of two test
// storage targets whose replication file maps A (first target) to B and B
// to C (second target). Each INSERT, searched UPDATE and DELETE on A is
// repeated on B and C; the row count is the statement's own; a copy that
// finds no row fails the statement; a positioned change on A is refused
// after the source row changed. A parameter array is copied set by set.
#include <fstream>
#include <string>
#include <vector>

#include "sqlengine/odbc/tests/odbc_fixture.h"

namespace tw::testing {
namespace {

class ReplicationTest : public OdbcTest {
 protected:
  void SetUp() override {
    OdbcTest::SetUp();
    std::ofstream(dir_.file("t1.txt")) << "table A\ncolumn ID INTEGER\ncolumn X VARCHAR(10)\nrow 9|nine\n";
    std::ofstream(dir_.file("t2.txt"))
        << "table B\ncolumn ID INTEGER\ncolumn X VARCHAR(10)\ntable C\ncolumn ID INTEGER\ncolumn X VARCHAR(10)\n";
    std::ofstream(dir_.file("copies.txt")) << "# A is copied to B, B to C\nA=B\nB=C\n";
    write_ini("[twrepl]\nDriver=Tarnwick\nRDICount=2\n"
              "target_string1=TARGETDSN=t1;LKNAME=L1;TABLEFILE=" + dir_.file("t1.txt") + "\ntarget_driver1=" +
              kTestStorageDriver + "\ntarget_string2=TARGETDSN=t2;LKNAME=L2;TABLEFILE=" + dir_.file("t2.txt") +
              "\ntarget_driver2=" + kTestStorageDriver + "\nschema_path=" + dir_.path().string() +
              "\nreplication_file=" + dir_.file("copies.txt") + "\n");
    const SQLRETURN rc = SQLConnect(dbc_, text("twrepl"), SQL_NTS, nullptr, 0, nullptr, 0);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << first_message(SQL_HANDLE_DBC, dbc_);
    stmt_ = statement();
  }

  SQLRETURN exec(const std::string& sql) {
    SQLFreeStmt(stmt_, SQL_CLOSE);
    return SQLExecDirect(stmt_, text(sql.c_str()), SQL_NTS);
  }

  SQLLEN row_count() {
    SQLLEN n = -7;
    EXPECT_EQ(SQLRowCount(stmt_, &n), SQL_SUCCESS);
    return n;
  }

  // The rows of the three tables, "table: id|x id|x ...".
  std::vector<std::string> tables() {
    std::vector<std::string> out;
    for (const char* t : {"A", "B", "C"}) {
      SQLHSTMT s = statement();
      std::string line = std::string(t) + ":";
      const std::string sql = std::string("SELECT ID, X FROM ") + t;
      if (SQL_SUCCEEDED(SQLExecDirect(s, text(sql.c_str()), SQL_NTS))) {
        while (SQL_SUCCEEDED(SQLFetch(s))) {
          SQLINTEGER id = 0;
          char x[16] = {};
          SQLLEN l1 = 0, l2 = 0;
          SQLGetData(s, 1, SQL_C_SLONG, &id, 0, &l1);
          SQLGetData(s, 2, SQL_C_CHAR, x, sizeof x, &l2);
          line += " " + std::to_string(id) + "|" + (l2 == SQL_NULL_DATA ? "NULL" : x);
        }
      } else {
        line += " <" + first_message(SQL_HANDLE_STMT, s) + ">";
      }
      SQLFreeHandle(SQL_HANDLE_STMT, s);
      out.push_back(line);
    }
    return out;
  }

  SQLHSTMT stmt_ = nullptr;
};

TEST_F(ReplicationTest, EachChangeOnASourceIsRepeatedAlongTheChain) {
  struct Step {
    const char* sql;
    SQLLEN count;
    std::vector<std::string> after;
  };
  const Step steps[] = {
      {"INSERT INTO A VALUES (1, 'one')", 1, {"A: 9|nine 1|one", "B: 1|one", "C: 1|one"}},
      {"INSERT INTO A VALUES (2, 'two')", 1, {"A: 9|nine 1|one 2|two", "B: 1|one 2|two", "C: 1|one 2|two"}},
      {"UPDATE A SET X = 'uno' WHERE ID = 1", 1, {"A: 9|nine 1|uno 2|two", "B: 1|uno 2|two", "C: 1|uno 2|two"}},
      {"DELETE FROM A WHERE ID = 2", 1, {"A: 9|nine 1|uno", "B: 1|uno", "C: 1|uno"}},
      // A change made on B goes on to C only.
      {"UPDATE B SET X = 'b' WHERE ID = 1", 1, {"A: 9|nine 1|uno", "B: 1|b", "C: 1|b"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.sql);
    ASSERT_EQ(exec(step.sql), SQL_SUCCESS) << first_message(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(row_count(), step.count);
    EXPECT_EQ(tables(), step.after);
  }
}

TEST_F(ReplicationTest, AnInsertOverAParameterArrayIsCopiedOncePerSet) {
  SQLINTEGER ids[3] = {3, 4, 5};
  SQLLEN indicators[3] = {0, 0, 0};
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, indicators),
            SQL_SUCCESS);
  ASSERT_EQ(exec("INSERT INTO A VALUES (?, 'p')"), SQL_SUCCESS) << first_message(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(row_count(), 3);
  EXPECT_EQ(tables(), (std::vector<std::string>{"A: 9|nine 3|p 4|p 5|p", "B: 3|p 4|p 5|p", "C: 3|p 4|p 5|p"}));
}

TEST_F(ReplicationTest, ACopyThatFindsNoRowFailsTheStatement) {
  // Row 9 lives in A only: its copies have nothing to change.
  EXPECT_EQ(exec("UPDATE A SET X = 'new' WHERE ID = 9"), SQL_ERROR);
  EXPECT_EQ(first_message(SQL_HANDLE_STMT, stmt_), "[Tarnwick ODBC]General error: Replicated update failed");
  EXPECT_EQ(exec("DELETE FROM A WHERE ID = 9"), SQL_ERROR);
  EXPECT_EQ(first_message(SQL_HANDLE_STMT, stmt_), "[Tarnwick ODBC]General error: Replicated delete failed");
  // The source's own change stands.
  EXPECT_EQ(tables(), (std::vector<std::string>{"A:", "B:", "C:"}));
}

TEST_F(ReplicationTest, APositionedChangeOnAMappedTableIsRefusedAfterTheSourceRowChanged) {
  SQLHSTMT cursor = statement();
  ASSERT_EQ(SQLSetCursorName(cursor, text("C1"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(cursor, text("SELECT ID, X FROM A FOR UPDATE OF X"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(cursor), SQL_SUCCESS);
  EXPECT_EQ(exec("UPDATE A SET X = 'pos' WHERE CURRENT OF C1"), SQL_ERROR);
  EXPECT_EQ(first_message(SQL_HANDLE_STMT, stmt_),
            "[Tarnwick ODBC]General error: Positioned update not supported with replication");
  EXPECT_EQ(exec("DELETE FROM A WHERE CURRENT OF C1"), SQL_ERROR);
  EXPECT_EQ(first_message(SQL_HANDLE_STMT, stmt_),
            "[Tarnwick ODBC]General error: Positioned delete not supported with replication");
  SQLCloseCursor(cursor);
  SQLFreeHandle(SQL_HANDLE_STMT, cursor);
  EXPECT_EQ(tables(), (std::vector<std::string>{"A:", "B:", "C:"}));
}

}  // namespace
}  // namespace tw::testing
