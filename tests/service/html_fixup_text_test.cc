// The fix-up's text rewrites, case by case, including the byte-level cases where a regex engine
// in UTF-8 mode would stop at an invalid byte.
#include <gtest/gtest.h>

#include <string>

#include "service/convert/html_fixup.h"

namespace veltrane::service {
namespace {

// Pins the exact output of the text rewrites, where attribute order and spacing count as part of
// the result. Four tests drive sanitizeDeprecatedHtml, which applies all its rewrites in one call,
// so a row aimed at one of them also passes through the others. The remaining tests call
// rewriteImagePaths, stripHtmlTags, normalizeWhitespace and isContentMatch directly. Nothing is
// shared between tests, and a failing table row prints its input.
struct TextCase {
  std::string input, expected;
};

TEST(HtmlFixupTextTest, FontTagsBecomeSpans) {
  // The style lists family, colour and size in that order, whatever the order of the attributes.
  // Size 3 becomes medium and 2 becomes small, while +1 is copied as written. With nothing to
  // carry over, no style attribute is added. End tags are renamed as well, so nested fonts stay
  // balanced.
  const TextCase cases[] = {
      {R"(<font size="3" color="#ff0000" face="Arial">)",
       R"(<span style="font-family: Arial; color: #ff0000; font-size: medium">)"},
      {"<font>", "<span>"},
      {R"(<font size="+1">)", R"(<span style="font-size: +1">)"},
      {R"(<font style="font-size: 10pt">)", "<span>"},  // the tag's own style is dropped
      {R"(<font face="DejaVu Sans"><font size="2" style="font-size: 10pt">x</font></font>)",
       R"(<span style="font-family: DejaVu Sans"><span style="font-size: small">x</span></span>)"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeDeprecatedHtml(c.input), c.expected) << c.input;
}

TEST(HtmlFixupTextTest, BlockAlignmentMovesIntoStyle) {
  // The new declaration goes in front of an existing style, so in CSS a later text-align already
  // there would still win. Without a style, one is added after the remaining attributes. Only the
  // spellings shown as changed match: td, a capitalised value and single quotes are left alone.
  const TextCase cases[] = {
      {R"(<p align="center" class="x">)", R"(<p class="x" style="text-align: center">)"},
      {R"(<p style="color: red" align="right">)", R"(<p style="text-align: right; color: red">)"},
      {R"(<h2 class="western" align="justify">)", R"(<h2 class="western" style="text-align: justify">)"},
      {R"(<td align="center">)", R"(<td align="center">)"},
      {R"(<p align="Center">)", R"(<p align="Center">)"},
      {R"(<p align='center'>)", R"(<p align='center'>)"},
      {"<p\x0b" R"(align="left">)", "<p\x0b" R"(align="left">)"},  // VT is no white space here
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeDeprecatedHtml(c.input), c.expected) << c.input;
}

TEST(HtmlFixupTextTest, ImageAttributesAndAnchors) {
  // Left alignment becomes a float, top and bottom become vertical-align, and center is dropped
  // without a replacement. A border attribute of 1 or 0 alike ends as border: 0. Only an empty
  // named anchor turns into a span with that id; one holding text stays. A doubled span collapses,
  // losing one end tag too, only when both languages are equal.
  const TextCase cases[] = {
      {R"(<img src="a.png" name="Image1" align="left" border="1"/>)",
       R"(<img src="a.png" style="float: left; border: 0"/>)"},
      {R"(<img src="a.png" align="center">)", R"(<img src="a.png">)"},
      {R"(<img src="a.png" align="bottom" width="3" border="0">)",
       R"(<img src="a.png" width="3" style="vertical-align: bottom; border: 0">)"},
      {R"(<img src="a.png" style="x: 1" align="top" />)", R"(<img src="a.png" style="vertical-align: top; x: 1"/>)"},
      {R"(<a name="_Toc1"></a>)", R"(<span id="_Toc1"></span>)"},
      {R"(<a name="k">text</a>)", R"(<a name="k">text</a>)"},
      {R"(<a href="x" target="http://evil/">)", R"(<a href="x" target="_blank">)"},
      {R"(<style type="text/css">)", "<style>"},
      {R"(p { font-size: 12pt; so-language: zh-CN })", R"(p { font-size: 12pt;})"},
      {R"(<span lang="zh"><span lang="zh">a</span></span>)", R"(<span lang="zh">a</span>)"},
      {R"(<span lang="zh"><span lang="en">a</span></span>)", R"(<span lang="zh"><span lang="en">a</span></span>)"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeDeprecatedHtml(c.input), c.expected) << c.input;
}

TEST(HtmlFixupTextTest, BodyLosesLinkColoursAndGainsPageGeometry) {
  // Several rewrites meet in one page, and two of them carry data from one place to another: the
  // body's vlink colour goes back into the style sheet, and the @page sizes go forward onto the
  // body tag.
  const std::string in =
      "<style type=\"text/css\">\n"
      "\t\t@page { size: 8.27in 11.69in; margin-left: 0.79in; margin-right: 0.39in; margin-top: 0.39in; "
      "margin-bottom: 0.39in }\n"
      "\t\tp.cjk { font-family: \"DejaVu Sans\"; font-size: 12pt; so-language: zh-CN }\n"
      "\t\ta:link { color: #000080; text-decoration: underline }\n"
      "\t</style>\n"
      "<body lang=\"en-US\" text=\"#000000\" link=\"#000080\" vlink=\"#800000\" dir=\"ltr\">"
      "<h1 class=\"western\" align=\"center\">";
  // The a:visited rule takes #800000 from vlink and lands just before a:link, which therefore
  // loses its two tabs of indent. The size 8.27in 11.69in splits into width and height, while the
  // @page rule itself stays.
  const std::string expected =
      "<style>\n"
      "\t\t@page { size: 8.27in 11.69in; margin-left: 0.79in; margin-right: 0.39in; margin-top: 0.39in; "
      "margin-bottom: 0.39in }\n"
      "\t\tp.cjk { font-family: \"DejaVu Sans\"; font-size: 12pt;}\n"
      "\t\ta:visited { color: #800000; text-decoration: underline }\na:link { color: #000080; text-decoration: "
      "underline }\n"
      "\t</style>\n"
      "<body lang=\"en-US\" text=\"#000000\" dir=\"ltr\" data-page-width=\"8.27in\" data-page-height=\"11.69in\" "
      "data-margin-left=\"0.79in\" data-margin-right=\"0.39in\" data-margin-top=\"0.39in\" "
      "data-margin-bottom=\"0.39in\"><h1 class=\"western\" style=\"text-align: center\">";
  EXPECT_EQ(sanitizeDeprecatedHtml(in), expected);

  // Values that are absent produce no attribute, and A4 gives none because it is not a pair of
  // lengths. Only the first @page rule is read, so the second one's margin-left of 2cm is ignored,
  // yet both body tags receive the 1cm top margin.
  const TextCase cases[] = {
      {"@page { size: 21cm 29.7cm; margin-left: 3.18cm; margin-top: 2.54cm }<body>",
       "@page { size: 21cm 29.7cm; margin-left: 3.18cm; margin-top: 2.54cm }<body data-page-width=\"21cm\" "
       "data-page-height=\"29.7cm\" data-margin-left=\"3.18cm\" data-margin-top=\"2.54cm\">"},
      {"@page { size: A4 }<body>", "@page { size: A4 }<body>"},
      {"@page { margin-top: 1cm } @page { margin-left: 2cm }<body a><body>",
       "@page { margin-top: 1cm } @page { margin-left: 2cm }<body a data-margin-top=\"1cm\"><body "
       "data-margin-top=\"1cm\">"},
      // An a:visited already present keeps the style as it is.
      {"a:visited{} a:link {}<body vlink=\"#1\">", "a:visited{} a:link {}<body>"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeDeprecatedHtml(c.input), c.expected) << c.input;
}

TEST(HtmlFixupTextTest, ImagePathsPointAtTheDocumentsFolder) {
  // Only the last path component is kept, after either kind of slash, so a\b\c.gif becomes
  // doc_1_assets/c.gif. A rewritten tag gets lowercase img and src. Addresses starting with data:,
  // http: or https: are untouched, in capitals too. The literals split after \xff because the b
  // that follows would be read as another hex digit.
  const TextCase cases[] = {
      {R"(<IMG SRC="../pics/Image 1.png" width="3">)", R"(<img src="doc_1_assets/Image 1.png" width="3">)"},
      {R"(<img src="img_html_35.png" width="120"/>)", R"(<img src="doc_1_assets/img_html_35.png" width="120"/>)"},
      {R"(<img src="a\b\c.gif">)", R"(<img src="doc_1_assets/c.gif">)"},
      {R"(<img src="data:image/png;base64,AAAA">)", R"(<img src="data:image/png;base64,AAAA">)"},
      {R"(<img src="HTTP://x/y.png">)", R"(<img src="HTTP://x/y.png">)"},
      {R"(<img src="https://x/y.png">)", R"(<img src="https://x/y.png">)"},
      // Bytes that are not UTF-8 are characters like any other.
      {"<img src=\"a\xff" "b.png\">", "<img src=\"doc_1_assets/a\xff" "b.png\">"},
      {"<img alt=\"\xe4\xb8\xad\x80\" src=\"x.png\">", "<img alt=\"\xe4\xb8\xad\x80\" src=\"doc_1_assets/x.png\">"},
      // Long s folds with s in the case-insensitive match.
      {"<img \xc5\xbfrc=\"x.png\">", "<img src=\"doc_1_assets/x.png\">"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewriteImagePaths(c.input, "doc_1"), c.expected) << c.input;
}

TEST(HtmlFixupTextTest, TagStrippingAndWhitespaceFollowTheByteRules) {
  // The tag ends at its >, even with an invalid byte inside. Nothing is put in its place, so words
  // separated only by a br run together.
  EXPECT_EQ(stripHtmlTags("<a\xff" "b>x<br/>y"), "xy");
  // In the next check, E3 80 80 is the ideographic space, trimmed at the ends, and C2 A0 is the
  // no-break space, kept twice inside.
  EXPECT_EQ(normalizeWhitespace("  a \t\n b  "), "a b");
  // Only ASCII white space collapses inside; the ends are trimmed with the Unicode set.
  EXPECT_EQ(normalizeWhitespace("\xe3\x80\x80" "a\xc2\xa0\xc2\xa0" "b\xe3\x80\x80"), "a\xc2\xa0\xc2\xa0" "b");
  // A vertical tab does not count among the collapsing characters, although C's isspace accepts
  // it.
  EXPECT_EQ(normalizeWhitespace("a\x0b\x0b" "b"), "a\x0b\x0b" "b");
}

TEST(HtmlFixupTextTest, ContentMatchComparesBytePrefixes) {
  struct MatchCase {
    std::string a, b;
    bool match;
  };
  const std::string base40 = std::string(30, 'x') + "0123456789";
  // At 40 bytes, agreeing on the first 30 is enough and 29 is not. At 10 bytes, 8 suffice and 7 do
  // not, but at 5 bytes sharing 4 fails, so the same 80 percent is not enough for short text.
  // Containment also counts: abc matches xabcx though their first bytes differ.
  const MatchCase cases[] = {
      {base40, std::string(30, 'x') + "abcdefghij", true},
      {base40, std::string(29, 'x') + "yabcdefghi", false},
      {"12345678ab", "12345678cd", true},
      {"1234567abc", "1234567xyz", false},
      {"abcde", "abcdf", false},
      {"abc", "xabcx", true},
      {"", "x", false},
      {"same", "same", true},
  };
  for (const auto& c : cases) EXPECT_EQ(isContentMatch(c.a, c.b), c.match) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace veltrane::service
