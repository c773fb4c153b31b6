// The conversion of fetched values to the application's C types, called in
// process over value records filled from block-fetch buffer elements: a table
// of source classes by target C types with the bytes written (and guard bytes
// behind them), the lengths, the answers and the diagnostics.
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/client/fetch_conversion.h"
#include "bridge/client/vabc.h"
#include "support/tw_date.h"
#include "support/tw_numeric.h"

namespace {

// A value no tested conversion stores as a length, and different from SQL_NULL_DATA (-1), so a
// length variable that still holds it after a call was not written.
constexpr SQLLEN kUntouched = -777;
// Fill byte for targets before a conversion; a byte that still holds it afterwards counts as not
// written.
constexpr unsigned char kGuard = 0xEE;

// One element of a block-fetch buffer and the row's length/indicator.
struct Source {
  // The C type in which the block-fetch buffer holds the column; it decides how the bytes of
  // element are read, independently of the target type a case asks for.
  int16_t c_type = SQL_C_CHAR;
  // Raw bytes of the buffer element, which may include NULs, kept in a std::string so that the
  // size travels with them.
  std::string element;
  // Room of the element without a text's terminator. It can be smaller than data_length, as in
  // over_long with 4 against 20, and then bounds what may be read.
  SQLLEN column_size = 0;
  // Length reported for the row. fill() replaces it with SQL_NULL_DATA when null is set.
  SQLLEN data_length = 0;
  int32_t scale = 0;
  // Marks the row as NULL while element keeps its bytes, so a converter that ignored the indicator
  // would deliver a visible value.
  bool null = false;
};

// Copies the object representation of a value, in the host's byte order, so that both buffer
// elements and expected results can be compared byte by byte. For structures this includes padding
// and unused union bytes.
template <typename T>
std::string bytes(const T& v) {
  // The explicit size is needed because the bytes of a number usually contain zeros, which would
  // end a C string early.
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

// Source for a fixed-size C type: column size and data length are both the size of the type. The
// scale matters for timestamps, where it sets the number of fraction digits in text.
template <typename T>
Source fixed(int16_t c_type, const T& v, int32_t scale = 0) {
  return Source{c_type, bytes(v), static_cast<SQLLEN>(sizeof v), static_cast<SQLLEN>(sizeof v), scale,
                false};
}

// A text in an element of its column size (its length when not given).
Source text(const std::string& s, SQLLEN column_size = -1) {
  // A negative size stands for "not given" and falls back to the text's own length, so a column
  // size of 0 can still be passed explicitly.
  const SQLLEN size = column_size < 0 ? static_cast<SQLLEN>(s.size()) : column_size;
  std::string element = s;
  // The element is padded with NULs to the larger of column size and text length, plus one
  // terminator. text("-1234.50", 14) gives 15 bytes: 8 characters and 7 NULs, while data_length
  // stays 8.
  element.resize(static_cast<std::size_t>(std::max<SQLLEN>(size, static_cast<SQLLEN>(s.size()))) + 1, '\0');
  return Source{SQL_C_CHAR, element, size, static_cast<SQLLEN>(s.size()), 0, false};
}

// A literal passed here becomes a string up to its first NUL, so bytes with an embedded zero must
// be passed as a std::string built with an explicit length.
Source binary(const std::string& b) {
  return Source{SQL_C_BINARY, b, static_cast<SQLLEN>(b.size()), static_cast<SQLLEN>(b.size()), 0, false};
}

// A NUL-terminated text as written to a target.
std::string z(const std::string& s) { return s + '\0'; }

// Builds a numeric through the client's own create_numeric, which answers 0 on success. EXPECT is
// used because ASSERT cannot stand in a function that returns a value; a failure is reported with
// the digits and the structure is still returned.
SQL_NUMERIC_STRUCT numeric(const char* digits, int precision, int scale) {
  SQL_NUMERIC_STRUCT n{};
  EXPECT_EQ(create_numeric(digits, &n, precision, scale), 0) << digits;
  return n;
}

// Builds a day-time interval. The fields are unsigned, so a negative interval is expressed by the
// sign member alone; fraction is in billionths of a second, so half a second is 500000000.
SQL_INTERVAL_STRUCT day_time(SQLINTERVAL type, bool negative, SQLUINTEGER day, SQLUINTEGER hour,
                             SQLUINTEGER minute, SQLUINTEGER second, SQLUINTEGER fraction) {
  SQL_INTERVAL_STRUCT i{};
  i.interval_type = type;
  i.interval_sign = negative ? SQL_TRUE : SQL_FALSE;
  i.intval.day_second = {day, hour, minute, second, fraction};
  return i;
}

// Counterpart of day_time for the other member of the union. Month is not normalized here: year 0
// with month 14 is a valid SQL_IS_MONTH interval and serves as a source for regrouping.
SQL_INTERVAL_STRUCT year_month(SQLINTERVAL type, bool negative, SQLUINTEGER year, SQLUINTEGER month) {
  SQL_INTERVAL_STRUCT i{};
  i.interval_type = type;
  i.interval_sign = negative ? SQL_TRUE : SQL_FALSE;
  i.intval.year_month = {year, month};
  return i;
}

// A statement whose row descriptor has two records: 1 a NUMERIC(12,2)
// column held as SQL_C_NUMERIC, 2 an INTEGER column held as SQL_C_LONG.
class FetchConversion : public ::testing::Test {
 protected:
  // Prepares just what extract_data is given in these tests: a statement with an empty diagnostics
  // list and a row descriptor. The descriptor is a member of the fixture and not allocated by the
  // client, so its tag is set by hand.
  void SetUp() override {
    stmt_ = allocate_statement(nullptr);
    ASSERT_NE(stmt_, nullptr);
    stmt_->errors.handle_type = 3;
    std::memcpy(ard_.tag, VABC_DESC_TAG, 4);
    // Makes room for the records before they are written below. Columns are numbered from 1, so
    // records[1] and records[2] are the two columns and count must be 2 for both to be accepted.
    ASSERT_NE(vabc_expand_desc_recs(&ard_, 2), nullptr);
    ard_.count = 2;
    ard_.records[1].concise_type = SQL_C_NUMERIC;
    ard_.records[1].precision = 12;
    ard_.records[1].scale = 2;
    ard_.records[2].concise_type = SQL_C_LONG;
    // The statement only borrows the descriptor; the fixture owns it and releases its records in
    // TearDown.
    stmt_->ard = &ard_;
  }
  // The diagnostics hang from the statement, so the list has to be cleared before the statement's
  // memory is freed.
  void TearDown() override {
    vabc_release_desc_recs(&ard_, 0, 1);
    clear_error_list(&stmt_->errors);
    std::free(stmt_);
  }

  // Refills the fixture's single record and returns its address. An earlier pointer therefore sees
  // the new value, and because set_value puts the piece offset back to 0, filling again also
  // restarts delivery in pieces. A test that needs two live records must call set_value itself.
  Value* fill(const Source& s) {
    return set_value(&record_, s.c_type, s.column_size, s.null ? SQL_NULL_DATA : s.data_length, 0,
                     s.scale, 0, s.scale, s.null ? SQL_NULL_DATA : 0, s.element.data());
  }
  // Clears the records and sets the header's return code separately, so that a check made after
  // the next call cannot be satisfied by something an earlier call left behind.
  void reset_diagnostics() {
    clear_error_list(&stmt_->errors);
    stmt_->errors.return_code = SQL_SUCCESS;
  }
  // SQLSTATE at the head of the statement's list, or an empty string when there is none, which
  // matches how Case expresses "no diagnostic".
  std::string first_state() const {
    return stmt_->errors.first != nullptr ? stmt_->errors.first->sqlstate : "";
  }

  vab_stmt* stmt_ = nullptr;
  vabc_desc ard_{};
  // The value under conversion. It also carries the offset for text delivered in pieces, so its
  // state lasts from one extract_data call to the next.
  Value record_{};
};

struct Case {
  const char* name;
  Source source;
  int16_t target_type;
  // Size of the target in bytes for text and binary. Fixed-size targets pass 0 in most rows and
  // are still written in full, so their size comes from the target type and not from this
  // argument.
  SQLLEN buffer_length;
  // In the table, 0 is SQL_SUCCESS, 1 is SQL_SUCCESS_WITH_INFO and -1 is SQL_ERROR.
  SQLRETURN answer;
  const char* sqlstate;  // "" for none
  // Includes the terminator for text. Its size is also where the guard check starts, so an empty
  // string demands that no byte of the target has changed.
  std::string written;   // the bytes at the target; empty when nothing is written
  // For cut text and binary this is the full length and not the part delivered: "abcdef" into 4
  // bytes writes "abc" and a NUL but reports 6.
  SQLLEN length;         // kUntouched when the length is not written
};

// Builds the table when the test runs, so that a failure inside numeric() is reported to that
// test. Each row is independent; a new conversion is covered by adding one.
std::vector<Case> cases() {
  const SQL_DATE_STRUCT date{2001, 8, 21};
  const SQL_TIME_STRUCT time{10, 30, 5};
  // Seconds are 0 but the fraction is not, so scales 0, 3 and 9 give no fraction, ".123" and
  // ".123456789": digits beyond the scale are cut. The time part also makes a conversion to a date
  // report 01S07.
  const SQL_TIMESTAMP_STRUCT stamp{2001, 8, 21, 10, 30, 0, 123456789};
  // Midnight plus 5 billionths. Converted to a date it gives plain success, so a lost fraction
  // alone does not count as truncation there, unlike a lost hour or minute.
  const SQL_TIMESTAMP_STRUCT midnight{2001, 8, 21, 0, 0, 0, 5};
  // As SQL_C_NUMERIC this becomes the text "-1234.5", without the trailing zero, whereas a column
  // already held as text keeps "-1234.50". Converted to a long it gives -1234 with no diagnostic,
  // although a double that loses its fraction reports 01S07.
  const SQL_NUMERIC_STRUCT money = numeric("-1234.50", 12, 2);
  const std::string twelve = "0123456789AB";
  const SQL_INTERVAL_STRUCT five_minutes = day_time(SQL_IS_MINUTE, false, 0, 0, 5, 0, 0);
  // Becomes -5 as a signed long, with the sign taken from the interval's sign member, and is
  // refused with 22003 for an unsigned long.
  const SQL_INTERVAL_STRUCT minus_five_minutes = day_time(SQL_IS_MINUTE, true, 0, 0, 5, 0, 0);
  // A leading field may exceed its usual range. As hours alone 90 minutes would lose 30 and is
  // refused with 01004 as an error; as hour to minute it regroups to 1 hour 30.
  const SQL_INTERVAL_STRUCT ninety_minutes = day_time(SQL_IS_MINUTE, false, 0, 0, 90, 0, 0);
  // A single-field interval converts to an integer, here 1 with 01S07 for the lost half second.
  const SQL_INTERVAL_STRUCT second_and_half = day_time(SQL_IS_SECOND, false, 0, 0, 0, 1, 500000000);
  // Converted to its own interval type, where the fraction must survive.
  const SQL_INTERVAL_STRUCT two_and_half = day_time(SQL_IS_SECOND, false, 0, 0, 0, 2, 500000000);
  // As days this gives 1 with 01S07: losing only a fraction of a second is a warning, while losing
  // whole minutes or months is an error.
  const SQL_INTERVAL_STRUCT day_half_second = day_time(SQL_IS_DAY_TO_SECOND, false, 1, 0, 0, 0, 500000000);
  // Two fields have no single integer value, so the conversion to a long is refused with 07006.
  const SQL_INTERVAL_STRUCT day_to_hour = day_time(SQL_IS_DAY_TO_HOUR, false, 1, 2, 0, 0, 0);
  // Regroups to 1 year 2 months. Years alone are refused because 2 months would be lost, and days
  // are refused with 07006 because months have no fixed number of days.
  const SQL_INTERVAL_STRUCT fourteen_months = year_month(SQL_IS_MONTH, false, 0, 14);
  // Regrouped to hour to second, the day joins the hours: 1 * 24 + 2 = 26, with the sign and the
  // half second kept.
  const SQL_INTERVAL_STRUCT minus_day_to_second = day_time(SQL_IS_DAY_TO_SECOND, true, 1, 2, 3, 4, 500000000);
  // Largest signed 64-bit value, 19 digits. It guards against a detour through double, which
  // cannot hold it exactly.
  const bigint max_big = tw::to_bigint(std::numeric_limits<int64_t>::max());
  // Passes the scale along with the timestamp, since the structure itself does not say how many
  // fraction digits the column has.
  auto ts_at = [](const SQL_TIMESTAMP_STRUCT& t, int32_t scale) {
    return fixed(SQL_C_TYPE_TIMESTAMP, t, scale);
  };
  // 2^32 + 1. Its low 32 bits are 1, so a conversion that merely cut the value would deliver a
  // plausible 1; the table demands 22003 and an untouched target.
  SQL_NUMERIC_STRUCT beyond_32_bits = numeric("4294967297", 10, 0);
  // The buffer holds the column's 4 bytes of a longer value.
  const Source over_long{SQL_C_BINARY, "\x01\x02\x03\x04", 4, 20, 0, false};

  // Rules the rows pin down: fractions are dropped toward zero (-3.7 becomes -3); a value out of
  // range is 22003, unreadable number text 22018, an unsupported pair of types 07006. Refused
  // conversions write neither value nor length. Hex text is cut at whole bytes: two bytes into a
  // 4-byte buffer give "01" and a NUL, leaving the fourth byte alone. A double to float reports
  // 01S07 when the value changes, so 0.1 does and 0.5 does not.
  return {
      // Text targets.
      {"int to text", fixed(SQL_C_LONG, int32_t{42}), SQL_C_CHAR, 10, 0, "", z("42"), 2},
      {"short to text", fixed(SQL_C_SHORT, int16_t{-7}), SQL_C_CHAR, 10, 0, "", z("-7"), 2},
      {"unsigned tiny to text", fixed(SQL_C_UTINYINT, uint8_t{200}), SQL_C_CHAR, 10, 0, "", z("200"), 3},
      {"signed tiny to text", fixed(SQL_C_TINYINT, int8_t{-1}), SQL_C_CHAR, 10, 0, "", z("-1"), 2},
      {"bit to text", fixed(SQL_C_BIT, uint8_t{1}), SQL_C_CHAR, 10, 0, "", z("1"), 1},
      {"double 1e-7 to text", fixed(SQL_C_DOUBLE, 1e-7), SQL_C_CHAR, 20, 0, "", z("1e-07"), 5},
      {"double 1e200 to text", fixed(SQL_C_DOUBLE, 1e200), SQL_C_CHAR, 20, 0, "", z("1e+200"), 6},
      {"double 0.1 to text", fixed(SQL_C_DOUBLE, 0.1), SQL_C_CHAR, 20, 0, "", z("0.1"), 3},
      {"float to text", fixed(SQL_C_FLOAT, 0.5f), SQL_C_CHAR, 20, 0, "", z("0.5"), 3},
      {"date to text", fixed(SQL_C_TYPE_DATE, date), SQL_C_CHAR, 20, 0, "", z("2001-08-21"), 10},
      {"time to text", fixed(SQL_C_TYPE_TIME, time), SQL_C_CHAR, 20, 0, "", z("10:30:05"), 8},
      {"timestamp scale 0 to text", ts_at(stamp, 0), SQL_C_CHAR, 40, 0, "", z("2001-08-21 10:30:00"), 19},
      {"timestamp scale 3 to text", ts_at(stamp, 3), SQL_C_CHAR, 40, 0, "", z("2001-08-21 10:30:00.123"), 23},
      {"timestamp scale 9 to text", ts_at(stamp, 9), SQL_C_CHAR, 40, 0, "",
       z("2001-08-21 10:30:00.123456789"), 29},
      {"bigint to text", fixed(SQL_C_SBIGINT, max_big), SQL_C_CHAR, 40, 0, "", z("9223372036854775807"), 19},
      {"numeric to text", fixed(SQL_C_NUMERIC, money), SQL_C_CHAR, 20, 0, "", z("-1234.5"), 7},
      {"numeric cut", fixed(SQL_C_NUMERIC, money), SQL_C_CHAR, 4, 1, "01004", z("-12"), 7},
      {"NUMERIC(12,2) text keeps sign and fraction", text("-1234.50", 14), SQL_C_CHAR, 20, 0, "",
       z("-1234.50"), 8},
      {"interval to text", fixed(SQL_C_INTERVAL_DAY_TO_SECOND, minus_day_to_second), SQL_C_CHAR, 40, 0, "",
       z("-1 02:03:04.5"), 13},
      {"text cut", text("abcdef"), SQL_C_CHAR, 4, 1, "01004", z("abc"), 6},
      {"double text cut", fixed(SQL_C_DOUBLE, 1e-7), SQL_C_CHAR, 3, 1, "01004", z("1e"), 5},
      {"empty text", text(""), SQL_C_CHAR, 4, 0, "", z(""), 0},
      {"binary to hex", binary("\x01\xab"), SQL_C_CHAR, 10, 0, "", z("01AB"), 4},
      {"binary hex cut at a whole byte", binary("\x01\xab"), SQL_C_CHAR, 4, 1, "01004", z("01"), 4},
      {"over-long binary to hex", over_long, SQL_C_CHAR, 20, 0, "", z("01020304"), 8},
      {"empty binary to text", binary(""), SQL_C_CHAR, 4, SQL_NO_DATA, "", "", kUntouched},
      {"varchar code takes text", fixed(SQL_C_LONG, int32_t{42}), SQL_VARCHAR, 10, 0, "", z("42"), 2},

      // Binary targets.
      {"int to binary", fixed(SQL_C_LONG, int32_t{5}), SQL_C_BINARY, 8, 0, "", bytes(int32_t{5}), 4},
      {"int to short binary", fixed(SQL_C_LONG, int32_t{5}), SQL_C_BINARY, 2, 1, "01004",
       bytes(int32_t{5}).substr(0, 2), 4},
      {"text to binary stops at its end", text("abc", 10), SQL_C_BINARY, 20, 0, "", "abc", 3},
      {"binary cut", binary(twelve), SQL_C_BINARY, 8, 1, "01004", twelve.substr(0, 8), 12},
      {"over-long binary stops at its column size", over_long, SQL_C_BINARY, 10, 0, "", "\x01\x02\x03\x04", 4},
      {"date to binary", fixed(SQL_C_TYPE_DATE, date), SQL_C_BINARY, 20, 0, "", bytes(date), 6},
      {"varbinary code takes binary", fixed(SQL_C_TYPE_DATE, date), SQL_VARBINARY, 20, 0, "", bytes(date), 6},

      // Integer targets.
      {"double 3.7 to short", fixed(SQL_C_DOUBLE, 3.7), SQL_C_SSHORT, 0, 1, "01S07", bytes(int16_t{3}), 2},
      {"double -3.7 to short", fixed(SQL_C_DOUBLE, -3.7), SQL_C_SHORT, 0, 1, "01S07", bytes(int16_t{-3}), 2},
      {"double 40000 to short", fixed(SQL_C_DOUBLE, 40000.0), SQL_C_SSHORT, 0, -1, "22003", "", kUntouched},
      {"int 200 to unsigned tiny", fixed(SQL_C_LONG, int32_t{200}), SQL_C_UTINYINT, 0, 0, "",
       bytes(uint8_t{200}), 1},
      {"int 200 to signed tiny", fixed(SQL_C_LONG, int32_t{200}), SQL_C_TINYINT, 0, -1, "22003", "", kUntouched},
      {"int -1 to unsigned long", fixed(SQL_C_LONG, int32_t{-1}), SQL_C_ULONG, 0, -1, "22003", "", kUntouched},
      {"int -1 to unsigned short", fixed(SQL_C_LONG, int32_t{-1}), SQL_C_USHORT, 0, -1, "22003", "", kUntouched},
      {"bigint 2^32-1 to unsigned long", fixed(SQL_C_SBIGINT, tw::to_bigint(4294967295)), SQL_C_ULONG, 0, 0,
       "", bytes(uint32_t{4294967295u}), 4},
      {"bigint 2^32 to unsigned long", fixed(SQL_C_SBIGINT, tw::to_bigint(4294967296)), SQL_C_ULONG, 0, -1,
       "22003", "", kUntouched},
      {"numeric beyond 32 bits to long", fixed(SQL_C_NUMERIC, beyond_32_bits), SQL_C_SLONG, 0, -1, "22003", "",
       kUntouched},
      {"numeric to long drops the fraction", fixed(SQL_C_NUMERIC, money), SQL_C_LONG, 0, 0, "",
       bytes(int32_t{-1234}), 4},
      {"number text to long", text(" 42 "), SQL_C_SLONG, 0, 0, "", bytes(int32_t{42}), 4},
      {"exponent text to long", text("1e3"), SQL_C_SLONG, 0, 0, "", bytes(int32_t{1000}), 4},
      {"text with a fraction to long", text("-3.70"), SQL_C_SLONG, 0, 1, "01S07", bytes(int32_t{-3}), 4},
      {"text with zero fraction to long", text("3.00"), SQL_C_SLONG, 0, 0, "", bytes(int32_t{3}), 4},
      {"digits and letters to long", text("12abc"), SQL_C_SLONG, 0, -1, "22018", "", kUntouched},
      {"letters to long", text("abc"), SQL_C_SLONG, 0, -1, "22018", "", kUntouched},
      {"empty text to long", text(""), SQL_C_SLONG, 0, -1, "22018", "", kUntouched},
      {"long text beyond 32 bits", text("99999999999"), SQL_C_SLONG, 0, -1, "22003", "", kUntouched},
      {"minutes to long", fixed(SQL_C_INTERVAL_MINUTE, five_minutes), SQL_C_SLONG, 0, 0, "",
       bytes(int32_t{5}), 4},
      {"negative minutes to long", fixed(SQL_C_INTERVAL_MINUTE, minus_five_minutes), SQL_C_SLONG, 0, 0, "",
       bytes(int32_t{-5}), 4},
      {"negative minutes to unsigned", fixed(SQL_C_INTERVAL_MINUTE, minus_five_minutes), SQL_C_ULONG, 0, -1,
       "22003", "", kUntouched},
      {"day to hour to long", fixed(SQL_C_INTERVAL_DAY_TO_HOUR, day_to_hour), SQL_C_SLONG, 0, -1, "07006", "",
       kUntouched},
      {"1.5 seconds to long", fixed(SQL_C_INTERVAL_SECOND, second_and_half), SQL_C_SLONG, 0, 1, "01S07",
       bytes(int32_t{1}), 4},
      {"binary to long", binary("\x01"), SQL_C_SLONG, 0, -1, "07006", "", kUntouched},
      {"date to long", fixed(SQL_C_TYPE_DATE, date), SQL_C_SLONG, 0, -1, "07006", "", kUntouched},

      // 64-bit integers.
      {"double -2.5 to bigint", fixed(SQL_C_DOUBLE, -2.5), SQL_C_SBIGINT, 0, 1, "01S07", bytes(int64_t{-2}), 8},
      {"double 1e19 to bigint", fixed(SQL_C_DOUBLE, 1e19), SQL_C_SBIGINT, 0, -1, "22003", "", kUntouched},
      {"largest bigint text", text("9223372036854775807"), SQL_C_UBIGINT, 0, 0, "",
       bytes(std::numeric_limits<int64_t>::max()), 8},
      {"numeric beyond 64 bits to bigint", fixed(SQL_C_NUMERIC, numeric("99999999999999999999", 20, 0)),
       SQL_C_SBIGINT, 0, -1, "22003", "", kUntouched},
      {"bigint text beyond 64 bits", text("9223372036854775808"), SQL_C_SBIGINT, 0, -1, "22003", "", kUntouched},
      {"bigint code takes bigint", fixed(SQL_C_LONG, int32_t{-9}), SQL_BIGINT, 0, 0, "", bytes(int64_t{-9}), 8},

      // Floating-point targets.
      {"text 1e-7 to double", text("1e-7"), SQL_C_DOUBLE, 0, 0, "", bytes(1e-7), 8},
      {"letters to double", text("x"), SQL_C_DOUBLE, 0, -1, "22018", "", kUntouched},
      {"text beyond doubles", text("1e999"), SQL_C_DOUBLE, 0, -1, "22003", "", kUntouched},
      {"numeric to double", fixed(SQL_C_NUMERIC, money), SQL_C_DOUBLE, 0, 0, "", bytes(-1234.5), 8},
      {"bigint to double", fixed(SQL_C_SBIGINT, tw::to_bigint(-3)), SQL_C_DOUBLE, 0, 0, "", bytes(-3.0), 8},
      {"interval to double", fixed(SQL_C_INTERVAL_MINUTE, five_minutes), SQL_C_DOUBLE, 0, -1, "07006", "",
       kUntouched},
      {"double 1e200 to float", fixed(SQL_C_DOUBLE, 1e200), SQL_C_FLOAT, 0, -1, "22003", "", kUntouched},
      {"double 0.1 to float", fixed(SQL_C_DOUBLE, 0.1), SQL_C_FLOAT, 0, 1, "01S07", bytes(0.1f), 4},
      {"double 0.5 to float", fixed(SQL_C_DOUBLE, 0.5), SQL_FLOAT, 0, 0, "", bytes(0.5f), 4},

      // Bit.
      {"double 1.5 to bit", fixed(SQL_C_DOUBLE, 1.5), SQL_C_BIT, 0, 1, "01S07", bytes(uint8_t{1}), 1},
      {"double 0.5 to bit", fixed(SQL_C_DOUBLE, 0.5), SQL_C_BIT, 0, 1, "01S07", bytes(uint8_t{0}), 1},
      {"double 2 to bit", fixed(SQL_C_DOUBLE, 2.0), SQL_C_BIT, 0, -1, "22003", "", kUntouched},
      {"text 0.0 to bit", text("0.0"), SQL_C_BIT, 0, 0, "", bytes(uint8_t{0}), 1},
      {"text 1 to bit", text("1"), SQL_C_BIT, 0, 0, "", bytes(uint8_t{1}), 1},
      {"word to bit", text("yes"), SQL_C_BIT, 0, -1, "22018", "", kUntouched},
      {"int 2 to bit", fixed(SQL_C_LONG, int32_t{2}), SQL_C_BIT, 0, -1, "22003", "", kUntouched},
      {"date to bit", fixed(SQL_C_TYPE_DATE, date), SQL_C_BIT, 0, -1, "07006", "", kUntouched},

      // Numeric, at the row descriptor's NUMERIC(12,2).
      {"NUMERIC(12,2) text to numeric", text("-1234.50", 14), SQL_C_NUMERIC, 0, 0, "", bytes(money), 19},
      {"double to numeric", fixed(SQL_C_DOUBLE, 3.14159), SQL_C_NUMERIC, 0, 0, "",
       bytes(numeric("3.14", 12, 2)), 19},
      {"int to numeric", fixed(SQL_C_LONG, int32_t{7}), SQL_C_NUMERIC, 0, 0, "", bytes(numeric("7", 12, 2)), 19},
      {"letters to numeric", text("abc"), SQL_C_NUMERIC, 0, -1, "22018", "", kUntouched},
      {"date to numeric", fixed(SQL_C_TYPE_DATE, date), SQL_C_NUMERIC, 0, -1, "07006", "", kUntouched},

      // Dates, times and timestamps.
      {"text to date", text("2001-08-21"), SQL_C_TYPE_DATE, 0, 0, "", bytes(date), 6},
      {"month 13", text("2001-13-01"), SQL_C_TYPE_DATE, 0, -1, "22008", "", kUntouched},
      {"date without day", text("2001-08"), SQL_C_DATE, 0, -1, "22008", "", kUntouched},
      {"year beyond the structure", text("99999-01-01"), SQL_C_DATE, 0, -1, "22008", "", kUntouched},
      {"signed month", text("2001--8-21"), SQL_C_DATE, 0, -1, "22008", "", kUntouched},
      {"text to time", text("10:30:05"), SQL_C_TYPE_TIME, 0, 0, "", bytes(time), 6},
      {"hour 24", text("24:00:00"), SQL_C_TYPE_TIME, 0, -1, "22008", "", kUntouched},
      {"minute 60", text("10:60:00"), SQL_C_TIME, 0, -1, "22008", "", kUntouched},
      {"text to timestamp", text("2001-08-21 10:30:00.5"), SQL_C_TYPE_TIMESTAMP, 0, 0, "",
       bytes(SQL_TIMESTAMP_STRUCT{2001, 8, 21, 10, 30, 0, 500000000}), 16},
      {"timestamp text without fraction", text("2001-08-21 10:30:00"), SQL_C_TIMESTAMP, 0, 0, "",
       bytes(SQL_TIMESTAMP_STRUCT{2001, 8, 21, 10, 30, 0, 0}), 16},
      {"timestamp text with T", text("2001-08-21T10:30:00"), SQL_C_TYPE_TIMESTAMP, 0, -1, "22008", "",
       kUntouched},
      {"timestamp with a time to date", fixed(SQL_C_TYPE_TIMESTAMP, stamp), SQL_C_TYPE_DATE, 0, 1, "01S07",
       bytes(date), 6},
      {"midnight with a fraction to date", fixed(SQL_C_TYPE_TIMESTAMP, midnight), SQL_C_TYPE_DATE, 0, 0, "",
       bytes(date), 6},
      {"timestamp with a fraction to time", fixed(SQL_C_TYPE_TIMESTAMP, stamp), SQL_C_TYPE_TIME, 0, 1, "01S07",
       bytes(SQL_TIME_STRUCT{10, 30, 0}), 6},
      {"date to time", fixed(SQL_C_TYPE_DATE, date), SQL_C_TYPE_TIME, 0, -1, "07006", "", kUntouched},
      {"date to timestamp", fixed(SQL_C_TYPE_DATE, date), SQL_C_TYPE_TIMESTAMP, 0, 0, "",
       bytes(SQL_TIMESTAMP_STRUCT{2001, 8, 21, 0, 0, 0, 0}), 16},
      {"int to date", fixed(SQL_C_LONG, int32_t{1}), SQL_C_TYPE_DATE, 0, -1, "07006", "", kUntouched},

      // Intervals.
      {"int -5 to day", fixed(SQL_C_LONG, int32_t{-5}), SQL_C_INTERVAL_DAY, 0, 0, "",
       bytes(day_time(SQL_IS_DAY, true, 5, 0, 0, 0, 0)), 28},
      {"smallest int to day", fixed(SQL_C_LONG, std::numeric_limits<int32_t>::min()), SQL_C_INTERVAL_DAY, 0, 0,
       "", bytes(day_time(SQL_IS_DAY, true, 2147483648u, 0, 0, 0, 0)), 28},
      {"int to day to hour", fixed(SQL_C_LONG, int32_t{-5}), SQL_C_INTERVAL_DAY_TO_HOUR, 0, -1, "22015", "",
       kUntouched},
      {"bigint beyond 32 bits to day", fixed(SQL_C_SBIGINT, tw::to_bigint(4294967296)), SQL_C_INTERVAL_DAY, 0,
       -1, "22015", "", kUntouched},
      {"text to day to second", text("-3 04:05:06.25"), SQL_C_INTERVAL_DAY_TO_SECOND, 0, 0, "",
       bytes(day_time(SQL_IS_DAY_TO_SECOND, true, 3, 4, 5, 6, 250000000)), 28},
      {"text to year to month", text("1-0"), SQL_C_INTERVAL_YEAR_TO_MONTH, 0, 0, "",
       bytes(year_month(SQL_IS_YEAR_TO_MONTH, false, 1, 0)), 28},
      {"month 12 in text", text("1-12"), SQL_C_INTERVAL_YEAR_TO_MONTH, 0, -1, "22015", "", kUntouched},
      {"leading field beyond 32 bits", text("4294967296 01"), SQL_C_INTERVAL_DAY_TO_HOUR, 0, -1, "22015", "",
       kUntouched},
      {"text to hour to second", text("26:03:04.5"), SQL_C_INTERVAL_HOUR_TO_SECOND, 0, 0, "",
       bytes(day_time(SQL_IS_HOUR_TO_SECOND, false, 0, 26, 3, 4, 500000000)), 28},
      {"text to hours", text(" -7"), SQL_C_INTERVAL_HOUR, 0, 0, "",
       bytes(day_time(SQL_IS_HOUR, true, 0, 7, 0, 0, 0)), 28},
      {"letters to hours", text("abc"), SQL_C_INTERVAL_HOUR, 0, -1, "22015", "", kUntouched},
      {"14 months to years", fixed(SQL_C_INTERVAL_MONTH, fourteen_months), SQL_C_INTERVAL_YEAR, 0, -1, "01004",
       "", kUntouched},
      {"14 months to year to month", fixed(SQL_C_INTERVAL_MONTH, fourteen_months),
       SQL_C_INTERVAL_YEAR_TO_MONTH, 0, 0, "", bytes(year_month(SQL_IS_YEAR_TO_MONTH, false, 1, 2)), 28},
      {"90 minutes to hours", fixed(SQL_C_INTERVAL_MINUTE, ninety_minutes), SQL_C_INTERVAL_HOUR, 0, -1, "01004",
       "", kUntouched},
      {"90 minutes to hour to minute", fixed(SQL_C_INTERVAL_MINUTE, ninety_minutes),
       SQL_C_INTERVAL_HOUR_TO_MINUTE, 0, 0, "", bytes(day_time(SQL_IS_HOUR_TO_MINUTE, false, 0, 1, 30, 0, 0)),
       28},
      {"2.5 seconds to seconds", fixed(SQL_C_INTERVAL_SECOND, two_and_half), SQL_C_INTERVAL_SECOND, 0, 0, "",
       bytes(two_and_half), 28},
      {"a day and half a second to days", fixed(SQL_C_INTERVAL_DAY_TO_SECOND, day_half_second),
       SQL_C_INTERVAL_DAY, 0, 1, "01S07", bytes(day_time(SQL_IS_DAY, false, 1, 0, 0, 0, 0)), 28},
      {"negative interval regrouped", fixed(SQL_C_INTERVAL_DAY_TO_SECOND, minus_day_to_second),
       SQL_C_INTERVAL_HOUR_TO_SECOND, 0, 0, "",
       bytes(day_time(SQL_IS_HOUR_TO_SECOND, true, 0, 26, 3, 4, 500000000)), 28},
      {"months to days", fixed(SQL_C_INTERVAL_MONTH, fourteen_months), SQL_C_INTERVAL_DAY, 0, -1, "07006", "",
       kUntouched},
      {"minutes to months", fixed(SQL_C_INTERVAL_MINUTE, five_minutes), SQL_C_INTERVAL_MONTH, 0, -1, "07006", "",
       kUntouched},
      {"double to interval", fixed(SQL_C_DOUBLE, 1.0), SQL_C_INTERVAL_DAY, 0, -1, "07006", "", kUntouched},

      // Target codes without a converter.
      {"target code 20", fixed(SQL_C_LONG, int32_t{1}), 20, 8, -1, "07006", "", kUntouched},
      {"SQL_ARD_TYPE", fixed(SQL_C_LONG, int32_t{1}), SQL_ARD_TYPE, 8, -1, "07006", "", kUntouched},
  };
}

// Runs each table row through extract_data on a freshly filled record and checks answer, length,
// bytes and diagnostics together. The rows share one statement and one record, so both are reset
// at the start of each pass.
TEST_F(FetchConversion, EverySourceClassToEveryTarget) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    reset_diagnostics();
    Value* v = fill(c.source);
    // Rows for fixed-size targets pass a buffer length of 0 but may write up to 28 bytes, so the
    // allocation is at least 32 bytes. The 16 extra bytes catch writes past the end of the longest
    // buffers.
    std::vector<unsigned char> target(static_cast<std::size_t>(std::max<SQLLEN>(c.buffer_length, 32)) + 16,
                                      kGuard);
    SQLLEN length = kUntouched;
    // Length and indicator share one variable, as an application binding a single pointer for both
    // would have it.
    const SQLRETURN answer =
        extract_data(stmt_, 1, c.target_type, 0, target.data(), c.buffer_length, &length, &length, 0, v);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(length, c.length);
    // Compared by size and not as a C string, since results hold zeros. With an empty expectation
    // this passes trivially, and the guard loop below carries the check.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(target.data()), c.written.size()), c.written);
    for (std::size_t i = c.written.size(); i < target.size(); ++i) {
      // ASSERT stops at the first overwritten byte; continuing would print a failure for each byte
      // that follows.
      ASSERT_EQ(target[i], kGuard) << "byte " << i << " past the result was written";
    }
    EXPECT_EQ(first_state(), c.sqlstate);
    // Exactly one record is expected with a state and none without, so a conversion that posts the
    // same problem twice fails here.
    EXPECT_EQ(stmt_->errors.record_count, c.sqlstate[0] != '\0' ? 1 : 0);
    if (c.answer == SQL_ERROR) {
      EXPECT_EQ(stmt_->errors.return_code, SQL_ERROR);
    }
    // Cut text and binary also set the header's return code to SQL_SUCCESS_WITH_INFO. The 01004
    // rows that answer with an error, the interval regroupings, are covered by the check above.
    if (std::string(c.sqlstate) == "01004" && c.answer != SQL_ERROR) {
      EXPECT_EQ(stmt_->errors.return_code, SQL_SUCCESS_WITH_INFO);
    }
  }
}

// Pins the text and origin fields of a diagnostic posted by a conversion, which the table does not
// compare. 3.7 to a short is used because it succeeds with a warning.
TEST_F(FetchConversion, DiagnosticsAreTheClientsOnTheStatement) {
  Value* v = fill(fixed(SQL_C_DOUBLE, 3.7));
  SQLSMALLINT out = 0;
  // Both length pointers are null: a value that is not NULL can be delivered without them.
  ASSERT_EQ(extract_data(stmt_, 1, SQL_C_SHORT, 0, &out, 0, nullptr, nullptr, 0, v), SQL_SUCCESS_WITH_INFO);
  ASSERT_NE(stmt_->errors.first, nullptr);
  EXPECT_STREQ(stmt_->errors.first->message, "[Tarnwick ODBC (Client)]Fractional truncation");
  EXPECT_STREQ(stmt_->errors.first->class_origin, "ISO 9075");
  EXPECT_STREQ(stmt_->errors.first->subclass_origin, "ODBC 3.0");
  EXPECT_EQ(stmt_->errors.first->native_error, 0);
  // A fraction dropped from a double leaves the header's return code alone.
  EXPECT_EQ(stmt_->errors.return_code, SQL_SUCCESS);
}

// A NULL answers success and stores SQL_NULL_DATA if there is an indicator, and fails with 22002
// if there is none. In both cases the target keeps its 123, even though the element still holds a
// 9.
TEST_F(FetchConversion, NullStoresTheIndicatorOrNeedsOne) {
  Source null_value = fixed(SQL_C_LONG, int32_t{9});
  null_value.null = true;
  int32_t target = 123;
  // Starts at 0, a valid length, so the later SQL_NULL_DATA must have been stored by the call.
  SQLLEN indicator = 0;
  EXPECT_EQ(extract_data(stmt_, 2, SQL_C_LONG, 0, &target, 4, &indicator, &indicator, 0, fill(null_value)),
            SQL_SUCCESS);
  EXPECT_EQ(indicator, SQL_NULL_DATA);
  EXPECT_EQ(target, 123);
  EXPECT_EQ(extract_data(stmt_, 2, SQL_C_LONG, 0, &target, 4, nullptr, nullptr, 0, fill(null_value)),
            SQL_ERROR);
  EXPECT_EQ(first_state(), "22002");
  EXPECT_EQ(target, 123);
}

// SQL_C_DEFAULT takes the target type from the column's descriptor record, so the same request
// gives different results for columns 1 and 2. The later calls cover a record that names no type
// and a column number above the count.
TEST_F(FetchConversion, DefaultTakesTheRowDescriptorsType) {
  // Column 1 is held as SQL_C_NUMERIC: delivered as text.
  char text_out[20];
  SQLLEN length = 0;
  EXPECT_EQ(extract_data(stmt_, 1, SQL_C_DEFAULT, 0, text_out, sizeof text_out, &length, &length, 0,
                         fill(fixed(SQL_C_NUMERIC, numeric("-1234.50", 12, 2)))),
            SQL_SUCCESS);
  EXPECT_STREQ(text_out, "-1234.5");
  // Column 2 is held as SQL_C_LONG: a 4-byte integer.
  int32_t n = 0;
  // The length is passed as 0 and 4 bytes are still written, because the type found in the record
  // fixes the size.
  EXPECT_EQ(extract_data(stmt_, 2, SQL_C_DEFAULT, 0, &n, 0, &length, &length, 0,
                         fill(fixed(SQL_C_LONG, int32_t{77}))),
            SQL_SUCCESS);
  EXPECT_EQ(n, 77);
  EXPECT_EQ(length, 4);
  // A record of no type of its own is refused, never dispatched again.
  ard_.records[2].concise_type = SQL_C_DEFAULT;
  // The source is 78 and not 77 again, so the check of n at the end shows that the refused call
  // wrote nothing.
  EXPECT_EQ(extract_data(stmt_, 2, SQL_C_DEFAULT, 0, &n, 0, &length, &length, 0,
                         fill(fixed(SQL_C_LONG, int32_t{78}))),
            SQL_ERROR);
  EXPECT_EQ(first_state(), "07006");
  // first_state reads the head of the list, so the 07006 has to go before the next call's state
  // can be checked.
  reset_diagnostics();
  // One above the descriptor's count.
  EXPECT_EQ(extract_data(stmt_, 3, SQL_C_LONG, 0, &n, 0, &length, &length, 0, fill(fixed(SQL_C_LONG, 1))),
            SQL_ERROR);
  EXPECT_EQ(first_state(), "07009");
  EXPECT_EQ(n, 77);
}

// Repeated calls on the same record each deliver the next part of a text until SQL_NO_DATA. A
// fresh fill or the restart argument goes back to the beginning.
TEST_F(FetchConversion, TextComesInPiecesThenNoData) {
  struct Piece {
    SQLRETURN answer;
    std::string text;
    // Length still undelivered before the call, including the part this call returns, so it falls
    // from piece to piece.
    SQLLEN length;
  };
  struct Run {
    SQLLEN buffer_length;
    std::vector<Piece> pieces;
  };
  // With 4 bytes each call has room for 3 characters and the terminator, so 10 characters report
  // 10, 7, 4 and 1. With 10 bytes one character is left over, because the terminator takes the
  // last place; 11 bytes are the least that deliver the text whole.
  const Run runs[] = {
      {4, {{1, "012", 10}, {1, "345", 7}, {1, "678", 4}, {0, "9", 1}, {SQL_NO_DATA, "", kUntouched}}},
      {10, {{1, "012345678", 10}, {0, "9", 1}, {SQL_NO_DATA, "", kUntouched}}},
      {11, {{0, "0123456789", 10}, {SQL_NO_DATA, "", kUntouched}}},
  };
  const Source ten = text("0123456789");
  for (const Run& run : runs) {
    SCOPED_TRACE(run.buffer_length);
    Value* v = fill(ten);
    for (const Piece& p : run.pieces) {
      // A new target for each piece keeps the text of an earlier one from passing as the current
      // result; the 4 extra bytes stand behind the buffer.
      std::vector<char> target(static_cast<std::size_t>(run.buffer_length) + 4, '#');
      SQLLEN length = kUntouched;
      EXPECT_EQ(extract_data(stmt_, 1, SQL_C_CHAR, 0, target.data(), run.buffer_length, &length, &length, 0, v),
                p.answer);
      EXPECT_EQ(length, p.length);
      // After SQL_NO_DATA the target holds only filler without a terminator, so it must not be
      // read as a C string.
      if (p.answer != SQL_NO_DATA) {
        EXPECT_STREQ(target.data(), p.text.c_str());
      }
      // The first byte behind the stated buffer length must survive, which catches a terminator
      // written one place too far.
      EXPECT_EQ(target[static_cast<std::size_t>(run.buffer_length)], '#');
    }
  }
  // The restart flag starts again at the beginning.
  Value* v = fill(ten);
  char small[4];
  SQLLEN length = 0;
  // Moves the offset to 3. Without the restart argument in the next call the result would be "345"
  // with a length of 7.
  extract_data(stmt_, 1, SQL_C_CHAR, 0, small, 4, &length, &length, 0, v);
  EXPECT_EQ(extract_data(stmt_, 1, SQL_C_CHAR, 0, small, 4, &length, &length, 1, v), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(small, "012");
  EXPECT_EQ(length, 10);
}

// Binary delivered as hex text also comes in pieces, but moves on by whole source bytes, so the
// two digits of a byte are never split between calls. Delivery to a binary target keeps no offset
// at all.
TEST_F(FetchConversion, HexPiecesJoinToTheWholeValue) {
  const Source five = binary(std::string("\x01\x23\x45\x67\x89", 5));
  // A piece carries (buffer length - 1) / 2 bytes: 1 for lengths 3 and 4, 2 for 5, 3 for 8 and all
  // 5 for 11. Length 4 is the case where one place stays unused.
  for (SQLLEN buffer_length : {3, 4, 5, 8, 11}) {
    SCOPED_TRACE(buffer_length);
    Value* v = fill(five);
    std::string joined;
    // The smallest buffer needs five pieces and one SQL_NO_DATA. The limit of 8 leaves room for
    // that and ends the loop if the offset should never move.
    for (int call = 0; call < 8; ++call) {
      std::vector<char> target(static_cast<std::size_t>(buffer_length), '#');
      SQLLEN length = 0;
      const SQLRETURN answer =
          extract_data(stmt_, 1, SQL_C_CHAR, 0, target.data(), buffer_length, &length, &length, 0, v);
      if (answer == SQL_NO_DATA) break;
      // Counts hex digits, not source bytes. With a buffer of 5 the calls report 10, 6 and 2.
      EXPECT_EQ(length, static_cast<SQLLEN>(10 - joined.size()));
      // Appends up to the NUL, so a piece without its terminator would bring filler into the
      // result.
      joined += target.data();
    }
    EXPECT_EQ(joined, "0123456789");
  }
  // Room for no whole byte consumes nothing.
  Value* v = fill(five);
  char two[2];
  SQLLEN length = 0;
  // Two bytes have room for one digit and the terminator, which is less than a whole source byte.
  // The second call must give the same empty text and the same 10, showing that the offset did not
  // move.
  for (int call = 0; call < 2; ++call) {
    EXPECT_EQ(extract_data(stmt_, 1, SQL_C_CHAR, 0, two, 2, &length, &length, 0, v), SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(two, "");
    EXPECT_EQ(length, 10);
  }
  // The bytes of a binary target come from the start on every call.
  const Source twelve = binary("0123456789AB");
  v = fill(twelve);
  char eight[8];
  // Both calls return the first 8 of 12 bytes and the full length 12; an advancing offset would
  // make the second call return "89AB".
  for (int call = 0; call < 2; ++call) {
    EXPECT_EQ(extract_data(stmt_, 1, SQL_C_BINARY, 0, eight, 8, &length, &length, 0, v), SQL_SUCCESS_WITH_INFO);
    // Built with an explicit size because binary results have no terminator.
    EXPECT_EQ(std::string(eight, 8), "01234567");
    EXPECT_EQ(length, 12);
  }
}

// Interleaves two records to show that each keeps its own piece offset. Both go through the same
// statement here, so an offset kept in the statement or in a global would mix them up.
TEST_F(FetchConversion, RecordsOfTwoStatementsKeepTheirOwnOffsets) {
  const Source a = text("abcdef");
  const Source b = text("uvwxyz");
  // Two local records filled through set_value, because fill() has only the fixture's one record
  // to reuse.
  Value first{};
  Value second{};
  set_value(&first, a.c_type, a.column_size, a.data_length, 0, 0, 0, 0, 0, a.element.data());
  set_value(&second, b.c_type, b.column_size, b.data_length, 0, 0, 0, 0, 0, b.element.data());
  char piece[4];
  SQLLEN length = 0;
  extract_data(stmt_, 1, SQL_C_CHAR, 0, piece, 4, &length, &length, 0, &first);
  extract_data(stmt_, 1, SQL_C_CHAR, 0, piece, 4, &length, &length, 0, &second);
  EXPECT_STREQ(piece, "uvw");
  // The first record stands at 3 after "abc", and reading the second has not changed that. The
  // remaining "def" and its terminator fill the 4 bytes exactly.
  extract_data(stmt_, 1, SQL_C_CHAR, 0, piece, 4, &length, &length, 0, &first);
  EXPECT_STREQ(piece, "def");
}

// A time has no date part, so the conversion to a timestamp supplies the current date and sets the
// fraction to 0.
TEST_F(FetchConversion, TimeToTimestampTakesTodaysDate) {
  SQL_TIMESTAMP_STRUCT out{};
  SQLLEN length = 0;
  // Read before the conversion and again after it, so the year check holds even if the year turns
  // between the two.
  const int32_t year_before = current_year();
  ASSERT_EQ(extract_data(stmt_, 1, SQL_C_TYPE_TIMESTAMP, 0, &out, 0, &length, &length, 0,
                         fill(fixed(SQL_C_TYPE_TIME, SQL_TIME_STRUCT{10, 30, 5}))),
            SQL_SUCCESS);
  EXPECT_GE(out.year, year_before);
  EXPECT_LE(out.year, current_year());
  EXPECT_EQ(out.month, current_month());
  EXPECT_EQ(out.day, current_day());
  EXPECT_EQ(out.hour, 10);
  EXPECT_EQ(out.minute, 30);
  EXPECT_EQ(out.second, 5);
  EXPECT_EQ(out.fraction, 0u);
  // Six 2-byte fields and a 4-byte fraction.
  EXPECT_EQ(length, 16);
}

// Checks set_value directly, without a statement: it chooses the value class from the buffer type
// and widens small integers into one 32-bit payload that the converters can share.
TEST(FetchConversionRecord, SetValueWidensByTheBufferType) {
  struct Widen {
    int16_t c_type;
    std::string element;
    int32_t type;
    int32_t integer;
  };
  // Signed types must keep their sign and unsigned ones must not gain one: the bytes of 65535 read
  // as signed would give -2 + 1 = -1, and those of 250 would give -6.
  const Widen table[] = {
      {SQL_C_SHORT, bytes(int16_t{-2}), TW_VALUE_INTEGER, -2},
      {SQL_C_USHORT, bytes(uint16_t{65535}), TW_VALUE_INTEGER, 65535},
      {SQL_C_STINYINT, bytes(int8_t{-3}), TW_VALUE_INTEGER, -3},
      {SQL_C_UTINYINT, bytes(uint8_t{250}), TW_VALUE_INTEGER, 250},
      {SQL_C_BIT, bytes(uint8_t{1}), TW_VALUE_BIT, 1},
      {SQL_C_ULONG, bytes(uint32_t{7}), TW_VALUE_INTEGER, 7},
  };
  Value v{};
  for (const Widen& w : table) {
    SCOPED_TRACE(w.c_type);
    // A leftover offset from an earlier row, set anew on each pass; if set_value did not clear it,
    // the next text would start in its middle.
    v.piece_offset = 5;
    // Size and length are 4 in each row although the elements are 1, 2 or 4 bytes long, so the
    // width has to come from the buffer type.
    set_value(&v, w.c_type, 4, 4, 10, 2, 10, 2, 0, w.element.data());
    EXPECT_EQ(v.type, w.type);
    EXPECT_EQ(v.payload.integer, w.integer);
    EXPECT_EQ(v.piece_offset, 0);
    EXPECT_EQ(v.null_indicator, 0);
  }
  const float f = 0.25f;
  // 0.25 is exact in both float and double, so the widened value can be compared for equality.
  set_value(&v, SQL_C_FLOAT, 4, 4, 0, 0, 0, 0, 0, &f);
  EXPECT_EQ(v.type, TW_VALUE_DOUBLE);
  EXPECT_EQ(v.payload.dbl, 0.25);
  // A buffer type without a value class is refused by every converter.
  const char guid[16] = {};
  set_value(&v, SQL_C_GUID, 16, 16, 0, 0, 0, 0, 0, guid);
  EXPECT_EQ(v.type, TW_VALUE_NO_TYPE);
  char out[40];
  // Called directly with a null first argument and a null length pointer, so the refusal must not
  // depend on either.
  EXPECT_EQ(extract_binary(nullptr, out, sizeof out, nullptr, &v), SQL_ERROR);
  // The two interval classes are kept apart because one counts in seconds and the other in months;
  // the table refuses conversions between them with 07006.
  EXPECT_EQ(map_ctype2valuetype(SQL_C_INTERVAL_MINUTE_TO_SECOND), TW_VALUE_DAY_TIME_INTERVAL);
  EXPECT_EQ(map_ctype2valuetype(SQL_C_INTERVAL_YEAR_TO_MONTH), TW_VALUE_YEAR_MONTH_INTERVAL);
}

}  // namespace
