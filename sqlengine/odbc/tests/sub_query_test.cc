// Derived tables and sub-queries through the driver manager on the storage
// driver for tests: each query is compared with the same query written
// without the sub-query (or with the rows a plain model gives), and the
// SQL-92 answers of IN, EXISTS, ALL and ANY over NULLs and empty sets.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "sqlengine/odbc/tests/model_tables.h"
#include "sqlengine/odbc/tests/odbc_fixture.h"
#include "sqlengine/odbc/tests/table_file_fixture.h"

namespace tw::testing {
namespace {

using namespace model_tables;

class SubQueryTest : public TableFileTest {
 protected:
  std::vector<std::string> fetch_all() {
    std::vector<std::string> rows;
    SQLRETURN rc;
    while ((rc = SQLFetch(stmt_)) != SQL_NO_DATA) {
      if (!SQL_SUCCEEDED(rc)) {
        rows.push_back("<fetch error: " + first_message(SQL_HANDLE_STMT, stmt_) + ">");
        break;
      }
      rows.push_back(current_row());
    }
    SQLCloseCursor(stmt_);
    return rows;
  }

  std::vector<std::string> query(const std::string& sql) {
    const SQLRETURN rc = SQLExecDirect(stmt_, text(sql.c_str()), SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) return {"<error: " + first_message(SQL_HANDLE_STMT, stmt_) + ">"};
    return fetch_all();
  }

  // Runs a query and its plain form; both must give the same rows, and
  // some.
  void expect_same(const std::string& sql, const std::string& plain) {
    const std::vector<std::string> expected = query(plain);
    ASSERT_FALSE(expected.empty()) << plain;
    ASSERT_EQ(expected[0].find("<"), std::string::npos) << plain << ": " << expected[0];
    EXPECT_EQ(query(sql), expected) << sql;
  }

};

TEST_F(SubQueryTest, DerivedTablesGiveTheRowsOfTheirPlainQueries) {
  struct Case {
    const char* sql;
    const char* plain;
  };
  const Case cases[] = {
      {"SELECT * FROM (SELECT A FROM T WHERE A > 1) AS D", "SELECT A FROM T WHERE A > 1"},
      {"SELECT D.X, D.S FROM (SELECT A + 1 AS X, S FROM T) D WHERE D.X > 2",
       "SELECT A + 1, S FROM T WHERE A + 1 > 2"},
      {"SELECT X * 2 FROM (SELECT ID AS X FROM T WHERE S = 'pear' OR D > 5) Q",
       "SELECT ID * 2 FROM T WHERE S = 'pear' OR D > 5"},
      // Grouping, DISTINCT and ordering inside and around the derived table.
      {"SELECT G.A, G.N FROM (SELECT A, COUNT(*) AS N FROM T GROUP BY A) G",
       "SELECT A, COUNT(*) FROM T GROUP BY A"},
      {"SELECT * FROM (SELECT DISTINCT S FROM T) X", "SELECT DISTINCT S FROM T"},
      {"SELECT S FROM (SELECT S, ID FROM T) X ORDER BY ID DESC", "SELECT S FROM T ORDER BY ID DESC"},
      {"SELECT Y, COUNT(*), MAX(Z) FROM (SELECT A AS Y, D AS Z FROM T) V GROUP BY Y",
       "SELECT A, COUNT(*), MAX(D) FROM T GROUP BY A"},
      {"SELECT Y, COUNT(*) FROM (SELECT A AS Y FROM T) V GROUP BY Y HAVING COUNT(*) > 1",
       "SELECT A, COUNT(*) FROM T GROUP BY A HAVING COUNT(*) > 1"},
      {"SELECT DISTINCT Y FROM (SELECT A AS Y FROM T) V", "SELECT DISTINCT A FROM T"},
      {"SELECT Y FROM (SELECT A AS Y FROM T) V ORDER BY Y DESC", "SELECT A FROM T ORDER BY A DESC"},
      {"SELECT COUNT(*), SUM(A) FROM (SELECT A FROM T WHERE A < 3) X",
       "SELECT COUNT(*), SUM(A) FROM T WHERE A < 3"},
      // A derived table inside a derived table.
      {"SELECT Y.B FROM (SELECT X.A AS B FROM (SELECT A FROM T WHERE A IS NOT NULL) X) Y",
       "SELECT A FROM T WHERE A IS NOT NULL"},
      // A derived table joined with a base table: read again from its first
      // row for every row of the outer table.
      {"SELECT T.ID, V.US FROM T, (SELECT A AS UA, S AS US FROM U) V WHERE T.A = V.UA ORDER BY 1, 2",
       "SELECT T.ID, U.S FROM T, U WHERE T.A = U.A ORDER BY 1, 2"},
      {"SELECT V.US, W.TS FROM (SELECT A AS UA, S AS US FROM U) V, "
       "(SELECT A AS TA, S AS TS FROM T WHERE ID < 4) W WHERE V.UA = W.TA ORDER BY 1, 2",
       "SELECT U.S, T.S FROM U, T WHERE U.A = T.A AND T.ID < 4 ORDER BY 1, 2"},
  };
  for (const Case& c : cases) expect_same(c.sql, c.plain);
}

TEST_F(SubQueryTest, DerivedTableRunsAgainOnEveryExecute) {
  ASSERT_TRUE(SQL_SUCCEEDED(
      SQLPrepare(stmt_, text("SELECT X FROM (SELECT ID AS X FROM T WHERE A = ?) D ORDER BY X"), SQL_NTS)))
      << first_message(SQL_HANDLE_STMT, stmt_);
  SQLINTEGER a = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a, 0,
                                             nullptr)));
  const std::vector<std::pair<int, std::vector<std::string>>> runs = {
      {3, {"1", "4", "10"}}, {2, {"5", "8"}}, {7, {}}, {1, {"2", "7"}}};
  for (const auto& [value, rows] : runs) {
    a = value;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt_))) << first_message(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(fetch_all(), rows) << value;
  }
}

// Sub-query predicates in WHERE, the select list and HAVING, correlated and
// not, against the same queries over the values the sub-queries give (U's A
// values are 1, 4, NULL, 3, 4).
TEST_F(SubQueryTest, PredicatesGiveTheRowsOfTheirPlainQueries) {
  struct Case {
    const char* sql;
    const char* plain;
  };
  const Case cases[] = {
      {"SELECT ID FROM T WHERE A IN (SELECT A FROM U) ORDER BY ID",
       "SELECT ID FROM T WHERE A IN (1, 4, 3) ORDER BY ID"},
      {"SELECT ID FROM T WHERE A NOT IN (SELECT A FROM U WHERE A IS NOT NULL)",
       "SELECT ID FROM T WHERE A NOT IN (1, 4, 3)"},
      {"SELECT ID FROM T WHERE A > ALL (SELECT A FROM U WHERE A < 4)", "SELECT ID FROM T WHERE A > 3"},
      {"SELECT ID FROM T WHERE A < ANY (SELECT A FROM U)", "SELECT ID FROM T WHERE A < 4"},
      {"SELECT ID FROM T WHERE A <= SOME (SELECT A FROM U WHERE A < 3)", "SELECT ID FROM T WHERE A <= 1"},
      {"SELECT ID FROM T WHERE A = (SELECT MAX(A) FROM U WHERE A < 4)", "SELECT ID FROM T WHERE A = 3"},
      {"SELECT ID FROM T WHERE A < (SELECT COUNT(*) FROM U)", "SELECT ID FROM T WHERE A < 5"},
      {"SELECT ID FROM T WHERE EXISTS (SELECT * FROM U WHERE U.S = 'plum') AND A = 1",
       "SELECT ID FROM T WHERE A = 1"},
      // Correlated: run again for every row of T.
      {"SELECT ID FROM T WHERE EXISTS (SELECT * FROM U WHERE U.A = T.A)",
       "SELECT ID FROM T WHERE A IN (1, 4, 3) ORDER BY ID"},
      {"SELECT ID FROM T WHERE NOT EXISTS (SELECT * FROM U WHERE U.A = T.A) ORDER BY ID",
       "SELECT ID FROM T WHERE A IS NULL OR A = 2 OR A = 5 ORDER BY ID"},
      {"SELECT ID FROM T WHERE A = (SELECT A FROM U WHERE U.S = T.S AND U.A < 4)",
       "SELECT ID FROM T WHERE ID IN (1, 2, 4, 7) ORDER BY ID"},
      {"SELECT ID FROM T WHERE D > (SELECT AVG(D) FROM T X WHERE X.A = T.A)", "SELECT ID FROM T WHERE ID = 10"},
      {"SELECT ID FROM T WHERE A IN (SELECT A FROM U WHERE U.S <> T.S)",
       "SELECT ID FROM T WHERE A IN (4, 3) AND S <> 'pear' OR A = 1 AND S <> 'apple' ORDER BY ID"},
      {"SELECT ID FROM T WHERE A >= ALL (SELECT X.A FROM T X WHERE X.S = T.S AND X.A IS NOT NULL) AND S IS NOT NULL",
       "SELECT ID FROM T WHERE ID IN (1, 2, 3, 4, 6, 7, 9, 10) ORDER BY ID"},
      // Joins inside a correlated sub-query, restarted for every outer row.
      {"SELECT ID FROM T WHERE EXISTS (SELECT * FROM T X, U, U Y WHERE X.ID = T.ID AND U.A = X.A AND "
       "Y.S = U.S)",
       "SELECT ID FROM T WHERE A IN (1, 4, 3) ORDER BY ID"},
      {"SELECT ID FROM T WHERE 1 = (SELECT COUNT(*) FROM U, T X WHERE U.A = T.A AND X.ID = T.ID + 1)",
       "SELECT ID FROM T WHERE A IN (1, 3) AND ID < 10 ORDER BY ID"},
      // A sub-query whose own sub-query reads the outer row.
      {"SELECT ID FROM T WHERE EXISTS (SELECT * FROM U WHERE U.A = T.A AND "
       "EXISTS (SELECT * FROM T X WHERE X.A = U.A AND X.ID <> T.ID))",
       "SELECT ID FROM T WHERE A IN (1, 3) ORDER BY ID"},
      // In the select list and in HAVING.
      {"SELECT ID, CASE WHEN EXISTS (SELECT * FROM U WHERE U.A = T.A) THEN 'y' ELSE 'n' END FROM T",
       "SELECT ID, CASE WHEN A IN (1, 4, 3) THEN 'y' ELSE 'n' END FROM T"},
      {"SELECT ID, CASE WHEN A IN (SELECT A FROM U) THEN 'in' WHEN NOT (A IN (SELECT A FROM U)) THEN 'out' "
       "ELSE '?' END FROM T",
       "SELECT ID, CASE WHEN A IN (1, 3, 4) THEN 'in' ELSE '?' END FROM T"},
      {"SELECT A, COUNT(*) FROM T GROUP BY A HAVING EXISTS (SELECT * FROM U WHERE U.A = T.A)",
       "SELECT A, COUNT(*) FROM T WHERE A IN (1, 3, 4) GROUP BY A"},
      {"SELECT A, COUNT(*) FROM T GROUP BY A HAVING COUNT(*) > (SELECT COUNT(*) + 1 FROM U WHERE U.A = T.A)",
       "SELECT A, COUNT(*) FROM T WHERE A IS NULL OR A IN (2, 3) GROUP BY A"},
      // Texts and doubles, NULLs among them; later rows are answered from the
      // values kept of the first reading to the end.
      {"SELECT ID FROM T WHERE S IN (SELECT S FROM U) ORDER BY ID",
       "SELECT ID FROM T WHERE S IN ('apple', 'plum', 'pear') ORDER BY ID"},
      {"SELECT ID, CASE WHEN S NOT IN (SELECT S FROM U WHERE S IS NOT NULL) THEN 'y' ELSE 'n' END FROM T",
       "SELECT ID, CASE WHEN S NOT IN ('apple', 'plum', 'pear') THEN 'y' ELSE 'n' END FROM T"},
      {"SELECT ID FROM T WHERE D * 2 IN (SELECT A FROM U) ORDER BY ID",
       "SELECT ID FROM T WHERE D * 2 IN (1, 4, 3) ORDER BY ID"},
      {"SELECT ID, CASE WHEN ID IN (SELECT A FROM U) THEN 'T' WHEN NOT (ID IN (SELECT A FROM U)) THEN 'F' "
       "ELSE 'U' END FROM T",
       "SELECT ID, CASE WHEN ID IN (1, 3, 4) THEN 'T' ELSE 'U' END FROM T"},
      // Set functions around and inside the sub-queries.
      {"SELECT SUM(A), COUNT(*) FROM T WHERE A > (SELECT MIN(A) FROM U)",
       "SELECT SUM(A), COUNT(*) FROM T WHERE A > 1"},
      {"SELECT SUM(CASE WHEN A IN (SELECT A FROM U) THEN 1 ELSE 0 END), COUNT(*) FROM T",
       "SELECT SUM(CASE WHEN A IN (1, 3, 4) THEN 1 ELSE 0 END), COUNT(*) FROM T"},
      {"SELECT COUNT(*) FROM T WHERE A <= (SELECT MAX(X.A) FROM T X WHERE X.S = T.S)",
       "SELECT COUNT(*) FROM T WHERE ID IN (1, 2, 4, 7, 9, 10)"},
      // Over a derived table.
      {"SELECT X FROM (SELECT ID AS X, A AS Y FROM T) V WHERE Y IN (SELECT A FROM U)",
       "SELECT ID FROM T WHERE A IN (1, 3, 4) ORDER BY ID"},
      {"SELECT X FROM (SELECT ID AS X, A AS Y FROM T) V WHERE EXISTS (SELECT * FROM U WHERE U.A = V.Y)",
       "SELECT ID FROM T WHERE A IN (1, 3, 4) ORDER BY ID"},
      {"SELECT ID FROM T WHERE A IN (SELECT W.B FROM (SELECT A AS B FROM U) W WHERE W.B > 1) ORDER BY ID",
       "SELECT ID FROM T WHERE A IN (3, 4) ORDER BY ID"},
      {"SELECT ID FROM T WHERE EXISTS (SELECT * FROM (SELECT A AS B FROM U) W WHERE W.B = T.A) ORDER BY ID",
       "SELECT ID FROM T WHERE A IN (1, 3, 4) ORDER BY ID"},
      // In every block of a UNION, and under ORDER BY and DISTINCT.
      {"SELECT ID FROM T WHERE A IN (SELECT A FROM U) UNION ALL "
       "SELECT A FROM U WHERE EXISTS (SELECT * FROM T WHERE T.A = U.A AND T.ID > 5)",
       "SELECT ID FROM T WHERE A > 0 AND A < 5 AND A <> 2 UNION ALL SELECT A FROM U WHERE A = 1 OR A = 3"},
      {"SELECT S FROM T WHERE A NOT IN (SELECT A FROM U WHERE A IS NOT NULL) ORDER BY S DESC",
       "SELECT S FROM T WHERE A NOT IN (1, 3, 4) ORDER BY S DESC"},
      {"SELECT DISTINCT S FROM T WHERE A = ANY (SELECT A FROM U)", "SELECT DISTINCT S FROM T WHERE A IN (1, 3, 4)"},
  };
  for (const Case& c : cases) expect_same(c.sql, c.plain);
}

// SQL-92's answers over NULLs and empty sets: TRUE (T), FALSE (F) or UNKNOWN
// (U), told apart by a CASE over the predicate and its negation.
TEST_F(SubQueryTest, PredicatesAnswerAsSql92DoesOverNullsAndEmptySets) {
  struct Case {
    const char* predicate;
    const char* truth;
  };
  const Case cases[] = {
      {"4 IN (SELECT A FROM U)", "T"},
      {"2 IN (SELECT A FROM U)", "U"},  // a NULL in the set
      {"2 IN (SELECT A FROM U WHERE A IS NOT NULL)", "F"},
      {"2 NOT IN (SELECT A FROM U)", "U"},
      {"4 NOT IN (SELECT A FROM U)", "F"},
      {"2 NOT IN (SELECT A FROM U WHERE A IS NOT NULL)", "T"},
      {"2 IN (SELECT A FROM U WHERE A > 100)", "F"},  // the empty set
      {"2 NOT IN (SELECT A FROM U WHERE A > 100)", "T"},
      {"A IN (SELECT A FROM U)", "U"},  // a NULL x
      {"A IN (SELECT A FROM U WHERE A > 100)", "F"},
      {"A NOT IN (SELECT A FROM U WHERE A > 100)", "T"},
      {"5 > ALL (SELECT A FROM U WHERE A > 100)", "T"},
      {"5 > ANY (SELECT A FROM U WHERE A > 100)", "F"},
      {"5 > SOME (SELECT A FROM U WHERE A > 100)", "F"},
      {"5 > ALL (SELECT A FROM U)", "U"},  // no counter-example, a NULL
      {"5 > ALL (SELECT A FROM U WHERE A IS NOT NULL)", "T"},
      {"3 > ALL (SELECT A FROM U)", "F"},
      {"5 < ANY (SELECT A FROM U)", "U"},
      {"2 < ANY (SELECT A FROM U)", "T"},
      {"A = ANY (SELECT A FROM U)", "U"},
      {"A <> ALL (SELECT A FROM U WHERE A > 100)", "T"},
      {"EXISTS (SELECT * FROM U WHERE A > 100)", "F"},
      {"NOT EXISTS (SELECT * FROM U WHERE A > 100)", "T"},
      {"EXISTS (SELECT * FROM U WHERE A IS NULL)", "T"},
      {"1 = (SELECT A FROM U WHERE A > 100)", "U"},  // no row: NULL
      {"3 = (SELECT A FROM U WHERE S = 'pear')", "T"},
      {"3 <> (SELECT A FROM U WHERE S = 'pear')", "F"},
      {"3 = (SELECT A FROM U WHERE A IS NULL)", "U"},
  };
  for (const Case& c : cases) {
    const std::string p = c.predicate;
    const std::string sql = "SELECT CASE WHEN " + p + " THEN 'T' WHEN NOT (" + p +
                            ") THEN 'F' ELSE 'U' END FROM T WHERE ID = 3";
    EXPECT_EQ(query(sql), std::vector<std::string>{c.truth}) << p;
  }
}

// A scalar sub-query with a second row fails, and an error inside a
// sub-query or derived table reaches the statement with its diagnostic.
TEST_F(SubQueryTest, ErrorsInsideSubQueriesReachTheStatement) {
  struct Case {
    const char* sql;
    const char* message;
  };
  const Case cases[] = {
      {"SELECT ID FROM T WHERE A = (SELECT A FROM U)", "Sub query has more than one row"},
      {"SELECT ID FROM T WHERE A = (SELECT A FROM U WHERE U.A >= T.A)", "Sub query has more than one row"},
      {"SELECT ID FROM T WHERE EXISTS (SELECT * FROM U WHERE U.A / 0 = 1)", "Division by zero"},
      {"SELECT ID FROM T WHERE A IN (SELECT U.A FROM U WHERE U.A / (T.A - 3) > 0)", "Division by zero"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> rows = query(c.sql);
    ASSERT_FALSE(rows.empty()) << c.sql;
    EXPECT_NE(rows.back().find(c.message), std::string::npos) << c.sql << ": " << rows.back() << " of "
                                                              << rows.size();
  }
  // A column that cannot be computed fails: when it is read (a forward-only
  // cursor), or when its row is spooled (a static cursor, and the result set
  // of a derived table), never read as a NULL.
  struct Read {
    const char* sql;
    bool scrollable;
  };
  const Read reads[] = {
      {"SELECT A / 0 FROM T WHERE A IS NOT NULL", false},
      {"SELECT A / 0 FROM T WHERE A IS NOT NULL", true},
      {"SELECT * FROM (SELECT A / 0 AS X FROM T WHERE A IS NOT NULL) D", false},
  };
  for (const Read& r : reads) {
    SQLHSTMT s = statement();
    if (r.scrollable) {
      ASSERT_TRUE(SQL_SUCCEEDED(
          SQLSetStmtAttr(s, SQL_ATTR_CURSOR_SCROLLABLE, reinterpret_cast<SQLPOINTER>(SQL_SCROLLABLE), 0)));
    }
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, text(r.sql), SQL_NTS))) << first_message(SQL_HANDLE_STMT, s);
    const SQLRETURN fetched = SQLFetch(s);
    SQLINTEGER x = 0;
    SQLLEN indicator = 0;
    const SQLRETURN read = SQL_SUCCEEDED(fetched) ? SQLGetData(s, 1, SQL_C_SLONG, &x, 0, &indicator) : fetched;
    EXPECT_EQ(read, SQL_ERROR) << r.sql << " " << r.scrollable;
    EXPECT_NE(first_message(SQL_HANDLE_STMT, s).find("Division by zero"), std::string::npos)
        << r.sql << ": " << first_message(SQL_HANDLE_STMT, s);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
  }
}

TEST_F(SubQueryTest, SubQueryWithAParameterRunsAgainOnEveryExecute) {
  ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(
      stmt_, text("SELECT ID FROM T WHERE A IN (SELECT A FROM U WHERE S = ?) ORDER BY ID"), SQL_NTS)))
      << first_message(SQL_HANDLE_STMT, stmt_);
  char s[16] = {};
  SQLLEN length = SQL_NTS;
  ASSERT_TRUE(SQL_SUCCEEDED(
      SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, s, sizeof s, &length)));
  const std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
      {"pear", {"1", "4", "10"}}, {"apple", {"2", "7"}}, {"none", {}}, {"plum", {}}, {"pear", {"1", "4", "10"}}};
  for (const auto& [value, rows] : runs) {
    std::snprintf(s, sizeof s, "%s", value.c_str());
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt_))) << first_message(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(fetch_all(), rows) << value;
  }
}

// A parameter array: the rows of each set follow one another, each with the
// sub-query run for its own value, correlated or not.
TEST_F(SubQueryTest, ParameterArrayRunsTheSubQueriesForEverySet) {
  const char* texts[] = {
      "SELECT ID FROM T WHERE A IN (SELECT A FROM U WHERE S = ?)",
      "SELECT ID FROM T WHERE EXISTS (SELECT * FROM U WHERE U.A = T.A AND U.S = ?)",
      "SELECT V.X FROM (SELECT ID AS X, A AS Y FROM T) V WHERE V.Y IN (SELECT A FROM U WHERE S = ?)",
  };
  for (const char* sql : texts) {
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(stmt_, text(sql), SQL_NTS))) << first_message(SQL_HANDLE_STMT, stmt_);
    char values[3][8] = {"pear", "apple", "pear"};
    SQLLEN lengths[3] = {SQL_NTS, SQL_NTS, SQL_NTS};
    SQLUSMALLINT status[3] = {};
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAM_STATUS_PTR, status, 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 7, 0,
                                               values, sizeof values[0], lengths)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt_))) << sql << ": " << first_message(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(fetch_all(), (std::vector<std::string>{"1", "4", "10", "2", "7", "1", "4", "10"})) << sql;
    SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0)));
  }
}

// The statement's row limit is for its own rows: its sub-queries and derived
// tables give all of theirs.
TEST_F(SubQueryTest, RowLimitBoundsOnlyTheStatementsOwnRows) {
  ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt_, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(3), 0)));
  EXPECT_EQ(query("SELECT ID FROM T WHERE A IN (SELECT A FROM U)"), (std::vector<std::string>{"1", "2", "4"}));
  EXPECT_EQ(query("SELECT V.X FROM (SELECT ID AS X FROM T) V WHERE V.X > 6"),
            (std::vector<std::string>{"7", "8", "9"}));
}

int count_of(const std::string& text, const std::string& word) {
  int n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++n;
  return n;
}

// Closing the cursor closes every table iterator the sub-queries and derived
// tables opened, also after a failed fetch and when a UNION moved on.
TEST_F(SubQueryTest, ClosingTheCursorClosesTheSubQueriesIterators) {
  const char* texts[] = {
      "SELECT ID FROM T WHERE A IN (SELECT A FROM U) AND EXISTS (SELECT * FROM U WHERE U.A = T.A)",
      "SELECT V.X FROM (SELECT ID AS X FROM T) V, (SELECT A FROM U) W WHERE V.X = W.A",
      "SELECT ID FROM T WHERE A IN (SELECT A FROM U) UNION SELECT A FROM U WHERE A IN (SELECT A FROM T)",
      "SELECT ID FROM T WHERE A = (SELECT A FROM U)",
  };
  for (const char* sql : texts) {
    query(sql);
    const std::string log = storage_log();
    EXPECT_GT(count_of(log, "RDIOpenIterator"), 0) << sql;
    EXPECT_EQ(count_of(log, "RDIOpenIterator"), count_of(log, "RDICloseIterator")) << sql << "\n" << log;
  }
}


// A derived table's column named through the derived table's correlation
// name, whether the derived query wrote it with its table, without it or
// under an alias: the plain query gives the same rows.
TEST_F(SubQueryTest, DerivedColumnsNamedThroughTheCorrelationName) {
  struct Case {
    const char* sql;
    const char* plain;
  };
  const Case cases[] = {
      {"SELECT D.ID FROM (SELECT T.ID FROM T) AS D WHERE D.ID < 4", "SELECT ID FROM T WHERE ID < 4"},
      {"SELECT D.ID FROM (SELECT ID FROM T) AS D WHERE D.ID < 4", "SELECT ID FROM T WHERE ID < 4"},
      {"SELECT D.ID FROM (SELECT T.ID AS ID FROM T) AS D WHERE D.ID < 4", "SELECT ID FROM T WHERE ID < 4"},
      {"SELECT * FROM (SELECT T.ID, T.S FROM T) AS D WHERE ID < 4", "SELECT ID, S FROM T WHERE ID < 4"},
      {"SELECT D.ID FROM (SELECT ID FROM T) AS D ORDER BY D.ID DESC", "SELECT ID FROM T ORDER BY ID DESC"},
      {"SELECT D.A, COUNT(*) FROM (SELECT A FROM T) AS D GROUP BY D.A", "SELECT A, COUNT(*) FROM T GROUP BY A"},
      {"SELECT D.ID FROM (SELECT ID, A FROM T) D WHERE EXISTS (SELECT * FROM U WHERE U.A = D.A)",
       "SELECT ID FROM T WHERE A IN (1, 3, 4) ORDER BY ID"},
      {"SELECT E.ID FROM (SELECT ID FROM (SELECT ID FROM T) D) E WHERE E.ID < 3", "SELECT ID FROM T WHERE ID < 3"},
      // An outer table's name is no derived column: T.A is T's column.
      {"SELECT ID FROM T WHERE EXISTS (SELECT * FROM (SELECT A FROM U) D WHERE D.A = T.A)",
       "SELECT ID FROM T WHERE A IN (1, 3, 4) ORDER BY ID"},
      {"SELECT T.ID, D.S FROM T JOIN (SELECT A, S FROM U) D ON D.A = T.A ORDER BY 1, 2",
       "SELECT T.ID, U.S FROM T, U WHERE T.A = U.A ORDER BY 1, 2"},
      // Derived tables inside the branches of a UNION.
      {"SELECT D.A FROM (SELECT A FROM T) D UNION SELECT E.A FROM (SELECT A FROM U) E",
       "SELECT A FROM T UNION SELECT A FROM U"},
  };
  for (const Case& c : cases) expect_same(c.sql, c.plain);
}

// A scalar sub-query stands as the right operand of a comparison, also in the
// select list (inside CASE, an expression, a set function, under an alias),
// with or without correlation.
TEST_F(SubQueryTest, ScalarSubQueriesInTheSelectListGiveTheRowsOfTheirPlainQueries) {
  struct Case {
    const char* sql;
    const char* plain;
  };
  const Case cases[] = {
      {"SELECT ID, CASE WHEN A = (SELECT MAX(A) FROM U WHERE A < 4) THEN 'y' ELSE 'n' END AS M FROM T",
       "SELECT ID, CASE WHEN A = 3 THEN 'y' ELSE 'n' END FROM T"},
      {"SELECT ID, CASE WHEN A = (SELECT MAX(U.A) FROM U WHERE U.S = T.S) THEN 'y' ELSE 'n' END FROM T",
       "SELECT ID, CASE WHEN ID IN (1, 2, 4, 7) THEN 'y' ELSE 'n' END FROM T"},
      {"SELECT ID, A + CASE WHEN D > (SELECT AVG(D) FROM T X WHERE X.A = T.A) THEN 100 ELSE 0 END FROM T",
       "SELECT ID, A + CASE WHEN ID = 10 THEN 100 ELSE 0 END FROM T"},
      {"SELECT SUM(CASE WHEN A = (SELECT MAX(A) FROM U WHERE A < 4) THEN D ELSE 0 END) FROM T",
       "SELECT SUM(CASE WHEN A = 3 THEN D ELSE 0 END) FROM T"},
      {"SELECT ID, CASE WHEN A = (SELECT MAX(V.B) FROM (SELECT A AS B FROM U WHERE A < 4) V) THEN 'y' END FROM T",
       "SELECT ID, CASE WHEN A = 3 THEN 'y' END FROM T"},
  };
  for (const Case& c : cases) expect_same(c.sql, c.plain);
}

// Forms the query language leaves out are refused when the statement is
// prepared, never answered with rows: a UNION as a derived table, and a
// sub-query as a value of its own rather than a comparison's operand.
TEST_F(SubQueryTest, FormsOutsideTheQueryLanguageAreRefused) {
  struct Case {
    const char* sql;
    const char* message;
  };
  const Case cases[] = {
      {"SELECT * FROM (SELECT A FROM T UNION SELECT A FROM U) AS D", "parse error near 'UNION'"},
      {"SELECT (SELECT MAX(A) FROM U) FROM T", "parse error near 'SELECT'"},
      {"SELECT ID, (SELECT MAX(U.A) FROM U WHERE U.S = T.S) AS M FROM T", "parse error near 'SELECT'"},
      {"SELECT ID + (SELECT MAX(A) FROM U) FROM T", "parse error near 'SELECT'"},
      {"SELECT CASE WHEN A = (SELECT MAX(A) FROM U) + 1 THEN 1 END FROM T", "parse error near '+'"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(SQL_SUCCEEDED(SQLPrepare(stmt_, text(c.sql), SQL_NTS))) << c.sql;
    const std::string message = first_message(SQL_HANDLE_STMT, stmt_);
    EXPECT_NE(message.find(c.message), std::string::npos) << c.sql << ": " << message;
  }
}

}  // namespace
}  // namespace tw::testing
