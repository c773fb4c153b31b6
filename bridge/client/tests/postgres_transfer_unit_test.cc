// The client's transfers against psqlODBC, for the types SQLite's driver
// does not carry: 100 parameter sets of reals, numerics, timestamps, times,
// dates, bytes and text go in, and come back as one rowset, column-wise and
// row-wise with a bind offset, equal byte for byte.
#include <cstring>
#include <string>
#include <vector>

#include "bridge/client/tests/transfer_fixture.h"
#include "bridge/server/tests/postgres_server.h"

namespace tw::bridge::server::testing {
namespace {

// Fills the cells next to the bound ones; no length or indicator used here equals it, so a write
// outside the rowset shows.
constexpr SQLLEN kGuard = 0x5a5a5a5a5a5a5a5aLL;
constexpr size_t kSets = 100;
// The tables of types, places and sizes and the cells in Row all have this length and share one
// column order.
constexpr int kColumns = 8;

// Runs the transfers against a PostgreSQL server started for the test. prepare_target writes the
// ODBC configuration for it into the test's directory and sets the connection string to the data
// source named there.
class PostgresTransfer : public TransferTest {
 protected:
  std::string prepare_target() override {
    const char* driver = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so";
    // Checked first, so that no server is started when there is no driver to reach it. This and
    // the next early return hand back the reason.
    if (access(driver, R_OK) != 0) return "psqlODBC is not installed";
    pg_ = std::make_unique<PostgresServer>(dir_.path().string(), uid_, gid_);
    if (!pg_->running()) return pg_->why();
    write_file(dir_.file("odbcinst.ini"), std::string("[PostgreSQL]\nDriver=") + driver + "\n");
    // The port comes from the running server, so this file can be written only after the start has
    // succeeded.
    write_file(dir_.file("odbc.ini"), "[pg]\nDriver=PostgreSQL\nServername=127.0.0.1\nPort=" +
                                          std::to_string(pg_->port()) + "\nDatabase=postgres\nSSLmode=disable\n");
    connection_ = "DSN=pg;UID=postgres";
    return "";
  }
  void TearDown() override {
    // The base teardown runs while the server is still up; stopping the server first would cut off
    // a connection that is still open.
    TransferTest::TearDown();
    pg_.reset();
  }
  // Stays null when the driver is missing; the reset in TearDown does nothing then.
  std::unique_ptr<PostgresServer> pg_;
};

// One row as the application binds it, with its length cells between guards.
struct Row {
  SQLLEN guard1;
  SQLINTEGER k;
  SQLREAL f;
  // Nineteen bytes: precision, scale, sign and sixteen bytes of value, lowest byte first.
  SQL_NUMERIC_STRUCT n;
  SQL_TIMESTAMP_STRUCT ts;
  SQL_TIME_STRUCT tm;
  SQL_DATE_STRUCT dt;
  unsigned char bin[8];
  char c[31];
  // One cell per column, inside the row, so that row-wise binding steps over values and cells with
  // the same distance.
  SQLLEN lengths[kColumns];
  SQLLEN guard2;
};

// Depends on k alone, so the test can build the wanted row again when it compares instead of
// keeping the rows it sent. The index runs from 0 to 99, which keeps the fields in range.
Row row_of(size_t k) {
  Row r{};
  r.guard1 = r.guard2 = kGuard;
  r.k = static_cast<SQLINTEGER>(k);
  // Most multiples of 0.1f have no exact short decimal form, so equal bytes at the end mean that
  // no digit was dropped on the way.
  r.f = 0.1f * static_cast<SQLREAL>(k) - 3.25f;
  // Twelve digits, the most NUMERIC(12,0) holds; k = 99 gives 123456789111, still twelve.
  const uint64_t magnitude = 123456789012ULL + k;
  r.n.precision = 12;
  // In ODBC a sign of 1 is positive and 0 negative, so odd rows carry negative numbers.
  r.n.sign = k % 2 == 0 ? 1 : 0;
  // Copies the integer's bytes as they lie in memory, which matches the numeric's order on a
  // little-endian machine. The upper eight bytes stay zero from the initialisation.
  std::memcpy(r.n.val, &magnitude, sizeof magnitude);
  // The fraction counts nanoseconds, so 1000 * k is k microseconds, the finest step PostgreSQL
  // stores. k = 99 gives 2069-04-16 03:39:33.000099.
  r.ts = SQL_TIMESTAMP_STRUCT{static_cast<SQLSMALLINT>(1970 + k), static_cast<SQLUSMALLINT>(1 + k % 12),
                              static_cast<SQLUSMALLINT>(1 + k % 28), static_cast<SQLUSMALLINT>(k % 24),
                              static_cast<SQLUSMALLINT>(k % 60), static_cast<SQLUSMALLINT>((7 * k) % 60),
                              static_cast<SQLUINTEGER>(1000 * k)};
  r.tm = SQL_TIME_STRUCT{static_cast<SQLUSMALLINT>(23 - k % 24), static_cast<SQLUSMALLINT>(k % 60), 59};
  r.dt = SQL_DATE_STRUCT{static_cast<SQLSMALLINT>(2100 - k), 12, 31};
  // The cast wraps at 256, so row 32 starts at 0 again. The column thus carries zero bytes and
  // bytes above 127.
  for (int b = 0; b < 8; ++b) r.bin[b] = static_cast<unsigned char>(k * 8 + b);
  std::snprintf(r.c, sizeof r.c, "value number %zu", k);
  for (int p = 0; p < kColumns; ++p) r.lengths[p] = 0;
  // Runs from 0 to 8 and never passes the end of bin. A length of 0 is an empty value, not a NULL.
  r.lengths[6] = k % 9;                             // bytes: a length of their own
  // Rows 2, 7, 12 and so on have a NULL text.
  r.lengths[7] = k % 5 == 2 ? SQL_NULL_DATA : SQL_NTS;
  return r;
}

// The same C types serve for the parameters and for the columns read back, which is what lets the
// two sides be compared byte for byte.
const SQLSMALLINT kCTypes[kColumns] = {SQL_C_SLONG,     SQL_C_FLOAT,     SQL_C_NUMERIC, SQL_C_TYPE_TIMESTAMP,
                                       SQL_C_TYPE_TIME, SQL_C_TYPE_DATE, SQL_C_BINARY,  SQL_C_CHAR};
const SQLSMALLINT kSqlTypes[kColumns] = {SQL_INTEGER,   SQL_REAL,      SQL_NUMERIC,   SQL_TYPE_TIMESTAMP,
                                         SQL_TYPE_TIME, SQL_TYPE_DATE, SQL_VARBINARY, SQL_VARCHAR};
const size_t kPlaces[kColumns] = {offsetof(Row, k),  offsetof(Row, f),  offsetof(Row, n),   offsetof(Row, ts),
                                  offsetof(Row, tm), offsetof(Row, dt), offsetof(Row, bin), offsetof(Row, c)};
// The step between elements in the column-wise arrays, and the buffer length when the columns are
// bound.
const size_t kSizes[kColumns] = {4, 4, 19, 16, 6, 6, 8, 31};

// Each pass sends the parameters in one layout and reads the columns in the other, so two passes
// cover both layouts in both directions.
TEST_F(PostgresTransfer, ParameterSetsComeBackAsOneRowset) {
  ASSERT_EQ(run("CREATE TABLE t (k INTEGER, f REAL, n NUMERIC(12,0), ts TIMESTAMP, tm TIME, dt DATE, "
                "bin BYTEA, c VARCHAR(30))"),
            SQL_SUCCESS)
      << server_diag();
  for (bool parameters_row_wise : {false, true}) {
    SCOPED_TRACE(parameters_row_wise ? "parameters row-wise, columns column-wise" : "parameters column-wise, "
                                                                                    "columns row-wise");
    ASSERT_NE(run("DELETE FROM t"), SQL_ERROR);
    std::vector<Row> rows(kSets);
    for (size_t k = 0; k < kSets; ++k) rows[k] = row_of(k);
    // Column-wise arrays of the same values, cells with a guard each side.
    std::vector<std::vector<char>> arrays(kColumns);
    // Row k uses cell k + 1; cells 0 and kSets + 1 keep the guard.
    std::vector<std::vector<SQLLEN>> cells(kColumns, std::vector<SQLLEN>(kSets + 2, kGuard));
    for (int p = 0; p < kColumns; ++p) {
      arrays[p].resize(kSets * kSizes[p]);
      for (size_t k = 0; k < kSets; ++k) {
        std::memcpy(arrays[p].data() + k * kSizes[p], reinterpret_cast<const char*>(&rows[k]) + kPlaces[p],
                    kSizes[p]);
        cells[p][k + 1] = rows[k].lengths[p];
      }
    }
    param_sets(kSets);
    SQLLEN offset = 0;
    apd()->bind_type = parameters_row_wise ? sizeof(Row) : 0;
    apd()->bind_offset_ptr = nullptr;
    for (int p = 0; p < kColumns; ++p) {
      void* data = parameters_row_wise ? static_cast<void*>(reinterpret_cast<char*>(&rows[0]) + kPlaces[p])
                                       : static_cast<void*>(arrays[p].data());
      SQLLEN* lengths = parameters_row_wise ? &rows[0].lengths[p] : cells[p].data() + 1;
      // Bytes and text have no size fixed by their C type, so the buffer length has to give the
      // step between sets.
      const SQLLEN room = p >= 6 ? static_cast<SQLLEN>(kSizes[p]) : 0;
      // A timestamp with six fraction digits takes 26 characters: 19 up to the seconds, the point
      // and the six digits.
      bind_param(p + 1, SQL_PARAM_INPUT, kCTypes[p], kSqlTypes[p], p == 3 ? 26 : 30, p == 3 ? 6 : 0, data, room,
                 lengths);
    }
    ASSERT_EQ(put_bound_parameters(stmt, cdbc(), 2), SQL_SUCCESS) << client_diag() << server_diag();
    ASSERT_EQ(run("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?, ?)"), SQL_SUCCESS) << server_diag();
    // Back to one set, or the SELECT below would run with the array size of the insert.
    param_sets(1);

    // Back as one rowset, the other layout, behind a bind offset.
    const bool columns_row_wise = !parameters_row_wise;
    // One row more than the rowset: the columns are bound to got[0] and the offset moves the data
    // to got[1] and on.
    std::vector<Row> got(kSets + 1);
    std::vector<std::vector<char>> got_arrays(kColumns);
    std::vector<std::vector<SQLLEN>> got_cells(kColumns, std::vector<SQLLEN>(kSets + 2, kGuard));
    for (Row& r : got) {
      // Filled with '#', so a value the fetch did not write cannot pass for a right one.
      std::memset(&r, '#', sizeof r);
      r.guard1 = r.guard2 = kGuard;
    }
    // Column-wise the offset is 8 bytes, exactly one length cell: the values start 8 bytes into
    // their arrays and the lengths at cell 1, behind the guard.
    offset = columns_row_wise ? static_cast<SQLLEN>(sizeof(Row)) : static_cast<SQLLEN>(sizeof(SQLLEN));
    row_array(kSets);
    ard()->bind_type = columns_row_wise ? sizeof(Row) : 0;
    ard()->bind_offset_ptr = &offset;
    for (int p = 0; p < kColumns; ++p) {
      got_arrays[p].assign(kSets * kSizes[p] + static_cast<size_t>(offset), '#');
      char* data = columns_row_wise ? reinterpret_cast<char*>(&got[0]) + kPlaces[p] : got_arrays[p].data();
      SQLLEN* lengths = columns_row_wise ? &got[0].lengths[p] : got_cells[p].data();
      bind_col(p + 1, kCTypes[p], data, static_cast<SQLLEN>(kSizes[p]), lengths);
    }
    open("SELECT k, f, n, ts, tm, dt, bin, c FROM t ORDER BY k");
    // Fills the server's rowset of 100 rows in one fetch; the call after it brings them into the
    // application's buffers.
    ASSERT_EQ(sql_fetch(link_, remote()), SQL_SUCCESS) << server_diag();
    ASSERT_EQ(fetch_bound_columns(stmt, cdbc()), SQL_SUCCESS) << client_diag() << server_diag();
    for (size_t k = 0; k < kSets; ++k) {
      SCOPED_TRACE(k);
      const Row want = row_of(k);
      for (int p = 0; p < kColumns; ++p) {
        SCOPED_TRACE(p);
        const char* value = columns_row_wise ? reinterpret_cast<const char*>(&got[k + 1]) + kPlaces[p]
                                             : got_arrays[p].data() + sizeof(SQLLEN) + k * kSizes[p];
        const SQLLEN length = columns_row_wise ? got[k + 1].lengths[p] : got_cells[p][k + 1];
        const char* expected = reinterpret_cast<const char*>(&want) + kPlaces[p];
        if (p == 2) {  // the numeric's sign and value; its precision is the driver's
          // Skips the bytes for precision and scale; the 17 that follow are the sign and the
          // sixteen bytes of the value.
          EXPECT_EQ(std::memcmp(value + 2, expected + 2, 17), 0);
        } else if (p == 6) {
          EXPECT_EQ(length, want.lengths[6]);
          // Bytes past the value's length are not part of the result, so the comparison stops
          // there; for length 0 it compares nothing.
          EXPECT_EQ(std::memcmp(value, expected, static_cast<size_t>(want.lengths[6])), 0);
        } else if (p == 7) {
          if (want.lengths[7] == SQL_NULL_DATA) {
            EXPECT_EQ(length, SQL_NULL_DATA);
          } else {
            // The text went in as SQL_NTS but returns with its real length: "value number 8" gives
            // 14.
            EXPECT_EQ(length, static_cast<SQLLEN>(std::strlen(want.c)));
            EXPECT_STREQ(value, want.c);
          }
        } else {
          EXPECT_EQ(std::memcmp(value, expected, kSizes[p]), 0);
        }
      }
      if (columns_row_wise) {
        EXPECT_EQ(got[k + 1].guard1, kGuard);
        EXPECT_EQ(got[k + 1].guard2, kGuard);
      }
    }
    // Applies when the columns were bound column-wise; in the other pass these cells were not
    // bound, and the guards inside the rows were checked instead.
    for (int p = 0; p < kColumns && !columns_row_wise; ++p) {
      EXPECT_EQ(got_cells[p][0], kGuard);
      EXPECT_EQ(got_cells[p][kSets + 1], kGuard);
    }
    ASSERT_EQ(sql_free_stmt(link_, remote(), SQL_CLOSE), SQL_SUCCESS);
    // Drops the server's column bindings; the two lines after it do the same for the client's
    // descriptor, so the next pass starts without the old layout.
    ASSERT_EQ(sql_free_stmt(link_, remote(), SQL_UNBIND), SQL_SUCCESS);
    vabc_release_desc_recs(ard(), 0, 2);
    ard()->count = 0;
  }
}

// Intervals of both kinds go in packed by their codes (a year-month value
// two fields, a day-time value five); a year-month column comes back
// equal. The driver gives no code for a day-time column: its rows cannot be
// unpacked, and the application's buffer is left as it was.
TEST_F(PostgresTransfer, IntervalsTravelByTheirKind) {
  ASSERT_EQ(run("CREATE TABLE t (a INTERVAL YEAR TO MONTH, b INTERVAL DAY TO SECOND)"), SQL_SUCCESS);
  param_sets(2);
  SQL_INTERVAL_STRUCT year_month[2] = {}, day_time[2] = {};
  for (int k = 0; k < 2; ++k) {
    year_month[k].interval_type = SQL_IS_YEAR_TO_MONTH;
    year_month[k].intval.year_month = SQL_YEAR_MONTH_STRUCT{static_cast<SQLUINTEGER>(3 + k), 5};
    day_time[k].interval_type = SQL_IS_DAY_TO_SECOND;
    // Sign 1 means negative, so the second row is read back as "-3 days -04:06:08".
    day_time[k].interval_sign = static_cast<SQLSMALLINT>(k);
    day_time[k].intval.day_second = SQL_DAY_SECOND_STRUCT{static_cast<SQLUINTEGER>(2 + k), 4, 6, 8, 0};
  }
  // The first index is the parameter and the second the set, so each parameter gets a run of two
  // adjacent cells.
  SQLLEN lengths[2][2] = {};
  bind_param(1, SQL_PARAM_INPUT, SQL_C_INTERVAL_YEAR_TO_MONTH, SQL_INTERVAL_YEAR_TO_MONTH, 4, 0, year_month, 0,
             lengths[0]);
  bind_param(2, SQL_PARAM_INPUT, SQL_C_INTERVAL_DAY_TO_SECOND, SQL_INTERVAL_DAY_TO_SECOND, 4, 0, day_time, 0,
             lengths[1]);
  ASSERT_EQ(put_bound_parameters(stmt, cdbc(), 2), SQL_SUCCESS) << client_diag() << server_diag();
  ASSERT_EQ(run("INSERT INTO t VALUES (?, ?)"), SQL_SUCCESS) << server_diag();
  EXPECT_EQ(rows_of("SELECT a, b FROM t ORDER BY a"),
            (std::vector<std::string>{"3 years 5 mons|2 days 04:06:08", "4 years 5 mons|-3 days -04:06:08"}));

  param_sets(1);
  row_array(2);
  // The year-month structs are compared whole at the end, with the part of the union that such a
  // value leaves unused, so both sides start from zero.
  SQL_INTERVAL_STRUCT got_year_month[2] = {}, got_day_time[2] = {};
  std::memset(got_day_time, '#', sizeof got_day_time);
  SQLLEN got_lengths[2][2] = {};
  bind_col(1, SQL_C_INTERVAL_YEAR_TO_MONTH, got_year_month, sizeof(SQL_INTERVAL_STRUCT), got_lengths[0]);
  bind_col(2, SQL_C_INTERVAL_DAY_TO_SECOND, got_day_time, sizeof(SQL_INTERVAL_STRUCT), got_lengths[1]);
  open("SELECT a, b FROM t ORDER BY a");
  ASSERT_EQ(sql_fetch(link_, remote()), SQL_SUCCESS) << server_diag();
  ASSERT_EQ(fetch_bound_columns(stmt, cdbc()), SQL_SUCCESS) << client_diag() << server_diag();
  EXPECT_EQ(std::memcmp(got_year_month, year_month, sizeof year_month), 0);
  // One entry for the column although both its rows failed, and the fetch as a whole still
  // succeeds.
  EXPECT_EQ(client_states(), std::vector<std::string>{"HY000/7"});
  // Counts the '#' bytes over both structs; a single byte written would lower the count.
  EXPECT_EQ(std::count(reinterpret_cast<const char*>(got_day_time),
                       reinterpret_cast<const char*>(got_day_time) + sizeof got_day_time, '#'),
            static_cast<long>(sizeof got_day_time));
}

// An interval column fetched into a rowset larger than the result: the
// NULL row and the row past the rows fetched come from the server with
// code 0 and no fields and stay zero; the rows with values arrive whole.
TEST_F(PostgresTransfer, IntervalRowsTheDriverLeftEmptyStayZero) {
  ASSERT_EQ(run("CREATE TABLE t (k INTEGER, a INTERVAL YEAR TO MONTH)"), SQL_SUCCESS);
  ASSERT_EQ(run("INSERT INTO t VALUES (1, '3 years 5 months'), (2, NULL), (3, '1 year 2 months')"), SQL_SUCCESS)
      << server_diag();
  // One row more than the table has, which leaves the last element of the rowset without a row.
  row_array(4);
  // The server's statement has to be told to count fetched rows before the fetch; the count is
  // brought over by a call of its own below.
  ASSERT_EQ(sql_set_stmt_attr_integer(link_, remote(), SQL_ATTR_ROWS_FETCHED_PTR, 1, 0), SQL_SUCCESS);
  SQLULEN fetched = 0;
  ird()->rows_processed_ptr = &fetched;
  SQL_INTERVAL_STRUCT got[4];
  // Starts as '#', so the zeros checked at the end must have been written by the fetch.
  std::memset(got, '#', sizeof got);
  SQLLEN lengths[4] = {};
  bind_col(1, SQL_C_INTERVAL_YEAR_TO_MONTH, got, sizeof(SQL_INTERVAL_STRUCT), lengths);
  open("SELECT a FROM t ORDER BY k");
  ASSERT_EQ(sql_fetch(link_, remote()), SQL_SUCCESS) << server_diag();
  ASSERT_EQ(vabc_fetch_rows_processed(cdbc(), stmt, &fetched, nullptr), SQL_SUCCESS);
  // Three of four rows exist, so got[3] is the one past the end and got[1] the NULL.
  EXPECT_EQ(fetched, 3u);
  ASSERT_EQ(fetch_bound_columns(stmt, cdbc()), SQL_SUCCESS) << client_diag() << server_diag();
  EXPECT_TRUE(client_states().empty()) << client_diag();
  EXPECT_EQ(lengths[1], SQL_NULL_DATA);
  const SQL_INTERVAL_STRUCT zero{};
  EXPECT_EQ(std::memcmp(&got[1], &zero, sizeof zero), 0);
  EXPECT_EQ(std::memcmp(&got[3], &zero, sizeof zero), 0);
  EXPECT_EQ(got[0].interval_type, SQL_IS_YEAR_TO_MONTH);
  EXPECT_EQ(got[0].intval.year_month.year, 3u);
  EXPECT_EQ(got[0].intval.year_month.month, 5u);
  EXPECT_EQ(got[2].intval.year_month.year, 1u);
  EXPECT_EQ(got[2].intval.year_month.month, 2u);
  // fetched is a local variable, and the descriptor must not keep its address once the test
  // returns.
  ird()->rows_processed_ptr = nullptr;
}

// The second result set of a batch, after one read in blocks, gets its
// own rows, not the rest of the first one's block.
TEST_F(PostgresTransfer, MoreResultsLeavesTheBlockOfTheFirst) {
  ASSERT_EQ(run("CREATE TABLE t (k INTEGER)"), SQL_SUCCESS);
  ASSERT_EQ(run("INSERT INTO t VALUES (1), (2), (3)"), SQL_SUCCESS) << server_diag();
  // Twenty is more than the three rows, so the first SQLFetch takes the whole first result set
  // into one block.
  stmt->block_fetch_size = 20;
  stmt->flags |= VAB_STMT_BLOCK_SIZE_SET;
  const int16_t rc = run("SELECT k FROM t ORDER BY k; SELECT k + 100 FROM t ORDER BY k");
  ASSERT_EQ(rc, SQL_SUCCESS) << server_diag();
  // Prepares the client's statement for the open result set, with the return code of the run,
  // before SQLFetch is called on it.
  vabc_new_result_set(stmt, 0, rc);
  // One row of the first result set; the block holds the other two.
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << client_diag();
  // Without block mode there would be no waiting rows, and the rest of the test would prove
  // nothing.
  ASSERT_NE(stmt->flags & VAB_STMT_BLOCK_MODE, 0);
  SQLINTEGER first = 0;
  SQLLEN first_ind = 0;
  EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &first, 0, &first_ind), SQL_SUCCESS) << client_diag();
  EXPECT_EQ(first, 1);
  ASSERT_EQ(SQLMoreResults(stmt), SQL_SUCCESS) << client_diag() << server_diag();
  std::vector<int> second;
  // Ends at the first call that does not succeed, the end of the rows or an error; after an early
  // error the comparison below finds rows missing.
  while (SQL_SUCCEEDED(SQLFetch(stmt))) {
    SQLINTEGER k = 0;
    SQLLEN ind = 0;
    EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &k, 0, &ind), SQL_SUCCESS) << client_diag();
    second.push_back(k);
  }
  // A block kept by mistake would put 2 and 3 of the first result set into this list.
  EXPECT_EQ(second, (std::vector<int>{101, 102, 103}));
  EXPECT_NE(stmt->flags & VAB_STMT_BLOCK_MODE, 0);
}

}  // namespace
}  // namespace tw::bridge::server::testing
