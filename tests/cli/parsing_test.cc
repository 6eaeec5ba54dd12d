#include <gtest/gtest.h>

#include "cli/cli_app.h"
#include "cli/flag_set.h"
#include "cli/text_split.h"

namespace veltrane::cli {
namespace {

TEST(ParseOptionIntTest, Cases) {
  struct Case {
    const char* in;
    std::optional<std::int64_t> want;
  };
  for (const Case& c : std::vector<Case>{{"10", 10}, {"010", 8}, {"0x1F", 31}, {"-0b11", -3}, {"1_000", 1000},
                                         {"_1", std::nullopt}, {"1__0", std::nullopt}, {"", std::nullopt},
                                         {"9223372036854775807", INT64_MAX}, {"9223372036854775808", std::nullopt},
                                         {"-9223372036854775808", INT64_MIN}, {" 1", std::nullopt}, {"08", std::nullopt}}) {
    SCOPED_TRACE(c.in);
    auto got = ParseOptionInt(c.in);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.want);
    }
  }
}

TEST(FlagSetTest, OptionRules) {
  struct Case {
    std::vector<std::string> args;
    std::string name;
    std::int64_t count;
    bool on;
    bool ok;
  };
  const std::vector<Case> cases = {
      {{"--name", "a", "-count=3"}, "a", 3, false, true},
      {{"-name", "--on"}, "--on", 100, false, true},  // a value is the next argument, whatever it is
      {{"--on=false", "--count", "x"}, "", 100, false, false},
      {{"--name", "a", "--bogus", "--count", "5"}, "a", 100, false, false},  // stops at the failure
      // A word is refused once the options after it are read; after "--" all is words.
      {{"stray", "--name", "a"}, "a", 100, false, false},
      {{"--", "--name", "a"}, "", 100, false, false},
      {{"--on", "--name"}, "", 100, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    FlagSet fs("t");
    std::string* name = fs.String("name", "", "n");
    std::int64_t* count = fs.Int("count", 100, "c");
    bool* on = fs.Bool("on", false, "o");
    EXPECT_EQ(fs.Parse(c.args).has_value(), c.ok);
    EXPECT_EQ(*name, c.name);
    EXPECT_EQ(*count, c.count);
    EXPECT_EQ(*on, c.on);
  }
}

TEST(SplitTest, KeepsEmptyPieces) {
  EXPECT_EQ(Split("", ","), std::vector<std::string>{""});
  EXPECT_EQ(Split("a,,b", ","), (std::vector<std::string>{"a", "", "b"}));
}

}  // namespace
}  // namespace veltrane::cli
