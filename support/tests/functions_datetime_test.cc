// The date, time and system scalar functions: date and time fields, names,
// EXTRACT, TIMESTAMPADD and TIMESTAMPDIFF with their interval keywords, the
// statement's time in the local time zone, DATABASE and USER.
#include <gtest/gtest.h>

#include <climits>
#include <ctime>
#include <string>
#include <vector>

#include "support/tests/functions_harness.h"
#include "support/tw_constr.h"
#include "tw/sql_nodes.h"
#include "tw/testing/scoped_env.h"

namespace {

using tw::testing::Expected;
using tw::testing::matches;
using tw::testing::Null;

// 2001-01-01 02:00:00 UTC.
constexpr int64_t kStatementTime = 978314400;

// The interval keyword as the parser hands it over: the identifier the
// statement wrote, as a column reference.
struct Keyword {
  // Links the two nodes inside one object, with the reference pointing at the identifier next to
  // it. The const_cast is there because the node's text field isn't const.
  explicit Keyword(const char* text) {
    identifier.kind = TW_KIND_IDENTIFIER;
    identifier.text = const_cast<char*>(text);
    reference.kind = TW_KIND_COLUMN_REFERENCE;
    reference.column = &identifier;
  }
  // A copy's reference would still point at the identifier of the object it was copied from, and
  // would dangle once that one is gone.
  Keyword(const Keyword&) = delete;
  // The pointer leads into this object, so the Keyword has to stay alive until the call has
  // returned.
  void* node() { return &reference; }

  // The empty braces zero the fields that the constructor doesn't set.
  sql_identifier identifier{};
  sql_column_reference reference{};
};

// Puts the time zone back for the rest of the tests once TZ is restored.
struct ZoneRestorer {
  // tzset makes the C library read TZ again. Changing the variable back isn't enough by itself,
  // since the library may keep the zone it read earlier.
  ~ZoneRestorer() { tzset(); }
};

class DatetimeFunctions : public tw::testing::FunctionHarness {
 protected:
  void SetUp() override {
    FunctionHarness::SetUp();
    // By now zone_ has been constructed and TZ is UTC0, but the C library has to be told. The base
    // SetUp runs first, and the statement is given its time afterwards.
    tzset();
    // A fixed start time makes the current date and time predictable, since the functions take
    // them from the statement and not from the clock.
    eval_.statement()->exec_start = kStatementTime;
  }

  Value* date(int y, unsigned m, unsigned d) { return make().date(y, m, d); }
  Value* time(unsigned h, unsigned m, unsigned s) { return make().time(h, m, s); }
  // Left-out parts mean midnight on a whole second. The fraction counts billionths of a second, as
  // in the ODBC structure, so 500000000 is half a second.
  Value* ts(int y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0, unsigned s = 0,
            SQLUINTEGER f = 0) {
    return make().timestamp(y, mo, d, h, mi, s, f);
  }

  // Checks the type and the null mark along with the seven fields, so a date whose fields happen
  // to agree doesn't pass for a timestamp.
  static ::testing::AssertionResult is_timestamp(const Value* v, SQL_TIMESTAMP_STRUCT want) {
    if (v == nullptr) return ::testing::AssertionFailure() << "no value";
    const SQL_TIMESTAMP_STRUCT& t = v->payload.timestamp;
    if (v->type != TW_VALUE_TIMESTAMP || v->null_indicator != 0 || t.year != want.year ||
        t.month != want.month || t.day != want.day || t.hour != want.hour ||
        t.minute != want.minute || t.second != want.second || t.fraction != want.fraction) {
      return ::testing::AssertionFailure()
             << "got type " << v->type << " " << t.year << "-" << t.month << "-" << t.day << " "
             << t.hour << ":" << t.minute << ":" << t.second << "." << t.fraction;
    }
    return ::testing::AssertionSuccess();
  }

  // Has to be declared before zone_. Members are destroyed in reverse order, so zone_ puts TZ back
  // first and only then does this one call tzset. The other way round, later tests would run with
  // UTC0 still in effect.
  ZoneRestorer restorer_;
  // UTC0 is the POSIX form that carries its own offset, so no time zone database is needed.
  tw::testing::ScopedEnv zone_{"TZ", "UTC0"};
};

TEST_F(DatetimeFunctions, FieldsAndNamesOfDatesAndTimes) {
  const Null null_integer{TW_VALUE_INTEGER}, null_text{TW_VALUE_CHAR};
  // Weeks begin on Sunday and January 1 is always in week 1. 2001 began on a Monday, so January 6,
  // a Saturday, still falls in week 1, Sunday the 7th opens week 2, and December 31 lands in week
  // 53. DAYOFYEAR of 2000-03-01 is 31 + 29 + 1 = 61. In 1752, a leap year, the last day is 366 -
  // 11 = 355.
  const struct {
    const char* function;
    Value* argument;
    Expected want;
  } cases[] = {
      {"QUARTER", date(2001, 3, 31), 1},
      {"QUARTER", date(2001, 4, 1), 2},
      {"QUARTER", date(2001, 12, 31), 4},
      {"WEEK", date(2001, 1, 6), 1},
      {"WEEK", date(2001, 1, 7), 2},
      {"WEEK", ts(2001, 12, 31, 23), 53},
      {"DAYOFWEEK", date(2001, 1, 7), 1},
      {"DAYOFWEEK", date(2001, 1, 13), 7},
      {"DAYNAME", date(2001, 1, 7), std::string("Sunday")},
      {"DAYNAME", ts(2001, 1, 13, 12), std::string("Saturday")},
      {"DAYOFYEAR", date(2001, 12, 31), 365},
      {"DAYOFYEAR", date(2000, 12, 31), 366},
      {"DAYOFYEAR", ts(2000, 3, 1, 10), 61},
      {"DAYOFYEAR", date(1752, 12, 31), 355},  // the calendar switch took 11 days
      {"YEAR", ts(2001, 2, 3, 4, 5, 6), 2001},
      {"MONTH", ts(2001, 2, 3, 4, 5, 6), 2},
      {"DAYOFMONTH", date(2001, 2, 3), 3},
      {"HOUR", ts(2001, 2, 3, 4, 5, 6), 4},
      {"MINUTE", ts(2001, 2, 3, 4, 5, 6), 5},
      {"SECOND", ts(2001, 2, 3, 4, 5, 6), 6},
      {"HOUR", time(13, 45, 10), 13},
      {"MINUTE", time(13, 45, 10), 45},
      {"SECOND", time(13, 45, 10), 10},
      {"MONTHNAME", date(2001, 2, 3), std::string("February")},
      {"MONTHNAME", ts(2001, 12, 1), std::string("December")},
      {"MONTHNAME", date(2001, 13, 1), null_text},  // no such month
      {"YEAR", time(13, 45, 10), null_integer},     // no date part
      {"HOUR", date(2001, 2, 3), null_integer},     // no time part
      {"YEAR", make().null(TW_VALUE_DATE), null_integer},
      {"DAYNAME", make().null(TW_VALUE_DATE), null_text},
      {"SECOND", make().null(TW_VALUE_TIME), null_integer},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(matches(call(c.function, {c.argument}), c.want))
        << c.function << " case " << (&c - cases);
  }
}

TEST_F(DatetimeFunctions, ExtractTakesTheFieldsTheValueOffers) {
  // A field that the value's type lacks gives 0 here, as do the codes 7 and -1, while the YEAR
  // function answers a null for the same time value. Only a null value makes EXTRACT return a
  // null.
  const struct {
    int32_t field;
    Value* value;
    Expected want;
  } cases[] = {
      {TW_EXTRACT_HOUR, time(13, 45, 10), 13},
      {TW_EXTRACT_SECOND, time(13, 45, 10), 10},
      {TW_EXTRACT_YEAR, time(13, 45, 10), 0},
      {TW_EXTRACT_YEAR, date(2001, 2, 3), 2001},
      {TW_EXTRACT_DAY, date(2001, 2, 3), 3},
      {TW_EXTRACT_MINUTE, date(2001, 2, 3), 0},
      {TW_EXTRACT_MONTH, ts(2001, 2, 3, 4, 5, 6), 2},
      {TW_EXTRACT_MINUTE, ts(2001, 2, 3, 4, 5, 6), 5},
      {7, ts(2001, 2, 3, 4, 5, 6), 0},
      {-1, ts(2001, 2, 3, 4, 5, 6), 0},
      {TW_EXTRACT_YEAR, make().null(TW_VALUE_TIMESTAMP), Null{TW_VALUE_INTEGER}},
  };
  for (const auto& c : cases) {
    // The field goes in as an integer value holding its code, unlike the interval keywords below,
    // which go in as nodes.
    EXPECT_TRUE(matches(call("EXTRACT", {make().integer(c.field), c.value}), c.want))
        << "case " << (&c - cases);
  }
}

TEST_F(DatetimeFunctions, TimestampaddMovesByTheKeywordsUnit) {
  // The result is a timestamp even when a date went in. Units carry into the next field: 0.6 s
  // plus 1500000000 billionths is 2.1 s, so second 2 and fraction 100000000, and 25 hours back
  // from March 1, 2001 is February 27 at 23:00. Keywords match by exact case, so sql_tsi_day, like
  // the unknown SQL_TSI_CENTURY, leaves the value as it was and raises no error.
  const struct {
    const char* keyword;
    Value* count;
    Value* value;
    SQL_TIMESTAMP_STRUCT want;
  } cases[] = {
      {"SQL_TSI_QUARTER", make().integer(1), ts(2001, 1, 15, 10), {2001, 4, 15, 10, 0, 0, 0}},
      {"SQL_TSI_DAY", make().integer(1), date(2001, 2, 28), {2001, 3, 1, 0, 0, 0, 0}},
      {"sql_tsi_day", make().integer(1), ts(2001, 2, 28, 1), {2001, 2, 28, 1, 0, 0, 0}},
      {"SQL_TSI_CENTURY", make().integer(1), ts(2001, 2, 28), {2001, 2, 28, 0, 0, 0, 0}},
      {"SQL_TSI_FRAC_SECOND",
       make().integer(1500000000),
       ts(2001, 1, 1, 0, 0, 0, 600000000),
       {2001, 1, 1, 0, 0, 2, 100000000}},
      {"SQL_TSI_SECOND", make().integer(-1), ts(2000, 1, 1), {1999, 12, 31, 23, 59, 59, 0}},
      {"SQL_TSI_MINUTE", make().integer(90), ts(2001, 1, 1, 23), {2001, 1, 2, 0, 30, 0, 0}},
      {"SQL_TSI_HOUR", make().integer(-25), ts(2001, 3, 1, 0), {2001, 2, 27, 23, 0, 0, 0}},
      {"SQL_TSI_WEEK", make().integer(2), date(2001, 12, 25), {2002, 1, 8, 0, 0, 0, 0}},
      {"SQL_TSI_MONTH", make().integer(13), ts(2001, 1, 15), {2002, 2, 15, 0, 0, 0, 0}},
      {"SQL_TSI_YEAR", make().integer(-1), ts(2001, 6, 1, 12), {2000, 6, 1, 12, 0, 0, 0}},
      // A double count is truncated; a time goes on the statement's date.
      {"SQL_TSI_DAY", make().dbl(2.9), date(2001, 1, 1), {2001, 1, 3, 0, 0, 0, 0}},
      {"SQL_TSI_HOUR", make().integer(23), time(1, 30, 0), {2001, 1, 2, 0, 30, 0, 0}},
  };
  for (const auto& c : cases) {
    // Built anew for each case, and kept in a variable so that the node lives through the call.
    Keyword keyword(c.keyword);
    EXPECT_TRUE(is_timestamp(call("TIMESTAMPADD", {keyword.node(), c.count, c.value}), c.want))
        << c.keyword << " case " << (&c - cases);
  }

  // A null count and a null value are tried separately, since either one alone must make the
  // result a null timestamp.
  Keyword day("SQL_TSI_DAY");
  EXPECT_TRUE(
      matches(call("TIMESTAMPADD", {day.node(), make().null(TW_VALUE_INTEGER), date(2001, 1, 1)}),
              Null{TW_VALUE_TIMESTAMP}));
  EXPECT_TRUE(
      matches(call("TIMESTAMPADD", {day.node(), make().integer(1), make().null(TW_VALUE_DATE)}),
              Null{TW_VALUE_TIMESTAMP}));

  Keyword year("SQL_TSI_YEAR");
  // 2001 + 100000 is 102001, more than the 16-bit year of the timestamp structure can hold. The
  // call must end in a jump with an error and not return a wrapped year.
  EXPECT_EQ(
      call_expecting_jump("TIMESTAMPADD", {year.node(), make().integer(100000), date(2001, 1, 1)}),
      -1);
  expect_error("22008", "Datetime field overflow");
}

TEST_F(DatetimeFunctions, TimestampdiffCountsWholeUnits) {
  // The result is the third argument minus the second, cut toward zero: from 10:00 to 8:30 is -1.5
  // hours and gives -1, and 13 days are 1 week. Months and years count only when the day and time
  // have been reached, so January 31 to February 28 is 0, and January 15 at 12:00 to March 15 at
  // 11:00 is 1. Billionths that don't fit stop at the limits: 3 seconds would be 3000000000, above
  // INT32_MAX. An unknown or lower-case keyword gives 0.
  const struct {
    const char* keyword;
    Value* from;
    Value* to;
    Expected want;
  } cases[] = {
      {"SQL_TSI_HOUR", ts(2001, 1, 1, 10), ts(2001, 1, 1, 8, 30), -1},
      {"SQL_TSI_WEEK", date(2001, 1, 1), date(2001, 1, 14), 1},
      {"SQL_TSI_WEEK", date(2001, 1, 15), date(2001, 1, 1), -2},
      {"SQL_TSI_SECOND", ts(2001, 1, 1), ts(2001, 1, 2), 86400},
      {"SQL_TSI_SECOND", ts(2001, 1, 1, 0, 0, 0), ts(2001, 1, 1, 0, 0, 1), 1},
      {"SQL_TSI_SECOND", ts(2001, 1, 1, 0, 0, 1, 999999999), ts(2001, 1, 1, 0, 0, 0), -1},
      {"SQL_TSI_MINUTE", ts(2000, 12, 31, 23, 59), ts(2001, 1, 1, 0, 1), 2},
      {"SQL_TSI_DAY", date(2000, 3, 1), date(2001, 3, 1), 365},
      {"SQL_TSI_DAY", ts(2001, 1, 1, 12), ts(2001, 1, 3, 11, 59), 1},
      {"SQL_TSI_DAY", date(2001, 1, 1), ts(2001, 1, 2, 6), 1},
      {"SQL_TSI_FRAC_SECOND", ts(2001, 1, 1), ts(2001, 1, 1, 0, 0, 0, 500000000), 500000000},
      {"SQL_TSI_FRAC_SECOND", ts(2001, 1, 1), ts(2001, 1, 1, 0, 0, 3), INT32_MAX},
      {"SQL_TSI_FRAC_SECOND", ts(2001, 1, 1, 0, 0, 3), ts(2001, 1, 1), INT32_MIN},
      {"SQL_TSI_MONTH", date(2001, 1, 31), date(2001, 2, 28), 0},
      {"SQL_TSI_MONTH", date(2001, 1, 15), date(2001, 3, 15), 2},
      {"SQL_TSI_MONTH", date(2001, 3, 15), date(2001, 1, 15), -2},
      {"SQL_TSI_MONTH", ts(2001, 1, 15, 12), ts(2001, 3, 15, 11), 1},
      {"SQL_TSI_QUARTER", date(2001, 1, 1), date(2001, 12, 31), 3},
      {"SQL_TSI_YEAR", date(2000, 2, 29), date(2001, 2, 28), 0},
      {"SQL_TSI_YEAR", date(2000, 1, 1), date(2003, 6, 1), 3},
      {"SQL_TSI_YEAR", date(2003, 6, 1), date(2000, 1, 1), -3},
      {"SQL_TSI_DECADE", date(2000, 1, 1), date(2003, 6, 1), 0},
      {"sql_tsi_year", date(2000, 1, 1), date(2003, 6, 1), 0},
      // Times are both on the statement's date.
      {"SQL_TSI_MINUTE", time(8, 0, 0), time(10, 30, 0), 150},
      {"SQL_TSI_HOUR", make().null(TW_VALUE_TIMESTAMP), ts(2001, 1, 1), Null{TW_VALUE_INTEGER}},
      {"SQL_TSI_HOUR", ts(2001, 1, 1), make().null(TW_VALUE_DATE), Null{TW_VALUE_INTEGER}},
  };
  for (const auto& c : cases) {
    Keyword keyword(c.keyword);
    EXPECT_TRUE(matches(call("TIMESTAMPDIFF", {keyword.node(), c.from, c.to}), c.want))
        << c.keyword << " case " << (&c - cases);
  }
}

TEST_F(DatetimeFunctions, CurrentValuesAreTheStatementsLocalTime) {
  // The precision passed to CURRENT_TIMESTAMP leaves the result unchanged here, as the statement's
  // time is in whole seconds and the fraction is 0 either way.
  const struct {
    const char* function;
    std::vector<void*> arguments;
  } calls[] = {{"NOW", {}}, {"CURRENT_TIMESTAMP", {make().integer(3)}}};
  for (const auto& c : calls) {
    EXPECT_TRUE(is_timestamp(call(c.function, c.arguments), {2001, 1, 1, 2, 0, 0, 0}))
        << c.function;
  }
  for (const char* f : {"CURDATE", "CURRENT_DATE"}) {
    // Both names must answer a value of type date, holding the day of the statement's start.
    Value* today = call(f, {});
    ASSERT_NE(today, nullptr);
    EXPECT_EQ(today->type, TW_VALUE_DATE);
    EXPECT_EQ(today->payload.date.year, 2001);
    EXPECT_EQ(today->payload.date.month, 1);
    EXPECT_EQ(today->payload.date.day, 1);
  }
  Value* now = call("CURTIME", {});
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(now->type, TW_VALUE_TIME);
  EXPECT_EQ(now->payload.time.hour, 2);

  // Five hours west of UTC the same instant is the evening before.
  tw::testing::ScopedEnv west("TZ", "EST5");
  // The new zone takes effect for the C library only after this call. 02:00 UTC less five hours is
  // then 21:00 on December 31, 2000, so the year, month and day all change with the hour.
  tzset();
  EXPECT_TRUE(is_timestamp(call("NOW", {}), {2000, 12, 31, 21, 0, 0, 0}));
  EXPECT_EQ(call("CURRENT_TIME", {})->payload.time.hour, 21);
  EXPECT_EQ(call("CURDATE", {})->payload.date.day, 31);
  Keyword hour("SQL_TSI_HOUR");
  // Adding zero hours leaves just the step that gives a time its date. That must be the local
  // date, December 31, and not January 1 as in UTC.
  EXPECT_TRUE(is_timestamp(call("TIMESTAMPADD", {hour.node(), make().integer(0), time(8, 0, 0)}),
                           {2000, 12, 31, 8, 0, 0, 0}));
}

TEST_F(DatetimeFunctions, UserIsTheConnectionsUid) {
  // Before the test attaches any attributes to the connection, USER is a null text.
  EXPECT_TRUE(matches(call("USER", {}), Null{TW_VALUE_CHAR}));
  con_str attributes{};
  // The structure is initialised before the parser fills it.
  init_con_str(&attributes);
  ASSERT_EQ(parse_connection_string(&attributes, pool(), "DSN=x;UID=clerk;PWD=secret", SQL_NTS, 0),
            0);
  // The connection holds only a pointer, so the second parse below shows up in USER without
  // attaching the structure again.
  eval_.statement()->dbc->attributes = &attributes;
  EXPECT_TRUE(matches(call("USER", {}), std::string("clerk")));
  // Parsing into the same structure replaces the earlier UID. A UID that is given but blank must
  // come back as a text of length zero, not as the null seen without attributes.
  ASSERT_EQ(parse_connection_string(&attributes, pool(), "DSN=x;UID=", SQL_NTS, 0), 0);
  EXPECT_TRUE(matches(call("USER", {}), std::string("")));
  // The attributes live on this function's stack, so the connection must let go of them before the
  // test returns.
  eval_.statement()->dbc->attributes = nullptr;
}

TEST_F(DatetimeFunctions, DatabaseIsTheConnectionsCurrentDatabase) {
  Value* database = call("DATABASE", {});
  EXPECT_TRUE(matches(database, Null{TW_VALUE_CHAR}));
  // Though marked as null, the value still carries a readable text pointer, so code that looks at
  // the text without checking the mark finds an empty string.
  ASSERT_NE(database->payload.text, nullptr);
  EXPECT_STREQ(database->payload.text, "");
  // A local array, because the connection's field is set to a plain char pointer, which a string
  // literal can't supply.
  char name[] = "LEDGER";
  eval_.statement()->dbc->database_name = name;
  EXPECT_TRUE(matches(call("DATABASE", {}), std::string("LEDGER")));
  // Cleared for the same reason as the attributes above: the array ends with this test, while the
  // statement and its connection belong to the fixture.
  eval_.statement()->dbc->database_name = nullptr;
}

}  // namespace
