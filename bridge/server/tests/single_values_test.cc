// Get data of one fixed-size value per type family through a real daemon
// over SQLite's ODBC driver: each value comes back in its typed fields as a
// direct connection reads it; the status-array, bookmark and result
// description procedures with their checks.
#include <cinttypes>

#include "bridge/server/tests/odbc_session.h"
#include "bridge/server/tests/postgres_server.h"

namespace tw::bridge::server::testing {
namespace {

// How a case's value is read and shown: the same text whichever end read it.
enum class Kind { Short, Long, Float, Double, Date, Time, Timestamp, Numeric, Interval };

// One value to read. column counts from 1, c_type is the C type asked of the driver, and kind
// picks both the bridge procedure and the way the returned bytes are turned into text. c_type and
// kind must describe the same layout: a mismatch would make read_direct decode the wrong bytes.
struct Case {
  uint16_t column;
  int16_t c_type;
  Kind kind;
};

// The list order is the order of the texts in a row. After column 8 the list goes back to columns
// 2 and 4, so it relies on a driver that lets a column be read again and out of order.
const Case kCases[] = {
    {1, SQL_C_SSHORT, Kind::Short},      {2, SQL_C_SLONG, Kind::Long},
    {3, SQL_C_FLOAT, Kind::Float},       {4, SQL_C_DOUBLE, Kind::Double},
    {5, SQL_C_TYPE_DATE, Kind::Date},    {6, SQL_C_TYPE_TIME, Kind::Time},
    {7, SQL_C_TYPE_TIMESTAMP, Kind::Timestamp}, {8, SQL_C_NUMERIC, Kind::Numeric},
    // A column read as another family's type.
    {2, SQL_C_DOUBLE, Kind::Double},     {4, SQL_C_SLONG, Kind::Long},
};

// A numeric and intervals of both kinds, where the driver converts them.
const Case kPostgresCases[] = {
    {1, SQL_C_NUMERIC, Kind::Numeric},
    {2, SQL_C_INTERVAL_YEAR_TO_MONTH, Kind::Interval},
    {3, SQL_C_INTERVAL_DAY_TO_SECOND, Kind::Interval},
    {4, SQL_C_TYPE_TIMESTAMP, Kind::Timestamp},
    {5, SQL_C_TYPE_DATE, Kind::Date},
};

// A failed call shows just its return code and a NULL shows no value, so whatever the buffers hold
// then never enters the comparison. The indicator is kept with a good value: the SMALLINT -12345
// becomes "-12345 [2]". SQL_SUCCESS_WITH_INFO counts as success and looks the same as SQL_SUCCESS.
std::string shown(SQLRETURN rc, SQLLEN indicator, const std::string& value) {
  if (!SQL_SUCCEEDED(rc)) return "rc " + std::to_string(rc);
  if (indicator == SQL_NULL_DATA) return "NULL";
  return value + " [" + std::to_string(indicator) + "]";
}

// The callers pass 16-bit fields, so the text is at most 20 characters long and fits the buffer.
std::string date_text(int y, int m, int d) {
  char b[32];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", y, m, d);
  return b;
}
std::string time_text(int h, int m, int s) {
  char b[32];
  std::snprintf(b, sizeof b, "%02d:%02d:%02d", h, m, s);
  return b;
}
// 17 significant digits tell any two different finite doubles apart, so a bit lost on the way
// shows: 0.1 reads 0.10000000000000001. A float widens to double exactly and can share this text.
std::string real_text(double v) {
  char b[48];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}
// All five words are shown whatever the interval's kind, so words that kind does not use are
// compared too. 3 years 4 months gives "7,0,3,4,0,0,0".
std::string interval_text(int code, int sign, const uint32_t* fields) {
  std::string s = std::to_string(code) + "," + std::to_string(sign);
  for (int i = 0; i < 5; ++i) s += "," + std::to_string(fields[i]);
  return s;
}
// Takes the 19 bytes of a SQL_NUMERIC_STRUCT: precision, signed scale, sign (1 for positive, 0 for
// negative), then the 16-byte unscaled value, lowest byte first. 123.456 with scale 3 is 123456,
// or 0x1E240, so its value part starts 40e201 and goes on with zeros.
std::string numeric_text(const unsigned char* n) {
  std::string s = std::to_string(n[0]) + "," + std::to_string(static_cast<signed char>(n[1])) + "," +
                  std::to_string(n[2]) + ",";
  for (int i = 3; i < 19; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, "%02x", n[i]);
    s += b;
  }
  return s;
}

// The case read by a direct connection's SQLGetData.
std::string read_direct(SQLHSTMT s, const Case& c) {
  // Zeroed because the switch below formats the buffer before anything looks at the return code:
  // after a NULL or a failure it works on zeros, and shown then drops the text. The alignment lets
  // the driver store any of these types directly.
  alignas(16) unsigned char room[128] = {};
  SQLLEN ind = 0;
  const SQLRETURN rc = SQLGetData(s, c.column, c.c_type, room, sizeof room, &ind);
  std::string v;
  switch (c.kind) {
    case Kind::Short: { SQLSMALLINT x; std::memcpy(&x, room, sizeof x); v = std::to_string(x); break; }
    case Kind::Long: { SQLINTEGER x; std::memcpy(&x, room, sizeof x); v = std::to_string(x); break; }
    case Kind::Float: { SQLREAL x; std::memcpy(&x, room, sizeof x); v = real_text(x); break; }
    case Kind::Double: { SQLDOUBLE x; std::memcpy(&x, room, sizeof x); v = real_text(x); break; }
    case Kind::Date: {
      SQL_DATE_STRUCT d; std::memcpy(&d, room, sizeof d); v = date_text(d.year, d.month, d.day); break;
    }
    case Kind::Time: {
      SQL_TIME_STRUCT t; std::memcpy(&t, room, sizeof t); v = time_text(t.hour, t.minute, t.second); break;
    }
    // The fraction counts billionths of a second and is printed without leading zeros, so half a
    // second ends in ".500000000". It is a number after a dot, not a decimal fraction;
    // read_bridged must print it the same way.
    case Kind::Timestamp: {
      SQL_TIMESTAMP_STRUCT t; std::memcpy(&t, room, sizeof t);
      v = date_text(t.year, t.month, t.day) + " " + time_text(t.hour, t.minute, t.second) + "." +
          std::to_string(t.fraction);
      break;
    }
    case Kind::Numeric: v = numeric_text(room); break;
    case Kind::Interval: {
      SQL_INTERVAL_STRUCT i; std::memcpy(&i, room, sizeof i);
      // Five words cover the larger member of the union: day, hour, minute, second, fraction. A
      // year-to-month interval uses the first two, year and month.
      uint32_t fields[5];
      std::memcpy(fields, &i.intval, sizeof fields);
      v = interval_text(i.interval_type, i.interval_sign, fields);
      break;
    }
  }
  return shown(rc, ind, v);
}

// The case read through the bridge's procedure of its family.
std::string read_bridged(RPCHandle* link, uint32_t stmt, const Case& c) {
  // The indicator is 32 bits wide here and SQLLEN in read_direct. Both end as decimal text or as
  // "NULL", so the width makes no difference to the comparison.
  int32_t ind = 0;
  int16_t rc = 0;
  std::string v;
  switch (c.kind) {
    case Kind::Short: { int16_t x = 0; rc = get_data_short(link, stmt, c.column, c.c_type, &x, &ind); v = std::to_string(x); break; }
    case Kind::Long: { int32_t x = 0; rc = get_data_long(link, stmt, c.column, c.c_type, &x, &ind); v = std::to_string(x); break; }
    case Kind::Float: { float x = 0; rc = get_data_float(link, stmt, c.column, c.c_type, &x, &ind); v = real_text(x); break; }
    case Kind::Double: { double x = 0; rc = get_data_double(link, stmt, c.column, c.c_type, &x, &ind); v = real_text(x); break; }
    case Kind::Date: {
      // The year comes in a field of its own, month and day in an array after it. The timestamp
      // below follows the same pattern, with month, day, hour, minute and second in its array.
      int16_t year = 0, md[2] = {};
      rc = get_data_date(link, stmt, c.column, c.c_type, &year, md, &ind);
      v = date_text(year, md[0], md[1]);
      break;
    }
    case Kind::Time: {
      int16_t hms[3] = {};
      rc = get_data_time(link, stmt, c.column, c.c_type, hms, &ind);
      v = time_text(hms[0], hms[1], hms[2]);
      break;
    }
    case Kind::Timestamp: {
      int16_t year = 0, parts[5] = {};
      int32_t fraction = 0;
      rc = get_data_timestamp(link, stmt, c.column, c.c_type, &year, parts, &fraction, &ind);
      // The fraction arrives signed but is unsigned in SQL_TIMESTAMP_STRUCT; the cast gives both
      // readers the same text.
      v = date_text(year, parts[0], parts[1]) + " " + time_text(parts[2], parts[3], parts[4]) + "." +
          std::to_string(static_cast<uint32_t>(fraction));
      break;
    }
    case Kind::Numeric: {
      unsigned char n[19] = {};
      // Goes in as the room offered and comes back as the number of bytes delivered.
      int32_t count = sizeof n;
      rc = get_data_numeric(link, stmt, c.column, c.c_type, &count, reinterpret_cast<char*>(n), &ind);
      // The count is checked just after a success, which includes a NULL read that succeeds. A
      // driver that refuses the conversion is no failure here: its return code goes into the text
      // and has to match the direct read.
      if (SQL_SUCCEEDED(rc)) {
        EXPECT_EQ(count, 19);
      }
      v = numeric_text(n);
      break;
    }
    case Kind::Interval: {
      int16_t code = 0, sign = 0;
      int32_t fields[5] = {};
      rc = get_data_interval(link, stmt, c.column, c.c_type, &code, &sign, fields, &ind);
      // The words are copied bit for bit to unsigned, the form in which read_direct hands them to
      // interval_text.
      uint32_t words[5];
      std::memcpy(words, fields, sizeof words);
      v = interval_text(code, sign, words);
      break;
    }
  }
  return shown(rc, ind, v);
}

// Reads the same case list through the bridge and through a direct connection. Both go through
// rows_of and differ just in the fetch and read functions given to it, so a difference in the
// texts comes from the reads.
class SingleValues : public SqliteSession {
 protected:
  void open(const std::string& connection = "DSN=test") { open_statement(connection); }

  // Every case of every row as a direct connection reads them (in a child
  // process of its own).
  template <size_t N>
  std::vector<std::string> direct_cases(const std::string& dsn, const std::string& query,
                                        const Case (&cases)[N]) {
    return direct(
        dsn,
        [&](SQLHSTMT s) {
          // SQLExecDirect takes a non-const pointer, hence the cast; SQL_NTS tells it that the
          // text ends at its zero byte.
          return SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>(query.c_str())), SQL_NTS);
        },
        [&](SQLHSTMT s) {
          return rows_of(s, cases, [](SQLHSTMT h, const Case& c) { return read_direct(h, c); }, SQLFetch);
        });
  }

  // Every case of every row, one text a row.
  template <class Stmt, size_t N, class Read, class Fetch>
  static std::vector<std::string> rows_of(Stmt stmt, const Case (&cases)[N], Read read, Fetch fetch) {
    // Any fetch that does not succeed ends the loop, an error as well as the end of the data.
    // Callers therefore check the number of rows too, or two lists cut short alike would compare
    // equal.
    std::vector<std::string> rows;
    while (SQL_SUCCEEDED(fetch(stmt))) {
      // The ';' after each case marks where the next one starts; the tests look for it to find a
      // case by position.
      std::string row;
      for (const Case& c : cases) row += read(stmt, c) + ";";
      rows.push_back(row);
    }
    return rows;
  }

  // Needs a query already executed on stmt_. The cursor stays open after the last row, so the
  // caller closes it before using the statement again.
  template <size_t N>
  std::vector<std::string> bridged_rows(const Case (&cases)[N]) {
    return rows_of(
        stmt_, cases, [&](uint32_t h, const Case& c) { return read_bridged(link_, h, c); },
        [&](uint32_t h) { return sql_fetch(link_, h); });
  }
};

// Writes three rows through the bridge, reads them back both ways and compares the texts. Some
// values are then checked literally, because two reads that fail alike would also compare equal.
TEST_F(SingleValues, EveryTypeFamilyComesBackAsADirectConnectionReadsIt) {
  open();
  ASSERT_EQ(exec("CREATE TABLE v(s SMALLINT, l INTEGER, r REAL, d DOUBLE, dt DATE, tm TIME, "
                 "ts TIMESTAMP, n NUMERIC(12,3))"),
            SQL_SUCCESS);
  // The integers are the two ends of the 32-bit range, and 0.1 has no exact binary form. 1e300
  // cannot fit the case that reads column 4 as a 32-bit integer: whatever the driver answers
  // there, the bridge must answer too. The third row makes every column NULL.
  ASSERT_EQ(exec("INSERT INTO v VALUES (-12345, 2147483647, 1.5, 0.1, '2026-12-27', '23:59:58', "
                 "'1999-02-03 04:05:06.5', 123.456), "
                 "(7, -2147483648, -0.25, 1e300, '1900-01-01', '00:00:00', '2000-02-29 12:00:00', -1.5), "
                 "(NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)"),
            SQL_SUCCESS);
  const std::string select = "SELECT s, l, r, d, dt, tm, ts, n FROM v ORDER BY rowid";
  ASSERT_TRUE(SQL_SUCCEEDED(exec(select)));
  const std::vector<std::string> lines = bridged_rows(kCases);
  // Ends the bridge's read before a second connection reads the same table.
  sql_free_stmt(link_, stmt_, SQL_CLOSE);
  EXPECT_EQ(lines, direct_cases("DSN=test", select, kCases));
  ASSERT_EQ(lines.size(), 3u);
  // The indicators are the C sizes: 2 for a 16-bit integer, 6 for the three 16-bit fields of a
  // date or a time, 16 for a timestamp with six such fields and a 4-byte fraction.
  EXPECT_NE(lines[0].find("-12345 [2]"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("2026-12-27 [6]"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("23:59:58 [6]"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("1999-02-03 04:05:06.500000000 [16]"), std::string::npos) << lines[0];
  // Position 0 fixes the first seven cases as NULL. The numeric case and the two rereads after it
  // are covered by the comparison with the direct read.
  EXPECT_EQ(lines[2].find("NULL;NULL;NULL;NULL;NULL;NULL;NULL;"), 0u) << lines[2];
}

TEST_F(SingleValues, NullsShortRoomAndValuesWithoutADataRequest) {
  open();
  ASSERT_TRUE(SQL_SUCCEEDED(exec("SELECT CAST(NULL AS DATE), 1.25")));
  ASSERT_EQ(sql_fetch(link_, stmt_), SQL_SUCCESS);
  int16_t year = 99, month_day[2] = {9, 9};
  int32_t ind = 0;
  EXPECT_EQ(get_data_date(link_, stmt_, 1, SQL_C_TYPE_DATE, &year, month_day, &ind), SQL_SUCCESS);
  EXPECT_EQ(ind, SQL_NULL_DATA);
  // A numeric needs room for its 19 bytes: less is refused before the driver reads.
  char numeric[18] = {};
  int32_t room = sizeof numeric;
  // 18 bytes is one short of the need, so this fixes the exact limit. HY090 is the state for an
  // invalid buffer length.
  EXPECT_EQ(get_data_numeric(link_, stmt_, 2, SQL_C_NUMERIC, &room, numeric, &ind), SQL_ERROR);
  EXPECT_EQ(diag_rec(link_, SQL_HANDLE_STMT, stmt_, 1).state, "HY090");
  // With the cursor closed and nothing executed since, no parameter is waiting for data, which is
  // what the HY010 checks below depend on.
  sql_free_stmt(link_, stmt_, SQL_CLOSE);
  // Put data of a short numeric is refused; a value no parameter asked for
  // gets the driver manager's sequence error.
  EXPECT_EQ(put_data_numeric(link_, stmt_, 18, numeric, 19), SQL_ERROR);
  EXPECT_EQ(diag_rec(link_, SQL_HANDLE_STMT, stmt_, 1).state, "HY090");
  // The new state is read as record 1 although the refusal before it left HY090 there, so this
  // call is expected to drop older records. The status-array procedures in the next test keep
  // them.
  EXPECT_EQ(put_data_integer(link_, stmt_, 5, 4), SQL_ERROR);
  EXPECT_EQ(diag_rec(link_, SQL_HANDLE_STMT, stmt_, 1).state, "HY010");
  // The first entry is the interval's kind, the second its sign, 0 for not negative. The 5 below
  // sits in the first of the five words, the place of the year.
  const int16_t code_sign[2] = {SQL_IS_YEAR, 0};
  const int32_t fields[5] = {5, 0, 0, 0, 0};
  EXPECT_EQ(put_data_interval(link_, stmt_, fields, code_sign, 0), SQL_ERROR);
  EXPECT_EQ(diag_rec(link_, SQL_HANDLE_STMT, stmt_, 1).state, "HY010");
  // A handle that names no statement.
  EXPECT_EQ(get_data_long(link_, stmt_ + 1, 1, SQL_C_SLONG, nullptr, &ind), SQL_INVALID_HANDLE);
  // dbc_ is a live handle, but of a connection: the handle's type has to be checked, not just its
  // existence.
  EXPECT_EQ(put_data_double(link_, dbc_, 1.5, 8), SQL_INVALID_HANDLE);
}

TEST_F(SingleValues, StatusArraysNotMadeAreReportedAndNothingIsCopied) {
  open();
  ASSERT_TRUE(SQL_SUCCEEDED(exec("SELECT 1 UNION SELECT 2")));
  ASSERT_EQ(sql_fetch(link_, stmt_), SQL_SUCCESS);
  // The call is stored rather than made at once, so that the loop can read each diagnostic record
  // right after the call that adds it. The lambdas hold references to the variables below, which
  // must outlive the loop.
  struct Expect {
    const char* what;
    std::function<int16_t()> call;
    int32_t native;
    const char* text;
  };
  int16_t statuses[4] = {};
  // Lengths are in bytes: 2 stands for one 16-bit entry, as with the one-element operations array.
  int32_t length = 2;
  int32_t fetched = 77, processed = 78;
  const int16_t operations[1] = {SQL_ROW_PROCEED};
  const char bookmark[4] = {1, 2, 3, 4};
  const Expect cases[] = {
      {"row status", [&] { return fetch_row_status(link_, stmt_, &length, statuses); }, 13,
       "General error: IRD ArrayStatusPtr not set "},
      {"parameter status", [&] { return fetch_parameter_status(link_, stmt_, &length, statuses); }, 13,
       "General error: IPD ArrayStatusPtr not set "},
      {"rows processed", [&] { return fetch_rows_processed(link_, stmt_, &fetched, &processed); }, 13,
       "General error: RowsProcessedPtr not set "},
      {"row operations", [&] { return synch_row_operations_array(link_, stmt_, 2, operations); }, 13,
       "General error: ArrayStatusPtr not set "},
      {"parameter operations", [&] { return synch_parameter_operations_array(link_, stmt_, 2, operations); }, 13,
       "General error: ArrayStatusPtr not set "},
      {"bookmark", [&] { return synch_bookmark(link_, stmt_, 4, bookmark); }, 19,
       "General error: Inconsistent SQL_ATTR_FETCH_BOOKMARK_PTR in client and server VAB"},
  };
  // None of them clears the diagnostics it finds: each adds its record.
  int16_t record = 0;
  // The fetch above returned plain SQL_SUCCESS, so counting starts from an empty list: the first
  // call adds record 1, the sixth record 6. If one call cleared the list, the higher number asked
  // for next would not be there.
  for (const Expect& e : cases) {
    EXPECT_EQ(e.call(), SQL_ERROR) << e.what;
    const Diag d = diag_rec(link_, SQL_HANDLE_STMT, stmt_, ++record);
    EXPECT_EQ(d.state, "HY000") << e.what;
    EXPECT_EQ(d.native, e.native) << e.what;
    EXPECT_EQ(d.message, std::string("[Tarnwick ODBC (Server)]") + e.text) << e.what;
  }
  // The first record is still in place after five more failures, and reading it has not used it
  // up.
  EXPECT_EQ(diag_rec(link_, SQL_HANDLE_STMT, stmt_, 1).native, 13);
  EXPECT_EQ(fetch_row_status(link_, dbc_, &length, statuses), SQL_INVALID_HANDLE);
  EXPECT_EQ(describe_col_all(link_, stmt_ + 1, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
            SQL_INVALID_HANDLE);
}

// The three columns are first described one at a time, and those types serve as the reference for
// the two procedures that answer for all columns in one reply.
TEST_F(SingleValues, AllColumnTypesAndDescriptionsInOneReply) {
  open();
  const std::string long_name(60, 'x');
  ASSERT_TRUE(SQL_SUCCEEDED(exec("SELECT 1 AS " + long_name + ", 'a' AS abcdefghij, 2.5 AS r")));
  int16_t described[3] = {};
  // Columns count from 1 and the array from 0, hence c - 1 below.
  for (uint16_t c = 1; c <= 3; ++c) {
    char name[80] = {};
    int32_t capacity = sizeof name;
    int16_t name_length = 0, digits = 0, nullable = 0;
    int32_t size = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(sql_describe_col(link_, stmt_, static_cast<int16_t>(c), &capacity, name, sizeof name,
                                               &name_length, &described[c - 1], &size, &digits, &nullable)));
  }
  // Room for four entries: the bookmark column first (not describable here) and the three.
  int16_t types[6] = {7, 7, 7, 7, 7, 7};
  // In bytes, both in and out: 8 is four 16-bit entries. A result column's type stands at its own
  // number, because entry 0 belongs to the bookmark column.
  int32_t length = 8;
  EXPECT_EQ(get_all_col_types(link_, stmt_, &length, types), SQL_SUCCESS);
  EXPECT_EQ(length, 8);
  EXPECT_EQ(types[0], SQL_VARBINARY);
  EXPECT_EQ(types[1], described[0]);
  EXPECT_EQ(types[2], described[1]);
  EXPECT_EQ(types[3], described[2]);
  // Room for two entries gives success and a length of 4: a short array cuts the list and is no
  // error, unlike in describe_col_all below.
  length = 4;
  EXPECT_EQ(get_all_col_types(link_, stmt_, &length, types), SQL_SUCCESS);
  EXPECT_EQ(length, 4);
  // Two of the three columns described as the client asks: a mismatch.
  char names[100];
  int16_t sql_types[3] = {}, digits[3] = {}, nullables[3] = {};
  int32_t sizes[3] = {};
  int32_t names_length = 0, types_length = 0, sizes_length = 0, digits_length = 0, nullables_length = 0;
  // The call overwrites the lengths, so each try sets them all again. The '#' fill would show a
  // byte that the reply counts but did not write. types_room is in bytes, 6 for three types.
  const auto describe = [&](uint16_t n, int32_t names_room, int32_t types_room) {
    std::memset(names, '#', sizeof names);
    names_length = names_room;
    types_length = types_room;
    sizes_length = sizeof sizes;
    digits_length = sizeof digits;
    nullables_length = sizeof nullables;
    return describe_col_all(link_, stmt_, n, &names_length, names, &types_length, sql_types, &sizes_length,
                            sizes, &digits_length, digits, &nullables_length, nullables);
  };
  EXPECT_EQ(describe(2, 100, 6), SQL_ERROR);
  Diag d = diag_rec(link_, SQL_HANDLE_STMT, stmt_, 1);
  EXPECT_EQ(d.native, 37);
  // The message gives the result's own number of columns first, then the number the client asked
  // for.
  EXPECT_EQ(d.message, "[Tarnwick ODBC (Server)]General error: Mismatched number of columns (3 and 2)");
  // The call keeps the records it finds: each failure adds its own.
  EXPECT_EQ(describe(200, 100, 6), SQL_ERROR);
  // Asking for more columns than exist is told apart from asking for too few: 07009 is the state
  // for an invalid column number.
  EXPECT_EQ(diag_rec(link_, SQL_HANDLE_STMT, stmt_, 2).state, "07009");
  // 4 bytes hold two of the three types. The later call with 2 bytes for three names ends in the
  // same native code, 38.
  EXPECT_EQ(describe(3, 100, 4), SQL_ERROR);
  d = diag_rec(link_, SQL_HANDLE_STMT, stmt_, 3);
  EXPECT_EQ(d.native, 38);
  EXPECT_EQ(d.message, "[Tarnwick ODBC (Server)]General error: Internal buffer too small");
  EXPECT_EQ(describe(3, 2, 6), SQL_ERROR);
  EXPECT_EQ(diag_rec(link_, SQL_HANDLE_STMT, stmt_, 4).native, 38);
  // Three columns in 100 bytes: each name cut to 32 characters.
  ASSERT_EQ(describe(3, 100, 6), SQL_SUCCESS);
  const std::string packed(names, static_cast<size_t>(names_length));
  // The cut agrees with an equal share of the room per column: 100 / 3 is 33 bytes, so 32
  // characters and a zero byte. Shorter names take just what they need, and one more zero byte
  // closes the list, 33 + 11 + 2 + 1 = 47 bytes in all.
  EXPECT_EQ(packed, std::string(32, 'x') + '\0' + "abcdefghij" + '\0' + "r" + '\0' + '\0');
  EXPECT_EQ(types_length, 6);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sql_types[i], described[i]) << i;
  sql_free_stmt(link_, stmt_, SQL_CLOSE);
  // An unnamed column takes one byte; a statement without columns gets names length 1.
  ASSERT_TRUE(SQL_SUCCEEDED(exec("SELECT 1 AS \"\", 2 AS " + long_name)));
  ASSERT_EQ(describe(2, 100, 6), SQL_SUCCESS);
  // The share is now 100 / 2 = 50 bytes, so 49 characters and a zero byte. What the unnamed column
  // leaves over is not passed on to the next name. The length is 1 + 50 + 1 = 52.
  EXPECT_EQ(std::string(names, static_cast<size_t>(names_length)),
            std::string(1, '\0') + std::string(49, 'x') + '\0' + '\0');
  sql_free_stmt(link_, stmt_, SQL_CLOSE);
  ASSERT_EQ(exec("CREATE TABLE empty_one(a INTEGER)"), SQL_SUCCESS);
  // CREATE TABLE leaves no result columns, so 0 is the matching number and no room for types is
  // needed. The one byte of names is the zero that closes the list.
  ASSERT_EQ(describe(0, 100, 0), SQL_SUCCESS);
  EXPECT_EQ(names_length, 1);
}

// Needs the psqlODBC driver and a PostgreSQL server that starts; where either is lacking the test
// is skipped, not failed.
TEST_F(SingleValues, NumericsAndIntervalsThroughPsqlodbcAsADirectConnectionReadsThem) {
  const char* driver = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so";
  if (access(driver, R_OK) != 0) GTEST_SKIP() << "psqlODBC is not installed";
  PostgresServer pg(dir_.path().string(), uid_, gid_);
  if (!pg.running()) GTEST_SKIP() << pg.why();
  write_file(dir_.file("odbcinst.ini"), std::string("[PostgreSQL]\nDriver=") + driver + "\n");
  // write_file truncates, so whatever this file held before is gone. It must be in place before
  // open connects by the name pg.
  write_file(dir_.file("odbc.ini"),
             "[pg]\nDriver=PostgreSQL\nServername=127.0.0.1\nPort=" + std::to_string(pg.port()) +
                 "\nDatabase=postgres\nSSLmode=disable\n");
  const std::string dsn = "DSN=pg;UID=postgres";
  open(dsn);
  const std::string select =
      "SELECT * FROM (VALUES (123.456::numeric(12,3), INTERVAL '3 years 4 months', "
      "INTERVAL '2 days 03:04:05', TIMESTAMP '1999-02-03 04:05:06.25', DATE '2026-12-27'), "
      "(-0.5, INTERVAL '-1 year', INTERVAL '-7 seconds', NULL, NULL)) AS t(n, ym, ds, ts, d)";
  ASSERT_TRUE(SQL_SUCCEEDED(exec(select)));
  const std::vector<std::string> rows = bridged_rows(kPostgresCases);
  sql_free_stmt(link_, stmt_, SQL_CLOSE);
  EXPECT_EQ(rows, direct_cases(dsn, select, kPostgresCases));
  // Two empty lists would pass the comparison above, so the count is checked as well. The check
  // below takes the first ';' as the end of the numeric case and expects the interval right after
  // it.
  ASSERT_EQ(rows.size(), 2u);
  // Year to month: code 7, the sign, year and month in the first two words.
  // (This driver converts a day-to-second interval, and a negative one, to
  // zeros, directly too.)
  EXPECT_EQ(rows[0].find("7,0,3,4,0,0,0 ["), rows[0].find(';') + 1) << rows[0];
  // pg is destroyed when this body ends, before the fixture's TearDown runs. The connection and
  // the bridge are therefore ended here, while the database is still up, and the disconnect comes
  // first because ODBC does not free a connected handle.
  EXPECT_EQ(sql_disconnect(link_, dbc_), SQL_SUCCESS);
  EXPECT_EQ(sql_free_handle(link_, SQL_HANDLE_DBC, dbc_), SQL_SUCCESS);
  close_client(link_);
  // close_client frees the handle and ignores null, so clearing the pointer keeps a later close
  // from freeing it twice.
  link_ = nullptr;
  server_->stop();
}

}  // namespace
}  // namespace tw::bridge::server::testing
