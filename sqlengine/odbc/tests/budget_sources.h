// Data sources of the sort-budget tests: one per "sort_mem_size" over one
// table file of the test storage driver, with the sort's files in the
// test's folder or in a folder that does not exist, and the rows of a list
// of queries read on one of them.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <functional>
#include <string>
#include <vector>

#include "sqlengine/odbc/tests/odbc_fixture.h"
#include "sqlengine/odbc/tests/row_text.h"

namespace tw::testing {

// The data source of a budget in kilobytes ("" the default), its files in
// the missing folder or not.
inline std::string budget_source_name(const std::string& prefix, const std::string& budget, bool missing) {
  return prefix + (budget.empty() ? std::string("default") : budget) + (missing ? "missing" : "");
}

// odbc.ini text of every budget's two data sources over tables (the table
// file), schema_path folder.
inline std::string budget_sources(const std::string& prefix, const std::vector<std::string>& budgets,
                                  const std::string& tables, const std::string& folder,
                                  const std::string& missing_folder) {
  std::string out;
  for (const std::string& budget : budgets) {
    for (const bool missing : {false, true}) {
      out += "[" + budget_source_name(prefix, budget, missing) +
             "]\nDriver=Tarnwick\nRDICount=1\ntarget_string1=TARGETDSN=t1;TABLEFILE=" + tables +
             "\ntarget_driver1=" + kTestStorageDriver + "\nschema_path=" + folder +
             "\nsort_path=" + (missing ? missing_folder : folder) + "\nrs_path=" + (missing ? missing_folder : folder) +
             (!budget.empty() ? "\nsort_mem_size=" + budget : std::string()) + "\n\n";
    }
  }
  return out;
}

// The row that stands for a failed execution (fetch false) or fetch.
using error_row = std::function<std::string(SQLHSTMT, bool fetch)>;

// Each query's rows on dsn, cells joined by '|' (NULL as "NULL"); a failed
// execution or fetch ends the query's rows with its error row.
inline std::vector<std::vector<std::string>> query_answers(SQLHENV env, const std::string& dsn,
                                                           const std::vector<std::string>& queries,
                                                           const cell_reader& cell, const error_row& error) {
  auto text = [](const std::string& s) { return const_cast<SQLCHAR*>(reinterpret_cast<const SQLCHAR*>(s.c_str())); };
  SQLHDBC dbc = nullptr;
  EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  const SQLRETURN connected = SQLConnect(dbc, text(dsn), SQL_NTS, nullptr, 0, nullptr, 0);
  EXPECT_TRUE(SQL_SUCCEEDED(connected)) << dsn << ": " << first_message(SQL_HANDLE_DBC, dbc);
  std::vector<std::vector<std::string>> out;
  SQLHSTMT s = nullptr;
  EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_SUCCESS);
  for (const std::string& sql : queries) {
    std::vector<std::string> rows;
    SQLRETURN rc = SQLExecDirect(s, text(sql), SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) rows.push_back(error(s, false));
    while (SQL_SUCCEEDED(rc) && (rc = SQLFetch(s)) != SQL_NO_DATA) {
      if (!SQL_SUCCEEDED(rc)) {
        rows.push_back(error(s, true));
        break;
      }
      rows.push_back(row_text(s, cell));
    }
    SQLCloseCursor(s);
    out.push_back(rows);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, s);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  return out;
}

}  // namespace tw::testing
