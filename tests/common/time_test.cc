#include "common/time.h"

#include <gtest/gtest.h>

namespace veltrane::common {
namespace {

TEST(TimeTest, ZeroTime) {
  const Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.FormatRFC3339Nano(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(zero.FormatDateTime(), "0001-01-01 00:00:00");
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
  EXPECT_EQ(Time::FromUnix(0, 0, -(5 * 3600 + 30 * 60)).FormatRFC3339(), "1969-12-31T18:30:00-05:30");
}

TEST(TimeTest, ParsesRfc3339AndKeepsTheOffset) {
  struct Case {
    const char* in;
    std::int64_t unix;
    std::int32_t nanos;
    std::int32_t offset;
  };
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
    EXPECT_EQ(*ParseRFC3339(t->FormatRFC3339Nano()), *t);
  }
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
  const Time b = a.Add(std::chrono::milliseconds(200));
  EXPECT_EQ(b.Unix(), 101);
  EXPECT_EQ(b.Nanos(), 100'000'000);
  EXPECT_EQ(b.Sub(a), std::chrono::milliseconds(200));
  EXPECT_LT(a, b);
  EXPECT_EQ(a, a.InOffset(3600));
}

}  // namespace
}  // namespace veltrane::common
