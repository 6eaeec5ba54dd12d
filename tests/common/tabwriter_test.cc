#include "common/tabwriter.h"

#include <gtest/gtest.h>

namespace veltrane::common {
namespace {

TEST(TabWriterTest, AlignsColumnBlocks) {
  struct Case {
    const char* name;
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"plain", "ID\tNAME\tDOCS\np1\tlonger name\t3\n", "ID  NAME         DOCS\np1  longer name  3\n"},
      {"widths count code points", "名称\tX\n甲\tY\n", "名称  X\n甲   Y\n"},
      {"last cell unpadded", "a\tb\nccc\td\n", "a    b\nccc  d\n"},
      {"a line without tabs breaks the block", "a\tb\nline\nlonger\tc\n", "a  b\nline\nlonger  c\n"},
      {"ragged rows", "a\tb\tc\nd\te\n", "a  b  c\nd  e\n"},
      {"empty cells", "\tx\nyy\t\n", "    x\nyy  \n"},
      {"no trailing newline", "a\tb", "a  b"},
  };
  for (const auto& c : cases) EXPECT_EQ(AlignColumns(c.in), c.out) << c.name;
}

}  // namespace
}  // namespace veltrane::common
