// Columns and parameters bound to the server's own buffers, through a real
// server over the real driver manager with SQLite's driver: what a block of
// rows brings back is what a direct connection reads, the buffers grow with
// the array size, and sizes and capacities a client sends are checked before
// anything is allocated, read or written.
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "bridge/server/tests/odbc_session.h"
#include "bridge/server/tests/postgres_server.h"

namespace tw::bridge::server::testing {
namespace {

// Not a multiple of 7 or 100, so the last block is partly filled: 35 * 7 leaves 5 rows and 2 * 100
// leaves 50.
constexpr int kRows = 250;
// Bytes per name slot. The longest names inserted, such as "name 250", take 8 characters, so none
// is cut although the column allows 30.
constexpr int32_t kNameRoom = 20;

// The rows through bound columns, n to a fetch, in the form of a direct
// connection's rows ("id|small|name", NULL as "NULL"); the doubles are
// checked against the values inserted.
std::vector<std::string> bound_rows(RPCHandle* link, uint32_t stmt, int n) {
  std::vector<std::string> out;
  const auto rows = static_cast<size_t>(n);
  // Advances by the block size, not by rows received: blocks of 7 need 36 fetches, covering 252
  // slots. A failed fetch ends the loop early and the shorter result then differs from the direct
  // one.
  for (int fetched = 0; fetched < kRows && SQL_SUCCEEDED(sql_fetch(link, stmt)); fetched += n) {
    // Fresh arrays for each block, so a value from the previous block cannot pass for one the call
    // failed to deliver.
    std::vector<int32_t> ids(rows), lengths(rows), indicators(rows), name_lengths(rows);
    std::vector<int16_t> smalls(rows);
    std::vector<double> ratios(rows);
    std::vector<char> names(rows * kNameRoom);
    // Capacities must match the array size exactly, not merely be large enough: 7 rows of 4-byte
    // integers are 28 bytes.
    int32_t bytes = static_cast<int32_t>(4 * rows);
    int32_t length_bytes = bytes;
    int32_t indicator_bytes = bytes;
    EXPECT_EQ(fetch_bound_col_integer(link, stmt, 1, &bytes, ids.data(), &length_bytes, lengths.data(),
                                      &indicator_bytes, indicators.data()),
              SQL_SUCCESS);
    EXPECT_EQ(bytes, 4 * n);
    int32_t small_bytes = static_cast<int32_t>(2 * rows);
    // Columns 2 and 3 are bound without lengths, so their calls ask for neither lengths nor
    // indicators.
    int32_t none = 0;
    EXPECT_EQ(fetch_bound_col_smallint(link, stmt, 2, &small_bytes, smalls.data(), &none, nullptr,
                                       &none, nullptr),
              SQL_SUCCESS);
    // The double call counts values, so this is n where the integer call takes 4 * n.
    int32_t ratio_count = n;
    EXPECT_EQ(fetch_bound_col_double(link, stmt, 3, &ratio_count, ratios.data(), &none, nullptr,
                                     &none, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(ratio_count, n);
    int32_t name_bytes = static_cast<int32_t>(names.size());
    length_bytes = bytes;
    EXPECT_EQ(fetch_bound_col(link, stmt, 4, &name_bytes, names.data(), &length_bytes,
                              name_lengths.data(), &none, nullptr),
              SQL_SUCCESS);
    // The cap on out.size() drops the unused tail of the last block: with blocks of 7, the final
    // fetch holds rows 246 to 250 and two slots that hold no row.
    for (size_t i = 0; i < rows && out.size() < static_cast<size_t>(kRows); ++i) {
      // Ratios were inserted as the id and ".5", which a double holds exactly, so equality is a
      // fair test.
      EXPECT_EQ(ratios[i], ids[i] + 0.5);
      // NULL is known by its length value, not by the slot's contents. strnlen() stops at the
      // slot's end, so a name without a terminator would not run into the next row's.
      const std::string name = name_lengths[i] == SQL_NULL_DATA
                                   ? "NULL"
                                   : std::string(&names[i * kNameRoom], strnlen(&names[i * kNameRoom], kNameRoom));
      out.push_back(std::to_string(ids[i]) + "|" + std::to_string(smalls[i]) + "|" + name);
    }
  }
  return out;
}

// Fixture with one connection and one statement, both made by open(). Tests write settings or
// driver configuration first, then call open(), because it starts the server and connects at once.
class BoundBuffers : public SqliteSession {
 protected:
  void open(const std::string& connection = "DSN=test") {
    start();
    ASSERT_NE(link_, nullptr);
    dbc_ = connected(link_, environment(link_), connection);
    stmt_ = statement(link_, dbc_);
  }

  // RPC_NTS stands in for a length: the statement text is taken up to its terminator.
  int16_t exec(const std::string& sql) { return sql_exec_direct(link_, stmt_, RPC_NTS, sql.c_str()); }

  void fill_table() {
    ASSERT_EQ(exec("CREATE TABLE t(id INTEGER, small INTEGER, ratio DOUBLE PRECISION, name VARCHAR(30))"),
              SQL_SUCCESS);
    std::string insert = "INSERT INTO t VALUES ";
    // Predictable rows: small runs from -99 at id 1 to 150 at id 250, covering both signs, and
    // every tenth name is NULL. Row 20 is (20, -80, 20.5, NULL).
    for (int i = 1; i <= kRows; ++i) {
      insert += (i > 1 ? "," : "") + std::string("(") + std::to_string(i) + "," +
                std::to_string(i % 300 - 100) + "," + std::to_string(i) + ".5," +
                (i % 10 == 0 ? std::string("NULL") : "'name " + std::to_string(i) + "'") + ")";
    }
    ASSERT_EQ(exec(insert), SQL_SUCCESS);
  }

  // Blocks of 1, 7 and 100 rows of bound columns against a direct
  // connection's rows of the same table.
  void same_blocks(const std::string& dsn) {
    fill_table();
    const std::string select = "SELECT id, small, ratio, name FROM t ORDER BY id";
    // The ratio is left out here because bound_rows() checks it against the id, which avoids
    // comparing two textual forms of a double.
    const std::vector<std::string> direct_result = direct_rows(dsn, "SELECT id, small, name FROM t ORDER BY id");
    ASSERT_EQ(direct_result.size(), static_cast<size_t>(kRows));
    for (int n : {1, 7, 100}) {
      SCOPED_TRACE(n);
      // Each round sets the array size and then binds again, since the round before it ended by
      // unbinding.
      ASSERT_EQ(set_attr(SQL_ATTR_ROW_ARRAY_SIZE, n), SQL_SUCCESS);
      // The last three arguments are the data flag, the size of one value and the length flag.
      // Column 1 asks for lengths, columns 2 and 3 do not.
      ASSERT_EQ(sql_bind_col(link_, stmt_, 1, SQL_C_LONG, 1, 4, 1), SQL_SUCCESS);
      ASSERT_EQ(sql_bind_col(link_, stmt_, 2, SQL_C_SHORT, 1, 2, 0), SQL_SUCCESS);
      ASSERT_EQ(sql_bind_col(link_, stmt_, 3, SQL_C_DOUBLE, 1, 8, 0), SQL_SUCCESS);
      ASSERT_EQ(sql_bind_col(link_, stmt_, 4, SQL_C_CHAR, 1, kNameRoom, 1), SQL_SUCCESS);
      ASSERT_EQ(exec(select), SQL_SUCCESS);
      EXPECT_EQ(bound_rows(link_, stmt_, n), direct_result);
      // Closing the cursor lets the next round execute on the same statement; SQL_UNBIND then
      // drops the bindings, which closing alone would keep.
      EXPECT_EQ(sql_free_stmt(link_, stmt_, SQL_CLOSE), SQL_SUCCESS);
      EXPECT_EQ(sql_free_stmt(link_, stmt_, SQL_UNBIND), SQL_SUCCESS);
    }
  }

  // Takes plain integers even for pointer attributes, which lets tests send made-up addresses.
  int16_t set_attr(int32_t attribute, int32_t value) {
    return sql_set_stmt_attr_integer(link_, stmt_, attribute, value, 0);
  }

  Diag first_diag() { return diag_rec(link_, SQL_HANDLE_STMT, stmt_, 1); }

  Diag last_diag() { return last_diag_rec(link_, SQL_HANDLE_STMT, stmt_); }

  uint32_t dbc_ = 0;
  uint32_t stmt_ = 0;
};

TEST_F(BoundBuffers, BlocksOfBoundColumnsComeBackAsADirectConnectionReadsThem) {
  open();
  same_blocks("test");
}

// The same comparison against PostgreSQL. It needs the ODBC driver's file and a running server,
// and is skipped with a reason when either is absent.
TEST_F(BoundBuffers, PostgresBlocksComeBackAsADirectConnectionReadsThem) {
  const char* driver = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so";
  if (access(driver, R_OK) != 0) GTEST_SKIP() << "psqlODBC is not installed";
  PostgresServer pg(dir_.path().string(), uid_, gid_);
  if (!pg.running()) {
    std::printf("skipped: %s\n", pg.why().c_str());
    GTEST_SKIP() << pg.why();
  }
  // Both files are written before open(): the data source "pg" has to resolve when the connection
  // is made, and its port is known only after the PostgreSQL server has started.
  write_file(dir_.file("odbcinst.ini"), std::string("[PostgreSQL]\nDriver=") + driver + "\n");
  write_file(dir_.file("odbc.ini"),
             "[pg]\nDriver=PostgreSQL\nServername=127.0.0.1\nPort=" + std::to_string(pg.port()) +
                 "\nDatabase=postgres\nSSLmode=disable\n");
  open("DSN=pg;UID=postgres");
  same_blocks("DSN=pg;UID=postgres");
}

// Element buffers of one vector, each sized and typed by the client.
struct Vector {
  std::vector<std::vector<char>> buffers;
  std::vector<RPCWVElement> elements;
  // Fills the buffer with 0x55, so bytes the server did not write do not look like zeros. The base
  // stays null until data() runs.
  void add(size_t bytes, int16_t type) {
    buffers.emplace_back(bytes, '\x55');
    elements.push_back(RPCWVElement{nullptr, static_cast<int32_t>(bytes), type});
  }
  // Sets the bases and returns the array for the call; an empty element gets a null base. Call it
  // after the last add(), as another add() would leave the new element without a base and may move
  // the array.
  RPCWVElement* data() {
    for (size_t i = 0; i < elements.size(); ++i) elements[i].base = buffers[i].empty() ? nullptr : buffers[i].data();
    return elements.data();
  }
  // Row counts in units of T, so paired values need a scaled index: at<uint16_t>(8, 2 * i + 1) is
  // the day of row i. Copying avoids alignment trouble in a char buffer. There is no range check,
  // so the caller must stay within the element.
  template <class T> T at(size_t element, size_t row) const {
    T v{};
    std::memcpy(&v, buffers[element].data() + row * sizeof(T), sizeof v);
    return v;
  }
};

// Fetches integers, 64-bit integers, dates, timestamps and text in a single call and rebuilds the
// direct connection's rows from them. The element positions used by at() below depend on the order
// of the add() calls.
TEST_F(BoundBuffers, TheColumnVectorCarriesEveryRowOfEachType) {
  open();
  ASSERT_EQ(exec("CREATE TABLE v(id INTEGER, big BIGINT, day DATE, moment TIMESTAMP, name VARCHAR(10))"),
            SQL_SUCCESS);
  std::string insert = "INSERT INTO v VALUES ";
  // Values that reveal mix-ups: 5000000000 * i does not fit 32 bits, and the date and time parts
  // differ within a row. Row 10 is 50000000000, 2024-10-20 and 2023-12-10 10:10:30.
  for (int i = 1; i <= 10; ++i) {
    char row[160];
    std::snprintf(row, sizeof row, "%s(%d, %lld, '2024-%02d-%02d', '2023-12-%02d 10:%02d:%02d', 'n%d')",
                  i > 1 ? "," : "", i, 5000000000LL * i, i, i + 10, i, i, i * 3, i);
    insert += row;
  }
  ASSERT_EQ(exec(insert), SQL_SUCCESS);
  const std::vector<std::string> direct_result =
      direct_rows("test", "SELECT id, big, day, moment, name FROM v ORDER BY id");
  for (int n : {1, 7}) {
    SCOPED_TRACE(n);
    const auto rows = static_cast<size_t>(n);
    ASSERT_EQ(set_attr(SQL_ATTR_ROW_ARRAY_SIZE, n), SQL_SUCCESS);
    ASSERT_EQ(sql_bind_col(link_, stmt_, 1, SQL_C_LONG, 1, 4, 1), SQL_SUCCESS);
    ASSERT_EQ(sql_bind_col(link_, stmt_, 2, SQL_C_SBIGINT, 1, 8, 0), SQL_SUCCESS);
    // The sizes 6 and 16 are those of whole date and timestamp structures, although the vector
    // carries their fields in separate elements.
    ASSERT_EQ(sql_bind_col(link_, stmt_, 3, SQL_C_TYPE_DATE, 1, 6, 0), SQL_SUCCESS);
    ASSERT_EQ(sql_bind_col(link_, stmt_, 4, SQL_C_TYPE_TIMESTAMP, 1, 16, 0), SQL_SUCCESS);
    ASSERT_EQ(sql_bind_col(link_, stmt_, 5, SQL_C_CHAR, 1, 11, 1), SQL_SUCCESS);
    ASSERT_EQ(exec("SELECT id, big, day, moment, name FROM v ORDER BY id"), SQL_SUCCESS);
    std::vector<std::string> got;
    // With 7 rows to a block, ten rows take two fetches, and the second has three rows to give.
    while (got.size() < direct_result.size() && SQL_SUCCEEDED(sql_fetch(link_, stmt_))) {
      Vector v;
      v.add(0, 4);                     // record 0: no lengths
      v.add(0, 4);                     //   and no data
      v.add(4 * rows, 16);             // id: lengths
      // The element type depends on the count: a single integer goes as type 2, several as type
      // 16.
      v.add(4 * rows, n == 1 ? 2 : 16);
      v.add(0, 4);                     // big: no lengths
      v.add(8 * rows, 4);              //   one 8-byte value per row
      v.add(0, 4);                     // day
      // A date is split into one array of 2-byte years and one of month and day pairs: 2 + 4 = 6
      // bytes per row.
      v.add(2 * rows, 8);
      v.add(4 * rows, 8);
      v.add(0, 4);                     // moment
      // A timestamp is split in three: years, then five 2-byte parts from month to second, then a
      // 4-byte fraction. That gives 2 + 10 + 4 = 16 bytes per row.
      v.add(2 * rows, 8);
      v.add(10 * rows, 8);
      v.add(4 * rows, 16);
      v.add(4 * rows, 16);             // name: lengths
      v.add(11 * rows, 4);
      ASSERT_EQ(fetch_bound_colswv(link_, stmt_, static_cast<int32_t>(v.elements.size()), v.data()),
                SQL_SUCCESS);
      for (size_t i = 0; i < rows && got.size() < direct_result.size(); ++i) {
        char row[160];
        // The indexes follow the add() calls from 0: id is element 3, big 5, the date 7 and 8, the
        // timestamp 10 and 11, the name 13 and 14. The name's length serves as the precision, so
        // the text needs no terminator.
        std::snprintf(row, sizeof row, "%d|%lld|%04d-%02u-%02u|%04d-%02u-%02u %02u:%02u:%02u|%.*s",
                      v.at<int32_t>(3, i), static_cast<long long>(v.at<int64_t>(5, i)), v.at<int16_t>(7, i),
                      v.at<uint16_t>(8, 2 * i), v.at<uint16_t>(8, 2 * i + 1), v.at<int16_t>(10, i),
                      v.at<uint16_t>(11, 5 * i), v.at<uint16_t>(11, 5 * i + 1), v.at<uint16_t>(11, 5 * i + 2),
                      v.at<uint16_t>(11, 5 * i + 3), v.at<uint16_t>(11, 5 * i + 4), v.at<int32_t>(13, i),
                      v.buffers[14].data() + 11 * i);
        got.push_back(row);
      }
    }
    // A direct connection shows the timestamps with their fraction.
    std::vector<std::string> expected = direct_result;
    // Cuts the fraction from the direct rows, as the format above leaves element 12 out:
    // "10:01:03.000|n1" becomes "10:01:03|n1".
    for (std::string& row : expected) {
      const size_t dot = row.rfind(".000");
      if (dot != std::string::npos) row.erase(dot, 4);
    }
    EXPECT_EQ(got, expected);
    sql_free_stmt(link_, stmt_, SQL_CLOSE);
    sql_free_stmt(link_, stmt_, SQL_UNBIND);
  }
}

// Three rows are fetched once, then misfitting vectors are tried on them. The fitted vector at the
// end succeeds without another fetch, so a refusal must leave the bound rows as they were.
TEST_F(BoundBuffers, AVectorThatDoesNotFitTheRowsIsRefusedWhole) {
  open();
  ASSERT_EQ(exec("CREATE TABLE v(id INTEGER, day DATE)"), SQL_SUCCESS);
  ASSERT_EQ(exec("INSERT INTO v VALUES (1, '2024-01-02'), (2, '2024-01-03'), (3, '2024-01-04')"), SQL_SUCCESS);
  ASSERT_EQ(set_attr(SQL_ATTR_ROW_ARRAY_SIZE, 3), SQL_SUCCESS);
  ASSERT_EQ(sql_bind_col(link_, stmt_, 1, SQL_C_LONG, 1, 4, 1), SQL_SUCCESS);
  ASSERT_EQ(sql_bind_col(link_, stmt_, 2, SQL_C_TYPE_DATE, 1, 6, 0), SQL_SUCCESS);
  ASSERT_EQ(exec("SELECT id, day FROM v ORDER BY id"), SQL_SUCCESS);
  ASSERT_EQ(sql_fetch(link_, stmt_), SQL_SUCCESS);
  // Three rows need 12 bytes of id lengths, 12 of ids, 6 of years and 12 of month and day pairs.
  // Each case gets one of these wrong: 4 bytes of years would serve two rows, 16 bytes of ids
  // four.
  struct Case {
    const char* what;
    size_t id_lengths, ids, years, month_days;
  } cases[] = {
      {"a short years element", 12, 12, 4, 12},
      {"a long month and day element", 12, 12, 6, 16},
      {"lengths for two rows", 8, 12, 6, 12},
      {"values for four rows", 12, 16, 6, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Vector v;
    v.add(0, 4);
    v.add(0, 4);
    v.add(c.id_lengths, 16);
    v.add(c.ids, 16);
    // The date column was bound without lengths, yet its empty lengths element still holds a place
    // in the vector.
    v.add(0, 4);
    v.add(c.years, 8);
    v.add(c.month_days, 8);
    EXPECT_EQ(fetch_bound_colswv(link_, stmt_, static_cast<int32_t>(v.elements.size()), v.data()), SQL_ERROR);
    EXPECT_EQ(last_diag().state, "HY000");
  }
  // Fitted, it goes through.
  Vector v;
  for (auto [bytes, type] : {std::pair<size_t, int16_t>{0, 4}, {0, 4}, {12, 16}, {12, 16}, {0, 4}, {6, 8}, {12, 8}}) {
    v.add(bytes, type);
  }
  EXPECT_EQ(fetch_bound_colswv(link_, stmt_, static_cast<int32_t>(v.elements.size()), v.data()), SQL_SUCCESS);
  // Element 3 holds the ids, so row 2 is the third id. In element 6, index 5 is the day of the
  // third pair, from 2024-01-04.
  EXPECT_EQ(v.at<int32_t>(3, 2), 3);
  EXPECT_EQ(v.at<uint16_t>(6, 5), 4);
}

// A parameter vector of three sets: ids, names, ratios (text slots), dates
// and timestamps, each with its octet lengths and indicators.
struct ParameterSets {
  Vector v;
  // Builds 18 elements, three each for the first three parameters, four for the date and five for
  // the timestamp. A smaller date_years_bytes yields a vector with too few years and everything
  // else in order.
  explicit ParameterSets(size_t date_years_bytes = 6) {
    const int32_t ids[3] = {11, 12, 13};
    // One way of giving a length per set: up to the terminator, an exact count, and NULL.
    const int32_t name_lengths[3] = {SQL_NTS, 3, SQL_NULL_DATA};
    const int32_t zero[3] = {0, 0, 0};
    lengths(zero);
    v.add(12, 16);
    std::memcpy(v.buffers.back().data(), ids, 12);
    lengths(name_lengths);
    v.add(33, 4);
    // Three slots of 11 bytes. The first is read up to its terminator as "alpha"; of "betaxxxxxxx"
    // a length of 3 takes "bet"; the third is NULL and its zeros do not matter.
    std::memcpy(v.buffers.back().data(), "alpha\0\0\0\0\0\0betaxxxxxxx\0\0\0\0\0\0\0\0\0\0\0", 33);
    lengths(zero);
    v.add(3 * VAB_REAL_SLOT, 4);
    const double ratios[3] = {0.1, -2.5e10, 1.0 / 3};
    vab_write_real_slots(ratios, 3, v.buffers.back().data());
    lengths(zero);
    const int16_t years[3] = {2021, 1999, 2030};
    const uint16_t month_days[6] = {1, 31, 12, 1, 6, 15};
    v.add(date_years_bytes, 8);
    // Copies no more than the element holds, so the short variant does not write past its 4 bytes.
    std::memcpy(v.buffers.back().data(), years, std::min<size_t>(6, date_years_bytes));
    v.add(12, 8);
    std::memcpy(v.buffers.back().data(), month_days, 12);
    lengths(zero);
    // Month, day, hour, minute and second for each set: the second set is 6 to 10, read back as
    // 06-07 08:09:10.
    const uint16_t parts[15] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    // For a timestamp parameter the parts come before the years, the reverse of the column vector
    // above. Swapping the two would break the layout.
    v.add(30, 8);
    std::memcpy(v.buffers.back().data(), parts, 30);
    v.add(6, 8);
    std::memcpy(v.buffers.back().data(), years, 6);
    v.add(12, 16);
    // Zero fractions, replacing the 0x55 fill that add() left, which would otherwise be sent as
    // fractions of a second.
    std::memset(v.buffers.back().data(), 0, 12);
  }
  // Adds the same three values twice, first as octet lengths and then as indicators, which is the
  // pair that opens each parameter.
  void lengths(const int32_t (&values)[3]) {
    for (int k = 0; k < 2; ++k) {
      v.add(12, 16);
      std::memcpy(v.buffers.back().data(), values, 12);
    }
  }
};

// Binds five parameters for three sets, prepares an insert, pushes the values and executes, then
// reads the table through a direct connection. The refused vectors come between preparing and
// executing to show that the statement still works after them.
TEST_F(BoundBuffers, ThreeParameterSetsInsertWhatADirectConnectionReadsBack) {
  open();
  ASSERT_EQ(exec("CREATE TABLE p(id INTEGER, name VARCHAR(10), ratio DOUBLE PRECISION, day DATE, moment TIMESTAMP)"),
            SQL_SUCCESS);
  ASSERT_EQ(set_attr(SQL_ATTR_PARAMSET_SIZE, 3), SQL_SUCCESS);
  ASSERT_EQ(sql_bind_parameter(link_, stmt_, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 1, 10, 0, 4, 1), SQL_SUCCESS);
  ASSERT_EQ(sql_bind_parameter(link_, stmt_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 10, 0, 11, 1), SQL_SUCCESS);
  ASSERT_EQ(sql_bind_parameter(link_, stmt_, 3, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 1, 15, 0, 8, 1), SQL_SUCCESS);
  ASSERT_EQ(sql_bind_parameter(link_, stmt_, 4, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 1, 10, 0, 6, 1),
            SQL_SUCCESS);
  ASSERT_EQ(sql_bind_parameter(link_, stmt_, 5, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 1, 19, 0,
                               16, 1),
            SQL_SUCCESS);
  ASSERT_EQ(sql_prepare(link_, stmt_, RPC_NTS, "INSERT INTO p VALUES (?, ?, ?, ?, ?)", RPC_NTS), SQL_SUCCESS);
  // Hostile vectors first: each is refused whole and the statement keeps its buffers.
  {
    // 4 bytes of years describe two sets where three are in force.
    ParameterSets short_years(4);
    EXPECT_EQ(synch_bound_paramswv(link_, stmt_, static_cast<int32_t>(short_years.v.elements.size()),
                                   short_years.v.data()),
              SQL_ERROR);
    EXPECT_EQ(last_diag().state, "HY000");
    ParameterSets extra;
    // One element more than the bindings use: 18 are consumed and the 19th is reported as unused.
    extra.v.add(4, 4);
    EXPECT_EQ(synch_bound_paramswv(link_, stmt_, static_cast<int32_t>(extra.v.elements.size()), extra.v.data()),
              SQL_ERROR);
    EXPECT_EQ(last_diag().message,
              "[Tarnwick ODBC (Server)]General error: Internal server error, Unused iovecs (18 out of 19)");
    ParameterSets short_lengths;
    // Shortens the recorded length along with the buffer, so the element is consistent in itself:
    // 8 / 4 = 2 lengths against three sets.
    short_lengths.v.elements[0].length = 8;
    short_lengths.v.buffers[0].resize(8);
    EXPECT_EQ(synch_bound_paramswv(link_, stmt_, static_cast<int32_t>(short_lengths.v.elements.size()),
                                   short_lengths.v.data()),
              SQL_ERROR);
    EXPECT_EQ(last_diag().message,
              "[Tarnwick ODBC (Server)]General error: Parameter 1 (octet length) inconsistency. (Client provided 2, "
              "Server says 3)");
  }
  ParameterSets sets;
  ASSERT_EQ(synch_bound_paramswv(link_, stmt_, static_cast<int32_t>(sets.v.elements.size()), sets.v.data()),
            SQL_SUCCESS) << last_diag().message;
  ASSERT_EQ(sql_execute(link_, stmt_), SQL_SUCCESS);
  // The ratios are compared inside SQL, so the result does not depend on how a double is printed.
  // The third gets a tolerance of 1e-15, and a match in any of the three tests prints 1.
  EXPECT_EQ(direct_rows("test", "SELECT id, name, ratio = 0.1 OR ratio = -2.5e10 OR abs(ratio - 1.0/3) < 1e-15, "
                                "day, moment FROM p ORDER BY id"),
            (std::vector<std::string>{"11|alpha|1|2021-01-31|2021-01-02 03:04:05.000",
                                      "12|bet|1|1999-12-01|1999-06-07 08:09:10.000",
                                      "13|NULL|1|2030-06-15|2030-11-12 13:14:15.000"}));
}

TEST_F(BoundBuffers, BuffersGrowWithTheArraySizeAndNeverShrink) {
  open();
  fill_table();
  // Bound once, before the array size is raised, and not bound again in the loop: the server has
  // to resize existing bindings by itself.
  ASSERT_EQ(sql_bind_col(link_, stmt_, 1, SQL_C_LONG, 1, 4, 1), SQL_SUCCESS);
  ASSERT_EQ(sql_bind_col(link_, stmt_, 4, SQL_C_CHAR, 1, kNameRoom, 1), SQL_SUCCESS);
  // Bound at one row, grown to fifty, then back to ten: the driver fills
  // the grown buffers and the smaller size reads its first rows.
  for (int n : {50, 10}) {
    SCOPED_TRACE(n);
    ASSERT_EQ(set_attr(SQL_ATTR_ROW_ARRAY_SIZE, n), SQL_SUCCESS);
    ASSERT_EQ(exec("SELECT id, small, ratio, name FROM t ORDER BY id"), SQL_SUCCESS);
    ASSERT_EQ(sql_fetch(link_, stmt_), SQL_SUCCESS);
    std::vector<int32_t> ids(static_cast<size_t>(n));
    // The capacity follows the current array size, 200 bytes at fifty rows and 40 at ten, even
    // though the buffer does not shrink with it.
    int32_t bytes = 4 * n, none = 0;
    ASSERT_EQ(fetch_bound_col_integer(link_, stmt_, 1, &bytes, ids.data(), &none, nullptr, &none, nullptr),
              SQL_SUCCESS);
    for (int i = 0; i < n; ++i) EXPECT_EQ(ids[static_cast<size_t>(i)], i + 1);
    sql_free_stmt(link_, stmt_, SQL_CLOSE);
  }
  // A column rebound without a buffer or lengths is unbound.
  EXPECT_EQ(sql_bind_col(link_, stmt_, 4, SQL_C_CHAR, 0, 0, 0), SQL_SUCCESS);
  char name[kNameRoom];
  int32_t room = sizeof name, none = 0;
  EXPECT_EQ(fetch_bound_col(link_, stmt_, 4, &room, name, &none, nullptr, &none, nullptr), SQL_ERROR);
  EXPECT_EQ(first_diag().message, "[Tarnwick ODBC (Server)]General error: Column 4 not bound");
}

// Sizes that imply too few or too many rows must both be refused, for values and for lengths
// alike, as must columns without data, columns not bound and unknown statements.
TEST_F(BoundBuffers, CapacitiesThatDoNotMatchTheRowsAreRefused) {
  open();
  fill_table();
  ASSERT_EQ(set_attr(SQL_ATTR_ROW_ARRAY_SIZE, 7), SQL_SUCCESS);
  ASSERT_EQ(sql_bind_col(link_, stmt_, 1, SQL_C_LONG, 1, 4, 1), SQL_SUCCESS);
  // Data flag 0 and length flag 1: the column is bound for its lengths alone.
  ASSERT_EQ(sql_bind_col(link_, stmt_, 2, SQL_C_SHORT, 0, 0, 1), SQL_SUCCESS);
  ASSERT_EQ(exec("SELECT id, small FROM t ORDER BY id"), SQL_SUCCESS);
  ASSERT_EQ(sql_fetch(link_, stmt_), SQL_SUCCESS);
  std::vector<int32_t> values(100, -7);
  int32_t none = 0;
  // Seven rows of 4 bytes make 28. So 24 implies 6 rows, 32 implies 8, lengths of 12 imply 3 and
  // lengths of 400 imply 100.
  struct Case {
    const char* what;
    int32_t value_bytes;
    int32_t length_bytes;
    const char* message;
  } cases[] = {
      {"values for six rows", 24, 0, "General error: Implied ArraySize 6, expected 7 (fetch_bound_col_integer)"},
      {"values for eight rows", 32, 0, "General error: Implied ArraySize 8, expected 7 (fetch_bound_col_integer)"},
      {"lengths for three rows", 28, 12, "General error: Implied ArraySize 3, expected 7 (fetch_bound_col_integer)"},
      {"lengths for a hundred rows", 28, 400, "General error: Implied ArraySize 100, expected 7 (fetch_bound_col_integer)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t bytes = c.value_bytes;
    int32_t lengths = c.length_bytes;
    // A hundred entries, so even the case that claims 400 bytes describes memory the test owns.
    std::vector<int32_t> length_room(100, -7);
    EXPECT_EQ(fetch_bound_col_integer(link_, stmt_, 1, &bytes, values.data(), &lengths,
                                      length_room.data(), &none, nullptr),
              SQL_ERROR);
    EXPECT_EQ(last_diag().message, std::string("[Tarnwick ODBC (Server)]") + c.message);
  }
  // A column bound with lengths only has no data to give as integers.
  int32_t bytes = 28;
  EXPECT_EQ(fetch_bound_col_integer(link_, stmt_, 2, &bytes, values.data(), &none, nullptr, &none, nullptr),
            SQL_ERROR);
  EXPECT_EQ(last_diag().message,
            "[Tarnwick ODBC (Server)]General error: Column 2 has no bound data/length/indicators");
  // Lengths alone come back.
  int32_t length_bytes = 28;
  bytes = 0;
  // A zero value count with a null pointer asks for no values, so the missing data buffer is no
  // obstacle and 7 * 4 = 28 bytes of lengths come back.
  EXPECT_EQ(fetch_bound_col_smallint(link_, stmt_, 2, &bytes, nullptr, &length_bytes, values.data(),
                                     &none, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(length_bytes, 28);
  bytes = 28;
  EXPECT_EQ(fetch_bound_col_integer(link_, stmt_, 3, &bytes, values.data(), &none, nullptr, &none, nullptr),
            SQL_ERROR);
  EXPECT_EQ(last_diag().message, "[Tarnwick ODBC (Server)]General error: Column 3 not bound");
  EXPECT_EQ(fetch_bound_col_integer(link_, stmt_ + 1, 1, &bytes, values.data(), &none, nullptr, &none,
                                    nullptr),
            SQL_INVALID_HANDLE);
}

TEST_F(BoundBuffers, OversizedBindingsAnswerHY001AndTheMemoryStaysBounded) {
  // Written before open(), which starts the server. It lowers the session's total for bound
  // buffers to 8 MiB, so the test can reach the limit with small requests.
  settings("BoundBufferLimit=8\n");
  open();
  fill_table();
  // One buffer above 16 MiB, a length that would wrap, an array size that
  // would make the bound buffers too large: each refused, nothing kept.
  EXPECT_EQ(sql_bind_col(link_, stmt_, 1, SQL_C_CHAR, 1, (16 << 20), 1), SQL_ERROR);
  EXPECT_EQ(first_diag().state, "HY001");
  EXPECT_EQ(sql_bind_col(link_, stmt_, 1, SQL_C_CHAR, 1, INT32_MAX, 1), SQL_ERROR);
  EXPECT_EQ(first_diag().state, "HY001");
  // Accepted at one row, but 100000 rows of 1000 bytes would be about 95 MiB, far past the 8 MiB
  // allowed, so the array size below is refused and the binding stays.
  ASSERT_EQ(sql_bind_col(link_, stmt_, 4, SQL_C_CHAR, 1, 1000, 1), SQL_SUCCESS);
  EXPECT_EQ(set_attr(SQL_ATTR_ROW_ARRAY_SIZE, 100000), SQL_ERROR);
  EXPECT_EQ(first_diag().state, "HY001");
  // A negative size is refused as an invalid value, HY024, and not as a memory problem.
  EXPECT_EQ(set_attr(SQL_ATTR_ROW_ARRAY_SIZE, -1), SQL_ERROR);
  EXPECT_EQ(first_diag().state, "HY024");
  // The driver went back to one row, so a fetch fills the buffer it has.
  ASSERT_EQ(exec("SELECT id, small, ratio, name FROM t ORDER BY id"), SQL_SUCCESS);
  ASSERT_EQ(sql_fetch(link_, stmt_), SQL_SUCCESS);
  char name[1000];
  int32_t room = sizeof name, none = 0;
  EXPECT_EQ(fetch_bound_col(link_, stmt_, 4, &room, name, &none, nullptr, &none, nullptr), SQL_SUCCESS);
  EXPECT_STREQ(name, "name 1");
  sql_free_stmt(link_, stmt_, SQL_CLOSE);
  // The session's limit (8 MiB here): buffers of 3 MiB fit twice.
  int accepted = 0;
  // Columns 1 and 2 take 6 MiB together. A third buffer would make 9 MiB, past the limit of 8, so
  // columns 3 and 4 are refused.
  for (uint16_t c = 1; c <= 4; ++c) {
    if (sql_bind_col(link_, stmt_, c, SQL_C_BINARY, 1, 3 << 20, 0) == SQL_SUCCESS) {
      ++accepted;
    } else {
      EXPECT_EQ(first_diag().state, "HY001");
    }
  }
  EXPECT_EQ(accepted, 2);
  // Unbinding gives the room back.
  EXPECT_EQ(sql_free_stmt(link_, stmt_, SQL_UNBIND), SQL_SUCCESS);
  // This same request was refused a moment ago; it passes now because unbinding returned the 6
  // MiB.
  EXPECT_EQ(sql_bind_col(link_, stmt_, 3, SQL_C_BINARY, 1, 3 << 20, 0), SQL_SUCCESS);
  // Refusals leave nothing behind: the session's resident memory stays put.
  const auto resident_kb = [&] {
    // Reads the server process's resident size in kB from /proc, skipping the six characters of
    // "VmRSS:". A missing line gives -1, which the ASSERT_GT on the first reading catches.
    const std::string status = read_file("/proc/" + std::to_string(server_->pid()) + "/status");
    const size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1L : std::atol(status.c_str() + at + 6);
  };
  const long before = resident_kb();
  // With 3 MiB still bound, 6 MiB more would make 9, and 50000 rows of 3 MiB are far beyond the
  // limit. Keeping the refused 6 MiB each time would add up to 1200 MiB of allocations over 200
  // rounds.
  for (int i = 0; i < 200; ++i) {
    sql_bind_col(link_, stmt_, 1, SQL_C_BINARY, 1, 6 << 20, 0);
    set_attr(SQL_ATTR_ROW_ARRAY_SIZE, 50000);
  }
  const long after = resident_kb();
  ASSERT_GT(before, 0);
  // Both readings are in kB, so growth must stay under 16 MiB.
  EXPECT_LT(after - before, 16 * 1024) << before << " kB before, " << after << " kB after";
  EXPECT_EQ(sql_free_stmt(link_, stmt_, SQL_UNBIND), SQL_SUCCESS);
}

// Bad binding arguments must produce fixed SQLSTATEs, and good ones must reach the driver with
// zeroed buffers when the client pushes no values.
TEST_F(BoundBuffers, BindingChecksComeBeforeTheDriver) {
  open();
  ASSERT_EQ(exec("CREATE TABLE p(a INTEGER, b VARCHAR(10))"), SQL_SUCCESS);
  // Each case spoils one argument of an otherwise valid integer binding, so the expected state can
  // come from that argument alone.
  struct Case {
    const char* what;
    uint16_t number;
    int16_t io_type, c_type, sql_type;
    int32_t data, indicator;
    const char* state;
  } cases[] = {
      {"parameter 0", 0, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 1, 1, "07009"},
      {"io type 3", 1, 3, SQL_C_LONG, SQL_INTEGER, 1, 1, "HY105"},
      {"no data and no indicator", 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, "HY009"},
      {"an unknown C type", 1, SQL_PARAM_INPUT, 1234, SQL_INTEGER, 1, 1, "HY003"},
      {"an unknown SQL type", 1, SQL_PARAM_INPUT, SQL_C_LONG, 1234, 1, 1, "HY004"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sql_bind_parameter(link_, stmt_, c.number, c.io_type, c.c_type, c.sql_type, c.data, 10, 0,
                                 4, c.indicator),
              SQL_ERROR);
    EXPECT_EQ(first_diag().state, c.state);
  }
  // SQL_C_DEFAULT on a column that is not described yet.
  EXPECT_EQ(sql_bind_col(link_, stmt_, 1, SQL_C_DEFAULT, 1, 0, 1), SQL_ERROR);
  EXPECT_EQ(first_diag().state, "HY003");
  // Three parameter sets of zeroed buffers reach the driver as three rows.
  ASSERT_EQ(set_attr(SQL_ATTR_PARAMSET_SIZE, 3), SQL_SUCCESS);
  ASSERT_EQ(sql_bind_parameter(link_, stmt_, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 1, 10, 0, 4, 1),
            SQL_SUCCESS);
  // A buffer length of 0 with a column size of 500 is accepted for text.
  ASSERT_EQ(sql_bind_parameter(link_, stmt_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 500, 0, 0, 1),
            SQL_SUCCESS);
  // Raised from three to five after binding, so the existing buffers must grow and the added sets
  // must be zeroed too.
  ASSERT_EQ(set_attr(SQL_ATTR_PARAMSET_SIZE, 5), SQL_SUCCESS);
  ASSERT_EQ(exec("INSERT INTO p VALUES (?, ?)"), SQL_SUCCESS);
  // Five rows, each with 0 and an empty string. MAX(LENGTH(b)) is 0 and not NULL, which shows that
  // zeroed indicators mean empty text, not NULL.
  EXPECT_EQ(direct_rows("test", "SELECT COUNT(*), SUM(a), MAX(LENGTH(b)) FROM p"),
            std::vector<std::string>{"5|0|0"});
}

// Integer attributes take different paths: some are refused, some accepted without effect, some
// replaced by the server's own cells, and some handed on to the driver and readable again.
TEST_F(BoundBuffers, IntegerAttributesAreCheckedMirroredOrPassedWithoutAValue) {
  open();
  EXPECT_EQ(set_attr(SQL_ROW_NUMBER, 1), SQL_ERROR);
  EXPECT_EQ(first_diag().state, "HY017");
  EXPECT_EQ(set_attr(SQL_ATTR_FETCH_BOOKMARK_PTR, 1), SQL_ERROR);
  EXPECT_EQ(first_diag().message, "[Tarnwick ODBC (Server)]General error: No maximum bookmark size set");
  // Row-wise binding is accepted and ignored; the bindings stay column-wise.
  EXPECT_EQ(set_attr(SQL_ATTR_ROW_BIND_TYPE, 64), SQL_SUCCESS);
  // Starts at -1, so the 0 read back is known to come from the server and not from the variable.
  int32_t value = -1;
  EXPECT_EQ(sql_get_stmt_attr_integer(link_, stmt_, SQL_ATTR_ROW_BIND_TYPE, &value), SQL_SUCCESS);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(set_attr(SQL_ATTR_ROW_BIND_OFFSET_PTR, 12345), SQL_SUCCESS);
  // Pointer attributes: the driver gets the server's cells, never the client's value.
  EXPECT_EQ(set_attr(SQL_ATTR_ROW_STATUS_PTR, 0x1234), SQL_SUCCESS);
  EXPECT_EQ(set_attr(SQL_ATTR_ROWS_FETCHED_PTR, 0x1234), SQL_SUCCESS);
  // Grows the array while a row status array is in use. That array has one entry per row, so it
  // has to cover 40 rows from here on.
  EXPECT_EQ(set_attr(SQL_ATTR_ROW_ARRAY_SIZE, 40), SQL_SUCCESS);
  // Zero stands for a null pointer and turns the row status array off again.
  EXPECT_EQ(set_attr(SQL_ATTR_ROW_STATUS_PTR, 0), SQL_SUCCESS);
  // An ordinary integer attribute, unlike the pointers above: its value has to survive the trip,
  // so 3 is read back.
  EXPECT_EQ(set_attr(SQL_ATTR_MAX_ROWS, 3), SQL_SUCCESS);
  EXPECT_EQ(sql_get_stmt_attr_integer(link_, stmt_, SQL_ATTR_MAX_ROWS, &value), SQL_SUCCESS);
  EXPECT_EQ(value, 3);
  // An attribute the server does not know reaches the driver without its value.
  EXPECT_EQ(set_attr(1234567, 0x7fff0000), SQL_ERROR);
}

}  // namespace
}  // namespace tw::bridge::server::testing
