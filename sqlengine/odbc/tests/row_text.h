// The current row of a statement as text, each cell read by the caller's
// reader, for tests that compare rows as strings.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <functional>
#include <string>

namespace tw::testing {

// Reads column c (its SQL type given) of the current row as text; false
// for NULL.
using cell_reader = std::function<bool(SQLHSTMT, SQLUSMALLINT c, SQLSMALLINT type, std::string* text)>;

// The cells of the current row joined by '|', NULL as "NULL".
inline std::string row_text(SQLHSTMT s, const cell_reader& cell) {
  SQLSMALLINT columns = 0;
  SQLNumResultCols(s, &columns);
  std::string row;
  for (SQLUSMALLINT c = 1; c <= columns; ++c) {
    SQLSMALLINT type = 0;
    SQLDescribeCol(s, c, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr);
    std::string value;
    row += (c > 1 ? "|" : "") + (cell(s, c, type, &value) ? value : std::string("NULL"));
  }
  return row;
}

}  // namespace tw::testing
