/*
 * Pins how document text is cut into paragraphs, identified and mapped to pages. Documents are
 * built either from one content string or from a list of pages, and the parser's output is copied
 * into a flat struct so that a whole expected list is compared at once. Positions are half-open
 * character ranges in the joined text, where a newline stands between pages. Paragraph positions,
 * page lookup and totals share that joining rule, so changing it shifts expectations in several
 * tests.
 */
#include "document/paragraph.h"

#include <gtest/gtest.h>

namespace veltrane::document {
namespace {

// Leaves out the paragraph ID, which the loop checks separately against generateParagraphID.
struct Para {
  std::int64_t index;
  std::string content;
  std::int64_t page, start, end;
  bool operator==(const Para&) const = default;
};

// GoogleTest finds this through argument-dependent lookup and uses it to print readable values
// when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Para& p) {
  return os << "{" << p.index << ", \"" << p.content << "\", page " << p.page << ", " << p.start
            << "-" << p.end << "}";
}

// Pages are numbered from 1 in list order. Content stays unset, so the text has to come from the
// pages.
Document DocWithPages(std::vector<std::string> pages) {
  Document d;
  d.ID = "doc_1";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    d.Pages.push_back(Page{static_cast<std::int64_t>(i + 1), pages[i], {}});
  }
  return d;
}

Document DocWithContent(std::string content) {
  Document d;
  d.ID = "doc_1";
  d.Name = "a.txt";
  d.Content = std::move(content);
  return d;
}

TEST(ParagraphParserTest, CutsNonBlankLinesWithCodePointPositions) {
  struct Case {
    const char* name;
    Document doc;
    std::vector<Para> expected;
    // Counts line breaks and blank lines too: "a\n" yields one paragraph but a total of 2.
    std::int64_t total;
  };
  // Pages abc, d, ef join to "abc\nd\nef": abc takes 0-3, the newline sits at 3, d takes 4-5, and
  // ef takes 6-8. Blank lines advance the position but not the index.
  const Case cases[] = {
      {"empty", DocWithContent(""), {}, 0},
      {"blank line between", DocWithContent("a\n\nb"), {{0, "a", 1, 0, 1}, {1, "b", 1, 3, 4}}, 4},
      {"crlf keeps the \\r", DocWithContent("ab\r\ncd"), {{0, "ab\r", 1, 0, 3}, {1, "cd", 1, 4, 6}}, 6},
      {"ideographic-space line counts but yields nothing",
       DocWithContent("\u3000\u3000\nx"), {{0, "x", 1, 3, 4}}, 4},
      {"trailing newline gives an empty last line", DocWithContent("a\n"), {{0, "a", 1, 0, 1}}, 2},
      {"invalid bytes are one character each",
       DocWithContent("\xff\xfe\n中文"), {{0, "\xff\xfe", 1, 0, 2}, {1, "中文", 1, 3, 5}}, 5},
      {"a byte-order mark is not blank", DocWithContent("\uFEFF"), {{0, "\uFEFF", 1, 0, 1}}, 1},
      {"pages abc, d, ef", DocWithPages({"abc", "d", "ef"}),
       {{0, "abc", 1, 0, 3}, {1, "d", 2, 4, 5}, {2, "ef", 3, 6, 8}}, 8},
      {"leading empty page", DocWithPages({"", "x"}), {{0, "x", 2, 0, 1}}, 1},
      {"empty page in the middle", DocWithPages({"a", "", "b"}), {{0, "a", 1, 0, 1}, {1, "b", 3, 3, 4}}, 4},
  };
  const ParagraphParser parser("\n");
  for (const auto& c : cases) {
    const DocumentParagraphs got = parser.ParseParagraphs(c.doc);
    std::vector<Para> paras;
    for (const auto& p : got.Paragraphs) {
      paras.push_back({p.Index, p.Content, p.PageNo, p.StartPos, p.EndPos});
      EXPECT_EQ(p.ID, generateParagraphID("doc_1", p.Index)) << c.name;
    }
    EXPECT_EQ(paras, c.expected) << c.name;
    EXPECT_EQ(got.TotalChars, c.total) << c.name;
    EXPECT_EQ(got.DocID, "doc_1") << c.name;
  }
}

TEST(ParagraphParserTest, IdentifiersAreReproducibleMd5s) {
  // The literal digests pin exactly how document ID and index enter the hash; another combination
  // would fail here even if it stayed unique.
  EXPECT_EQ(generateParagraphID("doc_1", 0), "de6ec69d7f69bbf3d68be75373a40de1");
  EXPECT_EQ(generateParagraphID("doc_1", 1), "e46ee7b1714e6ad66f2557c327c84119");
  const ParagraphParser parser;
  Document a = DocWithContent("x\ny");
  Document b = a;
  b.ID = "doc_2";
  EXPECT_EQ(parser.ParseParagraphs(a).Paragraphs[1].ID, parser.ParseParagraphs(a).Paragraphs[1].ID);
  EXPECT_NE(parser.ParseParagraphs(a).Paragraphs[0].ID, parser.ParseParagraphs(b).Paragraphs[0].ID);
}

TEST(ParagraphParserTest, GetTextContentJoinsPagesWithoutLeadingNewline) {
  EXPECT_EQ(DocWithPages({"a", "", "b"}).GetTextContent(), "a\n\nb");
  EXPECT_EQ(DocWithPages({"", "", "x"}).GetTextContent(), "x");
  Document both = DocWithPages({"page"});
  // Content takes precedence over pages; the two are not joined.
  both.Content = "own";
  EXPECT_EQ(both.GetTextContent(), "own");
}

TEST(ParagraphParserTest, PageOfPosition) {
  const PageLocator none(DocWithContent("abc"));
  EXPECT_EQ(none.PageOf(0), 1);
  EXPECT_EQ(none.PageOf(99), 1);
  // In the joined text page 1 covers 0-3, page 2 covers 4-5 and page 3 starts at 6. Positions past
  // the end stay on the last page.
  const PageLocator three(DocWithPages({"abc", "d", "ef"}));
  struct Case {
    std::int64_t pos, page;
  };
  // The "\n" before a page counts with the page before it.
  for (const Case& c : {Case{0, 1}, Case{3, 1}, Case{4, 2}, Case{5, 2}, Case{6, 3}, Case{100, 3}}) {
    EXPECT_EQ(three.PageOf(c.pos), c.page) << c.pos;
  }
}

// Word and Excel lay out their own pages; the reader's pages are a spread over a count, so no
// page is known (0) rather than a wrong one. A PDF's and a plain text's pages are known.
TEST(ParagraphParserTest, PagesOnlyWhereTheFileHasThem) {
  const struct {
    const char* format;
    std::int64_t page;
  } cases[] = {{"pdf", 2}, {"txt", 2}, {"", 2}, {"docx", 0}, {"doc", 0}, {"xlsx", 0}, {"xls", 0}};
  for (const auto& c : cases) {
    Document doc = DocWithPages({"abc", "def"});
    doc.Format = c.format;
    // Position 5 is the "e" of "abc\ndef", so it lies on page 2 where pages are known.
    EXPECT_EQ(PageLocator(doc).PageOf(5), c.page) << c.format;
    // The parser has to follow the same format rule as the locator.
    const auto paras = ParagraphParser().ParseParagraphs(doc).Paragraphs;
    ASSERT_EQ(paras.size(), 2u);
    EXPECT_EQ(paras[1].PageNo, c.page) << c.format;
  }
}

TEST(ParagraphParserTest, FindParagraphByPosition) {
  const ParagraphParser parser;
  const auto paras = parser.ParseParagraphs(DocWithContent("\n\nab\n\ncd")).Paragraphs;
  // paragraphs: ab at 2-4, cd at 6-8
  struct Case {
    std::int64_t pos, index;
  };
  // The end is exclusive, so 4 already belongs to cd. A position in a gap goes to the next
  // paragraph, and one past the text to the last.
  for (const Case& c : {Case{0, 0}, Case{2, 0}, Case{3, 0}, Case{4, 1}, Case{5, 1}, Case{7, 1}, Case{50, 1}}) {
    EXPECT_EQ(ParagraphParser::FindParagraphByPosition(paras, c.pos).first, c.index) << c.pos;
  }
  EXPECT_EQ(ParagraphParser::FindParagraphByPosition(paras, 6).second, paras[1].ID);
  EXPECT_EQ(ParagraphParser::FindParagraphByPosition({}, 3), (std::pair<std::int64_t, std::string>{-1, ""}));
}

}  // namespace
}  // namespace veltrane::document
