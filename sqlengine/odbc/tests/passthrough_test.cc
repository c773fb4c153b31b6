// Pass-through through the driver manager: over the test storage driver that
// takes whole queries, a forward-only query reaches the driver whole (its
// call log shows the statement as SQL) and gives the rows that the engine's
// own run of the same query gives with a scrollable cursor; a query the
// driver declines, and any query on a target with pass-through disabled, is
// run by the engine.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "sqlengine/odbc/tests/odbc_fixture.h"

namespace tw::testing {
namespace {

const char* kPrepareDriver = TW_TESTRDI_PREPARE_PATH;

// The call log of the driver that takes whole queries.
std::string prepare_log() {
  void* h = dlopen(kPrepareDriver, RTLD_NOW | RTLD_NOLOAD);
  if (h == nullptr) return "";
  auto log = reinterpret_cast<const char* (*)()>(dlsym(h, "testrdi_call_log"));
  std::string text = log != nullptr ? log() : "";
  dlclose(h);
  return text;
}

class PassThroughTest : public OdbcTest {
 protected:
  void SetUp() override {
    OdbcTest::SetUp();
    std::ofstream(dir_.file("tables.txt"))
        << "table T\ncolumn ID INTEGER NOT NULL\ncolumn A INTEGER\ncolumn D DOUBLE\ncolumn S VARCHAR(10)\n"
        << "key ID\nrow 1|3|2.5|pear\nrow 2|1|\\N|apple\nrow 3|\\N|1.5|fig\nrow 4|3|-1|\\N\nrow 5|2|0.25|plum\n";
  }

  void use(const std::string& extra) {
    write_ini("[twpt]\nDriver=Tarnwick\nRDICount=1\ntarget_string1=TARGETDSN=t1;TABLEFILE=" +
              dir_.file("tables.txt") + extra + "\ntarget_driver1=" + kPrepareDriver +
              "\nschema_path=" + dir_.path().string() + "\n");
    const SQLRETURN rc = SQLConnect(dbc_, text("twpt"), SQL_NTS, nullptr, 0, nullptr, 0);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << first_message(SQL_HANDLE_DBC, dbc_);
  }

  // Every row of the query, columns read as text and joined by "|".
  std::vector<std::string> rows(const std::string& sql, bool scrollable) {
    SQLHSTMT s = statement();
    if (scrollable) {
      SQLSetStmtAttr(s, SQL_ATTR_CURSOR_SCROLLABLE, reinterpret_cast<SQLPOINTER>(SQL_SCROLLABLE), 0);
    }
    std::vector<std::string> out;
    if (!SQL_SUCCEEDED(SQLExecDirect(s, text(sql.c_str()), SQL_NTS))) {
      out.push_back("<error " + first_message(SQL_HANDLE_STMT, s) + ">");
    } else {
      SQLSMALLINT n = 0;
      SQLNumResultCols(s, &n);
      SQLRETURN rc;
      while ((rc = SQLFetch(s)) != SQL_NO_DATA) {
        if (!SQL_SUCCEEDED(rc)) {
          out.push_back("<fetch error " + first_message(SQL_HANDLE_STMT, s) + ">");
          break;
        }
        std::string row;
        for (SQLUSMALLINT c = 1; c <= n; ++c) {
          char cell[64] = {};
          SQLLEN length = 0;
          SQLGetData(s, c, SQL_C_CHAR, cell, sizeof cell, &length);
          row += (c > 1 ? "|" : "") + (length == SQL_NULL_DATA ? std::string("NULL") : std::string(cell));
        }
        out.push_back(row);
      }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return out;
  }

  // The log lines of RDIPrepare written since the given length of the log.
  static std::vector<std::string> prepares_since(std::size_t from) {
    std::vector<std::string> lines;
    const std::string log = prepare_log().substr(from);
    std::size_t start = 0;
    while (start < log.size()) {
      const std::size_t end = log.find('\n', start);
      const std::string line = log.substr(start, end == std::string::npos ? end : end - start);
      if (line.find("RDIPrepare") != std::string::npos) lines.push_back(line.substr(line.find(' ') + 1));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return lines;
  }
};

TEST_F(PassThroughTest, AQueryReachesTheDriverWholeAndGivesTheEnginesRows) {
  use("");
  struct Case {
    const char* sql;
    std::vector<std::string> prepared;  // the driver's log of the forward-only run
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"SELECT * FROM T",
       {"RDIPrepare table=T link=2 sql=' SELECT *  FROM T'", "RDIPrepare rows=5"},
       {"1|3|2.5|pear", "2|1|NULL|apple", "3|NULL|1.5|fig", "4|3|-1|NULL", "5|2|0.25|plum"}},
      {"SELECT S, ID FROM T WHERE A >= 2 AND D < 2",
       {"RDIPrepare table=T link=2 sql=' SELECT S, ID FROM T WHERE ( ( A >= 2  ) AND ( D < 2  ))'",
        "RDIPrepare rows=2"},
       {"NULL|4", "plum|5"}},
      // Not taken by this driver: the engine runs it.
      {"SELECT COUNT(*), MAX(D) FROM T",
       {"RDIPrepare table=T link=2 sql=' SELECT  COUNT(*) ,  MAX( ALL D )  FROM T'"},
       {"5|2.5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    std::size_t before = prepare_log().size();
    EXPECT_EQ(rows(c.sql, false), c.rows);
    EXPECT_EQ(prepares_since(before), c.prepared);
    // A scrollable cursor is never passed through: the engine's own run.
    before = prepare_log().size();
    EXPECT_EQ(rows(c.sql, true), c.rows);
    EXPECT_EQ(prepares_since(before), std::vector<std::string>{});
  }
}

TEST_F(PassThroughTest, RowsetsOfBoundColumnsAreFilledRowByRow) {
  use("");
  SQLHSTMT s = statement();
  SQLINTEGER ids[2] = {};
  char names[2][8] = {};
  SQLLEN id_ind[2] = {}, name_ind[2] = {};
  SQLULEN fetched = 0;
  ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(s, 1, SQL_C_SLONG, ids, 0, id_ind), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(s, 2, SQL_C_CHAR, names, sizeof names[0], name_ind), SQL_SUCCESS);
  const std::size_t before = prepare_log().size();
  ASSERT_EQ(SQLExecDirect(s, text("SELECT ID, S FROM T WHERE ID > 1"), SQL_NTS), SQL_SUCCESS);
  std::vector<std::string> got;
  while (SQL_SUCCEEDED(SQLFetch(s))) {
    for (SQLULEN r = 0; r < fetched; ++r) {
      got.push_back(std::to_string(ids[r]) + "|" + (name_ind[r] == SQL_NULL_DATA ? "NULL" : names[r]));
    }
  }
  EXPECT_EQ(got, (std::vector<std::string>{"2|apple", "3|fig", "4|NULL", "5|plum"}));
  EXPECT_EQ(prepares_since(before).size(), 2u);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

TEST_F(PassThroughTest, ATargetWithPassThroughDisabledIsNeverAsked) {
  use(";DISABLEPT=1");
  EXPECT_EQ(rows("SELECT ID, S FROM T WHERE ID = 2", false), std::vector<std::string>{"2|apple"});
  EXPECT_EQ(prepares_since(0), std::vector<std::string>{});
}

}  // namespace
}  // namespace tw::testing
