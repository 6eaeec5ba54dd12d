#include "parser/html_unescape.h"

#include <gtest/gtest.h>

namespace veltrane::parser {
namespace {

TEST(UnescapeHtmlTest, Table) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"no references", "no references"},
      {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
      {"&amp;lt;", "&lt;"},             // one pass only
      {"&ampx &copy2024", "&x ©2024"},  // legacy names match by longest prefix
      {"&notit; &notin;", "¬it; ∉"},
      {"&NotEqualTilde;", "\u2242\u0338"},  // two code points
      {"&#20013;&#x6587;&#X41;", "中文A"},
      {"&#128;&#150;", "\u20AC\u2013"},  // Windows-1252 for 128-159
      {"&#0;&#xD800;&#x110000;", "\uFFFD\uFFFD\uFFFD"},
      {"&#99999999999999999999;", "\uFFFD"},  // wraps like a 32-bit value: no crash
      {"&#65", "A"},                          // the semicolon is optional
      {"&#;&;&unknown; &", "&#;&;&unknown; &"},
      {"&#x;", "\uFFFD"},  // a hex mark alone counts as a number
      {"a&", "a&"},
  };
  for (const auto& c : cases) EXPECT_EQ(UnescapeHtml(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace veltrane::parser
