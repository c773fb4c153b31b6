// Data-changing statements through the driver manager on the test storage
// driver: INSERT with column lists, DEFAULT and NULL, INSERT ... SELECT,
// searched UPDATE and DELETE with their row counts, SET sub-queries,
// parameter arrays, transactions, users, positioned UPDATE and DELETE
// (WHERE CURRENT OF), and SQLSetPos update, delete and add through a keyset
// cursor.
#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sqlengine/odbc/tests/odbc_fixture.h"
#include "tw/testing/odbc_rows.h"

namespace tw::testing {
namespace {

// T has no key: the test driver names its rows by 4-byte row ids. K's K is
// indexed. U has two rows, E none. P's key is its column ID.
constexpr const char* kTables =
    "table T\ncolumn A INTEGER\ncolumn B INTEGER\ncolumn C VARCHAR(10)\n"
    "row 1|10|one\nrow 2|20|two\nrow 3|30|three\nrow 4|\\N|four\nrow 5|50|five\n"
    "table K\ncolumn K INTEGER\ncolumn V VARCHAR(10)\nindex KI unique K\n"
    "row 1|a\nrow 2|b\nrow 3|c\nrow 4|d\nrow 5|e\nrow 6|f\n"
    "table U\ncolumn X INTEGER\nrow 7\nrow 8\n"
    "table E\ncolumn X INTEGER\n"
    "table P\ncolumn ID INTEGER NOT NULL\ncolumn V VARCHAR(10)\nkey ID\nrow 1|a\nrow 2|b\nrow 3|c\n";

class DmlTest : public OdbcTest {
 protected:
  explicit DmlTest(const char* driver = kTestStorageDriver, const char* target = "") : driver_(driver), target_(target) {}

  void SetUp() override {
    OdbcTest::SetUp();
    std::ofstream(dir_.file("tables.txt")) << kTables;
    write_ini("[twtables]\nDriver=Tarnwick\nRDICount=1\ntarget_string1=TARGETDSN=t1;" + std::string(target_) +
              "TABLEFILE=" + dir_.file("tables.txt") + "\ntarget_driver1=" + driver_ + "\nschema_path=" +
              dir_.path().string() + "\n");
    const SQLRETURN rc = SQLConnect(dbc_, text("twtables"), SQL_NTS, nullptr, 0, nullptr, 0);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << first_message(SQL_HANDLE_DBC, dbc_);
    stmt_ = statement();
  }

  std::string message(SQLHSTMT s = nullptr) { return first_message(SQL_HANDLE_STMT, s != nullptr ? s : stmt_); }

  // Runs a statement; its return code.
  SQLRETURN exec(const std::string& sql, SQLHSTMT s = nullptr) {
    if (s == nullptr) s = stmt_;
    SQLFreeStmt(s, SQL_CLOSE);
    return SQLExecDirect(s, text(sql.c_str()), SQL_NTS);
  }

  SQLLEN row_count(SQLHSTMT s = nullptr) {
    SQLLEN n = -7;
    EXPECT_EQ(SQLRowCount(s != nullptr ? s : stmt_, &n), SQL_SUCCESS);
    return n;
  }

  // Every row of a query as "v|v|v", NULL as "NULL", on a statement of its own.
  std::vector<std::string> rows(const std::string& sql) {
    SQLHSTMT s = statement();
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, text(sql.c_str()), SQL_NTS))) << message(s);
    std::vector<std::string> out = fetch_rows(s);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return out;
  }

  // The lines of the storage driver's log that begin with the call's name,
  // from the log's position mark on.
  std::vector<std::string> calls(const std::string& call) {
    std::istringstream log(driver_log().substr(mark_));
    std::vector<std::string> out;
    for (std::string line; std::getline(log, line);) {
      const std::size_t at = line.find(' ');
      if (at != std::string::npos && line.compare(at + 1, call.size(), call) == 0) out.push_back(line.substr(at + 1));
    }
    return out;
  }
  void mark() { mark_ = driver_log().size(); }
  // The row operations of a searched UPDATE or DELETE after the one that
  // asks for the right before anything runs: a change of row id 0, which no
  // row has.
  std::vector<std::string> row_writes(const std::string& call) {
    std::vector<std::string> out = calls(call);
    EXPECT_FALSE(out.empty()) << call;
    if (!out.empty()) {
      EXPECT_NE(out.front().find("keys=[-1='0']"), std::string::npos) << out.front();
      out.erase(out.begin());
    }
    return out;
  }

  // The call log of the storage driver the data source names.
  std::string driver_log() const {
    void* h = dlopen(driver_, RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr) return "";
    auto log = reinterpret_cast<const char* (*)()>(dlsym(h, "testrdi_call_log"));
    std::string text = log != nullptr ? log() : "";
    dlclose(h);
    return text;
  }

  void set_attr(SQLHSTMT s, SQLINTEGER attribute, SQLULEN value) {
    ASSERT_EQ(SQLSetStmtAttr(s, attribute, reinterpret_cast<SQLPOINTER>(value), 0), SQL_SUCCESS) << message(s);
  }

  const char* driver_;
  const char* target_;  // more keys of the target's connection string
  SQLHSTMT stmt_ = nullptr;
  std::size_t mark_ = 0;
};

const std::vector<std::string> kT = {"1|10|one", "2|20|two", "3|30|three", "4|NULL|four", "5|50|five"};

// A statement that changes rows, the row count it must give, and a query
// with the rows it must leave.
struct Change {
  const char* sql;
  SQLLEN count;
  const char* query;
  std::vector<std::string> expected;
};

TEST_F(DmlTest, InsertHandsEveryColumnWithItsValueOrNone) {
  struct Case {
    const char* sql;
    const char* logged;  // the values the driver received
    const char* stored;  // the new row of T
  };
  const Case cases[] = {
      {"INSERT INTO T (B) VALUES (1)", "RDIInsert table=T values=[1=NULL,2='1',3=NULL]", "NULL|1|NULL"},
      {"INSERT INTO T VALUES (NULL, DEFAULT, 'x')", "RDIInsert table=T values=[1=NULL,2=NULL,3='x']", "NULL|NULL|x"},
      {"INSERT INTO T (C, A) VALUES ('y', 2.0 * 3)", "RDIInsert table=T values=[1='6',2=NULL,3='y']", "6|NULL|y"},
      {"INSERT INTO T DEFAULT VALUES", "RDIInsert table=T values=[]", "NULL|NULL|NULL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    mark();
    ASSERT_EQ(exec(c.sql), SQL_SUCCESS) << message();
    EXPECT_EQ(row_count(), 1);
    EXPECT_EQ(calls("RDIInsert"), std::vector<std::string>{c.logged});
    EXPECT_EQ(rows("SELECT * FROM T").back(), c.stored);
  }
  // A failed insert reports the driver's diagnostic and changes nothing.
  ASSERT_EQ(exec("INSERT INTO T (A) VALUES (1 / 0)"), SQL_ERROR);
  EXPECT_EQ(states(SQL_HANDLE_STMT, stmt_), std::vector<std::string>{"22012"});
  EXPECT_EQ(rows("SELECT * FROM T").size(), kT.size() + 4);
}

TEST_F(DmlTest, InsertSelectReadsItsWholeQueryFirst) {
  ASSERT_EQ(exec("INSERT INTO T SELECT * FROM T"), SQL_SUCCESS) << message();
  EXPECT_EQ(row_count(), 5);
  std::vector<std::string> doubled = kT;
  doubled.insert(doubled.end(), kT.begin(), kT.end());
  EXPECT_EQ(rows("SELECT * FROM T"), doubled);
  // A column list takes the query's columns in its order.
  ASSERT_EQ(exec("INSERT INTO E (X) SELECT B FROM T WHERE A = 3"), SQL_SUCCESS) << message();
  EXPECT_EQ(row_count(), 2);
  EXPECT_EQ(rows("SELECT X FROM E"), (std::vector<std::string>{"30", "30"}));
  // An empty query inserts nothing.
  mark();
  ASSERT_TRUE(SQL_SUCCEEDED(exec("INSERT INTO U SELECT X FROM E WHERE X > 100"))) << message();
  EXPECT_EQ(row_count(), 0);
  EXPECT_TRUE(calls("RDIInsert").empty());
}

TEST_F(DmlTest, SearchedUpdateAndDeleteChangeEachRowOnceAndCountExactly) {
  struct Step {
    const char* sql;
    SQLLEN count;
    const char* query;
    std::vector<std::string> expected;
    size_t writes;  // RDIUpdateRow or RDIDeleteRow calls
  };
  const Step steps[] = {
      {"UPDATE T SET A = A", 5, "SELECT * FROM T", kT, 0},
      {"UPDATE T SET B = A + 1", 5, "SELECT A, B FROM T", {"1|2", "2|3", "3|4", "4|5", "5|6"}, 5},
      {"UPDATE T SET C = 'z' WHERE A > 3", 2, "SELECT C FROM T", {"one", "two", "three", "z", "z"}, 2},
      {"UPDATE T SET C = 'q' WHERE A > 99", 0, "SELECT C FROM T", {"one", "two", "three", "z", "z"}, 0},
      {"UPDATE T SET B = (SELECT X FROM E) WHERE A < 3", 2, "SELECT B FROM T", {"NULL", "NULL", "4", "5", "6"}, 2},
      {"UPDATE T SET B = (SELECT X FROM U WHERE X = 8) WHERE A = 1", 1, "SELECT B FROM T",
       {"8", "NULL", "4", "5", "6"}, 1},
      {"DELETE FROM T WHERE A = 99", 0, "SELECT A FROM T", {"1", "2", "3", "4", "5"}, 0},
      {"DELETE FROM T WHERE A = 2 OR C = 'z'", 3, "SELECT A FROM T", {"1", "3"}, 3},
      {"UPDATE K SET K = K + 1", 6, "SELECT K FROM K", {"2", "3", "4", "5", "6", "7"}, 6},
      {"DELETE FROM K", 6, "SELECT K FROM K", {}, 6},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.sql);
    mark();
    ASSERT_TRUE(SQL_SUCCEEDED(exec(s.sql))) << message();
    EXPECT_EQ(row_count(), s.count);
    const bool deleting = std::string(s.sql).rfind("DELETE", 0) == 0;
    EXPECT_EQ(row_writes(deleting ? "RDIDeleteRow" : "RDIUpdateRow").size(), s.writes);
    EXPECT_EQ(rows(s.query), s.expected);
  }
  // Rows are named by their row ids, and only changed columns are written.
  mark();
  ASSERT_EQ(exec("UPDATE T SET C = 'w' WHERE A = 3"), SQL_SUCCESS) << message();
  EXPECT_EQ(row_writes("RDIUpdateRow"),
            std::vector<std::string>{"RDIUpdateRow table=T keys=[-1='3'] set=[1='3'(unchanged),2='4'(unchanged),3='w']"});
}

TEST_F(DmlTest, RowsOfATableWithAKeyColumnAreNamedByTheirKey) {
  mark();
  ASSERT_EQ(exec("UPDATE P SET V = 'z' WHERE ID = 2"), SQL_SUCCESS) << message();
  EXPECT_EQ(row_count(), 1);
  // The driver's row operations number the key column from 1.
  EXPECT_EQ(row_writes("RDIUpdateRow"),
            std::vector<std::string>{"RDIUpdateRow table=P keys=[1='2'] set=[1='2'(unchanged),2='z']"});
  ASSERT_EQ(exec("UPDATE P SET ID = ID + 10"), SQL_SUCCESS) << message();
  EXPECT_EQ(row_count(), 3);
  ASSERT_EQ(exec("DELETE FROM P WHERE ID = 13"), SQL_SUCCESS) << message();
  EXPECT_EQ(row_count(), 1);
  EXPECT_EQ(rows("SELECT * FROM P"), (std::vector<std::string>{"11|a", "12|z"}));
}

// A prepared UPDATE whose condition names its row by an integer column with
// a unique index reads that row once, from its scan, from its second run on
// (the first reads the table's statistics at none of its own cost); a key
// without a unique index, a text key or an equality under OR reads every row
// first and changes each one it found, as before.
TEST_F(DmlTest, AnUpdateByAUniqueIntegerKeyReadsItsOneRowOnce) {
  ASSERT_EQ(exec("CREATE INDEX TB ON T (B)"), SQL_SUCCESS) << message();
  ASSERT_EQ(exec("CREATE UNIQUE INDEX TC ON T (C)"), SQL_SUCCESS) << message();
  ASSERT_EQ(exec("UPDATE T SET B = 20 WHERE A < 3"), SQL_SUCCESS) << message();
  struct Case {
    const char* sql;
    bool one_row;     // the row is not read again by its key
    bool statistics;  // the second run asks for the table's statistics
    std::vector<std::pair<const char*, SQLLEN>> runs;  // the parameter, the rows changed
    const char* query;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"UPDATE K SET V = 'x' || V WHERE K = ?", true, true, {{"2", 1}, {"3", 1}, {"3", 1}, {"99", 0}, {"-1", 0}},
       "SELECT V FROM K", {"a", "xb", "xxc", "d", "e", "f"}},
      {"UPDATE K SET K = K + 10 WHERE K = ?", true, true, {{"1", 1}, {"11", 1}, {"4", 1}}, "SELECT K FROM K",
       {"21", "2", "3", "14", "5", "6"}},
      {"UPDATE T SET A = A + 100 WHERE B = ?", false, true, {{"50", 1}, {"20", 2}, {"20", 2}}, "SELECT A FROM T",
       {"201", "202", "3", "4", "105"}},
      {"UPDATE T SET A = A + 1 WHERE C = ?", false, false, {{"four", 1}, {"two", 1}}, "SELECT A FROM T",
       {"201", "203", "3", "5", "105"}},
      {"UPDATE K SET V = 'y' WHERE K = ? OR K = 6", false, false, {{"5", 2}, {"5", 2}}, "SELECT V FROM K",
       {"a", "xb", "xxc", "d", "y", "y"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    SQLHSTMT s = statement();
    char parameter[16] = {};
    SQLLEN indicator = SQL_NTS;
    ASSERT_EQ(SQLPrepare(s, text(c.sql), SQL_NTS), SQL_SUCCESS) << message(s);
    ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, parameter, sizeof parameter,
                               &indicator),
              SQL_SUCCESS);
    for (size_t run = 0; run < c.runs.size(); ++run) {
      SCOPED_TRACE(run);
      std::snprintf(parameter, sizeof parameter, "%s", c.runs[run].first);
      mark();
      ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << message(s);
      EXPECT_EQ(row_count(s), c.runs[run].second);
      EXPECT_EQ(calls("RDIFetchRow").empty(), c.one_row && run > 0);
      EXPECT_EQ(calls("RDIStatistics").size(), c.statistics && run == 1 ? 1u : 0u);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    EXPECT_EQ(rows(c.query), c.expected);
  }
}

// A prepared UPDATE run again and again hands the driver, at every run, the
// row's every column (the unchanged ones with their values) and makes the
// same calls as an earlier run that met the same row and parameters: what
// the statement keeps between runs holds no row, value or iterator of its
// own.
TEST_F(DmlTest, APreparedUpdateHandsEveryRunTheWholeRowAfresh) {
  SQLHSTMT s = statement();
  char value[16] = {}, key[16] = {};
  SQLLEN value_length = SQL_NTS, key_length = SQL_NTS;
  ASSERT_EQ(SQLPrepare(s, text("UPDATE K SET V = ? WHERE K = ?"), SQL_NTS), SQL_SUCCESS) << message(s);
  ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, value, sizeof value,
                             &value_length),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 0, 0, key, sizeof key, &key_length),
            SQL_SUCCESS);
  const std::pair<const char*, const char*> runs[] = {{"x", "2"}, {"y", "2"}, {"x", "2"}, {"w", "3"}, {"y", "2"},
                                                      {"x", "2"}};
  std::vector<std::string> logs;
  for (const auto& [v, k] : runs) {
    SCOPED_TRACE(std::string(v) + " " + k);
    std::snprintf(value, sizeof value, "%s", v);
    std::snprintf(key, sizeof key, "%s", k);
    mark();
    ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << message(s);
    EXPECT_EQ(row_count(s), 1);
    EXPECT_EQ(row_writes("RDIUpdateRow"), std::vector<std::string>{"RDIUpdateRow table=K keys=[-1='" + std::string(k) +
                                                                   "'] set=[1='" + k + "'(unchanged),2='" + v +
                                                                   "']"});
    logs.push_back(driver_log().substr(mark_));
  }
  // The third run and the sixth met row 2 holding "y" with "x" to write.
  EXPECT_EQ(logs[5], logs[2]);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
  EXPECT_EQ(rows("SELECT V FROM K"), (std::vector<std::string>{"a", "x", "w", "d", "e", "f"}));
}

// The values of literal operands and folded constants that an evaluation
// keeps in the plan last as long as the plan: every run of a prepared
// INSERT, searched UPDATE (either way of finding its rows) and positioned
// UPDATE computes with the literals of the statement.
TEST_F(DmlTest, TheLiteralsOfAPreparedChangeHoldAtEveryRun) {
  struct Case {
    const char* sql;
    std::vector<SQLINTEGER> parameters;  // one run each
    const char* query;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"INSERT INTO E (X) VALUES (? + 10)", {1, 2, 3}, "SELECT X FROM E", {"11", "12", "13"}},
      {"UPDATE E SET X = X * 2 + (3 - 2) WHERE X = ?", {11, 12, 13}, "SELECT X FROM E", {"23", "25", "27"}},
      {"UPDATE K SET K = 100 - K WHERE K = ?", {1, 2, 3}, "SELECT K FROM K", {"99", "98", "97", "4", "5", "6"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    SQLHSTMT s = statement();
    SQLINTEGER parameter = 0;
    ASSERT_EQ(SQLPrepare(s, text(c.sql), SQL_NTS), SQL_SUCCESS) << message(s);
    ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &parameter, 0, nullptr),
              SQL_SUCCESS);
    for (SQLINTEGER p : c.parameters) {
      parameter = p;
      ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << message(s);
      EXPECT_EQ(row_count(s), 1);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    EXPECT_EQ(rows(c.query), c.expected);
  }
  SQLHSTMT cursor = statement();
  ASSERT_EQ(SQLSetCursorName(cursor, text("c"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(cursor, text("SELECT A, B FROM T FOR UPDATE OF B"), SQL_NTS), SQL_SUCCESS) << message(cursor);
  ASSERT_EQ(SQLFetch(cursor), SQL_SUCCESS);
  SQLHSTMT positioned = statement();
  ASSERT_EQ(SQLPrepare(positioned, text("UPDATE T SET B = B + 5 WHERE CURRENT OF c"), SQL_NTS), SQL_SUCCESS)
      << message(positioned);
  for (int run = 0; run < 3; ++run) {
    if (run > 0) {
      ASSERT_EQ(SQLFetch(cursor), SQL_SUCCESS);
    }
    ASSERT_EQ(SQLExecute(positioned), SQL_SUCCESS) << message(positioned);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, positioned);
  SQLFreeHandle(SQL_HANDLE_STMT, cursor);
  EXPECT_EQ(rows("SELECT B FROM T"), (std::vector<std::string>{"15", "25", "35", "NULL", "50"}));
}

TEST_F(DmlTest, ASetSubQueryOfTwoRowsFailsTheUpdate) {
  ASSERT_EQ(exec("UPDATE T SET B = (SELECT X FROM U)"), SQL_ERROR);
  EXPECT_EQ(states(SQL_HANDLE_STMT, stmt_), std::vector<std::string>{"HY000"});
  EXPECT_NE(message().find("Update sub query generated vector result"), std::string::npos) << message();
  EXPECT_EQ(rows("SELECT * FROM T"), kT);
}

TEST_F(DmlTest, ParameterArraysAddUpTheRowCountsOfTheirSets) {
  SQLINTEGER values[3] = {2, 4, 5};
  SQLLEN indicators[3] = {0, 0, 0};
  SQLUSMALLINT status[3] = {99, 99, 99};
  set_attr(stmt_, SQL_ATTR_PARAMSET_SIZE, 3);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAM_STATUS_PTR, status, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, values, 0, indicators),
            SQL_SUCCESS);
  const Change cases[] = {
      {"INSERT INTO E (X) VALUES (?)", 3, "SELECT X FROM E", {"2", "4", "5"}},
      {"UPDATE T SET C = 'p' WHERE A = ? OR A = 1", 6, "SELECT C FROM T", {"p", "p", "three", "p", "p"}},
      {"DELETE FROM T WHERE A = ?", 3, "SELECT A FROM T", {"1", "3"}},
  };
  for (const Change& c : cases) {
    SCOPED_TRACE(c.sql);
    ASSERT_EQ(exec(c.sql), SQL_SUCCESS) << message();
    EXPECT_EQ(row_count(), c.count);
    EXPECT_EQ((std::vector<int>{status[0], status[1], status[2]}), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(rows(c.query), c.expected);
  }
}

TEST_F(DmlTest, WithoutAutocommitChangesStayInTheTransactionUntilItEnds) {
  ASSERT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
            SQL_SUCCESS);
  ASSERT_EQ(exec("INSERT INTO E (X) VALUES (1)"), SQL_SUCCESS) << message();
  EXPECT_EQ(rows("SELECT X FROM E"), std::vector<std::string>{"1"});
  ASSERT_EQ(exec("ROLLBACK"), SQL_SUCCESS) << message();
  EXPECT_TRUE(rows("SELECT X FROM E").empty());
  ASSERT_EQ(exec("INSERT INTO E (X) VALUES (2)"), SQL_SUCCESS) << message();
  ASSERT_EQ(exec("COMMIT WORK"), SQL_SUCCESS) << message();
  ASSERT_EQ(exec("INSERT INTO E (X) VALUES (3)"), SQL_SUCCESS) << message();
  ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK), SQL_SUCCESS);
  EXPECT_EQ(rows("SELECT X FROM E"), std::vector<std::string>{"2"});
  // A row that fails leaves the rows changed before it in the transaction,
  // for the application to roll back.
  ASSERT_EQ(exec("UPDATE T SET B = 100 / (A - 3)"), SQL_ERROR);
  EXPECT_EQ(states(SQL_HANDLE_STMT, stmt_), std::vector<std::string>{"22012"});
  EXPECT_EQ(rows("SELECT B FROM T"), (std::vector<std::string>{"-50", "-100", "30", "NULL", "50"}));
  ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK), SQL_SUCCESS);
  EXPECT_EQ(rows("SELECT * FROM T"), kT);
}

// Searched DELETEs name their rows by the keys the statement found, also
// rows an earlier statement of the transaction moved along their index
// (and one named by its key column); a rollback brings every row back.
TEST_F(DmlTest, SearchedDeletesInATransactionRollBackWhole) {
  ASSERT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
            SQL_SUCCESS);
  const Change steps[] = {
      {"DELETE FROM T WHERE A > 1", 4, "SELECT A FROM T", {"1"}},
      {"UPDATE K SET K = K + 10", 6, "SELECT K FROM K", {"11", "12", "13", "14", "15", "16"}},
      {"DELETE FROM K WHERE K > 13", 3, "SELECT K FROM K", {"11", "12", "13"}},
      {"DELETE FROM P WHERE V <> 'b'", 2, "SELECT ID FROM P", {"2"}},
  };
  for (const Change& s : steps) {
    SCOPED_TRACE(s.sql);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(s.sql))) << message();
    EXPECT_EQ(row_count(), s.count);
    EXPECT_EQ(rows(s.query), s.expected);
  }
  ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK), SQL_SUCCESS);
  EXPECT_EQ(rows("SELECT * FROM T"), kT);
  EXPECT_EQ(rows("SELECT K FROM K"), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
  EXPECT_EQ(rows("SELECT ID FROM P"), (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(DmlTest, UsersReachTheStorageDriverAndProcedureCallsAreRefused) {
  mark();
  ASSERT_EQ(exec("CREATE USER ANNA AUTHORIZATION SECRET"), SQL_SUCCESS) << message();
  ASSERT_EQ(exec("DROP USER ANNA"), SQL_SUCCESS) << message();
  EXPECT_EQ(calls("RDICreateUser"), std::vector<std::string>{"RDICreateUser user=ANNA password=****"});
  EXPECT_EQ(calls("RDIDropUser"), std::vector<std::string>{"RDIDropUser user=ANNA"});
  ASSERT_EQ(exec("CREATE USER BEN IN NOSUCHLINK"), SQL_ERROR);
  EXPECT_EQ(exec("{call p(1)}"), SQL_ERROR);
}

TEST_F(DmlTest, WhereCurrentOfChangesTheCursorsRowFoundByNameInAnyCase) {
  SQLHSTMT cursor = statement();
  ASSERT_EQ(SQLSetCursorName(cursor, text("MyCursor"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(cursor, text("SELECT A, B FROM T FOR UPDATE OF B"), SQL_NTS), SQL_SUCCESS) << message(cursor);
  ASSERT_EQ(SQLFetch(cursor), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(cursor), SQL_SUCCESS);
  mark();
  ASSERT_EQ(exec("UPDATE T SET B = B + 5 WHERE CURRENT OF mycursor"), SQL_SUCCESS) << message();
  EXPECT_EQ(row_count(), 1);
  // The storage driver receives the column numbered from 1, the value in
  // the column's type.
  EXPECT_EQ(calls("RDIUpdateRow"), std::vector<std::string>{"RDIUpdateRow table=T keys=[-1='2'] set=[2='25']"});
  ASSERT_EQ(SQLFetch(cursor), SQL_SUCCESS);
  ASSERT_EQ(exec("DELETE FROM T WHERE CURRENT OF MYCURSOR"), SQL_SUCCESS) << message();
  EXPECT_EQ(row_count(), 1);
  ASSERT_EQ(SQLCloseCursor(cursor), SQL_SUCCESS);
  EXPECT_EQ(rows("SELECT A, B FROM T"), (std::vector<std::string>{"1|10", "2|25", "4|NULL", "5|50"}));
  // A cursor no longer open is refused.
  EXPECT_EQ(exec("DELETE FROM T WHERE CURRENT OF mycursor"), SQL_ERROR);
  EXPECT_EQ(states(SQL_HANDLE_STMT, stmt_), std::vector<std::string>{"34000"});
  SQLFreeHandle(SQL_HANDLE_STMT, cursor);
}

// A positioned UPDATE hands the driver each SET value in its column's type,
// as a searched UPDATE of the same SET does: row 1 changes through the
// cursor, row 2 (made equal to it first) by a searched UPDATE, and both read
// back alike.
TEST_F(DmlTest, APositionedUpdateStoresItsValuesAsASearchedUpdateDoes) {
  ASSERT_EQ(exec("UPDATE T SET B = 10, C = 'one' WHERE A = 2"), SQL_SUCCESS) << message();
  const char* sets[] = {"B = 2.5", "B = 7.0", "C = 7", "C = 2.5", "B = NULL", "C = NULL", "B = 3 * 1.5"};
  for (const char* set : sets) {
    SCOPED_TRACE(set);
    SQLHSTMT cursor = statement();
    ASSERT_EQ(SQLSetCursorName(cursor, text("typed"), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(cursor, text("SELECT A, B, C FROM T WHERE A = 1 FOR UPDATE OF B, C"), SQL_NTS),
              SQL_SUCCESS)
        << message(cursor);
    ASSERT_EQ(SQLFetch(cursor), SQL_SUCCESS);
    ASSERT_EQ(exec(std::string("UPDATE T SET ") + set + " WHERE CURRENT OF typed"), SQL_SUCCESS) << message();
    SQLFreeHandle(SQL_HANDLE_STMT, cursor);
    ASSERT_EQ(exec(std::string("UPDATE T SET ") + set + " WHERE A = 2"), SQL_SUCCESS) << message();
    EXPECT_EQ(rows("SELECT B, C FROM T WHERE A = 1"), rows("SELECT B, C FROM T WHERE A = 2"));
  }
  EXPECT_EQ(rows("SELECT B, C FROM T WHERE A = 1"), std::vector<std::string>{"4|NULL"});
}

// A storage driver that takes whole statements is offered each change
// first; it takes queries only, so the engine then does the work itself.
class PassThroughDmlTest : public DmlTest {
 protected:
  PassThroughDmlTest() : DmlTest(TW_TESTRDI_PREPARE_PATH) {}
};

TEST_F(PassThroughDmlTest, AChangeTheTargetDeclinesIsDoneByTheEngine) {
  struct Case {
    const char* sql;
    SQLLEN count;
    const char* write;  // the engine's row operation
  };
  const Case cases[] = {
      {"INSERT INTO T (A) VALUES (6)", 1, "RDIInsert"},
      {"UPDATE T SET B = 0 WHERE A > 3", 3, "RDIUpdateRow"},
      {"DELETE FROM T WHERE B = 0", 3, "RDIDeleteRow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    mark();
    ASSERT_TRUE(SQL_SUCCEEDED(exec(c.sql))) << message();
    EXPECT_EQ(row_count(), c.count);
    EXPECT_EQ(calls("RDIPrepare table=T").size(), 1u);
    const bool searched = std::string(c.write) != "RDIInsert";
    EXPECT_EQ((searched ? row_writes(c.write) : calls(c.write)).size(), static_cast<size_t>(c.count));
  }
  EXPECT_EQ(rows("SELECT A FROM T"), (std::vector<std::string>{"1", "2", "3"}));
}

class SetPosTest : public DmlTest {
 protected:
  // A keyset cursor over T with a rowset of `size` rows bound column-wise.
  void open(SQLULEN size, SQLULEN concurrency = SQL_CONCUR_VALUES) {
    cursor_ = statement();
    set_attr(cursor_, SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
    set_attr(cursor_, SQL_ATTR_CURSOR_SCROLLABLE, SQL_SCROLLABLE);
    set_attr(cursor_, SQL_ATTR_CONCURRENCY, concurrency);
    set_attr(cursor_, SQL_ATTR_ROW_ARRAY_SIZE, size);
    ASSERT_EQ(SQLSetStmtAttr(cursor_, SQL_ATTR_ROW_STATUS_PTR, status_, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(cursor_, text("SELECT A, B, C FROM T FOR UPDATE OF B, C"), SQL_NTS), SQL_SUCCESS)
        << message(cursor_);
    ASSERT_EQ(SQLBindCol(cursor_, 1, SQL_C_SLONG, a_, 0, a_ind_), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(cursor_, 2, SQL_C_SLONG, b_, 0, b_ind_), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(cursor_, 3, SQL_C_CHAR, c_, sizeof c_[0], c_ind_), SQL_SUCCESS);
  }
  void TearDown() override {
    if (cursor_ != nullptr) SQLFreeHandle(SQL_HANDLE_STMT, cursor_);
    DmlTest::TearDown();
  }

  SQLHSTMT cursor_ = nullptr;
  SQLINTEGER a_[4] = {}, b_[4] = {};
  char c_[4][11] = {};
  SQLLEN a_ind_[4] = {}, b_ind_[4] = {}, c_ind_[4] = {};
  SQLUSMALLINT status_[4] = {};
};

TEST_F(SetPosTest, UpdateDeleteAndAddChangeTheRowsOfTheRowset) {
  open(2);
  ASSERT_EQ(SQLFetchScroll(cursor_, SQL_FETCH_ABSOLUTE, 2), SQL_SUCCESS) << message(cursor_);
  ASSERT_EQ(a_[0], 2);
  ASSERT_EQ(a_[1], 3);
  // Row 1 of the rowset is updated, not the rowset's last row.
  b_[0] = 99;
  mark();
  ASSERT_EQ(SQLSetPos(cursor_, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << message(cursor_);
  EXPECT_EQ(calls("RDIUpdateRow"),
            std::vector<std::string>{"RDIUpdateRow table=T keys=[-1='2'] set=[1='2',2='99',3='two']"});
  // Row 2 is deleted by its row id.
  mark();
  ASSERT_EQ(SQLSetPos(cursor_, 2, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << message(cursor_);
  EXPECT_EQ(calls("RDIDeleteRow"), std::vector<std::string>{"RDIDeleteRow table=T keys=[-1='3']"});
  // Both rows of the buffers are added as new rows; one marked ignored is not.
  SQLUSMALLINT operations[2] = {SQL_ROW_PROCEED, SQL_ROW_IGNORE};
  ASSERT_EQ(SQLSetStmtAttr(cursor_, SQL_ATTR_ROW_OPERATION_PTR, operations, 0), SQL_SUCCESS);
  a_[0] = 7;
  std::snprintf(c_[0], sizeof c_[0], "seven");
  c_ind_[0] = SQL_NTS;
  ASSERT_EQ(SQLSetPos(cursor_, 0, SQL_ADD, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << message(cursor_);
  EXPECT_EQ(status_[0], SQL_ROW_ADDED);
  // Every row of the rowset at once, with its status.
  ASSERT_EQ(SQLSetStmtAttr(cursor_, SQL_ATTR_ROW_OPERATION_PTR, nullptr, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLFetchScroll(cursor_, SQL_FETCH_ABSOLUTE, 4), SQL_SUCCESS) << message(cursor_);
  b_[0] = 40;
  b_ind_[0] = 0;  // row 4's B was fetched NULL
  b_[1] = 55;
  ASSERT_EQ(SQLSetPos(cursor_, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << message(cursor_);
  EXPECT_EQ(status_[0], SQL_ROW_UPDATED);
  EXPECT_EQ(status_[1], SQL_ROW_UPDATED);
  ASSERT_EQ(SQLCloseCursor(cursor_), SQL_SUCCESS);
  EXPECT_EQ(rows("SELECT * FROM T"),
            (std::vector<std::string>{"1|10|one", "2|99|two", "4|40|four", "5|55|five", "7|99|seven"}));
}

// A target that names its rows by 32-byte row keys.
class RowKeySetPosTest : public SetPosTest {
 protected:
  RowKeySetPosTest() { target_ = "ROWKEY=32;"; }
};

TEST_F(RowKeySetPosTest, RowKeysOfThirtyTwoBytesNameTheRowsToChange) {
  ASSERT_EQ(exec("UPDATE T SET C = 'k' WHERE A = 2 OR A = 4"), SQL_SUCCESS) << message();
  EXPECT_EQ(row_count(), 2);
  EXPECT_EQ(rows("SELECT C FROM T"), (std::vector<std::string>{"one", "k", "three", "k", "five"}));
  open(2);
  ASSERT_EQ(SQLFetchScroll(cursor_, SQL_FETCH_ABSOLUTE, 3), SQL_SUCCESS) << message(cursor_);
  ASSERT_EQ(SQLSetPos(cursor_, 2, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << message(cursor_);
  b_[0] = 33;
  ASSERT_EQ(SQLSetPos(cursor_, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << message(cursor_);
  ASSERT_EQ(SQLCloseCursor(cursor_), SQL_SUCCESS);
  EXPECT_EQ(rows("SELECT * FROM T"), (std::vector<std::string>{"1|10|one", "2|20|k", "3|33|three", "5|50|five"}));
}

TEST_F(SetPosTest, ARowChangedOrDeletedSinceTheFetchIsNotWritten) {
  open(1);
  ASSERT_EQ(SQLFetchScroll(cursor_, SQL_FETCH_ABSOLUTE, 1), SQL_SUCCESS) << message(cursor_);
  ASSERT_EQ(exec("UPDATE T SET C = 'other' WHERE A = 1"), SQL_SUCCESS) << message();
  b_[0] = 11;
  mark();
  EXPECT_EQ(SQLSetPos(cursor_, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  EXPECT_EQ(states(SQL_HANDLE_STMT, cursor_), std::vector<std::string>{"40001"});
  EXPECT_TRUE(calls("RDIUpdateRow").empty());
  ASSERT_EQ(SQLFetchScroll(cursor_, SQL_FETCH_ABSOLUTE, 2), SQL_SUCCESS) << message(cursor_);
  ASSERT_EQ(exec("DELETE FROM T WHERE A = 2"), SQL_SUCCESS) << message();
  EXPECT_EQ(SQLSetPos(cursor_, 0, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  EXPECT_EQ(status_[0], SQL_ROW_ERROR);
  EXPECT_EQ(states(SQL_HANDLE_STMT, cursor_), std::vector<std::string>{"40001"});
  ASSERT_EQ(SQLCloseCursor(cursor_), SQL_SUCCESS);
  EXPECT_EQ(rows("SELECT A, B, C FROM T"),
            (std::vector<std::string>{"1|10|other", "3|30|three", "4|NULL|four", "5|50|five"}));
}

TEST_F(SetPosTest, WithoutConcurrencyValuesARowDeletedSinceTheFetchIsReportedDeleted) {
  open(1, SQL_CONCUR_ROWVER);
  ASSERT_EQ(SQLFetchScroll(cursor_, SQL_FETCH_ABSOLUTE, 2), SQL_SUCCESS) << message(cursor_);
  ASSERT_EQ(exec("DELETE FROM T WHERE A = 2"), SQL_SUCCESS) << message();
  b_[0] = 22;
  EXPECT_EQ(SQLSetPos(cursor_, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << message(cursor_);
  EXPECT_EQ(status_[0], SQL_ROW_DELETED);
  ASSERT_EQ(SQLCloseCursor(cursor_), SQL_SUCCESS);
  EXPECT_EQ(rows("SELECT A, B FROM T"), (std::vector<std::string>{"1|10", "3|30", "4|NULL", "5|50"}));
}

TEST_F(SetPosTest, RefusalsAndOperationsWithNothingToDoChangeNoRow) {
  open(2);
  ASSERT_EQ(SQLFetchScroll(cursor_, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << message(cursor_);
  SQLUSMALLINT operations[2] = {SQL_ROW_IGNORE, SQL_ROW_IGNORE};
  ASSERT_EQ(SQLSetStmtAttr(cursor_, SQL_ATTR_ROW_OPERATION_PTR, operations, 0), SQL_SUCCESS);
  struct Case {
    SQLSETPOSIROW row;
    SQLUSMALLINT operation;
    SQLRETURN rc;
    const char* sqlstate;  // "" none
  };
  const Case cases[] = {
      {3, SQL_UPDATE, SQL_ERROR, "HY107"},  // beyond the rowset of 2
      {3, SQL_DELETE, SQL_ERROR, "HY107"},
      {0, SQL_ADD, SQL_SUCCESS, ""},        // every row ignored
      {0, SQL_UPDATE, SQL_SUCCESS, ""},
  };
  mark();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + " " + std::to_string(c.operation));
    EXPECT_EQ(SQLSetPos(cursor_, c.row, c.operation, SQL_LOCK_NO_CHANGE), c.rc);
    EXPECT_EQ(states(SQL_HANDLE_STMT, cursor_),
              c.sqlstate[0] == '\0' ? std::vector<std::string>{} : std::vector<std::string>{c.sqlstate});
  }
  // Without a bound column the table has nothing to write.
  ASSERT_EQ(SQLFreeStmt(cursor_, SQL_UNBIND), SQL_SUCCESS);
  EXPECT_EQ(SQLSetPos(cursor_, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  EXPECT_EQ(states(SQL_HANDLE_STMT, cursor_), std::vector<std::string>{"21S02"});
  EXPECT_TRUE(calls("RDIUpdateRow").empty());
  EXPECT_TRUE(calls("RDIDeleteRow").empty());
  EXPECT_TRUE(calls("RDIInsert").empty());
  ASSERT_EQ(SQLCloseCursor(cursor_), SQL_SUCCESS);
  EXPECT_EQ(rows("SELECT * FROM T"), kT);
}

TEST_F(SetPosTest, AQueryOfExpressionsCannotChangeRows) {
  SQLHSTMT s = statement();
  set_attr(s, SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
  set_attr(s, SQL_ATTR_CURSOR_SCROLLABLE, SQL_SCROLLABLE);
  set_attr(s, SQL_ATTR_CONCURRENCY, SQL_CONCUR_VALUES);
  ASSERT_EQ(SQLExecDirect(s, text("SELECT A + 1, C FROM T FOR UPDATE OF C"), SQL_NTS), SQL_SUCCESS) << message(s);
  SQLINTEGER a = 0;
  SQLLEN ind = 0;
  ASSERT_EQ(SQLBindCol(s, 1, SQL_C_SLONG, &a, 0, &ind), SQL_SUCCESS);
  ASSERT_EQ(SQLFetchScroll(s, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << message(s);
  for (SQLUSMALLINT operation : {SQL_UPDATE, SQL_ADD}) {
    EXPECT_EQ(SQLSetPos(s, 1, operation, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(states(SQL_HANDLE_STMT, s), std::vector<std::string>{"21S02"});
  }
  SQLFreeHandle(SQL_HANDLE_STMT, s);
  EXPECT_EQ(rows("SELECT * FROM T"), kT);
}


// A positioned change names the row the cursor stands on, also when the
// scan has read further rows since (a join's inner rows); a cursor whose
// rows do not each stand for one row of its table (DISTINCT, a set
// function, rows put in order by a sort) refuses it, whatever the cursor
// type, rather than changing the row the scan read last.
TEST_F(DmlTest, APositionedChangeNamesTheFetchedRowOrIsRefused) {
  ASSERT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
            SQL_SUCCESS);
  enum Way { kUpdate, kDelete, kSetPosDelete };
  struct Case {
    const char* query;
    bool keyset;
    Way way;
    const char* fetched;  // the first column of the first row
    const char* change;   // the row operation the driver receives; nullptr: refused
  };
  const Case cases[] = {
      {"SELECT A, B FROM T WHERE B > 15 FOR UPDATE OF B", false, kUpdate, "2",
       "RDIUpdateRow table=T keys=[-1='2'] set=[2='7']"},
      {"SELECT T.A, K.V FROM K, T WHERE T.A = K.K AND K.K > 2 FOR UPDATE OF B", false, kUpdate, "3",
       "RDIUpdateRow table=T keys=[-1='3'] set=[2='7']"},
      {"SELECT T.A, K.V FROM K, T WHERE T.A = K.K AND K.K > 2 FOR UPDATE OF B", true, kDelete, "3",
       "RDIDeleteRow table=T keys=[-1='3']"},
      {"SELECT DISTINCT B FROM T FOR UPDATE OF B", false, kUpdate, "NULL", nullptr},
      {"SELECT DISTINCT B FROM T FOR UPDATE OF B", false, kDelete, "NULL", nullptr},
      {"SELECT DISTINCT B FROM T FOR UPDATE OF B", true, kUpdate, "NULL", nullptr},
      {"SELECT DISTINCT B FROM T FOR UPDATE OF B", true, kSetPosDelete, "NULL", nullptr},
      {"SELECT MAX(B) FROM T FOR UPDATE OF B", false, kUpdate, "50", nullptr},
      {"SELECT A FROM T ORDER BY C", false, kDelete, "5", nullptr},
      {"SELECT A FROM T ORDER BY C", true, kDelete, "5", nullptr},
      {"SELECT A FROM T ORDER BY C", true, kSetPosDelete, "5", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.query) + (c.keyset ? " keyset" : " forward only") + " way " + std::to_string(c.way));
    SQLHSTMT cursor = statement();
    if (c.keyset) {
      set_attr(cursor, SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
      set_attr(cursor, SQL_ATTR_CURSOR_SCROLLABLE, SQL_SCROLLABLE);
      set_attr(cursor, SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK);
    }
    ASSERT_EQ(SQLSetCursorName(cursor, text("pc"), SQL_NTS), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(cursor, text(c.query), SQL_NTS))) << message(cursor);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(cursor))) << message(cursor);
    char first[16] = {};
    SQLLEN indicator = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(cursor, 1, SQL_C_CHAR, first, sizeof first, &indicator)));
    EXPECT_EQ(indicator == SQL_NULL_DATA ? std::string("NULL") : std::string(first), c.fetched);
    mark();
    const char* call = c.way == kUpdate ? "RDIUpdateRow" : "RDIDeleteRow";
    SQLRETURN rc = SQL_ERROR;
    std::vector<std::string> diagnostics;
    if (c.way == kSetPosDelete) {
      rc = SQLSetPos(cursor, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE);
      diagnostics = states(SQL_HANDLE_STMT, cursor);
    } else {
      rc = exec(c.way == kUpdate ? "UPDATE T SET B = 7 WHERE CURRENT OF pc" : "DELETE FROM T WHERE CURRENT OF pc");
      diagnostics = states(SQL_HANDLE_STMT, stmt_);
    }
    if (c.change != nullptr) {
      EXPECT_TRUE(SQL_SUCCEEDED(rc)) << message();
      EXPECT_EQ(calls(call), std::vector<std::string>{c.change});
    } else {
      EXPECT_EQ(rc, SQL_ERROR);
      EXPECT_EQ(diagnostics, std::vector<std::string>{"HY000"});
      EXPECT_TRUE(calls(call).empty());
    }
    SQLFreeHandle(SQL_HANDLE_STMT, cursor);
    ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK), SQL_SUCCESS);
    ASSERT_EQ(rows("SELECT * FROM T"), kT);
  }
}


// Connections whose test target shares one database.
class SharedDmlTest : public DmlTest {
 protected:
  SharedDmlTest() : share_("SHARE=" + dir_.path().filename().string() + ";") { target_ = share_.c_str(); }
  void TearDown() override {
    if (other_ != nullptr) {
      SQLDisconnect(other_);
      SQLFreeHandle(SQL_HANDLE_DBC, other_);
    }
    DmlTest::TearDown();
  }
  // A statement on a second connection, which is made at the first call.
  void run_elsewhere(const char* sql) {
    if (other_ == nullptr) {
      ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &other_), SQL_SUCCESS);
      ASSERT_TRUE(SQL_SUCCEEDED(SQLConnect(other_, text("twtables"), SQL_NTS, nullptr, 0, nullptr, 0)));
    }
    SQLHSTMT s = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, other_, &s), SQL_SUCCESS);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, text(sql), SQL_NTS))) << sql << ": " << message(s);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
  }
  std::string share_;
  SQLHDBC other_ = nullptr;
};

// A prepared UPDATE that took the one-row way because its key had a unique
// index changes every row of the key once another connection has dropped
// that index (or made it again without UNIQUE) and added a second row with
// the key, at the run right after and at every later one.
TEST_F(SharedDmlTest, AnUpdateByAKeyNoLongerUniqueChangesEveryRowOfTheKey) {
  struct Case {
    const char* setup;                  // on this connection, before the statement is prepared
    const char* sql;                    // its two parameters: the new value and the key
    std::vector<const char*> elsewhere;  // on the other connection, after two runs
    const char* query;                  // the rows of the key
  };
  const Case cases[] = {
      {nullptr, "UPDATE K SET V = ? WHERE K = ?", {"DROP INDEX KI", "INSERT INTO K VALUES (2, 'dup')"},
       "SELECT V FROM K WHERE K = 2"},
      {"CREATE UNIQUE INDEX TA ON T (A)", "UPDATE T SET C = ? WHERE A = ?",
       {"DROP INDEX TA", "CREATE INDEX TA ON T (A)", "INSERT INTO T (A, C) VALUES (2, 'dup')"},
       "SELECT C FROM T WHERE A = 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    if (c.setup != nullptr) {
      ASSERT_EQ(exec(c.setup), SQL_SUCCESS) << message();
    }
    SQLHSTMT s = statement();
    char value[16] = {};
    SQLINTEGER key = 2;
    SQLLEN value_length = SQL_NTS;
    ASSERT_EQ(SQLPrepare(s, text(c.sql), SQL_NTS), SQL_SUCCESS) << message(s);
    ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, value, sizeof value,
                               &value_length),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, nullptr), SQL_SUCCESS);
    struct Run {
      const char* value;
      SQLLEN rows;
      std::vector<std::string> after;
    };
    const Run before[] = {{"r1", 1, {"r1"}}, {"r2", 1, {"r2"}}};
    const Run later[] = {{"r3", 2, {"r3", "r3"}}, {"r4", 2, {"r4", "r4"}}, {"r5", 2, {"r5", "r5"}}};
    auto execute = [&](const Run& run) {
      SCOPED_TRACE(run.value);
      std::snprintf(value, sizeof value, "%s", run.value);
      ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << message(s);
      EXPECT_EQ(row_count(s), run.rows);
      EXPECT_EQ(rows(c.query), run.after);
    };
    for (const Run& run : before) execute(run);
    for (const char* sql : c.elsewhere) run_elsewhere(sql);
    mark();
    for (const Run& run : later) execute(run);
    // The statistics are read again once, when the second row turns up.
    EXPECT_EQ(calls("RDIStatistics").size(), 1u);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
  }
}

}  // namespace
}  // namespace tw::testing
