#include "common/ascii.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace veltrane::common {
namespace {

TEST(AsciiTest, EqualFoldFoldsAsciiLettersOnly) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},
      {"parseTimeoutSeconds", "PARSETIMEOUTSECONDS", true},
      {"Inf", "inf", true},
      {"NaN", "nan", true},
      {"key", "keys", false},
      {"key", "kez", false},
      {"a_1-Z", "A_1-z", true},
      {"@[`{", "`{@[", false},  // the neighbours of the letter ranges do not fold
      {"\xC3\x89", "\xC3\xA9", false},  // É and é: only ASCII folds
      {"项目", "项目", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualFoldAscii(c.a, c.b), c.equal) << c.a << " ~ " << c.b;
    EXPECT_EQ(EqualFoldAscii(c.b, c.a), c.equal) << c.b << " ~ " << c.a;
  }
  static_assert(EqualFoldAscii("Ab", "aB"));
  static_assert(LowerAscii('Q') == 'q' && LowerAscii('[') == '[');
}

TEST(AsciiTest, LowerLowersAsciiCapitalsOnly) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case cases[] = {
      {"", ""},
      {".DOCX", ".docx"},
      {"Content-Type", "content-type"},
      {"already lower 123", "already lower 123"},
      {"@AZ[`az{", "@az[`az{"},  // the neighbours of the capitals stay
      {"\xC3\x89T\xC3\x89", "\xC3\x89t\xC3\x89"},  // É stays É, byte for byte
      {"加密 PASSWORD", "加密 password"},
      {std::string_view("A\0B", 3), std::string_view("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(LowerAscii(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace veltrane::common
