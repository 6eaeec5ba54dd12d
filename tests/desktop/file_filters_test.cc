#include "desktop/file_filters.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace veltrane::desktop {
namespace {

using ::testing::ElementsAreArray;

TEST(CaseInsensitiveGlobs, SplitsTrimsAndFoldsCase) {
  struct Case {
    const char* pattern;
    std::vector<std::string> globs;
  };
  const Case cases[] = {
      {"*.docx", {"*.[dD][oO][cC][xX]"}},
      {"*.docx;*.DOC", {"*.[dD][oO][cC][xX]", "*.[dD][oO][cC]"}},
      {" *.pdf ; ;*.txt;", {"*.[pP][dD][fF]", "*.[tT][xX][tT]"}},
      {"*.*", {"*.*"}},
      {"", {}},
      {";;", {}},
      // A bracket of the pattern's own keeps one set holding both cases.
      {"*.[ch]", {"*.[chCH]"}},
      {"*.[a-c]", {"*.[a-cA-C]"}},
      {"*.[!x]", {"*.[!xX]"}},
      // "[]" starts a set holding "]"; an unclosed bracket stays as it is.
      {"[]a]", {"[]aA]"}},
      {"*.[x", {"*.[[xX]"}},
      {"报价*.xls?", {"报价*.[xX][lL][sS]?"}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(CaseInsensitiveGlobs(c.pattern), ElementsAreArray(c.globs)) << c.pattern;
  }
}

}  // namespace
}  // namespace veltrane::desktop
