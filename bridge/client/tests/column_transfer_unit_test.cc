// The bound columns of the client through a real twvabserver over SQLite's
// driver: rowsets of every common C type column-wise and row-wise with a
// bind offset, 64-bit length cells between guards, BIGINT values past a
// double's exact integers on every row, NULL indicators, the column types of
// a new result set, row statuses and processed-row counts.
#include <cstring>

#include "bridge/client/tests/transfer_fixture.h"

namespace tw::bridge::server::testing {
namespace {

// Fills length cells and guard cells before a transfer. The value is neither a length the tests
// expect nor SQL_NULL_DATA, and it fills all eight bytes, so a write of only four of them leaves a
// value that matches neither the guard nor the right length.
constexpr SQLLEN kGuard = 0x5a5a5a5a5a5a5a5aLL;
// Seven is deliberately no multiple of four: the partial rowset test fetches four rows at a time
// and gets three in its second rowset.
constexpr int kRows = 7;
constexpr int kColumns = 8;

// One row of the table as the application binds it.
struct Values {
  // Members are compared with what arrives byte for byte (the text apart), so each must keep the
  // type and size that kCTypes and kSizes give for its column.
  SQLINTEGER i;
  SQLSMALLINT s;
  SQLBIGINT b;
  SQLDOUBLE d;
  char c[16];
  SQL_DATE_STRUCT dt;
  SQL_TIMESTAMP_STRUCT ts;
  unsigned char bit;
};

// Rows 1 and 4 of the seven have a NULL text; the insert and the checks both ask here, so they
// agree.
bool null_text(int k) { return k % 3 == 1; }

// Both the inserted literals and the expected results are computed from the row number, so no
// second table of values has to be kept in step.
Values values_of(int k) {
  Values v{};
  // Grows with k (-3, 99997, 199997 and so on), so ORDER BY i returns the rows in the order of k.
  v.i = 100000 * k - 3;
  v.s = static_cast<SQLSMALLINT>(-k);
  // Row 0 holds -9007199254740993, which a double would round to -9007199254740992; a detour
  // through floating point therefore shows up.
  v.b = -((SQLBIGINT{1} << 53) + 1) - k;
  v.d = -1e10 - 0.125 * k;  // SQLite reads these literals exactly
  std::snprintf(v.c, sizeof v.c, "row %d", k);
  v.dt = SQL_DATE_STRUCT{static_cast<SQLSMALLINT>(1990 + k), 2, static_cast<SQLUSMALLINT>(10 + k)};
  // The fraction counts billionths of a second, so 500000000 is the .5 of the insert's literal.
  // The date, minute and second are written out there too and must change together with these.
  v.ts = SQL_TIMESTAMP_STRUCT{2026, 12, 27, static_cast<SQLUSMALLINT>(k), 30, 15, 500000000};
  v.bit = static_cast<unsigned char>(k % 2);
  return v;
}

class ColumnTransfer : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    // A fatal failure or a skip in the base's SetUp only returns from that function, so it has to
    // be checked before the table is created.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(run("CREATE TABLE t (i INTEGER, s SMALLINT, b BIGINT, d DOUBLE, c VARCHAR(15), dt DATE, "
                  "ts TIMESTAMP, bit BIT)"),
              SQL_SUCCESS);
    for (int k = 0; k < kRows; ++k) {
      const Values v = values_of(k);
      char sql[512];
      // The three %s write the text column: row 0 gives 'row 0' in quotes, row 1 gives a bare
      // NULL. %.17g prints enough digits for the double to read back unchanged.
      std::snprintf(sql, sizeof sql,
                    "INSERT INTO t VALUES (%d, %d, %lld, %.17g, %s%s%s, '%04d-%02d-%02d', "
                    "'2026-12-27 %02d:30:15.5', %d)",
                    v.i, v.s, static_cast<long long>(v.b), v.d, null_text(k) ? "" : "'",
                    null_text(k) ? "NULL" : v.c, null_text(k) ? "" : "'", v.dt.year, v.dt.month, v.dt.day,
                    v.ts.hour, v.bit);
      ASSERT_EQ(run(sql), SQL_SUCCESS) << sql << server_diag();
    }
  }
  // The column order is that of kCTypes, kSizes and kPlaces, whose index p stands for column p +
  // 1.
  static constexpr const char* kSelect = "SELECT i, s, b, d, c, dt, ts, bit FROM t ORDER BY i";
};

const SQLSMALLINT kCTypes[kColumns] = {SQL_C_SLONG, SQL_C_SSHORT,    SQL_C_SBIGINT,        SQL_C_DOUBLE,
                                       SQL_C_CHAR,   SQL_C_TYPE_DATE, SQL_C_TYPE_TIMESTAMP, SQL_C_BIT};
// Each size is also the step from one row to the next in a column-wise array. A date is three
// 2-byte fields; a timestamp is six of them and a 4-byte fraction.
const size_t kSizes[kColumns] = {4, 2, 8, 8, 16, 6, 16, 1};
const size_t kPlaces[kColumns] = {offsetof(Values, i),  offsetof(Values, s), offsetof(Values, b),
                                  offsetof(Values, d),  offsetof(Values, c),
                                  offsetof(Values, dt), offsetof(Values, ts), offsetof(Values, bit)};

TEST_F(ColumnTransfer, RowsetsOfEveryCommonTypeLandColumnWiseAndRowWise) {
  struct Case {
    const char* what;
    size_t rows;
    bool row_wise;
    SQLLEN offset;
  } cases[] = {
      {"one row", 1, false, 0},
      {"a rowset column-wise", kRows, false, 0},
      {"a rowset column-wise with an offset", kRows, false, 4 * sizeof(SQLLEN)},
      {"a rowset row-wise with an offset", kRows, true, 64},
      {"one row row-wise", 1, true, 0},
  };
  // Row-wise binding steps by the size of this whole struct, so a wrong step or an overrun hits a
  // guard or a neighbouring row.
  struct Row {
    SQLLEN guard1;
    Values v;
    SQLLEN lengths[kColumns];
    SQLLEN guard2;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t n = c.rows;
    const auto skip = static_cast<size_t>(c.offset);
    // Column-wise: an array per column, a guard cell before and after the
    // rows' length cells; row-wise: guards around each row.
    std::vector<std::vector<char>> arrays;
    std::vector<std::vector<SQLLEN>> cells;
    for (int p = 0; p < kColumns; ++p) {
      arrays.emplace_back(skip + n * kSizes[p], '#');
      // With an offset of 32 bytes and 7 rows there are 4 + 7 + 2 = 13 cells: the guard at 4, the
      // lengths at 5 to 11, the closing guard at 12.
      cells.emplace_back(skip / sizeof(SQLLEN) + n + 2, kGuard);
    }
    std::vector<char> rows(skip + n * sizeof(Row), '#');
    auto row = [&](size_t k) { return reinterpret_cast<Row*>(rows.data() + skip + k * sizeof(Row)); };
    for (size_t k = 0; k < n; ++k) {
      row(k)->guard1 = row(k)->guard2 = kGuard;
      for (SQLLEN& l : row(k)->lengths) l = kGuard;
    }
    row_array(n);
    SQLLEN offset = c.offset;
    // The descriptor keeps the address and not the number, so the local must outlive the fetches
    // below.
    ard()->bind_offset_ptr = c.offset != 0 ? &offset : nullptr;
    ard()->bind_type = c.row_wise ? sizeof(Row) : 0;
    for (int p = 0; p < kColumns; ++p) {
      // The bind offset is added during the transfer, so the row-wise address is bound that much
      // lower and lands on row(0) again. Column-wise the start of the array is bound, and the data
      // lands skip bytes further on.
      char* data = c.row_wise ? reinterpret_cast<char*>(&row(0)->v) + kPlaces[p] - skip : arrays[p].data();
      SQLLEN* lengths = c.row_wise ? reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(&row(0)->lengths[p]) - skip)
                                   : cells[p].data() + 1;
      bind_col(p + 1, kCTypes[p], data, static_cast<SQLLEN>(kSizes[p]), lengths);
    }
    open(kSelect);
    for (size_t first = 0; first < kRows; first += n) {
      ASSERT_EQ(sql_fetch(link_, remote()), SQL_SUCCESS) << server_diag();
      // sql_fetch moves the server's cursor; this second call brings the fetched rows into the
      // application's buffers, so the order matters.
      ASSERT_EQ(fetch_bound_columns(stmt, cdbc()), SQL_SUCCESS) << client_diag() << server_diag();
      for (size_t k = 0; k < n && first + k < kRows; ++k) {
        const int at = static_cast<int>(first + k);
        SCOPED_TRACE(at);
        const Values want = values_of(at);
        for (int p = 0; p < kColumns; ++p) {
          SCOPED_TRACE(p);
          const char* got = c.row_wise ? reinterpret_cast<const char*>(&row(k)->v) + kPlaces[p]
                                       : arrays[p].data() + skip + k * kSizes[p];
          const SQLLEN length = c.row_wise ? row(k)->lengths[p] : cells[p][skip / sizeof(SQLLEN) + 1 + k];
          // For a NULL only the indicator is compared; the data bytes are not looked at.
          if (p == 4 && null_text(at)) {
            EXPECT_EQ(length, SQL_NULL_DATA);
            continue;
          }
          // The length leaves out the terminating NUL, and the bytes behind it are not compared,
          // which a memcmp of all 16 would do.
          if (p == 4) {
            EXPECT_EQ(length, static_cast<SQLLEN>(std::strlen(want.c)));
            EXPECT_STREQ(got, want.c);
            continue;
          }
          EXPECT_EQ(std::memcmp(got, reinterpret_cast<const char*>(&want) + kPlaces[p], kSizes[p]), 0);
          EXPECT_EQ(length, static_cast<SQLLEN>(kSizes[p]));
        }
        if (c.row_wise) {
          EXPECT_EQ(row(k)->guard1, kGuard);
          EXPECT_EQ(row(k)->guard2, kGuard);
        }
      }
      if (n == 1 && first >= 1) break;  // one row is enough of the single-row cases
    }
    for (int p = 0; p < kColumns && !c.row_wise; ++p) {
      // This cell lies directly below the first row's length, and the last cell directly above the
      // last row's.
      EXPECT_EQ(cells[p][skip / sizeof(SQLLEN)], kGuard);
      EXPECT_EQ(cells[p].back(), kGuard);
      // Nothing lands before the offset.
      EXPECT_EQ(std::count(arrays[p].begin(), arrays[p].begin() + static_cast<long>(skip), '#'),
                static_cast<long>(skip));
    }
    // The cursor is closed so that the next case can open the same query on this statement.
    ASSERT_EQ(sql_free_stmt(link_, remote(), SQL_CLOSE), SQL_SUCCESS);
  }
}

TEST_F(ColumnTransfer, ANewResultSetRefreshesTheColumnTypes) {
  open(kSelect);
  int16_t highest = 0;
  ASSERT_EQ(fetch_column_descriptions(cdbc(), stmt, &highest), SQL_SUCCESS) << client_diag();
  EXPECT_EQ(highest, kColumns);
  // The flag is cleared once the types are in, which is what lets the second call below leave the
  // records as they are.
  EXPECT_EQ(stmt->flags & VAB_STMT_NEW_RESULT_SET, 0);
  EXPECT_EQ(ird()->records[1].concise_type, SQL_INTEGER);
  EXPECT_EQ(ird()->records[1].default_c_type, SQL_C_LONG);
  EXPECT_EQ(ird()->records[3].default_c_type, SQL_C_SBIGINT);
  EXPECT_EQ(ird()->records[5].default_c_type, SQL_C_CHAR);
  // Current types are not asked for again.
  ird()->records[1].concise_type = 0;
  ASSERT_EQ(fetch_column_descriptions(cdbc(), stmt, &highest), SQL_SUCCESS);
  // The zero planted above serves as a marker: describing the columns again would have put
  // SQL_INTEGER back.
  EXPECT_EQ(ird()->records[1].concise_type, 0);

  // SQL_C_DEFAULT takes the described type: the bigint as 8 bytes.
  SQLBIGINT b = 0;
  SQLLEN length = kGuard;
  // The server's side is bound by hand with the real type, because the client's record for the
  // same column is to say SQL_C_DEFAULT.
  ASSERT_EQ(sql_bind_col(link_, remote(), 3, SQL_C_SBIGINT, 1, 8, 1), SQL_SUCCESS);
  vabc_desc_rec* r = vabc_expand_desc_recs(ard(), 3);
  r->concise_type = SQL_C_DEFAULT;
  r->data_ptr = &b;
  r->octet_length = 8;
  // Length and indicator share one cell, so a value that is not NULL leaves its length of 8 there.
  r->octet_length_ptr = r->indicator_ptr = &length;
  ard()->count = 3;
  ASSERT_EQ(sql_fetch(link_, remote()), SQL_SUCCESS);
  ASSERT_EQ(fetch_bound_columns(stmt, cdbc()), SQL_SUCCESS) << client_diag() << server_diag();
  EXPECT_EQ(b, values_of(0).b);
  EXPECT_EQ(length, 8);
}

TEST_F(ColumnTransfer, NothingBoundMeansNoRemoteCall) {
  open(kSelect);
  const uint32_t remote_stmt = stmt->remote_stmt;
  stmt->remote_stmt = 999999;  // a call would fail
  EXPECT_EQ(fetch_bound_columns(stmt, cdbc()), SQL_SUCCESS);
  // The real statement id is put back for whatever uses the statement after the check.
  stmt->remote_stmt = remote_stmt;
}

// A column bound with only an indicator before a bound one, unbound
// columns around them: the elements still line up with the server's.
TEST_F(ColumnTransfer, IndicatorOnlyAndUnboundColumnsKeepTheVectorAligned) {
  row_array(2);
  // Two rows use the middle cells; the outer ones are guards. The 77s make a written zero visible.
  SQLLEN indicators[4] = {kGuard, 77, 77, kGuard};
  SQLBIGINT bigints[2] = {};
  SQLLEN lengths[2] = {};
  bind_col(2, SQL_C_SSHORT, nullptr, 0, indicators + 1);
  bind_col(3, SQL_C_SBIGINT, bigints, 8, lengths);
  open(kSelect);
  ASSERT_EQ(sql_fetch(link_, remote()), SQL_SUCCESS);
  ASSERT_EQ(fetch_bound_columns(stmt, cdbc()), SQL_SUCCESS) << client_diag() << server_diag();
  // If the indicator-only column were skipped on one side only, the bigints would be filled from
  // the wrong element.
  EXPECT_EQ(bigints[0], values_of(0).b);
  EXPECT_EQ(bigints[1], values_of(1).b);
  EXPECT_EQ(lengths[1], 8);
  // The driver writes no indicator for a column without a buffer: the
  // server's zeroes arrive, widened.
  EXPECT_EQ(indicators[1], 0);
  EXPECT_EQ(indicators[2], 0);
  EXPECT_EQ(indicators[0], kGuard);
  EXPECT_EQ(indicators[3], kGuard);
}

TEST_F(ColumnTransfer, RowStatusesAndCountsFollowAPartialRowset) {
  row_array(4);
  ASSERT_EQ(sql_set_stmt_attr_integer(link_, remote(), SQL_ATTR_ROW_STATUS_PTR, 1, 0), SQL_SUCCESS);
  ASSERT_EQ(sql_set_stmt_attr_integer(link_, remote(), SQL_ATTR_ROWS_FETCHED_PTR, 1, 0), SQL_SUCCESS);
  SQLINTEGER ids[4] = {};
  SQLLEN lengths[4] = {};
  bind_col(1, SQL_C_SLONG, ids, 4, lengths);
  open(kSelect);
  EXPECT_EQ(fetch_row_status_array(stmt, cdbc()), SQL_ERROR);  // no status array yet
  EXPECT_EQ(client_states(), std::vector<std::string>{"HY000/5"});
  // The four statuses go to the middle cells, and the 77 at either end shows that nothing is
  // written outside them.
  SQLUSMALLINT statuses[6] = {77, 77, 77, 77, 77, 77};
  ird()->array_status_ptr = statuses + 1;
  ASSERT_EQ(sql_fetch(link_, remote()), SQL_SUCCESS);
  ASSERT_EQ(sql_fetch(link_, remote()), SQL_SUCCESS);  // rows 5 to 7 of 7
  ASSERT_EQ(fetch_bound_columns(stmt, cdbc()), SQL_SUCCESS);
  ASSERT_EQ(fetch_row_status_array(stmt, cdbc()), SQL_SUCCESS) << server_diag();
  EXPECT_EQ(std::vector<SQLUSMALLINT>(statuses, statuses + 6),
            (std::vector<SQLUSMALLINT>{77, SQL_ROW_SUCCESS, SQL_ROW_SUCCESS, SQL_ROW_SUCCESS, SQL_ROW_NOROW, 77}));
  // The second rowset starts at row 4, so its third element is row 6, with i = 599997.
  EXPECT_EQ(ids[2], values_of(6).i);
  SQLULEN rows = kGuard, sets = kGuard;
  // Either count may be left out by passing null, as this call and the next show.
  ASSERT_EQ(vabc_fetch_rows_processed(cdbc(), stmt, &rows, nullptr), SQL_SUCCESS) << server_diag();
  EXPECT_EQ(rows, 3u);
  EXPECT_EQ(vabc_fetch_rows_processed(cdbc(), stmt, nullptr, &sets), SQL_SUCCESS);
  // Only the fact that a count was written is checked, not its value.
  EXPECT_NE(sets, static_cast<SQLULEN>(kGuard));
}

TEST_F(ColumnTransfer, ARefusedTransferLeavesTheApplicationsBuffersAlone) {
  SQLINTEGER id = 55;
  SQLLEN length = kGuard;
  bind_col(1, SQL_C_SLONG, &id, 4, &length);
  open(kSelect);
  ASSERT_EQ(sql_fetch(link_, remote()), SQL_SUCCESS);
  // The server's buffers hold one row; a client asking for two is refused.
  ard()->array_size = 2;
  EXPECT_EQ(fetch_bound_columns(stmt, cdbc()), SQL_ERROR);
  // The failed call must not have written part of a row: value and length are as they were before
  // it.
  EXPECT_EQ(id, 55);
  EXPECT_EQ(length, kGuard);
  // An unknown C type is refused before anything is sent.
  ard()->array_size = 1;
  ard()->records[1].concise_type = SQL_C_GUID;
  EXPECT_EQ(fetch_bound_columns(stmt, cdbc()), SQL_ERROR);
  EXPECT_EQ(client_states(), std::vector<std::string>{"HY000/8"});
}

}  // namespace
}  // namespace tw::bridge::server::testing
