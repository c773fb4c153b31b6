// The literal makers: value nodes of every literal type, numerics at their
// limits, interval literals against their qualifiers, parameter markers.
#include "support/tw_literal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "support/tw_node_kinds.h"
#include "support/tw_numeric.h"
#include "value_makers.h"

// The test program's operator new, which fails on request: while
// failing_news is above 0, each call counts it down and throws when it
// reaches 0. Every form allocates with malloc and frees with free, so that
// the sanitizer pairs them as it pairs the defaults.
namespace {
// A value of 1 makes the very next allocation throw, and 3 would let two succeed first. Once the
// count is back at 0, allocations succeed again, so one setting causes one failure.
int failing_news = 0;

void* allocate(std::size_t size) {
  if (failing_news > 0 && --failing_news == 0) throw std::bad_alloc();
  // malloc may answer null for a size of 0, which would look like exhausted memory here, while
  // operator new must return a usable pointer. Asking for one byte avoids that.
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // This form is noexcept, so an exception leaving it would end the program. The failure from
  // allocate is turned into the null that callers of the nothrow form expect.
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
// The sized forms ignore the size, since free needs only the pointer.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using tw::testing::IntervalFields;

// The result is read back as a terminated string, so the length that numeric_to_string reports
// goes unused. The longest text compared through it has 40 characters, well inside the buffer.
std::string text_of(const SQL_NUMERIC_STRUCT& n) {
  char buffer[200];
  SQLINTEGER length = 0;
  numeric_to_string(&n, buffer, sizeof buffer, &length);
  return buffer;
}

class Literals : public ::testing::Test {
 protected:
  // Nodes that a test does not release itself are left to the handle, which is fresh for each test
  // because the framework builds a new fixture object every time.
  void TearDown() override { tw_mem_release_handle(h_); }
  tw_mem_handle* h_ = tw_mem_alloc_handle(nullptr);
};

TEST_F(Literals, MarkersAndNull) {
  struct Case {
    int32_t token_kind;
    int32_t type;
  };
  // These four kinds take their meaning from the kind alone, so the token text may be null.
  for (const Case c : {Case{TW_LITERAL_USER, TW_VALUE_USER},
                       Case{TW_LITERAL_CURRENT_TIMESTAMP, TW_VALUE_CURRENT_TIMESTAMP},
                       Case{TW_LITERAL_CURRENT_TIME, TW_VALUE_CURRENT_TIME},
                       Case{TW_LITERAL_CURRENT_DATE, TW_VALUE_CURRENT_DATE}}) {
    Value* v = MakeLiteral(c.token_kind, nullptr, h_);
    ASSERT_NE(v, nullptr) << c.token_kind;
    EXPECT_EQ(v->kind, TW_KIND_VALUE);
    EXPECT_EQ(v->type, c.type);
    EXPECT_EQ(v->null_indicator, 0);
    EXPECT_EQ(v->precision, 0);
  }
  // A kind that MakeLiteral does not handle gives null even when the text is a well-formed quoted
  // token.
  for (int32_t kind : {0, 1, 9, 13, -3}) EXPECT_EQ(MakeLiteral(kind, "'x'", h_), nullptr) << kind;

  // The text plays no part here; only the precision is taken over into the node.
  Value* ts = MakeLiteralWithPrec(TW_LITERAL_CURRENT_TIMESTAMP, "ignored", 3, h_);
  EXPECT_EQ(ts->type, TW_VALUE_CURRENT_TIMESTAMP);
  EXPECT_EQ(ts->precision, 3);
  Value* t = MakeLiteralWithPrec(TW_LITERAL_CURRENT_TIME, nullptr, 0, h_);
  EXPECT_EQ(t->type, TW_VALUE_CURRENT_TIME);
  EXPECT_EQ(t->precision, 0);
  // A current date has no precision. The call still returns a node, but its type stays 0 and the 5
  // is not stored, so a caller has to look at the type and not just test for null.
  Value* other = MakeLiteralWithPrec(TW_LITERAL_CURRENT_DATE, nullptr, 5, h_);
  EXPECT_EQ(other->type, 0);
  EXPECT_EQ(other->precision, 0);

  Value* null = MakeNull(h_);
  EXPECT_EQ(null->kind, TW_KIND_VALUE);
  EXPECT_EQ(null->type, TW_VALUE_NULL_LITERAL);
}

TEST_F(Literals, CharacterTextLiesInline) {
  const std::string long_text(300, 'q');
  // The three texts cover an empty literal, a quote inside the text, which is kept as it is, and a
  // length of 300 that no small fixed buffer would hold.
  for (const std::string& inner : {std::string(), std::string("it's"), long_text}) {
    const std::string token = "'" + inner + "'";
    Value* v = MakeLiteral(TW_LITERAL_CHAR, token.c_str(), h_);
    ASSERT_NE(v, nullptr) << inner;
    EXPECT_EQ(v->kind, TW_KIND_VALUE);
    EXPECT_EQ(v->type, TW_VALUE_CHAR);
    // The length counts the text without the two enclosing quotes, so the token 'it's' gives 4.
    EXPECT_EQ(v->length, static_cast<int32_t>(inner.size()));
    EXPECT_EQ(v->null_indicator, 0);
    EXPECT_EQ(v->inline_data, 1);
    EXPECT_EQ(v->owner, nullptr);
    EXPECT_EQ(v->long_data, nullptr);
    EXPECT_STREQ(v->payload.text, inner.c_str());
    // The text is part of the node's own block.
    EXPECT_EQ(reinterpret_cast<const void*>(v->payload.text), static_cast<const void*>(v + 1));
    release_value(h_, v);
  }
  // A token too short to hold both quotes gives an empty text.
  Value* v = MakeLiteral(TW_LITERAL_CHAR, "'", h_);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->length, 0);
  EXPECT_STREQ(v->payload.text, "");
}

TEST_F(Literals, BitLiterals) {
  Value* zero = MakeLiteral(TW_LITERAL_BIT, "B'0'", h_);
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(zero->type, TW_VALUE_BIT);
  EXPECT_EQ(zero->payload.integer, 0);
  // A lower-case prefix and a blank after the closing quote are both accepted.
  EXPECT_EQ(MakeLiteral(TW_LITERAL_BIT, "b'1' ", h_)->payload.integer, 1);
  EXPECT_EQ(MakeLiteral(TW_LITERAL_BIT, "B'2'", h_), nullptr);
  // With no digit after the opening quote there is no value to take, so the literal is refused and
  // not read as 0.
  EXPECT_EQ(MakeLiteral(TW_LITERAL_BIT, "B'", h_), nullptr);
}

TEST_F(Literals, BinaryLiterals) {
  struct Case {
    const char* token;
    std::vector<unsigned char> bytes;
  };
  // An odd number of digits is filled with a zero in front, not behind: ABC is read as 0A BC, and
  // a lone 7 as 07. The X'' and 0x forms share these rules, in either letter case. A prefix
  // without digits is a valid literal of no bytes.
  const std::vector<Case> cases = {
      {"X'ABC'", {0x0A, 0xBC}},
      {"0xABC", {0x0A, 0xBC}},
      {"X'0aFF'", {0x0A, 0xFF}},
      {"x'0aff'", {0x0A, 0xFF}},
      {"0X7", {0x07}},
      {"X''", {}},
      {"0x", {}},
      // A pair whose second character is no digit gives the first digit
      // alone; reading stops at the first pair that does not start with one.
      {"X'AG12'", {0x0A, 0x12}},
      {"X'12G4'", {0x12}},
  };
  for (const Case& c : cases) {
    Value* v = MakeLiteral(TW_LITERAL_BINARY, c.token, h_);
    ASSERT_NE(v, nullptr) << c.token;
    EXPECT_EQ(v->type, TW_VALUE_BINARY) << c.token;
    // Both lengths count bytes and not digits, so X'0aFF' gives 2. The payload is compared by this
    // count, as binary data may itself contain zero bytes.
    EXPECT_EQ(v->length, static_cast<int32_t>(c.bytes.size())) << c.token;
    EXPECT_EQ(v->data_length, static_cast<int32_t>(c.bytes.size())) << c.token;
    EXPECT_EQ(std::vector<unsigned char>(v->payload.bytes, v->payload.bytes + v->data_length),
              c.bytes)
        << c.token;
    release_value(h_, v);
  }
}

TEST_F(Literals, DatesTimesAndTimestamps) {
  // The three literals here use different wrappings, a braced escape or a keyword, around the same
  // kind of quoted text.
  Value* d = MakeLiteral(TW_LITERAL_DATE, "{d '2024-01-15'}", h_);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->type, TW_VALUE_DATE);
  EXPECT_EQ(d->payload.date.year, 2024);
  EXPECT_EQ(d->payload.date.month, 1);
  EXPECT_EQ(d->payload.date.day, 15);

  Value* t = MakeLiteral(TW_LITERAL_TIME, "TIME'23:05:09'", h_);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->type, TW_VALUE_TIME);
  EXPECT_EQ(t->payload.time.hour, 23);
  EXPECT_EQ(t->payload.time.minute, 5);
  EXPECT_EQ(t->payload.time.second, 9);

  // The run of three blanks between date and time counts as one separator. The digits after the
  // decimal point are not carried into the node, so .75 still leaves a fraction of 0.
  Value* ts = MakeLiteral(TW_LITERAL_TIMESTAMP, "{ts '1999-12-31   10:20:30.75'}", h_);
  ASSERT_NE(ts, nullptr);
  EXPECT_EQ(ts->type, TW_VALUE_TIMESTAMP);
  const SQL_TIMESTAMP_STRUCT& s = ts->payload.timestamp;
  EXPECT_EQ(s.year, 1999);
  EXPECT_EQ(s.month, 12);
  EXPECT_EQ(s.day, 31);
  EXPECT_EQ(s.hour, 10);
  EXPECT_EQ(s.minute, 20);
  EXPECT_EQ(s.second, 30);
  EXPECT_EQ(s.fraction, 0u);

  // Missing fields read as 0; nothing reads past the text.
  Value* partial = MakeLiteral(TW_LITERAL_TIMESTAMP, "{ts '2024-02'", h_);
  ASSERT_NE(partial, nullptr);
  // A node is returned although day 0 is not a calendar day: this maker fills in what it finds and
  // leaves the range of the fields unchecked.
  EXPECT_EQ(partial->payload.timestamp.year, 2024);
  EXPECT_EQ(partial->payload.timestamp.month, 2);
  EXPECT_EQ(partial->payload.timestamp.day, 0);
  EXPECT_EQ(partial->payload.timestamp.hour, 0);
  // Without a quote there is no date text to read. The answer is still a node, with its fields at
  // 0, and not null.
  Value* bare = MakeLiteral(TW_LITERAL_DATE, "no quote", h_);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->payload.date.year, 0);
}

TEST_F(Literals, ExactNumbers) {
  struct Case {
    // Either part may be null, meaning that the literal had no digits on that side of the point.
    const char* integer_digits;
    const char* fraction_digits;
    int32_t type;
    double dbl;            // double values
    const char* numeric;   // numeric and integer values, as text
    int32_t precision;
    int32_t scale;
  };
  // 126 zeros and a 1 make 127 fraction digits, the largest scale accepted. The test of refused
  // numerics uses one digit more.
  const std::string smallest = std::string(126, '0') + "1";  // scale 127
  // The number of digits picks the type. Up to six on each side give a double if there is a
  // fraction and an integer if not; seven on either side give a numeric. With a fraction, the
  // precision is the digits of both parts plus 2, a missing integer part counting as one digit:
  // 1234567.5 gives 7 + 1 + 2 = 10, and .1234567 gives 1 + 7 + 2 = 10. Without a fraction it is
  // the digit count alone.
  const std::vector<Case> cases = {
      {"12", "5", TW_VALUE_DOUBLE, 12.5, nullptr, 0, 0},
      {"123456", "123456", TW_VALUE_DOUBLE, 123456.123456, nullptr, 0, 0},
      {nullptr, "5", TW_VALUE_DOUBLE, 0.5, nullptr, 0, 0},
      {"123456", nullptr, TW_VALUE_INTEGER, 0, "123456", 0, 0},
      {"1234567", "5", TW_VALUE_NUMERIC, 0, "1234567.5", 10, 1},
      {"12", "1234567", TW_VALUE_NUMERIC, 0, "12.1234567", 11, 7},
      {"1234567", nullptr, TW_VALUE_NUMERIC, 0, "1234567", 7, 0},
      {nullptr, "1234567", TW_VALUE_NUMERIC, 0, "0.1234567", 10, 7},
      // The largest magnitude a numeric holds, 2^128 - 1.
      {"340282366920938463463374607431768211455", nullptr, TW_VALUE_NUMERIC, 0,
       "340282366920938463463374607431768211455", 39, 0},
      {"34028236692093846346337460743176821145", "5", TW_VALUE_NUMERIC, 0,
       "34028236692093846346337460743176821145.5", 41, 1},
      {nullptr, smallest.c_str(), TW_VALUE_NUMERIC, 0, nullptr, 130, 127},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.integer_digits ? c.integer_digits : "-") + "." +
                             (c.fraction_digits ? c.fraction_digits : "-");
    Value* v = MakeNumeric(c.integer_digits, c.fraction_digits, h_);
    ASSERT_NE(v, nullptr) << name;
    EXPECT_EQ(v->kind, TW_KIND_VALUE) << name;
    // This must stop the test on a mismatch, because the type decides which payload member is read
    // below.
    ASSERT_EQ(v->type, c.type) << name;
    EXPECT_EQ(v->null_indicator, 0) << name;
    if (c.type == TW_VALUE_DOUBLE) {
      EXPECT_DOUBLE_EQ(v->payload.dbl, c.dbl) << name;
    } else if (c.type == TW_VALUE_INTEGER) {
      EXPECT_EQ(std::to_string(v->payload.integer), c.numeric) << name;
    } else {
      // The row with scale 127 gives no expected text, so only its precision and scale are
      // checked.
      if (c.numeric != nullptr) {
        EXPECT_EQ(text_of(v->payload.numeric), c.numeric) << name;
      }
      EXPECT_EQ(v->precision, c.precision) << name;
      EXPECT_EQ(v->scale, c.scale) << name;
      // The scale is held twice, in the node and inside the numeric structure, and the two have to
      // agree.
      EXPECT_EQ(v->payload.numeric.scale, c.scale) << name;
    }
  }
  // With neither part there is no number to make; the result is a node of type 0 and not null.
  EXPECT_EQ(MakeNumeric(nullptr, nullptr, h_)->type, 0);
}

// A literal that no numeric can hold is refused, never made 0.
TEST_F(Literals, NumericsBeyondTheLimitsAreRefused) {
  const std::string too_large = "340282366920938463463374607431768211456";  // 2^128
  EXPECT_EQ(MakeNumeric(too_large.c_str(), nullptr, h_), nullptr);
  EXPECT_EQ(MakeInteger(too_large.c_str(), h_), nullptr);
  // The limit applies to the digits without the point: here they form 2^128, one too many, though
  // the value itself is far smaller. The same integer digits with .5 are accepted in ExactNumbers.
  EXPECT_EQ(MakeNumeric("34028236692093846346337460743176821145", "6", h_), nullptr);
  EXPECT_EQ(MakeNumeric(std::string(60, '9').c_str(), nullptr, h_), nullptr);
  // A scale above 127.
  const std::string fraction = std::string(127, '0') + "1";
  EXPECT_EQ(MakeNumeric(nullptr, fraction.c_str(), h_), nullptr);
  // An integer part does not help: the 128 fraction digits alone exceed the scale limit.
  EXPECT_EQ(MakeNumeric("1", fraction.c_str(), h_), nullptr);
}

TEST_F(Literals, IntegersAndTheirText) {
  // Six characters still make an integer, and the leading zeros do not turn it octal. Seven digits
  // move to a numeric, the same boundary as in MakeNumeric.
  Value* six = MakeInteger("000042", h_);
  EXPECT_EQ(six->type, TW_VALUE_INTEGER);
  EXPECT_EQ(six->payload.integer, 42);
  Value* seven = MakeInteger("1234567", h_);
  EXPECT_EQ(seven->type, TW_VALUE_NUMERIC);
  EXPECT_EQ(seven->precision, 7);
  EXPECT_EQ(seven->scale, 0);
  EXPECT_EQ(text_of(seven->payload.numeric), "1234567");

  struct Case {
    const char* text;
    int32_t value;
  };
  // Leading blanks and a sign are accepted, reading stops at the first character that is no digit,
  // and text without digits gives 0. A value too large for 32 bits keeps its low bits: 4294967297
  // is 2^32 + 1 and gives 1.
  for (const Case c : {Case{"  -42abc", -42}, Case{"+7", 7}, Case{"", 0}, Case{"x1", 0},
                       Case{"2147483647", 2147483647}, Case{"4294967297", 1}}) {
    EXPECT_EQ(ConvertToInteger(c.text), c.value) << c.text;
  }
  EXPECT_EQ(ConvertToInteger(nullptr), 0);
}

TEST_F(Literals, ApproximateNumbers) {
  struct Case {
    const char* text;
    double value;
  };
  // The longest leading part that forms a number counts and the rest is ignored: "1e" has no
  // exponent digits and gives 1, while "e5" has no digits before the exponent and gives 0. Too
  // large a value becomes infinity and too small a one 0, and in both cases a node is still
  // returned.
  const std::vector<Case> cases = {
      {"1.5E3", 1500.0}, {"  -2.5e-1", -0.25}, {".5e-2", 0.005}, {"1.E3", 1000.0},
      {"1e", 1.0},       {"+3x", 3.0},         {"0.1", 0.1},     {"e5", 0.0},
      {"", 0.0},         {"1e400", HUGE_VAL},  {"1e-400", 0.0},
  };
  for (const Case& c : cases) {
    Value* v = MakeFloat(c.text, h_);
    ASSERT_NE(v, nullptr) << c.text;
    EXPECT_EQ(v->type, TW_VALUE_DOUBLE) << c.text;
    // Compared exactly and not within a tolerance, so the text must convert to the same double as
    // the literal in the table.
    EXPECT_EQ(v->payload.dbl, c.value) << c.text;
  }
}

TEST_F(Literals, ParameterMarkers) {
  sql_parameter_marker* m = MakeDynamic(3, h_);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->kind, TW_KIND_PARAMETER_MARKER);
  EXPECT_EQ(m->number, 3);
  // A new marker carries only its number; the pointers that describe its value and type start out
  // null.
  EXPECT_EQ(m->bound_value, nullptr);
  EXPECT_EQ(m->type_source, nullptr);
  EXPECT_EQ(m->column_info, nullptr);
  // The number is not checked, so 0 is accepted as well.
  EXPECT_EQ(MakeDynamic(0, h_)->number, 0);
}

// ---- Interval literals ----

// The parts of an interval text as the parser hands them over.
struct Digits {
  // For '1 2:30:15.25' these are day 1, first 2 and second 30, with seconds 15.25. What first and
  // second stand for depends on the qualifier: in '1-2' YEAR TO MONTH they are the year and the
  // month.
  int32_t day = 0, first = 0, second = 0;
  // A negative default is needed because 0 is a possible seconds value.
  double seconds = -1;  // the seconds value; negative for none
  // Counts only first and second, not the day or the seconds value. So '1 23' has count 1, and
  // '12.5' SECOND has count 0 with just a seconds value.
  int32_t count = 0;
  bool day_part = false, year_month = false;
};

// A qualifier: start and end fields, or a single one (end 0). For a single
// SECOND (7) the precision pair goes into its precision node.
struct Qualifier {
  int32_t start = 0, end = 0;
  // A precision of 0 means that none was written; the cases below then expect the defaults, 2 for
  // the leading field and 6 for the fraction.
  int32_t start_precision = 0, end_precision = 0;
  int32_t second_leading = 0, second_fraction = 0;
};

class Intervals : public Literals {
 protected:
  // Builds the parse nodes for one literal and passes them to MakeInterval. Apart from the seconds
  // value they live on the stack and end with this call, so the callers look only at what the
  // returned node holds itself.
  Value* make(Digits d, Qualifier q, int32_t sign = 0) {
    sql_interval_digits digits{};
    digits.kind = TW_KIND_INTERVAL_DIGITS;
    digits.day = d.day;
    digits.first = d.first;
    digits.second = d.second;
    // Without a seconds value the pointer keeps the null set by the initializer, which is how
    // absence is told apart from 0 seconds.
    if (d.seconds >= 0) digits.seconds = tw::testing::ValueMaker(h_).dbl(d.seconds);
    digits.count = d.count;
    digits.day_part = d.day_part;
    digits.year_month = d.year_month;

    sql_precision_scale precision{TW_KIND_PRECISION_SCALE, q.second_leading, q.second_fraction};
    sql_interval_field start{TW_KIND_INTERVAL_FIELD, q.start, q.start_precision, nullptr};
    sql_interval_field end{TW_KIND_INTERVAL_FIELD, q.end, q.end_precision, nullptr};
    // Only a single SECOND takes a leading and a fraction precision together. In a range the two
    // come from the start and the end field.
    if (q.start == TW_FIELD_SINGLE_SECOND) start.precision_scale = &precision;
    sql_interval_qualifier qualifier{TW_KIND_INTERVAL_QUALIFIER, nullptr, nullptr, nullptr};
    // Either the single field is set or the start and end pair, never both. The pointers not in
    // use stay null.
    if (q.end == 0) {
      qualifier.single = &start;
    } else {
      qualifier.start = &start;
      qualifier.end = &end;
    }
    return MakeInterval(sign, &digits, &qualifier, h_);
  }
};

// S and S1 are not interchangeable: S is a SECOND that closes a range and S1 one that stands
// alone. RefusedLiterals expects S as a single field to be refused.
constexpr int32_t Y = TW_FIELD_YEAR, MO = TW_FIELD_MONTH, D = TW_FIELD_DAY, H = TW_FIELD_HOUR,
                  MI = TW_FIELD_MINUTE, S = TW_FIELD_END_SECOND, S1 = TW_FIELD_SINGLE_SECOND;

TEST_F(Intervals, AcceptedShapes) {
  struct Case {
    const char* name;
    Digits digits;
    Qualifier qualifier;
    int32_t interval_type;
    IntervalFields fields;
    // Rows list these only when the qualifier sets them, so '123' DAY(3) ends in 3, and a row that
    // omits them expects the defaults.
    int32_t leading = 2, fraction = 6;
  };
  // Fields the text leaves out come back as 0: '7' YEAR TO MONTH is 7 years and 0 months.
  // Fractions are in nanoseconds, so .25 gives 250000000 and .1234567 gives 123456700. The seconds
  // of MINUTE TO SECOND may arrive as the second number, as in '75:10', or as a seconds value, as
  // in '1:30.5'.
  const std::vector<Case> cases = {
      {"'5' YEAR", {.first = 5, .count = 1}, {.start = Y}, SQL_IS_YEAR, {.year = 5}},
      {"'14' MONTH", {.first = 14, .count = 1}, {.start = MO}, SQL_IS_MONTH, {.month = 14}},
      {"'99' DAY", {.first = 99, .count = 1}, {.start = D}, SQL_IS_DAY, {.day = 99}},
      {"'123' DAY(3)", {.first = 123, .count = 1}, {.start = D, .start_precision = 3}, SQL_IS_DAY,
       {.day = 123}, 3},
      // The leading field is unbounded.
      {"'25' HOUR", {.first = 25, .count = 1}, {.start = H}, SQL_IS_HOUR, {.hour = 25}},
      {"'90' MINUTE", {.first = 90, .count = 1}, {.start = MI}, SQL_IS_MINUTE, {.minute = 90}},
      {"'12' SECOND", {.first = 12, .count = 1}, {.start = S1}, SQL_IS_SECOND, {.second = 12}},
      {"'12.5' SECOND", {.seconds = 12.5}, {.start = S1}, SQL_IS_SECOND,
       {.second = 12, .fraction = 500000000}},
      {"'1.123' SECOND(2,3)", {.seconds = 1.123},
       {.start = S1, .second_leading = 2, .second_fraction = 3}, SQL_IS_SECOND,
       {.second = 1, .fraction = 123000000}, 2, 3},
      {"'123' SECOND(3)", {.first = 123, .count = 1}, {.start = S1, .second_leading = 3},
       SQL_IS_SECOND, {.second = 123}, 3},
      {"'1' YEAR TO YEAR", {.first = 1, .count = 1}, {.start = Y, .end = Y}, SQL_IS_YEAR,
       {.year = 1}},
      {"'1-2' YEAR TO MONTH", {.first = 1, .second = 2, .count = 2, .year_month = true},
       {.start = Y, .end = MO}, SQL_IS_YEAR_TO_MONTH, {.year = 1, .month = 2}},
      {"'7' YEAR TO MONTH", {.first = 7, .count = 1}, {.start = Y, .end = MO},
       SQL_IS_YEAR_TO_MONTH, {.year = 7}},
      {"'3' DAY TO HOUR", {.first = 3, .count = 1}, {.start = D, .end = H}, SQL_IS_DAY_TO_HOUR,
       {.day = 3}},
      {"'1 23' DAY TO HOUR", {.day = 1, .first = 23, .count = 1, .day_part = true},
       {.start = D, .end = H}, SQL_IS_DAY_TO_HOUR, {.day = 1, .hour = 23}},
      {"'1 2:30' DAY TO MINUTE", {.day = 1, .first = 2, .second = 30, .count = 2, .day_part = true},
       {.start = D, .end = MI}, SQL_IS_DAY_TO_MINUTE, {.day = 1, .hour = 2, .minute = 30}},
      {"'1 2:30' DAY TO SECOND", {.day = 1, .first = 2, .second = 30, .count = 2, .day_part = true},
       {.start = D, .end = S}, SQL_IS_DAY_TO_SECOND, {.day = 1, .hour = 2, .minute = 30}},
      {"'1 2:30:15.25' DAY(3) TO SECOND(4)",
       {.day = 1, .first = 2, .second = 30, .seconds = 15.25, .count = 2, .day_part = true},
       {.start = D, .end = S, .start_precision = 3, .end_precision = 4}, SQL_IS_DAY_TO_SECOND,
       {.day = 1, .hour = 2, .minute = 30, .second = 15, .fraction = 250000000}, 3, 4},
      {"'1 2:30:15' DAY TO SECOND",
       {.day = 1, .first = 2, .second = 30, .seconds = 15, .count = 2, .day_part = true},
       {.start = D, .end = S}, SQL_IS_DAY_TO_SECOND,
       {.day = 1, .hour = 2, .minute = 30, .second = 15}},
      {"'4' HOUR TO MINUTE", {.first = 4, .count = 1}, {.start = H, .end = MI},
       SQL_IS_HOUR_TO_MINUTE, {.hour = 4}},
      {"'99:59' HOUR TO MINUTE", {.first = 99, .second = 59, .count = 2}, {.start = H, .end = MI},
       SQL_IS_HOUR_TO_MINUTE, {.hour = 99, .minute = 59}},
      {"'1:2' HOUR TO SECOND", {.first = 1, .second = 2, .count = 2}, {.start = H, .end = S},
       SQL_IS_HOUR_TO_SECOND, {.hour = 1, .minute = 2}},
      {"'1:2:3' HOUR TO SECOND", {.first = 1, .second = 2, .seconds = 3, .count = 2},
       {.start = H, .end = S}, SQL_IS_HOUR_TO_SECOND, {.hour = 1, .minute = 2, .second = 3}},
      {"'1:30.5' MINUTE TO SECOND", {.first = 1, .seconds = 30.5, .count = 1},
       {.start = MI, .end = S}, SQL_IS_MINUTE_TO_SECOND,
       {.minute = 1, .second = 30, .fraction = 500000000}},
      {"'75:10' MINUTE TO SECOND", {.first = 75, .second = 10, .count = 2},
       {.start = MI, .end = S}, SQL_IS_MINUTE_TO_SECOND, {.minute = 75, .second = 10}},
      {"'1:30.1234567' MINUTE TO SECOND(7)", {.first = 1, .seconds = 30.1234567, .count = 1},
       {.start = MI, .end = S, .end_precision = 7}, SQL_IS_MINUTE_TO_SECOND,
       {.minute = 1, .second = 30, .fraction = 123456700}, 2, 7},
  };
  for (const Case& c : cases) {
    Value* v = make(c.digits, c.qualifier);
    ASSERT_NE(v, nullptr) << c.name;
    // Derived from the expected type, since it selects both the node's type and the union member
    // that may be read below.
    const bool year_month = c.interval_type == SQL_IS_YEAR || c.interval_type == SQL_IS_MONTH ||
                            c.interval_type == SQL_IS_YEAR_TO_MONTH;
    EXPECT_EQ(v->kind, TW_KIND_VALUE) << c.name;
    EXPECT_EQ(v->type, year_month ? TW_VALUE_YEAR_MONTH_INTERVAL : TW_VALUE_DAY_TIME_INTERVAL)
        << c.name;
    EXPECT_EQ(v->null_indicator, 0) << c.name;
    EXPECT_EQ(v->leading_precision, c.leading) << c.name;
    EXPECT_EQ(v->fraction_precision, c.fraction) << c.name;
    const SQL_INTERVAL_STRUCT& iv = v->payload.interval;
    EXPECT_EQ(static_cast<int32_t>(iv.interval_type), c.interval_type) << c.name;
    // make passes sign 0 when none is given, and that counts as positive.
    EXPECT_EQ(iv.interval_sign, SQL_FALSE) << c.name;
    const IntervalFields& f = c.fields;
    if (year_month) {
      EXPECT_EQ(iv.intval.year_month.year, f.year) << c.name;
      EXPECT_EQ(iv.intval.year_month.month, f.month) << c.name;
    } else {
      EXPECT_EQ(iv.intval.day_second.day, f.day) << c.name;
      EXPECT_EQ(iv.intval.day_second.hour, f.hour) << c.name;
      EXPECT_EQ(iv.intval.day_second.minute, f.minute) << c.name;
      EXPECT_EQ(iv.intval.day_second.second, f.second) << c.name;
      EXPECT_EQ(iv.intval.day_second.fraction, f.fraction) << c.name;
    }
  }
}

// Many rows lie just past an accepted one: '99:59' HOUR TO MINUTE is valid, while '100' has a
// digit too many and '1:60' a minute out of range.
TEST_F(Intervals, RefusedLiterals) {
  struct Case {
    const char* name;
    Digits digits;
    Qualifier qualifier;
  };
  // Months after a year run from 0 to 11, so 12 is refused. '123' DAY has three digits against a
  // default precision of 2. In the row with 5e9 seconds the leading precision of 12 leaves room
  // for all ten digits, so it is the limit of 4294967295 that refuses it.
  const std::vector<Case> cases = {
      // Precisions.
      {"'123' DAY", {.first = 123, .count = 1}, {.start = D}},
      {"'100' HOUR TO MINUTE", {.first = 100, .count = 1}, {.start = H, .end = MI}},
      {"'123.5' SECOND", {.seconds = 123.5}, {.start = S1}},
      {"'1.1234' SECOND(2,3)", {.seconds = 1.1234},
       {.start = S1, .second_leading = 2, .second_fraction = 3}},
      {"'1:30.1234567' MINUTE TO SECOND", {.first = 1, .seconds = 30.1234567, .count = 1},
       {.start = MI, .end = S}},
      // Ranges of the fields after the leading one, whatever the leading value.
      {"'1 25' DAY TO HOUR", {.day = 1, .first = 25, .count = 1, .day_part = true},
       {.start = D, .end = H}},
      {"'1-12' YEAR TO MONTH", {.first = 1, .second = 12, .count = 2, .year_month = true},
       {.start = Y, .end = MO}},
      {"'1:60' HOUR TO MINUTE", {.first = 1, .second = 60, .count = 2}, {.start = H, .end = MI}},
      {"'0:75' HOUR TO MINUTE", {.first = 0, .second = 75, .count = 2}, {.start = H, .end = MI}},
      {"'1:60' MINUTE TO SECOND", {.first = 1, .second = 60, .count = 2}, {.start = MI, .end = S}},
      {"'0 30' DAY TO HOUR", {.day = 0, .first = 30, .count = 1, .day_part = true},
       {.start = D, .end = H}},
      // Shapes.
      {"'1:30' HOUR TO MINUTE with a fraction", {.first = 1, .second = 30, .seconds = 0.5,
                                                 .count = 2}, {.start = H, .end = MI}},
      {"'1-2' YEAR", {.first = 1, .second = 2, .count = 2, .year_month = true}, {.start = Y}},
      {"'1-2' MONTH", {.first = 1, .second = 2, .count = 2, .year_month = true}, {.start = MO}},
      {"'1:2' DAY TO MINUTE without a day", {.first = 1, .second = 2, .count = 2},
       {.start = D, .end = MI}},
      {"'1 2:3' DAY TO HOUR", {.day = 1, .first = 2, .second = 3, .count = 2, .day_part = true},
       {.start = D, .end = H}},
      {"'1 2:3:4' DAY TO MINUTE",
       {.day = 1, .first = 2, .second = 3, .seconds = 4, .count = 2, .day_part = true},
       {.start = D, .end = MI}},
      {"'1 2' DAY", {.day = 1, .first = 2, .count = 1, .day_part = true}, {.start = D}},
      {"'1 2' HOUR TO MINUTE", {.day = 1, .first = 2, .count = 1, .day_part = true},
       {.start = H, .end = MI}},
      {"'1:2' YEAR TO MONTH", {.first = 1, .second = 2, .count = 2}, {.start = Y, .end = MO}},
      {"'5' with two numbers for HOUR", {.first = 5, .second = 1, .count = 2}, {.start = H}},
      {"'' MINUTE", {.count = 0}, {.start = MI}},
      {"'1.5' MINUTE", {.seconds = 1.5}, {.start = MI}},
      {"'1:2.5' HOUR TO SECOND", {.first = 1, .seconds = 2.5, .count = 1}, {.start = H, .end = S}},
      // Rounded up to a whole second's worth of nanoseconds: no valid fraction.
      {"'5.99999999999' SECOND(2,9)", {.seconds = 5.99999999999},
       {.start = S1, .second_fraction = 9}},
      {"seconds beyond 32 bits", {.seconds = 5e9}, {.start = S1, .second_leading = 12}},
      // Qualifiers that name no interval type.
      {"HOUR TO DAY", {.first = 1, .count = 1}, {.start = H, .end = D}},
      {"MONTH TO YEAR", {.first = 1, .count = 1}, {.start = MO, .end = Y}},
      {"YEAR TO DAY", {.first = 1, .count = 1}, {.start = Y, .end = D}},
      {"SECOND TO SECOND", {.first = 1, .count = 1}, {.start = S, .end = S}},
      {"single end-field SECOND", {.first = 1, .count = 1}, {.start = S}},
      {"field 0", {.first = 1, .count = 1}, {.start = 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(make(c.digits, c.qualifier), nullptr) << c.name;

  Digits one{.first = 1, .count = 1};
  EXPECT_EQ(MakeInterval(0, nullptr, nullptr, h_), nullptr);
  // A qualifier with neither a single field nor a start and end names no interval type.
  sql_interval_qualifier empty{TW_KIND_INTERVAL_QUALIFIER, nullptr, nullptr, nullptr};
  // The values follow the order of the structure's fields and describe a plain 1 with count 1, so
  // the refusal below comes from the qualifier.
  sql_interval_digits digits{TW_KIND_INTERVAL_DIGITS, 0, 1, 0, nullptr, 1, 0, 0};
  EXPECT_EQ(MakeInterval(0, &digits, &empty, h_), nullptr);
  // A valid pair through the same helper succeeds, which shows that the nulls above come from the
  // literals and not from the helper.
  EXPECT_NE(make(one, {.start = D}), nullptr);
}

TEST_F(Intervals, SignAndNumericSeconds) {
  // The sign is passed as its character code. The leading precision reported is the one written in
  // the qualifier, 4, and not the single digit of the value.
  Value* negative = make({.first = 3, .count = 1}, {.start = Y, .start_precision = 4}, '-');
  ASSERT_NE(negative, nullptr);
  EXPECT_EQ(negative->payload.interval.interval_sign, SQL_TRUE);
  EXPECT_EQ(negative->leading_precision, 4);
  Value* plus = make({.first = 3, .count = 1}, {.start = Y}, '+');
  EXPECT_EQ(plus->payload.interval.interval_sign, SQL_FALSE);

  // Seven fraction digits come from the parser as a numeric seconds value.
  sql_interval_digits digits{};
  digits.kind = TW_KIND_INTERVAL_DIGITS;
  digits.first = 1;
  digits.count = 1;
  digits.seconds = MakeNumeric("30", "1234567", h_);
  // Guards the purpose of this test: a double here would repeat the path that make already covers.
  ASSERT_EQ(digits.seconds->type, TW_VALUE_NUMERIC);
  sql_interval_field start{TW_KIND_INTERVAL_FIELD, MI, 0, nullptr};
  sql_interval_field end{TW_KIND_INTERVAL_FIELD, S, 7, nullptr};
  sql_interval_qualifier qualifier{TW_KIND_INTERVAL_QUALIFIER, &start, &end, nullptr};
  Value* v = MakeInterval(0, &digits, &qualifier, h_);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->payload.interval.intval.day_second.second, 30u);
  // 0.1234567 seconds are 123456700 nanoseconds; all seven digits survive the conversion from the
  // numeric.
  EXPECT_EQ(v->payload.interval.intval.day_second.fraction, 123456700u);
  // The qualifier points at this field, so the change takes effect in the next call. Precision 0
  // means the default of 6, which cannot hold seven fraction digits.
  end.precision = 0;
  EXPECT_EQ(MakeInterval(0, &digits, &qualifier, h_), nullptr);
}

TEST_F(Literals, AFailedAllocationAnswersNull) {
  // Digits longer than a short string's own room, so that their text is an
  // allocation of its own.
  const std::string digits(16, '7');
  const std::string number = "1." + digits + "e5";
  // Each call is stored as a function so that it can run twice, once with memory and once without.
  // The table is built before any failure is requested, so its own allocations are not affected.
  const struct {
    const char* name;
    std::function<Value*()> make;
  } cases[] = {
      {"MakeNumeric", [&] { return MakeNumeric(digits.c_str(), digits.c_str(), h_); }},
      {"MakeNumeric, integer digits", [&] { return MakeNumeric(digits.c_str(), nullptr, h_); }},
      {"MakeInteger", [&] { return MakeInteger(digits.c_str(), h_); }},
      {"MakeFloat", [&] { return MakeFloat(number.c_str(), h_); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.make(), nullptr);  // the same call succeeds with memory
    Value* v = nullptr;
    // Set directly before the call, after the trace has been put in place, so that the failure
    // falls on the maker's first allocation and not on one made by the test framework.
    failing_news = 1;
    // Since v starts as null, the check for null below could not tell an escaped exception from a
    // proper null result. This line makes that distinction.
    EXPECT_NO_THROW(v = c.make());
    EXPECT_EQ(failing_news, 0);  // an allocation was tried and failed
    // Had the maker allocated nothing, the counter would still stand at 1 and make some later,
    // unrelated allocation throw.
    failing_news = 0;
    EXPECT_EQ(v, nullptr);
  }
}

}  // namespace
