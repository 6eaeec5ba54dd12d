#include "common/ascii.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace veltrane::common
