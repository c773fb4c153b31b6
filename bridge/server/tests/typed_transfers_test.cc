// Bound columns and parameters in their typed forms, through a real
// daemon over SQLite's driver and psqlODBC: one column at a time and every
// column in one vector, rows come back as a direct connection binding the
// same C types reads them (with the rows fetched, the row statuses and the
// bookmarks); a client's values pushed into the server's buffers come back
// as sent; parameter sets of every type insert what a direct connection's
// bound arrays insert; capacities and counts that do not fit are refused
// with nothing written.
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "bridge/server/tests/odbc_session.h"
#include "bridge/server/tests/postgres_server.h"

namespace tw::bridge::server::testing {
namespace {

// open_postgres tests this path for readability and skips the test when it is absent; the same
// path goes into odbcinst.ini as the driver to load.
constexpr const char* kPostgresDriver = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so";

// One column to bind and read. A length of 0 means the C type fixes the size; characters and bytes
// need a length of their own, because structure_size has no entry for them. Column 0 is the
// bookmark column and must come first in a list, since same_blocks and read_vector look only at
// the front element.
struct Col {
  uint16_t column;
  int16_t c_type;
  int32_t length = 0;  // the buffer length of characters and bytes
};

// The interval C types run without a gap from 101 (year) to 113 (minute to second), so a range
// test covers them all.
bool is_interval(int16_t t) { return t >= SQL_C_INTERVAL_YEAR && t <= SQL_C_INTERVAL_MINUTE_TO_SECOND; }
// Year, month and year-to-month are not neighbours in the numbering (101, 102, 107), so they are
// named one by one. The answer picks the union member of the interval structure and the number of
// words a value has: two here, five for the day-second kinds.
bool year_month(int16_t t) {
  return t == SQL_C_INTERVAL_YEAR || t == SQL_C_INTERVAL_MONTH || t == SQL_C_INTERVAL_YEAR_TO_MONTH;
}

// Bytes that one value takes in a bound array. Both generations of the date and time codes are
// listed, as they share their structures.
size_t structure_size(int16_t t) {
  switch (t) {
    case SQL_C_DATE: case SQL_C_TYPE_DATE: return sizeof(SQL_DATE_STRUCT);
    case SQL_C_TIME: case SQL_C_TYPE_TIME: return sizeof(SQL_TIME_STRUCT);
    case SQL_C_TIMESTAMP: case SQL_C_TYPE_TIMESTAMP: return sizeof(SQL_TIMESTAMP_STRUCT);
    // This structure is 19 bytes (precision, scale, sign and 16 value bytes) with no padding, so
    // an array of them leaves later rows at odd addresses.
    case SQL_C_NUMERIC: return sizeof(SQL_NUMERIC_STRUCT);
    case SQL_C_SLONG: case SQL_C_LONG: case SQL_C_ULONG: case SQL_C_FLOAT: return 4;
    case SQL_C_SSHORT: case SQL_C_SHORT: return 2;
    case SQL_C_DOUBLE: case SQL_C_SBIGINT: case SQL_C_UBIGINT: return 8;
    case SQL_C_BIT: case SQL_C_STINYINT: case SQL_C_TINYINT: case SQL_C_UTINYINT: return 1;
    // Anything not listed counts as an interval, SQL_C_CHAR and SQL_C_BINARY included, so those
    // two must go through width() with a length set.
    default: return sizeof(SQL_INTERVAL_STRUCT);
  }
}

// The step from one row to the next in a column's array: {8, SQL_C_CHAR, 12} steps 12 bytes, {1,
// SQL_C_SLONG} steps 4.
size_t width(const Col& c) { return c.length > 0 ? static_cast<size_t>(c.length) : structure_size(c.c_type); }

// A value's text, the same whichever end filled it: characters up to their
// NUL within the buffer, bytes as many as the indicator says.
std::string text_of(int16_t t, const void* p, size_t length = 0, int64_t indicator = 0) {
  // Large enough for the longest fixed form, the numeric with its 32 hex digits. Characters and
  // bytes are built in strings instead.
  char b[200];
  // The argument only names the type; its value is overwritten. Copying rather than casting the
  // pointer keeps the read valid when a value is not aligned in its buffer.
  auto fixed = [&](auto v) {
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  switch (t) {
    case SQL_C_CHAR:
      // strnlen stops at the buffer's end when the driver filled it without a NUL. With the
      // default length of 0 the text is empty.
      return std::string(static_cast<const char*>(p), strnlen(static_cast<const char*>(p), length));
    case SQL_C_BINARY: {
      std::string hex;
      const auto* bytes = static_cast<const unsigned char*>(p);
      // Two limits apply: the buffer, so a truncated value whose indicator gives the full length
      // is not read too far, and the indicator, so unused bytes are left out. A negative indicator
      // turns into a huge unsigned number, which leaves the buffer length as the limit.
      for (size_t i = 0; i < length && i < static_cast<size_t>(indicator); ++i) {
        std::snprintf(b, sizeof b, "%02x", bytes[i]);
        hex += b;
      }
      return hex;
    }
    case SQL_C_SLONG: case SQL_C_LONG: return std::to_string(fixed(int32_t{}));
    case SQL_C_ULONG: return std::to_string(fixed(uint32_t{}));
    case SQL_C_SSHORT: case SQL_C_SHORT: return std::to_string(fixed(int16_t{}));
    case SQL_C_SBIGINT: return std::to_string(fixed(int64_t{}));
    case SQL_C_UBIGINT: return std::to_string(fixed(uint64_t{}));
    case SQL_C_STINYINT: case SQL_C_TINYINT: return std::to_string(fixed(int8_t{}));
    case SQL_C_BIT: case SQL_C_UTINYINT: return std::to_string(fixed(uint8_t{}));
    // Nine significant digits tell any two floats apart and seventeen any two doubles, so equal
    // texts mean equal values for ordinary numbers.
    case SQL_C_FLOAT: std::snprintf(b, sizeof b, "%.9g", static_cast<double>(fixed(float{}))); return b;
    case SQL_C_DOUBLE: std::snprintf(b, sizeof b, "%.17g", fixed(double{})); return b;
    case SQL_C_DATE: case SQL_C_TYPE_DATE: {
      SQL_DATE_STRUCT v;
      std::memcpy(&v, p, sizeof v);
      // No padding with zeros: 1991-01-21 shows as 1991-1-21. These texts are only compared with
      // each other, never with the database's own formatting.
      std::snprintf(b, sizeof b, "%d-%u-%u", v.year, v.month, v.day);
      break;
    }
    case SQL_C_TIME: case SQL_C_TYPE_TIME: {
      SQL_TIME_STRUCT v;
      std::memcpy(&v, p, sizeof v);
      std::snprintf(b, sizeof b, "%u:%u:%u", v.hour, v.minute, v.second);
      break;
    }
    case SQL_C_TIMESTAMP: case SQL_C_TYPE_TIMESTAMP: {
      SQL_TIMESTAMP_STRUCT v;
      std::memcpy(&v, p, sizeof v);
      // The fraction is in billionths of a second, so .25 shows as 250000000.
      std::snprintf(b, sizeof b, "%d-%u-%u %u:%u:%u.%u", v.year, v.month, v.day, v.hour, v.minute, v.second,
                    static_cast<unsigned>(v.fraction));
      break;
    }
    case SQL_C_NUMERIC: {
      SQL_NUMERIC_STRUCT v;
      std::memcpy(&v, p, sizeof v);
      // All 16 value bytes are shown, not just the ones in use, so stray bytes in the upper part
      // make the texts differ.
      int at = std::snprintf(b, sizeof b, "%u,%d,%u,", v.precision, v.scale, v.sign);
      for (unsigned char byte : v.val) at += std::snprintf(b + at, sizeof b - static_cast<size_t>(at), "%02x", byte);
      break;
    }
    default: {
      SQL_INTERVAL_STRUCT v;
      std::memcpy(&v, p, sizeof v);
      // The code is read as a plain 32-bit integer instead of through the enum member, because
      // read_column and read_vector write whatever code came over the link into these four bytes,
      // zero included.
      int32_t code = 0;
      std::memcpy(&code, p, sizeof code);
      // The union member follows the type the column was bound with, not the code found in the
      // structure, so a wrong code shows up as a difference and does not change the layout of the
      // text.
      if (year_month(t)) {
        std::snprintf(b, sizeof b, "%d,%d,%u,%u", code, v.interval_sign, static_cast<unsigned>(v.intval.year_month.year),
                      static_cast<unsigned>(v.intval.year_month.month));
      } else {
        const SQL_DAY_SECOND_STRUCT& d = v.intval.day_second;
        std::snprintf(b, sizeof b, "%d,%d,%u,%u,%u,%u,%u", code, v.interval_sign, static_cast<unsigned>(d.day),
                      static_cast<unsigned>(d.hour), static_cast<unsigned>(d.minute),
                      static_cast<unsigned>(d.second), static_cast<unsigned>(d.fraction));
      }
      break;
    }
  }
  // Reached by the cases that filled b and broke out of the switch; the others have returned
  // already.
  return b;
}

// One row's text: each column's value and indicator; a numeric column
// shows its first row only (the one a single-column transfer sends).
std::string row_text(const std::vector<Col>& cols, size_t row, const std::vector<std::vector<char>>& data,
                     const std::vector<std::vector<int64_t>>& indicators) {
  // Data is laid out by column: value i of column k starts at i * width. An integer 1000 with
  // indicator 4 gives "1000 [4]|", a NULL gives "NULL [-1]|".
  std::string out;
  for (size_t k = 0; k < cols.size(); ++k) {
    const int16_t t = cols[k].c_type;
    // Both sides of a comparison come through here, so later numeric rows turn into the same mark
    // on each side and drop out of the comparison.
    if (t == SQL_C_NUMERIC && row > 0) {
      out += "-|";
      continue;
    }
    const int64_t ind = indicators[k][row];
    const size_t w = width(cols[k]);
    // A NULL row's buffer is not looked at, since its contents mean nothing and may differ between
    // the two ends. The indicator is printed in each case, so a wrong length is caught even when
    // the value agrees.
    out += (ind == SQL_NULL_DATA ? std::string("NULL") : text_of(t, data[k].data() + row * w, w, ind)) +
           " [" + std::to_string(ind) + "]|";
  }
  return out;
}

// The blocks of n rows a direct connection binding the columns fetches:
// per block the rows fetched and the row statuses, then its rows.
std::vector<std::string> direct_blocks(SQLHSTMT s, const std::vector<Col>& cols, SQLULEN n) {
  // The driver writes into these vectors on each SQLFetch. They are sized once before binding and
  // must not be resized while the statement can still fetch.
  std::vector<std::vector<char>> data(cols.size());
  std::vector<std::vector<SQLLEN>> ind(cols.size(), std::vector<SQLLEN>(n));
  for (size_t k = 0; k < cols.size(); ++k) {
    // Zeroed so that bytes the driver leaves alone have a known content.
    data[k].assign(n * width(cols[k]), 0);
    SQLBindCol(s, cols[k].column, cols[k].c_type, data[k].data(), static_cast<SQLLEN>(width(cols[k])), ind[k].data());
  }
  std::vector<std::string> out;
  SQLULEN fetched = 0;
  // One status for each row of the block, not for each row fetched.
  std::vector<SQLUSMALLINT> statuses(n);
  // From here the statement holds addresses of this function's locals, so no fetch may run on it
  // after the return unless these are set anew.
  SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  SQLSetStmtAttr(s, SQL_ATTR_ROW_STATUS_PTR, statuses.data(), 0);
  // The end of the rows and an error both end the loop. A failure shows as missing lines, which
  // the row count in same_blocks catches.
  while (SQL_SUCCEEDED(SQLFetch(s))) {
    std::string head = "fetched " + std::to_string(fetched) + ":";
    // All n statuses go into the line, including those past the last row of a short block, so the
    // marks for absent rows are compared as well.
    for (SQLUSMALLINT st : statuses) head += " " + std::to_string(st);
    out.push_back(head);
    std::vector<std::vector<int64_t>> wide(cols.size());
    // The driver's cells are SQLLEN while the bridge brings 32-bit ones; both are widened to
    // int64_t so that row_text serves the two sides.
    for (size_t k = 0; k < cols.size(); ++k) wide[k].assign(ind[k].begin(), ind[k].end());
    for (size_t i = 0; i < fetched; ++i) out.push_back(row_text(cols, i, data, wide));
  }
  return out;
}


// Three values of a C type, as the ODBC structures a driver reads.
std::vector<char> three_values(int16_t t) {
  // Meant for the ODBC 3 date and time codes, numerics and intervals. Any other type falls into
  // the interval branch, which writes a whole interval structure, so a smaller type must not be
  // passed.
  std::vector<char> out(3 * structure_size(t), 0);
  for (size_t i = 0; i < 3; ++i) {
    char* at = out.data() + i * structure_size(t);
    // Values are built from k = 1, 2, 3, so the rows differ from each other and a mix-up of rows
    // shows.
    const auto k = static_cast<SQLUSMALLINT>(i + 1);
    switch (t) {
      case SQL_C_TYPE_DATE: {
        // Gives 1991-01-21, 1992-02-22 and 1993-03-23: year, month and day are never equal, so
        // swapped fields show.
        const SQL_DATE_STRUCT v{static_cast<SQLSMALLINT>(1990 + k), k, static_cast<SQLUSMALLINT>(k + 20)};
        std::memcpy(at, &v, sizeof v);
        break;
      }
      case SQL_C_TYPE_TIME: {
        // Gives 11:07:01, 12:14:02 and 13:21:03.
        const SQL_TIME_STRUCT v{static_cast<SQLUSMALLINT>(k + 10), static_cast<SQLUSMALLINT>(k * 7), k};
        std::memcpy(at, &v, sizeof v);
        break;
      }
      case SQL_C_TYPE_TIMESTAMP: {
        // The first is 2001-01-01 01:01:01 with a fraction of 1000 billionths, one microsecond.
        // PostgreSQL keeps microseconds, so nothing is lost on the way through its tables.
        const SQL_TIMESTAMP_STRUCT v{static_cast<SQLSMALLINT>(2000 + k), k, k, k, k, k, 1000u * k};
        std::memcpy(at, &v, sizeof v);
        break;
      }
      case SQL_C_NUMERIC: {
        // The value bytes are little-endian and scaled by 10^2. For k = 1 they are 0x10 0x01, that
        // is 0x0110 = 272, or 2.72. The second has sign 0, which means negative: 0x0220 = 544, or
        // -5.44. The third is 8.16.
        SQL_NUMERIC_STRUCT v{};
        v.precision = 10;
        v.scale = 2;
        v.sign = i == 1 ? 0 : 1;
        v.val[0] = static_cast<SQLCHAR>(0x10 * k);
        v.val[1] = k;
        std::memcpy(at, &v, sizeof v);
        break;
      }
      default: {
        SQL_INTERVAL_STRUCT v{};
        // An interval's C type is its interval code plus 100: 107 gives 7 (year to month), 110
        // gives 10 (day to second).
        v.interval_type = static_cast<SQLINTERVAL>(t - 100);
        // Only the third value is negative, so the sign has to travel with its own row.
        v.interval_sign = i == 2 ? SQL_TRUE : SQL_FALSE;
        if (year_month(t)) {
          // Years 1, 2, 3 with months 3, 4, 5.
          v.intval.year_month = {k, static_cast<SQLUINTEGER>(k + 2)};
        } else {
          // Day, hour, minute, second and fraction; the first value is 1, 1, 2, 3, 7.
          v.intval.day_second = {k, k, static_cast<SQLUINTEGER>(k + 1), static_cast<SQLUINTEGER>(k + 2), 7u * k};
        }
        std::memcpy(at, &v, sizeof v);
        break;
      }
    }
  }
  return out;
}

// Splits an array of structures into one text each. text_of gets no length here, so this works for
// the fixed-size types only; the array must be a whole number of structures.
std::vector<std::string> texts(int16_t t, const std::vector<char>& structures) {
  std::vector<std::string> out;
  for (size_t at = 0; at < structures.size(); at += structure_size(t)) out.push_back(text_of(t, &structures[at]));
  return out;
}

// The packed arrays of n structures, in the order the column inputs take
// them: dates years and month-day pairs; times triples; timestamps
// five-field groups, years and fractions; intervals the dense fields (room
// for rows x 20 bytes) and code-sign pairs; numerics the structures.
std::vector<std::vector<char>> packed(int16_t t, const std::vector<char>& structures) {
  // Any remainder is dropped by the division, so the input has to be whole structures.
  const size_t n = structures.size() / structure_size(t);
  // Takes an int so that signed years and unsigned fields go through the same helper; the value is
  // cut to 16 bits and appended in the machine's byte order.
  auto put16 = [](std::vector<char>& to, int v) {
    const auto x = static_cast<int16_t>(v);
    to.insert(to.end(), reinterpret_cast<const char*>(&x), reinterpret_cast<const char*>(&x) + 2);
  };
  auto put32 = [](std::vector<char>& to, uint32_t x) {
    to.insert(to.end(), reinterpret_cast<const char*>(&x), reinterpret_cast<const char*>(&x) + 4);
  };
  std::vector<std::vector<char>> out;
  // Numerics have no split form. The one array is the structures themselves, 19 bytes a row.
  if (t == SQL_C_NUMERIC) return {structures};
  for (size_t i = 0; i < n; ++i) {
    const char* at = structures.data() + i * structure_size(t);
    if (t == SQL_C_TYPE_DATE) {
      // Creates the arrays on the first row; on later rows the size is already right and this does
      // nothing.
      out.resize(2);
      SQL_DATE_STRUCT v;
      std::memcpy(&v, at, sizeof v);
      // Three dates give years 1991, 1992, 1993 in the first array and 1, 21, 2, 22, 3, 23 in the
      // second.
      put16(out[0], v.year);
      put16(out[1], v.month);
      put16(out[1], v.day);
    } else if (t == SQL_C_TYPE_TIME) {
      out.resize(1);
      SQL_TIME_STRUCT v;
      std::memcpy(&v, at, sizeof v);
      // Hour, minute and second stand together for each row, 6 bytes a row.
      for (int f : {v.hour, v.minute, v.second}) put16(out[0], f);
    } else if (t == SQL_C_TYPE_TIMESTAMP) {
      out.resize(3);
      SQL_TIMESTAMP_STRUCT v;
      std::memcpy(&v, at, sizeof v);
      // The five-field groups are array 0 and the years array 1. The column vector that
      // read_vector takes apart has the years first, so the two orders must not be mixed.
      for (int f : {v.month, v.day, v.hour, v.minute, v.second}) put16(out[0], f);
      put16(out[1], v.year);
      put32(out[2], v.fraction);
    } else {
      out.resize(2);
      SQL_INTERVAL_STRUCT v;
      std::memcpy(&v, at, sizeof v);
      // Read as the 32-bit integer at the start of the structure, the same way text_of does.
      int32_t code = 0;
      std::memcpy(&code, at, sizeof code);
      if (year_month(t)) {
        // Two words a row here, five for the day-second kinds below, without gaps between rows.
        put32(out[0], v.intval.year_month.year);
        put32(out[0], v.intval.year_month.month);
      } else {
        const SQL_DAY_SECOND_STRUCT& d = v.intval.day_second;
        for (uint32_t f : {d.day, d.hour, d.minute, d.second, d.fraction}) put32(out[0], f);
      }
      // Code and sign of a row stand side by side, so row i starts at byte 4 * i.
      put16(out[1], code);
      put16(out[1], v.interval_sign);
    }
  }
  // The column input sizes the fields at 20 bytes a row whatever the kind. Three year-month values
  // fill 24 bytes and are padded to 60; day-second values fill the 60 already. values_come_back
  // cuts the padding off again for the parameter vector.
  if (is_interval(t)) out[0].resize(20 * n, 0);
  return out;
}

// The stubs take byte counts as int32_t.
int32_t length_of(const std::vector<char>& v) { return static_cast<int32_t>(v.size()); }
// This and words32 are views into the vector's own storage, so the pointer is void once the vector
// grows or is destroyed.
int16_t* words16(std::vector<char>& v) { return reinterpret_cast<int16_t*>(v.data()); }
int32_t* words32(std::vector<char>& v) { return reinterpret_cast<int32_t*>(v.data()); }

// Pairs a C type with the SQL type its parameter is bound as.
struct TypeCase {
  int16_t c_type;
  int16_t sql_type;
  bool sqlite;  // SQLite's driver takes it
};

// values_come_back runs through these in order and skips the ones with a false flag when the
// session is on SQLite.
const TypeCase kTypeCases[] = {
    {SQL_C_TYPE_DATE, SQL_TYPE_DATE, true},
    {SQL_C_TYPE_TIME, SQL_TYPE_TIME, true},
    {SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, true},
    {SQL_C_NUMERIC, SQL_NUMERIC, false},
    {SQL_C_INTERVAL_YEAR_TO_MONTH, SQL_INTERVAL_YEAR_TO_MONTH, false},
    {SQL_C_INTERVAL_DAY_TO_SECOND, SQL_INTERVAL_DAY_TO_SECOND, false},
};

// The fixture keeps one statement on the bridge (link_, stmt_) and the DSN under which a direct
// connection reaches the same database. A test opens the statement, with open_statement() for
// SQLite or open_postgres(), and then either compares fetched blocks with same_blocks or sends
// values round with values_come_back. dsn_ has to match the database the statement was opened on.
class TypedTransfers : public SqliteSession {
 protected:
  // GTEST_SKIP returns from this function only, so a test that calls it must look at IsSkipped()
  // before it goes on.
  void open_postgres() {
    if (access(kPostgresDriver, R_OK) != 0) GTEST_SKIP() << "psqlODBC is not installed";
    // The server comes first because its port goes into the DSN written below.
    pg_.emplace(dir_.path().string(), uid_, gid_);
    if (!pg_->running()) GTEST_SKIP() << pg_->why();
    // Both files have to be in place before open_statement connects, as the driver and the DSN are
    // looked up by name then.
    write_file(dir_.file("odbcinst.ini"), std::string("[PostgreSQL]\nDriver=") + kPostgresDriver + "\n");
    write_file(dir_.file("odbc.ini"), "[pg]\nDriver=PostgreSQL\nServername=127.0.0.1\nPort=" +
                                          std::to_string(pg_->port()) + "\nDatabase=postgres\nSSLmode=disable\n");
    // Direct connections use dsn_ too, so they now go to PostgreSQL along with the bridge.
    dsn_ = "DSN=pg;UID=postgres";
    open_statement(dsn_);
  }

  int16_t set_attr(int32_t attribute, int32_t value) {
    return sql_set_stmt_attr_integer(link_, stmt_, attribute, value, 0);
  }

  // One column's n rows through its typed member, rebuilt as the structures
  // and indicators the driver wrote.
  void read_column(const Col& c, size_t n, std::vector<char>* data, std::vector<int64_t>* indicators) {
    // The caller must have bound the column with this type and a row array of n rows: the server
    // refuses capacities that imply another count. A failed ASSERT leaves only this function, so
    // callers look at HasFatalFailure() before they use the output.
    const int16_t t = c.c_type;
    const size_t size = structure_size(t);
    data->assign(n * size, 0);
    std::vector<int32_t> inds(n);
    // Capacities are in bytes and are both input and output. none stays 0 and goes with a null
    // pointer wherever no octet lengths are wanted.
    int32_t ind_bytes = static_cast<int32_t>(4 * n), none = 0;
    // The numeric member transfers one row, so 19 bytes are offered however large n is, and later
    // rows of data stay zero. The indicators still come for all n rows.
    if (t == SQL_C_NUMERIC) {
      int32_t bytes = 19;
      ASSERT_EQ(fetch_bound_col_numeric(link_, stmt_, c.column, &bytes, data->data(), &none, nullptr, &ind_bytes,
                                        inds.data()),
                SQL_SUCCESS)
          << last_diag().message;
      EXPECT_EQ(bytes, 19);
    } else if (is_interval(t)) {
      // The server checks the room for fields against this number of words a row, so it has to
      // follow the type.
      const size_t words = year_month(t) ? 2 : 5;
      std::vector<int16_t> codes(n), signs(n);
      std::vector<int32_t> fields(words * n);
      int32_t a = static_cast<int32_t>(2 * n), b = a, f = static_cast<int32_t>(4 * words * n);
      ASSERT_EQ(fetch_bound_col_dt_int(link_, stmt_, c.column, t, 0, &a, codes.data(), &b, signs.data(), &f,
                                       fields.data(), &none, nullptr, &ind_bytes, inds.data()),
                SQL_SUCCESS)
          << last_diag().message;
      for (size_t i = 0; i < n; ++i) {
        SQL_INTERVAL_STRUCT v{};
        v.interval_sign = signs[i];
        uint32_t w[5] = {};
        // The fields come grouped by field, not by row: all first fields, then all second ones.
        // With n = 3, the months (k = 1) of row 2 are at index 1 * 3 + 2 = 5.
        for (size_t k = 0; k < words; ++k) w[k] = static_cast<uint32_t>(fields[k * n + i]);
        if (words == 2) {
          v.intval.year_month = {w[0], w[1]};
        } else {
          v.intval.day_second = {w[0], w[1], w[2], w[3], w[4]};
        }
        // The structure is copied first and the code written over its first four bytes afterwards;
        // the other way round, the zeroed interval_type in v would wipe the code out.
        std::memcpy(data->data() + i * size, &v, size);
        // Codes travel in 16 bits but the structure holds 32, so the value is widened before it is
        // copied.
        const int32_t code = codes[i];
        std::memcpy(data->data() + i * size, &code, sizeof code);
      }
    } else {
      // The size alone tells a timestamp (16 bytes) from the rest. Dates and times are both 6
      // bytes and need the type code; what is neither timestamp nor date is read as a time.
      const bool ts = size == sizeof(SQL_TIMESTAMP_STRUCT);
      const bool date = !ts && (t == SQL_C_DATE || t == SQL_C_TYPE_DATE);
      // b has room for the five small fields of a timestamp; dates use two of them and times
      // three, which b_bytes tells the server.
      std::vector<int16_t> a(n), b(5 * n);
      std::vector<int32_t> f(n);
      int32_t a_bytes = static_cast<int32_t>(2 * n), b_bytes = static_cast<int32_t>((ts ? 10 : date ? 4 : 6) * n),
              c_bytes = static_cast<int32_t>(4 * n);
      ASSERT_EQ(fetch_bound_col_dt(link_, stmt_, c.column, t, 0, &a_bytes, a.data(), &b_bytes, b.data(), &c_bytes,
                                   f.data(), &none, nullptr, &ind_bytes, inds.data()),
                SQL_SUCCESS)
          << last_diag().message;
      // Room for years and fractions is offered for each type, and what does not exist comes back
      // as 0: a time has neither, a date has no fraction.
      EXPECT_EQ(a_bytes, static_cast<int32_t>(ts || date ? 2 * n : 0));
      EXPECT_EQ(c_bytes, static_cast<int32_t>(ts ? 4 * n : 0));
      // Grouped by field as with the intervals: field k of row i is at k * n + i. For seven dates,
      // the day of row 2 is b[1 * 7 + 2] = b[9].
      auto field = [&](size_t k, size_t i) { return static_cast<SQLUSMALLINT>(b[k * n + i]); };
      for (size_t i = 0; i < n; ++i) {
        if (ts) {
          const SQL_TIMESTAMP_STRUCT v{a[i], field(0, i), field(1, i), field(2, i), field(3, i), field(4, i),
                                       static_cast<SQLUINTEGER>(f[i])};
          std::memcpy(data->data() + i * size, &v, size);
        } else if (date) {
          const SQL_DATE_STRUCT v{a[i], field(0, i), field(1, i)};
          std::memcpy(data->data() + i * size, &v, size);
        } else {
          const SQL_TIME_STRUCT v{field(0, i), field(1, i), field(2, i)};
          std::memcpy(data->data() + i * size, &v, size);
        }
      }
    }
    // Widened to int64_t, the form row_text takes.
    indicators->assign(inds.begin(), inds.end());
  }

  // The rows of every bound column in one vector (record 0 the bookmarks
  // when the first column is 0), rebuilt as the structures and indicators
  // the driver wrote.
  void read_vector(const std::vector<Col>& cols, size_t n, std::vector<std::vector<char>>* data,
                   std::vector<std::vector<int64_t>>* indicators) {
    // Element and buffer of the same index belong together. Each column adds its indicators and
    // then its data in one to three elements, and the server expects them in this order.
    std::vector<std::vector<char>> buffers;
    std::vector<RPCWVElement> elements;
    // The base stays null until all buffers have been added; one pass before the call fills them
    // in. In the calls below type 16 goes with 32-bit integers, 8 with 16-bit ones and 4 with
    // plain bytes.
    auto add = [&](size_t bytes, int16_t type) {
      buffers.emplace_back(bytes, '\0');
      elements.push_back({nullptr, static_cast<int32_t>(bytes), type});
    };
    // Record 0 takes two elements either way. With a bookmark column the loop below adds them, as
    // indicators and data; without one they are added here, empty.
    if (cols.front().column != 0) {
      add(0, 4);  // no bookmarks: record 0 has neither lengths nor data
      add(0, 4);
    }
    // Index of each column's first data element; its indicators are one before. For a date and a
    // time without bookmarks, elements 0 and 1 are empty, 2 holds indicators, 3 and 4 the date, 5
    // indicators and 6 the time, so first is {3, 6}.
    std::vector<size_t> first(cols.size());
    for (size_t k = 0; k < cols.size(); ++k) {
      const int16_t t = cols[k].c_type;
      add(4 * n, 16);
      first[k] = buffers.size();
      // Only the ODBC 3 date and time codes are split up. The older ones would fall through to
      // plain bytes, so vector tests must not list them.
      switch (t) {
        // Unlike the single-column member, the vector has room for a numeric in each row.
        case SQL_C_NUMERIC: add(19 * n, 4); break;
        case SQL_C_TYPE_DATE: add(2 * n, 8); add(4 * n, 8); break;
        case SQL_C_TYPE_TIME: add(6 * n, 8); break;
        case SQL_C_TYPE_TIMESTAMP: add(2 * n, 8); add(10 * n, 8); add(4 * n, 16); break;
        default:
          if (is_interval(t)) {
            // Code and sign pairs first, then room for the fields as if no row were NULL; the
            // server may fill less of it.
            add(4 * n, 8);
            add((year_month(t) ? 8 : 20) * n, 16);
          } else {
            add(width(cols[k]) * n, 4);
          }
          break;
      }
    }
    // An empty element gets a null pointer, matching its length of 0.
    for (size_t e = 0; e < elements.size(); ++e) elements[e].base = buffers[e].empty() ? nullptr : buffers[e].data();
    // On failure this returns before data and indicators are resized; bridged_blocks checks for
    // that and does not index them.
    ASSERT_EQ(fetch_bound_colswv(link_, stmt_, static_cast<int32_t>(elements.size()), elements.data()), SQL_SUCCESS)
        << last_diag().message;
    data->assign(cols.size(), {});
    indicators->assign(cols.size(), {});
    for (size_t k = 0; k < cols.size(); ++k) {
      const int16_t t = cols[k].c_type;
      // The element before the first data element, as laid out above.
      const std::vector<char>& lengths = buffers[first[k] - 1];
      for (size_t i = 0; i < n; ++i) {
        int32_t v = 0;
        std::memcpy(&v, lengths.data() + 4 * i, 4);
        (*indicators)[k].push_back(v);
      }
      // el[0], el[1] and el[2] are this column's data elements, which stand next to each other in
      // buffers.
      const std::vector<char>* el = &buffers[first[k]];
      std::vector<char>& out = (*data)[k];
      out.assign(n * width(cols[k]), 0);
      // Reads item i of a part by its index, not by a byte offset.
      auto get16 = [&](size_t part, size_t i) {
        int16_t v = 0;
        std::memcpy(&v, el[part].data() + 2 * i, 2);
        return v;
      };
      auto get32 = [&](size_t part, size_t i) {
        uint32_t v = 0;
        std::memcpy(&v, el[part].data() + 4 * i, 4);
        return v;
      };
      // Position in the interval fields, carried from row to row because a NULL row takes no words
      // there. With year-month values and row 1 NULL, row 0 reads words 0 and 1 and row 2 reads
      // words 2 and 3.
      size_t word = 0;
      for (size_t i = 0; i < n; ++i) {
        char* at = out.data() + i * width(cols[k]);
        auto u = [&](size_t part, size_t j) { return static_cast<SQLUSMALLINT>(get16(part, j)); };
        if (t == SQL_C_TYPE_DATE) {
          // In the vector the small fields are grouped by row: month and day of row i at 2 * i and
          // 2 * i + 1. This is the opposite of read_column, where they are grouped by field.
          const SQL_DATE_STRUCT v{get16(0, i), u(1, 2 * i), u(1, 2 * i + 1)};
          std::memcpy(at, &v, sizeof v);
        } else if (t == SQL_C_TYPE_TIME) {
          const SQL_TIME_STRUCT v{u(0, 3 * i), u(0, 3 * i + 1), u(0, 3 * i + 2)};
          std::memcpy(at, &v, sizeof v);
        } else if (t == SQL_C_TYPE_TIMESTAMP) {
          // Years are part 0, the five-field groups part 1 and the fractions part 2.
          const SQL_TIMESTAMP_STRUCT v{get16(0, i), u(1, 5 * i), u(1, 5 * i + 1), u(1, 5 * i + 2),
                                       u(1, 5 * i + 3), u(1, 5 * i + 4), get32(2, i)};
          std::memcpy(at, &v, sizeof v);
        } else if (is_interval(t)) {
          SQL_INTERVAL_STRUCT v{};
          // A pair a row: the code at 2 * i, the sign after it. Code 0 marks a row without fields.
          const int32_t code = get16(0, 2 * i);
          v.interval_sign = get16(0, 2 * i + 1);
          // The fields come one value after another, as many as the code has.
          const size_t words = code == 0 ? 0 : code == SQL_IS_YEAR || code == SQL_IS_MONTH || code == SQL_IS_YEAR_TO_MONTH ? 2 : 5;
          // Words that are not filled stay zero, so a NULL row ends as zero fields and does not
          // take those of the next row.
          uint32_t w[5] = {};
          for (size_t f = 0; f < words; ++f) w[f] = get32(1, word++);
          // The structure follows the bound type, while the number of words read followed the code
          // that came.
          if (year_month(t)) {
            v.intval.year_month = {w[0], w[1]};
          } else {
            v.intval.day_second = {w[0], w[1], w[2], w[3], w[4]};
          }
          std::memcpy(at, &v, sizeof v);
          // Written after the structure, whose interval_type is still zero, so that the code
          // survives.
          std::memcpy(at, &code, sizeof code);
        } else {
          // Bookmarks, integers, reals, characters, bytes and numerics arrive just as the driver
          // wrote them, one width a row.
          std::memcpy(at, el[0].data() + i * width(cols[k]), width(cols[k]));
        }
      }
    }
  }

  // The blocks of n rows through the bridge, in the form of direct_blocks:
  // the columns one at a time through their typed members, or all in the
  // column vector.
  std::vector<std::string> bridged_blocks(const std::string& query, const std::vector<Col>& cols, size_t n,
                                          bool vector = false) {
    // EXPECT and not ASSERT, here and below, because ASSERT cannot be used in a function that
    // returns a value.
    EXPECT_EQ(set_attr(SQL_ATTR_ROW_ARRAY_SIZE, static_cast<int32_t>(n)), SQL_SUCCESS);
    // A direct connection passes an address here. Through the bridge the value is just 1, and the
    // count is read later with fetch_rows_processed; the row statuses work the same way with
    // fetch_row_status.
    EXPECT_EQ(set_attr(SQL_ATTR_ROWS_FETCHED_PTR, 1), SQL_SUCCESS);
    EXPECT_EQ(set_attr(SQL_ATTR_ROW_STATUS_PTR, 1), SQL_SUCCESS);
    for (const Col& c : cols) {
      // Bound before the query runs, with the same width that direct_blocks uses, so both drivers
      // see the same array layout.
      EXPECT_EQ(sql_bind_col(link_, stmt_, c.column, c.c_type, 1, static_cast<int32_t>(width(c)), 1),
                SQL_SUCCESS)
          << last_diag().message;
    }
    EXPECT_TRUE(SQL_SUCCEEDED(exec(query))) << last_diag().message;
    std::vector<std::string> out;
    // The limit on lines ends the loop should a fetch go on succeeding. The largest test, 150 rows
    // in blocks of one, makes 300 lines.
    while (SQL_SUCCEEDED(sql_fetch(link_, stmt_)) && out.size() < 1000) {
      int32_t fetched = -1, processed = -1;
      // Both start at -1, so a call that fills nothing gives a line that cannot match.
      EXPECT_EQ(fetch_rows_processed(link_, stmt_, &fetched, &processed), SQL_SUCCESS);
      std::vector<int16_t> statuses(n);
      int32_t status_bytes = static_cast<int32_t>(2 * n);
      EXPECT_EQ(fetch_row_status(link_, stmt_, &status_bytes, statuses.data()), SQL_SUCCESS);
      // Must be built exactly as the line in direct_blocks, as the two lists are compared as text.
      std::string head = "fetched " + std::to_string(fetched) + ":";
      for (int16_t st : statuses) head += " " + std::to_string(st);
      out.push_back(head);
      std::vector<std::vector<char>> data(cols.size());
      std::vector<std::vector<int64_t>> inds(cols.size());
      if (vector) {
        read_vector(cols, n, &data, &inds);
      } else {
        // Stops at the first refused column; the ones after it would only repeat the failure.
        for (size_t k = 0; k < cols.size() && !HasFatalFailure(); ++k) read_column(cols[k], n, &data[k], &inds[k]);
      }
      // A refused transfer filled nothing to show.
      if (HasFatalFailure()) break;
      // Limited by n as well as by the count that came, since the buffers hold n rows. A count of
      // -1 shows no rows.
      for (size_t i = 0; i < static_cast<size_t>(fetched > 0 ? fetched : 0) && i < n; ++i) {
        out.push_back(row_text(cols, i, data, inds));
      }
    }
    // The cursor is closed and the columns released so that the next block size can bind arrays of
    // another length on the same statement.
    sql_free_stmt(link_, stmt_, SQL_CLOSE);
    sql_free_stmt(link_, stmt_, SQL_UNBIND);
    return out;
  }

  // Blocks of n rows (1 and 7 unless told) through the bridge against a
  // direct connection's; bookmarks on when the first column is 0.
  void same_blocks(const std::string& query, const std::vector<Col>& cols, size_t rows, bool vector = false,
                   std::initializer_list<size_t> sizes = {1, 7}) {
    // Decided by the first column alone, so a bookmark column anywhere else would not be switched
    // on.
    const bool bookmarks = cols.front().column == 0;
    for (size_t n : sizes) {
      SCOPED_TRACE(n);
      if (bookmarks) {
        // ODBC does not let the bookmark attribute change while a cursor is open, so any cursor is
        // closed first.
        sql_free_stmt(link_, stmt_, SQL_CLOSE);
        EXPECT_EQ(set_attr(SQL_ATTR_USE_BOOKMARKS, SQL_UB_ON), SQL_SUCCESS) << last_diag().message;
      }
      const std::vector<std::string> bridged = bridged_blocks(query, cols, n, vector);
      const std::vector<std::string> direct_result = direct(
          dsn_,
          [&](SQLHSTMT s) {
            // Set before the query is executed, for the same reason as on the bridge's side.
            if (bookmarks) SQLSetStmtAttr(s, SQL_ATTR_USE_BOOKMARKS, reinterpret_cast<SQLPOINTER>(SQL_UB_ON), 0);
            SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(n), 0);
            return SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>(query.c_str())), SQL_NTS);
          },
          [&](SQLHSTMT s) { return direct_blocks(s, cols, n); });
      // Order matters in this comparison: each block's head line is followed by its rows.
      EXPECT_EQ(bridged, direct_result);
      // One line a row and one a block, so two lists that are both empty or cut short do not pass.
      // Ten rows in blocks of 7 make 10 + (10 + 6) / 7 = 12 lines.
      EXPECT_EQ(bridged.size(), rows + (rows + n - 1) / n);
    }
  }


  // Three values of each case pushed into a bound column's buffers with
  // its column input, and into a bound parameter's with the parameter
  // vector, come back as sent through the typed members.
  void values_come_back(bool sqlite) {
    // The octet lengths differ from the indicators on purpose: with a single length array on the
    // server, the reads below show which of the two was written last.
    const int32_t octets[3] = {5, SQL_NTS, 7};
    const int32_t indicators[3] = {0, SQL_NULL_DATA, 28};
    for (const TypeCase& c : kTypeCases) {
      if (sqlite && !c.sqlite) continue;
      SCOPED_TRACE(c.c_type);
      const int16_t t = c.c_type;
      // The structures are what is expected back; arrays holds the same values in the form the
      // inputs take.
      const std::vector<char> values = three_values(t);
      std::vector<std::vector<char>> arrays = packed(t, values);
      // The column.
      ASSERT_EQ(set_attr(SQL_ATTR_ROW_ARRAY_SIZE, 3), SQL_SUCCESS);
      ASSERT_EQ(sql_bind_col(link_, stmt_, 1, t, 1, static_cast<int32_t>(structure_size(t)), 1), SQL_SUCCESS)
          << last_diag().message;
      // Stays an error unless one of the calls below sets it.
      int16_t rc = SQL_ERROR;
      switch (t) {
        case SQL_C_TYPE_DATE:
          // Six bytes of years and twelve of month-day pairs; each 12 after them is the byte size
          // of three 32-bit cells.
          rc = synch_bound_colin_date(link_, stmt_, 1, length_of(arrays[0]), words16(arrays[0]), length_of(arrays[1]),
                                      words16(arrays[1]), 12, octets, 12, indicators);
          break;
        case SQL_C_TYPE_TIME:
          rc = synch_bound_colin_time(link_, stmt_, 1, length_of(arrays[0]), words16(arrays[0]), 12, octets, 12,
                                      indicators);
          break;
        case SQL_C_TYPE_TIMESTAMP:
          // Five-field groups, years, fractions: the order packed() gives them.
          rc = synch_bound_colin_timestamp(link_, stmt_, 1, length_of(arrays[0]), words16(arrays[0]),
                                           length_of(arrays[1]), words16(arrays[1]), length_of(arrays[2]),
                                           words32(arrays[2]), 12, octets, 12, indicators);
          break;
        case SQL_C_NUMERIC:
          rc = synch_bound_colin_numeric(link_, stmt_, 1, length_of(arrays[0]), arrays[0].data(), 12, octets, 12,
                                         indicators);
          break;
        default:
          // The fields go before the code and sign pairs here, and they must be the padded 60
          // bytes. The parameter vector below has the two the other way round.
          rc = synch_bound_colin_interval(link_, stmt_, 1, length_of(arrays[0]), words32(arrays[0]),
                                          length_of(arrays[1]), words16(arrays[1]), 12, octets, 12, indicators);
          break;
      }
      ASSERT_EQ(rc, SQL_SUCCESS) << last_diag().message;
      std::vector<char> back;
      std::vector<int64_t> back_indicators;
      if (t == SQL_C_NUMERIC) {
        // The numeric member sends the first row; the plain one every row's bytes.
        back.assign(values.size(), 0);
        int32_t bytes = length_of(back), none = 0;
        // The plain member takes the whole 57 bytes as they lie in the server's buffer, which
        // makes all three rows comparable; the typed member is checked separately for the first.
        ASSERT_EQ(fetch_bound_col(link_, stmt_, 1, &bytes, back.data(), &none, nullptr, &none, nullptr), SQL_SUCCESS);
        std::vector<char> first(19);
        bytes = 19;
        ASSERT_EQ(fetch_bound_col_numeric(link_, stmt_, 1, &bytes, first.data(), &none, nullptr, &none, nullptr),
                  SQL_SUCCESS);
        EXPECT_EQ(text_of(t, first.data()), texts(t, values)[0]);
      } else {
        // The rows come back grouped by field and are rebuilt into structures, so the comparison
        // below does not depend on the layout used for sending.
        read_column({1, t}, 3, &back, &back_indicators);
        EXPECT_EQ(back_indicators, (std::vector<int64_t>{0, SQL_NULL_DATA, 28}));
      }
      // texts() ignores the indicators, so the value in the NULL row is compared too: it has to
      // travel although it is marked as NULL.
      EXPECT_EQ(texts(t, back), texts(t, values));
      int32_t lengths[3] = {}, length_bytes = 12, none = 0;
      int32_t ints[3] = {}, int_bytes = 12;
      // A column bound with one length array: the indicators written after
      // the octet lengths remain (the integer member is read for its lengths).
      ASSERT_EQ(fetch_bound_col_integer(link_, stmt_, 1, &int_bytes, ints, &length_bytes, lengths, &none, nullptr),
                SQL_SUCCESS);
      EXPECT_EQ(std::vector<int32_t>(lengths, lengths + 3), (std::vector<int32_t>{0, SQL_NULL_DATA, 28}));
      // The next case binds column 1 again with another type and width.
      ASSERT_EQ(sql_free_stmt(link_, stmt_, SQL_UNBIND), SQL_SUCCESS);

      // The parameter: the vector's elements, then the typed member's.
      ASSERT_EQ(set_attr(SQL_ATTR_PARAMSET_SIZE, 3), SQL_SUCCESS);
      // Each set has one structure and one length cell, in arrays of three sets.
      ASSERT_EQ(sql_bind_parameter(link_, stmt_, 1, SQL_PARAM_INPUT_OUTPUT, t, c.sql_type, 1, 20, 2,
                                   static_cast<int32_t>(structure_size(t)), 1),
                SQL_SUCCESS)
          << last_diag().message;
      // The vector has no stub arguments for the cells, so each parameter begins with its octet
      // lengths and then its indicators, 12 bytes each.
      std::vector<RPCWVElement> elements = {{const_cast<int32_t*>(octets), 12, 16},
                                            {const_cast<int32_t*>(indicators), 12, 16}};
      // A copy, because the interval fields are cut down below and the result is compared with
      // what was really sent.
      std::vector<std::vector<char>> sent = arrays;
      if (t == SQL_C_TYPE_TIMESTAMP) {
        elements.push_back({sent[0].data(), length_of(sent[0]), 8});
        elements.push_back({sent[1].data(), length_of(sent[1]), 8});
        elements.push_back({sent[2].data(), length_of(sent[2]), 16});
      } else if (is_interval(t)) {
        // Takes off the padding that packed() added for the column input: year-month fields go
        // from 60 bytes back to 24, day-second ones stay at 60.
        sent[0].resize(3 * (year_month(t) ? 8 : 20));
        // Pairs first, then fields, so index 1 is added before index 0.
        elements.push_back({sent[1].data(), length_of(sent[1]), 8});
        elements.push_back({sent[0].data(), length_of(sent[0]), 16});
      } else {
        // Dates give two elements (years, month-day pairs), times one and numerics one.
        for (std::vector<char>& a : sent) elements.push_back({a.data(), length_of(a), static_cast<int16_t>(t == SQL_C_NUMERIC ? 4 : 8)});
      }
      ASSERT_EQ(synch_bound_paramswv(link_, stmt_, static_cast<int32_t>(elements.size()), elements.data()),
                SQL_SUCCESS)
          << last_diag().message;
      // Same sizes as sent, so the whole arrays can be compared byte for byte.
      std::vector<std::vector<char>> got;
      for (const std::vector<char>& a : sent) got.emplace_back(a.size(), 0);
      int32_t got_lengths[3] = {}, got_indicators[3] = {}, ind_bytes = 12;
      // The earlier fetch used this as its capacity and may have changed it, so it is set to three
      // cells again.
      length_bytes = 12;
      if (t == SQL_C_NUMERIC) {
        // All three sets are asked for, 57 bytes. The parameter member wants room for each set,
        // where the column member sends one row.
        int32_t bytes = length_of(got[0]);
        rc = fetch_bound_param_numeric(link_, stmt_, 1, &bytes, got[0].data(), &length_bytes, got_lengths,
                                       &ind_bytes, got_indicators);
      } else if (is_interval(t)) {
        int32_t pairs = length_of(got[1]), fields = length_of(got[0]);
        rc = fetch_bound_param_dt_int(link_, stmt_, 1, t, 0, &pairs, words16(got[1]), &fields, words32(got[0]),
                                      &length_bytes, got_lengths, &ind_bytes, got_indicators);
      } else {
        // Years (A), the small fields (B), fractions (C).
        std::vector<char>* a = t == SQL_C_TYPE_TIME ? nullptr : &got[t == SQL_C_TYPE_TIMESTAMP ? 1 : 0];
        // Month-day pairs are array 1 of a date; the hours of a time and the five-field groups of
        // a timestamp are array 0.
        std::vector<char>* b = &got[t == SQL_C_TYPE_DATE ? 1 : 0];
        std::vector<char>* f = t == SQL_C_TYPE_TIMESTAMP ? &got[2] : nullptr;
        // A part the type does not have goes as a null pointer with no capacity.
        int32_t a_bytes = a != nullptr ? length_of(*a) : 0, b_bytes = length_of(*b), f_bytes = f != nullptr ? 12 : 0;
        rc = fetch_bound_param_dt(link_, stmt_, 1, t, 0, &a_bytes, a != nullptr ? words16(*a) : nullptr, &b_bytes,
                                  words16(*b), &f_bytes, f != nullptr ? words32(*f) : nullptr, &length_bytes,
                                  got_lengths, &ind_bytes, got_indicators);
      }
      ASSERT_EQ(rc, SQL_SUCCESS) << last_diag().message;
      // Holds without any rearranging because the parameter members return fields grouped by row,
      // just as they were sent.
      EXPECT_EQ(got, sent);
      EXPECT_EQ(std::vector<int32_t>(got_indicators, got_indicators + 3), (std::vector<int32_t>{0, SQL_NULL_DATA, 28}));
      // Releases parameter 1 so that the next type can be bound in its place.
      ASSERT_EQ(sql_free_stmt(link_, stmt_, SQL_RESET_PARAMS), SQL_SUCCESS);
    }
  }

  // Used in failure messages and, in the refusal test, to compare the state, number and text the
  // server posted.
  Diag last_diag() { return last_diag_rec(link_, SQL_HANDLE_STMT, stmt_); }

  // Empty for the SQLite tests. Held by the fixture so that the server lives as long as the test
  // that uses it.
  std::optional<PostgresServer> pg_;
  // The SQLite source, until open_postgres puts its own here.
  std::string dsn_ = "DSN=test";
};

// The six columns are three values read twice, once with the ODBC 3 code and once with the ODBC 2
// one. Columns are read one at a time, in blocks of 1 and of 7, so the second block of 7 is a
// short one with three rows.
TEST_F(TypedTransfers, DatesTimesAndTimestampsComeBackFieldMajorAsADirectConnectionBindsThem) {
  open_statement();
  ASSERT_EQ(exec("CREATE TABLE v(d DATE, t TIME, ts TIMESTAMP)"), SQL_SUCCESS);
  std::string insert = "INSERT INTO v VALUES ";
  for (int i = 1; i <= 10; ++i) {
    char row[120];
    // Row 2 becomes 2002-02-05, 02:04:10 and 1999-12-02 23:02:08.25. The multipliers keep the
    // fields apart and within range up to row 10 (10:20:50).
    std::snprintf(row, sizeof row, "%s('20%02d-%02d-%02d', '%02d:%02d:%02d', '1999-12-%02d 23:%02d:%02d.25')",
                  i > 1 ? "," : "", i, i, i + 3, i, i * 2, i * 5, i, i, i * 4);
    // Row 4 is all NULL and falls inside the first block of 7, between filled rows. Its text
    // starts with a comma, so it cannot be the first row.
    insert += i == 4 ? ",(NULL, NULL, NULL)" : row;
  }
  ASSERT_EQ(exec(insert), SQL_SUCCESS);
  // The ODBC 2 codes travel as their ODBC 3 kin.
  same_blocks("SELECT d, t, ts, d, t, ts FROM v ORDER BY rowid",
              {{1, SQL_C_TYPE_DATE}, {2, SQL_C_TYPE_TIME}, {3, SQL_C_TYPE_TIMESTAMP}, {4, SQL_C_DATE},
               {5, SQL_C_TIME}, {6, SQL_C_TIMESTAMP}},
              10);
}

// Nine rows in blocks of 1 and 7, one column at a time. Of the numerics only the first row of each
// block is compared, so the blocks of one are what covers them all.
TEST_F(TypedTransfers, NumericsIntervalsAndTimestampsThroughPsqlodbcAsADirectConnectionBindsThem) {
  open_postgres();
  if (IsSkipped()) return;
  same_blocks("SELECT (i * 12.5)::numeric(10,2), make_interval(years => i, months => i % 12), "
              "make_interval(days => i, hours => i, secs => i), TIMESTAMP '2020-01-01' + i * INTERVAL '1 day 1 sec', "
              "make_interval(months => i) FROM generate_series(1, 9) AS i",
              {{1, SQL_C_NUMERIC}, {2, SQL_C_INTERVAL_YEAR_TO_MONTH}, {3, SQL_C_INTERVAL_DAY_TO_SECOND},
               {4, SQL_C_TYPE_TIMESTAMP}, {5, SQL_C_INTERVAL_MONTH}},
              9);
}

// Runs the date, time and timestamp cases only, as the flag leaves out those that this driver does
// not take.
TEST_F(TypedTransfers, ValuesPushedIntoColumnsAndParametersComeBackAsSent) {
  open_statement();
  values_come_back(true);
}

// Runs all the cases, the date and time ones included.
TEST_F(TypedTransfers, NumericsAndIntervalsPushedThroughPsqlodbcComeBackAsSent) {
  open_postgres();
  if (IsSkipped()) return;
  values_come_back(false);
}

// Every count and capacity that does not fit the rows or the buffers is
// refused with the member's own words, nothing read or written past a
// buffer (the sanitizers watch the server) and the server's values as they
// were; a C type a member does not carry sends nothing and posts nothing.
TEST_F(TypedTransfers, CountsAndCapacitiesThatDoNotFitAreRefusedWithNothingWritten) {
  open_statement();
  // Three rows and, further down, three parameter sets: the 3 in each of the messages below comes
  // from here.
  ASSERT_EQ(set_attr(SQL_ATTR_ROW_ARRAY_SIZE, 3), SQL_SUCCESS);
  ASSERT_EQ(sql_bind_col(link_, stmt_, 1, SQL_C_LONG, 1, 4, 1), SQL_SUCCESS);
  ASSERT_EQ(sql_bind_col(link_, stmt_, 2, SQL_C_TYPE_DATE, 1, 6, 1), SQL_SUCCESS);
  ASSERT_EQ(sql_bind_col(link_, stmt_, 3, SQL_C_TYPE_TIMESTAMP, 1, 16, 1), SQL_SUCCESS);
  // Room for an interval a row: the column inputs size by the rows, not the type.
  ASSERT_EQ(sql_bind_col(link_, stmt_, 4, SQL_C_CHAR, 1, 28, 1), SQL_SUCCESS);
  // Four values although three are sent, so the case that claims four rows has real memory to read
  // from on the client.
  int32_t ids[4] = {7, 8, 9, 10};
  // 12 bytes, three integers. These values are checked again at the end, so no refused call may
  // have changed them.
  ASSERT_EQ(synch_bound_colin_integer(link_, stmt_, 1, 12, ids, 0, nullptr, 0, nullptr), SQL_SUCCESS);
  const std::vector<char> dates = three_values(SQL_C_TYPE_DATE);
  std::vector<std::vector<char>> date_arrays = packed(SQL_C_TYPE_DATE, dates);
  ASSERT_EQ(synch_bound_colin_date(link_, stmt_, 2, 6, words16(date_arrays[0]), 12, words16(date_arrays[1]), 0,
                                   nullptr, 0, nullptr),
            SQL_SUCCESS);
  const std::vector<char> intervals = three_values(SQL_C_INTERVAL_DAY_TO_SECOND);
  std::vector<std::vector<char>> interval_arrays = packed(SQL_C_INTERVAL_DAY_TO_SECOND, intervals);
  // 3 x 20 bytes of fields and 3 x 4 bytes of code and sign pairs.
  ASSERT_EQ(synch_bound_colin_interval(link_, stmt_, 4, 60, words32(interval_arrays[0]), 12,
                                       words16(interval_arrays[1]), 0, nullptr, 0, nullptr),
            SQL_SUCCESS)
      << last_diag().message;
  ASSERT_EQ(set_attr(SQL_ATTR_PARAMSET_SIZE, 3), SQL_SUCCESS);
  // A date parameter, so the cases for numerics and intervals meet a buffer too small for them.
  ASSERT_EQ(sql_bind_parameter(link_, stmt_, 1, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 1, 10, 0, 6, 1),
            SQL_SUCCESS);
  // Serves both as octet lengths and as indicators.
  std::vector<char> zero_lengths(12, 0);
  RPCWVElement elements[4] = {{zero_lengths.data(), 12, 16}, {zero_lengths.data(), 12, 16},
                              {date_arrays[0].data(), 6, 8}, {date_arrays[1].data(), 12, 8}};
  ASSERT_EQ(synch_bound_paramswv(link_, stmt_, 4, elements), SQL_SUCCESS) << last_diag().message;

  // Room for every output, filled so that a write shows.
  std::vector<char> room(200, '\x55');
  auto r16 = [&] { return words16(room); };
  auto r32 = [&] { return words32(room); };
  // The capacities are captured by reference: a case sets the ones it needs, and the loop looks at
  // a, b and c afterwards. o is the capacity for cells that are not wanted.
  int32_t a = 0, b = 0, c = 0, o = 0, i = 0;
  std::vector<char> bad_codes = interval_arrays[1];
  // Pair 1 starts at byte 4, so this changes its code from 10 (day to second) to 14, one past the
  // last interval code.
  bad_codes[4] = 14;  // the second row's code
  // Each case makes one call that must fail, and names the number and text of the diagnostic it
  // leaves, without the prefix that the loop adds.
  struct Case {
    const char* what;
    std::function<int16_t()> call;
    int32_t native;  // -1: SQL_ERROR without a diagnostic
    const char* message;
  } cases[] = {
      {"integers for four rows", [&] { return synch_bound_colin_integer(link_, stmt_, 1, 16, ids, 0, nullptr, 0, nullptr); },
       19, "General error: Column 1 inconsistency. (Client provided 4, Server has 3)"},
      {"octet lengths for two rows",
       [&] { return synch_bound_colin_integer(link_, stmt_, 1, 12, ids, 8, ids, 0, nullptr); }, 19,
       "General error: COlumn 1 (octet length) inconsistency. (Client provided 2, Server has 3)"},
      {"indicators for four rows",
       [&] { return synch_bound_colin(link_, stmt_, 1, 4, "abcd", 0, nullptr, 16, ids); }, 19,
       "General error: COlumn 1 (indicator length)inconsistency. (Client provided 4, Server has 3)"},
      {"a column past the bound ones",
       [&] { return synch_bound_colin_smallint(link_, stmt_, 5, 2, r16(), 0, nullptr, 0, nullptr); }, 11,
       "General error: Column 5 not bound"},
      {"a real column past the bound ones",
       [&] { return synch_bound_colin_float(link_, stmt_, 5, 0, nullptr, 0, nullptr, 0, nullptr); }, 12,
       "General error: Column 5 not bound"},
      {"doubles past an integer buffer",
       [&] {
         // The row count is right, yet three doubles need 24 bytes and the column has 12. The real
         // members count values and not bytes, hence the 3.
         const double v[3] = {1, 2, 3};
         return synch_bound_colin_double(link_, stmt_, 1, 3, v, 0, nullptr, 0, nullptr);
       },
       19, "General error: Column 1 inconsistency. (Client provided 3, Server has 3)"},
      {"floats for four rows",
       [&] {
         // Four values against room for three floats, so here the count itself is wrong.
         const float v[4] = {1, 2, 3, 4};
         return synch_bound_colin_float(link_, stmt_, 1, 4, v, 0, nullptr, 0, nullptr);
       },
       19, "General error: Column 1 inconsistency. (Client provided 4, Server says 3)"},
      {"years for two rows",
       [&] { return synch_bound_colin_date(link_, stmt_, 2, 4, r16(), 12, r16(), 0, nullptr, 0, nullptr); }, 19,
       "General error: Column 2 inconsistency. (Client provided 2/3, Server has 3)"},
      {"dates into an integer buffer",
       [&] { return synch_bound_colin_date(link_, stmt_, 1, 6, r16(), 12, r16(), 0, nullptr, 0, nullptr); }, 12,
       "General error: Column 1 has no bound data/length/indicators"},
      {"times for four rows",
       [&] { return synch_bound_colin_time(link_, stmt_, 2, 24, r16(), 0, nullptr, 0, nullptr); }, 19,
       "General error: column 2 inconsistency. (Client provided 4, Server has 3)"},
      {"timestamps with years for two rows",
       [&] {
         // 30 bytes are three five-field groups, 4 bytes two years and 12 bytes three fractions,
         // which gives the 3/2/3 of the message.
         return synch_bound_colin_timestamp(link_, stmt_, 3, 30, r16(), 4, r16(), 12, r32(), 0, nullptr, 0, nullptr);
       },
       19, "General error: Column 3 inconsistency. (Client provided 3/2/3, Server has 3)"},
      {"interval fields short of the rows",
       [&] {
         // One byte less than three rows of 20: 59 / 20 = 2 whole rows, against three pairs.
         return synch_bound_colin_interval(link_, stmt_, 4, 59, r32(), 12, words16(interval_arrays[1]), 0, nullptr, 0,
                                           nullptr);
       },
       19, "General error: Column 4 inconsistency. (Client provided 2/3, Server has 3)"},
      {"a wrong interval code",
       [&] {
         // The sizes are all right; the code in the second pair alone makes the server refuse.
         return synch_bound_colin_interval(link_, stmt_, 4, 60, r32(), 12, words16(bad_codes), 0, nullptr, 0, nullptr);
       },
       19, "General error: Column 4 inconsistency. (Interval code 14)"},
      {"an interval column past the bound ones",
       [&] { return synch_bound_colin_interval(link_, stmt_, 6, 60, r32(), 12, r16(), 0, nullptr, 0, nullptr); }, 12,
       "General error: column 6 not bound"},
      {"numerics one byte short",
       [&] { return synch_bound_colin_numeric(link_, stmt_, 4, 56, room.data(), 0, nullptr, 0, nullptr); }, 36,
       "General error: Buffer overrun."},
      {"numerics for four rows",
       [&] { return synch_bound_colin_numeric(link_, stmt_, 4, 76, room.data(), 0, nullptr, 0, nullptr); }, 19,
       "General error: Column 4 inconsistency. (Client provided 4, Server has 3)"},
      {"timestamp fields for two rows",
       [&] {
         // Years, fractions and indicators have room for three rows; the 20 bytes of small fields
         // hold only two groups of 10.
         a = 6, b = 20, c = 12, o = 0, i = 12;
         return fetch_bound_col_dt(link_, stmt_, 3, SQL_C_TYPE_TIMESTAMP, 0, &a, r16(), &b, r16(), &c, r32(), &o,
                                   nullptr, &i, r32());
       },
       19, "General error: Implied ArraySize 2, expected 3 (fetch_bound_col_dt)"},
      {"timestamps out of a date buffer",
       [&] {
         // Each capacity fits three timestamps, but column 2 holds 6 bytes a row where a timestamp
         // needs 16.
         a = 6, b = 30, c = 12;
         return fetch_bound_col_dt(link_, stmt_, 2, SQL_C_TYPE_TIMESTAMP, 0, &a, r16(), &b, r16(), &c, r32(), &o,
                                   nullptr, &o, nullptr);
       },
       12, "General error: Column 2 has no bound data/length/indicators"},
      {"lengths for two rows",
       [&] {
         // The data has room for three dates and only the 8 bytes of indicators fall short, so the
         // cells count towards the implied size too.
         a = 6, b = 12, c = 0, i = 8;
         return fetch_bound_col_dt(link_, stmt_, 2, SQL_C_TYPE_DATE, 0, &a, r16(), &b, r16(), &c, nullptr, &o,
                                   nullptr, &i, r32());
       },
       19, "General error: Implied ArraySize 2, expected 3 (fetch_bound_col_dt)"},
      {"a column type the member does not carry",
       [&] {
         // The type is refused before anything is sent, so the loop expects the capacities back as
         // 0 and no new diagnostic.
         a = b = c = 12;
         return fetch_bound_col_dt(link_, stmt_, 1, SQL_C_LONG, 0, &a, r16(), &b, r16(), &c, r32(), &o, nullptr, &o,
                                   nullptr);
       },
       -1, ""},
      {"interval fields for two rows",
       [&] {
         // Three codes and three signs, but 40 bytes of fields are two rows of five words.
         a = 6, b = 6, c = 40;
         return fetch_bound_col_dt_int(link_, stmt_, 4, SQL_C_INTERVAL_DAY_TO_SECOND, 0, &a, r16(), &b, r16(), &c,
                                       r32(), &o, nullptr, &o, nullptr);
       },
       19, "General error: Implied ArraySize 2, expected 3 (fetch_bound_col_dt_int)"},
      {"an interval type the member does not carry",
       [&] {
         // A date is no interval, so the interval member does not carry it, though the column
         // itself is large enough.
         a = b = c = 12;
         return fetch_bound_col_dt_int(link_, stmt_, 4, SQL_C_TYPE_DATE, 0, &a, r16(), &b, r16(), &c, r32(), &o,
                                       nullptr, &o, nullptr);
       },
       -1, ""},
      {"room for less than one numeric",
       [&] {
         // 18 / 19 = 0 whole numerics. The member expects 1 and not 3, because it sends a single
         // row.
         a = 18;
         return fetch_bound_col_numeric(link_, stmt_, 4, &a, room.data(), &o, nullptr, &o, nullptr);
       },
       19, "General error: Implied ArraySize 0, expected 1 (fetch_bound_col_numeric)"},
      {"a numeric out of an integer buffer",
       [&] {
         // Room for the one numeric is there, but column 1 has only 4 bytes a row.
         a = 19;
         return fetch_bound_col_numeric(link_, stmt_, 1, &a, room.data(), &o, nullptr, &o, nullptr);
       },
       12, "General error: Column 1 has no bound data/length/indicators"},
      {"an ODBC 2 timestamp parameter",
       [&] {
         // The column member takes the ODBC 2 codes, as the first test shows; the parameter member
         // does not.
         a = b = c = 12;
         return fetch_bound_param_dt(link_, stmt_, 1, SQL_C_TIMESTAMP, 0, &a, r16(), &b, r16(), &c, r32(), &o,
                                     nullptr, &o, nullptr);
       },
       -1, ""},
      {"parameter years for two sets",
       [&] {
         // 4 bytes are two years, while the 12 bytes of month-day pairs are right for three sets.
         a = 4, b = 12, c = 0;
         return fetch_bound_param_dt(link_, stmt_, 1, SQL_C_TYPE_DATE, 0, &a, r16(), &b, r16(), &c, nullptr, &o,
                                     nullptr, &o, nullptr);
       },
       19, "General error: Implied ArraySize 2, expected 3 (fetch_bound_param_dt)"},
      {"parameter numerics for two sets",
       [&] {
         // 38 = 2 x 19. The expected count is the number of sets, unlike for a numeric column.
         a = 38;
         return fetch_bound_param_numeric(link_, stmt_, 1, &a, room.data(), &o, nullptr, &o, nullptr);
       },
       19, "General error: Implied ArraySize 2, expected 3 (fetch_bound_param_numeric)"},
      {"parameter numerics out of a date buffer",
       [&] {
         // 57 = 3 x 19 is the right count, so the refusal comes from the 6-byte date buffer.
         a = 57;
         return fetch_bound_param_numeric(link_, stmt_, 1, &a, room.data(), &o, nullptr, &o, nullptr);
       },
       12, "General error: Parameter 1 has no bound data/length/indicators"},
      {"parameter intervals out of a date buffer",
       [&] {
         // Room for three pairs and three sets of five words, again more than a date buffer holds.
         a = 12, b = 60;
         return fetch_bound_param_dt_int(link_, stmt_, 1, 0, 0, &a, r16(), &b, r32(), &o, nullptr, &o, nullptr);
       },
       12, "General error: Parameter 1 has no bound data/length/indicators"},
      {"a parameter past the bound ones",
       [&] {
         // The same sizes as in the case before; only the parameter number is wrong, so the
         // message is about the binding.
         a = 12, b = 60;
         return fetch_bound_param_dt_int(link_, stmt_, 2, 0, 0, &a, r16(), &b, r32(), &o, nullptr, &o, nullptr);
       },
       15, "General error: Parameter 2 not bound"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Filled anew so that a write by one case is not put down to the next.
    std::fill(room.begin(), room.end(), '\x55');
    // Taken before the call, so that the cases which must post nothing can show that the last
    // diagnostic is still the old one.
    const Diag before = last_diag();
    ASSERT_EQ(k.call(), SQL_ERROR);
    const Diag d = last_diag();
    if (k.native < 0) {
      // Nothing was sent, so the statement's last diagnostic is unchanged and the capacities come
      // back as 0.
      EXPECT_EQ(d.message, before.message);
      EXPECT_EQ(a, 0);
      EXPECT_EQ(b, 0);
      EXPECT_EQ(c, 0);
    } else {
      EXPECT_EQ(d.state, "HY000");
      EXPECT_EQ(d.native, k.native);
      EXPECT_EQ(d.message, std::string("[Tarnwick ODBC (Server)]") + k.message);
    }
    // What comes back is the reply's zeroed room, none of the values.
    EXPECT_TRUE(std::all_of(room.begin(), room.end(), [](char x) { return x == 0 || x == '\x55'; }));
  }
  // The server's values are as they were.
  int32_t back[3] = {}, bytes = 12, none = 0;
  // The calls with four integers, three doubles and four floats all aimed at this column and left
  // 7, 8, 9 in place.
  ASSERT_EQ(fetch_bound_col_integer(link_, stmt_, 1, &bytes, back, &none, nullptr, &none, nullptr), SQL_SUCCESS);
  EXPECT_EQ(std::vector<int32_t>(back, back + 3), (std::vector<int32_t>{7, 8, 9}));
  std::vector<char> data;
  std::vector<int64_t> indicators;
  // Columns 2 and 4 are read back through their typed members; they were the target of the refused
  // dates, times, intervals and numerics.
  read_column({2, SQL_C_TYPE_DATE}, 3, &data, &indicators);
  EXPECT_EQ(texts(SQL_C_TYPE_DATE, data), texts(SQL_C_TYPE_DATE, dates));
  read_column({4, SQL_C_INTERVAL_DAY_TO_SECOND}, 3, &data, &indicators);
  EXPECT_EQ(texts(SQL_C_INTERVAL_DAY_TO_SECOND, data), texts(SQL_C_INTERVAL_DAY_TO_SECOND, intervals));
}

// Every C type in blocks of 1, 7 and 100 rows through the column vector,
// with the bookmarks, the rows fetched and the row statuses, as a direct
// connection binding the same types fetches them.
const std::vector<Col> kVectorCols = {
    {0, SQL_C_BOOKMARK},  {1, SQL_C_SLONG},  {2, SQL_C_SSHORT},    {3, SQL_C_FLOAT},
    {4, SQL_C_DOUBLE},    {5, SQL_C_SBIGINT}, {6, SQL_C_STINYINT}, {7, SQL_C_BIT},
    {8, SQL_C_CHAR, 12},  {9, SQL_C_BINARY, 6}, {10, SQL_C_TYPE_DATE}, {11, SQL_C_TYPE_TIME},
    {12, SQL_C_TYPE_TIMESTAMP}};

// Twelve columns and the bookmark go through the vector in blocks of 1, 7 and 100, so both full
// blocks and short last ones occur: 150 rows are 22 blocks of 7, the last with three rows, or 100
// and 50.
TEST_F(TypedTransfers, EveryCTypeComesBackInTheColumnVectorAsADirectConnectionBindsIt) {
  open_statement();
  ASSERT_EQ(exec("CREATE TABLE v(i INTEGER, s SMALLINT, r REAL, d DOUBLE, b BIGINT, t TINYINT, f BIT, c VARCHAR(11), "
                 "bin BLOB, dt DATE, tm TIME, ts TIMESTAMP)"),
            SQL_SUCCESS);
  std::string insert = "INSERT INTO v VALUES ";
  for (int i = 1; i <= 150; ++i) {
    char row[300];
    // Row 1 is 1000, -74, 1.25, -1.125, 3000000000, 1, 1, 'name 1', x'01fe', 2020-02-02, 01:01:07
    // and 2021-02-02 01:01:01.5. The big integers do not fit 32 bits, and days stop at 28 so that
    // each month is valid.
    std::snprintf(row, sizeof row,
                  "%s(%d, %d, %d.25, %d.125, %lld, %d, %d, 'name %d', x'%02x%02x', '2020-%02d-%02d', '%02d:%02d:%02d', "
                  "'2021-%02d-%02d %02d:%02d:%02d.5')",
                  i > 1 ? "," : "", i * 1000, i - 75, i, -i, 3000000000LL * i, i % 100, i % 2, i, i, 255 - i,
                  i % 12 + 1, i % 28 + 1, i % 24, i % 60, (i * 7) % 60, i % 12 + 1, i % 28 + 1, i % 24, i % 60, i % 60);
    // Each tenth row is all NULL, so NULLs stand at different places in the blocks. The first is
    // row 10, so the leading comma is right.
    insert += i % 10 == 0 ? ",(NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)" : row;
  }
  ASSERT_EQ(exec(insert), SQL_SUCCESS);
  const std::string select = "SELECT i, s, r, d, b, t, f, c, bin, dt, tm, ts FROM v ORDER BY rowid";
  // With one row a block the step between rows does not matter, so the REAL column is read as
  // SQL_C_FLOAT here.
  same_blocks(select, kVectorCols, 150, true, {1});
  // This driver steps through an SQL_C_FLOAT array 8 bytes a row (the size
  // of a double) and so writes past a buffer of 4-byte rows, the server's
  // and a direct connection's alike: in blocks the REAL column is read as
  // SQL_C_DOUBLE.
  std::vector<Col> blocks = kVectorCols;
  // Works on a copy, as kVectorCols is shared with the psqlODBC test.
  for (Col& c : blocks) {
    if (c.c_type == SQL_C_FLOAT) c.c_type = SQL_C_DOUBLE;
  }
  same_blocks(select, blocks, 150, true, {7, 100});
}

// The same columns without bookmarks, and with numerics and intervals added, which SQLite's driver
// does not take. PostgreSQL makes the rows itself, so no table is needed.
TEST_F(TypedTransfers, EveryCTypeComesBackInTheColumnVectorThroughPsqlodbc) {
  open_postgres();
  if (IsSkipped()) return;
  std::vector<Col> cols = kVectorCols;
  // With column 0 gone, same_blocks leaves bookmarks off and read_vector sends an empty record 0.
  cols.erase(cols.begin());  // this driver's bookmarks are not fixed-size
  // The numbers go on from kVectorCols' last column and have to match the order of the select
  // list.
  for (Col c : {Col{13, SQL_C_NUMERIC}, Col{14, SQL_C_INTERVAL_YEAR_TO_MONTH}, Col{15, SQL_C_INTERVAL_DAY_TO_SECOND}}) {
    cols.push_back(c);
  }
  same_blocks("SELECT i * 1000, (i - 75)::int2, i + 0.25::float4, -i - 0.125::float8, 3000000000::int8 * i, "
              "(i % 100)::int2, i % 2 = 1, 'name ' || i, decode(lpad(to_hex(i), 2, '0') || 'ff', 'hex'), "
              "DATE '2020-01-01' + i, TIME '00:00:00' + i * INTERVAL '77 seconds', "
              "TIMESTAMP '2021-01-01' + i * INTERVAL '1 day 1 second', (i * 1.5)::numeric(8,2), "
              "make_interval(years => i, months => i % 12), make_interval(days => i, secs => i) "
              "FROM generate_series(1, 150) AS i",
              cols, 150, true, {1, 7, 100});
}

// One parameter of each C type, three sets, as the client sends them.
struct ParamCase {
  // The C type decides both the layout of the client's values and the branch taken in three_sets.
  int16_t c_type;
  int16_t sql_type;
  int32_t size;  // column size
  int16_t digits;
  // 0 for types whose size is fixed, as in Col.
  int32_t length;  // buffer length of characters and bytes
};

// The order is that of the table's columns and of the eleven marks in the INSERT; the parameter
// number is the position in this list. The 21 bytes for characters are the column's 20 and a NUL.
const ParamCase kParamCases[] = {
    {SQL_C_SLONG, SQL_INTEGER, 10, 0, 0},        {SQL_C_SSHORT, SQL_SMALLINT, 5, 0, 0},
    {SQL_C_FLOAT, SQL_REAL, 7, 0, 0},            {SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, 0},
    {SQL_C_SBIGINT, SQL_BIGINT, 19, 0, 0},       {SQL_C_CHAR, SQL_VARCHAR, 20, 0, 21},
    {SQL_C_BINARY, SQL_VARBINARY, 6, 0, 6},      {SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, 0},
    {SQL_C_TYPE_TIME, SQL_TYPE_TIME, 8, 0, 0},   {SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3, 0},
    {SQL_C_NUMERIC, SQL_NUMERIC, 10, 2, 0},
};

// The three sets' values of a parameter, as the driver reads them, and its
// length and indicator cells (the second set of the characters NULL).
std::vector<char> three_sets(const ParamCase& c) {
  // Both the bridge and the direct connection take their values from here, so any difference in
  // the tables comes from the transfer.
  const size_t w = c.length > 0 ? static_cast<size_t>(c.length) : structure_size(c.c_type);
  std::vector<char> out(3 * w, 0);
  for (size_t i = 0; i < 3; ++i) {
    char* at = out.data() + i * w;
    const auto k = static_cast<int>(i) + 1;
    // Writes as many bytes as the argument's type has, so the casts below matter: 300 * k without
    // its cast is an int and would put 4 bytes into a 2-byte row, past the end for the last one.
    auto put = [&](auto v) { std::memcpy(at, &v, sizeof v); };
    switch (c.c_type) {
      case SQL_C_SLONG: put(int32_t{-100000 * k}); break;
      case SQL_C_SSHORT: put(static_cast<int16_t>(300 * k)); break;
      case SQL_C_FLOAT: put(1.5f * static_cast<float>(k)); break;
      case SQL_C_DOUBLE: put(-0.125 * k); break;
      case SQL_C_SBIGINT: put(int64_t{5000000000} * k); break;
      // Limited to the row's width and always NUL-ended, which the SQL_NTS indicator relies on.
      case SQL_C_CHAR: std::snprintf(at, w, "set %d", k); break;
      // Two bytes, as the indicator of 2 says; the other four stay zero and must not reach the
      // table.
      case SQL_C_BINARY: at[0] = static_cast<char>(k); at[1] = '\xfe'; break;
      default: {
        // Dates, times, timestamps and numerics. Their length is 0, so w is the structure size and
        // row i is at the same offset in both arrays.
        const std::vector<char> structures = three_values(c.c_type);
        std::memcpy(at, structures.data() + i * w, w);
        break;
      }
    }
  }
  return out;
}

// The same three cells are sent as octet lengths and as indicators, so each has to make sense as
// both: a length, SQL_NTS or NULL.
std::vector<int32_t> three_indicators(const ParamCase& c) {
  if (c.c_type == SQL_C_CHAR) return {SQL_NTS, SQL_NULL_DATA, SQL_NTS};
  // The third set of the bytes is NULL, so NULLs fall in different sets for characters and bytes.
  if (c.c_type == SQL_C_BINARY) return {2, 2, SQL_NULL_DATA};
  return {0, 0, 0};
}

TEST_F(TypedTransfers, ParameterVectorsOfEveryTypeInsertWhatADirectConnectionInserts) {
  open_postgres();
  if (IsSkipped()) return;
  const std::string columns =
      "(i int4, s int2, r float4, d float8, b int8, c varchar(20), bin bytea, dt date, tm time, ts timestamp, "
      "n numeric(10,2))";
  // Two tables with the same columns, one filled through the bridge and one directly, are read
  // back and compared at the end.
  ASSERT_EQ(exec("CREATE TABLE bridged " + columns), SQL_SUCCESS);
  ASSERT_EQ(exec("CREATE TABLE direct " + columns), SQL_SUCCESS);
  const std::string marks = " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
  ASSERT_EQ(sql_prepare(link_, stmt_, RPC_NTS, ("INSERT INTO bridged" + marks).c_str(), RPC_NTS), SQL_SUCCESS)
      << last_diag().message;
  ASSERT_EQ(set_attr(SQL_ATTR_PARAMSET_SIZE, 3), SQL_SUCCESS);
  // As with the row statuses, 1 stands where a direct connection gives an address;
  // fetch_parameter_status and fetch_rows_processed read the results.
  ASSERT_EQ(set_attr(SQL_ATTR_PARAM_STATUS_PTR, 1), SQL_SUCCESS);
  ASSERT_EQ(set_attr(SQL_ATTR_PARAMS_PROCESSED_PTR, 1), SQL_SUCCESS);
  std::vector<std::vector<char>> buffers;
  std::vector<RPCWVElement> elements;
  // Copies the bytes, since most callers pass buffers that end with the loop's turn. The bases are
  // set after the loop, when no more buffers are added.
  auto add = [&](const void* bytes, size_t length, int16_t type) {
    buffers.emplace_back(static_cast<const char*>(bytes), static_cast<const char*>(bytes) + length);
    elements.push_back({nullptr, static_cast<int32_t>(length), type});
  };
  uint16_t number = 0;
  for (const ParamCase& c : kParamCases) {
    ++number;
    const size_t w = c.length > 0 ? static_cast<size_t>(c.length) : structure_size(c.c_type);
    // Parameters are numbered from 1, so number is raised before its first use.
    ASSERT_EQ(sql_bind_parameter(link_, stmt_, number, SQL_PARAM_INPUT, c.c_type, c.sql_type, 1, c.size, c.digits,
                                 static_cast<int32_t>(w), 1),
              SQL_SUCCESS)
        << number << " " << last_diag().message;
    const std::vector<int32_t> cells = three_indicators(c);
    add(cells.data(), 12, 16);  // octet lengths
    add(cells.data(), 12, 16);  // indicators
    const std::vector<char> values = three_sets(c);
    // Reals do not go as raw memory but in slots of VAB_REAL_SLOT bytes, which are written from
    // doubles. A float is widened first, which loses nothing.
    if (c.c_type == SQL_C_FLOAT || c.c_type == SQL_C_DOUBLE) {
      std::vector<char> slots(3 * VAB_REAL_SLOT);
      double reals[3];
      for (size_t i = 0; i < 3; ++i) {
        if (c.c_type == SQL_C_FLOAT) {
          float f;
          std::memcpy(&f, values.data() + 4 * i, 4);
          reals[i] = f;
        } else {
          std::memcpy(&reals[i], values.data() + 8 * i, 8);
        }
      }
      vab_write_real_slots(reals, 3, slots.data());
      add(slots.data(), slots.size(), 4);
    } else if (c.c_type == SQL_C_TYPE_DATE || c.c_type == SQL_C_TYPE_TIME || c.c_type == SQL_C_TYPE_TIMESTAMP) {
      const std::vector<std::vector<char>> arrays = packed(c.c_type, values);
      for (size_t k = 0; k < arrays.size(); ++k) {
        // Only a timestamp has a third array, its 32-bit fractions; the others are all 16-bit
        // fields.
        add(arrays[k].data(), arrays[k].size(), static_cast<int16_t>(k == 2 ? 16 : 8));
      }
    } else {
      // Integers, characters, bytes and numerics go as the driver reads them, at full width a row.
      add(values.data(), values.size(), 4);
    }
  }
  for (size_t e = 0; e < elements.size(); ++e) elements[e].base = buffers[e].data();
  ASSERT_EQ(synch_bound_paramswv(link_, stmt_, static_cast<int32_t>(elements.size()), elements.data()), SQL_SUCCESS)
      << last_diag().message;
  ASSERT_EQ(sql_execute(link_, stmt_), SQL_SUCCESS) << last_diag().message;
  int32_t fetched = -1, processed = -1;
  ASSERT_EQ(fetch_rows_processed(link_, stmt_, &fetched, &processed), SQL_SUCCESS);
  // Started at 9 here and in the direct run below, so a status that is not written shows up as 9.
  int16_t statuses[3] = {9, 9, 9};
  int32_t status_bytes = 6;
  ASSERT_EQ(fetch_parameter_status(link_, stmt_, &status_bytes, statuses), SQL_SUCCESS);
  // Built in the same form as the direct run's line, since the two are compared as text.
  std::string bridged_run = "processed " + std::to_string(processed) + ":";
  for (int16_t st : statuses) bridged_run += " " + std::to_string(st);

  // The same sets through a direct connection's bound arrays.
  const std::vector<std::string> direct_run = direct(
      dsn_,
      [&](SQLHSTMT h) {
        return SQLPrepare(h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(("INSERT INTO direct" + marks).c_str())),
                          SQL_NTS);
      },
      [&](SQLHSTMT h) {
        // Static because the statement keeps the addresses of these buffers after the lambda has
        // returned. Adding to the outer vector moves the inner ones, but their storage stays where
        // it is, so addresses bound earlier remain valid.
        static std::vector<std::vector<char>> data;
        static std::vector<std::vector<SQLLEN>> cells;
        SQLULEN done = 0;
        SQLUSMALLINT st[3] = {9, 9, 9};
        SQLSetStmtAttr(h, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
        SQLSetStmtAttr(h, SQL_ATTR_PARAM_STATUS_PTR, st, 0);
        SQLSetStmtAttr(h, SQL_ATTR_PARAMS_PROCESSED_PTR, &done, 0);
        SQLUSMALLINT p = 0;
        for (const ParamCase& c : kParamCases) {
          ++p;
          const size_t w = c.length > 0 ? static_cast<size_t>(c.length) : structure_size(c.c_type);
          data.push_back(three_sets(c));
          const std::vector<int32_t> ind = three_indicators(c);
          // The 32-bit cells are widened to SQLLEN, the type the driver reads through the
          // indicator pointer.
          cells.emplace_back(ind.begin(), ind.end());
          SQLBindParameter(h, p, SQL_PARAM_INPUT, c.c_type, c.sql_type, static_cast<SQLULEN>(c.size), c.digits,
                           data.back().data(), static_cast<SQLLEN>(w), cells.back().data());
        }
        const SQLRETURN rc = SQLExecute(h);
        std::string run = "processed " + std::to_string(done) + ":";
        for (SQLUSMALLINT one : st) run += " " + std::to_string(one);
        // The return code goes first, so a direct run that fails does not pass as a match.
        return std::vector<std::string>{std::to_string(rc), run};
      });
  // "0" is SQL_SUCCESS; the second line holds the sets processed and the three statuses of both
  // runs.
  EXPECT_EQ(direct_run, (std::vector<std::string>{"0", bridged_run}));
  const std::string select = "SELECT i, s, r, d, b, c, encode(bin, 'hex'), dt, tm, ts, n FROM ";
  const std::vector<std::string> rows = direct_rows(dsn_, select + "bridged ORDER BY i");
  EXPECT_EQ(rows, direct_rows(dsn_, select + "direct ORDER BY i"));
  // Without this, two empty tables would count as equal, and rows[2] below would not exist.
  ASSERT_EQ(rows.size(), 3u);
  // The integers are -100000, -200000 and -300000, so ordering by i puts the first set last. Its
  // numeric is 0x0110 = 272 at scale 2, and its fraction of 1000 billionths is .000001. This
  // checks the values themselves, not just that both tables agree.
  EXPECT_EQ(rows[2], "-100000|300|1.5|-0.125|5000000000|set 1|01fe|1991-01-21|11:07:01|2001-01-01 01:01:01.000001|2.72")
      << rows[2];
}

}  // namespace
}  // namespace tw::bridge::server::testing
