#include "parser/docx_text.h"

#include <gtest/gtest.h>

#include <random>

#include "common/utf8.h"
#include "testing/docx_builder.h"

namespace veltrane::parser::docx {
namespace {

using testing::Para;

TEST(DocxTextTest, ScannerAndCleanUp) {
  struct Case {
    const char* what;
    std::string body;
    std::string want;
  };
  const std::string run_a = "<w:r><w:t>a</w:t></w:r>";
  const std::string run_b = "<w:r><w:t>b</w:t></w:r>";
  const Case cases[] = {
      {"one line per paragraph", Para("first") + Para("second"), "first\nsecond"},
      {"property block starts a new line",
       "<w:p><w:pPr><w:jc w:val=\"left\"/></w:pPr>" + run_a + "</w:p><w:p><w:pPr/>" + run_b +
           "</w:p>",
       "a\nb"},
      // As python-docx, WPS and many generators write paragraphs.
      {"a paragraph without properties is a line of its own",
       "<w:p>" + run_a + "</w:p><w:p>" + run_b + "</w:p>", "a\nb"},
      {"nothing inside a paragraph breaks it",
       "<w:p w:rsidR=\"00A1\"><w:pPr/>" + run_a +
           "<w:proofErr w:type=\"spellStart\"/><w:bookmarkStart w:id=\"0\" w:name=\"x\"/>"
           "<w:permStart w:id=\"1\"/><w:r><w:pict><v:shape/></w:pict></w:r>" +
           run_b + "<w:r><w:br/><w:t>c</w:t></w:r><w:permEnd w:id=\"1\"/><w:bookmarkEnd w:id=\"0\"/>"
           "<w:proofErr w:type=\"spellEnd\"/></w:p>",
       "abc"},
      {"each table cell paragraph is a line",
       "<w:tbl><w:tblPr><w:tblW w:w=\"0\"/></w:tblPr><w:tr><w:tc><w:tcPr/><w:p>" + run_a +
           "</w:p><w:p>" + run_b + "</w:p></w:tc><w:tc><w:p><w:r><w:t>c</w:t></w:r></w:p></w:tc>"
           "</w:tr></w:tbl>" + Para("after"),
       "a\nb\nc\nafter"},
      // Only w:t holds text: white space between the tags of an indented part and deleted
      // text are not what the reader sees.
      {"indented markup and deleted text add nothing",
       "<w:p>\n  <w:r>\n    <w:tab/>\n    <w:t>a</w:t>\n  </w:r>\n  <w:del><w:r><w:tab/>"
       "<w:delText>gone</w:delText></w:r></w:del>\n  <w:r><w:t/><w:t>b</w:t></w:r>\n</w:p>\n<w:p>\n"
       "  <w:r><w:t>c</w:t></w:r>\n</w:p>",
       "ab\nc"},
      {"table of contents entry keeps the number, not the instruction",
       "<w:p><w:pPr/><w:r><w:t>Intro</w:t></w:r><w:r><w:tab/></w:r>"
       "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>"
       "<w:r><w:instrText xml:space=\"preserve\"> PAGEREF _Toc123 \\h </w:instrText></w:r>"
       "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>7</w:t></w:r>"
       "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>",
       "Intro7"},
      {"escaped angle brackets survive, a raw > is dropped",
       Para("1 &lt; 2 &gt; 0") + Para("x > y"), "1 < 2 > 0\nx y"},
      {"field words are removed with the blanks after them", Para("DATE  today UPDATE."),
       "today UP."},
      {"ideographic spaces become one blank", Para("甲\u3000\u3000乙 \t丙"), "甲 乙 丙"},
      {"empty paragraphs add nothing", Para("a") + "<w:p><w:pPr/></w:p><w:p/>" + Para("b"), "a\nb"},
      {"field words take the line break after them",
       Para("x") + Para("TITLE") + Para("AUTHOR") + Para("y"), "x\ny"},
      {"a last line of only a field word stays as an empty line", Para("x") + Para("TITLE"), "x\n"},
      {"section properties at the end add nothing",
       Para("end") + "<w:sectPr><w:pgSz w:w=\"11906\"/>"
                     "<w:pgMar w:top=\"1440\"/></w:sectPr>",
       "end"},
      {"bookmark names go", Para("see _Toc4567 and _Ref89"), "see and"},
      {"numeric and named references", Para("&#20013;&#x6587; &amp;amp; &copy"), "中文 &amp; ©"},
      {"a cut sequence and a surrogate become one U+FFFD per byte",
       Para("x\xE4\xB8") + Para("\xED\xA0\x80y"), "x\uFFFD\uFFFD\n\uFFFD\uFFFD\uFFFDy"},
      {"invalid bytes become U+FFFD",
       Para("a\xFF"
            "b"),
       "a\uFFFDb"},
      {"text boxes inside the main part are read",
       "<w:p><w:pPr/><w:r><w:pict><v:shape><w:txbxContent>" + Para("boxed") +
           "</w:txbxContent></v:shape></w:pict>"
           "</w:r></w:p>",
       "boxed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extractText(testing::DocumentXml(c.body)), c.want) << c.what;
  }
}

TEST(DocxTextTest, StripWithoutMarkupReturnsInput) {
  EXPECT_EQ(stripXMLTags("plain"), "plain");
  EXPECT_EQ(stripXMLTags("a < b"), "a < b");
  // An unterminated text tag sets the tag flag and keeps nothing after it.
  EXPECT_EQ(stripXMLTags("<w:p><w:t"), "");
}

TEST(DocxTextTest, FldCharType) {
  std::string x = "<w:fldChar w:fldCharType=\"separate\" w:dirty=\"true\"/> fldCharType=\"end\"";
  EXPECT_EQ(parseFldCharType(x, 0), "separate");
  EXPECT_EQ(parseFldCharType("<w:fldChar w:fldCharType='begin'/>", 0), std::nullopt);
  EXPECT_EQ(parseFldCharType("<w:fldChar w:fldCharType=\"begin\"", 0), std::nullopt);
}

TEST(DocxTextTest, FieldCodePatterns) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"TOC \\o \"1-3\" \\h \\z \\u Contents",
       ""},  // the \w+ alternative takes the following word too
      {"HYPERLINK \\l _Toc5 rest", "rest"},
      {"SEQ Table \\\\* ARABIC 1", "1"},
      {"SEQ Table \\* ARABIC 1", "SEQ Table \\* ARABIC 1"},  // needs two backslashes
      {"MERGEFIELD Name done", "done"},
      {"REF _Ref12 \\h x", "x"},
      {"a  b\n  c \u00A0d  ", "a b\nc d"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanFieldCodes(c.in), c.want) << c.in;
}

TEST(DocxPagesTest, Table) {
  struct Case {
    const char* what;
    std::string text;
    std::int64_t pages;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"one page takes all", "a\nb\nc", 1, {"a\nb\nc"}},
      {"ten lines on three pages",
       "1\n2\n3\n4\n5\n6\n7\n8\n9\n10",
       3,
       {"1\n2\n3", "4\n5\n6", "7\n8\n9\n10"}},
      {"fewer lines than pages: cut by characters", "a\nb", 3, {"a", "\n", "b"}},
      {"empty text: empty pages", "", 3, {"", "", ""}},
      {"more pages than characters", "ab\n", 5, {"a", "b", "\n", "", ""}},
  };
  std::vector<document::Image> images(2);
  images[0].ID = "img_0";
  images[1].ID = "img_1";
  for (const auto& c : cases) {
    auto pages = buildPages(c.text, c.pages, images);
    ASSERT_EQ(pages.size(), c.want.size()) << c.what;
    for (std::size_t i = 0; i < pages.size(); ++i) {
      EXPECT_EQ(pages[i].PageNo, static_cast<std::int64_t>(i + 1)) << c.what;
      EXPECT_EQ(pages[i].Content, c.want[i]) << c.what << " page " << i + 1;
      EXPECT_EQ(pages[i].Images.size(), i == 0 ? 2u : 0u) << c.what;
    }
  }
}

}  // namespace
}  // namespace veltrane::parser::docx

namespace veltrane::parser::docx {
namespace {

// The scanner's rules one code point at a time, as plainly as they can be written; the
// reader's byte-run scan must agree with it on any input.
std::string ReferenceStrip(std::string_view xml) {
  if (xml.find('<') == std::string_view::npos || xml.find('>') == std::string_view::npos)
    return std::string(xml);
  std::u32string r = common::DecodeUtf8(xml);
  auto at = [&](std::size_t i, std::string_view w) {
    if (r.size() - i < w.size()) return false;
    for (std::size_t k = 0; k < w.size(); ++k) {
      if (r[i + k] != static_cast<char32_t>(w[k])) return false;
    }
    return true;
  };
  auto find_gt = [&](std::size_t i) {
    for (; i < r.size(); ++i) {
      if (r[i] == '>') return i;
    }
    return std::u32string::npos;
  };
  auto whole_name = [&](std::size_t i) {
    if (i >= r.size()) return true;
    char32_t c = r[i];
    return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
  };
  bool text = false, instr = false, field = false, tag = false, brk = false;
  std::string out;
  std::size_t i = 0;
  while (i < r.size()) {
    char32_t c = r[i];
    if (c != '<') {
      if (c == '>') {
        tag = false;
      } else if (!tag && text && !instr) {
        if (brk && !out.empty() && out.back() != '\n') out.push_back('\n');
        brk = false;
        common::AppendUtf8(out, c);
      }
      ++i;
      continue;
    }
    if ((at(i, "<w:p") && whole_name(i + 4)) || at(i, "</w:p>")) brk = true;
    if (at(i, "<w:fldChar")) {
      std::size_t gt = find_gt(i);
      if (gt != std::u32string::npos) {
        std::string t = common::EncodeUtf8(std::u32string_view(r).substr(i, gt - i));
        if (t.find("fldCharType=\"begin\"") != std::string::npos) {
          field = true;
        } else if (t.find("fldCharType=\"separate\"") != std::string::npos ||
                   t.find("fldCharType=\"end\"") != std::string::npos) {
          field = false;
        }
      }
    }
    if (at(i, "<w:instrText")) {
      std::size_t gt = find_gt(i);
      if (gt != std::u32string::npos) {
        instr = true;
        tag = false;
        i = gt + 1;
      } else {
        tag = true;
        ++i;
      }
      continue;
    }
    if (at(i, "</w:instrText>")) {
      instr = tag = false;
      i += 14;
      continue;
    }
    if (at(i, "<w:t") && whole_name(i + 4)) {
      std::size_t gt = find_gt(i);
      if (gt != std::u32string::npos) {
        if (!field && r[gt - 1] != '/') text = true;
        tag = false;
        i = gt + 1;
      } else {
        tag = true;
        ++i;
      }
      continue;
    }
    if (at(i, "</w:t>")) {
      text = tag = false;
      i += 6;
      continue;
    }
    tag = true;
    ++i;
  }
  return out;
}

TEST(DocxTextTest, ScanAgreesWithTheRulesOnRandomMarkup) {
  const std::vector<std::string> pieces = {"<w:p>",
                                           "<w:p w:rsidR=\"1\">",
                                           "</w:p>",
                                           "<w:pPr/>",
                                           "<w:proofErr/>",
                                           "<w:t>",
                                           "<w:t xml:space=\"preserve\">",
                                           "</w:t>",
                                           "<w:tab/>",
                                           "<w:t/>",
                                           "<w:pict>",
                                           "<w:p/>",
                                           "<w:tbl>",
                                           "<w:fldChar w:fldCharType=\"begin\"/>",
                                           "<w:fldChar w:fldCharType=\"separate\"/>",
                                           "<w:fldChar w:fldCharType=\"end\"/>",
                                           "<w:instrText>",
                                           "</w:instrText>",
                                           "<w:r>",
                                           "</w:r>",
                                           "<x:y>",
                                           "<",
                                           ">",
                                           "<w:",
                                           "</w:",
                                           "</w:t",
                                           "a",
                                           "b c",
                                           " ",
                                           "中文",
                                           "\xFF",
                                           "\xE4\xB8",
                                           "\xED\xA0\x80",
                                           "&amp;",
                                           "\n"};
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::string xml;
    int len = 1 + static_cast<int>(rng() % 40);
    for (int k = 0; k < len; ++k) xml += pieces[rng() % pieces.size()];
    ASSERT_EQ(stripXMLTags(xml), ReferenceStrip(xml)) << "input: " << xml;
  }
}

}  // namespace
}  // namespace veltrane::parser::docx
