// The fixture of the query tests over the model tables: the test storage
// driver reads them from a table file, the data source "twtables" is
// connected, and rows are read back as text.
#ifndef TW_SQLENGINE_ODBC_TESTS_TABLE_FILE_FIXTURE_H
#define TW_SQLENGINE_ODBC_TESTS_TABLE_FILE_FIXTURE_H

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "sqlengine/odbc/tests/model_tables.h"
#include "sqlengine/odbc/tests/odbc_fixture.h"
#include "sqlengine/odbc/tests/row_text.h"

namespace tw::testing {

class TableFileTest : public OdbcTest {
 protected:
  // The table-file text the storage driver reads.
  virtual std::string tables() const { return model_tables::table_file(); }

  void SetUp() override {
    OdbcTest::SetUp();
    std::ofstream(dir_.file("tables.txt")) << tables();
    write_ini("[twtables]\nDriver=Tarnwick\nRDICount=1\ntarget_string1=TARGETDSN=t1;TABLEFILE=" +
              dir_.file("tables.txt") + "\ntarget_driver1=" + kTestStorageDriver + "\nschema_path=" +
              dir_.path().string() + "\n");
    const SQLRETURN rc = SQLConnect(dbc_, text("twtables"), SQL_NTS, nullptr, 0, nullptr, 0);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << first_message(SQL_HANDLE_DBC, dbc_);
    stmt_ = statement();
  }

  // The current row, each column read as text (doubles through %g).
  std::string current_row() {
    return row_text(stmt_, [](SQLHSTMT s, SQLUSMALLINT c, SQLSMALLINT type, std::string* value) {
      SQLLEN indicator = 0;
      if (type == SQL_DOUBLE) {
        double d = 0;
        SQLGetData(s, c, SQL_C_DOUBLE, &d, sizeof d, &indicator);
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%g", d);
        *value = buffer;
      } else {
        char buffer[64] = {};
        SQLGetData(s, c, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
        *value = buffer;
      }
      return indicator != SQL_NULL_DATA;
    });
  }

  std::vector<std::string> query(const std::string& sql) {
    std::vector<std::string> rows;
    SQLRETURN rc = SQLExecDirect(stmt_, text(sql.c_str()), SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) return {"<error: " + first_message(SQL_HANDLE_STMT, stmt_) + ">"};
    while ((rc = SQLFetch(stmt_)) != SQL_NO_DATA) {
      if (!SQL_SUCCEEDED(rc)) {
        rows.push_back("<fetch error: " + first_message(SQL_HANDLE_STMT, stmt_) + ">");
        break;
      }
      rows.push_back(current_row());
    }
    SQLCloseCursor(stmt_);
    return rows;
  }

  SQLHSTMT stmt_ = nullptr;
};

}  // namespace tw::testing

#endif
