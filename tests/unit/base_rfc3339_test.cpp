/*
 * Checks conversion between Time values and RFC 3339 text, first each way on its own, then as a
 * round trip, and last against the system clock. A Time holds seconds since 1970, nanoseconds and
 * a zone offset, and the expected values are written out by hand, so formatter and parser cannot
 * hide each other's mistakes. The clock test sets a fixed zone for as long as it runs, because
 * local conversion depends on the process's zone.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "base/rfc3339.h"
#include "os_files.h"
#include "platform/local_time.h"

namespace pelicove {
namespace {

// The offset does not move the instant, only how it is written: 1'700'000'000 is 22:13:20Z, and
// with an offset of 3600 it reads 23:13:20+01:00.
Time at(int64_t unixSeconds, int32_t nanos = 0, int32_t offset = 0) {
  Time t;
  t.unixSeconds = unixSeconds;
  t.nanos = nanos;
  t.offsetSeconds = offset;
  return t;
}

struct FormatCase {
  Time time;
  std::string text;
};

TEST(Rfc3339, FormatsWithShortestFractionAndZone) {
  // Trailing zeros of the fraction are dropped but leading ones stay, so 120'000 ns gives .00012.
  // An offset of -19'800 seconds turns 22:13:20 into 16:43:20-05:30.
  const FormatCase cases[] = {
      {Time{}, "0001-01-01T00:00:00Z"},
      {at(0), "1970-01-01T00:00:00Z"},
      {at(1'700'000'000), "2023-11-14T22:13:20Z"},
      {at(1'700'000'000, 500'000'000), "2023-11-14T22:13:20.5Z"},
      {at(1'700'000'000, 120'000), "2023-11-14T22:13:20.00012Z"},
      {at(1'700'000'000, 123'456'789), "2023-11-14T22:13:20.123456789Z"},
      {at(1'700'000'000, 1), "2023-11-14T22:13:20.000000001Z"},
      {at(1'700'000'000, 0, 3600), "2023-11-14T23:13:20+01:00"},
      {at(1'700'000'000, 0, -(5 * 3600 + 30 * 60)), "2023-11-14T16:43:20-05:30"},
      {at(1'709'164'800), "2024-02-29T00:00:00Z"},
      {at(-1), "1969-12-31T23:59:59Z"},
      {at(253'402'300'799, 999'999'999), "9999-12-31T23:59:59.999999999Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatRFC3339(c.time), c.text);
}

struct ParseCase {
  std::string text;
  Time want;
};

TEST(Rfc3339, ParsesEveryForm) {
  // Digits past the ninth are cut, not rounded: rounding .999999999999 would carry into the next
  // second.
  const ParseCase cases[] = {
      {"0001-01-01T00:00:00Z", Time{}},
      {"2023-11-14T22:13:20Z", at(1'700'000'000)},
      {"2023-11-14t22:13:20z", at(1'700'000'000)},
      {"2023-11-14T22:13:20.5Z", at(1'700'000'000, 500'000'000)},
      {"2023-11-14T22:13:20.000000001Z", at(1'700'000'000, 1)},
      {"2023-11-14T22:13:20.1234567891Z", at(1'700'000'000, 123'456'789)},  // truncated
      {"2023-11-14T22:13:20.999999999999Z", at(1'700'000'000, 999'999'999)},
      {"2023-11-14T23:13:20+01:00", at(1'700'000'000, 0, 3600)},
      {"2023-11-14T16:43:20-05:30", at(1'700'000'000, 0, -19'800)},
      {"2023-11-14T22:13:20-00:00", at(1'700'000'000)},
      {"2024-02-29T00:00:00Z", at(1'709'164'800)},
      {"2000-02-29T00:00:00Z", at(951'782'400)},
      {"9999-12-31T23:59:59Z", at(253'402'300'799)},
  };
  for (const auto& c : cases) {
    auto t = parseRFC3339(c.text);
    ASSERT_TRUE(t.ok()) << c.text << ": " << t.error();
    // Comparing field by field catches a wrong offset even when the instant is right.
    EXPECT_EQ(t->unixSeconds, c.want.unixSeconds) << c.text;
    EXPECT_EQ(t->nanos, c.want.nanos) << c.text;
    EXPECT_EQ(t->offsetSeconds, c.want.offsetSeconds) << c.text;
  }
}

TEST(Rfc3339, RefusesInvalidDatesAndMalformedText) {
  const std::string cases[] = {
      "",
      "garbage",
      "2023-02-29T00:00:00Z",  // not a leap year
      "1900-02-29T00:00:00Z",  // century rule
      "2024-02-30T00:00:00Z",
      "2024-04-31T00:00:00Z",
      "2024-13-01T00:00:00Z",
      "2024-00-01T00:00:00Z",
      "2024-01-00T00:00:00Z",
      "0000-01-01T00:00:00Z",
      "2024-01-01T24:00:00Z",
      "2024-01-01T23:60:00Z",
      "2024-01-01T23:59:60Z",  // leap second
      "2024-01-01T00:00:00",   // no zone
      "2024-01-01 00:00:00Z",
      "2024-01-01T00:00:00.Z",
      "2024-01-01T00:00:00,5Z",
      "2024-01-01T00:00:00+0100",
      "2024-01-01T00:00:00+01",
      "2024-01-01T00:00:00+24:00",
      "2024-01-01T00:00:00+01:60",
      "2024-01-01T00:00:00ZZ",
      "2024-01-01T00:00:00Z ",
      "2024-1-01T00:00:00Z",
      "+024-01-01T00:00:00Z",
      "2024-01-01T0a:00:00Z",
  };
  // The quotes make an empty text or a trailing space visible in a failure.
  for (const auto& text : cases) EXPECT_FALSE(parseRFC3339(text).ok()) << '"' << text << '"';
}

TEST(Rfc3339, CanonicalTextsRoundTrip) {
  // Only canonical texts survive both ways: a lower-case t, or a zone of -00:00, parses but would
  // be written differently.
  for (const char* text :
       {"0001-01-01T00:00:00Z", "2023-11-14T22:13:20.123Z", "1999-12-31T23:59:59.999999999-08:00",
        "2038-01-19T03:14:08+05:45", "1600-03-01T12:00:00Z"}) {
    auto t = parseRFC3339(text);
    ASSERT_TRUE(t.ok()) << text;
    EXPECT_EQ(formatRFC3339(*t), text);
  }
}

TEST(Rfc3339, SystemTimesCarryTheLocalOffsetAndKeepNanoseconds) {
  testing::ScopedZone tz("EST5");  // fixed five hours west, no daylight saving
  auto tp = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000) +
                                                  std::chrono::nanoseconds(123'456'789));
  Time t = platform::localTime(tp);
  EXPECT_EQ(t.offsetSeconds, -5 * 3600);
  EXPECT_EQ(formatRFC3339(t), "2023-11-14T17:13:20.123456789-05:00");
  EXPECT_EQ(t.toSystem(), tp);

  // Going back 1.5 s from .123456789 has to borrow a second: the nanoseconds stay positive at
  // 623'456'789 and the seconds drop by two.
  Time before = platform::localTime(tp - std::chrono::nanoseconds(1'500'000'000));
  EXPECT_EQ(before.unixSeconds, 1'699'999'998);
  EXPECT_EQ(before.nanos, 623'456'789);
}

TEST(Rfc3339, ZeroTimeClampsToTheEarliestSystemTime) {
  // Year 1 lies far before what a 64-bit count of nanoseconds around 1970 can hold, so the
  // conversion stops at the smallest time point instead of overflowing.
  EXPECT_EQ(Time{}.toSystem(), std::chrono::system_clock::time_point::min());
  EXPECT_TRUE(Time::fromSystem(std::chrono::system_clock::now(), 0) > Time{});
}

}  // namespace
}  // namespace pelicove
