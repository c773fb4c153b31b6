// Long columns (LONGVARCHAR, LONGVARBINARY) in ORDER BY and UNION through
// the driver manager on the storage driver for tests: the sorted rows read
// their long values again by each row's key (key columns, row ids, 32-byte
// row keys), SQLGetData delivers them in pieces, and the rows match a plain
// model; a FROM item without key is refused.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sqlengine/odbc/tests/odbc_fixture.h"

namespace tw::testing {
namespace {

using Cell = std::optional<std::string>;  // nullopt: NULL
using Row = std::vector<Cell>;

// A long value of some thousand bytes, different for every seed, so that
// it crosses the re-read's 1024-byte pieces.
std::string long_text(int seed) {
  std::string s;
  for (int i = 0; i < 1400 + 97 * seed; ++i) s += static_cast<char>('a' + (i * 7 + seed) % 26);
  return s + "#" + std::to_string(seed);
}

// T (ID, A, L) keyed by ID; R (N, B) and S (K, M) without a declared key,
// so that the driver names their rows by row id or row key.
struct Model {
  std::vector<Row> t, r, s;
  Model() {
    const int a[] = {3, 1, 0, 3, 2, 0, 1};
    for (int i = 0; i < 7; ++i) {
      const int id = i + 1;
      t.push_back({std::to_string(id), a[i] == 0 ? Cell{} : Cell{std::to_string(a[i])},
                   id == 5 ? Cell{} : Cell{long_text(id)}});
    }
    for (int n : {4, 2, 9, 1}) r.push_back({std::to_string(n), n == 9 ? Cell{} : Cell{long_text(50 + n)}});
    // K 3 and 6 repeat rows of T (same long values); 10 and 8 are new.
    s.push_back({"10", Cell{long_text(10)}});
    s.push_back({"3", t[2][2]});
    s.push_back({"8", Cell{}});
    s.push_back({"6", t[5][2]});
  }
  std::string file() const {
    std::string f = "table T\ncolumn ID INTEGER NOT NULL\ncolumn A INTEGER\ncolumn L LONGVARCHAR\nkey ID\n";
    auto rows = [&f](const std::vector<Row>& rows) {
      for (const Row& row : rows) {
        f += "row ";
        for (size_t c = 0; c < row.size(); ++c) {
          if (c > 0) f += "|";
          f += row[c] ? *row[c] : std::string("\\N");
        }
        f += "\n";
      }
    };
    rows(t);
    f += "table R\ncolumn N INTEGER\ncolumn B LONGVARBINARY\n";
    rows(r);
    f += "table S\ncolumn K INTEGER\ncolumn M LONGVARCHAR\n";
    rows(s);
    return f;
  }
};

int number(const Cell& c) { return c ? std::stoi(*c) : -1; }

// Stable sort by the integer columns given (descending when asked).
std::vector<Row> order(std::vector<Row> rows, const std::vector<std::pair<int, bool>>& keys) {
  std::stable_sort(rows.begin(), rows.end(), [&](const Row& x, const Row& y) {
    for (const auto& [c, desc] : keys) {
      const int a = number(x[static_cast<size_t>(c)]), b = number(y[static_cast<size_t>(c)]);
      if (a != b) return desc ? a > b : a < b;
    }
    return false;
  });
  return rows;
}

std::vector<Row> pick(const std::vector<Row>& rows, const std::vector<int>& columns) {
  std::vector<Row> out;
  for (const Row& r : rows) {
    Row p;
    for (int c : columns) p.push_back(r[static_cast<size_t>(c)]);
    out.push_back(p);
  }
  return out;
}

std::vector<Row> concat(std::vector<Row> a, const std::vector<Row>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// UNION without ALL over (number, long) rows: each number once, ascending
// (the model's repeated numbers carry equal long values).
std::vector<Row> union_rows(const std::vector<Row>& rows) {
  std::vector<Row> out;
  for (const Row& r : order(rows, {{0, false}})) {
    if (out.empty() || out.back()[0] != r[0]) out.push_back(r);
  }
  return out;
}

// Rows of one column, each value once, in ascending order with NULL first
// (the model's long values differ in their first character).
std::vector<Row> distinct_cells(const std::vector<Row>& rows) {
  std::set<Cell> cells;
  for (const Row& r : rows) cells.insert(r[0]);
  std::vector<Row> out;
  for (const Cell& c : cells) out.push_back({c});
  return out;
}

class LongOrderingTest : public OdbcTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    OdbcTest::SetUp();
    std::ofstream(dir_.file("tables.txt")) << model_.file();
    write_ini("[twlong]\nDriver=Tarnwick\nRDICount=1\ntarget_string1=TARGETDSN=t1;ROWKEY=" +
              std::string(GetParam()) + ";TABLEFILE=" + dir_.file("tables.txt") + "\ntarget_driver1=" +
              kTestStorageDriver + "\nschema_path=" + dir_.path().string() + "\nblob_path=" +
              dir_.path().string() + "\n");
    const SQLRETURN rc = SQLConnect(dbc_, text("twlong"), SQL_NTS, nullptr, 0, nullptr, 0);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << first_message(SQL_HANDLE_DBC, dbc_);
    stmt_ = statement();
  }

  // One column read with SQLGetData in pieces of `piece` bytes; every piece
  // but the last must come with truncation (01004).
  Cell column(SQLUSMALLINT c, SQLSMALLINT c_type, SQLLEN piece, std::string* fault) {
    std::string value;
    std::vector<char> buffer(static_cast<size_t>(piece));
    const SQLLEN room = c_type == SQL_C_CHAR ? piece - 1 : piece;
    for (;;) {
      SQLLEN indicator = 0;
      const SQLRETURN rc = SQLGetData(stmt_, c, c_type, buffer.data(), piece, &indicator);
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc)) {
        *fault = std::string("SQLGetData: ") + first_message(SQL_HANDLE_STMT, stmt_);
        return Cell{};
      }
      if (indicator == SQL_NULL_DATA) return Cell{};
      const SQLLEN got = rc == SQL_SUCCESS_WITH_INFO ? room : indicator;
      if (rc == SQL_SUCCESS_WITH_INFO && (indicator != SQL_NO_TOTAL && indicator <= room)) {
        *fault = std::string("a truncated piece with only ") + std::to_string(indicator) + " bytes left";
      }
      value.append(buffer.data(), static_cast<size_t>(got));
      if (rc == SQL_SUCCESS) break;
    }
    return value;
  }

  // The rows of the query, long columns (types -1 and -4) read in pieces.
  std::vector<Row> query(const std::string& sql, std::string* fault) {
    std::vector<Row> rows;
    SQLRETURN rc = SQLExecDirect(stmt_, text(sql.c_str()), SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) {
      *fault = std::string("execute: ") + first_message(SQL_HANDLE_STMT, stmt_);
      return rows;
    }
    SQLSMALLINT columns = 0;
    SQLNumResultCols(stmt_, &columns);
    while ((rc = SQLFetch(stmt_)) != SQL_NO_DATA) {
      if (!SQL_SUCCEEDED(rc)) {
        *fault = std::string("fetch: ") + first_message(SQL_HANDLE_STMT, stmt_);
        break;
      }
      Row row;
      for (SQLUSMALLINT c = 1; c <= columns; ++c) {
        SQLSMALLINT type = 0;
        SQLDescribeCol(stmt_, c, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr);
        const bool is_long = type == SQL_LONGVARCHAR || type == SQL_LONGVARBINARY;
        row.push_back(column(c, type == SQL_LONGVARBINARY ? SQL_C_BINARY : SQL_C_CHAR, is_long ? 300 : 64, fault));
      }
      rows.push_back(row);
    }
    SQLCloseCursor(stmt_);
    return rows;
  }

  Model model_;
  SQLHSTMT stmt_ = nullptr;
};

constexpr int ID = 0, A = 1, L = 2;

std::string shown(const std::vector<Row>& rows) {
  std::string out;
  for (const Row& r : rows) {
    for (size_t c = 0; c < r.size(); ++c) {
      const std::string v = r[c] ? *r[c] : "NULL";
      if (c > 0) out += "|";
      out += v.size() > 12 ? v.substr(0, 4) + "..." + v.substr(v.size() - 6) : v;
    }
    out += "\n";
  }
  return out;
}

TEST_P(LongOrderingTest, SortedRowsReadTheirLongValuesAgainByKey) {
  const Model& m = model_;
  const std::vector<Row> t_id_l = pick(m.t, {ID, L});
  std::vector<Row> a_above_1;
  std::copy_if(m.t.begin(), m.t.end(), std::back_inserter(a_above_1), [](const Row& r) { return number(r[A]) > 1; });
  struct Case {
    const char* sql;
    std::vector<Row> expected;
  };
  const Case cases[] = {
      // Key columns: a long column after, before and between other columns.
      {"SELECT ID, L FROM T ORDER BY A DESC, ID", pick(order(m.t, {{A, true}, {ID, false}}), {ID, L})},
      {"SELECT L, ID FROM T ORDER BY ID DESC", pick(order(m.t, {{ID, true}}), {L, ID})},
      {"SELECT A, L, ID FROM T WHERE A > 1 ORDER BY 3 DESC", pick(order(a_above_1, {{ID, true}}), {A, L, ID})},
      // Row ids or row keys; a LONGVARBINARY column.
      {"SELECT N, B FROM R ORDER BY N", order(m.r, {{0, false}})},
      {"SELECT B, N FROM R ORDER BY N DESC", pick(order(m.r, {{0, true}}), {1, 0})},
      // UNION: every branch re-read from its own table.
      {"SELECT ID, L FROM T UNION SELECT K, M FROM S", union_rows(concat(t_id_l, m.s))},
      {"SELECT K, M FROM S UNION SELECT ID, L FROM T ORDER BY 1 DESC",
       order(union_rows(concat(m.s, t_id_l)), {{0, true}})},
      {"SELECT ID, L FROM T UNION ALL SELECT K, M FROM S ORDER BY 1", order(concat(t_id_l, m.s), {{0, false}})},
      // Long values alone: compared whole (NULLs one row, first), each row's
      // value read again by key.
      {"SELECT L FROM T UNION SELECT M FROM S", distinct_cells(concat(pick(m.t, {L}), pick(m.s, {1})))},
      {"SELECT DISTINCT L FROM T", distinct_cells(pick(m.t, {L}))},
      {"SELECT DISTINCT M FROM S", distinct_cells(pick(m.s, {1}))},
      {"SELECT DISTINCT N, B FROM R", order(m.r, {{0, false}})},
      // GROUP BY a long value: its groups in order, each value read again
      // by the key of a row of its group.
      {"SELECT L FROM T GROUP BY L", distinct_cells(pick(m.t, {L}))},
      {"SELECT B FROM R GROUP BY B", distinct_cells(pick(m.r, {1}))},
      {"SELECT M FROM S GROUP BY M HAVING COUNT(*) = 1", distinct_cells(pick(m.s, {1}))},
      // Two FROM tables, a long column of each.
      {"SELECT T.ID, S.M, T.L FROM T, S WHERE T.ID = S.K ORDER BY T.ID DESC",
       {{"6", m.s[3][1], m.t[5][L]}, {"3", m.s[1][1], m.t[2][L]}}},
      {"SELECT S.K, T.L FROM S, T WHERE T.A = 3 ORDER BY S.K, T.ID",
       [&] {
         std::vector<Row> rows;
         for (const Row& s : order(m.s, {{0, false}})) {
           for (const Row& t : m.t) {
             if (number(t[A]) == 3) rows.push_back({s[0], t[L]});
           }
         }
         return rows;
       }()},
  };
  for (const Case& c : cases) {
    std::string fault;
    const std::vector<Row>& expected = c.expected;
    const std::vector<Row> rows = query(c.sql, &fault);
    EXPECT_EQ(fault, "") << c.sql;
    EXPECT_EQ(shown(rows), shown(expected)) << c.sql;
    EXPECT_TRUE(rows == expected) << c.sql;
  }
}

// A FROM item without key (a derived table, a view) leaves no way to read
// the long value again, and a long value is never a sort key: execution
// fails.
TEST_P(LongOrderingTest, LongColumnOverAFromItemWithoutKeyIsRefused) {
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt_, text("CREATE VIEW VR AS SELECT N, B FROM R"), SQL_NTS)))
      << first_message(SQL_HANDLE_STMT, stmt_);
  const struct {
    const char* sql;
    const char* message;
  } cases[] = {
      {"SELECT X.N, X.B FROM (SELECT N, B FROM R) X ORDER BY 1",
       "General error: Unable to ORDER a rowset with LONG types and no primary key information"},
      {"SELECT X.N, X.B FROM (SELECT N, B FROM R) X UNION SELECT N, B FROM R",
       "General error: Unable to UNION a rowset with LONG types and no primary key information"},
      {"SELECT N, B FROM R UNION SELECT X.N, X.B FROM (SELECT N, B FROM R) X ORDER BY 1",
       "General error: Unable to ORDER a rowset with LONG types and no primary key information"},
      {"SELECT N, B FROM VR ORDER BY N",
       "General error: Unable to ORDER a rowset with LONG types and no primary key information"},
      {"SELECT N, B FROM VR UNION SELECT N, B FROM R",
       "General error: Unable to UNION a rowset with LONG types and no primary key information"},
      // A long value is no sort key, whatever keys its table has.
      {"SELECT ID, L FROM T ORDER BY 2", "General error: LONG values cannot be ORDER BY keys"},
  };
  for (const auto& c : cases) {
    std::string fault;
    query(c.sql, &fault);
    EXPECT_NE(fault.find(c.message), std::string::npos) << c.sql << ": " << fault;
    EXPECT_EQ(fault.rfind("execute: ", 0), 0u) << c.sql << ": " << fault;
  }
}

INSTANTIATE_TEST_SUITE_P(RowNames, LongOrderingTest, ::testing::Values("4", "32"));

}  // namespace
}  // namespace tw::testing
