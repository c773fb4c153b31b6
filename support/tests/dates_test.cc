/*
 * Checks the conversion between calendar dates and Julian day numbers, the weekday derived from a
 * day number, the comparison of ODBC date and time structs, and the readings of today's date.
 * Known dates pin the conversion at chosen points, and a walk over more than five million
 * consecutive days then checks it in both directions. The calendar argument selects Julian rules,
 * Gregorian rules, or a switch between them at September 1752.
 */
#include "support/tw_date.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

struct Ymd {
  int32_t year, month, day;
  bool operator==(const Ymd&) const = default;
};

// Being in the same namespace as Ymd, this is found by GoogleTest, which then prints a failing
// date as 2000-1-1 instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Ymd& d) {
  return os << d.year << '-' << d.month << '-' << d.day;
}

Ymd ymd_of(int32_t day_number, int32_t calendar) {
  Ymd d{};
  jdnl_to_ymd(day_number, &d.year, &d.month, &d.day, calendar);
  return d;
}

// Day 0 is 1 January 4713 BC of the Julian calendar; 31 December 9999 of the
// Gregorian calendar is the last day the tests walk to.
constexpr int32_t kFirstDay = 0;
constexpr int32_t kLastDay = 5373484;

TEST(JulianDays, FixedPoints) {
  EXPECT_EQ(ymd_to_jdnl(2000, 1, 1, TW_CALENDAR_GREGORIAN), 2451545);
  EXPECT_EQ(ymd_of(2451545, TW_CALENDAR_GREGORIAN), (Ymd{2000, 1, 1}));
  EXPECT_EQ(jdnl_to_dow(2451545), 6);  // a Saturday

  // The British change of calendar, chosen by date.
  EXPECT_EQ(ymd_to_jdnl(1752, 9, 2, TW_CALENDAR_BY_DATE), 2361221);
  // The dates 3 to 13 September 1752 do not exist here: the 2nd is 2361221 and the 14th is the
  // very next number.
  EXPECT_EQ(ymd_to_jdnl(1752, 9, 14, TW_CALENDAR_BY_DATE), 2361222);
  EXPECT_EQ(ymd_of(2361221, TW_CALENDAR_BY_DATE), (Ymd{1752, 9, 2}));
  EXPECT_EQ(ymd_of(2361222, TW_CALENDAR_BY_DATE), (Ymd{1752, 9, 14}));
  EXPECT_EQ(ymd_to_jdnl(1752, 9, 2, TW_CALENDAR_JULIAN), 2361221);
  EXPECT_EQ(ymd_to_jdnl(1752, 9, 14, TW_CALENDAR_GREGORIAN), 2361222);

  // Years BC are plain negative numbers, so -4713 means 4713 BC and needs no shift by one.
  EXPECT_EQ(ymd_to_jdnl(-4713, 1, 1, TW_CALENDAR_JULIAN), 0);
  EXPECT_EQ(ymd_of(0, TW_CALENDAR_JULIAN), (Ymd{-4713, 1, 1}));
  EXPECT_EQ(ymd_to_jdnl(1582, 10, 15, TW_CALENDAR_GREGORIAN), 2299161);
  EXPECT_EQ(ymd_to_jdnl(1582, 10, 4, TW_CALENDAR_JULIAN), 2299160);
  EXPECT_EQ(ymd_to_jdnl(1970, 1, 1, TW_CALENDAR_GREGORIAN), 2440588);
  EXPECT_EQ(jdnl_to_dow(2440588), 4);  // a Thursday
}

TEST(JulianDays, ThereIsNoYearZero) {
  for (int32_t calendar : {TW_CALENDAR_JULIAN, TW_CALENDAR_GREGORIAN}) {
    // Year -1 must be followed directly by year 1, under either set of leap year rules.
    const int32_t last_bc = ymd_to_jdnl(-1, 12, 31, calendar);
    EXPECT_EQ(ymd_to_jdnl(1, 1, 1, calendar), last_bc + 1);
    EXPECT_EQ(ymd_of(last_bc, calendar), (Ymd{-1, 12, 31}));
    EXPECT_EQ(ymd_of(last_bc + 1, calendar), (Ymd{1, 1, 1}));
  }
}

// Every day number maps to a date and back, and consecutive day numbers are
// consecutive dates of the calendar.
void walk(int32_t calendar) {
  Ymd previous = ymd_of(kFirstDay, calendar);
  // An ASSERT failure returns from walk at once, so one broken day does not produce millions of
  // messages.
  ASSERT_EQ(ymd_to_jdnl(previous.year, previous.month, previous.day, calendar), kFirstDay);
  for (int32_t j = kFirstDay + 1; j <= kLastDay; ++j) {
    const Ymd d = ymd_of(j, calendar);
    ASSERT_EQ(ymd_to_jdnl(d.year, d.month, d.day, calendar), j) << d;
    ASSERT_GE(d.month, 1) << d;
    ASSERT_LE(d.month, 12) << d;
    if (d.day == 1) {
      // A new month follows the last day of the one before.
      ASSERT_GE(previous.day, 28) << previous;
      // Either the month goes up by one, or December turns into January of the next year, where
      // the year after -1 is 1.
      ASSERT_TRUE(d.month == previous.month + 1 ||
                  (d.month == 1 && previous.month == 12 &&
                   (d.year == previous.year + 1 || (d.year == 1 && previous.year == -1))))
          << previous << " then " << d;
    } else if (!(calendar == TW_CALENDAR_BY_DATE && j == 2361222)) {
      // Inside a month the day goes up by one. Only day 2361222 of the mixed calendar is exempt,
      // since there the day jumps from 2 to 14.
      ASSERT_EQ(d.day, previous.day + 1) << d;
      ASSERT_EQ(d.month, previous.month) << d;
    }
    previous = d;
  }
}

// Gregorian rules are carried back to day 0, long before that calendar was introduced.
TEST(JulianDays, RoundTripGregorian) { walk(TW_CALENDAR_GREGORIAN); }
TEST(JulianDays, RoundTripJulian) { walk(TW_CALENDAR_JULIAN); }
TEST(JulianDays, RoundTripChosenByDate) { walk(TW_CALENDAR_BY_DATE); }

TEST(JulianDays, CalendarsDifferByTheLeapDaysOfCenturies) {
  // 1 March 1900: the Julian calendar had 29 February 1900, the Gregorian not.
  EXPECT_EQ(ymd_to_jdnl(1900, 3, 1, TW_CALENDAR_GREGORIAN) -
                ymd_to_jdnl(1900, 2, 28, TW_CALENDAR_GREGORIAN),
            1);
  EXPECT_EQ(ymd_to_jdnl(1900, 3, 1, TW_CALENDAR_JULIAN) -
                ymd_to_jdnl(1900, 2, 28, TW_CALENDAR_JULIAN),
            2);
  // 2000 is divisible by 400, so it keeps its 29 February in the Gregorian calendar too.
  EXPECT_EQ(ymd_to_jdnl(2000, 3, 1, TW_CALENDAR_GREGORIAN) -
                ymd_to_jdnl(2000, 2, 28, TW_CALENDAR_GREGORIAN),
            2);
}

TEST(JulianDays, DayOfWeekCountsFromSunday) {
  EXPECT_EQ(jdnl_to_dow(2451546), 0);  // Sunday 2 January 2000
  EXPECT_EQ(jdnl_to_dow(2451547), 1);
  EXPECT_EQ(jdnl_to_dow(-1), 0);
  // The weekday is (day number + 1) modulo 7. For -2 that is -1, which C++'s % leaves negative, so
  // it has to be brought up to 6.
  EXPECT_EQ(jdnl_to_dow(-2), 6);
}

TEST(DateCompare, FirstDifferingFieldDecides) {
  const SQL_DATE_STRUCT a{2024, 5, 17};
  SQL_DATE_STRUCT b = a;
  EXPECT_EQ(date_compare(&a, &b), 0);
  b.day = 20;
  // The result is the difference of the deciding field, 17 - 20, not just a sign.
  EXPECT_EQ(date_compare(&a, &b), -3);
  b.month = 1;
  EXPECT_EQ(date_compare(&a, &b), 4);
  b.year = -5;
  // 2024 - (-5) = 2029; read as unsigned 16 bits, -5 would be 65531 and turn the order round.
  EXPECT_EQ(date_compare(&a, &b), 2029);  // the year compares signed
}

TEST(TimeCompare, FirstDifferingFieldDecides) {
  const SQL_TIME_STRUCT a{10, 30, 15};
  SQL_TIME_STRUCT b = a;
  EXPECT_EQ(time_compare(&a, &b), 0);
  b.second = 16;
  EXPECT_EQ(time_compare(&a, &b), -1);
  b.minute = 0;
  // The minutes decide with 30 - 0, although the seconds alone would put a first.
  EXPECT_EQ(time_compare(&a, &b), 30);
  b.hour = 23;
  EXPECT_EQ(time_compare(&a, &b), -13);
}

TEST(TimestampCompare, FractionComesLast) {
  const SQL_TIMESTAMP_STRUCT a{2024, 5, 17, 10, 30, 15, 500000000};
  SQL_TIMESTAMP_STRUCT b = a;
  EXPECT_EQ(timestamp_compare(&a, &b), 0);
  b.fraction = 0;
  EXPECT_EQ(timestamp_compare(&a, &b), 500000000);
  b.second = 14;
  EXPECT_EQ(timestamp_compare(&a, &b), 1);
  b.year = 2025;
  EXPECT_EQ(timestamp_compare(&a, &b), -1);
  b = a;
  b.fraction = 4000000000u;  // beyond the int32 range: the sign still holds
  // The true difference is -3500000000. Cut to 32 bits it would become 794967296 and have the
  // wrong sign, so only the sign is checked here.
  EXPECT_LT(timestamp_compare(&a, &b), 0);
}

TEST(CurrentDate, IsTodaysLocalDate) {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  const int32_t year = current_year();
  const int32_t month = current_month();
  // The day is read last: if it still matches the earlier snapshot, the year and month were read
  // on that same day.
  const int32_t day = current_day();
  // Around midnight the clock may move on between the readings.
  if (day != t.tm_mday) GTEST_SKIP() << "the date changed during the test";
  // struct tm counts years from 1900 and months from 0.
  EXPECT_EQ(year, t.tm_year + 1900);
  EXPECT_EQ(month, t.tm_mon + 1);
  EXPECT_GE(month, 1);
  EXPECT_LE(month, 12);
}

}  // namespace
