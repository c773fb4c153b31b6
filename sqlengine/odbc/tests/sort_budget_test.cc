// The sort's memory budget ("sort_mem_size" of the data source) through the
// driver manager: grouping, DISTINCT, ORDER BY and UNION, long values among
// them, give the same rows whether the sort stays in memory or spills to its
// files; within the budget no file is made at all.
#include <fstream>
#include <string>
#include <vector>

#include "sqlengine/odbc/tests/budget_sources.h"
#include "sqlengine/odbc/tests/odbc_fixture.h"

namespace tw::testing {
namespace {

// A long value of some thousand bytes; seeds repeat so that DISTINCT over
// long values has duplicates to drop.
std::string long_text(int seed) {
  std::string s;
  for (int i = 0; i < 1100 + 53 * seed; ++i) s += static_cast<char>('a' + (i * 11 + seed) % 26);
  return s + "#" + std::to_string(seed);
}

// W (ID, A, S, L) keyed by ID: 400 rows with NULLs and many duplicates in A,
// S and L, in an ID order that is not the order of any other column.
std::string table_file() {
  std::string f = "table W\ncolumn ID INTEGER NOT NULL\ncolumn A INTEGER\ncolumn S VARCHAR(12)\n"
                  "column L LONGVARCHAR\nkey ID\n";
  const char* names[] = {"pear", "apple", "fig", "Fig", "plum", "apple pie"};
  for (int i = 0; i < 400; ++i) {
    const int id = (i * 157) % 400 + 1;
    const int a = (i * 31) % 17;
    f += "row " + std::to_string(id) + "|" + (a == 5 ? std::string("\\N") : std::to_string(a - 3)) + "|" +
         (i % 13 == 0 ? std::string("\\N") : std::string(names[(i * 7) % 6])) + "|" +
         (i % 9 == 0 ? std::string("\\N") : long_text(i % 4)) + "\n";
  }
  return f;
}

const char* const kQueries[] = {
    "SELECT A, COUNT(*), SUM(ID), MIN(S), MAX(S) FROM W GROUP BY A",
    "SELECT S, A, COUNT(*) FROM W GROUP BY S, A HAVING COUNT(*) > 2",
    "SELECT A, COUNT(*) FROM W GROUP BY A ORDER BY 2 DESC, 1",
    "SELECT DISTINCT A, S FROM W",
    "SELECT DISTINCT S FROM W",
    "SELECT ID, A, S FROM W ORDER BY A DESC, S",
    "SELECT S, ID FROM W ORDER BY S",
    "SELECT A FROM W UNION SELECT ID FROM W WHERE ID < 40",
    "SELECT A, S FROM W UNION ALL SELECT ID, S FROM W WHERE ID > 390 ORDER BY 1",
    "SELECT ID, L FROM W ORDER BY A, ID",
    "SELECT DISTINCT A, L FROM W",
};

class SortBudgetTest : public OdbcTest {
 protected:
  void SetUp() override {
    OdbcTest::SetUp();
    std::ofstream(dir_.file("tables.txt")) << table_file();
    // The data sources: each budget in kilobytes ("" the default), over the
    // test's own folder or a folder that does not exist.
    write_ini(budget_sources("budget", {"", "1", "4", "64"}, dir_.file("tables.txt"), dir_.path().string(),
                             dir_.file("missing")));
  }

  static std::string name(const std::string& budget, bool missing) {
    return budget_source_name("budget", budget, missing);
  }

  // The rows of the first `count` queries as text (long values whole), or
  // the error met.
  std::vector<std::vector<std::string>> answers(const std::string& dsn, size_t count = std::size(kQueries)) {
    const std::vector<std::string> queries(std::begin(kQueries), std::begin(kQueries) + static_cast<long>(count));
    return query_answers(
        env_, dsn, queries,
        [](SQLHSTMT s, SQLUSMALLINT c, SQLSMALLINT, std::string* value) {
          std::vector<char> cell(8192, '\0');
          SQLLEN indicator = 0;
          SQLGetData(s, c, SQL_C_CHAR, cell.data(), static_cast<SQLLEN>(cell.size()), &indicator);
          *value = cell.data();
          return indicator != SQL_NULL_DATA;
        },
        [](SQLHSTMT s, bool fetch) {
          if (fetch) return "<fetch error: " + first_message(SQL_HANDLE_STMT, s) + ">";
          return "<error " + states(SQL_HANDLE_STMT, s).front() + ": " + first_message(SQL_HANDLE_STMT, s) + ">";
        });
  }
};

TEST_F(SortBudgetTest, EveryBudgetGivesTheSameRows) {
  const auto expected = answers(name("", false));
  ASSERT_EQ(expected.size(), std::size(kQueries));
  // The answers themselves: 17 groups of A (NULL among them), 400 ordered
  // rows, a UNION of the 17 values of A with 39 IDs, 12 of them values of A.
  EXPECT_EQ(expected[0].size(), 17u);
  EXPECT_EQ(expected[0][0].substr(0, 5), "NULL|");
  EXPECT_EQ(expected[5].size(), 400u);
  EXPECT_EQ(expected[9].size(), 400u);
  EXPECT_EQ(expected[7].size(), 44u);
  for (const auto& rows : expected) {
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].rfind("<", 0), std::string::npos) << rows[0];
  }
  // A long value read back whole by its row's key.
  EXPECT_NE(expected[9][0].find("#"), std::string::npos);
  for (const char* budget : {"1", "4", "64"}) {
    const auto got = answers(name(budget, false));
    for (size_t q = 0; q < std::size(kQueries); ++q) {
      EXPECT_EQ(got[q], expected[q]) << "budget " << budget << ": " << kQueries[q];
    }
  }
}

// The default budget keeps these sorts in memory: they run without any
// folder for their files. One kilobyte needs its files and fails without,
// every kind of sort (long values among the rows included), giving back
// what the rows held; only DISTINCT over S, which keeps one row for each of
// its seven values, stays within it.
TEST_F(SortBudgetTest, SortsWithinTheBudgetMakeNoFile) {
  const auto expected = answers(name("", false));
  EXPECT_EQ(answers(name("", true)), expected);
  const auto spilled = answers(name("1", true));
  for (size_t q = 0; q < std::size(kQueries); ++q) {
    if (std::string(kQueries[q]) == "SELECT DISTINCT S FROM W") {
      EXPECT_EQ(spilled[q], expected[q]);
      EXPECT_EQ(spilled[q].size(), 7u);
      continue;
    }
    ASSERT_EQ(spilled[q].size(), 1u) << kQueries[q];
    EXPECT_EQ(spilled[q][0].rfind("<error HY000", 0), 0u) << kQueries[q] << ": " << spilled[q][0];
  }
}

}  // namespace
}  // namespace tw::testing
