// The literal parser: the accepted and refused forms of date, time and
// timestamp literals for each kind asked, and of interval literals with
// their qualifiers and precisions.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "sqlengine/executor/literal_parser.h"
#include "sqlengine/executor/tests/value_render.h"
#include "support/tw_memory.h"

namespace {

// Parses literals and turns each outcome into one string, so that a table can list text and
// expectation side by side. moment() and interval() follow the same order: take a parser handle,
// parse, copy the error text, free the handle, then render. A return code of 1 marks a literal the
// grammar refuses, and -1 one that reads well but does not give the kind asked for or has fields
// that do not fit. last_error_ keeps the text of the latest parse for the test that checks
// messages.
class LiteralParserTest : public ::testing::Test {
 protected:
  void SetUp() override { pool_ = tw_mem_alloc_handle(nullptr); }
  void TearDown() override { tw_mem_release_handle(pool_); }

  // "rc" or "rc yyyy-mm-dd hh:mm:ss.fraction" of a date, time or timestamp.
  std::string moment(const char* text, int32_t kind) {
    dataio_handle* h = dataio_alloc_handle(pool_);
    SQL_TIMESTAMP_STRUCT ts;
    // The filler makes untouched fields visible: a time literal must come out with the date
    // 0000-00-00, not with leftovers.
    std::memset(&ts, 0x5A, sizeof ts);  // the parse clears it
    const int32_t rc = dataio_parse(h, text, &ts, kind);
    // Copied into a string before the handle is freed, since the text is obtained from that
    // handle.
    last_error_ = dataio_geterror(h);
    dataio_free_handle(h);
    if (rc != 0) return std::to_string(rc);
    char buffer[64];
    // The fraction is printed as a plain count of billionths without leading zeros, so '.05' gives
    // 50000000 and shows as ".50000000", while '.25' shows as ".250000000".
    std::snprintf(buffer, sizeof buffer, "0 %04d-%02u-%02u %02u:%02u:%02u.%u", ts.year, ts.month,
                  ts.day, ts.hour, ts.minute, ts.second, static_cast<unsigned>(ts.fraction));
    return buffer;
  }

  // "rc" or "0 " and the rendered interval.
  std::string interval(const char* text) {
    dataio_handle* h = dataio_alloc_handle(pool_);
    Value* out = NewValue(pool_, 0);
    // For this kind the target is a Value, not the timestamp structure that moment() passes
    // through the same parameter.
    const int32_t rc = dataio_parse(h, text, out, TW_DATAIO_INTERVAL);
    last_error_ = dataio_geterror(h);
    dataio_free_handle(h);  // the copy outlives the parse
    const std::string result = rc != 0 ? std::to_string(rc) : "0 " + tw::testing::render_value(out);
    // The Value is released after it has been rendered, because the result string is made from it.
    release_value(pool_, out);
    return result;
  }

  tw_mem_handle* pool_ = nullptr;
  std::string last_error_;
};

TEST_F(LiteralParserTest, DatesTimesAndTimestampsByKind) {
  struct Case {
    const char* text;
    int32_t kind;
    const char* expected;
  };
  const Case cases[] = {
      {"{d '2001-08-23'}", TW_DATAIO_DATE, "0 2001-08-23 00:00:00.0"},
      {"{d '2001/08/23'}", TW_DATAIO_DATE, "0 2001-08-23 00:00:00.0"},
      {"{ d '2001-08-23' }", TW_DATAIO_DATE, "0 2001-08-23 00:00:00.0"},
      {"  {d'2001-8-3'}", TW_DATAIO_DATE, "0 2001-08-03 00:00:00.0"},
      {"{d\t'2001-08-23'\n}", TW_DATAIO_DATE, "0 2001-08-23 00:00:00.0"},
      {"{t '10:20:30'}", TW_DATAIO_TIME, "0 0000-00-00 10:20:30.0"},
      {"{ts '2001-08-23 10:20:30'}", TW_DATAIO_TIMESTAMP, "0 2001-08-23 10:20:30.0"},
      {"{ts '2001-08-23 10:20:30.25'}", TW_DATAIO_TIMESTAMP, "0 2001-08-23 10:20:30.250000000"},
      {"{ts '2001-08-23 10:20:30.05'}", TW_DATAIO_TIMESTAMP, "0 2001-08-23 10:20:30.50000000"},
      // Digits past the ninth are cut.
      {"{ts '2001-08-23 10:20:30.1234567899'}", TW_DATAIO_TIMESTAMP,
       "0 2001-08-23 10:20:30.123456789"},
      // A kind takes the fields it wants from a literal of another kind.
      {"{ts '2001-08-23 10:20:30.5'}", TW_DATAIO_DATE, "0 2001-08-23 00:00:00.0"},
      {"{ts '2001-08-23 10:20:30.5'}", TW_DATAIO_TIME, "0 0000-00-00 10:20:30.0"},
      {"{d '2001-08-23'}", TW_DATAIO_TIMESTAMP, "0 2001-08-23 00:00:00.0"},
      {"{d '2001-08-23'}", TW_DATAIO_TIME, "-1"},
      {"{t '10:20:30'}", TW_DATAIO_DATE, "-1"},
      {"{t '10:20:30'}", TW_DATAIO_TIMESTAMP, "-1"},
      {"{INTERVAL '3' DAY}", TW_DATAIO_DATE, "-1"},
      // Refused by the grammar.
      {"{D '2001-08-23'}", TW_DATAIO_DATE, "1"},
      {"{t '10:20'}", TW_DATAIO_TIME, "1"},
      {"{ts '2001-08-23'}", TW_DATAIO_TIMESTAMP, "1"},
      {"{d '2001-08-23'} x", TW_DATAIO_DATE, "1"},
      {"{d '2001-08-23'", TW_DATAIO_DATE, "1"},
      {"{d '2001-08-23}", TW_DATAIO_DATE, "1"},
      {"{d '2001.08.23'}", TW_DATAIO_DATE, "1"},
      {"{d '2001-08-x'}", TW_DATAIO_DATE, "1"},
      {"2001-08-23", TW_DATAIO_DATE, "1"},
      {"", TW_DATAIO_DATE, "1"},
      {"{ts '2001-08-23T10:20:30'}", TW_DATAIO_TIMESTAMP, "1"},
  };
  // A timestamp literal can serve as a date or a time, and a date can serve as a timestamp at
  // midnight. A time has no date to offer, so asking it for a date or a timestamp gives -1 and not
  // 1.
  for (const Case& c : cases) {
    EXPECT_EQ(moment(c.text, c.kind), c.expected) << c.text << " kind " << c.kind;
  }
}

TEST_F(LiteralParserTest, IntervalsWithTheirQualifiers) {
  struct Case {
    const char* text;
    // On success this is "0 ", the Value type, a colon, the interval code, a slash and the fields:
    // '1-2' YEAR TO MONTH becomes "0 13:7/1-02".
    const char* expected;
  };
  const Case cases[] = {
      {"{INTERVAL '1-2' YEAR TO MONTH}", "0 13:7/1-02"},
      {"{INTERVAL -'3' DAY}", "0 14:3/-3"},
      {"{INTERVAL +'3' DAY}", "0 14:3/3"},
      {"{INTERVAL '3' SECOND(2,3)}", "0 14:6/3"},
      {"{INTERVAL '2:30' HOUR TO MINUTE}", "0 14:11/2:30"},
      {"{INTERVAL '1 02:03:04.5' DAY TO SECOND(1)}", "0 14:10/1 02:03:04.5"},
      {"{INTERVAL '3.05' SECOND}", "0 14:6/3.05"},
      {"{INTERVAL '.5' SECOND}", "0 14:6/0.5"},
      {"{INTERVAL '1 02' DAY TO HOUR}", "0 14:8/1 02"},
      {"{INTERVAL '1 SPACE 02:03' DAY TO MINUTE}", "0 14:9/1 02:03"},
      {"{INTERVAL '10:20:30' HOUR TO SECOND}", "0 14:12/10:20:30"},
      {"{INTERVAL '20:30.25' MINUTE TO SECOND}", "0 14:13/20:30.25"},
      {"{INTERVAL '100' DAY(3)}", "0 14:3/100"},
      {"{ INTERVAL '7' MONTH }", "0 13:2/7"},
      // Refused by the grammar.
      {"{INTERVAL 'x' DAY}", "1"},
      {"{INTERVAL '3' DAY} x", "1"},
      {"{interval '3' DAY}", "1"},
      {"{INTERVAL '3' FORTNIGHT}", "1"},
      {"{INTERVAL '3' DAY TO SECOND(2,3)}", "1"},
      {"{INTERVAL '-3' DAY}", "1"},
      {"{INTERVAL '3' DAY", "1"},
      // Refused by the interval builder: the fields do not fit.
      {"{INTERVAL '100' DAY}", "-1"},
      {"{INTERVAL '1-12' YEAR TO MONTH}", "-1"},
      {"{INTERVAL '1 02' DAY}", "-1"},
      {"{INTERVAL '2:60' HOUR TO MINUTE}", "-1"},
      {"{INTERVAL '1.1234567' SECOND}", "-1"},
  };
  // The sign belongs before the quotes: -'3' is read, '-3' is refused by the grammar. Without a
  // stated precision the leading field takes two digits, so '100' needs DAY(3), and seconds take
  // six fractional digits, so '1.1234567' fails with its seven. Months stop at 11 and minutes at
  // 59.
  for (const Case& c : cases) EXPECT_EQ(interval(c.text), c.expected) << c.text;
}

TEST_F(LiteralParserTest, ErrorTextNamesTheTokenWhereTheParseStopped) {
  EXPECT_EQ(interval("{INTERVAL 'x' DAY}"), "1");
  // The grammar stops at the first token it cannot use, here the x inside the quotes.
  EXPECT_EQ(last_error_, "parse error near 'x'");
  EXPECT_EQ(interval("{INTERVAL '100' DAY}"), "-1");
  // This literal satisfies the grammar, so the refusal comes once its last token has been read,
  // and the message names the closing brace.
  EXPECT_EQ(last_error_, "Invalid INTERVAL literal near '}'");
  EXPECT_EQ(moment("{d '2001-08-23'}", TW_DATAIO_DATE), "0 2001-08-23 00:00:00.0");
  // A parse that succeeds leaves an empty text, so the message of the failed parse before it does
  // not linger.
  EXPECT_EQ(last_error_, "");
}

}  // namespace
