/*
 * Pins the exact text produced for floats, durations and lists. The two float formats change to an
 * exponent at different sizes and write it differently, so they cannot stand in for each other.
 */
#include "common/value_format.h"

#include <gtest/gtest.h>

#include <cmath>

namespace veltrane::common {
namespace {

using namespace std::chrono_literals;

TEST(ValueFormatTest, FloatsAsPercentV) {
  struct Case {
    double v;
    const char* expected;
  };
  // The exponent form is already in use at 1000000 and at 0.00001, with at least two exponent
  // digits. The sum 0.1 + 0.2 keeps all 17 digits, as fewer would read back as another double.
  const Case cases[] = {
      {0.85, "0.85"},       {1.0, "1"},         {100.0, "100"},         {123456.0, "123456"},
      {1000000.0, "1e+06"}, {1234567.0, "1.234567e+06"}, {0.00001, "1e-05"}, {0.0001, "0.0001"},
      {-2.5, "-2.5"},       {0.1 + 0.2, "0.30000000000000004"},   {0.0, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.v), c.expected) << c.v;
}

TEST(ValueFormatTest, FloatsAsJson) {
  struct Case {
    double v;
    const char* expected;
  };
  // Plain digits last up to 1e20 and down to 0.000001; beyond that the exponent is not padded.
  // JSON has no NaN, hence null.
  const Case cases[] = {
      {0.8, "0.8"},     {1.0, "1"},      {100.0, "100"},        {1e20, "100000000000000000000"},
      {1e21, "1e+21"},  {1e-7, "1e-7"},  {1.5e-10, "1.5e-10"},  {0.000001, "0.000001"},
      {-3.25, "-3.25"}, {NAN, "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatJsonFloat(c.v), c.expected) << c.v;
}

TEST(ValueFormatTest, Durations) {
  struct Case {
    Duration d;
    const char* expected;
  };
  // Below a second one smaller unit is used. Above it, zero units after the first stay: 3723500 ms
  // = 3600 s + 120 s + 3.5 s gives 1h2m3.5s, and 120 s gives 2m0s.
  const Case cases[] = {
      {0ns, "0s"},          {1500ms, "1.5s"},   {250ms, "250ms"},  {120s, "2m0s"},
      {3600s, "1h0m0s"},    {1500ns, "1.5\u00b5s"}, {7ns, "7ns"},  {-1500ms, "-1.5s"},
      {3723500ms, "1h2m3.5s"}, {1ms + 500us, "1.5ms"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.expected);
}

TEST(ValueFormatTest, Lists) {
  EXPECT_EQ(FormatList({}), "[]");
  EXPECT_EQ(FormatList({"a", "b", "c"}), "[a b c]");
}

}  // namespace
}  // namespace veltrane::common
