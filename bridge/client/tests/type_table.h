// The table of every common type the bridge's read tests share: INTEGER,
// SMALLINT, BIGINT, DOUBLE, NUMERIC(12,2), VARCHAR(40), DATE, TIME,
// TIMESTAMP and BLOB (bytea on PostgreSQL), 45 rows, the first one NULL but
// for its key.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tw::bridge::client::testing {

inline constexpr int kTypeTableRows = 45;

// The statements that make the table t and fill it.
inline std::vector<std::string> type_table_sql(bool postgres) {
  std::vector<std::string> sql = {
      std::string("CREATE TABLE t (i INTEGER, s SMALLINT, b BIGINT, d ") + (postgres ? "DOUBLE PRECISION" : "DOUBLE") +
          ", n NUMERIC(12,2), v VARCHAR(40), dt DATE, tm TIME, ts TIMESTAMP, bl " + (postgres ? "BYTEA" : "BLOB") + ")",
      "INSERT INTO t (i) VALUES (-1)"};
  for (int k = 1; k < kTypeTableRows; ++k) {
    char row[400];
    const std::string blob = postgres ? "decode('00ff%02x10', 'hex')" : "X'00ff%02x10'";
    const std::string format = "INSERT INTO t VALUES (%d, %d, %lld, %.17g, %d.%02d, 'text %d of the table', "
                               "'2001-08-%02d', '01:02:%02d', '2026-12-%02d 09:30:%02d', " + blob + ")";
    std::snprintf(row, sizeof row, format.c_str(), k * 1000 - 7, k - 20, 9007199254740993LL + k, k / 8.0 - 1, k * 3,
                  k, k, k % 28 + 1, k, k % 28 + 1, k, k);
    sql.push_back(row);
  }
  return sql;
}

}  // namespace tw::bridge::client::testing
