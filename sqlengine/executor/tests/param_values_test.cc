// Parameter value extraction: a table of (C type, buffer, length word, SQL
// type) cases with the Value or the diagnostic each gives; NULLs, defaults
// and missing buffers; pieces sent one after another; and the date, time,
// timestamp and interval text readers on their own; compared parameters that
// keep a number their integer type cannot hold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "sqlengine/executor/param_values.h"
#include "sqlengine/executor/tests/value_render.h"
#include "support/tw_date.h"
#include "support/tw_long_buffer.h"
#include "support/tw_memory.h"
#include "support/tw_numeric.h"
#include "tw/testing/scoped_env.h"
#include "tw/testing/temp_dir.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Lays a C value out as the raw bytes an application would bind, which is where each case here
// starts. Those bytes, a length word and a pair of C and SQL types go through extract() into the
// conversion under test, and what returns is either the rendered Value or the first diagnostic
// posted on the statement. Values sent in pieces take the same path, with the Value from one call
// handed to the next. The text readers and the plain integer reader are also called directly.
template <typename T>
Bytes bytes_of(const T& value) {
  // The buffer has exactly the size of the type, in the machine's own byte order, so a conversion
  // that reads more than the C type holds would run past its end.
  Bytes b(sizeof value);
  std::memcpy(b.data(), &value, sizeof value);
  return b;
}
// UTF-16 text with its zero unit.
Bytes wide(const std::u16string& s) {
  // The vector starts zeroed and one unit longer than the text, so the last two bytes stay as the
  // terminator. u"abc" gives 8 bytes, of which 6 are copied.
  Bytes b((s.size() + 1) * 2, 0);
  std::memcpy(b.data(), s.data(), s.size() * 2);
  return b;
}
// Text with its NUL.
Bytes text(const std::string& s) {
  // Copied by length, not up to a NUL, and the terminator is added after it. Cases that must lack
  // a terminator list their bytes directly instead.
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}
SQL_NUMERIC_STRUCT numeric(const char* digits, int precision, int scale) {
  // Starts from zero, so digits that create_numeric would refuse leave no random bytes in a case.
  // Its return code is not looked at here.
  SQL_NUMERIC_STRUCT n{};
  create_numeric(digits, &n, precision, scale);
  return n;
}
SQL_INTERVAL_STRUCT day_interval(SQLUINTEGER days, bool negative) {
  SQL_INTERVAL_STRUCT iv{};
  iv.interval_type = SQL_IS_DAY;
  // The day count is unsigned and the sign is a field of its own: three days with the negative
  // flag set render as -3.
  iv.interval_sign = negative ? SQL_TRUE : SQL_FALSE;
  iv.intval.day_second.day = days;
  return iv;
}

// The structure's bytes with a code word that names no interval.
Bytes no_code(const SQL_INTERVAL_STRUCT& iv) {
  Bytes b = bytes_of(iv);
  const int32_t bad = 0x01010101;
  // interval_type is the first member of the structure, so these four bytes replace the code and
  // leave the sign and the fields as they were. The conversion then has to take the kind of
  // interval from the C or SQL type it is given.
  std::memcpy(b.data(), &bad, sizeof bad);
  return b;
}

// This number never reaches the conversion: extract() turns it into a null length pointer. It must
// therefore differ from the length words the cases pass on purpose, such as SQL_NTS, SQL_NULL_DATA
// and the plain negative -5.
constexpr SQLLEN kAbsent = -999999;  // no length word

// One conversion from a bound buffer to a parameter Value. The members are filled by position, so
// their order matters to each table below, and the trailing ones may be left out when the target
// type has no use for them.
struct Case {
  const char* name;
  int32_t c_type;
  // An empty vector stands for a missing buffer, because extract() passes a null pointer for it.
  Bytes data;
  SQLLEN length;  // the length word, kAbsent for none
  int32_t sql_type;
  // A rendered Value begins with its type number and a colon, such as "1:12" for an INTEGER; a
  // NULL is "NULL:" and the type number.
  std::string expected;  // rendered Value, or "SQLSTATE message"
  // The longest character or binary value the parameter takes; 0 sets no limit in these cases, as
  // "slong" into VARCHAR shows.
  SQLLEN column_size = 0;
  // Together with scale it bounds NUMERIC and DECIMAL targets. Precision 5 and scale 2 leave three
  // whole digits, so 123.45 fits and 1234.5 is out of range.
  int32_t precision = 0;
  int32_t scale = 0;
  // The size of the application's buffer, or 0 for not stated. With 10 stated, a length word of 10
  // is accepted and 11 gives HY090; with 3 stated, unterminated text is read for three bytes and
  // no further.
  SQLLEN buffer_length = 0;
};

// Gives the rendering of a timestamp made from a time alone, whose date part is the current day.
// The leading 9 is the type number of a timestamp Value, so "10:30:00" expects today's date before
// that time and a zero fraction after it.
std::string today_at(const char* time) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "9:%04d-%02d-%02d %s.0", current_year(), current_month(),
                current_day(), time);
  return buffer;
}

// Holds what a conversion needs around it: a temporary directory, a memory pool and a statement
// that collects diagnostics. The optional members let SetUp and TearDown fix the order in which
// these come and go.
class ParamValuesTest : public tw::testing::TempDirTest {
 protected:
  void SetUp() override {
    // TMPDIR is redirected before anything else exists, so that a long value that spills to disk
    // later in the test writes into the test's own directory.
    tmpdir_.emplace("TMPDIR", dir_.path().string());
    pool_ = tw_mem_alloc_handle(nullptr);
    statement_.emplace(pool_);
  }
  void TearDown() override {
    // Taken down in the reverse order of SetUp: the statement was built on the pool and goes
    // before it, and the environment is restored last, once the pool has let go of its contents.
    statement_.reset();
    tw_mem_release_handle(pool_);
    tmpdir_.reset();
  }

  // The rendered Value, or the first diagnostic when there is none.
  std::string extract(const Case& c, Value* previous = nullptr,
                      decltype(&extract_value_from_param) convert = extract_value_from_param) {
    // Old diagnostics are dropped so that first() below can speak of this conversion alone.
    statement_->clear();
    // The conversion gets a copy of the bytes, and of the length word below, so the constant table
    // entry stays as written whatever the call does to its arguments.
    Bytes data = c.data;
    SQLLEN length = c.length;
    // Two absences become null pointers here: an empty vector gives no buffer, and kAbsent gives
    // no length word. The 0 and the null pointer after the C type mean that no separate indicator
    // is passed; the NULL test below covers that route with direct calls.
    Value* v = convert(statement_->get(), data.empty() ? nullptr : data.data(),
               c.length == kAbsent ? nullptr : &length, c.c_type, 0, nullptr, c.sql_type, 0, c.column_size,
               pool_, previous, c.precision, c.scale, c.buffer_length);
    // When there is no Value the answer is the posted diagnostic. It is an empty string if the
    // conversion posted nothing, which is a legal outcome for a missing buffer.
    if (v == nullptr) return statement_->first();
    // A conversion that succeeds must also stay silent; a Value together with a leftover
    // diagnostic counts as a failure.
    EXPECT_EQ(statement_->first(), "") << c.name;
    // Kept for extract_value(), which needs the Value and not its text.
    last_ = v;
    return tw::testing::render_value(v);
  }

  // The Value itself, NULL on failure.
  Value* extract_value(const Case& c, Value* previous) {
    // Cleared first, because extract() sets last_ on success alone. Without this a failed call
    // would return the Value of an earlier one.
    last_ = nullptr;
    extract(c, previous);
    return last_;
  }

  std::optional<tw::testing::ScopedEnv> tmpdir_;  // spill files of long data go here
  tw_mem_handle* pool_ = nullptr;
  // Optional because it is built on the pool, which does not exist before SetUp.
  std::optional<tw::testing::DiagnosedStatement> statement_;
  // Belongs to the pool and is not released here; it is valid until TearDown.
  Value* last_ = nullptr;
};

// The expected diagnostics are written as first() returns them, the SQLSTATE, a blank and the
// message, so a table entry can hold either one of these or a rendered Value.
const char* const kRange = "22003 Numeric value out of range";
const char* const kBadText = "22018 Invalid character value for cast specification";
const char* const kUnsupported = "HY000 General error: Unsupported parameter type";
const char* const kDatetime = "22007 Invalid datetime format";
const char* const kTruncated = "22001 String data, right truncated";
const char* const kBufferLength = "HY090 Invalid string or buffer length";

TEST_F(ParamValuesTest, EveryCTypeIntoTheParameterTypes) {
  // Used both as a structure and as raw bytes. Into BINARY it gives D10708001700, the year 2001 as
  // 07D1 with its low byte first, then month 8 and day 23 in two bytes each, which ties that case
  // to a little-endian machine.
  const SQL_DATE_STRUCT date{2001, 8, 23};
  // Into a TIMESTAMP this takes today's date, into a TIME it would be taken as it stands, and a
  // DATE or DOUBLE target refuses it as unsupported.
  const SQL_TIME_STRUCT time{10, 11, 12};
  // The fraction counts billionths of a second, so 500 is half a microsecond and renders as
  // ".500". A DATE target keeps the first three fields and a TIME target the next three.
  const SQL_TIMESTAMP_STRUCT stamp{2001, 8, 23, 10, 11, 12, 500};
  // Three hundred digits form a number far above any INTEGER, yet the expected answer is the
  // bad-text error and not the range error: the length of the text is judged before its value.
  Bytes long_text = text(std::string(300, '1'));
  // Two C types may share a result and differ at the edges. Into INTEGER, -7.9 is cut to -7, but
  // 2147483647.5 is out of range although cutting it would fit. A bit byte of 7 becomes 1 for
  // INTEGER and CHAR and is out of range for BIT. A length word of 8 makes SQL_C_FLOAT read a
  // double, and 4 makes SQL_C_DOUBLE read a float. Binary data for an integer must have the exact
  // width of the SQL type: four bytes are refused for SMALLINT, two are taken.
  const Case cases[] = {
      // INTEGER, SMALLINT, TINYINT and the integer C codes.
      {"text", SQL_C_CHAR, text("12"), SQL_NTS, SQL_INTEGER, "1:12"},
      {"text with blanks", SQL_C_CHAR, text(" -42 "), SQL_NTS, SQL_INTEGER, "1:-42"},
      {"text cut by length", SQL_C_CHAR, text("99"), 1, SQL_INTEGER, "1:9"},
      {"text fraction dropped", SQL_C_CHAR, text("12.9"), SQL_NTS, SQL_INTEGER, "1:12"},
      {"text no length word", SQL_C_CHAR, text("7"), kAbsent, SQL_INTEGER, "1:7"},
      {"text not a number", SQL_C_CHAR, text("12abc"), SQL_NTS, SQL_INTEGER, kBadText},
      {"text empty", SQL_C_CHAR, text(""), SQL_NTS, SQL_INTEGER, kBadText},
      {"text too long", SQL_C_CHAR, long_text, SQL_NTS, SQL_INTEGER, kBadText},
      {"text above int", SQL_C_CHAR, text("2147483648"), SQL_NTS, SQL_INTEGER, kRange},
      {"text int min", SQL_C_CHAR, text("-2147483648"), SQL_NTS, SQL_INTEGER, "1:-2147483648"},
      {"numeric", SQL_C_NUMERIC, bytes_of(numeric("123.9", 5, 1)), kAbsent, SQL_INTEGER, "1:123"},
      {"numeric above int", SQL_C_NUMERIC, bytes_of(numeric("5000000000", 12, 0)), kAbsent,
       SQL_INTEGER, kRange},
      {"sshort", SQL_C_SSHORT, bytes_of(int16_t{-300}), kAbsent, SQL_SMALLINT, "1:-300"},
      {"stinyint", SQL_C_STINYINT, bytes_of(int8_t{-1}), kAbsent, SQL_TINYINT, "1:-1"},
      {"utinyint", SQL_C_UTINYINT, bytes_of(uint8_t{255}), kAbsent, SQL_INTEGER, "1:255"},
      {"ushort", SQL_C_USHORT, bytes_of(uint16_t{65535}), kAbsent, SQL_INTEGER, "1:65535"},
      {"ulong above int", SQL_C_ULONG, bytes_of(uint32_t{4294967295u}), kAbsent, SQL_INTEGER,
       kRange},
      {"slong into code -18", SQL_C_SLONG, bytes_of(int32_t{5}), kAbsent, SQL_C_ULONG, "1:5"},
      {"bit", SQL_C_BIT, bytes_of(uint8_t{7}), kAbsent, SQL_INTEGER, "1:1"},
      {"sbigint 2^31", SQL_C_SBIGINT, bytes_of(int64_t{2147483648}), kAbsent, SQL_INTEGER, kRange},
      {"sbigint -2^31", SQL_C_SBIGINT, bytes_of(int64_t{-2147483648LL}), kAbsent, SQL_INTEGER,
       "1:-2147483648"},
      {"ubigint", SQL_C_UBIGINT, bytes_of(uint64_t{~0ULL}), kAbsent, SQL_INTEGER, kRange},
      {"double max", SQL_C_DOUBLE, bytes_of(2147483647.0), kAbsent, SQL_INTEGER, "1:2147483647"},
      {"double truncated", SQL_C_DOUBLE, bytes_of(-7.9), kAbsent, SQL_INTEGER, "1:-7"},
      {"double above", SQL_C_DOUBLE, bytes_of(2147483647.5), kAbsent, SQL_INTEGER, kRange},
      {"float 2^31", SQL_C_FLOAT, bytes_of(2147483648.0f), kAbsent, SQL_INTEGER, kRange},
      {"float -2^31", SQL_C_FLOAT, bytes_of(-2147483648.0f), kAbsent, SQL_INTEGER,
       "1:-2147483648"},
      {"binary 4", SQL_C_BINARY, bytes_of(int32_t{-5}), 4, SQL_INTEGER, "1:-5"},
      {"binary smallint of 4", SQL_C_BINARY, bytes_of(int32_t{5}), 4, SQL_SMALLINT, kRange},
      {"binary smallint of 2", SQL_C_BINARY, bytes_of(int16_t{-2}), 2, SQL_SMALLINT, "1:-2"},
      {"binary into code -16", SQL_C_BINARY, bytes_of(int32_t{5}), 4, SQL_C_SLONG, kRange},
      {"date", SQL_C_TYPE_DATE, bytes_of(date), kAbsent, SQL_INTEGER, kUnsupported},
      {"interval", SQL_C_INTERVAL_DAY, bytes_of(day_interval(3, false)), kAbsent, SQL_INTEGER,
       "1:0"},
      // FLOAT, REAL, DOUBLE.
      {"text exponent", SQL_C_CHAR, text("1e3"), SQL_NTS, SQL_DOUBLE, "2:1000"},
      {"text 1e309", SQL_C_CHAR, text("1e309"), SQL_NTS, SQL_DOUBLE, kRange},
      {"text word", SQL_C_CHAR, text("inf"), SQL_NTS, SQL_DOUBLE, kBadText},
      {"ulong", SQL_C_ULONG, bytes_of(uint32_t{4294967295u}), kAbsent, SQL_DOUBLE, "2:4294967295"},
      {"float", SQL_C_FLOAT, bytes_of(1.5f), kAbsent, SQL_REAL, "2:1.5"},
      {"float of 8 bytes", SQL_C_FLOAT, bytes_of(0.1), 8, SQL_DOUBLE, "2:0.10000000000000001"},
      {"double of 4 bytes", SQL_C_DOUBLE, bytes_of(0.5f), 4, SQL_DOUBLE, "2:0.5"},
      {"numeric", SQL_C_NUMERIC, bytes_of(numeric("-2.25", 5, 2)), kAbsent, SQL_DOUBLE, "2:-2.25"},
      {"sbigint", SQL_C_SBIGINT, bytes_of(int64_t{-5000000000}), kAbsent, SQL_DOUBLE,
       "2:-5000000000"},
      {"binary double", SQL_C_BINARY, bytes_of(2.5), 8, SQL_DOUBLE, "2:2.5"},
      {"binary float", SQL_C_BINARY, bytes_of(2.5f), kAbsent, SQL_FLOAT, "2:2.5"},
      {"binary short", SQL_C_BINARY, Bytes{1, 2}, 2, SQL_DOUBLE, kRange},
      {"time", SQL_C_TYPE_TIME, bytes_of(time), kAbsent, SQL_DOUBLE, kUnsupported},
      // CHAR and VARCHAR.
      {"text fits", SQL_C_CHAR, text("abcde"), SQL_NTS, SQL_CHAR, "3:abcde", 5},
      // Wide text: each character is one stored byte; one above U+00FF has none.
      {"wide text", SQL_C_WCHAR, wide(u"abc"), SQL_NTS, SQL_VARCHAR, "3:abc", 10},
      {"wide by byte length", SQL_C_WCHAR, wide(u"abcdef"), 6, SQL_VARCHAR, "3:abc", 10},
      {"wide Latin-1", SQL_C_WCHAR, wide(u"\u00e9\u00ff"), SQL_NTS, SQL_VARCHAR, "3:\xe9\xff", 10},
      {"wide beyond a byte", SQL_C_WCHAR, wide(u"\u00e9\u20ac"), SQL_NTS, SQL_VARCHAR, kBadText, 10},
      {"wide surrogate pair", SQL_C_WCHAR, wide(u"\U0001F600"), SQL_NTS, SQL_VARCHAR, kBadText, 10},
      {"wide too long", SQL_C_WCHAR, wide(u"abcdef"), SQL_NTS, SQL_CHAR, kTruncated, 5},
      {"wide number", SQL_C_WCHAR, wide(u"42"), SQL_NTS, SQL_INTEGER, "1:42"},
      {"text too long", SQL_C_CHAR, text("abcdef"), SQL_NTS, SQL_CHAR, kTruncated, 5},
      {"text by length too long", SQL_C_CHAR, text("abcdef"), 6, SQL_VARCHAR, kTruncated, 5},
      {"text no length word too long", SQL_C_CHAR, text("abcdef"), kAbsent, SQL_VARCHAR,
       kTruncated, 5},
      {"text stops at the buffer", SQL_C_CHAR, Bytes{'a', 'b', 'c', 'd'}, SQL_NTS, SQL_VARCHAR,
       "3:abc", 0, 0, 0, 3},
      {"text to its NUL", SQL_C_CHAR, Bytes{'a', 0, 'c', 0}, SQL_NTS, SQL_VARCHAR, "3:a", 0, 0, 0,
       4},
      {"length beyond buffer", SQL_C_CHAR, text("abcdefghij"), 11, SQL_VARCHAR, kBufferLength, 0,
       0, 0, 10},
      {"length at buffer", SQL_C_CHAR, text("abcdefghij"), 10, SQL_VARCHAR, "3:abcdefghij", 0, 0,
       0, 10},
      {"negative length", SQL_C_CHAR, text("abc"), -5, SQL_VARCHAR, "NULL:3"},
      {"slong", SQL_C_SLONG, bytes_of(int32_t{-12}), kAbsent, SQL_VARCHAR, "3:-12"},
      {"double", SQL_C_DOUBLE, bytes_of(1.5), kAbsent, SQL_VARCHAR, "3:1.500000"},
      {"large double", SQL_C_DOUBLE, bytes_of(1e22), kAbsent, SQL_VARCHAR,
       "3:1" + std::string(22, '0') + ".000000"},
      {"sbigint", SQL_C_SBIGINT, bytes_of(int64_t{-5000000000}), kAbsent, SQL_VARCHAR,
       "3:-5000000000"},
      {"ubigint", SQL_C_UBIGINT, bytes_of(uint64_t{~0ULL}), kAbsent, SQL_VARCHAR,
       "3:18446744073709551615"},
      {"numeric", SQL_C_NUMERIC, bytes_of(numeric("-12.5", 5, 2)), kAbsent, SQL_VARCHAR,
       "3:-12.5"},
      {"bit 0", SQL_C_BIT, bytes_of(uint8_t{0}), kAbsent, SQL_CHAR, "3:0"},
      {"bit 7", SQL_C_BIT, bytes_of(uint8_t{7}), kAbsent, SQL_CHAR, "3:1"},
      {"binary as hex", SQL_C_BINARY, Bytes{0x0A, 0xFF}, 2, SQL_CHAR, "3:0AFF"},
      {"binary without length", SQL_C_BINARY, Bytes{0x0A, 0xFF}, SQL_NTS, SQL_CHAR, "NULL:3"},
      {"interval", SQL_C_INTERVAL_DAY, bytes_of(day_interval(3, true)), kAbsent, SQL_CHAR, "3:-3"},
      {"timestamp", SQL_C_TYPE_TIMESTAMP, bytes_of(stamp), kAbsent, SQL_CHAR, kUnsupported},
      // BINARY and VARBINARY: the length word counts the bytes.
      {"text bytes", SQL_C_CHAR, text("abc"), 3, SQL_VARBINARY, "5:616263", 4},
      {"text to NUL", SQL_C_CHAR, text("abc"), SQL_NTS, SQL_VARBINARY, "5:616263", 4},
      {"bytes too many", SQL_C_BINARY, Bytes{1, 2, 3, 4, 5}, 5, SQL_BINARY, kTruncated, 4},
      {"bytes NTS", SQL_C_BINARY, Bytes{1, 2}, SQL_NTS, SQL_BINARY, "NULL:5", 4},
      {"bytes beyond buffer", SQL_C_BINARY, Bytes{1, 2, 3}, 3, SQL_BINARY, kBufferLength, 0, 0, 0,
       2},
      {"slong bytes", SQL_C_SLONG, bytes_of(int32_t{1}), kAbsent, SQL_VARBINARY, "5:01000000"},
      {"date bytes", SQL_C_TYPE_DATE, bytes_of(date), kAbsent, SQL_BINARY, "5:D10708001700"},
      // NUMERIC and DECIMAL at their precision and scale.
      {"text fits", SQL_C_CHAR, text("123.45"), SQL_NTS, SQL_NUMERIC, "10:123.45", 0, 5, 2},
      {"text too wide", SQL_C_CHAR, text("1234.5"), SQL_NTS, SQL_NUMERIC, kRange, 0, 5, 2},
      {"text cut to scale", SQL_C_CHAR, text("-1.239"), SQL_NTS, SQL_DECIMAL, "10:-1.23", 0, 5, 2},
      {"text fraction only", SQL_C_CHAR, text("0.5"), SQL_NTS, SQL_NUMERIC, "10:0.5", 0, 1, 1},
      {"text malformed", SQL_C_CHAR, text("1.2.3"), SQL_NTS, SQL_NUMERIC, kBadText, 0, 5, 2},
      {"slong fits", SQL_C_SLONG, bytes_of(int32_t{-123}), kAbsent, SQL_NUMERIC, "10:-123", 0, 5,
       2},
      {"slong too wide", SQL_C_SLONG, bytes_of(int32_t{1234}), kAbsent, SQL_NUMERIC, kRange, 0, 5,
       2},
      {"ulong", SQL_C_ULONG, bytes_of(uint32_t{4294967295u}), kAbsent, SQL_NUMERIC,
       "10:4294967295", 0, 10, 0},
      {"double", SQL_C_DOUBLE, bytes_of(2.5), kAbsent, SQL_NUMERIC, "10:2.5", 0, 5, 2},
      {"double infinite", SQL_C_DOUBLE, bytes_of(1e308 * 10), kAbsent, SQL_NUMERIC, kRange, 0, 5,
       2},
      {"numeric copied", SQL_C_NUMERIC, bytes_of(numeric("99.5", 3, 1)), kAbsent, SQL_NUMERIC,
       "10:99.5", 0, 5, 2},
      {"bit", SQL_C_BIT, bytes_of(uint8_t{1}), kAbsent, SQL_NUMERIC, "10:1", 0, 5, 2},
      {"ubigint", SQL_C_UBIGINT, bytes_of(uint64_t{~0ULL}), kAbsent, SQL_NUMERIC,
       "10:18446744073709551615", 0, 20, 0},
      {"binary struct", SQL_C_BINARY, bytes_of(numeric("7", 1, 0)), 19, SQL_NUMERIC, "10:7", 0, 5,
       2},
      {"binary short", SQL_C_BINARY, Bytes{1, 2}, 2, SQL_NUMERIC, kRange, 0, 5, 2},
      {"date", SQL_C_TYPE_DATE, bytes_of(date), kAbsent, SQL_NUMERIC, kUnsupported, 0, 5, 2},
      // BIT: 0 or 1 only.
      {"text 1", SQL_C_CHAR, text("1"), SQL_NTS, SQL_BIT, "4:1"},
      {"text 2", SQL_C_CHAR, text("2"), SQL_NTS, SQL_BIT, kRange},
      {"slong 2", SQL_C_SLONG, bytes_of(int32_t{2}), kAbsent, SQL_BIT, kRange},
      {"slong 0", SQL_C_SLONG, bytes_of(int32_t{0}), kAbsent, SQL_BIT, "4:0"},
      {"bit byte 7", SQL_C_BIT, bytes_of(uint8_t{7}), kAbsent, SQL_BIT, kRange},
      {"double 0.5", SQL_C_DOUBLE, bytes_of(0.5), kAbsent, SQL_BIT, "4:0"},
      {"binary byte", SQL_C_BINARY, Bytes{1}, 1, SQL_BIT, "4:1"},
      {"binary byte -1", SQL_C_BINARY, Bytes{0xFF}, 1, SQL_BIT, kRange},
      // BIGINT.
      {"text min", SQL_C_CHAR, text("-9223372036854775808"), SQL_NTS, SQL_BIGINT,
       "12:-9223372036854775808"},
      {"text above", SQL_C_CHAR, text("9223372036854775808"), SQL_NTS, SQL_BIGINT, kRange},
      {"double 5e9", SQL_C_DOUBLE, bytes_of(5e9), kAbsent, SQL_BIGINT, "12:5000000000"},
      {"double 2^63", SQL_C_DOUBLE, bytes_of(9223372036854775808.0), kAbsent, SQL_BIGINT, kRange},
      {"slong", SQL_C_SLONG, bytes_of(int32_t{-1}), kAbsent, SQL_BIGINT, "12:-1"},
      {"ulong", SQL_C_ULONG, bytes_of(uint32_t{4294967295u}), kAbsent, SQL_BIGINT, "12:4294967295"},
      {"sbigint into code -25", SQL_C_SBIGINT, bytes_of(int64_t{-5000000000}), kAbsent,
       SQL_C_SBIGINT, "12:-5000000000"},
      {"numeric", SQL_C_NUMERIC, bytes_of(numeric("-5000000000.9", 14, 1)), kAbsent, SQL_BIGINT,
       "12:-5000000000"},
      {"binary 8", SQL_C_BINARY, bytes_of(int64_t{-2}), 8, SQL_BIGINT, "12:-2"},
      {"binary 4", SQL_C_BINARY, bytes_of(int32_t{-2}), 4, SQL_BIGINT, kRange},
      // DATE, TIME, TIMESTAMP.
      {"text leap day", SQL_C_CHAR, text("2000-02-29"), SQL_NTS, SQL_TYPE_DATE, "7:2000-02-29"},
      {"text 1900 not leap", SQL_C_CHAR, text("1900-02-29"), SQL_NTS, SQL_TYPE_DATE, kDatetime},
      {"text month 13", SQL_C_CHAR, text("2001-13-01"), SQL_NTS, SQL_DATE, kDatetime},
      {"text day 0", SQL_C_CHAR, text("2001-04-00"), SQL_NTS, SQL_DATE, kDatetime},
      {"text escape", SQL_C_CHAR, text("{d '2001-08-23'}"), SQL_NTS, SQL_DATE, "7:2001-08-23"},
      {"text timestamp", SQL_C_CHAR, text("2001-08-23 10:20:30"), SQL_NTS, SQL_DATE, kDatetime},
      {"text length 0", SQL_C_CHAR, text("2001-08-23"), 0, SQL_TYPE_DATE, "NULL:7"},
      {"text no length word", SQL_C_CHAR, text("2001-08-23"), kAbsent, SQL_TYPE_DATE, "NULL:7"},
      {"text empty", SQL_C_CHAR, text(""), SQL_NTS, SQL_TYPE_DATE, "NULL:7"},
      {"text too long", SQL_C_CHAR, long_text, SQL_NTS, SQL_TYPE_DATE, kBadText},
      {"timestamp struct", SQL_C_TYPE_TIMESTAMP, bytes_of(stamp), kAbsent, SQL_TYPE_DATE,
       "7:2001-08-23"},
      {"date struct", SQL_C_DATE, bytes_of(date), kAbsent, SQL_TYPE_DATE, "7:2001-08-23"},
      {"binary 6", SQL_C_BINARY, bytes_of(date), 6, SQL_TYPE_DATE, "7:2001-08-23"},
      {"binary 5", SQL_C_BINARY, bytes_of(date), 5, SQL_TYPE_DATE, kRange},
      {"slong", SQL_C_SLONG, bytes_of(int32_t{1}), kAbsent, SQL_TYPE_DATE, kUnsupported},
      {"time into date", SQL_C_TYPE_TIME, bytes_of(time), kAbsent, SQL_TYPE_DATE, kUnsupported},
      {"text 24:00:00", SQL_C_CHAR, text("24:00:00"), SQL_NTS, SQL_TYPE_TIME, "8:24:00:00"},
      {"text 23:60:00", SQL_C_CHAR, text("23:60:00"), SQL_NTS, SQL_TYPE_TIME, kDatetime},
      {"text second 62", SQL_C_CHAR, text("23:59:62"), SQL_NTS, SQL_TIME, "8:23:59:62"},
      {"text second 63", SQL_C_CHAR, text("23:59:63"), SQL_NTS, SQL_TIME, kDatetime},
      {"time timestamp struct", SQL_C_TYPE_TIMESTAMP, bytes_of(stamp), kAbsent, SQL_TYPE_TIME,
       "8:10:11:12"},
      {"date into time", SQL_C_TYPE_DATE, bytes_of(date), kAbsent, SQL_TYPE_TIME, kUnsupported},
      {"text date as timestamp", SQL_C_CHAR, text("2001-08-23"), SQL_NTS, SQL_TYPE_TIMESTAMP,
       "9:2001-08-23 00:00:00.0"},
      {"text time as timestamp", SQL_C_CHAR, text("10:30:00"), SQL_NTS, SQL_TYPE_TIMESTAMP,
       today_at("10:30:00")},
      {"text timestamp", SQL_C_CHAR, text("2001-08-23 10:20:30.25"), SQL_NTS, SQL_TIMESTAMP,
       "9:2001-08-23 10:20:30.250000000"},
      {"text timestamp bad", SQL_C_CHAR, text("2001-08-23 25:20:30"), SQL_NTS, SQL_TIMESTAMP,
       kDatetime},
      {"text nothing", SQL_C_CHAR, text("soon"), SQL_NTS, SQL_TIMESTAMP, kDatetime},
      {"date struct", SQL_C_TYPE_DATE, bytes_of(date), kAbsent, SQL_TYPE_TIMESTAMP,
       "9:2001-08-23 00:00:00.0"},
      {"time struct", SQL_C_TYPE_TIME, bytes_of(time), kAbsent, SQL_TYPE_TIMESTAMP,
       today_at("10:11:12")},
      {"binary 16", SQL_C_BINARY, bytes_of(stamp), 16, SQL_TYPE_TIMESTAMP,
       "9:2001-08-23 10:11:12.500"},
      {"binary 6", SQL_C_BINARY, bytes_of(stamp), 6, SQL_TYPE_TIMESTAMP, kRange},
      // Intervals.
      {"slong -5 day", SQL_C_SLONG, bytes_of(int32_t{-5}), kAbsent, SQL_INTERVAL_DAY, "14:3/-5"},
      {"utinyint month", SQL_C_UTINYINT, bytes_of(uint8_t{200}), kAbsent, SQL_INTERVAL_MONTH,
       "13:2/200"},
      {"sbigint second", SQL_C_SBIGINT, bytes_of(int64_t{-7}), kAbsent, SQL_INTERVAL_SECOND,
       "14:6/-7"},
      {"sbigint too big", SQL_C_SBIGINT, bytes_of(int64_t{1} << 40), kAbsent, SQL_INTERVAL_SECOND,
       kRange},
      {"slong day to hour", SQL_C_SLONG, bytes_of(int32_t{5}), kAbsent, SQL_INTERVAL_DAY_TO_HOUR,
       kUnsupported},
      {"text -3 year", SQL_C_CHAR, text("-3"), SQL_NTS, SQL_INTERVAL_YEAR, "13:1/-3"},
      {"text day to second", SQL_C_CHAR, text("1 02:03:04.5"), SQL_NTS,
       SQL_INTERVAL_DAY_TO_SECOND, "14:10/1 02:03:04.5"},
      {"text by length", SQL_C_CHAR, text("12x"), 2, SQL_INTERVAL_HOUR, "14:4/12"},
      {"text escape", SQL_C_CHAR, text("{INTERVAL '1-6' YEAR TO MONTH}"), SQL_NTS,
       SQL_INTERVAL_YEAR_TO_MONTH, "13:7/1-06"},
      {"text other escape", SQL_C_CHAR, text("{d '2001-08-23'}"), SQL_NTS, SQL_INTERVAL_DAY,
       "HY000 General error: Invalid interval literal"},
      {"text refused", SQL_C_CHAR, text("x"), SQL_NTS, SQL_INTERVAL_DAY,
       "22015 Interval field overflow"},
      {"text too wide", SQL_C_CHAR, text("100"), SQL_NTS, SQL_INTERVAL_DAY,
       "HY000 General error: Invalid interval literal"},
      {"text too long", SQL_C_CHAR, long_text, SQL_NTS, SQL_INTERVAL_DAY, kBadText},
      {"same interval", SQL_C_INTERVAL_DAY, bytes_of(day_interval(4, false)), kAbsent,
       SQL_INTERVAL_DAY, "14:3/4"},
      {"other interval", SQL_C_INTERVAL_DAY, bytes_of(day_interval(4, false)), kAbsent,
       SQL_INTERVAL_HOUR, kDatetime},
      {"binary 28", SQL_C_BINARY, bytes_of(day_interval(9, true)), 28, SQL_INTERVAL_DAY,
       "14:3/-9"},
      {"binary 20", SQL_C_BINARY, bytes_of(day_interval(9, true)), 20, SQL_INTERVAL_DAY, kRange},
      {"binary without a code", SQL_C_BINARY, no_code(day_interval(2, false)), 28, SQL_INTERVAL_DAY,
       "14:3/2"},
      {"structure without a code", SQL_C_INTERVAL_HOUR, no_code(day_interval(0, false)), kAbsent,
       SQL_INTERVAL_HOUR, "14:4/0"},
      {"double", SQL_C_DOUBLE, bytes_of(1.0), kAbsent, SQL_INTERVAL_DAY, kUnsupported},
      {"bit", SQL_C_BIT, bytes_of(uint8_t{1}), kAbsent, SQL_INTERVAL_DAY, kUnsupported},
      {"date", SQL_C_TYPE_DATE, bytes_of(date), kAbsent, SQL_INTERVAL_DAY, kUnsupported},
      // An SQL type without a conversion.
      {"unknown type", SQL_C_CHAR, text("1"), SQL_NTS, 999, kUnsupported},
  };
  // The SQL type is part of the message because the same case name, such as "numeric" or "slong",
  // returns under several targets. No previous Value is passed, so each case is a whole value and
  // not a piece.
  for (const Case& c : cases) EXPECT_EQ(extract(c), c.expected) << c.name << " into " << c.sql_type;
}

// A compared parameter keeps a number the integer type it is compared as
// cannot hold exactly; one it holds, and every other target, is made as any
// parameter of the type.
TEST_F(ParamValuesTest, ComparedNumbersKeepWhatTheIntegerTypeCannotHold) {
  // One whole digit, 43 zeros and a final 1 make 45 significant digits. The expected NUMERIC has
  // 38: the zeros are shortened to 36 and the final 1 is kept, so the parameter stays above 1 and
  // cannot compare equal to it.
  const std::string digits45 = "1." + std::string(43, '0') + "1";
  // The fallback depends on the source and on the value. Against SMALLINT, 623.0 becomes the
  // INTEGER Value 623, but 623.5 and 40000 stay doubles. An integer that does not fit moves up to
  // BIGINT, as 3000000000 does, and an unsigned one above BIGINT becomes NUMERIC. Text becomes
  // NUMERIC, or a double once its whole digits are too many, as with 45 nines. NaN has no fallback
  // and is a range error, and text that is no plain number is still refused.
  const Case cases[] = {
      {"double fraction", SQL_C_DOUBLE, bytes_of(623.5), kAbsent, SQL_SMALLINT, "2:623.5"},
      {"double whole", SQL_C_DOUBLE, bytes_of(623.0), kAbsent, SQL_SMALLINT, "1:623"},
      {"double below", SQL_C_DOUBLE, bytes_of(-1e10), kAbsent, SQL_SMALLINT, "2:-10000000000"},
      {"double beyond smallint", SQL_C_DOUBLE, bytes_of(40000.0), kAbsent, SQL_SMALLINT, "2:40000"},
      {"double infinite", SQL_C_DOUBLE, bytes_of(HUGE_VAL), kAbsent, SQL_INTEGER, "2:inf"},
      {"double NaN", SQL_C_DOUBLE, bytes_of(std::nan("")), kAbsent, SQL_INTEGER, kRange},
      {"float fraction", SQL_C_FLOAT, bytes_of(2.5f), kAbsent, SQL_TINYINT, "2:2.5"},
      {"numeric fraction", SQL_C_NUMERIC, bytes_of(numeric("25.5", 5, 1)), kAbsent, SQL_INTEGER, "10:25.5"},
      {"numeric whole", SQL_C_NUMERIC, bytes_of(numeric("25.0", 5, 1)), kAbsent, SQL_INTEGER, "1:25"},
      {"text fraction", SQL_C_CHAR, text(" 623.5 "), SQL_NTS, SQL_SMALLINT, "10:623.5"},
      {"text whole", SQL_C_CHAR, text("623"), SQL_NTS, SQL_SMALLINT, "1:623"},
      {"text beyond bigint", SQL_C_CHAR, text("-99999999999999999999"), SQL_NTS, SQL_BIGINT,
       "10:-99999999999999999999"},
      {"text of 45 digits", SQL_C_CHAR, text(digits45), SQL_NTS, SQL_INTEGER,
       "10:1." + std::string(36, '0') + "1"},
      {"text of 45 whole digits", SQL_C_CHAR, text(std::string(45, '9')), SQL_NTS, SQL_INTEGER,
       "2:9.9999999999999993e+44"},
      {"text no number", SQL_C_CHAR, text("abc"), SQL_NTS, SQL_INTEGER, kBadText},
      {"text exponent", SQL_C_CHAR, text("1e3"), SQL_NTS, SQL_INTEGER, kBadText},
      {"wide text fraction", SQL_C_WCHAR, wide(u"2.5"), SQL_NTS, SQL_INTEGER, "10:2.5"},
      {"ulong above int", SQL_C_ULONG, bytes_of(uint32_t{3000000000u}), kAbsent, SQL_INTEGER, "12:3000000000"},
      {"sbigint above int", SQL_C_SBIGINT, bytes_of(int64_t{5000000000}), kAbsent, SQL_INTEGER, "12:5000000000"},
      {"ubigint above bigint", SQL_C_UBIGINT, bytes_of(uint64_t{~0ULL}), kAbsent, SQL_BIGINT,
       "10:18446744073709551615"},
      {"slong into bit", SQL_C_SLONG, bytes_of(int32_t{2}), kAbsent, SQL_BIT, "12:2"},
      {"slong one into bit", SQL_C_SLONG, bytes_of(int32_t{1}), kAbsent, SQL_BIT, "4:1"},
      {"bit", SQL_C_BIT, bytes_of(uint8_t{7}), kAbsent, SQL_INTEGER, "1:1"},
      {"binary", SQL_C_BINARY, bytes_of(int32_t{5}), 4, SQL_SMALLINT, kRange},
      {"NULL", SQL_C_DOUBLE, bytes_of(1.5), SQL_NULL_DATA, SQL_INTEGER, "NULL:1"},
      {"text beyond buffer", SQL_C_CHAR, text("2.5"), 9, SQL_INTEGER, kBufferLength, 0, 0, 0, 4},
      // Other types are narrowed as ever.
      {"double into numeric", SQL_C_DOUBLE, bytes_of(1.25), kAbsent, SQL_NUMERIC, "10:1.2", 0, 5, 1},
      {"text into double", SQL_C_CHAR, text("1e3"), SQL_NTS, SQL_DOUBLE, "2:1000"},
  };
  for (const Case& c : cases) {
    // Same path as the other table, with the comparing conversion in place of the default one. The
    // null pointer again means a whole value, not a piece.
    EXPECT_EQ(extract(c, nullptr, extract_compared_value_from_param), c.expected) << c.name;
  }
}

TEST_F(ParamValuesTest, NullDefaultAndMissingBuffers) {
  // SQL_NULL_DATA in either word gives a NULL of the target's type.
  SQLLEN null_data = SQL_NULL_DATA;
  // A valid length for "123", so when it is passed together with the indicator, the NULL can come
  // from the indicator alone.
  SQLLEN three = 3;
  const int32_t types[] = {SQL_INTEGER, SQL_DOUBLE, SQL_VARCHAR, SQL_VARBINARY, SQL_NUMERIC,
                           SQL_BIT, SQL_BIGINT, SQL_TYPE_DATE, SQL_TYPE_TIME, SQL_TYPE_TIMESTAMP,
                           SQL_INTERVAL_DAY, SQL_LONGVARCHAR};
  // Runs parallel to types: entry i is the Value type a NULL of types[i] must carry.
  // SQL_LONGVARCHAR, for instance, pairs with 29. A type added to one list needs its partner at
  // the same place in the other.
  const int32_t value_types[] = {1, 2, 3, 5, 10, 4, 12, 7, 8, 9, 14, 29};
  char data[] = "123";
  for (std::size_t i = 0; i < sizeof types / sizeof types[0]; ++i) {
    // The buffer holds a readable "123", yet the length word says NULL and wins, so the text is
    // not converted for any of the listed targets.
    Value* by_length = extract_value_from_param(statement_->get(), data, &null_data, SQL_C_CHAR, 0,
                                                nullptr, types[i], 0, 10, pool_, nullptr, 5, 0, 0);
    ASSERT_NE(by_length, nullptr) << types[i];
    EXPECT_EQ(tw::testing::render_value(by_length), "NULL:" + std::to_string(value_types[i]));
    // Here the length word is an ordinary 3 and the buffer pointer is null. The indicator has to
    // be looked at before the buffer, or this would end like the missing-buffer case below.
    Value* by_indicator = extract_value_from_param(statement_->get(), nullptr, &three, SQL_C_CHAR,
                                                   0, &null_data, types[i], 0, 10, pool_, nullptr,
                                                   5, 0, 0);
    ASSERT_NE(by_indicator, nullptr) << types[i];
    EXPECT_NE(by_indicator->null_indicator, 0);
  }
  // No buffer and no NULL: no Value and nothing posted.
  statement_->clear();
  // Neither word says NULL, so there is nothing to read and nothing to stand for it. A caller that
  // gets a null pointer can therefore not assume that a diagnostic explains it.
  EXPECT_EQ(extract_value_from_param(statement_->get(), nullptr, &three, SQL_C_CHAR, 0, nullptr,
                                     SQL_INTEGER, 0, 0, pool_, nullptr, 0, 0, 0),
            nullptr);
  EXPECT_EQ(statement_->first(), "");
  // SQL_C_DEFAULT reads the SQL type's own C type.
  const Case defaults[] = {
      {"integer", SQL_C_DEFAULT, bytes_of(int32_t{-70000}), kAbsent, SQL_INTEGER, "1:-70000"},
      {"smallint", SQL_C_DEFAULT, bytes_of(int16_t{-7}), kAbsent, SQL_SMALLINT, "1:-7"},
      {"real", SQL_C_DEFAULT, bytes_of(0.5f), kAbsent, SQL_REAL, "2:0.5"},
      {"double", SQL_C_DEFAULT, bytes_of(0.25), kAbsent, SQL_FLOAT, "2:0.25"},
      {"numeric as text", SQL_C_DEFAULT, text("1.5"), SQL_NTS, SQL_NUMERIC, "10:1.5", 0, 5, 1},
      {"bigint as text", SQL_C_DEFAULT, text("-3"), SQL_NTS, SQL_BIGINT, "12:-3"},
      {"date", SQL_C_DEFAULT, bytes_of(SQL_DATE_STRUCT{1999, 12, 31}), kAbsent, SQL_TYPE_DATE,
       "7:1999-12-31"},
      {"bit", SQL_C_DEFAULT, bytes_of(uint8_t{1}), kAbsent, SQL_BIT, "4:1"},
      {"binary", SQL_C_DEFAULT, Bytes{0xAB}, 1, SQL_VARBINARY, "5:AB"},
  };
  // The width read follows the SQL type: two bytes for SMALLINT, four for REAL and eight for
  // FLOAT. NUMERIC and BIGINT default to character data, which is why their cases pass text with a
  // terminator and not a structure or an eight-byte integer.
  for (const Case& c : defaults) EXPECT_EQ(extract(c), c.expected) << c.name;
}

// Reads the whole of a long value's buffer from its start.
std::string long_contents(Value* v) {
  // The appends may have left the buffer's position elsewhere; reading from the start is what
  // makes the result the whole text.
  rewind_long_buffer(v->long_data);
  std::string out;
  char piece[8];
  SQLLEN remaining = 0;
  for (;;) {
    const int32_t rc = extract_from_long_buffer(v->long_data, piece, sizeof piece, &remaining);
    // strlen relies on the piece being terminated, so an eight-byte piece carries at most seven
    // characters. The 18 characters of "first second third" thus need at least three rounds, for
    // instance 7, 7 and 4. An empty buffer leaves remaining at 0 and adds nothing.
    if (remaining > 0) out.append(piece, std::min<std::size_t>(std::strlen(piece), sizeof piece));
    // A return code of 1 means that more is waiting. The test stands after the append so that the
    // last piece, which comes with another code, is not lost.
    if (rc != 1) break;
  }
  return out;
}

TEST_F(ParamValuesTest, PiecesSentOneAfterAnother) {
  // Three pieces of a LONGVARCHAR end up in one long buffer, in order.
  Value* v = TW_PARAM_PENDING;
  // TW_PARAM_PENDING as the previous Value marks the first piece of several, unlike nullptr, which
  // marks a value that comes whole. After that each call gets the Value the last one returned, and
  // that chain is what joins the pieces.
  for (const char* piece : {"first ", "second ", "third"}) {
    v = extract_value(Case{"piece", SQL_C_CHAR, text(piece), SQL_NTS, SQL_LONGVARCHAR, ""}, v);
    ASSERT_NE(v, nullptr) << statement_->first();
  }
  EXPECT_EQ(v->type, TW_VALUE_LONG_CHAR);
  EXPECT_EQ(long_contents(v), "first second third");
  // A NULL piece after earlier ones cannot be added.
  Value* first = extract_value(Case{"piece", SQL_C_CHAR, text("a"), SQL_NTS, SQL_LONGVARCHAR, ""},
                               TW_PARAM_PENDING);
  // Stops here on failure, since a null pointer passed on as the previous Value would mean a whole
  // value and the next check would test something else.
  ASSERT_NE(first, nullptr);
  // The buffer is empty and the length word says NULL. With a first piece already stored this is
  // an error, whereas the same call after TW_PARAM_PENDING, just below, yields a NULL Value.
  EXPECT_EQ(extract(Case{"null piece", SQL_C_CHAR, {}, SQL_NULL_DATA, SQL_LONGVARCHAR, ""}, first),
            "HY020 Attempt to concatenate a null value");
  // A NULL first piece makes the value NULL.
  EXPECT_EQ(extract(Case{"null first", SQL_C_CHAR, {}, SQL_NULL_DATA, SQL_LONGVARBINARY, ""},
                    TW_PARAM_PENDING),
            "NULL:30");
  // Character pieces are appended, and the whole is held to the column size.
  Value* text_value = extract_value(Case{"a", SQL_C_CHAR, text("abc"), SQL_NTS, SQL_VARCHAR, "", 5},
                                    TW_PARAM_PENDING);
  ASSERT_NE(text_value, nullptr);
  // The column size of 5 applies to the joined text, not to the single piece: "abc" and "de" fill
  // it exactly.
  text_value = extract_value(Case{"b", SQL_C_CHAR, text("de"), SQL_NTS, SQL_VARCHAR, "", 5},
                             text_value);
  ASSERT_NE(text_value, nullptr);
  EXPECT_EQ(tw::testing::render_value(text_value), "3:abcde");
  // One more character would make six. The piece is far below the limit on its own, so the
  // truncation error proves that the earlier text is counted.
  EXPECT_EQ(extract(Case{"c", SQL_C_CHAR, text("f"), SQL_NTS, SQL_VARCHAR, "", 5}, text_value),
            kTruncated);
  // No column size is given here, so the refusal that follows can come from the NULL piece and not
  // from the length.
  Value* before_null = extract_value(Case{"a", SQL_C_CHAR, text("x"), SQL_NTS, SQL_VARCHAR, ""},
                                     TW_PARAM_PENDING);
  EXPECT_EQ(extract(Case{"null", SQL_C_CHAR, {}, SQL_NULL_DATA, SQL_VARCHAR, ""}, before_null),
            "HY020 Attempt to concatenate a null value");
  // Binary pieces are appended too, and the whole is held to the column size.
  Value* bytes = extract_value(Case{"a", SQL_C_BINARY, Bytes{1, 2}, 2, SQL_VARBINARY, "", 4},
                               TW_PARAM_PENDING);
  ASSERT_NE(bytes, nullptr);
  // Two bytes and one make three of the four allowed. The next piece brings two more, which would
  // make five and is refused as a whole.
  bytes = extract_value(Case{"b", SQL_C_BINARY, Bytes{3}, 1, SQL_VARBINARY, "", 4}, bytes);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(tw::testing::render_value(bytes), "5:010203");
  EXPECT_EQ(extract(Case{"c", SQL_C_BINARY, Bytes{4, 5}, 2, SQL_VARBINARY, "", 4}, bytes), kTruncated);
  // The binary type has its own start here, so the rule about a NULL piece is checked apart from
  // the character type.
  Value* before_null_bytes =
      extract_value(Case{"a", SQL_C_BINARY, Bytes{1}, 1, SQL_VARBINARY, ""}, TW_PARAM_PENDING);
  EXPECT_EQ(extract(Case{"null", SQL_C_BINARY, {}, SQL_NULL_DATA, SQL_VARBINARY, ""}, before_null_bytes),
            "HY020 Attempt to concatenate a null value");
  // Other types cannot come in pieces.
  Value* number = extract_value(Case{"a", SQL_C_CHAR, text("1"), SQL_NTS, SQL_INTEGER, ""},
                                TW_PARAM_PENDING);
  ASSERT_NE(number, nullptr);
  // The first piece of an INTEGER was accepted, because until a second one comes it looks like a
  // complete value. The second is what raises HY019.
  EXPECT_EQ(extract(Case{"b", SQL_C_CHAR, text("2"), SQL_NTS, SQL_INTEGER, ""}, number),
            "HY019 Non-character and non-binary data sent in pieces");
  // A whole LONGVARBINARY buffer.
  Value* whole = extract_value(
      Case{"whole", SQL_C_BINARY, Bytes{'x', 'y', 'z'}, 3, SQL_LONGVARBINARY, ""}, nullptr);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(whole->type, TW_VALUE_LONG_BINARY);
  EXPECT_EQ(long_buffer_length(whole->long_data), 3);
}

// Needs neither pool nor statement, so it stands outside the fixture. Each buffer is read by its C
// type and widened or cut to 32 signed bits: the unsigned 65535 keeps its value, and the signed
// byte -128 keeps its sign.
TEST(ExtractSingleValue, IntegerBuffersAsThirtyTwoBits) {
  const int16_t sshort = -2;
  const uint16_t ushort = 65535;
  const int8_t stiny = -128;
  const uint32_t ulong = 4294967295u;
  // 5 * 2^32 + 7, so the two halves differ and the result tells which one was kept.
  const int64_t sbig = (int64_t{5} << 32) | 7;
  const double d = 3.0;
  EXPECT_EQ(extract_single_value(&sshort, SQL_C_SSHORT), -2);
  EXPECT_EQ(extract_single_value(&ushort, SQL_C_USHORT), 65535);
  EXPECT_EQ(extract_single_value(&stiny, SQL_C_STINYINT), -128);
  // 4294967295 has all 32 bits set, which as a signed number is -1; the value wraps and no error
  // is raised.
  EXPECT_EQ(extract_single_value(&ulong, SQL_C_ULONG), -1);
  EXPECT_EQ(extract_single_value(&sbig, SQL_C_SBIGINT), 7);  // the low word
  // A C type that is no integer answers 0 although the buffer holds 3.0, and so does a null
  // buffer. A caller cannot tell these zeros from a real one.
  EXPECT_EQ(extract_single_value(&d, SQL_C_DOUBLE), 0);
  EXPECT_EQ(extract_single_value(nullptr, SQL_C_SLONG), 0);
}

TEST_F(ParamValuesTest, TextReadersOnTheirOwn) {
  SQL_DATE_STRUCT date{};
  // Leading blanks and slashes between the fields are both accepted in plain text, with no escape
  // braces around it.
  EXPECT_EQ(parse_date_value(statement_->get(), "  2001/08/23", &date), 0);
  EXPECT_EQ(date.year, 2001);
  EXPECT_EQ(date.day, 23);
  // A blank before the brace is not an escape: it is wrapped again and fails.
  statement_->clear();
  // The text begins with x and not with a brace, so it is not taken as an escape, although a
  // well-formed one follows. The statement was cleared just before, so the diagnostic checked next
  // belongs to this call.
  EXPECT_EQ(parse_date_value(statement_->get(), "x{d '2001-08-23'}", &date), -1);
  EXPECT_EQ(statement_->first(), kDatetime);
  SQL_TIME_STRUCT time{};
  // The time reader accepts a timestamp escape and takes the time fields from it; the date is left
  // aside.
  EXPECT_EQ(parse_time_value(statement_->get(), "{ts '2001-08-23 10:20:30'}", &time), 0);
  EXPECT_EQ(time.minute, 20);
  // Without a statement the readers still answer, posting nothing.
  SQL_TIMESTAMP_STRUCT ts{};
  // A null statement is allowed, and the return code is then the sole sign of failure, as the
  // refused 30 February below shows.
  EXPECT_EQ(parse_timestamp_value(nullptr, "2001-08-23 10:20:30", &ts), 0);
  EXPECT_EQ(ts.second, 30);
  EXPECT_EQ(parse_timestamp_value(nullptr, "2001-02-30 10:20:30", &ts), -1);
  // A time escape for a timestamp is today at that time.
  EXPECT_EQ(parse_timestamp_value(nullptr, "{t '10:20:30'}", &ts), 0);
  // Of the date only the year is compared, and the hour shows that the time came from the escape.
  // ts still held 2001 from the successful call above, so the date must have been written anew.
  EXPECT_EQ(ts.year, current_year());
  EXPECT_EQ(ts.hour, 10);
  // parse_interval_value takes the interval code or the SQL type.
  Value* out = NewValue(pool_, 0);
  // The target is named by its interval code here and by its SQL type in the next call. Both must
  // lead to the same kind of result, with the code after the colon: 11 for hour to minute, 9 for
  // day to minute.
  EXPECT_EQ(parse_interval_value(statement_->get(), "2:30", out, SQL_IS_HOUR_TO_MINUTE), 0);
  EXPECT_EQ(tw::testing::render_value(out), "14:11/2:30");
  // The same Value is used again, so the earlier fields must be replaced completely. In plain text
  // the sign stands directly before the first field and applies to the whole interval, and a
  // leading blank is skipped.
  EXPECT_EQ(parse_interval_value(statement_->get(), " -1 02:03", out, SQL_INTERVAL_DAY_TO_MINUTE), 0);
  EXPECT_EQ(tw::testing::render_value(out), "14:9/-1 02:03");
}

}  // namespace
