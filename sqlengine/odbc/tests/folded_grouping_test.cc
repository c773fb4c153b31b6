// Grouped queries whose rows are folded into their groups as they come,
// through the driver manager: the rows of a plain model of the table, and
// the same rows (errors at the same place) whether the groups stay folded
// in memory, outgrow a tiny "sort_mem_size" and go on through the sort's
// files, or are not folded at all (DISTINCT set functions, keys without a
// hash); a few groups over thousands of rows need no file.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sqlengine/odbc/tests/budget_sources.h"
#include "sqlengine/odbc/tests/odbc_fixture.h"

namespace tw::testing {
namespace {

constexpr int kRows = 3000;
constexpr int kBig = 1500000000;  // two of them leave INTEGER

// One row of G; nullopt is NULL.
struct GRow {
  int id;
  std::optional<int> k, v, w;
  std::optional<std::string> s;
  std::optional<double> d;
};

// G in scan order: K six values and NULL, S five texts and NULL, V about a
// hundred values and NULL, W small but kBig in the group S = 'big' (its
// SUM overflows), D quarter steps (exact sums).
const std::vector<GRow>& model() {
  static const std::vector<GRow> rows = [] {
    const char* names[] = {"pear", "fig", "kiwi", "plum", "big"};
    std::vector<GRow> out;
    for (int i = 0; i < kRows; ++i) {
      GRow r;
      r.id = (i * 7919) % kRows + 1;
      if (i % 13 != 0) r.k = (i * 7) % 6;
      if (i % 17 != 0) r.s = names[(i * 3) % 5];
      if (i % 7 != 0) r.v = i % 100 - 30;
      r.w = r.s == std::optional<std::string>("big") ? kBig : i % 9;
      if (i % 5 != 0) r.d = (i % 40) * 0.25;
      out.push_back(r);
    }
    return out;
  }();
  return rows;
}

std::string table_file() {
  std::string f = "table G\ncolumn ID INTEGER NOT NULL\ncolumn K INTEGER\ncolumn S VARCHAR(8)\ncolumn V INTEGER\n"
                  "column W INTEGER\ncolumn D DOUBLE\nkey ID\n";
  auto cell = [](const auto& o) {
    if (!o) return std::string("\\N");
    if constexpr (std::is_same_v<std::decay_t<decltype(*o)>, std::string>) {
      return *o;
    } else {
      return std::to_string(*o);
    }
  };
  for (const GRow& r : model()) {
    char d[32] = "\\N";
    if (r.d) std::snprintf(d, sizeof d, "%.2f", *r.d);
    f += "row " + std::to_string(r.id) + "|" + cell(r.k) + "|" + cell(r.s) + "|" + cell(r.v) + "|" + cell(r.w) +
         "|" + d + "\n";
  }
  return f;
}

std::string num(double d) {
  char b[64];
  std::snprintf(b, sizeof b, "%.17g", d);
  return b;
}
template <typename T>
std::string text_of(const std::optional<T>& o) {
  if (!o) return "NULL";
  if constexpr (std::is_same_v<T, std::string>) {
    return *o;
  } else if constexpr (std::is_same_v<T, double>) {
    return num(*o);
  } else {
    return std::to_string(*o);
  }
}

// The model's groups of a key (NULL lowest), members in scan order.
template <typename Key>
std::map<std::optional<Key>, std::vector<GRow>> groups_by(const std::function<std::optional<Key>(const GRow&)>& key) {
  std::map<std::optional<Key>, std::vector<GRow>> out;
  for (const GRow& r : model()) out[key(r)].push_back(r);
  return out;
}

// COUNT, SUM, MIN, MAX, AVG of an INTEGER column over a group's rows as the
// engine gives them: NULLs left out, NULL over no value; a running SUM
// that leaves INTEGER is "22003".
struct IntAggregates {
  long long count = 0, sum = 0;
  int min = 0, max = 0;
  bool overflow = false;
};
IntAggregates aggregate(const std::vector<GRow>& rows, std::optional<int> GRow::*column) {
  IntAggregates a;
  for (const GRow& r : rows) {
    const std::optional<int>& v = r.*column;
    if (!v) continue;
    if (a.count == 0 || *v < a.min) a.min = *v;
    if (a.count == 0 || *v > a.max) a.max = *v;
    a.sum += *v;
    a.count += 1;
    if (a.sum > INT32_MAX || a.sum < INT32_MIN) a.overflow = true;
  }
  return a;
}

class FoldedGroupingTest : public OdbcTest {
 protected:
  void SetUp() override {
    OdbcTest::SetUp();
    std::ofstream(dir_.file("tables.txt")) << table_file();
    write_ini(budget_sources("g", {"", "1", "4", "64"}, dir_.file("tables.txt"), dir_.path().string(),
                             dir_.file("missing")));
  }

  static std::string name(const std::string& budget, bool missing) { return budget_source_name("g", budget, missing); }

  // Each query's rows as text (doubles through %.17g), a failed execution
  // or fetch as "<error SQLSTATE>" in place of the rest.
  std::vector<std::vector<std::string>> answers(const std::string& dsn, const std::vector<std::string>& queries) {
    return query_answers(
        env_, dsn, queries,
        [](SQLHSTMT s, SQLUSMALLINT c, SQLSMALLINT type, std::string* value) {
          SQLLEN indicator = 0;
          if (type == SQL_DOUBLE || type == SQL_FLOAT || type == SQL_REAL) {
            double d = 0;
            SQLGetData(s, c, SQL_C_DOUBLE, &d, sizeof d, &indicator);
            *value = num(d);
          } else {
            char buffer[128] = {};
            SQLGetData(s, c, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
            *value = buffer;
          }
          return indicator != SQL_NULL_DATA;
        },
        [](SQLHSTMT s, bool) {
          const std::vector<std::string> found = states(SQL_HANDLE_STMT, s);
          return "<error " + (found.empty() ? std::string("?") : found.front()) + ">";
        });
  }
};

struct ModelCase {
  std::string sql;
  std::vector<std::string> expected;
};

std::vector<ModelCase> model_cases() {
  std::vector<ModelCase> cases;
  const auto by_k = groups_by<int>([](const GRow& r) { return r.k; });
  {
    // Few groups, a NULL group, NULL values, every set function.
    ModelCase c{"SELECT K, COUNT(*), COUNT(V), SUM(V), MIN(V), MAX(V), AVG(V), MIN(S), MAX(S), SUM(D) "
                "FROM G GROUP BY K",
                {}};
    for (const auto& [k, rows] : by_k) {
      const IntAggregates v = aggregate(rows, &GRow::v);
      std::optional<std::string> lo, hi;
      std::optional<double> d;
      for (const GRow& r : rows) {
        if (r.s && (!lo || *r.s < *lo)) lo = r.s;
        if (r.s && (!hi || *r.s > *hi)) hi = r.s;
        if (r.d) d = d.value_or(0) + *r.d;
      }
      c.expected.push_back(text_of(k) + "|" + std::to_string(rows.size()) + "|" + std::to_string(v.count) + "|" +
                           std::to_string(v.sum) + "|" + std::to_string(v.min) + "|" + std::to_string(v.max) + "|" +
                           num(static_cast<double>(v.sum) / static_cast<double>(v.count)) + "|" + text_of(lo) + "|" +
                           text_of(hi) + "|" + text_of(d));
    }
    cases.push_back(c);
  }
  {
    // The running SUM of W leaves INTEGER in the group 'big': the groups
    // before it come, then its fetch fails.
    ModelCase c{"SELECT S, COUNT(*), SUM(W) FROM G GROUP BY S", {}};
    for (const auto& [s, rows] : groups_by<std::string>([](const GRow& r) { return r.s; })) {
      const IntAggregates w = aggregate(rows, &GRow::w);
      if (w.overflow) {
        c.expected.push_back("<error 22003>");
        break;
      }
      c.expected.push_back(text_of(s) + "|" + std::to_string(rows.size()) + "|" + std::to_string(w.sum));
    }
    cases.push_back(c);
  }
  {
    // Two keys, HAVING on a set function, ORDER BY on the grouped result.
    std::map<std::pair<std::optional<int>, std::optional<std::string>>, std::vector<GRow>> by_ks;
    for (const GRow& r : model()) by_ks[{r.k, r.s}].push_back(r);
    struct Out {
      std::optional<int> k;
      std::optional<std::string> s;
      size_t count;
      std::optional<double> max;
    };
    std::vector<Out> out;
    for (const auto& [key, rows] : by_ks) {
      if (rows.size() <= 60) continue;
      std::optional<double> max;
      for (const GRow& r : rows) {
        if (r.d && (!max || *r.d > *max)) max = r.d;
      }
      out.push_back({key.first, key.second, rows.size(), max});
    }
    std::stable_sort(out.begin(), out.end(), [](const Out& a, const Out& b) { return a.count > b.count; });
    ModelCase c{"SELECT K, S, COUNT(*), MAX(D) FROM G GROUP BY K, S HAVING COUNT(*) > 60 ORDER BY 3 DESC, 1, 2", {}};
    for (const Out& o : out) {
      c.expected.push_back(text_of(o.k) + "|" + text_of(o.s) + "|" + std::to_string(o.count) + "|" + text_of(o.max));
    }
    cases.push_back(c);
  }
  {
    // DISTINCT set functions: each group's distinct values.
    ModelCase c{"SELECT K, COUNT(DISTINCT V), SUM(DISTINCT V), COUNT(V) FROM G GROUP BY K", {}};
    for (const auto& [k, rows] : by_k) {
      std::set<int> values;
      long long count = 0;
      for (const GRow& r : rows) {
        if (!r.v) continue;
        values.insert(*r.v);
        ++count;
      }
      long long sum = 0;
      for (int v : values) sum += v;
      c.expected.push_back(text_of(k) + "|" + std::to_string(values.size()) + "|" + std::to_string(sum) + "|" +
                           std::to_string(count));
    }
    cases.push_back(c);
  }
  {
    // A hundred groups and one per row: more than a tiny budget folds.
    ModelCase c{"SELECT V, COUNT(*), SUM(K) FROM G GROUP BY V HAVING COUNT(*) > 25", {}};
    for (const auto& [v, rows] : groups_by<int>([](const GRow& r) { return r.v; })) {
      if (rows.size() <= 25) continue;
      const IntAggregates k = aggregate(rows, &GRow::k);
      c.expected.push_back(text_of(v) + "|" + std::to_string(rows.size()) + "|" +
                           (k.count > 0 ? std::to_string(k.sum) : std::string("NULL")));
    }
    cases.push_back(c);
    ModelCase ids{"SELECT ID, MAX(V) FROM G GROUP BY ID HAVING MAX(V) > 67", {}};
    for (const auto& [id, rows] : groups_by<int>([](const GRow& r) { return r.id; })) {
      if (rows[0].v && *rows[0].v > 67) ids.expected.push_back(text_of(id) + "|" + std::to_string(*rows[0].v));
    }
    cases.push_back(ids);
  }
  return cases;
}

TEST_F(FoldedGroupingTest, GroupsGiveTheModelsRowsWithinAndBeyondTheBudget) {
  const std::vector<ModelCase> cases = model_cases();
  std::vector<std::string> queries;
  for (const ModelCase& c : cases) queries.push_back(c.sql);
  for (const char* budget : {"", "1", "4"}) {
    const auto got = answers(name(budget, false), queries);
    for (size_t q = 0; q < cases.size(); ++q) {
      EXPECT_EQ(got[q], cases[q].expected) << "budget " << budget << ": " << cases[q].sql;
    }
  }
}

// Keys and arguments of other types (BIGINT, NUMERIC, CHAR with its blanks,
// DOUBLE keys that have no hash) give the same rows at every budget.
TEST_F(FoldedGroupingTest, OtherTypesGiveTheSameRowsAtEveryBudget) {
  const std::vector<std::string> queries = {
      "SELECT CAST(K AS BIGINT), COUNT(*), SUM(CAST(V AS BIGINT)), AVG(CAST(W AS BIGINT)) FROM G "
      "GROUP BY CAST(K AS BIGINT)",
      "SELECT K, SUM(CAST(V AS NUMERIC(12,2))), MIN(CAST(V AS NUMERIC(12,2))), AVG(D) FROM G GROUP BY K",
      "SELECT CAST(S AS CHAR(6)), COUNT(*), MAX(ID), MIN(D) FROM G GROUP BY CAST(S AS CHAR(6))",
      "SELECT D, COUNT(*), SUM(V) FROM G GROUP BY D",
      "SELECT K, D, COUNT(*) FROM G GROUP BY K, D HAVING COUNT(*) > 30 ORDER BY 3, 1, 2",
      "SELECT COUNT(*), SUM(W) FROM G WHERE S <> 'big' GROUP BY K, S",
  };
  const auto expected = answers(name("", false), queries);
  for (size_t q = 0; q < queries.size(); ++q) {
    ASSERT_FALSE(expected[q].empty()) << queries[q];
    EXPECT_EQ(expected[q][0].rfind("<", 0), std::string::npos) << queries[q] << ": " << expected[q][0];
  }
  EXPECT_EQ(expected[0].size(), 7u);
  for (const char* budget : {"1", "4", "64"}) {
    const auto got = answers(name(budget, false), queries);
    for (size_t q = 0; q < queries.size(); ++q) {
      EXPECT_EQ(got[q], expected[q]) << "budget " << budget << ": " << queries[q];
    }
  }
}

// 64 kilobytes cannot hold the sort records of 3000 rows, but seven folded
// groups fit: they need no file. The same groups with a DISTINCT set function, which is not
// folded, need the sort's files and fail without them.
TEST_F(FoldedGroupingTest, FewGroupsOfManyRowsNeedNoFile) {
  const std::vector<std::string> queries = {
      "SELECT K, COUNT(*), SUM(V), MAX(S) FROM G GROUP BY K",
      "SELECT K, COUNT(DISTINCT V) FROM G GROUP BY K",
  };
  const auto expected = answers(name("", false), queries);
  const auto got = answers(name("64", true), queries);
  EXPECT_EQ(got[0], expected[0]);
  EXPECT_EQ(got[0].size(), 7u);
  ASSERT_EQ(got[1].size(), 1u);
  EXPECT_EQ(got[1][0], "<error HY000>");
}

}  // namespace
}  // namespace tw::testing
