// The rows of an executed ODBC statement as text, for tests that compare
// what a table holds before and after a change.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

namespace tw::testing {

// Fetches every row of the statement's result as "v|v|v", NULL as "NULL"
// (values of up to 63 bytes); the statement stays open.
inline std::vector<std::string> fetch_rows(SQLHSTMT s) {
  SQLSMALLINT columns = 0;
  SQLNumResultCols(s, &columns);
  std::vector<std::string> out;
  while (SQL_SUCCEEDED(SQLFetch(s))) {
    std::string row;
    for (SQLUSMALLINT c = 1; c <= columns; ++c) {
      char buffer[64] = {};
      SQLLEN length = 0;
      SQLGetData(s, c, SQL_C_CHAR, buffer, sizeof buffer, &length);
      row += (c > 1 ? "|" : "") + (length == SQL_NULL_DATA ? std::string("NULL") : std::string(buffer));
    }
    out.push_back(row);
  }
  return out;
}

}  // namespace tw::testing
