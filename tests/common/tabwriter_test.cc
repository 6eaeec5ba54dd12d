/*
 * Checks column alignment two ways: AlignColumns on a finished tab-separated text, and TabWriter
 * fed row by row and read back with Flush. The first test pins the padding rules; the second pins
 * that a cell's text is escaped before its width is taken. Both walk a table of named cases, so a
 * new rule needs only a new entry.
 */
#include "common/tabwriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/utf8.h"

namespace veltrane::common {
namespace {

TEST(TabWriterTest, AlignsColumnBlocks) {
  struct Case {
    const char* name;
    const char* in;
    const char* out;
  };
  // A column is as wide as its longest cell within a block, plus a gap of two. "longer name" has
  // 11 code points, so the 4 of NAME are followed by 11 + 2 - 4 = 9 spaces.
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

// Names from archives and files reach the terminal only as escapes: no screen clearing, title
// setting, overwritten lines or names shown reversed, and a tab or newline in a name cannot
// start a cell or a row.
TEST(TabWriterTest, RowCellsShowControlCharactersEscaped) {
  struct Case {
    const char* name;
    // A std::string and not a C string, since one case holds a NUL that would cut it short.
    std::string cell;
    std::string shown;
  };
  const Case cases[] = {
      {"clear screen", "a\x1b[2J.pdf", "a\\x1b[2J.pdf"},
      {"title and bell", "\x1b]0;t\x07" "b.docx", "\\x1b]0;t\\x07b.docx"},
      {"carriage return", "ok\rfake", "ok\\rfake"},
      {"tab and newline", "a\tb\nc", "a\\tb\\nc"},
      {"DEL and NUL", std::string("x\x7f\0y", 4), "x\\x7f\\x00y"},
      {"C1 control", "x\u009b2Jy", "x\\u009b2Jy"},
      {"byte that is not UTF-8", "x\x9b" "2J", "x\\x9b2J"},
      {"right-to-left override", "a\u202egpj.exe", "a\\u202egpj.exe"},
      {"embeddings and isolates", "\u202a\u202b\u202c\u202d\u2066\u2067\u2068\u2069x",
       "\\u202a\\u202b\\u202c\\u202d\\u2066\\u2067\\u2068\\u2069x"},
      {"text stays", "投标A（正本）.docx", "投标A（正本）.docx"},
  };
  for (const Case& c : cases) {
    TabWriter table;
    table.Row({c.cell, "end"});
    table.Row({"-", "-"});
    // The dash in the second row keeps the column at least one wide. For ok\rfake the shown text
    // has 8 characters, so the width is 10: two spaces before "end", nine after the dash.
    const std::size_t width = std::max<std::size_t>(RuneCount(c.shown), 1) + 2;
    const std::string want = c.shown + std::string(width - RuneCount(c.shown), ' ') + "end\n" + "-" +
                             std::string(width - 1, ' ') + "-\n";
    EXPECT_EQ(table.Flush(), want) << c.name;
  }
}

}  // namespace
}  // namespace veltrane::common
