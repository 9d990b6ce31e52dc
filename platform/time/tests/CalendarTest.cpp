/*
 * Tests Calendar's conversions between timestamps (seconds since 1970 as a double) and calendar
 * components. They cover UTC round trips at calendar edges, days-to-date agreement over a long
 * span, microsecond rounding and carry, rejection of invalid fields and timestamps, start-of-day
 * flooring, reference-date shifts, and local components under a TZ set by ScopedTz, including a
 * summer-time switch.
 */
#include "platform/time/Calendar.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/time/ReferenceDate.h"
#include "platform/time/tests/ScopedTz.h"

namespace platform {
namespace {

// One row per case: a timestamp and the UTC fields it must split into. Weekday counts from Sunday
// as 0, so 1970-01-01, a Thursday, is 4.
struct UtcCase {
  double timestamp;
  int64_t year;
  int month, day, hour, minute, second, weekday;
};

TEST(CalendarTest, UtcComponentsRoundTripAcrossBoundaries) {
  const UtcCase cases[] = {
      {0, 1970, 1, 1, 0, 0, 0, 4},
      {-1, 1969, 12, 31, 23, 59, 59, 3},
      {-14182940, 1969, 7, 20, 20, 17, 40, 0},
      {951825600, 2000, 2, 29, 12, 0, 0, 2},  // leap day of a century leap year
      {-2203891200, 1900, 3, 1, 0, 0, 0, 4},  // 1900 is not a leap year
      {1709251199, 2024, 2, 29, 23, 59, 59, 4},
      {978307200, 2001, 1, 1, 0, 0, 0, 1},
      {-62135596800, 1, 1, 1, 0, 0, 0, 1},  // year 1, proleptic Gregorian
      {253402300799, 9999, 12, 31, 23, 59, 59, 5},
  };
  // Each case is checked field by field and then converted back, so both directions must agree
  // exactly.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.timestamp);
    auto c = Calendar::utcComponents(k.timestamp);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->year, k.year);
    EXPECT_EQ(c->month, k.month);
    EXPECT_EQ(c->day, k.day);
    EXPECT_EQ(c->hour, k.hour);
    EXPECT_EQ(c->minute, k.minute);
    EXPECT_EQ(c->second, k.second);
    EXPECT_EQ(c->weekday, k.weekday);
    EXPECT_EQ(Calendar::utcTimestamp(*c), k.timestamp);
  }
}

TEST(CalendarTest, CivilDaysAgreeBothWaysOverLongRange) {
  // A step of 997 days gives about 3,800 samples across roughly 10,400 years. The span starts
  // before year 1, so negative years are exercised too.
  for (int64_t days = -800000; days <= 3000000; days += 997) {
    int64_t y;
    int m, d;
    Calendar::civilFromDays(days, y, m, d);
    ASSERT_EQ(Calendar::daysFromCivil(y, m, d), days);
    // Beyond the round trip, the day must also lie inside its month, for example 29 at most for
    // February 2024.
    ASSERT_TRUE(d >= 1 && d <= Calendar::daysInMonth(y, m));
  }
}

TEST(CalendarTest, FractionsRoundToMicrosecondsAndCarry) {
  auto c = Calendar::utcComponents(1714566600.123);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->microsecond, 123000);
  // Negative fractions floor rather than truncate: -0.5 is 23:59:59 plus 500000 µs on the previous
  // day.
  c = Calendar::utcComponents(-0.5);
  EXPECT_EQ(c->second, 59);
  EXPECT_EQ(c->microsecond, 500000);
  // 0.9999999 s rounds to 1000000 µs, which carries into the seconds (60) and then into the
  // minute, giving 00:01:00.000000.
  c = Calendar::utcComponents(59.9999999);  // rounds into the next minute
  EXPECT_EQ(c->minute, 1);
  EXPECT_EQ(c->second, 0);
  EXPECT_EQ(c->microsecond, 0);
}

TEST(CalendarTest, InvalidComponentsAndTimestampsAreRejected) {
  // Each check changes one field of a default CalendarComponents. The valid 2000-02-29 case shows
  // that the untouched defaults pass.
  auto base = CalendarComponents{};
  auto with = [&](auto change) {
    auto c = base;
    change(c);
    return Calendar::utcTimestamp(c);
  };
  // The leap-year rules: 2000 is divisible by 400 and so is leap, 1900 is divisible by 100 but not
  // 400, and 2023 is not divisible by 4.
  EXPECT_FALSE(with([](auto& c) { c.year = 2023, c.month = 2, c.day = 29; }));
  EXPECT_TRUE(with([](auto& c) { c.year = 2000, c.month = 2, c.day = 29; }));
  EXPECT_FALSE(with([](auto& c) { c.year = 1900, c.month = 2, c.day = 29; }));
  EXPECT_FALSE(with([](auto& c) { c.month = 13; }));
  EXPECT_FALSE(with([](auto& c) { c.day = 0; }));
  EXPECT_FALSE(with([](auto& c) { c.hour = 24; }));
  // Second 60 is refused, so leap seconds cannot be written.
  EXPECT_FALSE(with([](auto& c) { c.second = 60; }));
  EXPECT_FALSE(with([](auto& c) { c.microsecond = 1000000; }));
  // Non-finite timestamps and ones far outside the year range give no components.
  EXPECT_FALSE(Calendar::utcComponents(NAN));
  EXPECT_FALSE(Calendar::utcComponents(INFINITY));
  EXPECT_FALSE(Calendar::utcComponents(1e300));
  EXPECT_FALSE(Calendar::localComponents(-1e300));
}

TEST(CalendarTest, UtcStartOfDay) {
  // The start of day floors to a multiple of 86400. For example, 1714566600.5 is 45000.5 s after
  // 1714521600, and -1 falls back to -86400.
  const std::pair<double, double> cases[] = {
      {0, 0},
      {86399.999, 0},
      {86400, 86400},
      {-1, -86400},
      {1714566600.5, 1714521600},
      {ReferenceDate::kDistantPastSince1970 + 5, ReferenceDate::kDistantPastSince1970},
  };
  for (auto [in, out] : cases) EXPECT_EQ(Calendar::utcStartOfDay(in), out) << in;
}

TEST(CalendarTest, ReferenceDates) {
  // since2001 subtracts 978307200 (2001-01-01T00:00:00Z) and since1970 adds it back.
  EXPECT_EQ(ReferenceDate::since2001(978307200.0), 0.0);
  EXPECT_EQ(ReferenceDate::since1970(-978307200.0), 0.0);
  EXPECT_EQ(ReferenceDate::since1970(ReferenceDate::kDistantPastSince2001), -62135769600.0);
  // Two days before 0001-01-01 in the proleptic Gregorian calendar: still a UTC midnight.
  EXPECT_EQ(Calendar::utcStartOfDay(ReferenceDate::kDistantPastSince1970), ReferenceDate::kDistantPastSince1970);
}

TEST(CalendarTest, LocalComponentsFollowTzIncludingSummerTime) {
  {
    ScopedTz tz(kTzNewYorkWinter);
    // With a -18000 s offset, epoch 0 reads as 1969-12-31 19:00 local time.
    auto c = Calendar::localComponents(0);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->year, 1969);
    EXPECT_EQ(c->day, 31);
    EXPECT_EQ(c->hour, 19);
    EXPECT_EQ(c->gmtOffset, -18000);
    EXPECT_EQ(Calendar::localTimestamp(*c), 0.0);
  }
  ScopedTz tz(kTzCentralEurope);
  // The switch falls at 2024-03-31T01:00:00Z. The offset is 3600 up to one second before it and
  // 7200 from that instant on.
  const std::pair<double, int64_t> cases[] = {
      {1705320000, 3600},  // 2024-01-15T12:00:00Z
      {1719835200, 7200},  // 2024-07-01T12:00:00Z
      {1711846799, 3600},  // 2024-03-31T00:59:59Z, one second before the switch
      {1711846800, 7200},  // 2024-03-31T01:00:00Z
  };
  for (auto [at, offset] : cases) {
    SCOPED_TRACE(at);
    // The extra 0.25 s checks that the fraction survives both the local split and localTimestamp.
    auto c = Calendar::localComponents(at + 0.25);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->gmtOffset, offset);
    EXPECT_EQ(c->microsecond, 250000);
    EXPECT_EQ(Calendar::localTimestamp(*c), at + 0.25);
  }
  CalendarComponents summer{.year = 2024, .month = 7, .day = 1, .hour = 14};
  // 14:00 local at +7200 is 12:00 UTC, which is 1719835200.
  EXPECT_EQ(Calendar::localTimestamp(summer), 1719835200.0);
  summer.month = 2;
  summer.day = 30;
  // localTimestamp refuses 30 February rather than rolling it into March.
  EXPECT_FALSE(Calendar::localTimestamp(summer));
}

}  // namespace
}  // namespace platform
