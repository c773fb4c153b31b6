// The bound parameters of the client through a real twvabserver over
// SQLite's driver: every common C type, single sets and arrays of 100 with
// their status array, row-wise with a bind offset, the lengths a character
// parameter sends, the output parameters read back into 64-bit cells.
#include <cmath>
#include <cstring>

#include "bridge/client/tests/transfer_fixture.h"

namespace tw::bridge::server::testing {
namespace {

// The same byte, 0x5a, fills the whole cell. No length or indicator in these tests has this value,
// so a guard that changed shows a stray write, and a cell filled with it beforehand shows a write
// that never came.
constexpr SQLLEN kGuard = 0x5a5a5a5a5a5a5a5aLL;

// The tests here set the client's descriptors, let put_bound_parameters carry the values to the
// server's statement, then run SQL on that statement and read table t back as text. The put has to
// come before the execution, since the execution uses what the server already holds.
class ParameterTransfer : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    // A skip or a fatal failure in the base SetUp returns from that function alone, so it has to
    // be checked again here before the statement is used.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(run("CREATE TABLE t (i INTEGER, s SMALLINT, b BIGINT, d DOUBLE, f REAL, c VARCHAR(40), "
                  "dt DATE, u TINYINT)"),
              SQL_SUCCESS)
        << server_diag();
  }
  // Eight markers in the column order of t, so parameter p + 1 fills column p of the arrays in the
  // tests.
  static constexpr const char* kInsert = "INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?, ?)";

  // Executes the insert with the bound parameters sent in mode 2.
  void insert() {
    // Mode 2 goes with a statement that was not prepared; the test that prepares passes 1. A
    // failed ASSERT leaves this helper but not its caller, which goes on to its own checks.
    ASSERT_EQ(put_bound_parameters(stmt, cdbc(), 2), SQL_SUCCESS) << client_diag() << server_diag();
    ASSERT_EQ(run(kInsert), SQL_SUCCESS) << server_diag();
  }
};

// One set's values of every column, and the text the table gives back.
struct Values {
  SQLINTEGER i;
  SQLSMALLINT s;
  SQLBIGINT b;
  SQLDOUBLE d;
  SQLREAL f;
  // Room for the 40 characters of the VARCHAR(40) column and the NUL; the binding passes the same
  // 41 as its buffer length.
  char c[41];
  SQL_DATE_STRUCT dt;
  SQLSCHAR u;
};

// The values depend on k alone, so the expected text can be built from the same record that is
// sent. For k from 0 to 99 they stay in range: s runs from -50 to 49, u from 0 to 99, and days
// stop at 28, which exists in every month.
Values values_of(int k) {
  Values v{};
  v.i = -1000 * k - 7;
  v.s = static_cast<SQLSMALLINT>(k - 50);
  // For k = 0 this is 9007199254740993, which a double would round to its even neighbour, so a
  // trip through floating point would show.
  v.b = (SQLBIGINT{1} << 53) + 1 + k;  // past a double's exact integers
  // Quarters are exact in binary and stay short in decimal (k = 1 gives -2.75), so the text
  // comparison needs no tolerance. The same holds for f.
  v.d = 0.25 * k - 3;
  v.f = static_cast<SQLREAL>(k) / 4;
  std::snprintf(v.c, sizeof v.c, "text %d", k);
  // k = 31 gives 2031-08-04: month 1 + 31 % 12 = 8, day 1 + 31 % 28 = 4.
  v.dt = SQL_DATE_STRUCT{static_cast<SQLSMALLINT>(2000 + k), static_cast<SQLUSMALLINT>(1 + k % 12),
                         static_cast<SQLUSMALLINT>(1 + k % 28)};
  v.u = static_cast<SQLSCHAR>(k % 100);
  return v;
}

// Builds the row as rows_of is expected to return it: the columns joined by '|', with NULL in
// place of the text when the indicator said so.
std::string text_of(const Values& v, bool null_text) {
  char date[32];
  std::snprintf(date, sizeof date, "%04d-%02u-%02u", v.dt.year, v.dt.month, v.dt.day);
  // k = 4 makes d = -2, written as "-2.0"; k = 1 makes it -2.75, which %g prints unchanged.
  auto real = [](double x) {
    char t[32];
    // The driver writes integral reals with one decimal.
    std::snprintf(t, sizeof t, x == std::floor(x) ? "%.1f" : "%g", x);
    return std::string(t);
  };
  return std::to_string(v.i) + "|" + std::to_string(v.s) + "|" + std::to_string(v.b) + "|" + real(v.d) + "|" +
         real(v.f) + "|" + (null_text ? std::string("NULL") : std::string(v.c)) + "|" + date + "|" +
         std::to_string(v.u);
}

TEST_F(ParameterTransfer, SetsOfEveryCommonTypeReachTheTableColumnWiseAndRowWise) {
  struct Case {
    const char* what;
    size_t sets;
    bool row_wise;
    // In bytes, as ODBC counts a bind offset. Column-wise the same offset moves both the values
    // and the length cells, so it has to be a multiple of sizeof(SQLLEN) there.
    SQLLEN offset;
  } cases[] = {
      {"one set", 1, false, 0},
      {"100 sets column-wise", 100, false, 0},
      {"100 sets column-wise with an offset", 100, false, 3 * sizeof(SQLLEN)},
      {"100 sets row-wise with an offset", 100, true, 2 * sizeof(Values)},
      {"one set row-wise", 1, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A DELETE that finds no rows may answer SQL_NO_DATA, as on the first pass, so anything but an
    // error is accepted.
    ASSERT_NE(run("DELETE FROM t"), SQL_ERROR);
    const size_t n = c.sets;
    const size_t skip = static_cast<size_t>(c.offset);
    // Column-wise: one array per column, the offset in front of each.
    std::vector<std::vector<char>> arrays;
    std::vector<std::vector<SQLLEN>> cells;
    // Row-wise: one row record with its cells.
    struct Row {
      Values v;
      SQLLEN lengths[8];
    };
    // The offset case puts two Values' worth of unused bytes in front of the first row. That is a
    // multiple of the alignment of Row, so the rows behind it stay aligned.
    std::vector<char> rows(skip + n * sizeof(Row));
    auto row = [&](size_t k) { return reinterpret_cast<Row*>(rows.data() + skip + k * sizeof(Row)); };
    param_sets(n);
    std::vector<std::string> expected;
    // Bytes of one element per column, which is also the step between sets in the column-wise
    // arrays. This list, the places and both type lists share the index p and must keep the same
    // order.
    const size_t sizes[8] = {4, 2, 8, 8, 4, 41, 6, 1};
    const size_t places[8] = {offsetof(Values, i), offsetof(Values, s), offsetof(Values, b), offsetof(Values, d),
                              offsetof(Values, f), offsetof(Values, c), offsetof(Values, dt), offsetof(Values, u)};
    const SQLSMALLINT c_types[8] = {SQL_C_SLONG,  SQL_C_SSHORT, SQL_C_SBIGINT,    SQL_C_DOUBLE,
                                    SQL_C_FLOAT,  SQL_C_CHAR,   SQL_C_TYPE_DATE, SQL_C_STINYINT};
    const SQLSMALLINT sql_types[8] = {SQL_INTEGER, SQL_SMALLINT, SQL_BIGINT,   SQL_DOUBLE,
                                      SQL_REAL,    SQL_VARCHAR,  SQL_TYPE_DATE, SQL_TINYINT};
    for (int p = 0; p < 8; ++p) {
      arrays.emplace_back(skip + n * sizes[p]);
      // The offset in cells: 3 * sizeof(SQLLEN) bytes leave three cells in front, still holding
      // kGuard. A send that ignored the offset would take kGuard for a length.
      cells.emplace_back(skip / sizeof(SQLLEN) + n, kGuard);
    }
    for (size_t k = 0; k < n; ++k) {
      const Values v = values_of(static_cast<int>(k));
      // Sets 3, 10, 17 and so on have a NULL text. The cases with one set see k = 0 alone and so
      // send a text.
      const bool null_text = k % 7 == 3;
      expected.push_back(text_of(v, null_text));
      for (int p = 0; p < 8; ++p) {
        // Text rows alternate between SQL_NTS and their length.
        SQLLEN length = p != 5 ? 0 : (null_text ? SQL_NULL_DATA : k % 2 == 0 ? SQL_NTS : std::strlen(v.c));
        if (c.row_wise) {
          row(k)->v = v;
          row(k)->lengths[p] = length;
        } else {
          std::memcpy(arrays[p].data() + skip + k * sizes[p], reinterpret_cast<const char*>(&v) + places[p],
                      sizes[p]);
          cells[p][skip / sizeof(SQLLEN) + k] = length;
        }
      }
    }
    // The descriptor keeps the address of this variable, not its value, so it must stay alive
    // until insert() has sent the parameters.
    SQLLEN offset = c.offset;
    apd()->bind_offset_ptr = c.offset != 0 ? &offset : nullptr;
    // Zero means column-wise binding; any other value is the distance in bytes from one set to the
    // next, here the whole Row with its cells.
    apd()->bind_type = c.row_wise ? sizeof(Row) : 0;
    for (int p = 0; p < 8; ++p) {
      // The offset is added to every bound address.
      void* data = c.row_wise ? static_cast<void*>(reinterpret_cast<char*>(&row(0)->v) - skip + places[p])
                              : static_cast<void*>(arrays[p].data());
      // row(0) already lies behind the offset, so the offset is taken off again here. Once it is
      // added back during the send, the address lands on the first set's cell.
      auto* lengths = c.row_wise ? reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(&row(0)->lengths[p]) - skip)
                                 : cells[p].data();
      // The text alone needs a buffer length, because its C type does not tell how far apart two
      // elements lie; the 41 matches its entry in sizes.
      bind_param(p + 1, SQL_PARAM_INPUT, c_types[p], sql_types[p], 40, 0, data, p == 5 ? 41 : 0, lengths);
    }
    insert();
    // SQLite's rowid grows with each insert, so this order also checks that the sets arrived in
    // sequence.
    EXPECT_EQ(rows_of("SELECT i, s, b, d, f, c, dt, u FROM t ORDER BY rowid"), expected);
  }
}

TEST_F(ParameterTransfer, TheStatusArrayAndTheCountersFollowTheSets) {
  param_sets(100);
  // The server's statement is told to keep statuses before the insert runs. The application's own
  // array is attached after the execution, in time for the fetch that fills it.
  ASSERT_EQ(sql_set_stmt_attr_integer(link_, remote(), SQL_ATTR_PARAM_STATUS_PTR, 1, 0), SQL_SUCCESS);
  std::vector<SQLINTEGER> ids(100);
  std::vector<SQLLEN> lengths(100, 0);
  for (int k = 0; k < 100; ++k) ids[static_cast<size_t>(k)] = k;
  bind_param(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids.data(), 0, lengths.data());
  ASSERT_EQ(put_bound_parameters(stmt, cdbc(), 2), SQL_SUCCESS) << client_diag();
  ASSERT_EQ(run("INSERT INTO t (i) VALUES (?)"), SQL_SUCCESS) << server_diag();
  // One spare element on each side of the 100. The value 77 differs from SQL_PARAM_SUCCESS, so an
  // element that was skipped is not counted and a write past either end shows.
  std::vector<SQLUSMALLINT> statuses(102, 77);
  ipd()->array_status_ptr = statuses.data() + 1;
  EXPECT_EQ(fetch_parameter_status_array(stmt, cdbc()), SQL_SUCCESS);
  EXPECT_EQ(statuses[0], 77);
  EXPECT_EQ(statuses[101], 77);
  EXPECT_EQ(std::count(statuses.begin() + 1, statuses.end() - 1, SQL_PARAM_SUCCESS), 100);
  // 0 + 1 + ... + 99 = 99 * 100 / 2 = 4950, so a set that was lost or sent twice changes the sum
  // or the count.
  EXPECT_EQ(rows_of("SELECT count(*), sum(i) FROM t"), std::vector<std::string>{"100|4950"});
}

// What one character parameter sends, by its length or indicator.
TEST_F(ParameterTransfer, ACharacterParameterSendsExactlyTheBytesItsLengthGives) {
  struct Case {
    const char* what;
    // The last case, 1 << 33, has 32 zero bits at its low end: cut down to 32 bits it would pass
    // as a length of 0, so the full value has to be tested.
    SQLLEN indicator;
    const char* stored;  // NULL: refused with HY090
  } cases[] = {
      {"a length sends that many bytes", 5, "abcde"},
      {"SQL_NTS sends the string", SQL_NTS, "abcdefgh"},
      {"a zero length sends none", 0, ""},
      {"SQL_NULL_DATA sends none", SQL_NULL_DATA, "NULL"},
      {"SQL_NO_TOTAL is refused", SQL_NO_TOTAL, nullptr},
      {"-7 is refused", -7, nullptr},
      {"a length past 32 bits is refused", SQLLEN{1} << 33, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(run("DELETE FROM t"), SQL_ERROR);
    // client_states is compared with a complete list, so an entry left by an earlier refused case
    // would break the next comparison.
    clear_error_list(&stmt->errors);
    // The buffer ends after the bytes the length names: nothing past them is read.
    std::vector<char> value(c.indicator == SQL_NTS ? 9 : 8);
    // The literal has nine bytes with its NUL. The NUL is copied for SQL_NTS, where the end must
    // be searched for; the other cases hold eight letters with no terminator.
    std::memcpy(value.data(), "abcdefgh", value.size());
    SQLLEN indicator = c.indicator;
    // A buffer length of 0 is enough for a single set, since there is no second element to step
    // to.
    bind_param(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, value.data(), 0, &indicator);
    const SQLRETURN rc = put_bound_parameters(stmt, cdbc(), 2);
    if (c.stored == nullptr) {
      EXPECT_EQ(rc, SQL_ERROR);
      EXPECT_EQ(client_states(), std::vector<std::string>{"HY090/0"});
      // A refused put leaves nothing to insert for this case.
      continue;
    }
    ASSERT_EQ(rc, SQL_SUCCESS) << client_diag();
    ASSERT_EQ(run("INSERT INTO t (c) VALUES (?)"), SQL_SUCCESS) << server_diag();
    EXPECT_EQ(rows_of("SELECT c FROM t"), std::vector<std::string>{c.stored});
  }
}

// With more than one set the buffer length is the step from one string to the next. The put is
// first refused with a length of 0, then repeated with the true one.
TEST_F(ParameterTransfer, ArraysOfCharactersNeedABufferLength) {
  param_sets(3);
  // Elements are 20 bytes apart, so "two" starts at byte 20 and "three" at byte 40.
  char values[3][20] = {"one", "two", "three"};
  SQLLEN lengths[3] = {SQL_NTS, SQL_NTS, SQL_NTS};
  bind_param(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 19, 0, values, 0, lengths);
  EXPECT_EQ(put_bound_parameters(stmt, cdbc(), 2), SQL_ERROR);
  EXPECT_EQ(client_states(), std::vector<std::string>{"HY000/38"});
  // Index 1 is parameter 1. This edit reaches the client's descriptor alone, so the server's
  // binding is renewed by the call that follows, with the same 20.
  apd()->records[1].octet_length = 20;
  ASSERT_EQ(sql_bind_parameter(link_, remote(), 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 19, 0, 20, 1),
            SQL_SUCCESS);
  ASSERT_EQ(put_bound_parameters(stmt, cdbc(), 2), SQL_SUCCESS) << client_diag();
  ASSERT_EQ(run("INSERT INTO t (c) VALUES (?)"), SQL_SUCCESS) << server_diag();
  EXPECT_EQ(rows_of("SELECT c FROM t ORDER BY rowid"), (std::vector<std::string>{"one", "two", "three"}));
}

TEST_F(ParameterTransfer, ALongTextTravelsWhole) {
  std::string text(100000, 'x');
  // A letter at each thousandth byte marks the position, so a piece that is lost or out of place
  // shifts what the probe reads.
  for (size_t k = 0; k < text.size(); k += 1000) text[k] = static_cast<char>('a' + (k / 1000) % 26);
  SQLLEN indicator = static_cast<SQLLEN>(text.size());
  bind_param(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, text.size(), 0, text.data(), 0, &indicator);
  ASSERT_EQ(put_bound_parameters(stmt, cdbc(), 2), SQL_SUCCESS) << client_diag();
  // SQLite does not enforce the 40 in VARCHAR(40), so the column takes all 100000 characters.
  ASSERT_EQ(run("INSERT INTO t (c) VALUES (?)"), SQL_SUCCESS) << server_diag();
  // substr counts from 1, so 99001 is index 99000: 99 % 26 = 21 gives 'v', followed by the filler
  // 'x'.
  const std::string probe = "SELECT length(c), substr(c, 1, 3), substr(c, 99001, 2) FROM t";
  EXPECT_EQ(rows_of(probe), std::vector<std::string>{"100000|axx|vx"});
}

// Four parameters are bound but the statement has two markers. The descriptions cached after the
// prepare tell the client where to stop.
TEST_F(ParameterTransfer, AfterAPrepareOnlyTheMarkersTheServerCountsAreSent) {
  SQLINTEGER values[4] = {1, 2, 3, 4};
  SQLLEN lengths[4] = {};
  for (int p = 0; p < 4; ++p) {
    bind_param(p + 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &values[p], 0, &lengths[p]);
  }
  const std::string sql = "INSERT INTO t (i, s) VALUES (?, ?)";
  ASSERT_EQ(sql_prepare(link_, remote(), RPC_NTS, sql.c_str(), static_cast<int32_t>(sql.size())), SQL_SUCCESS);
  ASSERT_EQ(cache_param_descriptions(stmt), SQL_SUCCESS);
  EXPECT_EQ(cdbc()->param_count_support, 1);
  SQLSMALLINT type = 0, digits = 9, nullable = 9;
  SQLULEN size = 0;
  // Returns 0 for a marker the statement has and -1 past the last one; parameter 3 is bound, yet
  // it has no description.
  EXPECT_EQ(retrieve_param_description(stmt, 2, &type, &size, &digits, &nullable), 0);
  EXPECT_EQ(retrieve_param_description(stmt, 3, &type, &size, &digits, &nullable), -1);
  // Mode 1 goes with a prepared statement, where the marker count is known before the parameters
  // are sent.
  ASSERT_EQ(put_bound_parameters(stmt, cdbc(), 1), SQL_SUCCESS) << client_diag() << server_diag();
  ASSERT_EQ(sql_execute(link_, remote()), SQL_SUCCESS) << server_diag();
  EXPECT_EQ(rows_of("SELECT i, s FROM t"), std::vector<std::string>{"1|2"});
}

// Input/output parameters come back from the server's buffers; the cells
// are 64 bits wide with guards on both sides.
TEST_F(ParameterTransfer, OutputParametersComeBackIntoWideCellsColumnWiseAndRowWise) {
  for (bool row_wise : {false, true}) {
    SCOPED_TRACE(row_wise ? "row-wise" : "column-wise");
    param_sets(3);
    // The length cells lie between the values, so a 64-bit write at a wrong place would hit a
    // neighbour or one of the outer guards.
    struct Row {
      SQLLEN guard1;
      SQLINTEGER id;
      SQLLEN id_length;
      char name[12];
      SQLLEN name_length;
      SQLDOUBLE ratio;
      SQLLEN ratio_length;
      SQLLEN guard2;
    };
    Row rows[3] = {};
    SQLINTEGER ids[3] = {7, -8, 9};
    char names[3][12] = {"seven", "", "nine"};
    // 0.1 + 0.2 and 1.0 / 3 need 17 decimal digits to survive as text, and -1e300 does not fit a
    // float, so any detour through a narrower form changes the bits.
    SQLDOUBLE ratios[3] = {0.1 + 0.2, -1e300, 1.0 / 3};
    SQLLEN cells[3][5] = {};
    for (int k = 0; k < 3; ++k) {
      rows[k] = Row{kGuard, ids[k], 0, {}, k == 1 ? SQL_NULL_DATA : SQL_NTS, ratios[k], 0, kGuard};
      std::memcpy(rows[k].name, names[k], sizeof names[k]);
      for (SQLLEN& cell : cells[k]) cell = kGuard;
    }
    // Column-wise cells: the middle three of five, guards around them.
    SQLLEN id_cells[5] = {kGuard, 0, 0, 0, kGuard};
    SQLLEN name_cells[5] = {kGuard, SQL_NTS, SQL_NULL_DATA, SQL_NTS, kGuard};
    SQLLEN ratio_cells[5] = {kGuard, 0, 0, 0, kGuard};
    apd()->bind_type = row_wise ? sizeof(Row) : 0;
    if (row_wise) {
      bind_param(1, SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &rows[0].id, 0, &rows[0].id_length);
      bind_param(2, SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 11, 0, rows[0].name, 12, &rows[0].name_length);
      bind_param(3, SQL_PARAM_INPUT_OUTPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &rows[0].ratio, 0,
                 &rows[0].ratio_length);
    } else {
      bind_param(1, SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids, 0, id_cells + 1);
      bind_param(2, SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 11, 0, names, 12, name_cells + 1);
      bind_param(3, SQL_PARAM_INPUT_OUTPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, ratios, 0, ratio_cells + 1);
    }
    // No SQL runs in this test. The put fills the server's buffers and the fetch further down
    // reads the same buffers back.
    ASSERT_EQ(put_bound_parameters(stmt, cdbc(), 2), SQL_SUCCESS) << client_diag() << server_diag();
    // Wipe the application's side: what comes back is what the server holds.
    for (int k = 0; k < 3; ++k) {
      if (row_wise) {
        // The length cells are set to kGuard rather than 0, because 0 is the value expected back
        // for the id.
        rows[k].id = 0, rows[k].id_length = kGuard, rows[k].name_length = kGuard, rows[k].ratio = 0;
        std::memset(rows[k].name, '#', sizeof rows[k].name);
      } else {
        ids[k] = 0, ratios[k] = 0, id_cells[k + 1] = name_cells[k + 1] = kGuard;
        std::memset(names[k], '#', sizeof names[k]);
      }
    }
    ASSERT_EQ(fetch_bound_parameters(stmt, cdbc()), SQL_SUCCESS) << client_diag() << server_diag();
    const SQLINTEGER want_ids[3] = {7, -8, 9};
    const SQLDOUBLE want_ratios[3] = {0.1 + 0.2, -1e300, 1.0 / 3};
    // The indicators return as they were sent, SQL_NTS included, because no execution replaced
    // them with real lengths.
    const SQLLEN want_name_lengths[3] = {SQL_NTS, SQL_NULL_DATA, SQL_NTS};
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(k);
      const SQLINTEGER id = row_wise ? rows[k].id : ids[k];
      const SQLDOUBLE ratio = row_wise ? rows[k].ratio : ratios[k];
      const char* name = row_wise ? rows[k].name : names[k];
      const SQLLEN name_length = row_wise ? rows[k].name_length : name_cells[k + 1];
      EXPECT_EQ(id, want_ids[k]);
      // Compares bits instead of values, so even a difference in the last place counts.
      EXPECT_EQ(std::memcmp(&ratio, &want_ratios[k], sizeof ratio), 0) << ratio;
      EXPECT_EQ(name_length, want_name_lengths[k]);
      // Set 1 is NULL, so its indicator is checked but not the text buffer.
      if (k != 1) {
        EXPECT_STREQ(name, k == 0 ? "seven" : "nine");
      }
      EXPECT_EQ(row_wise ? rows[k].id_length : id_cells[k + 1], 0);
      if (row_wise) {
        EXPECT_EQ(rows[k].guard1, kGuard);
        EXPECT_EQ(rows[k].guard2, kGuard);
      }
    }
    // These cells are not bound in the row-wise pass, where their guards have to hold as well.
    for (SQLLEN* cells5 : {id_cells, name_cells, ratio_cells}) {
      EXPECT_EQ(cells5[0], kGuard);
      EXPECT_EQ(cells5[4], kGuard);
    }
    // A walk that found output parameters must leave this mark clear, or the next fetch would skip
    // them.
    EXPECT_EQ(stmt->flags & VAB_STMT_NO_OUTPUT_PARAMS, 0);
  }
}

// The first fetch walks the parameters, finds no output among them and sets a flag on the
// statement; the second fetch returns on that flag alone.
TEST_F(ParameterTransfer, AWalkWithoutOutputParametersIsNotRepeated) {
  SQLINTEGER id = 5;
  SQLLEN length = 0;
  bind_param(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &id, 0, &length);
  ASSERT_EQ(fetch_bound_parameters(stmt, cdbc()), SQL_SUCCESS);
  EXPECT_NE(stmt->flags & VAB_STMT_NO_OUTPUT_PARAMS, 0);
  // A binding clears the mark; until then nothing is asked of the server.
  const uint32_t remote_stmt = stmt->remote_stmt;
  // A request sent now would carry a wrong statement number, so the success of the next call shows
  // that none was made.
  stmt->remote_stmt = 999999;
  EXPECT_EQ(fetch_bound_parameters(stmt, cdbc()), SQL_SUCCESS);
  // Put back so that whatever uses the statement afterwards names the real one.
  stmt->remote_stmt = remote_stmt;
}

TEST_F(ParameterTransfer, MismatchedDescriptorsAndBadIntervalsAreRefusedBeforeSending) {
  // A zeroed struct has interval_type 0, while ODBC's codes start at SQL_IS_YEAR = 1, so there is
  // no kind to pack it by.
  SQL_INTERVAL_STRUCT interval{};
  SQLLEN length = 0;
  bind_param(1, SQL_PARAM_INPUT, SQL_C_INTERVAL_DAY, SQL_INTERVAL_DAY, 5, 0, &interval, 0, &length);
  EXPECT_EQ(put_bound_parameters(stmt, cdbc(), 2), SQL_ERROR);
  EXPECT_EQ(client_states(), std::vector<std::string>{"HY000/14"});
  clear_error_list(&stmt->errors);
  // An APD COUNT beyond the IPD's records.
  vabc_desc_rec* a = vabc_expand_desc_recs(apd(), 3);
  ASSERT_NE(a, nullptr);
  // The IPD keeps the one record its binding made, which leaves parameters 2 and 3 without a
  // counterpart.
  apd()->count = 3;
  EXPECT_EQ(put_bound_parameters(stmt, cdbc(), 2), SQL_ERROR);
  EXPECT_EQ(fetch_bound_parameters(stmt, cdbc()), SQL_ERROR);
  // Put and fetch both make this check and add an entry of their own, hence the same state twice.
  EXPECT_EQ(client_states(), (std::vector<std::string>{"HY000/40", "HY000/40"}));
}

}  // namespace
}  // namespace tw::bridge::server::testing
