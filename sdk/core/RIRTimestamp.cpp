/*
 * Represents a point in time as whole seconds since 1970 plus a nanosecond part, and raises a
 * platform exception at construction when either part is out of range. Doubles are split into
 * those two parts with the fraction kept non-negative. Timestamps order by seconds, then
 * nanoseconds. The ISO 8601 form is computed arithmetically in UTC with nine fractional digits.
 */
#include "sdk/core/RIRTimestamp.h"

#include <cmath>
#include <cstdio>

#include "platform/time/Clock.h"
#include "platform/values/Exception.h"

namespace {

constexpr const char* kInvalidTimestamp = "Invalid timestamp";

// Rounds toward negative infinity: floorDiv(-1, 86400) is -1, where plain division gives 0.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// Proleptic Gregorian civil date of a day count since 1970-01-01.
void civilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
  // Traced for days 0: shifted to 719468, era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306, mp
  // 10, giving day 1, month 1 and year 369 + 1600 + 1 = 1970. Years run from March, so January and
  // February add one to the year.
  days += 719468;
  const int64_t era = floorDiv(days, 146097);
  const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned mp = (5 * dayOfYear + 2) / 153;
  day = dayOfYear - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

}  // namespace

RIRTimestamp::RIRTimestamp(int64_t seconds, int32_t nanoseconds) : m_nanoseconds(nanoseconds), m_seconds(seconds) {
  if (nanoseconds < 0 || nanoseconds > 999999999) {
    platform::Exception::raise(kInvalidTimestamp, "Timestamp nanoseconds out of range: " + std::to_string(nanoseconds));
  }
  if (seconds < kMinSeconds || seconds > kMaxSeconds) {
    platform::Exception::raise(kInvalidTimestamp, "Timestamp seconds out of range: " + std::to_string(seconds));
  }
}

RIRTimestamp RIRTimestamp::timestampWithDate(double secondsSince1970) {
  double whole = 0;
  double fraction = std::modf(secondsSince1970, &whole);
  // modf leaves a negative fraction for negative input, so a second is borrowed: -1.25 becomes
  // seconds -2 and nanoseconds 750000000.
  if (fraction < 0) {
    whole -= 1.0;
    fraction += 1.0;
  }
  // Values far outside the range saturate so that the range check reports them.
  int64_t seconds = whole >= 9.2e18 ? INT64_MAX : whole <= -9.2e18 ? INT64_MIN : static_cast<int64_t>(whole);
  if (std::isnan(secondsSince1970)) seconds = INT64_MIN;
  // Truncated, not rounded: 0.5 gives 500000000.
  int32_t nanoseconds = static_cast<int32_t>(fraction * 1e9);
  // A tiny negative fraction plus one rounds to 1.0: carry it into the seconds
  // instead of rejecting a date that lies inside the range.
  if (nanoseconds > 999999999 && seconds < INT64_MAX) {
    nanoseconds = 0;
    seconds += 1;
  }
  return RIRTimestamp(seconds, nanoseconds);
}

RIRTimestamp RIRTimestamp::timestamp() { return timestampWithDate(platform::Clock::current()->now()); }

int RIRTimestamp::compare(const RIRTimestamp& other) const {
  if (m_seconds != other.m_seconds) return m_seconds < other.m_seconds ? -1 : 1;
  if (m_nanoseconds != other.m_nanoseconds) return m_nanoseconds < other.m_nanoseconds ? -1 : 1;
  return 0;
}

size_t RIRTimestamp::hash() const {
  // Folds the high half of the seconds into the low bits; equal timestamps hash equally because
  // compare uses the same two fields.
  int64_t value = (m_seconds >> 32) ^ m_seconds ^ static_cast<int64_t>(m_nanoseconds);
  return static_cast<size_t>(value);
}

std::string RIRTimestamp::description() const {
  return "<RIRTimestamp: seconds=" + std::to_string(m_seconds) + " nanoseconds=" + std::to_string(m_nanoseconds) + ">";
}

std::string RIRTimestamp::ISO8601String() const {
  // Floor division keeps the time of day in 0..86399 before 1970: seconds -1 gives day -1 at
  // 23:59:59.
  int64_t days = floorDiv(m_seconds, 86400);
  int64_t secondOfDay = m_seconds - days * 86400;
  int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  civilFromDays(days, year, month, day);
  char text[64];
  std::snprintf(text, sizeof(text), "%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(year), month, day,
                static_cast<long long>(secondOfDay / 3600), static_cast<long long>(secondOfDay / 60 % 60),
                static_cast<long long>(secondOfDay % 60));
  std::string date(text);
  // The width 4 on the year is only a minimum, so a year that prints in five or more characters
  // makes the text longer than 19 and raises.
  if (date.size() != 19) {
    platform::Exception::raise("Invalid ISO string", "Invalid ISO string: " + date);
  }
  // Zero-padded to nine digits: 5 nanoseconds at second 0 gives 1970-01-01T00:00:00.000000005Z.
  std::snprintf(text, sizeof(text), "%09d", m_nanoseconds);
  return date + "." + text + "Z";
}
