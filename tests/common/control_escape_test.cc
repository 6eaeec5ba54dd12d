// What a terminal is shown of a name: controls and bidirectional overrides as escapes, the
// rest as it stands; a program's own line layout stands where it asks for it.
#include "common/control_escape.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace veltrane::common {
namespace {

TEST(ControlEscapeTest, EscapesControlsAndOverridesKeepingLinesOnlyWhenAsked) {
  struct Case {
    const char* name;
    std::string text;
    std::string escaped;
    std::string lines;  // EscapeControlsKeepingLines
  };
  const Case cases[] = {
      {"text stays", "投标A（正本）.docx", "投标A（正本）.docx", "投标A（正本）.docx"},
      {"terminal sequences", "a\x1b]0;t\x07.pdf", "a\\x1b]0;t\\x07.pdf", "a\\x1b]0;t\\x07.pdf"},
      {"line ends and tabs", "a\tb\nc\r", "a\\tb\\nc\\r", "a\tb\nc\\r"},
      {"DEL, NUL and C1", std::string("x\x7f\0\u009by", 6), "x\\x7f\\x00\\u009by", "x\\x7f\\x00\\u009by"},
      {"right-to-left override", "invoice\u202efdp.exe", "invoice\\u202efdp.exe", "invoice\\u202efdp.exe"},
      {"every embedding, override and isolate", "\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069",
       "\\u202a\\u202b\\u202c\\u202d\\u202e\\u2066\\u2067\\u2068\\u2069",
       "\\u202a\\u202b\\u202c\\u202d\\u202e\\u2066\\u2067\\u2068\\u2069"},
      {"neighbours of the ranges stay", "\u2029\u202f\u2065\u206a", "\u2029\u202f\u2065\u206a",
       "\u2029\u202f\u2065\u206a"},
      {"byte that is not UTF-8", "x\xff\xe2\x80", "x\\xff\\xe2\\x80", "x\\xff\\xe2\\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeControls(c.text), c.escaped) << c.name;
    EXPECT_EQ(EscapeControlsKeepingLines(c.text), c.lines) << c.name;
  }
}

// The window's page escapes names by a twin of this rule; both read this one table.
TEST(ControlEscapeTest, TheTableThePageSharesHolds) {
  std::ifstream in(std::string(VELTRANE_SOURCE_DIR) + "/tests/common/testdata/control_escape_cases.json");
  ASSERT_TRUE(in.is_open());
  const nlohmann::json table = nlohmann::json::parse(in);
  ASSERT_FALSE(table["cases"].empty());
  for (const auto& c : table["cases"]) {
    EXPECT_EQ(EscapeControls(c["text"].get<std::string>()), c["shown"].get<std::string>()) << c["name"];
  }
}

}  // namespace
}  // namespace veltrane::common
