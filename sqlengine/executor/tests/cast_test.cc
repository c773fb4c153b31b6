// CAST: the legality matrix over every pair of SQL types, a table of casts
// between the non-interval types with values at their edges, the casts to
// the thirteen interval types, and CAST expressions of SQL text evaluated
// through the connection's function table.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "sqlengine/compiler/promote_value.h"
#include "sqlengine/executor/cast.h"
#include "sqlengine/executor/engine_services.h"
#include "sqlengine/executor/tests/evaluator_fixture.h"
#include "sqlengine/executor/tests/value_render.h"
#include "support/tw_date.h"
#include "support/tw_long_buffer.h"
#include "support/tw_numeric.h"
#include "tw/engine_functions.h"
#include "tw/testing/scoped_env.h"
#include "tw/testing/temp_dir.h"

namespace {

// ---- Legality matrix ----

TEST(CanCastTypes, EveryPairOfTypes) {
  // The types are grouped by how the matrix treats them. A row below names one source group and
  // the union of its target groups, so the codes within a group must behave alike, SQL_DATE (9)
  // and SQL_TYPE_DATE (91) for example.
  const std::vector<int32_t> character = {SQL_CHAR, SQL_VARCHAR, SQL_LONGVARCHAR};
  const std::vector<int32_t> numeric = {SQL_NUMERIC, SQL_DECIMAL, SQL_INTEGER, SQL_SMALLINT,
                                        SQL_TINYINT, SQL_BIGINT,  SQL_FLOAT,   SQL_REAL,
                                        SQL_DOUBLE};
  const std::vector<int32_t> bit = {SQL_BIT};
  const std::vector<int32_t> binary = {SQL_BINARY, SQL_VARBINARY, SQL_LONGVARBINARY};
  const std::vector<int32_t> date = {SQL_DATE, SQL_TYPE_DATE};
  const std::vector<int32_t> time = {SQL_TIME, SQL_TYPE_TIME};
  const std::vector<int32_t> timestamp = {SQL_TIMESTAMP, SQL_TYPE_TIMESTAMP};
  // Codes 101 to 106 are ODBC's intervals of one field (year, month, day, hour, minute, second)
  // and 107 to 113 those spanning several. They are kept apart because numbers may be cast to the
  // first kind but not to the second.
  const std::vector<int32_t> single = {101, 102, 103, 104, 105, 106};
  const std::vector<int32_t> multi = {107, 108, 109, 110, 111, 112, 113};
  // 100 and 114 border the interval codes on both sides, so a range test that is off by one at
  // either end fails here.
  const std::vector<int32_t> unknown = {0, 999, -999, 100, 114};
  // Holds 40 codes, and the rows below use each group once as a source, so the loops check 40 x 40
  // = 1600 pairs. A new type must be added to a group and its group to this list, or it is tested
  // in one direction at most.
  std::vector<int32_t> all;
  for (const auto* group : {&character, &numeric, &bit, &binary, &date, &time, &timestamp, &single,
                            &multi, &unknown}) {
    all.insert(all.end(), group->begin(), group->end());
  }
  const auto join = [](std::initializer_list<const std::vector<int32_t>*> groups) {
    std::set<int32_t> s;
    for (const auto* g : groups) s.insert(g->begin(), g->end());
    return s;
  };
  struct Row {
    const std::vector<int32_t>* sources;
    std::set<int32_t> targets;  // every other code is refused
    // True accepts even codes that name no type, which is why 12 -> 999 gives 1. False with an
    // empty target set refuses everything, the source's own type included: 104 -> 104 gives 0.
    bool every_code;
  };
  const Row rows[] = {
      {&character, {}, true},
      {&binary, {}, true},
      {&numeric, join({&character, &numeric, &bit, &binary, &single}), false},
      {&bit, join({&character, &numeric, &bit, &binary}), false},
      {&date, join({&character, &binary, &date, &timestamp}), false},
      {&time, join({&character, &binary, &time, &timestamp}), false},
      {&timestamp, join({&character, &binary, &timestamp}), false},
      {&single, {}, false},
      {&multi, {}, false},
      {&unknown, {}, false},
  };
  for (const Row& row : rows) {
    for (int32_t from : *row.sources) {
      for (int32_t to : all) {
        const int32_t expected = row.every_code || row.targets.count(to) != 0 ? 1 : 0;
        EXPECT_EQ(can_cast_types(from, to), expected) << from << " -> " << to;
      }
    }
  }
  // The examples of the validator's use.
  EXPECT_EQ(can_cast_types(4, 91), 0);
  // Legality is one-way: a date may become a timestamp, but a timestamp may not become a date.
  // eval_cast does not repeat this check, since the "timestamp to date" case further down converts
  // such a value when called directly.
  EXPECT_EQ(can_cast_types(91, 93), 1);
  EXPECT_EQ(can_cast_types(93, 91), 0);
  EXPECT_EQ(can_cast_types(104, 1), 0);
  EXPECT_EQ(can_cast_types(12, 999), 1);
}

// ---- eval_cast on Values ----

class CastTest : public tw::testing::TempDirTest {
 protected:
  // TMPDIR is pointed at the test's own folder before anything else is made, so code that asks the
  // environment for a folder during a test gets this one. The pool must exist before the
  // statement, which is built on it.
  void SetUp() override {
    tmpdir_.emplace("TMPDIR", dir_.path().string());
    pool_ = tw_mem_alloc_handle(nullptr);
    statement_.emplace(pool_);
  }
  void TearDown() override {
    // Teardown runs in the reverse order of SetUp: the statement uses the pool, so it goes before
    // the pool is released. The Values the tests make live on the pool too and are not freed one
    // by one.
    statement_.reset();
    tw_mem_release_handle(pool_);
    tmpdir_.reset();
  }

  // The type here is the engine's value type, not an SQL type code, and the two overlap: 12 is a
  // bigint as a value type but SQL_VARCHAR as a cast target. The filler runs before make returns,
  // so helpers may capture their arguments by reference.
  Value* make(int32_t type, const std::function<void(Value*)>& fill) {
    auto* v = static_cast<Value*>(newNode(sizeof(Value), TW_KIND_VALUE, pool_));
    v->type = type;
    fill(v);
    return v;
  }
  Value* integer(int32_t n) { return make(1, [=](Value* v) { v->payload.integer = n; }); }
  Value* dbl(double d) { return make(2, [=](Value* v) { v->payload.dbl = d; }); }
  // A bit shares the integer payload, so it can be given a number other than 0 and 1. The case
  // that casts bit(5) to VARBINARY relies on this and expects the single byte 01.
  Value* bit(int32_t b) { return make(4, [=](Value* v) { v->payload.integer = b; }); }
  Value* big(int64_t n) { return make(12, [=](Value* v) { v->payload.big = tw::to_bigint(n); }); }
  Value* numeric(const char* text, int precision, int scale) {
    return make(10, [=](Value* v) {
      create_numeric(text, &v->payload.numeric, precision, scale);
      v->precision = precision;
      v->scale = scale;
    });
  }
  // The characters are copied to the pool because the argument usually dies with the calling
  // expression while the Value lives on. The copy includes the terminating zero, which the length
  // leaves out.
  Value* text(const std::string& s) {
    char* buffer = static_cast<char*>(tw_mem_alloc(pool_, s.size() + 1));
    std::memcpy(buffer, s.c_str(), s.size() + 1);
    return make(3, [=](Value* v) {
      v->payload.text = buffer;
      v->length = static_cast<int32_t>(s.size());
    });
  }
  // One byte more than the data is requested, so bytes("") still gets a buffer for the "binary
  // empty" case. Data with zero bytes inside must come as a std::string built with its length,
  // since a plain literal would end at the first zero.
  Value* bytes(const std::string& s) {
    char* buffer = static_cast<char*>(tw_mem_alloc(pool_, s.size() + 1));
    std::memcpy(buffer, s.data(), s.size());
    return make(5, [=](Value* v) {
      v->payload.data = buffer;
      v->length = static_cast<int32_t>(s.size());
      v->data_length = v->length;
    });
  }
  // The data goes into a long buffer instead of the payload, and the value type picks the buffer's
  // SQL type: 29 is used for long text and 30 for long binary in the cases below.
  Value* long_data(int32_t type, const std::string& s) {
    return make(type, [&](Value* v) {
      v->long_data = allocate_long_buffer(pool_, 0, 0, nullptr,
                                          type == TW_VALUE_LONG_CHAR ? SQL_LONGVARCHAR
                                                                     : SQL_LONGVARBINARY);
      append_to_long_buffer(v->long_data, s.data(), static_cast<SQLLEN>(s.size()));
      v->length = static_cast<int32_t>(s.size());
    });
  }
  Value* date(int y, int m, int d) {
    return make(7, [=](Value* v) {
      v->payload.date = SQL_DATE_STRUCT{static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(m),
                                        static_cast<SQLUSMALLINT>(d)};
    });
  }
  Value* time(int h, int m, int s) {
    return make(8, [=](Value* v) {
      v->payload.time = SQL_TIME_STRUCT{static_cast<SQLUSMALLINT>(h), static_cast<SQLUSMALLINT>(m),
                                        static_cast<SQLUSMALLINT>(s)};
    });
  }
  // The last argument is ODBC's fraction in billionths of a second, so 7 means seven nanoseconds
  // and half a second would be 500000000.
  Value* stamp(int y, int mo, int d, int h, int mi, int s, uint32_t f) {
    return make(9, [=](Value* v) {
      v->payload.timestamp = SQL_TIMESTAMP_STRUCT{
          static_cast<SQLSMALLINT>(y),  static_cast<SQLUSMALLINT>(mo), static_cast<SQLUSMALLINT>(d),
          static_cast<SQLUSMALLINT>(h), static_cast<SQLUSMALLINT>(mi), static_cast<SQLUSMALLINT>(s),
          f};
    });
  }
  // An interval of the code with its fields from the leading one down
  // (year, month or day, hour, minute, second, fraction).
  Value* interval(int32_t code, bool negative, std::vector<uint32_t> fields) {
    // Codes 1, 2 and 7 are year, month and year to month. They use the year_month member of the
    // union and value type 13; the other codes use day_second and value type 14. Filling the wrong
    // member would put the numbers into fields of another meaning.
    const bool ym = code == 1 || code == 2 || code == 7;
    return make(ym ? 13 : 14, [&](Value* v) {
      SQL_INTERVAL_STRUCT& iv = v->payload.interval;
      iv.interval_type = static_cast<SQLINTERVAL>(code);
      iv.interval_sign = negative ? SQL_TRUE : SQL_FALSE;
      // Fields left out become 0. Positions are fixed whatever the code: the day is first even for
      // an hour interval, so three hours are {0, 3} with code 4, and 2 minutes 5.25 seconds are
      // {0, 0, 2, 5, 250000000} with code 13.
      fields.resize(5, 0);
      if (ym) {
        iv.intval.year_month.year = fields[0];
        iv.intval.year_month.month = fields[1];
      } else {
        iv.intval.day_second.day = fields[0];
        iv.intval.day_second.hour = fields[1];
        iv.intval.day_second.minute = fields[2];
        iv.intval.day_second.second = fields[3];
        iv.intval.day_second.fraction = fields[4];
      }
    });
  }
  // The payload stays in place, so a cast that ignored the indicator would return a converted
  // value instead of NULL and fail the comparison.
  Value* null_of(Value* v) {
    v->null_indicator = -1;
    return v;
  }

  // The rendered result of CAST(source AS type(length[, scale])), or the
  // first diagnostic when the cast raised.
  std::string cast(Value* source, int32_t type, int32_t length = 0, int32_t precision = -1,
                   int32_t scale = 0) {
    // The statement is shared by all casts of a test, and first() must report a diagnostic of this
    // cast, not one left by an earlier case.
    statement_->clear();
    // A precision of -1 leaves the data type without a precision record, as for a plain NUMERIC.
    // The "no precision record" case shows the result: 2.75 becomes 2, that is, scale 0.
    sql_precision_scale ps{TW_KIND_PRECISION_SCALE, precision, scale};
    sql_data_type data_type{TW_KIND_DATA_TYPE, type, length, 0, 0, precision >= 0 ? &ps : nullptr};
    // The source is handed to eval_cast as an argument, already evaluated, so the node needs no
    // operand and carries just the target type.
    sql_cast node{TW_KIND_CAST, nullptr, &data_type};
    eval_context context{};
    context.stmt = statement_->get();
    context.pool = pool_;
    try {
      Value* v = eval_cast(reinterpret_cast<Node*>(&node), &context, source);
      // A cast can succeed and still post a note, such as a truncation, which the returned string
      // would not show; it is kept aside here. last_ lets a test look into the payload or release
      // the Value.
      last_diagnostic_ = statement_->first();
      last_ = v;
      // Both outcomes come back as one string, so a table needs a single expected column: the
      // rendered value, or the diagnostic when the cast raised. A raise leaves last_ and
      // last_diagnostic_ as they were before the call.
      return tw::testing::render_value(v);
    } catch (const tw::eval_jump&) {
      EXPECT_EQ(context.error_code, -1);
      return statement_->first();
    }
  }

  // These two are optional so that SetUp can build them when the folder and the pool exist, and
  // TearDown can end them in a chosen order instead of the order of the members.
  std::optional<tw::testing::ScopedEnv> tmpdir_;
  tw_mem_handle* pool_ = nullptr;
  std::optional<tw::testing::DiagnosedStatement> statement_;
  std::string last_diagnostic_;
  Value* last_ = nullptr;
};

// The expected rendering of a TIME cast to a timestamp: value type 9, the current date, the given
// time and a zero fraction. On 3 February 2001, today("10:11:12") gives "9:2001-02-03 10:11:12.0".
std::string today(const char* time) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "9:%04d-%02d-%02d %s.0", current_year(), current_month(),
                current_day(), time);
  return buffer;
}

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Its eight bytes as they lie in memory feed the "binary 8" case, which must read them back as
// 0.5. Taking them from a real double keeps the case independent of the machine's byte order.
constexpr double kHalf = 0.5;

// The diagnostics are compared whole, SQLSTATE and message. Underflow is expected where a binary
// source has fewer bytes than its fixed-size target needs, and overflow where the declared length
// is smaller than the source's bytes.
const char* const kUnderflow = "HY000 Underflow in CAST";
const char* const kOutOfRange = "22003 Numeric value out of range";
const char* const kNotANumber = "22018 Invalid character value for cast specification";
const char* const kOverflow = "HY000 Overflow in CAST";

TEST_F(CastTest, BetweenTheNonIntervalTypes) {
  struct Case {
    const char* name;
    Value* source;
    int32_t type;
    // Lengths matter most for the binary targets. An integer has 4 bytes: BINARY(2) overflows,
    // BINARY(6) adds two zero bytes, and VARBINARY(50) keeps just the four. BINARY(27) is one byte
    // short of the 28-byte interval structure. Length 0 sets no limit, so 300 bytes of long text
    // come through whole.
    int32_t length;
    // For NUMERIC(12,2), 2147483647 just fits: its 10 digits and the 2 of the scale make 12.
    // 123456 does not fit a precision of 3 and raises 22003.
    int32_t precision;
    // Digits beyond the scale are cut, not rounded: 123.456 at scale 2 gives 123.45, and 123.45 at
    // scale 1 gives 123.4.
    int32_t scale;
    // A value renders as its value type, a colon and its text, so "1:5" is the integer 5 and
    // "3:abc" a text. A NULL renders as "NULL:" and the type, and a cast that raises gives its
    // diagnostic.
    std::string expected;
  };
  const int32_t kNone = -1;
  // Some inputs are picked to expose a shortcut. 4294967297 is 2^32 + 1 and would turn into 1 if
  // merely cut to 32 bits, so 22003 is expected. Five long binary bytes 07 00 00 00 09 give 7,
  // because an integer takes the first four. The bytes 00 01 give BIT 0, so the first byte
  // decides. 4000000000 seconds pass 32 signed bits and must still reach BIGINT intact.
  const Case cases[] = {
      // NULL keeps the target's type.
      {"null integer", null_of(text("1")), SQL_INTEGER, 0, kNone, 0, "NULL:1"},
      {"null date", null_of(integer(1)), SQL_TYPE_DATE, 0, kNone, 0, "NULL:7"},
      {"null long binary", null_of(integer(1)), SQL_LONGVARBINARY, 0, kNone, 0, "NULL:30"},
      {"null unknown", null_of(integer(1)), 999, 0, kNone, 0, "NULL:0"},
      // INTEGER, SMALLINT, TINYINT.
      {"text not all digits", text("12abc"), SQL_INTEGER, 0, kNone, 0, kNotANumber},
      {"text none", text("abc"), SQL_INTEGER, 0, kNone, 0, kNotANumber},
      {"text negative", text(" -2147483648"), SQL_INTEGER, 0, kNone, 0, "1:-2147483648"},
      {"beyond smallint", integer(300000), SQL_SMALLINT, 0, kNone, 0, kOutOfRange},
      {"double down", dbl(2.9), SQL_INTEGER, 0, kNone, 0, "1:2"},
      {"double up", dbl(-2.9), SQL_TINYINT, 0, kNone, 0, "1:-2"},
      {"bit", bit(1), SQL_INTEGER, 0, kNone, 0, "1:1"},
      {"numeric", numeric("-123.99", 5, 2), SQL_INTEGER, 0, kNone, 0, "1:-123"},
      {"bigint beyond integer", big(4294967297LL), SQL_INTEGER, 0, kNone, 0, kOutOfRange},
      {"binary 4", bytes(std::string("\x05\x00\x00\x00", 4)), SQL_INTEGER, 0, kNone, 0, "1:5"},
      {"binary 2", bytes("\x01\x02"), SQL_INTEGER, 0, kNone, 0, kUnderflow},
      {"long binary", long_data(30, std::string("\x07\x00\x00\x00\x09", 5)), SQL_INTEGER, 0, kNone,
       0, "1:7"},
      {"long binary short", long_data(30, "\x07"), SQL_INTEGER, 0, kNone, 0, kUnderflow},
      {"long text", long_data(29, " 42 "), SQL_INTEGER, 0, kNone, 0, "1:42"},
      {"day interval", interval(3, true, {5}), SQL_INTEGER, 0, kNone, 0, "1:-5"},
      {"year to month", interval(7, false, {1, 6}), SQL_INTEGER, 0, kNone, 0, "1:0"},
      {"date", date(2001, 2, 3), SQL_INTEGER, 0, kNone, 0, "1:0"},
      // BIT.
      {"double 0.4", dbl(0.4), SQL_BIT, 0, kNone, 0, "4:0"},
      {"text 7", text("7"), SQL_BIT, 0, kNone, 0, "4:1"},
      {"integer -1", integer(-1), SQL_BIT, 0, kNone, 0, "4:1"},
      {"binary zero", bytes(std::string("\0\1", 2)), SQL_BIT, 0, kNone, 0, "4:0"},
      {"binary empty", bytes(""), SQL_BIT, 0, kNone, 0, kUnderflow},
      {"hour interval", interval(4, false, {0, 3}), SQL_BIT, 0, kNone, 0, "4:1"},
      // FLOAT, REAL, DOUBLE.
      {"text exponent", text("1e3"), SQL_DOUBLE, 0, kNone, 0, "2:1000"},
      {"int min", integer(INT32_MIN), SQL_FLOAT, 0, kNone, 0, "2:-2147483648"},
      {"bigint max", big(INT64_MAX), SQL_DOUBLE, 0, kNone, 0, "2:9.2233720368547758e+18"},
      {"numeric", numeric("0.25", 3, 2), SQL_REAL, 0, kNone, 0, "2:0.25"},
      {"binary 8", bytes(std::string(reinterpret_cast<const char*>(&kHalf), 8)), SQL_DOUBLE, 0,
       kNone, 0, "2:0.5"},
      {"binary 4", bytes("abcd"), SQL_DOUBLE, 0, kNone, 0, kUnderflow},
      {"minute interval", interval(5, true, {0, 0, 90}), SQL_DOUBLE, 0, kNone, 0, "2:-90"},
      // BIGINT.
      {"double 5e9", dbl(5000000000.0), SQL_BIGINT, 0, kNone, 0, "12:5000000000"},
      {"int min", integer(INT32_MIN), SQL_BIGINT, 0, kNone, 0, "12:-2147483648"},
      {"text min", text("-9223372036854775808"), SQL_BIGINT, 0, kNone, 0,
       "12:-9223372036854775808"},
      {"numeric", numeric("-12345678901.9", 14, 1), SQL_BIGINT, 0, kNone, 0, "12:-12345678901"},
      {"binary 8", bytes(std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8)), SQL_BIGINT, 0, kNone,
       0, "12:-1"},
      {"second interval", interval(6, false, {0, 0, 0, 4000000000u}), SQL_BIGINT, 0, kNone, 0,
       "12:4000000000"},
      // NUMERIC and DECIMAL, cut to the scale, digits beyond the precision kept.
      {"text cut", text("123.456"), SQL_NUMERIC, 0, 10, 2, "10:123.45"},
      {"text beyond precision", text("123456"), SQL_DECIMAL, 0, 3, 0, kOutOfRange},
      {"no precision record", dbl(2.75), SQL_NUMERIC, 0, kNone, 0, "10:2"},
      {"numeric rescaled", numeric("123.45", 5, 2), SQL_NUMERIC, 0, 5, 1, "10:123.4"},
      {"int max", integer(INT32_MAX), SQL_NUMERIC, 0, 12, 2, "10:2147483647"},
      {"bigint min", big(INT64_MIN), SQL_NUMERIC, 0, 20, 0, "10:-9223372036854775808"},
      {"bit", bit(1), SQL_DECIMAL, 0, 1, 0, "10:1"},
      {"month interval", interval(2, true, {0, 14}), SQL_NUMERIC, 0, 5, 0, "10:-14"},
      {"binary short", bytes("0123456789"), SQL_NUMERIC, 0, 5, 0, kUnderflow},
      // BINARY and VARBINARY.
      {"integer too long", integer(12), SQL_BINARY, 2, kNone, 0, kOverflow},
      {"integer padded", integer(12), SQL_BINARY, 6, kNone, 0, "5:0C0000000000"},
      {"integer varbinary", integer(12), SQL_VARBINARY, 50, kNone, 0, "5:0C000000"},
      {"text varbinary", text("abc"), SQL_VARBINARY, 10, kNone, 0, "5:616263"},
      {"text binary", text("abc"), SQL_BINARY, 10, kNone, 0, "5:61626300000000000000"},
      {"bit", bit(5), SQL_VARBINARY, 0, kNone, 0, "5:01"},
      {"date", date(2001, 8, 23), SQL_VARBINARY, 0, kNone, 0, "5:D10708001700"},
      {"bigint", big(-2), SQL_BINARY, 8, kNone, 0, "5:FEFFFFFFFFFFFFFF"},
      {"interval too long", interval(3, false, {1}), SQL_BINARY, 27, kNone, 0, kOverflow},
      {"long text", long_data(29, std::string(300, 'z')), SQL_VARBINARY, 0, kNone, 0,
       "5:" + repeat("7A", 300)},
      // DATE, TIME, TIMESTAMP.
      {"text date", text("2001-02-03"), SQL_TYPE_DATE, 0, kNone, 0, "7:2001-02-03"},
      {"escape date", text("{d '2001-02-03'}"), SQL_DATE, 0, kNone, 0, "7:2001-02-03"},
      {"blank before escape", text(" {d '2001-02-03'}"), SQL_TYPE_DATE, 0, kNone, 0,
       "22007 Invalid datetime format"},
      {"text bad day", text("2001-02-30"), SQL_TYPE_DATE, 0, kNone, 0,
       "22007 Invalid datetime format"},
      {"timestamp to date", stamp(2001, 2, 3, 4, 5, 6, 7), SQL_TYPE_DATE, 0, kNone, 0,
       "7:2001-02-03"},
      {"binary date", bytes(std::string("\xD1\x07\x08\x00\x17\x00", 6)), SQL_TYPE_DATE, 0, kNone,
       0, "7:2001-08-23"},
      {"binary date short", bytes("\xD1\x07"), SQL_TYPE_DATE, 0, kNone, 0, kUnderflow},
      {"integer to date", integer(20010203), SQL_TYPE_DATE, 0, kNone, 0, "7:0000-00-00"},
      {"text time", text("23:59:59"), SQL_TYPE_TIME, 0, kNone, 0, "8:23:59:59"},
      {"timestamp to time", stamp(2001, 2, 3, 4, 5, 6, 7), SQL_TIME, 0, kNone, 0, "8:04:05:06"},
      {"time copied", time(10, 11, 12), SQL_TYPE_TIME, 0, kNone, 0, "8:10:11:12"},
      {"date to timestamp", date(2001, 2, 3), SQL_TYPE_TIMESTAMP, 0, kNone, 0,
       "9:2001-02-03 00:00:00.0"},
      {"time to timestamp", time(10, 11, 12), SQL_TYPE_TIMESTAMP, 0, kNone, 0, today("10:11:12")},
      {"text timestamp", text("2001-02-03 04:05:06.5"), SQL_TIMESTAMP, 0, kNone, 0,
       "9:2001-02-03 04:05:06.500000000"},
      {"text date as timestamp", text("2001-02-03"), SQL_TYPE_TIMESTAMP, 0, kNone, 0,
       "9:2001-02-03 00:00:00.0"},
      {"long text timestamp", long_data(29, "2001-02-03 04:05:06"), SQL_TYPE_TIMESTAMP, 0, kNone,
       0, "9:2001-02-03 04:05:06.0"},
      // CHAR and VARCHAR render through the character conversion.
      {"integer", integer(123), SQL_CHAR, 2, kNone, 0, "3:123"},
      {"int min", integer(INT32_MIN), SQL_VARCHAR, 0, kNone, 0, "3:-2147483648"},
      {"double", dbl(0.1), SQL_VARCHAR, 0, kNone, 0, "3:0.1"},
      {"numeric", numeric("-1.50", 5, 2), SQL_VARCHAR, 0, kNone, 0, "3:-1.5"},
      {"bigint", big(INT64_MIN), SQL_VARCHAR, 0, kNone, 0, "3:-9223372036854775808"},
      {"binary", bytes("\x0A\xFF"), SQL_VARCHAR, 0, kNone, 0, "3:0AFF"},
      {"date", date(2001, 2, 3), SQL_CHAR, 0, kNone, 0, "3:2001-02-03"},
      {"interval", interval(10, true, {1, 2, 3, 4, 500000000}), SQL_VARCHAR, 0, kNone, 0,
       "3:-1 02:03:04.5"},
      {"text", text("kept"), SQL_CHAR, 0, kNone, 0, "3:kept"},
      // LONGVARCHAR, LONGVARBINARY: a copy in the source's own type.
      {"text to long binary", text("abc"), SQL_LONGVARBINARY, 0, kNone, 0, "3:abc"},
      {"integer to long text", integer(5), SQL_LONGVARCHAR, 0, kNone, 0, "1:5"},
      // A code that names no type.
      {"unknown", integer(5), 999, 0, kNone, 0, "0:"},
  };
  // The sources were all built with the table and live on the pool until TearDown. EXPECT lets the
  // remaining cases run after a mismatch, and the name in the message tells which one failed.
  for (const Case& c : cases) {
    EXPECT_EQ(cast(c.source, c.type, c.length, c.precision, c.scale), c.expected) << c.name;
  }
}

// Every source value type cast to every target type gives a Value of the
// target's value type (LONGVARCHAR and LONGVARBINARY: the source's own), or,
// for text that is no date or time, the reader's "22007".
TEST_F(CastTest, EverySourceIntoEveryTarget) {
  // 32 bytes are enough to fill the fixed-size targets of the list, the 28-byte interval structure
  // among them, so no binary source is expected to underflow.
  const std::string raw(32, '\1');
  struct Source {
    const char* name;
    // A factory instead of a Value gives each pair a fresh source. Results are released after
    // their check, and one that shares a long buffer with its source must not affect the next
    // pair.
    std::function<Value*()> make;
  };
  const Source sources[] = {
      {"integer", [&] { return integer(7); }},
      {"double", [&] { return dbl(7.5); }},
      {"char", [&] { return text("7"); }},
      {"bit", [&] { return bit(1); }},
      {"binary", [&] { return bytes(raw); }},
      {"date", [&] { return date(2001, 2, 3); }},
      {"time", [&] { return time(4, 5, 6); }},
      {"timestamp", [&] { return stamp(2001, 2, 3, 4, 5, 6, 7); }},
      {"numeric", [&] { return numeric("7.5", 3, 1); }},
      {"bigint", [&] { return big(7); }},
      {"year-month interval", [&] { return interval(7, false, {1, 2}); }},
      {"day-time interval", [&] { return interval(10, false, {1, 2, 3, 4, 5}); }},
      {"long char", [&] { return long_data(29, "7"); }},
      {"long binary", [&] { return long_data(30, raw); }},
  };
  struct Target {
    int32_t type;
    int32_t value_type;  // 0: the source's own
  };
  std::vector<Target> targets = {
      {SQL_CHAR, 3},      {SQL_VARCHAR, 3},        {SQL_INTEGER, 1},      {SQL_SMALLINT, 1},
      {SQL_TINYINT, 1},   {SQL_BIT, 4},            {SQL_BIGINT, 12},      {SQL_NUMERIC, 10},
      {SQL_DECIMAL, 10},  {SQL_FLOAT, 2},          {SQL_REAL, 2},         {SQL_DOUBLE, 2},
      {SQL_BINARY, 5},    {SQL_VARBINARY, 5},      {SQL_DATE, 7},         {SQL_TYPE_DATE, 7},
      {SQL_TIME, 8},      {SQL_TYPE_TIME, 8},      {SQL_TIMESTAMP, 9},    {SQL_TYPE_TIMESTAMP, 9},
      {SQL_LONGVARCHAR, 0}, {SQL_LONGVARBINARY, 0}, {999, 0}};
  // Adds the thirteen interval types with their value types, 13 for the year-month codes and 14
  // for the rest. With the 23 targets above that makes 36, and 14 sources give 504 casts.
  for (int32_t code = 1; code <= 13; ++code) {
    targets.push_back({100 + code, code == 1 || code == 2 || code == 7 ? 13 : 14});
  }
  for (const Source& source : sources) {
    for (const Target& target : targets) {
      Value* v = source.make();
      // Taken before the cast, so the expectation does not depend on anything the cast may do to
      // its source.
      const int32_t source_type = v->type;
      // One set of parameters serves all targets: 64 bytes hold the binary form of each source, so
      // BINARY does not overflow, and 7.5 fits a precision of 10 with scale 2.
      const std::string out = cast(v, target.type, 64, 10, 2);
      const bool datetime_target = target.value_type >= 7 && target.value_type <= 9;
      // Both text sources hold "7", which is no date, time or timestamp, so the reader refuses it.
      // No Value exists then, and the checks and the release below must be skipped.
      if ((source_type == 3 || source_type == 29) && datetime_target) {
        EXPECT_EQ(out, "22007 Invalid datetime format") << source.name << " -> " << target.type;
        continue;
      }
      // 999 must be asked about first: its table entry is also 0, which otherwise stands for the
      // source's own type, but an unknown code gives value type 0 itself.
      const int32_t expected = target.type == 999 ? 0
                               : target.value_type == 0 ? source_type
                                                        : target.value_type;
      // last_ is null here unless this cast returned a Value, because it is reset at the end of
      // each completed pair and a raise does not touch it. ASSERT ends the test, since the release
      // below needs a Value.
      ASSERT_NE(last_, nullptr) << source.name << " -> " << target.type << ": " << out;
      // The part before the colon is the value type. A result that turned into NULL would give
      // "NULL" there and fail as well.
      EXPECT_EQ(out.substr(0, out.find(':')), std::to_string(expected))
          << source.name << " -> " << target.type << ": " << out;
      release_value(pool_, last_);  // a copy of long data holds its buffer until then
      last_ = nullptr;
    }
  }
}

TEST_F(CastTest, LongTextToCharacterIsCutWithATruncationNote) {
  Value* source = long_data(29, std::string(2000, 'q'));
  // Without a declared length, 1023 of the 2000 characters come back. The cast still succeeds, so
  // the truncation has to be read from last_diagnostic_. The next test declares 2000 and gets its
  // 1503 characters uncut.
  EXPECT_EQ(cast(source, SQL_VARCHAR), "3:" + std::string(1023, 'q'));
  EXPECT_EQ(last_diagnostic_, "01004 String data, right truncated");
  // The piece position of a character source is its own again afterwards.
  Value* short_text = text("abc");
  // Reading from offset 2 would yield just "c". The cast must take the whole text and still leave
  // the offset at 2 for whoever is fetching the value in pieces.
  short_text->piece_offset = 2;
  EXPECT_EQ(cast(short_text, SQL_CHAR), "3:abc");
  EXPECT_EQ(short_text->piece_offset, 2);
}

// A long source is read from its start wherever an earlier reader (a
// function, SQLGetData in pieces) left it, and its read position is put
// back for the next; a long value that holds no data is NULL.
TEST_F(CastTest, LongSourcesAreReadFromTheirStartAndLeftThere) {
  struct Case {
    const char* name;
    int32_t source_type;
    std::string data;
    int32_t target;
    int32_t length;
    std::string expected;
  };
  // 1503 characters exceed the 1023 that an unsized target returns, and the distinct "end" shows
  // that the tail arrived and in the right place.
  const std::string long_text = std::string(1500, 'q') + "end";
  const Case cases[] = {
      {"text to CHAR", 29, "2001-02-03", SQL_CHAR, 5, "3:2001-02-03"},
      {"text to VARCHAR beyond the text room", 29, long_text, SQL_VARCHAR, 2000, "3:" + long_text},
      {"text to INTEGER", 29, " 42 ", SQL_INTEGER, 0, "1:42"},
      {"text to DATE", 29, "2001-02-03", SQL_TYPE_DATE, 0, "7:2001-02-03"},
      {"text to VARBINARY", 29, "abc", SQL_VARBINARY, 10, "5:616263"},
      {"bytes to INTEGER", 30, std::string("\x2A\0\0\0", 4), SQL_INTEGER, 0, "1:42"},
      {"bytes to VARCHAR", 30, "\x0A\xFF", SQL_VARCHAR, 0, "3:0AFF"},
      {"bytes to VARBINARY", 30, "\x0A\xFF", SQL_VARBINARY, 10, "5:0AFF"},
  };
  for (const Case& c : cases) {
    Value* source = long_data(c.source_type, c.data);
    char piece[4];
    SQLLEN rest = 0;
    // A first read into a small buffer moves the position off the start, as an earlier reader
    // would. The ASSERT below makes sure it did move; otherwise the case would pass without
    // testing anything.
    extract_from_long_buffer(source->long_data, piece, sizeof piece, &rest);
    const int32_t read = source->long_data->position;
    ASSERT_NE(read, 0) << c.name;
    // The second round starts from what the first cast left behind, so a cast that reads correctly
    // once but loses the position or uses up the buffer is caught.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(cast(source, c.target, c.length), c.expected) << c.name << " " << round;
      EXPECT_EQ(source->long_data->position, read) << c.name;
    }
  }
  Value* empty = long_data(29, "abc");
  // The buffer does contain "abc" and the Value's own null indicator is not set, so the flag alone
  // must make the result NULL. The NULL still takes the target's type: 3 for CHAR, 1 for INTEGER.
  empty->long_data->no_data = 1;
  EXPECT_EQ(cast(empty, SQL_CHAR, 5), "NULL:3");
  EXPECT_EQ(cast(empty, SQL_INTEGER), "NULL:1");
}

TEST_F(CastTest, ToTheIntervalTypes) {
  struct Case {
    const char* name;
    Value* source;
    int32_t type;
    // Intervals render as value type, interval code and text: "14:3/-5" is a day-time value, code
    // 3 for day, of minus five. Comparing the code matters because several qualifiers share value
    // type 14.
    std::string expected;
  };
  // The string is longer than the 28-byte structure copied into it, so the 30-byte cases also show
  // that trailing bytes are ignored. Its first 20 bytes cannot fill the structure and give the
  // underflow.
  std::string structure(30, '\0');
  SQL_INTERVAL_STRUCT raw{};
  raw.interval_type = SQL_IS_DAY;
  // The sign is separate from the unsigned fields, so minus nine days are SQL_TRUE with day 9, not
  // a negative day.
  raw.interval_sign = SQL_TRUE;
  raw.intval.day_second.day = 9;
  std::memcpy(structure.data(), &raw, sizeof raw);
  // Conversions between fields re-count the amount. 26 hours become 1 day 2 hours, 1 day 2 hours 3
  // minutes become 26:03, 2 days become 172800 seconds, and 14 months become 1-02. 50000 days are
  // 4320000000 seconds, above the 4294967295 an unsigned 32-bit field holds, hence 22015.
  // INT32_MIN does fit, as its magnitude 2147483648 is stored unsigned with the sign beside it.
  const Case cases[] = {
      // NULL carries the target's interval code.
      {"null", null_of(integer(1)), SQL_INTERVAL_HOUR_TO_SECOND, "NULL:14"},
      {"null year", null_of(text("1")), SQL_INTERVAL_YEAR, "NULL:13"},
      // Integers and bigints into single-field intervals only.
      {"-5 days", integer(-5), SQL_INTERVAL_DAY, "14:3/-5"},
      {"7 minutes", integer(7), SQL_INTERVAL_MINUTE, "14:5/7"},
      {"int min", integer(INT32_MIN), SQL_INTERVAL_SECOND, "14:6/-2147483648"},
      {"bigint low word", big(-7), SQL_INTERVAL_YEAR, "13:1/-7"},
      {"multi-field", integer(5), SQL_INTERVAL_DAY_TO_HOUR, "14:8/0 00"},
      {"double", dbl(1.5), SQL_INTERVAL_DAY, "14:3/0"},
      {"date", date(2001, 1, 1), SQL_INTERVAL_MONTH, "13:2/0"},
      // Intervals of the same class, re-counted.
      {"26 hours to day-hour", interval(4, false, {0, 26}), SQL_INTERVAL_DAY_TO_HOUR, "14:8/1 02"},
      {"day-hour to hour", interval(8, false, {1, 2}), SQL_INTERVAL_HOUR, "14:4/26"},
      {"day-hour to hour-minute", interval(8, false, {1, 2}), SQL_INTERVAL_HOUR_TO_MINUTE,
       "14:11/26:00"},
      {"day-minute to hour-minute", interval(9, false, {1, 2, 3}), SQL_INTERVAL_HOUR_TO_MINUTE,
       "14:11/26:03"},
      {"day-minute to hour-second", interval(9, false, {1, 2, 3}), SQL_INTERVAL_HOUR_TO_SECOND,
       "14:12/26:03:00"},
      {"day-second to hour-second", interval(10, false, {1, 2, 3, 4, 500000000}),
       SQL_INTERVAL_HOUR_TO_SECOND, "14:12/26:03:04.5"},
      {"day-second unchanged", interval(10, true, {1, 2, 3, 4, 500000000}),
       SQL_INTERVAL_DAY_TO_SECOND, "14:10/-1 02:03:04.5"},
      {"hours to minute-second", interval(4, false, {0, 2}), SQL_INTERVAL_MINUTE_TO_SECOND,
       "14:13/120:00"},
      {"day to second", interval(3, false, {2}), SQL_INTERVAL_SECOND, "14:6/172800"},
      {"minute-second to second", interval(13, false, {0, 0, 2, 5, 250000000}),
       SQL_INTERVAL_SECOND, "14:6/125.25"},
      {"day to minute no fraction", interval(3, false, {1}), SQL_INTERVAL_DAY_TO_MINUTE,
       "14:9/1 00:00"},
      {"negative day-hour to hour", interval(8, true, {1, 2}), SQL_INTERVAL_HOUR, "14:4/-26"},
      {"negative day to day-second", interval(3, true, {1}), SQL_INTERVAL_DAY_TO_SECOND,
       "14:10/-1 00:00:00"},
      {"14 months", interval(2, false, {0, 14}), SQL_INTERVAL_YEAR_TO_MONTH, "13:7/1-02"},
      {"year-month to month", interval(7, false, {1, 6}), SQL_INTERVAL_MONTH, "13:2/18"},
      {"year to month", interval(1, true, {3}), SQL_INTERVAL_MONTH, "13:2/-36"},
      {"year-month to year", interval(7, false, {1, 6}), SQL_INTERVAL_YEAR, "13:1/0"},
      {"90 seconds to minute", interval(6, false, {0, 0, 0, 90}), SQL_INTERVAL_MINUTE, "14:5/0"},
      {"other class", interval(7, false, {1, 6}), SQL_INTERVAL_DAY, "14:3/0"},
      {"other class back", interval(3, false, {1}), SQL_INTERVAL_YEAR_TO_MONTH, "13:7/0-00"},
      {"seconds beyond 32 bits", interval(3, false, {50000}), SQL_INTERVAL_SECOND,
       "22015 Interval field overflow"},
      // Binary structures.
      {"30 bytes", bytes(structure), SQL_INTERVAL_DAY, "14:3/-9"},
      {"20 bytes", bytes(structure.substr(0, 20)), SQL_INTERVAL_DAY, kUnderflow},
      {"long 30 bytes", long_data(30, structure), SQL_INTERVAL_DAY, "14:3/-9"},
      {"long 20 bytes", long_data(30, structure.substr(0, 20)), SQL_INTERVAL_HOUR, kUnderflow},
      // Text, read as a literal of the target's qualifier.
      {"text day-second", text("1 02:03:04.5"), SQL_INTERVAL_DAY_TO_SECOND, "14:10/1 02:03:04.5"},
      {"text negative", text("-3"), SQL_INTERVAL_YEAR, "13:1/-3"},
      {"text year-month", text("1-11"), SQL_INTERVAL_YEAR_TO_MONTH, "13:7/1-11"},
      {"text minute-second", text("5:06.25"), SQL_INTERVAL_MINUTE_TO_SECOND, "14:13/5:06.25"},
      {"long text", long_data(29, "12:30"), SQL_INTERVAL_HOUR_TO_MINUTE, "14:11/12:30"},
      {"text refused", text("x"), SQL_INTERVAL_DAY, "22015 Interval field overflow"},
      {"text too wide", text("123"), SQL_INTERVAL_HOUR,
       "HY000 General error: Invalid interval literal"},
  };
  for (const Case& c : cases) EXPECT_EQ(cast(c.source, c.type), c.expected) << c.name;
  // A NULL carries the target's interval code.
  for (int32_t code = 1; code <= 13; ++code) {
    // The rendering of a NULL shows just 13 or 14, so the exact code is read from the payload.
    // ASSERT guards that read: after a raise, last_ would still be the Value of an earlier cast.
    ASSERT_EQ(cast(null_of(integer(0)), 100 + code).substr(0, 5), "NULL:");
    EXPECT_EQ(last_->payload.interval.interval_type, code);
  }
}

// promote_value reaches the cast through the function table that
// fill_engine_functions fills, with the column's type, length, precision and
// scale.
TEST_F(CastTest, ValuesPromotedToColumnTypes) {
  engine_function_table functions{};
  tw::executor::fill_engine_functions(&functions);
  engine_connection connection{};
  connection.functions = &functions;
  // Links the statement to the function table by way of the connection; the casts of this test
  // reach eval_cast along that path instead of by the direct call in cast().
  statement_->get()->dbc = &connection;
  struct Case {
    const char* name;
    Value* value;
    int32_t type;
    int32_t length;
    int32_t precision;
    int32_t scale;
    const char* expected;
  };
  // Column attributes that do not concern a type are filled in as well and must not disturb the
  // result: -7.9 goes into an INTEGER column with length 4 and precision 10 and is cut toward zero
  // to -7.
  const Case cases[] = {
      {"text into numeric", text("123.456"), SQL_NUMERIC, 0, 5, 2, "10:123.45"},
      {"double into integer", dbl(-7.9), SQL_INTEGER, 4, 10, 0, "1:-7"},
      {"text into date", text("2001-02-03"), SQL_TYPE_DATE, 6, 10, 0, "7:2001-02-03"},
      {"integer into binary", integer(1), SQL_BINARY, 6, 6, 0, "5:010000000000"},
      {"integer into interval", integer(3), SQL_INTERVAL_HOUR, 0, 2, 0, "14:4/3"},
      {"integer into text", integer(-3), SQL_VARCHAR, 10, 10, 0, "3:-3"},
  };
  for (const Case& c : cases) {
    extended_type_info target{};
    target.type = c.type;
    target.length = c.length;
    target.precision = c.precision;
    target.scale = c.scale;
    eval_context context{};
    context.stmt = statement_->get();
    context.pool = pool_;
    // cast() leaves this member unset because it passes an evaluated source straight to eval_cast;
    // the route through promote_value is given the evaluator too.
    context.evaluate = evaluate_expr;
    try {
      EXPECT_EQ(tw::testing::render_value(promote_value(c.value, &target, &context)), c.expected)
          << c.name;
    } catch (const tw::eval_jump&) {
      ADD_FAILURE() << c.name << ": " << statement_->first();
    }
  }
  // The connection and the table are locals of this test, while the statement lives until TearDown
  // and must not keep a pointer to them. Nothing above returns early, so this line is reached
  // after failed expectations too.
  statement_->get()->dbc = nullptr;
}

// ---- CAST expressions of SQL text ----

class CastExpressionTest : public tw::testing::EvaluatorFixture {
 protected:
  void SetUp() override {
    // The base SetUp comes first, so that the connection is attached to a statement that is
    // already prepared. Without the function table, CAST expressions could not find their
    // converters.
    EvaluatorFixture::SetUp();
    tw::executor::fill_engine_functions(&functions_);
    connection_.functions = &functions_;
    statement_.dbc = &connection_;
  }
  void TearDown() override {
    // Detached before the base TearDown, which thus sees the statement without a connection, and
    // before this class's members are destroyed, which happens ahead of the base's statement_.
    statement_.dbc = nullptr;
    EvaluatorFixture::TearDown();
  }
  engine_function_table functions_{};
  engine_connection connection_{};
};

TEST_F(CastExpressionTest, TheParsedTargetTypesReachTheConverters) {
  // Expressions find their column values here by name: A is the integer 12 and T the text 123.456.
  row_["A"] = integer(12);
  row_["T"] = text("123.456");
  struct Case {
    const char* expression;
    const char* expected;
  };
  // Length, precision and scale now come out of the parser instead of a hand-made data type, so
  // similar values repeat cases from above. The nested cast turns 12 into 12 hours and then into 0
  // days 12 hours, "0 12", and -A shows that the operand is evaluated before it is cast.
  const Case cases[] = {
      {"CAST(T AS NUMERIC(10,2))", "10:123.45"},
      {"CAST(T AS DECIMAL(10,1))", "10:123.4"},
      {"CAST(A AS BINARY(6))", "5:0C0000000000"},
      {"CAST(A AS VARBINARY(50))", "5:0C000000"},
      {"CAST(A AS CHAR(2))", "3:12"},
      {"CAST(A AS DOUBLE PRECISION)", "2:12"},
      {"CAST(-A AS INTERVAL DAY)", "14:3/-12"},
      {"CAST('1 02' AS INTERVAL DAY TO HOUR)", "14:8/1 02"},
      {"CAST(CAST(A AS INTERVAL HOUR) AS INTERVAL DAY TO HOUR)", "14:8/0 12"},
      {"CAST('2001-02-03' AS DATE)", "7:2001-02-03"},
      {"CAST(NULL AS INTEGER)", "NULL:1"},
      {"CAST(A + 1 AS SMALLINT)", "1:13"},
  };
  for (const Case& c : cases) {
    Node* node = expression(c.expression);
    // A null node means that the text did not parse; ASSERT stops before it is evaluated.
    ASSERT_NE(node, nullptr) << c.expression;
    const tw::testing::Outcome out = evaluate(node);
    EXPECT_EQ(tw::testing::render_value(out.value), c.expected)
        << c.expression << " " << out.sqlstate << " " << out.message;
  }
  // Two bytes cannot fill a 4-byte integer. The failure arrives as an Outcome with a null value,
  // and the message is searched instead of compared, so text around the phrase does not matter.
  const tw::testing::Outcome bad = evaluate(expression("CAST(X'0102' AS INTEGER)"));
  EXPECT_EQ(bad.value, nullptr);
  EXPECT_EQ(bad.sqlstate, "HY000");
  EXPECT_NE(bad.message.find("Underflow in CAST"), std::string::npos);
}

// A CAST expression's CHAR(n) or VARCHAR(n) holds at most n characters:
// text is cut with "01004", another value that does not fit is refused.
TEST_F(CastExpressionTest, CharacterTargetsHoldTheirDeclaredSize) {
  row_["A"] = integer(12);
  row_["T"] = text("123.456");
  struct Case {
    const char* expression;
    const char* expected;  // the value, or the SQLSTATE raised
    const char* warning;   // the first diagnostic of a value
  };
  // 123.456 has 7 characters: VARCHAR(7) keeps it whole, VARCHAR(3) cuts it with a warning, and
  // CHAR(50) adds no blanks. In the nested cast, 5 characters leave "123.4" and then 4 leave
  // "123.". The number 12 in CHAR(1) and the 10-character date in CHAR(4) raise 22001, because a
  // cut number or date would read as a different value.
  const Case cases[] = {
      {"CAST(T AS CHAR(3))", "3:123", "01004"},
      {"CAST(T AS VARCHAR(3))", "3:123", "01004"},
      {"CAST(T AS VARCHAR(7))", "3:123.456", ""},
      {"CAST(T AS CHAR(50))", "3:123.456", ""},
      {"CAST(CAST(T AS VARCHAR(5)) AS CHAR(4))", "3:123.", "01004"},
      {"CAST(A AS CHAR(2))", "3:12", ""},
      {"CAST(A AS CHAR(1))", "22001", ""},
      {"CAST(CAST('2001-02-03' AS DATE) AS CHAR(4))", "22001", ""},
      {"CAST(NULL AS VARCHAR(1))", "NULL:3", ""},
  };
  for (const Case& c : cases) {
    Node* node = expression(c.expression);
    ASSERT_NE(node, nullptr) << c.expression;
    const tw::testing::Outcome out = evaluate(node);
    // No value means the expression raised, and the expected column then holds the SQLSTATE. The
    // warning column describes values, so its check is skipped.
    if (out.value == nullptr) {
      EXPECT_EQ(out.sqlstate, c.expected) << c.expression << " " << out.message;
      continue;
    }
    EXPECT_EQ(tw::testing::render_value(out.value), c.expected) << c.expression;
    // The list may be null when nothing was posted, and an empty string then stands for no
    // diagnostic. Rows without a warning follow rows with one, so the check also depends on
    // evaluate starting without earlier records. Comparing against a std::string compares the
    // characters, not the pointers.
    const ErrorRecord* first = statement_.errors != nullptr ? statement_.errors->first : nullptr;
    EXPECT_EQ(first != nullptr && first->sqlstate != nullptr ? first->sqlstate : "", std::string(c.warning))
        << c.expression;
  }
}

}  // namespace
