// The evaluator's tables of expressions, conditions and scalar functions run
// as queries through the driver manager over tables of the test storage
// driver holding the same rows, values read with SQLGetData as SQL_C_CHAR;
// and the set functions without GROUP BY over a table of rows, checked
// against a model computed here from the same rows.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "sqlengine/executor/tests/expression_cases.h"
#include "sqlengine/odbc/tests/odbc_fixture.h"

namespace tw::testing {
namespace {

using Cell = std::optional<std::string>;  // nullopt is NULL

// The declaration of a table holding one row; columns the storage driver
// cannot declare are left out (no query of the tables reads them).
std::string row_table(const char* name, std::span<const cases::RowColumn> row) {
  std::string columns = "table ";
  columns += name;
  columns += '\n';
  std::string values = "row ";
  bool first = true;
  for (const cases::RowColumn& c : row) {
    if (!cases::declarable(c.type)) continue;
    columns += "column ";
    columns += c.name;
    columns += c.type == cases::ColumnType::kInteger  ? " INTEGER\n"
               : c.type == cases::ColumnType::kDouble ? " DOUBLE\n"
                                                      : " VARCHAR(64)\n";
    if (!first) values += '|';
    first = false;
    values += c.text != nullptr ? c.text : "\\N";
  }
  return columns + values + "\n";
}

// The rows of the set-function table S (E has its columns and no row).
struct SetRow {
  std::optional<int> i;
  std::optional<double> d;
  std::optional<std::string> v;
};
const SetRow kSetRows[] = {
    {1, 0.5, "b"}, {std::nullopt, std::nullopt, std::nullopt}, {3, 0.25, "ab"},
    {3, 0.25, "ab"}, {2, std::nullopt, "c"}, {-4, 1.125, std::nullopt},
};

std::string set_tables() {
  std::ostringstream out;
  out << "table S\ncolumn I INTEGER\ncolumn D DOUBLE\ncolumn V VARCHAR(8)\n";
  for (const SetRow& r : kSetRows) {
    out << "row " << (r.i ? std::to_string(*r.i) : "\\N") << '|';
    if (r.d) {
      out << *r.d;
    } else {
      out << "\\N";
    }
    out << '|' << (r.v ? *r.v : "\\N") << '\n';
  }
  out << "table E\ncolumn I INTEGER\ncolumn D DOUBLE\ncolumn V VARCHAR(8)\n";
  out << "table O\ncolumn I INTEGER\nrow 2147483647\nrow 1\nrow -5\n";
  return out.str();
}

// A value's text in one form for comparison, by the SQL type it has. The
// in-process literal text quotes texts (doubling inner quotes); SQL_C_CHAR
// delivers them bare. SQL_C_CHAR delivers a double in the shortest form that
// reads back as the same double, where the model below prints 17 digits:
// doubles compare as the double their text reads back as, which is exact.
std::string normalised(const std::string& text, SQLSMALLINT type) {
  if (text == "NULL") return text;
  if (type == SQL_CHAR || type == SQL_VARCHAR || type == SQL_LONGVARCHAR) {
    if (text.size() < 2 || text.front() != '\'') return text;
    std::string out;
    for (std::size_t k = 1; k + 1 < text.size(); ++k) {
      out += text[k];
      if (text[k] == '\'' && text[k + 1] == '\'') ++k;
    }
    return out;
  }
  if (type == SQL_DOUBLE || type == SQL_FLOAT || type == SQL_REAL) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", std::strtod(text.c_str(), nullptr));
    return buffer;
  }
  return text;
}

// What a query gave: the first column's SQL type and values, or the first
// SQLSTATE and where it came (prepare, execute or fetch).
struct Answer {
  SQLSMALLINT type = 0;
  std::vector<Cell> values;
  std::string sqlstate;
  std::string stage;
  std::vector<std::string> states;
  std::string message;
};

// The SQL type a value type of the evaluator is described as.
SQLSMALLINT described_type(int32_t value_type) {
  switch (value_type) {
    case TW_VALUE_INTEGER: return SQL_INTEGER;
    case TW_VALUE_DOUBLE: return SQL_DOUBLE;
    case TW_VALUE_CHAR: return SQL_VARCHAR;
    default: return 0;
  }
}

class ExpressionQueryTest : public OdbcTest {
 protected:
  void SetUp() override {
    OdbcTest::SetUp();
    std::ofstream(dir_.file("tables.txt"))
        << row_table("T", cases::kEvaluatorRow) << row_table("F", cases::kFunctionsRow)
        << set_tables();
    write_ini("[twtables]\nDriver=Tarnwick\nRDICount=1\ntarget_string1=TARGETDSN=t1;TABLEFILE=" +
              dir_.file("tables.txt") + "\ntarget_driver1=" + kTestStorageDriver +
              "\nschema_path=" + dir_.path().string() + "\n");
    const SQLRETURN rc = SQLConnect(dbc_, text("twtables"), SQL_NTS, nullptr, 0, nullptr, 0);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << first_message(SQL_HANDLE_DBC, dbc_);
  }

  // Prepares, executes and fetches every row of the query, the first
  // column read with SQLGetData as SQL_C_CHAR, or bound to SQL_C_CHAR.
  Answer run(const std::string& sql, bool bound = false) {
    Answer a;
    SQLHSTMT s = statement();
    auto failed = [&](const char* stage) {
      a.stage = stage;
      a.states = states(SQL_HANDLE_STMT, s);
      a.sqlstate = a.states.empty() ? "?" : a.states.front();
      a.message = first_message(SQL_HANDLE_STMT, s);
    };
    if (!SQL_SUCCEEDED(SQLPrepare(s, text(sql.c_str()), SQL_NTS))) {
      failed("prepare");
    } else if (!SQL_SUCCEEDED(SQLExecute(s))) {
      failed("execute");
    } else {
      SQLULEN size = 0;
      SQLSMALLINT digits = 0, nullable = 0, length = 0;
      SQLCHAR name[64];
      EXPECT_EQ(SQLDescribeCol(s, 1, name, sizeof name, &length, &a.type, &size, &digits, &nullable),
                SQL_SUCCESS)
          << sql;
      char buffer[512] = {};
      SQLLEN indicator = 0;
      if (bound) {
        EXPECT_EQ(SQLBindCol(s, 1, SQL_C_CHAR, buffer, sizeof buffer, &indicator), SQL_SUCCESS);
      }
      for (;;) {
        const SQLRETURN rc = SQLFetch(s);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) {
          failed("fetch");
          break;
        }
        if (!bound && !SQL_SUCCEEDED(SQLGetData(s, 1, SQL_C_CHAR, buffer, sizeof buffer, &indicator))) {
          failed("getdata");
          break;
        }
        a.values.push_back(indicator == SQL_NULL_DATA ? Cell{} : Cell{buffer});
      }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return a;
  }

  // One value of a one-row query, "NULL" for NULL; "<error>" otherwise.
  static std::string single(const Answer& a) {
    if (!a.sqlstate.empty() || a.values.size() != 1) return "<error>";
    return a.values.front() ? *a.values.front() : "NULL";
  }

  // Checks a value case: the value read both ways, or its SQLSTATE. A
  // select-list value is evaluated when it is delivered: an error comes at
  // execute or fetch for a bound column, and may come at SQLGetData for an
  // unbound one. The text is compared in the form of the type given (the
  // in-process type of the case), or of the type described.
  void expect_value(const std::string& sql, const char* value, const char* sqlstate,
                    SQLSMALLINT type = 0) {
    for (const bool bound : {false, true}) {
      const Answer a = run(sql, bound);
      const std::string how = bound ? " (bound)" : " (SQLGetData)";
      if (sqlstate[0] != '\0') {
        EXPECT_EQ(a.sqlstate, sqlstate) << sql << how << ": " << a.message;
        EXPECT_TRUE(a.stage == "execute" || a.stage == "fetch" || (!bound && a.stage == "getdata"))
            << sql << how << ": at " << a.stage;
        continue;
      }
      ASSERT_EQ(a.sqlstate, "") << sql << how << " at " << a.stage << ": " << a.message;
      const SQLSMALLINT as = type != 0 ? type : a.type;
      EXPECT_EQ(normalised(single(a), as), normalised(value, as)) << sql << how;
    }
  }
};

// Known: text added to a number with + (which the evaluator joins as text)
// is described with SQL type 0: the result type of an arithmetic operator
// comes from the numeric promotion rules. The value is delivered right.
bool known_undescribed(const std::string& expression) {
  return expression == "'ab' + 5";
}

TEST_F(ExpressionQueryTest, ArithmeticValuesAndErrors) {
  for (const cases::ValueCase& c : cases::kArithmeticCases) {
    if (c.parsed_only) continue;
    const std::string sql = std::string("SELECT ") + c.expression + " FROM T";
    expect_value(sql, c.value, c.sqlstate, described_type(c.type));
    if (c.sqlstate[0] != '\0') continue;
    const Answer a = run(sql);
    const SQLSMALLINT described = a.type == SQL_CHAR ? SQL_VARCHAR : a.type;
    if (known_undescribed(c.expression)) {
      EXPECT_NE(described, described_type(c.type)) << sql << ": now right, no longer known";
    } else {
      EXPECT_EQ(described, described_type(c.type)) << sql;
    }
  }
}

TEST_F(ExpressionQueryTest, ComparisonsAndThreeValuedLogicInWhere) {
  // A row comes back under WHERE c when c is true, under WHERE NOT (c) when
  // it is false; under neither when it is unknown.
  for (const cases::TruthCase& c : cases::kComparisonCases) {
    if (c.parsed_only) continue;
    const std::string where = std::string("SELECT A FROM T WHERE ") + c.condition;
    const std::string where_not = std::string("SELECT A FROM T WHERE NOT (") + c.condition + ")";
    const Answer is = run(where);
    const Answer is_not = run(where_not);
    ASSERT_EQ(is.sqlstate, "") << where << ": " << is.message;
    ASSERT_EQ(is_not.sqlstate, "") << where_not << ": " << is_not.message;
    const std::size_t expect_is = c.truth == TW_TRUE ? 1 : 0;
    const std::size_t expect_not = c.truth == TW_FALSE ? 1 : 0;
    EXPECT_EQ(is.values.size(), expect_is) << where;
    EXPECT_EQ(is_not.values.size(), expect_not) << where_not;
  }
}

// A condition of two literals is tried once while the query is planned; one
// that raises there is left to the run, which reports its error.
TEST_F(ExpressionQueryTest, TextThatIsNoDatetimeRaises) {
  for (const cases::DatetimeErrorCase& c : cases::kDatetimeErrorCases) {
    const std::string sql = std::string("SELECT A FROM T WHERE ") + c.condition;
    const Answer a = run(sql);
    EXPECT_TRUE(a.stage == "execute" || a.stage == "fetch") << sql << ": at " << a.stage;
    ASSERT_GE(a.states.size(), 2u) << sql;
    EXPECT_EQ(a.states[0], "22007") << sql;
    EXPECT_EQ(a.states[1], "22012") << sql;
  }
}

TEST_F(ExpressionQueryTest, ScalarFunctions) {
  for (const cases::ScalarCase& c : cases::kScalarCases) {
    expect_value(std::string("SELECT ") + c.expression + " FROM F", c.value, c.sqlstate);
  }
}

// A set function over one column of S's rows that pass a filter, computed
// from kSetRows: the expected text in the driver's SQL_C_CHAR form.
struct Filter {
  const char* table_and_where;
  std::function<bool(const SetRow&)> keeps;
};

std::string model(const std::string& function, bool distinct, char column, const Filter& filter) {
  std::vector<SetRow> rows;
  for (const SetRow& r : kSetRows) {
    if (filter.keeps(r)) rows.push_back(r);
  }
  if (function == "COUNT(*)") return std::to_string(rows.size());
  // The column's non-NULL values, as numbers or texts.
  std::vector<double> numbers;
  std::vector<std::string> texts;
  for (const SetRow& r : rows) {
    if (column == 'I' && r.i) numbers.push_back(*r.i);
    if (column == 'D' && r.d) numbers.push_back(*r.d);
    if (column == 'V' && r.v) texts.push_back(*r.v);
  }
  if (distinct) {
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  }
  const std::size_t n = column == 'V' ? texts.size() : numbers.size();
  if (function == "COUNT") return std::to_string(n);
  if (n == 0) return "NULL";
  auto approximate = [](double x) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", x);
    return std::string(buffer);
  };
  auto number = [&](double x) {
    if (column == 'I') return std::to_string(static_cast<long long>(x));
    return approximate(x);
  };
  double sum = 0;
  for (double x : numbers) sum += x;
  if (function == "SUM") return number(sum);
  if (function == "AVG") return approximate(sum / static_cast<double>(n));
  if (column == 'V') {
    return function == "MIN" ? *std::min_element(texts.begin(), texts.end())
                             : *std::max_element(texts.begin(), texts.end());
  }
  return number(function == "MIN" ? *std::min_element(numbers.begin(), numbers.end())
                                  : *std::max_element(numbers.begin(), numbers.end()));
}

TEST_F(ExpressionQueryTest, SetFunctionsWithoutGroupBy) {
  const Filter filters[] = {
      {"S", [](const SetRow&) { return true; }},
      {"S WHERE I > 1", [](const SetRow& r) { return r.i && *r.i > 1; }},
      {"S WHERE V IS NULL", [](const SetRow& r) { return !r.v; }},
      {"S WHERE I > 100", [](const SetRow&) { return false; }},
      {"E", [](const SetRow&) { return false; }},
  };
  const char* functions[] = {"COUNT", "SUM", "AVG", "MIN", "MAX"};
  for (const Filter& f : filters) {
    const std::string count_all = std::string("SELECT COUNT(*) FROM ") + f.table_and_where;
    EXPECT_EQ(single(run(count_all)), model("COUNT(*)", false, 'I', f)) << count_all;
    for (const char* function : functions) {
      for (const char column : {'I', 'D', 'V'}) {
        const std::string fn = function;
        if (column == 'V' && (fn == "SUM" || fn == "AVG")) continue;  // no sum of texts
        for (const bool distinct : {false, true}) {
          const std::string sql = "SELECT " + fn + "(" + (distinct ? "DISTINCT " : "") + column +
                                  ") FROM " + f.table_and_where;
          const Answer a = run(sql);
          ASSERT_EQ(a.sqlstate, "") << sql << " at " << a.stage << ": " << a.message;
          EXPECT_EQ(normalised(single(a), a.type), model(fn, distinct, column, f)) << sql;
        }
      }
    }
  }
}

TEST_F(ExpressionQueryTest, IntegerSumLeavingItsTypeRaises) {
  // O holds INT32_MAX, 1 and -5: the sum leaves INTEGER after the second row
  // even though the whole is back inside it.
  expect_value("SELECT SUM(I) FROM O", "", "22003");
  expect_value("SELECT SUM(I) FROM O WHERE I <> 1", "2147483642", "");
}

}  // namespace
}  // namespace tw::testing
