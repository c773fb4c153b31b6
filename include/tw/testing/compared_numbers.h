// Comparisons of an integer column with numbers bound as parameters of the
// C and SQL types applications use, run through a connection and checked
// against the rows a fixture holds: each comparison must answer the rows for
// which comparing the column's value with the application's value is true,
// also for values with a fraction and values beyond the column type's range.
#pragma once

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace tw::testing {

// One way an application passes a number.
struct number_type {
  const char* name;
  SQLSMALLINT c_type;
  SQLSMALLINT sql_type;
};

inline const std::vector<number_type>& number_types() {
  static const std::vector<number_type> types = {
      {"SQL_C_DOUBLE as SQL_DOUBLE", SQL_C_DOUBLE, SQL_DOUBLE},
      {"SQL_C_FLOAT as SQL_REAL", SQL_C_FLOAT, SQL_REAL},
      {"SQL_C_NUMERIC as SQL_NUMERIC", SQL_C_NUMERIC, SQL_NUMERIC},
      {"SQL_C_CHAR as SQL_DECIMAL", SQL_C_CHAR, SQL_DECIMAL},
      {"SQL_C_WCHAR as SQL_NUMERIC", SQL_C_WCHAR, SQL_NUMERIC},
      {"SQL_C_SBIGINT as SQL_BIGINT", SQL_C_SBIGINT, SQL_BIGINT},
      {"SQL_C_ULONG as SQL_INTEGER", SQL_C_ULONG, SQL_INTEGER},
      {"SQL_C_SLONG as SQL_INTEGER", SQL_C_SLONG, SQL_INTEGER},
      {"SQL_C_SSHORT as SQL_SMALLINT", SQL_C_SSHORT, SQL_SMALLINT},
  };
  return types;
}

// A parameter buffer holding a number (a multiple of 0.5) in one C type.
struct number_buffer {
  alignas(8) unsigned char bytes[96] = {};
  SQLLEN indicator = 0;

  // False when the C type cannot hold x exactly.
  bool set(SQLSMALLINT c_type, double x) {
    const bool whole = x == std::trunc(x);
    char text[48];
    std::snprintf(text, sizeof text, whole ? "%.0f" : "%.1f", x);
    switch (c_type) {
      case SQL_C_DOUBLE: return put(x);
      case SQL_C_FLOAT: return static_cast<double>(static_cast<float>(x)) == x && put(static_cast<float>(x));
      case SQL_C_SBIGINT: return whole && std::fabs(x) < 9e18 && put(static_cast<int64_t>(x));
      case SQL_C_ULONG: return whole && x >= 0 && x <= UINT32_MAX && put(static_cast<uint32_t>(x));
      case SQL_C_SLONG: return whole && x >= INT32_MIN && x <= INT32_MAX && put(static_cast<int32_t>(x));
      case SQL_C_SSHORT: return whole && x >= INT16_MIN && x <= INT16_MAX && put(static_cast<int16_t>(x));
      case SQL_C_NUMERIC: {
        SQL_NUMERIC_STRUCT n{};
        n.precision = 20;
        n.scale = 1;
        n.sign = x < 0 ? 0 : 1;
        auto m = static_cast<uint64_t>(std::llround(std::fabs(x) * 10));
        for (int k = 0; k < SQL_MAX_NUMERIC_LEN && m != 0; ++k, m >>= 8) n.val[k] = static_cast<SQLCHAR>(m & 0xFF);
        return put(n);
      }
      case SQL_C_CHAR:
        std::memcpy(bytes, text, std::strlen(text) + 1);
        indicator = SQL_NTS;
        return true;
      case SQL_C_WCHAR: {
        SQLWCHAR wide[48] = {};
        for (size_t i = 0; text[i] != '\0'; ++i) wide[i] = static_cast<SQLWCHAR>(text[i]);
        std::memcpy(bytes, wide, sizeof wide);
        indicator = SQL_NTS;
        return true;
      }
      default: return false;
    }
  }

 private:
  template <class T>
  bool put(const T& v) {
    static_assert(sizeof(T) <= sizeof(bytes));
    std::memcpy(bytes, &v, sizeof v);
    indicator = static_cast<SQLLEN>(sizeof v);
    return true;
  }
};

// A comparison of the column with parameters made from a value x, and the
// truth it must have for a column value q.
struct number_comparison {
  std::string where;  // "{}" stands for the column
  std::function<std::vector<double>(double)> parameters;
  std::function<bool(double q, double x)> holds;
};

inline std::vector<number_comparison> number_comparisons() {
  const auto one = [](double x) { return std::vector<double>{x}; };
  return {
      {"{} < ?", one, [](double q, double x) { return q < x; }},
      {"{} <= ?", one, [](double q, double x) { return q <= x; }},
      {"{} = ?", one, [](double q, double x) { return q == x; }},
      {"{} <> ?", one, [](double q, double x) { return q != x; }},
      {"{} > ?", one, [](double q, double x) { return q > x; }},
      {"{} >= ?", one, [](double q, double x) { return q >= x; }},
      {"? < {}", one, [](double q, double x) { return x < q; }},
      {"{} BETWEEN ? AND ?", [](double x) { return std::vector<double>{x - 2, x + 2}; },
       [](double q, double x) { return q >= x - 2 && q <= x + 2; }},
      {"{} NOT BETWEEN ? AND ?", [](double x) { return std::vector<double>{x, x + 2}; },
       [](double q, double x) { return q < x || q > x + 2; }},
      {"{} IN (?, ?)", [](double x) { return std::vector<double>{x, x + 1}; },
       [](double q, double x) { return q == x || q == x + 1; }},
      {"{} NOT IN (?, ?)", [](double x) { return std::vector<double>{x, x + 1}; },
       [](double q, double x) { return q != x && q != x + 1; }},
  };
}

// One row of the fixture: its id and the compared column's value.
struct fixture_row {
  int64_t id;
  int64_t value;
};

// Runs "SELECT <id> FROM <table> WHERE <comparison>" for every number type,
// value and comparison on the connection and expects the ids of the rows
// whose value the comparison holds for. A type that cannot hold a value is
// skipped for it.
inline void expect_compared_rows(SQLHDBC connection, const std::string& id, const std::string& table,
                                 const std::string& column, const std::vector<fixture_row>& rows,
                                 const std::vector<double>& values) {
  for (const number_type& type : number_types()) {
    for (double x : values) {
      for (const number_comparison& comparison : number_comparisons()) {
        std::string where = comparison.where;
        where.replace(where.find("{}"), 2, column);
        const std::vector<double> parameters = comparison.parameters(x);
        std::vector<number_buffer> buffers(parameters.size());
        bool held = true;
        for (size_t i = 0; i < parameters.size(); ++i) held = held && buffers[i].set(type.c_type, parameters[i]);
        if (!held) continue;
        char shown[48];
        std::snprintf(shown, sizeof shown, "%.1f", x);
        SCOPED_TRACE(std::string(type.name) + ": " + where + " with x = " + shown);
        SQLHSTMT s = nullptr;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, connection, &s), SQL_SUCCESS);
        for (size_t i = 0; i < parameters.size(); ++i) {
          const SQLSMALLINT digits = type.sql_type == SQL_NUMERIC || type.sql_type == SQL_DECIMAL ? 1 : 0;
          ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(s, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT,
                                                     type.c_type, type.sql_type, 20, digits, buffers[i].bytes,
                                                     sizeof buffers[i].bytes, &buffers[i].indicator)));
        }
        const std::string sql = "SELECT " + id + " FROM " + table + " WHERE " + where;
        const SQLRETURN executed = SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
        SQLCHAR state[6] = {};
        SQLCHAR message[512] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(executed)) SQLGetDiagRec(SQL_HANDLE_STMT, s, 1, state, &native, message, sizeof message, &length);
        EXPECT_TRUE(SQL_SUCCEEDED(executed)) << state << " " << message;
        std::vector<int64_t> got;
        int64_t value = 0;
        SQLLEN indicator = 0;
        SQLBindCol(s, 1, SQL_C_SBIGINT, &value, 0, &indicator);
        while (SQL_SUCCEEDED(executed) && SQL_SUCCEEDED(SQLFetch(s))) got.push_back(value);
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        std::vector<int64_t> expected;
        for (const fixture_row& r : rows) {
          if (comparison.holds(static_cast<double>(r.value), x)) expected.push_back(r.id);
        }
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected);
      }
    }
  }
}

}  // namespace tw::testing
