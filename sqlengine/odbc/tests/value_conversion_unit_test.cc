// Delivery of engine Values in the application's C types: one table of
// (value, C type, buffer size) cases with the bytes written, the length,
// the answer and the SQLSTATEs, and the piecewise deliveries of character,
// binary and long data.
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sqlengine/odbc/tests/conversion_fixture.h"
#include "sqlengine/odbc/value_conversion.h"
#include "support/tw_value_text.h"
#include "sqlengine/odbc/value_conversion_internal.h"

namespace {

using namespace std::string_literals;
using tw::testing::ConversionTest;

using Maker = std::function<Value*(ConversionTest&)>;

// Bytes past the buffer that the call must leave alone.
constexpr std::size_t kGuard = 32;
// Doubles as the mark for "not written": deliver() finds the end of the output by looking for the
// last byte that differs from it. A case whose expected bytes end in 0xEE would therefore come
// back too short, so expected contents must end in some other byte.
constexpr unsigned char kFill = 0xEE;

// The outcome of one call, used both for what a case expects and for what deliver() saw. The
// tables fill it by position, so the order of the fields matters. The result is 0 for success, 1
// for success with a warning, -1 for a refusal and SQL_NO_DATA when nothing is left.
struct Delivery {
  std::string bytes;   // what the target holds afterwards (NUL included)
  SQLLEN length;       // the length output
  int result;
  std::string states;  // SQLSTATEs posted, "," between them
};

// The bytes of an object, for the expected contents of fixed-size targets.
template <class T>
std::string bytes(const T& v) {
  // Copies the object representation, padding and host byte order included. A structure with
  // padding has to be cleared before its fields are set, or the comparison would depend on
  // leftover bytes.
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}
// These short forms fix the width through the parameter type, so a case states how many bytes it
// expects: i32(2) gives four bytes, i16(2) two and i8(2) one.
std::string i32(int32_t v) { return bytes(v); }
// The UTF-16 form of a narrow text, each byte one character.
std::string wide(const std::string& narrow) {
  // The low byte comes first and the high byte is zero, so "ab" becomes the four bytes a, 0, b, 0.
  // No terminator is added; a case that expects one appends two zero bytes itself.
  std::string out;
  // The braces matter: they build a string of the two characters c and NUL. With parentheses the
  // same arguments would mean a repeat count and a character.
  for (const char c : narrow) out += std::string{c, '\0'};
  return out;
}
std::string u32(uint32_t v) { return bytes(v); }
std::string i16(int16_t v) { return bytes(v); }
std::string u16(uint16_t v) { return bytes(v); }
std::string i8(int8_t v) { return bytes(v); }
std::string i64(int64_t v) { return bytes(v); }
std::string f32(float v) { return bytes(v); }
std::string f64(double v) { return bytes(v); }
// Three 2-byte fields make 6 bytes without padding, which is also the length the date and time
// cases expect. No clearing is needed before the fields are set.
std::string date_bytes(int16_t y, uint16_t m, uint16_t d) { return bytes(SQL_DATE_STRUCT{y, m, d}); }
std::string time_bytes(uint16_t h, uint16_t m, uint16_t s) { return bytes(SQL_TIME_STRUCT{h, m, s}); }
std::string timestamp_bytes(int16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi,
                            uint16_t s, uint32_t f) {
  // Six 2-byte fields take 12 bytes, so the 4-byte fraction follows without a gap and the whole is
  // 16 bytes. The fraction counts billionths of a second: half a second is 500000000.
  return bytes(SQL_TIMESTAMP_STRUCT{y, mo, d, h, mi, s, f});
}
// Builds the expected SQL_NUMERIC_STRUCT from the unscaled number: 42 at scale 2 is passed as
// 4200, and -1.23 as magnitude 123 with negative set. The sign lives in its own field and the
// magnitude carries none.
std::string numeric_bytes(int precision, int scale, bool negative, uint64_t magnitude) {
  SQL_NUMERIC_STRUCT n;
  // Clears the upper eight bytes of val, which the loop below does not reach. The result is
  // compared as raw bytes, so they must be zero and not indeterminate.
  std::memset(&n, 0, sizeof n);
  n.precision = static_cast<SQLCHAR>(precision);
  n.scale = static_cast<SQLSCHAR>(scale);
  // ODBC marks a positive number with 1 and a negative one with 0, the reverse of the interval
  // structure's sign, where SQL_TRUE means negative.
  n.sign = negative ? 0 : 1;
  // Stores the magnitude with its lowest byte first, whatever the host order: 4200 is 0x1068, so
  // val[0] is 0x68 and val[1] is 0x10. Only magnitudes that fit 64 bits can be expressed here.
  for (int i = 0; i < 8; ++i) n.val[i] = static_cast<SQLCHAR>(magnitude >> (8 * i));
  return bytes(n);
}
// An interval structure; f1 .. f5 are year, month or day, hour, minute,
// second, fraction by the kind's family.
std::string interval_bytes(int kind, bool negative, uint32_t f1, uint32_t f2 = 0, uint32_t f3 = 0,
                           uint32_t f4 = 0, uint32_t f5 = 0) {
  SQL_INTERVAL_STRUCT i;
  // The structure has a gap after the 2-byte sign and a union whose year-month form is shorter
  // than its day-time form. Both are compared with the rest of the 28 bytes, so the delivery is
  // expected to leave zeros there too.
  std::memset(&i, 0, sizeof i);
  i.interval_type = static_cast<SQLINTERVAL>(kind);
  i.interval_sign = negative ? SQL_TRUE : SQL_FALSE;
  // The two families share the union's storage, so the kind decides which member is filled. HOUR
  // 48 is thus passed as (SQL_IS_HOUR, false, 0, 48): unused leading fields are written as zeros
  // and not left out.
  if (kind == SQL_IS_YEAR || kind == SQL_IS_MONTH || kind == SQL_IS_YEAR_TO_MONTH) {
    i.intval.year_month.year = f1;
    i.intval.year_month.month = f2;
  } else {
    i.intval.day_second = {f1, f2, f3, f4, f5};
  }
  return bytes(i);
}

// A length that no delivery can produce: it is neither a byte count nor SQL_NULL_DATA or
// SQL_NO_TOTAL. Finding it afterwards proves that the call did not write the length output at all.
constexpr SQLLEN kUntouched = -12345;

// Runs single deliveries through extract_data and captures everything a caller could observe. The
// column, statement and value makers come from ConversionTest; this class adds the guarded buffer
// and the capture.
class ValueConversionTest : public ConversionTest {
 protected:
  // Delivers the value as result column 1 of the statement, as SQLGetData
  // does: one word for the indicator and the length, reset flag 0.
  Delivery deliver(Value* v, SQLSMALLINT c_type, SQLLEN size, int16_t sql_type = 0) {
    // A reference, so the settings below change the statement's own column record. The value is
    // set anew on each call, but a test may pass the same Value again, and that is how a delivery
    // is continued in pieces.
    engine_descriptor_record& c = column(1);
    c.value = v;
    c.concise_type = sql_type;
    // The numeric cases depend on these two: integer 42 is expected as 4200 with precision 10 and
    // scale 2. A NUMERIC value is expected to keep its own precision and scale instead.
    c.precision = 10;
    c.scale = 2;
    // Comes before the call because states() is read after it and compared with the codes expected
    // from this one delivery.
    clear();
    // Refills the whole buffer on each call, so a shorter later piece cannot be mistaken for the
    // tail of an earlier one. With size 0 the guard still gives the call a valid, non-null target.
    buffer_.assign(static_cast<std::size_t>(size) + kGuard, kFill);
    // One variable serves as indicator and length. NullValues makes its own calls because it needs
    // to tell the two apart.
    SQLLEN length = kUntouched;
    const int r = extract_data(stmt_, 1, c_type, 0, buffer_.data(), size, &length, &length, 0);
    // The call is told size, not the larger allocation, so bytes from size onward must keep the
    // fill. This loop catches a terminator put one place too far, for instance.
    for (std::size_t i = static_cast<std::size_t>(size); i < buffer_.size(); ++i) {
      EXPECT_EQ(buffer_[i], kFill) << "written past the buffer at " << i;
    }
    // Ends up one past the last changed byte. For "42" in a 16-byte buffer, bytes 0 to 2 hold 4, 2
    // and NUL, so written is 3 and the terminator belongs to the result. A fill byte in the middle
    // stays in the text; a call that writes nothing gives an empty string.
    std::size_t written = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(size); ++i) {
      if (buffer_[i] != kFill) written = i + 1;
    }
    return {std::string(reinterpret_cast<const char*>(buffer_.data()), written), length, r,
            states()};
  }

  // Kept as a member so that its storage is reused between the many calls; its contents are
  // meaningful only until the next deliver().
  std::vector<unsigned char> buffer_;
};

// One row of the conversion table. The value is given as a maker and not as a pointer because the
// table is built before there is a fixture argument to hand over; the maker runs when the row is
// delivered.
struct Case {
  const char* name;
  Maker make;
  SQLSMALLINT c_type;
  SQLLEN size;
  Delivery want;
  // Stands last with a default so that rows with an explicit C type can leave it out. Rows with
  // SQL_C_DEFAULT must give it, since there it decides the form: the double 1.5 comes out as a
  // 4-byte float for SQL_FLOAT.
  int16_t sql_type = 0;  // the column's SQL type, read for SQL_C_DEFAULT
};

// Uses EXPECT for each part, so one run shows every difference of a case and the table goes on to
// its next row. The name is the only link from a failure back to the row, so it should be
// distinct.
void expect_delivery(const Delivery& got, const Delivery& want, const std::string& what) {
  EXPECT_EQ(got.bytes, want.bytes) << what;
  EXPECT_EQ(got.length, want.length) << what;
  EXPECT_EQ(got.result, want.result) << what;
  EXPECT_EQ(got.states, want.states) << what;
}

// The shared shape of a refusal: no byte written, length untouched, -1 and one SQLSTATE. This one
// is for pairs of types that have no conversion, such as a date as an integer.
const Delivery k07006{"", kUntouched, -1, "07006"};
// The value has the right kind but lies outside the target's range, such as 2147483648 for
// SQL_C_SLONG or 2.0 for SQL_C_BIT.
const Delivery k22003{"", kUntouched, -1, "22003"};
// Text that does not read as a number, such as "12abc" or an empty text. Over-long texts also end
// here: 500 digits for an integer give this state and not the range error.
const Delivery k22018{"", kUntouched, -1, "22018"};
// Interval targets that cannot take the value: an integer for a target of two fields, a bigint of
// 2^32 for one field, or text such as "x".
const Delivery k22015{"", kUntouched, -1, "22015"};
// Text that does not form a proper date or time, such as month 13 or 30 February. An over-long
// text for a date gives 22018 instead.
const Delivery k22007{"", kUntouched, -1, "22007"};
// Text whose fields do not fit the interval's qualifier.
const Delivery kBadInterval{"", kUntouched, -1, "HY000"};

// Whether lost digits are reported depends on the source. Double 2.5 as SQL_C_SLONG gives 2 with
// result 1 and 01S07, while text "2.7" and numeric 123.45 give 2 and 123 silently. Bits differ
// again: double 0.5 gives 0 without a warning, 1.5 gives 1 with 01S07, and text "0.3" gives 1.
// Signs differ too: integer -1 as SQL_C_ULONG gives 4294967295, but a negative HOUR interval is
// refused with 22003.
TEST_F(ValueConversionTest, TableOfConversions) {
  // Character rows count the terminator in bytes but not in length, and the length is that of the
  // whole text: 12345 into 4 bytes gives "123" and NUL, length 5, 01004. The s suffix keeps NULs
  // in the literals; a plain literal would stop at its first one. For wide text the room is
  // rounded down to whole characters: 803 bytes hold 401, so 400 and a terminator are written, and
  // the length is 900 bytes for 450 characters.
  const Case cases[] = {
      // Character text of every value type.
      {"integer", [](auto& t) { return t.integer(42); }, SQL_C_CHAR, 16, {"42\0"s, 2, 0, ""}},
      {"smallest integer", [](auto& t) { return t.integer(-2147483647 - 1); },
       SQL_C_CHAR, 16, {"-2147483648\0"s, 11, 0, ""}},
      {"integer cut", [](auto& t) { return t.integer(12345); }, SQL_C_CHAR, 4,
       {"123\0"s, 5, 1, "01004"}},
      {"double shortest", [](auto& t) { return t.dbl(1.5); }, SQL_C_CHAR, 16, {"1.5\0"s, 3, 0, ""}},
      {"double 0.1", [](auto& t) { return t.dbl(0.1); }, SQL_C_CHAR, 16, {"0.1\0"s, 3, 0, ""}},
      {"double large", [](auto& t) { return t.dbl(1e300); }, SQL_C_CHAR, 16,
       {"1e+300\0"s, 6, 0, ""}},
      {"double round trip", [](auto& t) { return t.dbl(0.30000000000000004); }, SQL_C_CHAR, 32,
       {"0.30000000000000004\0"s, 19, 0, ""}},
      {"date", [](auto& t) { return t.date(2001, 2, 3); }, SQL_C_CHAR, 16,
       {"2001-02-03\0"s, 10, 0, ""}},
      {"largest integer", [](auto& t) { return t.integer(2147483647); }, SQL_C_CHAR, 16,
       {"2147483647\0"s, 10, 0, ""}},
      {"integer zero", [](auto& t) { return t.integer(0); }, SQL_C_CHAR, 16, {"0\0"s, 1, 0, ""}},
      // Dates of every field width printf's "%04d-%02d-%02d" gives.
      {"date year 0", [](auto& t) { return t.date(0, 1, 1); }, SQL_C_CHAR, 16,
       {"0000-01-01\0"s, 10, 0, ""}},
      {"date year 9999", [](auto& t) { return t.date(9999, 12, 31); }, SQL_C_CHAR, 16,
       {"9999-12-31\0"s, 10, 0, ""}},
      {"date year 10000", [](auto& t) { return t.date(10000, 1, 2); }, SQL_C_CHAR, 16,
       {"10000-01-02\0"s, 11, 0, ""}},
      {"date negative year", [](auto& t) { return t.date(-5, 1, 2); }, SQL_C_CHAR, 16,
       {"-005-01-02\0"s, 10, 0, ""}},
      {"date month 100", [](auto& t) { return t.date(2001, 100, 2); }, SQL_C_CHAR, 16,
       {"2001-100-02\0"s, 11, 0, ""}},
      {"date cut", [](auto& t) { return t.date(2001, 2, 3); }, SQL_C_CHAR, 5,
       {"2001\0"s, 10, 1, "01004"}},
      {"time", [](auto& t) { return t.time(4, 5, 6); }, SQL_C_CHAR, 16, {"04:05:06\0"s, 8, 0, ""}},
      {"timestamp without fraction",
       [](auto& t) { return t.timestamp(2001, 2, 3, 4, 5, 6, 500000000); }, SQL_C_CHAR, 32,
       {"2001-02-03 04:05:06\0"s, 19, 0, ""}},
      {"numeric", [](auto& t) { return t.numeric(1250, 2, true); }, SQL_C_CHAR, 16,
       {"-12.5\0"s, 5, 0, ""}},
      {"numeric fraction only", [](auto& t) { return t.numeric(5, 3); }, SQL_C_CHAR, 16,
       {"0.005\0"s, 5, 0, ""}},
      {"numeric cut", [](auto& t) { return t.numeric(123456, 0); }, SQL_C_CHAR, 4,
       {"123\0"s, 6, 1, "01004"}},
      {"bigint", [](auto& t) { return t.big(INT64_MIN); }, SQL_C_CHAR, 32,
       {"-9223372036854775808\0"s, 20, 0, ""}},
      {"interval day to second",
       [](auto& t) { return t.interval(SQL_IS_DAY_TO_SECOND, true, 1, 2, 3, 4, 250000000); },
       SQL_C_CHAR, 32, {"-1 02:03:04.25\0"s, 14, 0, ""}},
      {"interval year to month", [](auto& t) { return t.interval(SQL_IS_YEAR_TO_MONTH, false, 5, 3); },
       SQL_C_CHAR, 32, {"5-03\0"s, 4, 0, ""}},
      {"binary as hex", [](auto& t) { return t.binary("\x01\xab\xff"); }, SQL_C_CHAR, 16,
       {"01ABFF\0"s, 6, 0, ""}},
      {"text", [](auto& t) { return t.text("abc"); }, SQL_C_CHAR, 16, {"abc\0"s, 3, 0, ""}},
      {"text of the buffer's length", [](auto& t) { return t.text("abcd"); }, SQL_C_CHAR, 4,
       {"abc\0"s, 4, 1, "01004"}},
      {"text, buffer length 0", [](auto& t) { return t.text("abcd"); }, SQL_C_CHAR, 0,
       {"", 4, 1, "01004"}},
      {"register type", [](auto& t) { return t.make(TW_VALUE_USER); }, SQL_C_CHAR, 64,
       {"UNSUPPORTED STRING CONVERSION\0"s, 29, 0, ""}},

      // 4-byte integers.
      {"slong of 2.5", [](auto& t) { return t.dbl(2.5); }, SQL_C_SLONG, 8, {i32(2), 4, 1, "01S07"}},
      {"slong of -2.5", [](auto& t) { return t.dbl(-2.5); }, SQL_C_SLONG, 8,
       {i32(-2), 4, 1, "01S07"}},
      {"slong of 3e9", [](auto& t) { return t.dbl(3e9); }, SQL_C_SLONG, 8, k22003},
      {"slong of 2^31 as double", [](auto& t) { return t.dbl(2147483648.0); }, SQL_C_LONG, 8, k22003},
      {"slong of -2^31 as double", [](auto& t) { return t.dbl(-2147483648.0); }, SQL_C_SLONG, 8,
       {i32(INT32_MIN), 4, 0, ""}},
      {"slong of 2^31 as bigint", [](auto& t) { return t.big(2147483648LL); }, SQL_C_SLONG, 8, k22003},
      {"slong of -2^31 as bigint", [](auto& t) { return t.big(-2147483648LL); }, SQL_C_SLONG, 8,
       {i32(INT32_MIN), 4, 0, ""}},
      {"slong of 2^31 as text", [](auto& t) { return t.text("2147483648"); }, SQL_C_SLONG, 8, k22003},
      {"slong of text with blanks", [](auto& t) { return t.text("  -42 "); }, SQL_C_SLONG, 8,
       {i32(-42), 4, 0, ""}},
      {"slong of text with a fraction", [](auto& t) { return t.text("2.7"); }, SQL_C_SLONG, 8,
       {i32(2), 4, 0, ""}},
      {"slong of text abc", [](auto& t) { return t.text("abc"); }, SQL_C_SLONG, 8, k22018},
      {"slong of text 12abc", [](auto& t) { return t.text("12abc"); }, SQL_C_SLONG, 8, k22018},
      {"slong of empty text", [](auto& t) { return t.text(""); }, SQL_C_SLONG, 8, k22018},
      {"slong of an over-long text", [](auto& t) { return t.text(std::string(500, '1')); },
       SQL_C_SLONG, 8, k22018},
      {"slong of a numeric", [](auto& t) { return t.numeric(12345, 2); }, SQL_C_SLONG, 8,
       {i32(123), 4, 0, ""}},
      {"slong of interval DAY 3", [](auto& t) { return t.interval(SQL_IS_DAY, false, 3); },
       SQL_C_SLONG, 8, {i32(3), 4, 0, ""}},
      {"slong of negative HOUR 5", [](auto& t) { return t.interval(SQL_IS_HOUR, true, 0, 5); },
       SQL_C_SLONG, 8, {i32(-5), 4, 0, ""}},
      {"slong of SECOND 5.5",
       [](auto& t) { return t.interval(SQL_IS_SECOND, false, 0, 0, 0, 5, 500000000); },
       SQL_C_SLONG, 8, {i32(5), 4, 1, "01S07"}},
      {"slong of DAY TO HOUR", [](auto& t) { return t.interval(SQL_IS_DAY_TO_HOUR, false, 1, 2); },
       SQL_C_SLONG, 8, k07006},
      {"slong of a date", [](auto& t) { return t.date(2001, 2, 3); }, SQL_C_SLONG, 8, k07006},
      {"slong of binary", [](auto& t) { return t.binary("ab"); }, SQL_C_SLONG, 8, k07006},
      {"ulong of 3e9", [](auto& t) { return t.dbl(3e9); }, SQL_C_ULONG, 8,
       {u32(3000000000u), 4, 0, ""}},
      {"ulong of integer -1", [](auto& t) { return t.integer(-1); }, SQL_C_ULONG, 8,
       {u32(4294967295u), 4, 0, ""}},
      {"ulong of bigint 2^32-1", [](auto& t) { return t.big(4294967295LL); }, SQL_C_ULONG, 8,
       {u32(4294967295u), 4, 0, ""}},
      {"ulong of bigint 2^32", [](auto& t) { return t.big(4294967296LL); }, SQL_C_ULONG, 8, k22003},
      {"ulong of negative HOUR", [](auto& t) { return t.interval(SQL_IS_HOUR, true, 0, 5); },
       SQL_C_ULONG, 8, k22003},

      // 2- and 1-byte integers.
      {"sshort of text 40000", [](auto& t) { return t.text("40000"); }, SQL_C_SSHORT, 8, k22003},
      {"sshort of numeric 40000", [](auto& t) { return t.numeric(40000, 0); }, SQL_C_SSHORT, 8,
       k22003},
      {"sshort of 32767", [](auto& t) { return t.integer(32767); }, SQL_C_SHORT, 8,
       {i16(32767), 2, 0, ""}},
      {"sshort of -32769", [](auto& t) { return t.integer(-32769); }, SQL_C_SSHORT, 8, k22003},
      {"sshort of SECOND 40000.5",
       [](auto& t) { return t.interval(SQL_IS_SECOND, false, 0, 0, 0, 40000, 500000000); },
       SQL_C_SSHORT, 8, {"", kUntouched, -1, "01S07,22003"}},
      {"ushort of negative HOUR", [](auto& t) { return t.interval(SQL_IS_HOUR, true, 0, 5); },
       SQL_C_USHORT, 8, k22003},
      {"ushort of 65535", [](auto& t) { return t.integer(65535); }, SQL_C_USHORT, 8,
       {u16(65535), 2, 0, ""}},
      {"ushort of 65536", [](auto& t) { return t.integer(65536); }, SQL_C_USHORT, 8, k22003},
      {"stinyint of -129", [](auto& t) { return t.integer(-129); }, SQL_C_STINYINT, 8, k22003},
      {"stinyint of -128", [](auto& t) { return t.integer(-128); }, SQL_C_TINYINT, 8,
       {i8(-128), 1, 0, ""}},
      {"stinyint of 127.9", [](auto& t) { return t.dbl(127.9); }, SQL_C_STINYINT, 8,
       {i8(127), 1, 1, "01S07"}},
      {"stinyint of 128", [](auto& t) { return t.big(128); }, SQL_C_STINYINT, 8, k22003},
      {"utinyint of 200", [](auto& t) { return t.integer(200); }, SQL_C_UTINYINT, 8,
       {"\xc8"s, 1, 0, ""}},
      {"utinyint of 256", [](auto& t) { return t.integer(256); }, SQL_C_UTINYINT, 8, k22003},
      {"utinyint of -1", [](auto& t) { return t.text("-1"); }, SQL_C_UTINYINT, 8, k22003},

      // 8-byte integers.
      {"sbigint of 1e19", [](auto& t) { return t.dbl(1e19); }, SQL_C_SBIGINT, 16, k22003},
      {"sbigint of -2.5", [](auto& t) { return t.dbl(-2.5); }, SQL_C_SBIGINT, 16,
       {i64(-2), 8, 1, "01S07"}},
      {"sbigint of the smallest text", [](auto& t) { return t.text("-9223372036854775808"); },
       SQL_C_SBIGINT, 16, {i64(INT64_MIN), 8, 0, ""}},
      {"sbigint of 2^63 as text", [](auto& t) { return t.text("9223372036854775808"); },
       SQL_C_SBIGINT, 16, k22003},
      {"sbigint of integer -1", [](auto& t) { return t.integer(-1); }, SQL_C_SBIGINT, 16,
       {i64(-1), 8, 0, ""}},
      {"ubigint served as signed", [](auto& t) { return t.big(-7); }, SQL_C_UBIGINT, 16,
       {i64(-7), 8, 0, ""}},

      // The bit.
      {"bit of 0.5", [](auto& t) { return t.dbl(0.5); }, SQL_C_BIT, 8, {"\0"s, 1, 0, ""}},
      {"bit of 1.5", [](auto& t) { return t.dbl(1.5); }, SQL_C_BIT, 8, {"\1"s, 1, 1, "01S07"}},
      {"bit of 2.0", [](auto& t) { return t.dbl(2.0); }, SQL_C_BIT, 8, k22003},
      {"bit of -0.5", [](auto& t) { return t.dbl(-0.5); }, SQL_C_BIT, 8, k22003},
      {"bit of text 0.3", [](auto& t) { return t.text("0.3"); }, SQL_C_BIT, 8, {"\1"s, 1, 0, ""}},
      {"bit of text abc", [](auto& t) { return t.text("abc"); }, SQL_C_BIT, 8, k22018},
      {"bit of integer 2", [](auto& t) { return t.integer(2); }, SQL_C_BIT, 8, k22003},
      {"bit of numeric 1", [](auto& t) { return t.numeric(1, 0); }, SQL_C_BIT, 8,
       {"\1"s, 1, 0, ""}},
      {"bit of numeric 256", [](auto& t) { return t.numeric(256, 0); }, SQL_C_BIT, 8, k22003},
      {"bit of an interval", [](auto& t) { return t.interval(SQL_IS_DAY, false, 1); }, SQL_C_BIT, 8,
       k07006},

      // Floating types.
      {"float of 0.1", [](auto& t) { return t.dbl(0.1); }, SQL_C_FLOAT, 8,
       {f32(0.1f), 4, 1, "01S07"}},
      {"float of 0.5", [](auto& t) { return t.dbl(0.5); }, SQL_C_FLOAT, 8, {f32(0.5f), 4, 0, ""}},
      {"float of 1e39", [](auto& t) { return t.dbl(1e39); }, SQL_C_FLOAT, 8, k22003},
      {"float of text 1e39", [](auto& t) { return t.text("1e39"); }, SQL_C_FLOAT, 8, k22003},
      {"float of integer 3", [](auto& t) { return t.integer(3); }, SQL_C_FLOAT, 8,
       {f32(3.0f), 4, 0, ""}},
      {"double of text 1e309", [](auto& t) { return t.text("1e309"); }, SQL_C_DOUBLE, 16, k22003},
      {"double of text 1.5e2", [](auto& t) { return t.text("1.5e2"); }, SQL_C_DOUBLE, 16,
       {f64(150.0), 8, 0, ""}},
      {"double of text 1e", [](auto& t) { return t.text("1e"); }, SQL_C_DOUBLE, 16, k22018},
      {"double of text inf", [](auto& t) { return t.text("inf"); }, SQL_C_DOUBLE, 16, k22018},
      {"double of a numeric", [](auto& t) { return t.numeric(1250, 2, true); }, SQL_C_DOUBLE, 16,
       {f64(-12.5), 8, 0, ""}},
      {"double of bigint 2^53", [](auto& t) { return t.big(9007199254740992LL); }, SQL_C_DOUBLE, 16,
       {f64(9007199254740992.0), 8, 0, ""}},
      {"double of an interval", [](auto& t) { return t.interval(SQL_IS_DAY, false, 1); },
       SQL_C_DOUBLE, 16, k07006},

      // SQL_NUMERIC_STRUCT at the column's precision 10 and scale 2.
      {"numeric of integer 42", [](auto& t) { return t.integer(42); }, SQL_C_NUMERIC, 32,
       {numeric_bytes(10, 2, false, 4200), 19, 0, ""}},
      {"numeric of text 0.3, read exactly", [](auto& t) { return t.text("0.3"); }, SQL_C_NUMERIC,
       32, {numeric_bytes(10, 2, false, 30), 19, 0, ""}},
      {"numeric of text -1.239, cut", [](auto& t) { return t.text("-1.239"); }, SQL_C_NUMERIC, 32,
       {numeric_bytes(10, 2, true, 123), 19, 0, ""}},
      {"numeric of double 2.5", [](auto& t) { return t.dbl(2.5); }, SQL_C_NUMERIC, 32,
       {numeric_bytes(10, 2, false, 250), 19, 0, ""}},
      {"numeric keeps its own scale", [](auto& t) { return t.numeric(1250, 3, false, 8); },
       SQL_C_NUMERIC, 32, {numeric_bytes(8, 3, false, 1250), 19, 0, ""}},
      {"numeric of SECOND 5.5",
       [](auto& t) { return t.interval(SQL_IS_SECOND, false, 0, 0, 0, 5, 500000000); },
       SQL_C_NUMERIC, 32, {numeric_bytes(10, 2, false, 500), 19, 1, "01S07"}},
      {"numeric of text x", [](auto& t) { return t.text("x"); }, SQL_C_NUMERIC, 32, k22018},
      {"numeric of a date", [](auto& t) { return t.date(2001, 2, 3); }, SQL_C_NUMERIC, 32, k07006},

      // Stored bytes.
      {"binary of integer", [](auto& t) { return t.integer(0x01020304); }, SQL_C_BINARY, 8,
       {i32(0x01020304), 4, 0, ""}},
      {"binary of integer cut", [](auto& t) { return t.integer(0x01020304); }, SQL_C_BINARY, 3,
       {i32(0x01020304).substr(0, 3), 4, 1, "01004"}},
      {"binary of text", [](auto& t) { return t.text("abc"); }, SQL_C_BINARY, 8, {"abc", 3, 0, ""}},
      {"binary of 4 bytes into 4", [](auto& t) { return t.binary("\x01\x02\x03\x04"); },
       SQL_C_BINARY, 4, {"\x01\x02\x03\x04", 4, 0, ""}},
      {"binary of a date", [](auto& t) { return t.date(2001, 2, 3); }, SQL_C_BINARY, 8,
       {date_bytes(2001, 2, 3), 6, 0, ""}},
      {"binary of a register", [](auto& t) { return t.make(TW_VALUE_USER); }, SQL_C_BINARY, 8,
       k07006},

      // Dates, times and timestamps.
      {"date of a date", [](auto& t) { return t.date(2001, 2, 3); }, SQL_C_TYPE_DATE, 8,
       {date_bytes(2001, 2, 3), 6, 0, ""}},
      {"date of a timestamp with a time",
       [](auto& t) { return t.timestamp(2001, 2, 3, 10, 0, 0); }, SQL_C_DATE, 8,
       {date_bytes(2001, 2, 3), 6, 1, "01S07"}},
      {"date of a timestamp with a fraction only",
       [](auto& t) { return t.timestamp(2001, 2, 3, 0, 0, 0, 500000000); }, SQL_C_TYPE_DATE, 8,
       {date_bytes(2001, 2, 3), 6, 0, ""}},
      {"date of an integer", [](auto& t) { return t.integer(1); }, SQL_C_TYPE_DATE, 8, k07006},
      {"date of text", [](auto& t) { return t.text("2001-02-03"); }, SQL_C_TYPE_DATE, 8,
       {date_bytes(2001, 2, 3), 6, 0, ""}},
      {"date of text with slashes", [](auto& t) { return t.text("2001/02/03"); }, SQL_C_DATE, 8,
       {date_bytes(2001, 2, 3), 6, 0, ""}},
      {"date of text, month 13", [](auto& t) { return t.text("2001-13-01"); }, SQL_C_DATE, 8,
       k22007},
      {"date of text, 30 February", [](auto& t) { return t.text("2001-02-30"); }, SQL_C_DATE, 8,
       k22007},
      {"date of text with more after it", [](auto& t) { return t.text("2001-02-03 10:00"); },
       SQL_C_DATE, 8, k22007},
      {"date of an escape literal", [](auto& t) { return t.text("{d '2001-02-03'}"); }, SQL_C_DATE,
       8, {date_bytes(2001, 2, 3), 6, 0, ""}},
      {"date of an over-long text", [](auto& t) { return t.text(std::string(300, '1')); },
       SQL_C_DATE, 8, k22018},
      {"time of a timestamp with a fraction",
       [](auto& t) { return t.timestamp(2001, 2, 3, 4, 5, 6, 7); }, SQL_C_TYPE_TIME, 8,
       {time_bytes(4, 5, 6), 6, 1, "01S07"}},
      {"time of a date", [](auto& t) { return t.date(2001, 2, 3); }, SQL_C_TIME, 8, k07006},
      {"time of text", [](auto& t) { return t.text("10:30:00"); }, SQL_C_TYPE_TIME, 8,
       {time_bytes(10, 30, 0), 6, 0, ""}},
      {"time of text, minute 60", [](auto& t) { return t.text("10:60:00"); }, SQL_C_TIME, 8,
       k22007},
      {"time of text with two fields", [](auto& t) { return t.text("10:30"); }, SQL_C_TIME, 8,
       k22007},
      {"timestamp of a date", [](auto& t) { return t.date(2001, 2, 3); }, SQL_C_TYPE_TIMESTAMP, 16,
       {timestamp_bytes(2001, 2, 3, 0, 0, 0, 0), 16, 0, ""}},
      {"timestamp of text", [](auto& t) { return t.text("2001-02-03 04:05:06"); },
       SQL_C_TYPE_TIMESTAMP, 16, {timestamp_bytes(2001, 2, 3, 4, 5, 6, 0), 16, 0, ""}},
      {"timestamp of text with a fraction", [](auto& t) { return t.text("2001-02-03 04:05:06.5"); },
       SQL_C_TYPE_TIMESTAMP, 16, {timestamp_bytes(2001, 2, 3, 4, 5, 6, 500000000), 16, 0, ""}},
      {"timestamp of a date text", [](auto& t) { return t.text("2001-02-03"); },
       SQL_C_TYPE_TIMESTAMP, 16, {timestamp_bytes(2001, 2, 3, 0, 0, 0, 0), 16, 0, ""}},
      {"timestamp of text abc", [](auto& t) { return t.text("abc"); }, SQL_C_TYPE_TIMESTAMP, 16,
       k22007},
      {"timestamp of a timestamp",
       [](auto& t) { return t.timestamp(2001, 2, 3, 4, 5, 6, 7); }, SQL_C_TIMESTAMP, 16,
       {timestamp_bytes(2001, 2, 3, 4, 5, 6, 7), 16, 0, ""}},

      // Intervals.
      {"YEAR of integer -5", [](auto& t) { return t.integer(-5); }, SQL_C_INTERVAL_YEAR, 28,
       {interval_bytes(SQL_IS_YEAR, true, 5), 28, 0, ""}},
      {"YEAR TO MONTH of integer 5", [](auto& t) { return t.integer(5); },
       SQL_C_INTERVAL_YEAR_TO_MONTH, 28, k22015},
      {"DAY of bigint 2^32", [](auto& t) { return t.big(4294967296LL); }, SQL_C_INTERVAL_DAY, 28,
       k22015},
      {"MONTH of 30 months", [](auto& t) { return t.interval(SQL_IS_MONTH, false, 0, 30); },
       SQL_C_INTERVAL_MONTH, 28, {interval_bytes(SQL_IS_MONTH, false, 0, 30), 28, 0, ""}},
      {"YEAR TO MONTH of 30 months", [](auto& t) { return t.interval(SQL_IS_MONTH, false, 0, 30); },
       SQL_C_INTERVAL_YEAR_TO_MONTH, 28,
       {interval_bytes(SQL_IS_YEAR_TO_MONTH, false, 2, 6), 28, 0, ""}},
      {"YEAR of 30 months", [](auto& t) { return t.interval(SQL_IS_MONTH, false, 0, 30); },
       SQL_C_INTERVAL_YEAR, 28, {"", kUntouched, -1, "01004"}},
      {"YEAR of 24 months", [](auto& t) { return t.interval(SQL_IS_MONTH, true, 0, 24); },
       SQL_C_INTERVAL_YEAR, 28, {interval_bytes(SQL_IS_YEAR, true, 2), 28, 0, ""}},
      {"DAY TO SECOND of 1 01:01:01.5",
       [](auto& t) { return t.interval(SQL_IS_DAY_TO_SECOND, false, 1, 1, 1, 1, 500000000); },
       SQL_C_INTERVAL_DAY_TO_SECOND, 28,
       {interval_bytes(SQL_IS_DAY_TO_SECOND, false, 1, 1, 1, 1, 500000000), 28, 0, ""}},
      {"HOUR TO SECOND of 1 01:01:01.5",
       [](auto& t) { return t.interval(SQL_IS_DAY_TO_SECOND, false, 1, 1, 1, 1, 500000000); },
       SQL_C_INTERVAL_HOUR_TO_SECOND, 28,
       {interval_bytes(SQL_IS_HOUR_TO_SECOND, false, 0, 25, 1, 1, 500000000), 28, 0, ""}},
      {"SECOND of 1 01:01:01.5",
       [](auto& t) { return t.interval(SQL_IS_DAY_TO_SECOND, false, 1, 1, 1, 1, 500000000); },
       SQL_C_INTERVAL_SECOND, 28,
       {interval_bytes(SQL_IS_SECOND, false, 0, 0, 0, 90061, 500000000), 28, 0, ""}},
      {"DAY of 1 01:01:01.5",
       [](auto& t) { return t.interval(SQL_IS_DAY_TO_SECOND, false, 1, 1, 1, 1, 500000000); },
       SQL_C_INTERVAL_DAY, 28, {"", kUntouched, -1, "01004"}},
      {"HOUR of DAY 2", [](auto& t) { return t.interval(SQL_IS_DAY, false, 2); },
       SQL_C_INTERVAL_HOUR, 28, {interval_bytes(SQL_IS_HOUR, false, 0, 48), 28, 0, ""}},
      {"MINUTE of 2:00.5",
       [](auto& t) { return t.interval(SQL_IS_MINUTE_TO_SECOND, false, 0, 0, 2, 0, 500000000); },
       SQL_C_INTERVAL_MINUTE, 28, {interval_bytes(SQL_IS_MINUTE, false, 0, 0, 2), 28, 1, "01S07"}},
      {"MONTH of a day-time interval", [](auto& t) { return t.interval(SQL_IS_DAY, false, 2); },
       SQL_C_INTERVAL_MONTH, 28, k07006},
      {"DAY of a year-month interval", [](auto& t) { return t.interval(SQL_IS_YEAR, false, 2); },
       SQL_C_INTERVAL_DAY, 28, k07006},
      {"MINUTE of negative 2:30", [](auto& t) { return t.interval(SQL_IS_HOUR_TO_MINUTE, true, 0, 2, 30); },
       SQL_C_INTERVAL_MINUTE, 28, {interval_bytes(SQL_IS_MINUTE, true, 0, 0, 150), 28, 0, ""}},
      {"DAY TO SECOND of text", [](auto& t) { return t.text("-1 02:03:04.25"); },
       SQL_C_INTERVAL_DAY_TO_SECOND, 28,
       {interval_bytes(SQL_IS_DAY_TO_SECOND, true, 1, 2, 3, 4, 250000000), 28, 0, ""}},
      {"DAY TO SECOND of text without a fraction", [](auto& t) { return t.text("1 02:03:04"); },
       SQL_C_INTERVAL_DAY_TO_SECOND, 28,
       {interval_bytes(SQL_IS_DAY_TO_SECOND, false, 1, 2, 3, 4, 0), 28, 0, ""}},
      {"DAY TO SECOND of text, hour 24", [](auto& t) { return t.text("1 24:00:00"); },
       SQL_C_INTERVAL_DAY_TO_SECOND, 28, kBadInterval},
      {"YEAR TO MONTH of text 5-0", [](auto& t) { return t.text("5-0"); },
       SQL_C_INTERVAL_YEAR_TO_MONTH, 28, {interval_bytes(SQL_IS_YEAR_TO_MONTH, false, 5, 0), 28, 0, ""}},
      {"YEAR TO MONTH of text 5-12", [](auto& t) { return t.text("5-12"); },
       SQL_C_INTERVAL_YEAR_TO_MONTH, 28, kBadInterval},
      {"YEAR of text -5", [](auto& t) { return t.text("-5"); }, SQL_C_INTERVAL_YEAR, 28,
       {interval_bytes(SQL_IS_YEAR, true, 5), 28, 0, ""}},
      {"DAY of text x", [](auto& t) { return t.text("x"); }, SQL_C_INTERVAL_DAY, 28, k22015},
      {"HOUR of a DAY literal", [](auto& t) { return t.text("{INTERVAL '2' DAY}"); },
       SQL_C_INTERVAL_HOUR, 28, {interval_bytes(SQL_IS_HOUR, false, 0, 48), 28, 0, ""}},
      {"interval of a double", [](auto& t) { return t.dbl(1); }, SQL_C_INTERVAL_DAY, 28, k07006},

      // SQL_C_DEFAULT takes the column's SQL type; unknown C types are refused.
      {"default of a DECIMAL column", [](auto& t) { return t.numeric(1250, 2); }, SQL_C_DEFAULT, 16,
       {"12.5\0"s, 4, 0, ""}, SQL_DECIMAL},
      {"default of a FLOAT column", [](auto& t) { return t.dbl(1.5); }, SQL_C_DEFAULT, 16,
       {f32(1.5f), 4, 0, ""}, SQL_FLOAT},
      {"default of an INTEGER column", [](auto& t) { return t.integer(7); }, SQL_C_DEFAULT, 16,
       {i32(7), 4, 0, ""}, SQL_INTEGER},
      {"default of a BIGINT column", [](auto& t) { return t.big(-7); }, SQL_C_DEFAULT, 16,
       {"-7\0"s, 2, 0, ""}, SQL_BIGINT},
      {"default of a WVARCHAR column", [](auto& t) { return t.text("a"); }, SQL_C_DEFAULT, 16,
       k07006, SQL_WVARCHAR},
      {"C type not served", [](auto& t) { return t.integer(1); }, SQL_C_GUID, 16, k07006},
      // UTF-16, each stored byte one character; lengths in bytes.
      {"wchar of 1", [](auto& t) { return t.integer(1); }, SQL_C_WCHAR, 16, {"1\0\0\0"s, 2, 0, ""}},
      {"wchar of a text", [](auto& t) { return t.text("\xfc" "b"); }, SQL_C_WCHAR, 16,
       {"\xfc\0b\0\0\0"s, 4, 0, ""}},
      {"wchar cut to its buffer", [](auto& t) { return t.text("abc"); }, SQL_C_WCHAR, 6,
       {"a\0b\0\0\0"s, 6, 1, "01004"}},
      // Long texts whichever room the narrow text takes on the way.
      {"wchar of a long text, whole", [](auto& t) { return t.text(std::string(450, 'q')); }, SQL_C_WCHAR, 1000,
       {wide(std::string(450, 'q')) + "\0\0"s, 900, 0, ""}},
      {"wchar of a long text cut at 400 characters", [](auto& t) { return t.text(std::string(450, 'q')); },
       SQL_C_WCHAR, 800, {wide(std::string(399, 'q')) + "\0\0"s, 900, 1, "01004"}},
      {"wchar of a long text cut at 401 characters", [](auto& t) { return t.text(std::string(450, 'q')); },
       SQL_C_WCHAR, 803, {wide(std::string(400, 'q')) + "\0\0"s, 900, 1, "01004"}},
  };
  // Interval rows regroup the value into the target's fields: 1 01:01:01.5 as SECOND is 86400 +
  // 3600 + 60 + 1 = 90061 with the fraction kept, and 30 months as YEAR TO MONTH is 2 and 6.
  // Losing a fraction is a warning, as 2:00.5 gives MINUTE 2 with 01S07. Losing a whole field
  // refuses the delivery: 30 months as YEAR returns -1 with 01004 and writes nothing, while 24
  // months gives 2.
  for (const Case& c : cases) {
    // Each row makes a new value, so no delivery position carries over from the row before. In the
    // row SECOND 40000.5 as SQL_C_SSHORT the states are "01S07,22003": the fraction warning is
    // posted before the range check refuses, and both remain.
    expect_delivery(deliver(c.make(*this), c.c_type, c.size, c.sql_type), c.want, c.name);
  }
}

// One value read by repeated calls with the same C type and buffer size. A max_length of 0 sets no
// limit; any other value shortens what the value as a whole may deliver, not one piece.
struct PieceCase {
  const char* name;
  Maker make;
  SQLSMALLINT c_type;
  SQLLEN size;
  SQLULEN max_length;
  std::vector<Delivery> pieces;  // in order; the last is the call that finds the end
};

// Repeats a delivery on the same value until it answers SQL_NO_DATA. The length is what was left
// before the call, not what the call wrote: "abcdefghij" in 4-byte buffers reports 10, 7, 4 and 1,
// since three characters and a NUL fit each time. The last piece returns 0 without a warning, and
// the call after it leaves the length untouched.
TEST_F(ValueConversionTest, PiecewiseDelivery) {
  const std::string long_text = "The quick brown fox jumps";  // 25 characters
  // Binary targets have no terminator, so 4 bytes take four: lengths 10, 6, 2. Hex moves by whole
  // bytes: a 5-byte buffer takes two of them as "01AB", and a maximum of 5 digits is cut to the 4
  // of "0102". With a maximum of 5, ten characters count as five from the start, so the lengths
  // are 5 and then 2. An empty value is still delivered once, with length 0, before the end is
  // reported.
  const PieceCase cases[] = {
      {"ten characters into 4 bytes", [](auto& t) { return t.text("abcdefghij"); }, SQL_C_CHAR, 4, 0,
       {{"abc\0"s, 10, 1, "01004"},
        {"def\0"s, 7, 1, "01004"},
        {"ghi\0"s, 4, 1, "01004"},
        {"j\0"s, 1, 0, ""},
        {"", kUntouched, SQL_NO_DATA, ""}}},
      {"long text 7 bytes at a time", [&](auto& t) { return t.text(long_text); }, SQL_C_CHAR, 7, 0,
       {{"The qu\0"s, 25, 1, "01004"},
        {"ick br\0"s, 19, 1, "01004"},
        {"own fo\0"s, 13, 1, "01004"},
        {"x jump\0"s, 7, 1, "01004"},
        {"s\0"s, 1, 0, ""},
        {"", kUntouched, SQL_NO_DATA, ""}}},
      {"long character data 7 bytes at a time",
       [&](auto& t) { return t.long_data(long_text, false); }, SQL_C_CHAR, 7, 0,
       {{"The qu\0"s, 25, 1, "01004"},
        {"ick br\0"s, 19, 1, "01004"},
        {"own fo\0"s, 13, 1, "01004"},
        {"x jump\0"s, 7, 1, "01004"},
        {"s\0"s, 1, 0, ""},
        {"", kUntouched, SQL_NO_DATA, ""}}},
      {"binary as hex into 5 bytes", [](auto& t) { return t.binary("\x01\xab\xff"); }, SQL_C_CHAR,
       5, 0,
       {{"01AB\0"s, 6, 1, "01004"}, {"FF\0"s, 2, 0, ""}, {"", kUntouched, SQL_NO_DATA, ""}}},
      {"long binary as hex into 5 bytes",
       [](auto& t) { return t.long_data("\x01\xab\xff", true); }, SQL_C_CHAR, 5, 0,
       {{"01AB\0"s, 6, 1, "01004"}, {"FF\0"s, 2, 0, ""}, {"", kUntouched, SQL_NO_DATA, ""}}},
      {"empty text once", [](auto& t) { return t.text(""); }, SQL_C_CHAR, 4, 0,
       {{"\0"s, 0, 0, ""}, {"", kUntouched, SQL_NO_DATA, ""}}},
      {"empty binary once", [](auto& t) { return t.binary(""); }, SQL_C_CHAR, 4, 0,
       {{"\0"s, 0, 0, ""}, {"", kUntouched, SQL_NO_DATA, ""}}},
      {"empty long text once", [](auto& t) { return t.long_data("", false); }, SQL_C_CHAR, 4, 0,
       {{"\0"s, 0, 0, ""}, {"", kUntouched, SQL_NO_DATA, ""}}},
      {"maximum length ends the text", [](auto& t) { return t.text("abcdefghij"); }, SQL_C_CHAR, 4, 5,
       {{"abc\0"s, 5, 1, "01004"}, {"de\0"s, 2, 0, ""}, {"", kUntouched, SQL_NO_DATA, ""}}},
      {"binary of 4 bytes into 3", [](auto& t) { return t.binary("\x01\x02\x03\x04"); },
       SQL_C_BINARY, 3, 0,
       {{"\x01\x02\x03", 4, 1, "01004"}, {"\x04", 1, 0, ""}, {"", kUntouched, SQL_NO_DATA, ""}}},
      {"text as binary into 4", [](auto& t) { return t.text("abcdefghij"); }, SQL_C_BINARY, 4, 0,
       {{"abcd", 10, 1, "01004"},
        {"efgh", 6, 1, "01004"},
        {"ij", 2, 0, ""},
        {"", kUntouched, SQL_NO_DATA, ""}}},
      {"long binary as binary into 4",
       [](auto& t) { return t.long_data("\x01\x02\x03\x04\x05\x06", true); }, SQL_C_BINARY, 4, 0,
       {{"\x01\x02\x03\x04", 6, 1, "01004"},
        {"\x05\x06", 2, 0, ""},
        {"", kUntouched, SQL_NO_DATA, ""}}},
      {"empty binary as binary once", [](auto& t) { return t.binary(""); }, SQL_C_BINARY, 4, 0,
       {{"", 0, 0, ""}, {"", kUntouched, SQL_NO_DATA, ""}}},
      {"maximum length caps binary", [](auto& t) { return t.binary("\x01\x02\x03\x04"); },
       SQL_C_BINARY, 16, 2, {{"\x01\x02", 2, 0, ""}, {"", kUntouched, SQL_NO_DATA, ""}}},
      {"maximum length in whole bytes of hex", [](auto& t) { return t.binary("\x01\x02\x03"); },
       SQL_C_CHAR, 16, 5, {{"0102\0"s, 4, 0, ""}, {"", kUntouched, SQL_NO_DATA, ""}}},
  };
  for (const PieceCase& c : cases) {
    // Set for every case, including those with 0, so the limit of one case does not reach the
    // next.
    stmt_->max_length = c.max_length;
    // Made once, outside the loop over the pieces: the position reached is kept with the value, so
    // a new value for each call would start at the first piece again.
    Value* v = c.make(*this);
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      // deliver() puts the same value back into the column, and that must not restart it. The
      // piece number in the message counts from 1.
      expect_delivery(deliver(v, c.c_type, c.size), c.pieces[i],
                      std::string(c.name) + ", piece " + std::to_string(i + 1));
    }
  }
}

// A call that copies nothing only learns the length: the next call with a
// real buffer starts at the beginning.
TEST_F(ValueConversionTest, LengthOnlyCallConsumesNothing) {
  // One maker for each way character output is produced: stored text, bytes turned into hex, and
  // long data.
  const Maker makers[] = {
      [](auto& t) { return t.text("abcd"); },
      [](auto& t) { return t.binary("\x01\x02"); },
      [](auto& t) { return t.long_data("abcd", false); },
  };
  // The two binary bytes become four hex digits, so the three values share the length 4 and the
  // checks below need no separate numbers.
  const std::string first[] = {"abcd\0"s, "0102\0"s, "abcd\0"s};
  for (std::size_t i = 0; i < 3; ++i) {
    Value* v = makers[i](*this);
    SQLLEN length = 0;
    clear();
    // The column is set by hand because deliver() passes a real buffer, and this call needs a null
    // target.
    column(1).value = v;
    // The stated size of 16 would hold the whole text, yet with a null target nothing can be
    // copied. Text and binary answer 0 here, while long data answers 1; the length is 4 for each
    // of them.
    EXPECT_EQ(extract_data(stmt_, 1, SQL_C_CHAR, 0, nullptr, 16, &length, &length, 0), i == 2 ? 1 : 0) << i;
    EXPECT_EQ(length, 4) << i;
    // A second way to copy nothing: a real pointer with size 0. It is reported as a cut with
    // 01004, and it too must leave the position at the start, which the next call shows by
    // returning the complete text.
    expect_delivery(deliver(v, SQL_C_CHAR, 0), {"", 4, 1, "01004"}, "buffer length 0");
    expect_delivery(deliver(v, SQL_C_CHAR, 16), {first[i], 4, 0, ""}, "then a real buffer");
  }
}

// A NULL value is reported through the indicator whatever the C type, and
// nothing else is written; without an indicator it is refused.
TEST_F(ValueConversionTest, NullValues) {
  // The list mixes families on purpose: for a value that is not NULL, some of these could not be
  // made from an integer at all.
  const SQLSMALLINT c_types[] = {SQL_C_CHAR, SQL_C_SLONG, SQL_C_TYPE_DATE, SQL_C_BINARY,
                                 SQL_C_INTERVAL_DAY, SQL_C_WCHAR};
  for (const SQLSMALLINT c_type : c_types) {
    // The same integer NULL serves every C type. An integer as SQL_C_TYPE_DATE is otherwise
    // refused with 07006, so success here shows that NULL is settled before the pair of types is
    // looked at.
    column(1).value = null_value(TW_VALUE_INTEGER);
    unsigned char target[8];
    std::memset(target, kFill, sizeof target);
    // Indicator and length are separate variables here, unlike in deliver(). With one variable,
    // writing SQL_NULL_DATA would hide whether the length output had been touched.
    SQLLEN indicator = 0;
    SQLLEN length = kUntouched;
    clear();
    EXPECT_EQ(extract_data(stmt_, 1, c_type, 0, target, 8, &indicator, &length, 1), 0) << c_type;
    EXPECT_EQ(indicator, SQL_NULL_DATA) << c_type;
    EXPECT_EQ(length, kUntouched) << c_type;
    EXPECT_EQ(target[0], kFill) << c_type;
    EXPECT_EQ(states(), "") << c_type;

    clear();
    // The length pointer is still passed, which shows that it does not stand in for the indicator:
    // the call fails with 22002 and leaves the length as it was.
    EXPECT_EQ(extract_data(stmt_, 1, c_type, 0, target, 8, nullptr, &length, 1), -1) << c_type;
    EXPECT_EQ(states(), "22002") << c_type;
    EXPECT_EQ(length, kUntouched) << c_type;
  }
}

// Columns 1 .. COUNT convert; beyond it, or the bookmark when the statement
// uses none, is an invalid descriptor index.
TEST_F(ValueConversionTest, ColumnNumbers) {
  // Makes 3 the last valid column, so the cases below can try the edge itself and the first number
  // beyond it.
  set_columns(3);
  // The two columns hold different numbers, so the delivered value also tells which record was
  // read: 7 for column 3 and 12 for the bookmark in column 0.
  column(3).value = integer(7);
  column(0).value = integer(12);
  const struct {
    int32_t column;
    SQLUINTEGER use_bookmarks;
    int result;
    const char* states;
    // For refused columns this is 0, the value out starts with, so the comparison also checks that
    // a refusal leaves the target alone.
    int32_t delivered;
  } cases[] = {
      {3, SQL_UB_OFF, 0, "", 7},
      {4, SQL_UB_OFF, -1, "07009", 0},
      {-1, SQL_UB_OFF, -1, "07009", 0},
      {0, SQL_UB_OFF, -1, "07009", 0},
      {0, SQL_UB_VARIABLE, 0, "", 12},
  };
  for (const auto& c : cases) {
    // Column 0 appears twice in the cases, and this setting is the only difference between them:
    // with SQL_UB_OFF it is refused with 07009, with SQL_UB_VARIABLE it delivers 12.
    stmt_->use_bookmarks = static_cast<int32_t>(c.use_bookmarks);
    int32_t out = 0;
    SQLLEN length = 0;
    clear();
    EXPECT_EQ(extract_data(stmt_, c.column, SQL_C_SLONG, 0, &out, 4, &length, &length, 0),
              c.result)
        << c.column;
    EXPECT_EQ(states(), c.states) << c.column;
    EXPECT_EQ(out, c.delivered) << c.column;
  }
}

// A double delivered as character data is the text std::to_chars writes,
// whether it takes the direct writing of whole hundredths or the shortest
// digits search: the table through the delivery itself, then every amount
// from -10000.00 to 10000.00, hundredths at every magnitude up to 10^13 and
// pseudo-random ones through the direct writer, which declines exactly the
// doubles whose text is scientific, zero, or not whole hundredths.
TEST_F(ValueConversionTest, DoublesAsTextAreTheSameWhicheverWayTheyAreWritten) {
  // The reference text: std::to_chars without a format gives the shortest digits that read back as
  // the same double, and takes fixed notation when it is no longer than scientific. It writes no
  // NUL, so the string is built from the returned end pointer.
  const auto shortest = [](double d) {
    char text[64];
    return std::string(text, std::to_chars(text, text + sizeof text, d).ptr);
  };
  // The flag follows from the reference text. 100000 is shorter as "1e+05", so the direct writer
  // must decline it, while 1500000 and "1.5e+06" both take seven characters and the tie goes to
  // fixed notation. 2.675 has a third decimal, and 0.1 + 0.2 is 0.30000000000000004, so neither is
  // whole hundredths.
  const struct {
    double value;
    bool direct;  // written without the search
  } cases[] = {
      {1234.56, true}, {-1000.01, true}, {0.01, true}, {-0.05, true}, {0.1, true}, {12.3, true},
      {100, true}, {10000, true}, {1500000, true}, {123400000, true}, {123456789012.34, true},
      {9999999999999.99, true}, {-9999999999999.99, true}, {0.29, true},
      {100000, false}, {1e6, false}, {120000000000, false}, {1e12, false}, {1e13, false},
      {0.001, false}, {1.0 / 3, false}, {0.1 + 0.2, false}, {2.675, false}, {0.0, false}, {-0.0, false},
      {5e-324, false}, {1e300, false}, {std::numeric_limits<double>::infinity(), false},
      {std::numeric_limits<double>::quiet_NaN(), false},
  };
  for (const auto& c : cases) {
    const std::string want = shortest(c.value);
    SCOPED_TRACE(want);
    const Delivery got = deliver(dbl(c.value), SQL_C_CHAR, 64);
    // The delivered text must equal the reference for every row, whichever way it was written; the
    // direct flag plays no part in this check.
    expect_delivery(got, {want + '\0', static_cast<SQLLEN>(want.size()), SQL_SUCCESS, ""}, want);
    char direct[64];
    // cents_text answers 0 when it declines and the number of characters otherwise. Checking it
    // apart from the delivery is what shows which way was open for the value, since the delivered
    // text looks the same in both.
    EXPECT_EQ(tw::cents_text(c.value, direct) != 0, c.direct);
  }
  // Holds when the direct writer either gives exactly the reference text or had a reason to
  // decline. A wrong text and a needless refusal both fail, so the fast way can neither change
  // output nor quietly fall out of use.
  const auto check = [&](double d) {
    char direct[64];
    const int n = tw::cents_text(d, direct);
    const std::string want = shortest(d);
    if (n == 0) {
      // The reasons that count: zero, scientific notation, a magnitude of 10^13 or more, and a
      // double that is not the nearest one to a whole number of hundredths. NaN passes through the
      // last test, because it compares unequal to everything.
      return d == 0 || want.find('e') != std::string::npos || std::fabs(d) >= 1e13 ||
             std::nearbyint(d * 100) / 100 != d;
    }
    // The terminator lies outside the returned count, so it is checked separately at index n.
    return std::string(direct, static_cast<std::size_t>(n)) == want && direct[n] == '\0';
  };
  // Counts in integers and divides once, so each double is the nearest one to its amount. Adding
  // 0.01 repeatedly would build up rounding error and test other numbers. ASSERT stops at the
  // first failure instead of reporting up to two million.
  for (int64_t cents = -1000000; cents <= 1000000; ++cents) {
    ASSERT_TRUE(check(static_cast<double>(cents) / 100)) << cents;
  }
  // The powers count hundredths, so 10^15 stands for 10^13. The largest product, 1000 * 10^15 =
  // 10^18, still fits int64_t. Larger multiples pass the writer's limit on purpose, where
  // declining is the accepted answer.
  for (int64_t power = 1; power <= 1000000000000000LL; power *= 10) {
    for (int64_t k = -1000; k <= 1000; ++k) {
      ASSERT_TRUE(check(static_cast<double>(k * power) / 100)) << k << " * " << power;
      // One hundredth more than a round amount needs all its digits, so it checks long fixed texts
      // beside the short ones that may turn scientific.
      ASSERT_TRUE(check(static_cast<double>(k * power + 1) / 100)) << k << " * " << power << " + 1";
    }
  }
  // A fixed start makes the sequence the same in every run, so a failure can be repeated. The
  // multiplication below wraps modulo 2^64, which is defined for unsigned types.
  uint64_t x = 0x9E3779B97F4A7C15ULL;
  for (int i = 0; i < 200000; ++i) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    // Drops the low 14 bits, the least random ones of such a generator, and leaves 50 bits. The
    // remainder keeps the amount between 0 and 9999999999999.99, just under the direct writer's
    // limit of 10^13.
    const auto cents = static_cast<int64_t>(x >> 14) % 1000000000000000LL;
    ASSERT_TRUE(check(static_cast<double>(cents) / 100)) << cents;
  }
}

// A column delivery takes a shorter way for the common pairs (integers,
// doubles, dates and text as SQL_C_CHAR, integers and doubles as SQL_C_SLONG
// and SQL_C_DOUBLE); each pair at every buffer size around its edges, with
// and without SQL_ATTR_MAX_LENGTH, a null target and a second call, leaves
// what the converter of the C type leaves, but for the second call after a
// value given in one piece, which finds nothing left.
TEST_F(ValueConversionTest, ColumnDeliveriesEqualTheConverterOfTheCType) {
  // Makers and not values, because a delivery moves the position kept in the value and each run
  // must begin with an unread one. Besides the common types the list holds extreme integers,
  // infinity, a date with impossible fields and a text with a NUL inside. NUMERIC and TIME are not
  // among the common pairs, and must agree as well.
  const std::vector<Maker> values = {
      [](ConversionTest& t) { return t.integer(0); },
      [](ConversionTest& t) { return t.integer(-7); },
      [](ConversionTest& t) { return t.integer(1234567890); },
      [](ConversionTest& t) { return t.integer(std::numeric_limits<int32_t>::min()); },
      [](ConversionTest& t) { return t.integer(std::numeric_limits<int32_t>::max()); },
      [](ConversionTest& t) { return t.integer(1, TW_VALUE_BIT); },
      [](ConversionTest& t) { return t.dbl(0.0); },
      [](ConversionTest& t) { return t.dbl(-1234.56); },
      [](ConversionTest& t) { return t.dbl(0.1); },
      [](ConversionTest& t) { return t.dbl(-1.2345678901234567e-300); },
      [](ConversionTest& t) { return t.dbl(std::numeric_limits<double>::infinity()); },
      [](ConversionTest& t) { return t.date(2024, 2, 29); },
      [](ConversionTest& t) { return t.date(1, 1, 1); },
      [](ConversionTest& t) { return t.date(-5, 13, 40); },
      [](ConversionTest& t) { return t.text(""); },
      [](ConversionTest& t) { return t.text("x"); },
      [](ConversionTest& t) { return t.text("eleven char"); },
      [](ConversionTest& t) { return t.text("12"); },
      [](ConversionTest& t) { return t.text(std::string(450, 'w')); },
      [](ConversionTest& t) { return t.text("ab\0cd"s); },
      [](ConversionTest& t) { return t.numeric(12345, 2); },
      [](ConversionTest& t) { return t.time(1, 2, 3); },
  };
  using Converter = int (*)(engine_statement*, void*, SQLLEN, SQLLEN*, Value*);
  // Pairs each C type with the function that converts to it directly. SQL_C_SLONG and SQL_C_LONG
  // are two codes for the same target, so both name extract_slong.
  const struct {
    SQLSMALLINT c_type;
    Converter converter;
  } targets[] = {
      {SQL_C_CHAR, extract_string},
      {SQL_C_SLONG, extract_slong},
      {SQL_C_LONG, extract_slong},
      {SQL_C_DOUBLE, extract_double},
  };
  // The edges come from text lengths plus the terminator. A date of 10 characters needs 11 bytes,
  // -2147483648 with 11 characters needs 12, and -1.2345678901234567e-300 with 24 needs 25. The
  // text of 450 characters is cut at 399 to 401 and fits whole in 460.
  const SQLLEN sizes[] = {0, 1, 2, 3, 10, 11, 12, 13, 24, 25, 399, 400, 401, 460};
  // What a call leaves behind, including the position inside the value. Two ways that return the
  // same text but leave different positions would part at the next call, so the position is
  // compared too.
  struct Outcome {
    int result;
    SQLLEN length;
    std::vector<unsigned char> buffer;
    int32_t piece_offset;
    std::string states;
  };
  // Two calls in a row on a new value, as an application reading a column in
  // pieces makes them; deliver(value, target, &length) makes one.
  auto twice = [&](const Maker& make, SQLLEN size, bool null_target, const auto& deliver) {
    Value* v = make(*this);
    // Filled once for both calls, not before each. The second call therefore works on top of the
    // first one's bytes, and a call that should write nothing must leave them standing. The guard
    // also gives room for a fixed-size value when size is smaller than that value.
    std::vector<unsigned char> buffer(static_cast<std::size_t>(size) + kGuard, kFill);
    std::vector<Outcome> out;
    for (int call = 0; call < 2; ++call) {
      clear();
      SQLLEN length = kUntouched;
      const int r = deliver(v, null_target ? nullptr : buffer.data(), &length);
      // Stores copies, so the first outcome keeps its buffer and position as they were before the
      // second call changed them.
      out.push_back({r, length, buffer, v->piece_offset, states()});
    }
    return out;
  };
  for (std::size_t value = 0; value < values.size(); ++value) {
    for (const auto& target : targets) {
      for (const SQLLEN size : sizes) {
        // A maximum of 5 cuts the longer texts at a place unrelated to the buffer size, which
        // checks that the shorter way honours the limit as well.
        for (const SQLULEN max_length : {SQLULEN{0}, SQLULEN{5}}) {
          for (const bool null_target : {false, true}) {
            stmt_->max_length = max_length;
            // Goes through the column, where the shorter way and the marking as delivered take
            // place. The same variable serves as indicator and length, as in deliver().
            const auto by_column = twice(values[value], size, null_target, [&](Value* v, void* out, SQLLEN* length) {
              column(1).value = v;
              return extract_data(stmt_, 1, target.c_type, 0, out, size, length, length, 0);
            });
            // The reference: the converter is called directly on a second value from the same
            // maker. No column is involved, so nothing marks the value as delivered, and a
            // repeated call converts a non-text value again.
            const auto by_converter =
                twice(values[value], size, null_target,
                      [&](Value* v, void* out, SQLLEN* length) { return target.converter(stmt_, out, size, length, v); });
            // Only text comes in pieces. Anything else that the first call
            // gave (a character of text at least, or a fixed-size value)
            // is delivered once: the column is then marked delivered and the
            // second call finds nothing and writes nothing.
            const bool pieces = target.c_type == SQL_C_CHAR && column(1).value->type == TW_VALUE_CHAR;
            // Decides whether the first call handed over anything. Character output needs size
            // above 1, since a single byte holds just the terminator. For the fixed-size targets
            // the size is not considered, so even size 0 counts when the call succeeded.
            const bool gave = !null_target && (by_column[0].result == 0 || by_column[0].result == 1) &&
                              (target.c_type != SQL_C_CHAR || size > 1);
            // Text stays out of this even when it fitted in one piece, because the converter
            // itself keeps the position for text and both ways must then agree on the second call
            // too.
            const bool once = !pieces && gave;
            for (std::size_t call = 0; call < by_column.size(); ++call) {
              const Outcome& a = by_column[call];
              const Outcome& b = by_converter[call];
              // The value is named by its index in the list above, counted from 0, and the call
              // likewise: call 0 is the first one.
              const std::string where = "value " + std::to_string(value) + ", C type " +
                                        std::to_string(target.c_type) + ", size " + std::to_string(size) +
                                        ", max " + std::to_string(max_length) +
                                        (null_target ? ", null target" : "") + ", call " + std::to_string(call);
              // The one place where the two ways are meant to differ: the converter would deliver
              // the value again, while the column answers SQL_NO_DATA. The outcome is therefore
              // checked against the first column call and not against the converter.
              if (once && call == 1) {
                EXPECT_EQ(a.result, SQL_NO_DATA) << where;
                EXPECT_EQ(a.length, kUntouched) << where;
                EXPECT_EQ(a.buffer, by_column[0].buffer) << where;
                EXPECT_EQ(a.piece_offset, -1) << where;
                EXPECT_EQ(a.states, "") << where;
                continue;
              }
              EXPECT_EQ(a.result, b.result) << where;
              EXPECT_EQ(a.length, b.length) << where;
              EXPECT_EQ(a.buffer, b.buffer) << where;
              // After a complete delivery the column path sets the position to -1, a mark the
              // converter does not set for these values. In the other cases the positions must be
              // equal.
              EXPECT_EQ(a.piece_offset, once ? -1 : b.piece_offset) << where;
              EXPECT_EQ(a.states, b.states) << where;
            }
          }
        }
      }
    }
  }
  // The loops end with a maximum of 5, so the statement is put back to having no limit.
  stmt_->max_length = 0;
}

// Checks the storage size of a column by its SQL type, through both functions that compute it.
// Character and binary types take the declared length plus one, so VARCHAR(10) gives 11. The other
// served types have a fixed size whatever is declared: DECIMAL gives 19 for any precision and REAL
// takes 8. Long and wide types give 0.
TEST(InternalLength, BySqlType) {
  const struct {
    int32_t sql_type, declared, length;
  } cases[] = {
      {SQL_VARCHAR, 10, 11}, {SQL_CHAR, 1, 2},        {SQL_BINARY, 4, 5},
      {SQL_DECIMAL, 10, 19}, {SQL_NUMERIC, 5, 19},    {SQL_BIT, 1, 4},
      {SQL_TINYINT, 0, 4},   {SQL_BIGINT, 0, 8},      {SQL_REAL, 0, 8},
      {SQL_TYPE_DATE, 0, 6}, {SQL_TIME, 0, 6},        {SQL_TYPE_TIMESTAMP, 0, 16},
      {SQL_INTERVAL_YEAR, 0, 28}, {SQL_INTERVAL_MINUTE_TO_SECOND, 0, 28},
      {SQL_LONGVARBINARY, 100, 0}, {SQL_WVARCHAR, 10, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(get_length(c.sql_type, c.declared), c.length) << c.sql_type;
    // Cleared first and then given just the type and the declared length, so the answer for a
    // record must follow from these two fields and match the one computed from the plain numbers.
    engine_descriptor_record record{};
    record.concise_type = static_cast<int16_t>(c.sql_type);
    record.octet_length = c.declared;
    EXPECT_EQ(get_length_from_field(&record), c.length) << c.sql_type;
  }
}

}  // namespace
