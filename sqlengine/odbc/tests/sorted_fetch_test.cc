// Sorted rows over real ISAM files: the storage driver's own dictionary,
// whose columns are read on demand, under ORDER BY, UNION and DISTINCT.
// Columns of the row go into the sort without being evaluated and short
// texts are copied once into their column's room; each query's rows must be
// those of the same query whose select items are expressions (evaluated
// into the sort as before), and a permutation of the unsorted rows.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "sqlengine/odbc/tests/odbc_fixture.h"

namespace tw::testing {
namespace {

inline const char* kPelagoStorageDriver = TW_PELAGO_RDI_PATH;
inline const char* kPelagoTypes = TW_PELAGO_DT_PATH;

// A text of some hundred to a few thousand bytes; seeds repeat, so that
// long values tie too.
std::string long_text(int seed) {
  std::string s;
  for (int i = 0; i < 300 + 411 * seed; ++i) s += static_cast<char>('a' + (i * 7 + seed) % 26);
  return s + "#" + std::to_string(seed);
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Row i of T: NULLs in every column but ID at different strides, few
// distinct values (ties), texts shorter than their columns, the empty text.
std::string insert_row(int i) {
  const char* texts[] = {"pear", "apple", "fig", "Fig", "", "apple pie", "zz"};
  const char* chars[] = {"ab", "abcde", "x", "ab"};
  char number[32];
  std::snprintf(number, sizeof number, "%.2f", ((i * 11) % 21 - 10) / 4.0);
  char day[32];
  std::snprintf(day, sizeof day, "{d '2024-01-%02d'}", 1 + i % 9);
  auto value = [i](int stride, const std::string& v) { return i % stride == 0 ? std::string("NULL") : v; };
  return "INSERT INTO T VALUES (" + std::to_string(i) + ", " + value(6, std::to_string((i * 7) % 5 - 2)) + ", " +
         value(7, quoted(texts[(i * 3) % 7])) + ", " + value(5, std::to_string(((i * 13) % 9 - 4) * 0.25)) + ", " +
         value(8, number) + ", " + value(9, day) + ", " + value(4, quoted(long_text(i % 3))) + ", " +
         value(10, quoted(chars[i % 4])) + ", " + std::to_string(i % 3 - 1) + ")";
}

class SortedFetchTest : public OdbcTest {
 public:
  void SetUp() override {
    OdbcTest::SetUp();
    for (const char* sub : {"schema", "data", "engine"}) std::filesystem::create_directories(dir_.file(sub));
    write_ini("[isam]\nDriver=Tarnwick\nRDICount=1\ntarget_driver1=" + std::string(kPelagoStorageDriver) +
              "\ntarget_string1=schema_path=" + dir_.file("schema") + ";data_path=" + dir_.file("data") +
              ";dtcount=1;dtlibrary1=" + kPelagoTypes + "\nproduct_adapter=0\ntmp_path=" + dir_.file("data") +
              "/\nschema_path=" + dir_.file("engine") +
              "\nowner_password=Secret1\npassword_key=k3yk3y12\nmanager_password=Manager1\n" + settings() + "\n");
    const SQLRETURN rc = SQLConnect(dbc_, text("isam"), SQL_NTS, text("dbo"), SQL_NTS, text("Secret1"), SQL_NTS);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << first_message(SQL_HANDLE_DBC, dbc_);
    s_ = statement();
    exec("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, A INTEGER, S VARCHAR(12), D DOUBLE PRECISION, "
         "N NUMERIC(9,2), DT DATE, L LONG VARCHAR, C CHAR(5), B SMALLINT)");
    for (int i = 1; i <= 150; ++i) exec(insert_row(i));
  }

  void TearDown() override {
    if (s_ != nullptr) SQLFreeHandle(SQL_HANDLE_STMT, s_);
    OdbcTest::TearDown();
  }

  // More lines of the data source.
  virtual std::string settings() const { return ""; }

  void exec(const std::string& sql) {
    const SQLRETURN rc = SQLExecDirect(s_, text(sql.c_str()), SQL_NTS);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << sql << ": " << first_message(SQL_HANDLE_STMT, s_);
    SQLFreeStmt(s_, SQL_CLOSE);
  }

  // Every row as text, every column read with SQLGetData (long values whole).
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    SQLRETURN rc = SQLExecDirect(s_, text(sql.c_str()), SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) return {"<error " + first_message(SQL_HANDLE_STMT, s_) + ">"};
    SQLSMALLINT columns = 0;
    SQLNumResultCols(s_, &columns);
    while ((rc = SQLFetch(s_)) != SQL_NO_DATA) {
      if (!SQL_SUCCEEDED(rc)) {
        out.push_back("<fetch error " + first_message(SQL_HANDLE_STMT, s_) + ">");
        break;
      }
      std::string row;
      for (SQLUSMALLINT c = 1; c <= columns; ++c) {
        std::vector<char> cell(4096, '\0');
        SQLLEN indicator = 0;
        const SQLRETURN got = SQLGetData(s_, c, SQL_C_CHAR, cell.data(), static_cast<SQLLEN>(cell.size()), &indicator);
        row += (c > 1 ? "|" : "") +
               (!SQL_SUCCEEDED(got) ? "<error>" : indicator == SQL_NULL_DATA ? "NULL" : std::string(cell.data()));
      }
      out.push_back(row);
    }
    SQLFreeStmt(s_, SQL_CLOSE);
    return out;
  }

  static std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }

  SQLHSTMT s_ = nullptr;
};

// A sort budget of 1 KB: every query's rows go through the spool and the
// sorted runs.
class SpilledSortedFetchTest : public SortedFetchTest {
 protected:
  std::string settings() const override { return "sort_mem_size=1\n"; }
};

void check_row_columns_sort_as_evaluated_copies(SortedFetchTest& t);

TEST_F(SortedFetchTest, ColumnsOfTheRowSortAsTheirEvaluatedCopies) { check_row_columns_sort_as_evaluated_copies(*this); }

TEST_F(SpilledSortedFetchTest, ColumnsOfTheRowSortAsTheirEvaluatedCopies) {
  check_row_columns_sort_as_evaluated_copies(*this);
}

void check_row_columns_sort_as_evaluated_copies(SortedFetchTest& t) {
  struct Case {
    const char* columns;    // the query over plain columns
    const char* evaluated;  // the same query with the items as expressions
    const char* unsorted;   // its rows without the sort; nullptr: not compared
  };
  const std::vector<Case> cases = {
      // Every type, NULLs first ascending and last descending, ties.
      {"SELECT ID, A, S, D, N, DT, C, B FROM T ORDER BY 2 DESC, 3, 8, 1",
       "SELECT ID + 0, COALESCE(A, A), COALESCE(S, S), COALESCE(D, D), COALESCE(N, N), COALESCE(DT, DT), "
       "COALESCE(C, C), COALESCE(B, B) FROM T ORDER BY 2 DESC, 3, 8, 1",
       "SELECT ID, A, S, D, N, DT, C, B FROM T"},
      {"SELECT S, D, ID FROM T ORDER BY 1 DESC, 2, 3",
       "SELECT COALESCE(S, S), COALESCE(D, D), ID + 0 FROM T ORDER BY 1 DESC, 2, 3", "SELECT S, D, ID FROM T"},
      // Ties left in whatever order the sort gives them: compared as sets.
      {"SELECT A, C FROM T ORDER BY 1", "SELECT COALESCE(A, A), COALESCE(C, C) FROM T ORDER BY 1",
       "SELECT A, C FROM T"},
      // Long values are read again by the row's key; the short ones beside them.
      {"SELECT ID, L, S FROM T ORDER BY 3 DESC, 1", "SELECT ID + 0, L, COALESCE(S, S) FROM T ORDER BY 3 DESC, 1",
       "SELECT ID, L, S FROM T"},
      {"SELECT N, DT, ID FROM T WHERE A > 0 ORDER BY 1 DESC, 2, 3",
       "SELECT COALESCE(N, N), COALESCE(DT, DT), ID + 0 FROM T WHERE A > 0 ORDER BY 1 DESC, 2, 3",
       "SELECT N, DT, ID FROM T WHERE A > 0"},
      // A key outside the select list is evaluated over the row.
      {"SELECT ID, S FROM T ORDER BY A DESC, ID", "SELECT ID + 0, COALESCE(S, S) FROM T ORDER BY A DESC, ID",
       "SELECT ID, S FROM T"},
      // Two tables of one row.
      {"SELECT T1.ID, T2.S, T1.C FROM T T1, T T2 WHERE T2.ID = T1.ID + 1 ORDER BY 2, 3 DESC, 1",
       "SELECT T1.ID + 0, COALESCE(T2.S, T2.S), COALESCE(T1.C, T1.C) FROM T T1, T T2 WHERE T2.ID = T1.ID + 1 "
       "ORDER BY 2, 3 DESC, 1",
       "SELECT T1.ID, T2.S, T1.C FROM T T1, T T2 WHERE T2.ID = T1.ID + 1"},
      // The null-supplying side of an outer join.
      {"SELECT T1.ID, T2.S, T2.A FROM T T1 LEFT OUTER JOIN T T2 ON T2.ID = T1.ID + 140 ORDER BY 2 DESC, 1",
       "SELECT T1.ID + 0, COALESCE(T2.S, T2.S), COALESCE(T2.A, T2.A) FROM T T1 LEFT OUTER JOIN T T2 "
       "ON T2.ID = T1.ID + 140 ORDER BY 2 DESC, 1",
       "SELECT T1.ID, T2.S, T2.A FROM T T1 LEFT OUTER JOIN T T2 ON T2.ID = T1.ID + 140"},
      // Duplicate removal, with and without ORDER BY, and DISTINCT's own sort.
      {"SELECT A, S FROM T UNION SELECT B, C FROM T ORDER BY 2 DESC, 1",
       "SELECT COALESCE(A, A), COALESCE(S, S) FROM T UNION SELECT COALESCE(B, B), COALESCE(C, C) FROM T "
       "ORDER BY 2 DESC, 1",
       nullptr},
      {"SELECT S, A FROM T UNION SELECT C, B FROM T",
       "SELECT COALESCE(S, S), COALESCE(A, A) FROM T UNION SELECT COALESCE(C, C), COALESCE(B, B) FROM T", nullptr},
      {"SELECT A, S FROM T UNION ALL SELECT B, C FROM T WHERE ID < 20 ORDER BY 1 DESC, 2",
       "SELECT COALESCE(A, A), COALESCE(S, S) FROM T UNION ALL SELECT COALESCE(B, B), COALESCE(C, C) FROM T "
       "WHERE ID < 20 ORDER BY 1 DESC, 2",
       nullptr},
      {"SELECT DISTINCT S, B FROM T ORDER BY 1 DESC, 2",
       "SELECT DISTINCT COALESCE(S, S), COALESCE(B, B) FROM T ORDER BY 1 DESC, 2", nullptr},
      // Grouped rows: the group's columns come back into the row.
      {"SELECT A, COUNT(*), MIN(S) FROM T GROUP BY A ORDER BY 2 DESC, 1",
       "SELECT COALESCE(A, A), COUNT(*), MIN(S) FROM T GROUP BY A ORDER BY 2 DESC, 1", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    const std::vector<std::string> got = t.rows(c.columns);
    ASSERT_FALSE(got.empty());
    ASSERT_EQ(got.front().find("<error"), std::string::npos) << got.front();
    const std::vector<std::string> expected = t.rows(c.evaluated);
    // A query whose keys tie keeps its ties in no set order.
    const bool total = std::string(c.columns) != "SELECT A, C FROM T ORDER BY 1";
    if (total) {
      EXPECT_EQ(got, expected);
    } else {
      EXPECT_EQ(SortedFetchTest::sorted(got), SortedFetchTest::sorted(expected));
      // NULL lowest, then the integers rising.
      auto key = [](const std::string& row) {
        const std::string a = row.substr(0, row.find('|'));
        return a == "NULL" ? std::pair<int, long>{0, 0} : std::pair<int, long>{1, std::stol(a)};
      };
      EXPECT_TRUE(std::is_sorted(got.begin(), got.end(),
                                 [&](const std::string& x, const std::string& y) { return key(x) < key(y); }));
    }
    if (c.unsorted != nullptr) {
      EXPECT_EQ(SortedFetchTest::sorted(got), SortedFetchTest::sorted(t.rows(c.unsorted)));
    }
  }
}

}  // namespace
}  // namespace tw::testing
