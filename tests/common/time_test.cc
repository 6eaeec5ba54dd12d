/*
 * Exercises two layers of time handling: the Time value, which carries seconds, nanoseconds and an
 * offset, and free functions that turn civil fields or text into Unix seconds and back. Most
 * expectations are fixed numbers or literal texts, so a mistake shared by a formatter and its
 * parser still shows. The local-time test changes the zone of the whole process, which ZoneScope
 * sets and restores.
 */
#include "common/time.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace veltrane::common {
namespace {

TEST(TimeTest, ZeroTime) {
  const Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.FormatRFC3339Nano(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(zero.FormatDateTime(), "0001-01-01 00:00:00");
  // The zero value lies in year 1, so the Unix epoch is an ordinary time and must not count as
  // unset.
  EXPECT_FALSE(Time::FromUnix(0).IsZero());
}

TEST(TimeTest, FormatsInTheCarriedOffset) {
  // 2025-03-14 09:05:07.120 at +08:00 is 01:05:07.12 UTC.
  const Time t = Time::FromUnix(1741914307, 120'000'000, 8 * 3600);
  EXPECT_EQ(t.FormatRFC3339Nano(), "2025-03-14T09:05:07.12+08:00");
  EXPECT_EQ(t.FormatRFC3339(), "2025-03-14T09:05:07+08:00");
  EXPECT_EQ(t.FormatDateTime(), "2025-03-14 09:05:07");
  EXPECT_EQ(t.FormatCompactDate(), "20250314");
  EXPECT_EQ(t.FormatFileStamp(), "20250314_090507");
  EXPECT_EQ(t.Utc().FormatRFC3339Nano(), "2025-03-14T01:05:07.12Z");
  // The offset is -(18000 + 1800) = -19800 seconds, so midnight of the epoch reads 18:30 on the
  // day before. The sign covers the minutes as well as the hours.
  EXPECT_EQ(Time::FromUnix(0, 0, -(5 * 3600 + 30 * 60)).FormatRFC3339(), "1969-12-31T18:30:00-05:30");
}

TEST(TimeTest, ParsesRfc3339AndKeepsTheOffset) {
  struct Case {
    const char* in;
    std::int64_t unix;
    std::int32_t nanos;
    std::int32_t offset;
  };
  // The first two rows name the same second: 09:05:07 less 28800 seconds is 01:05:07 UTC. A
  // fraction is scaled by its position, so .5 gives 500000000 nanoseconds, and a lower-case z is
  // accepted.
  const Case cases[] = {
      {"2025-03-14T09:05:07+08:00", 1741914307, 0, 28800},
      {"2025-03-14T01:05:07.123456789Z", 1741914307, 123456789, 0},
      {"2025-03-14T01:05:07.5z", 1741914307, 500000000, 0},
      {"0001-01-01T00:00:00Z", -62135596800, 0, 0},
  };
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.in);
    ASSERT_TRUE(t) << c.in;
    EXPECT_EQ(t->Unix(), c.unix) << c.in;
    EXPECT_EQ(t->Nanos(), c.nanos) << c.in;
    EXPECT_EQ(t->OffsetSeconds(), c.offset) << c.in;
    // Equality ignores the offset, as ArithmeticAndOrder expects, so this round trip proves the
    // instant and its nanoseconds but not the offset.
    EXPECT_EQ(*ParseRFC3339(t->FormatRFC3339Nano()), *t);
  }
  // Refused in turn: no text, a day the month lacks, a space in place of T, no zone, an offset
  // without its colon, and an hour past 23.
  for (const char* bad : {"", "2025-02-30T00:00:00Z", "2025-03-14 01:05:07Z", "2025-03-14T01:05:07",
                          "2025-03-14T01:05:07+0800", "2025-03-14T25:00:00Z"}) {
    EXPECT_FALSE(ParseRFC3339(bad)) << bad;
  }
}

TEST(TimeTest, ParsesSqliteTimestampsAsUtc) {
  auto t = ParseSQLiteTime("2025-03-14 01:05:07");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Unix(), 1741914307);
  EXPECT_EQ(ParseSQLiteTime("2025-03-14 01:05:07.250")->Nanos(), 250'000'000);
  EXPECT_FALSE(ParseSQLiteTime("yesterday"));
}

TEST(TimeTest, ArithmeticAndOrder) {
  const Time a = Time::FromUnix(100, 900'000'000);
  // 900 ms + 200 ms = 1100 ms: one second is carried and 100 ms stay in the nanoseconds, which
  // remain below a full second.
  const Time b = a.Add(std::chrono::milliseconds(200));
  EXPECT_EQ(b.Unix(), 101);
  EXPECT_EQ(b.Nanos(), 100'000'000);
  EXPECT_EQ(b.Sub(a), std::chrono::milliseconds(200));
  EXPECT_LT(a, b);
  // The same instant shown at another offset compares equal.
  EXPECT_EQ(a, a.InOffset(3600));
}

TEST(CalendarTest, UnixFromCivilCountsUtcSeconds) {
  struct Case {
    CivilTime civil;
    std::int64_t unix;
  };
  const Case cases[] = {
      {{1970, 1, 1, 0, 0, 0}, 0},
      {{1969, 12, 31, 23, 59, 59}, -1},
      {{2024, 2, 29, 12, 0, 0}, 1709208000},
      {{9999, 12, 31, 23, 59, 59}, 253402300799},
      // Past its range a field carries into the next: 32 January and 24:00.
      {{2023, 1, 32, 0, 0, 0}, 1675209600},
      {{2023, 12, 31, 24, 0, 0}, 1704067200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unix);
    EXPECT_EQ(UnixFromCivil(c.civil), c.unix);
  }
  const CivilTime back = CivilFromUnixSeconds(1709208000);
  EXPECT_EQ(UnixFromCivil(back), 1709208000);
}

TEST(CalendarTest, FormatsAndParsesUtcText) {
  constexpr const char* kRfc1123 = "%a, %d %b %Y %H:%M:%S GMT";
  EXPECT_EQ(FormatUtc(0, kRfc1123), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(FormatUtc(1709208000, kRfc1123), "Thu, 29 Feb 2024 12:00:00 GMT");
  EXPECT_EQ(FormatUtc(253402300799, kRfc1123), "Fri, 31 Dec 9999 23:59:59 GMT");

  struct Case {
    const char* text;
    const char* layout;
    std::optional<std::int64_t> unix;
  };
  // The first three rows spell one second in three layouts. They also need the two-digit year 94
  // to mean 1994 and %d to take a day padded with a space.
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", kRfc1123, 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", "%A, %d-%b-%y %H:%M:%S GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", "%a %b %d %H:%M:%S %Y", 784111777},
      {"Thu, 29 Feb 2024 12:00:00 GMT", kRfc1123, 1709208000},
      // The whole text must be read.
      {"Sun, 06 Nov 1994 08:49:37 GMT; length=12", kRfc1123, std::nullopt},
      {"yesterday", kRfc1123, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseUtc(c.text, c.layout), c.unix);
  }
}

// Runs with the machine's zone set to `tz`, then puts the old one back.
class ZoneScope {
 public:
  explicit ZoneScope(const char* tz) {
    // The old value is copied, because setenv may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ZoneScope() {
    // An unset TZ and an empty one are different settings, so a variable that was absent is
    // removed again. The tzset that follows makes the C library take up the restored value.
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(CalendarTest, LocalWallTimeFollowsTheZoneAndItsSummerTime) {
  // A POSIX rule needs no zone database. Its sign is reversed: CET-1 is one hour ahead of UTC, and
  // summer time, two hours ahead, runs from the last Sunday of March to the last Sunday of
  // October.
  const ZoneScope zone("CET-1CEST,M3.5.0,M10.5.0/3");
  // 2024-07-01 10:00 UTC is noon in summer time; 2024-01-01 11:00 UTC is noon in winter.
  const auto summer = LocalCivil(1719828000);
  ASSERT_TRUE(summer);
  // Reading the local fields as if they were UTC gives the instant moved by the zone's offset,
  // here 7200 seconds in July.
  EXPECT_EQ(UnixFromCivil(*summer), 1719828000 + 7200);
  const auto winter = LocalCivil(1704106800);
  ASSERT_TRUE(winter);
  EXPECT_EQ(UnixFromCivil(*winter), 1704106800 + 3600);

  // The other direction: noon on the local clock must find the offset in force on that date, 7200
  // seconds in July and 3600 in January.
  const Time july = FromLocalCivil({2024, 7, 1, 12, 0, 0});
  EXPECT_EQ(july.Unix(), 1719828000);
  EXPECT_EQ(july.OffsetSeconds(), 7200);
  const Time january = FromLocalCivil({2024, 1, 1, 12, 0, 0});
  EXPECT_EQ(january.Unix(), 1704106800);
  EXPECT_EQ(january.OffsetSeconds(), 3600);
}

}  // namespace
}  // namespace veltrane::common
