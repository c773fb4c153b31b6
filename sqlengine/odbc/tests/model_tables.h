// The two test tables of the ordering and grouping tests and their plain
// model: cells, rows, their order and text, and the test driver's table file
// holding the same rows.
#ifndef TW_SQLENGINE_ODBC_TESTS_MODEL_TABLES_H
#define TW_SQLENGINE_ODBC_TESTS_MODEL_TABLES_H

#include <cstdio>
#include <string>
#include <vector>

namespace tw::testing::model_tables {

// One cell of the model: an integer, a double or a text, or NULL.
struct Cell {
  bool null = true;
  char kind = 'i';  // 'i', 'd', 's'
  long long i = 0;
  double d = 0;
  std::string s;
};
using Row = std::vector<Cell>;

inline Cell I(long long v) { return Cell{false, 'i', v, 0, {}}; }
inline Cell D(double v) { return Cell{false, 'd', 0, v, {}}; }
inline Cell S(const std::string& v) { return Cell{false, 's', 0, 0, v}; }
inline Cell N(char kind) {
  Cell c;
  c.kind = kind;
  return c;
}

inline int compare(const Cell& a, const Cell& b) {
  if (a.null || b.null) return a.null == b.null ? 0 : (a.null ? -1 : 1);
  if (a.kind == 'i') return a.i < b.i ? -1 : a.i > b.i;
  if (a.kind == 'd') return a.d < b.d ? -1 : a.d > b.d;
  return a.s < b.s ? -1 : a.s > b.s;
}

inline std::string render(const Cell& c) {
  if (c.null) return "NULL";
  if (c.kind == 'i') return std::to_string(c.i);
  if (c.kind == 'd') {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", c.d);
    return buffer;
  }
  return c.s;
}

inline std::string render(const Row& row) {
  std::string out;
  for (size_t i = 0; i < row.size(); ++i) out += (i > 0 ? "|" : "") + render(row[i]);
  return out;
}

// T (ID, A, D, S) in scan order; U (A, S) without key.
inline const std::vector<Row>& model_t() {
  static const std::vector<Row> rows = {
      {I(1), I(3), D(2.5), S("pear")},  {I(2), I(1), N('d'), S("apple")},  {I(3), N('i'), D(1.5), S("fig")},
      {I(4), I(3), D(2.5), S("pear")},  {I(5), I(2), D(-1), N('s')},       {I(6), N('i'), D(1.5), S("fig")},
      {I(7), I(1), D(10), S("apple")},  {I(8), I(2), N('d'), N('s')},      {I(9), I(5), D(0.25), S("kiwi")},
      {I(10), I(3), D(7), S("Apple")},
  };
  return rows;
}
inline const std::vector<Row>& model_u() {
  static const std::vector<Row> rows = {
      {I(1), S("apple")}, {I(4), S("plum")}, {N('i'), N('s')}, {I(3), S("pear")}, {I(4), S("plum")},
  };
  return rows;
}

inline std::string table_file() {
  std::string out = "table T\ncolumn ID INTEGER NOT NULL\ncolumn A INTEGER\ncolumn D DOUBLE\n"
                    "column S VARCHAR(10)\nkey ID\n";
  auto cell = [](const Cell& c) { return c.null ? std::string("\\N") : render(c); };
  for (const Row& r : model_t()) {
    out += "row " + cell(r[0]) + "|" + cell(r[1]) + "|" + cell(r[2]) + "|" + cell(r[3]) + "\n";
  }
  out += "table U\ncolumn A INTEGER\ncolumn S VARCHAR(10)\n";
  for (const Row& r : model_u()) out += "row " + cell(r[0]) + "|" + cell(r[1]) + "\n";
  return out;
}

}  // namespace tw::testing::model_tables

#endif
