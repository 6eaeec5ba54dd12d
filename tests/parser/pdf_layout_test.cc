// Visual lines to paragraphs, on page layouts written out by hand: an A4-like page of 600 by
// 800 points with the body column from 72 to 528, 12-point lines every 18 points.
#include "parser/pdf/pdf_layout.h"

#include <gtest/gtest.h>

namespace veltrane::parser::pdf {
namespace {

// Lines that should count as full run to kRight; headings and last lines stop well short of it.
constexpr double kLeft = 72, kRight = 528;

// A line of the body on row `row`; `lead` is the width of its first word.
TextLine Row(std::string text, int row, double left = kLeft, double right = kRight, double lead = 12) {
  // Row 0 starts at 100, and rows of 12 points every 18 leave gaps of 6. Skipping row numbers
  // makes a wide gap: row 1 ends at 130 and row 4 starts at 172, which leaves 42.
  const double top = 100 + 18 * row;
  // The fields are text, left, top, right, bottom and lead.
  return TextLine{std::move(text), left, top, right, top + 12, lead};
}

// A short line at a given height: a header (top 40) or a footer (top 760).
TextLine At(std::string text, double top) { return TextLine{std::move(text), 280, top, 320, top + 10, 10}; }

// Lines keep the order they are given in, which need not run from top to bottom; the table cases
// depend on this.
PageLayout Page(std::vector<TextLine> lines) { return PageLayout{600, 800, std::move(lines)}; }

using Pages = std::vector<std::vector<std::string>>;

TEST(PdfLayoutTest, LinesBecomeParagraphs) {
  struct Case {
    const char* what;
    std::vector<PageLayout> pages;
    // One inner list per page, one string per paragraph.
    Pages want;
  };
  const std::string full = "本项目采用公开招标方式投标人应当具备相应资质并按要求";  // reaches the right margin
  // A line runs on when the next line's first word would not have fitted behind it and no sentence
  // ends there. In the Latin case the first line stops at 515, 13 points short of the margin, and
  // "closing" needs 40, so the lines join with a blank. "Scope" stops at 110 with ample room for
  // the next word's 25, so it stands alone. Indents depend on context: a line at 90 continues the
  // list item above it, while one at 96 after plain text opens a paragraph.
  const Case cases[] = {
      {"a wrapped line continues on the next",
       {Page({Row(full, 0), Row("提供证明材料。", 1, kLeft, 200), Row("另一段。", 2, kLeft, 150)})},
       {{full + "提供证明材料。", "另一段。"}}},
      {"a sentence's end ends the paragraph",
       {Page({Row(full + "。", 0), Row("下一段", 1, kLeft, 300), Row("x", 2, kLeft, 90)})},
       {{full + "。", "下一段", "x"}}},
      {"a short line is a heading",
       {Page({Row("第一章 总则", 0, kLeft, 150), Row(full, 1), Row("完毕。", 2, kLeft, 120)})},
       {{"第一章 总则", full + "完毕。"}}},
      {"list items stay apart",
       {Page({Row("1. " + full, 0), Row("2. 第二项", 1, kLeft, 200), Row("（一）" + full, 2), Row("一、第三项", 3),
              Row("• " + full, 4), Row("(2) 末项", 5, kLeft, 200)})},
       {{"1. " + full, "2. 第二项", "（一）" + full, "一、第三项", "• " + full, "(2) 末项"}}},
      {"a list item's own lines hang under its text",
       {Page({Row("1. " + full, 0), Row("续写的内容。", 1, 90, 250), Row("2. 下一项。", 2, kLeft, 200)})},
       {{"1. " + full + "续写的内容。", "2. 下一项。"}}},
      {"a first-line indent starts a paragraph",
       {Page({Row(full, 0), Row("新的段落从缩进开始", 1, 96), Row("收尾。", 2, kLeft, 120)})},
       {{full, "新的段落从缩进开始收尾。"}}},
      {"a wide gap parts two blocks",
       {Page({Row(full, 0), Row(full, 1), Row("表格之后的文字。", 4, kLeft, 300)})},
       {{full + full, "表格之后的文字。"}}},
      {"another font size is another paragraph",
       {Page({Row(full, 0), TextLine{"大标题", kLeft, 118, 200, 138, 20}, Row("正文。", 3, kLeft, 150)})},
       {{full, "大标题", "正文。"}}},
      {"Latin words join with a blank when the next word did not fit",
       {Page({Row("The bidder shall submit the offer before the", 0, kLeft, 515, 20),
              Row("closing date of the tender.", 1, kLeft, 250, 40), Row("Scope", 2, kLeft, 110, 30),
              Row("This part applies.", 3, kLeft, 200, 25)})},
       {{"The bidder shall submit the offer before the closing date of the tender.", "Scope",
         "This part applies."}}},
      {"white space runs are folded",
       {Page({Row("  a   b  ", 0, kLeft, 100), Row("\t", 1), Row("c", 2, kLeft, 90)})},
       {{"a b", "c"}}},
  };
  // Comparing the nested lists whole also catches a paragraph put on the wrong page.
  for (const Case& c : cases) EXPECT_EQ(LayoutParagraphs(c.pages), c.want) << c.what;
}

TEST(PdfLayoutTest, RunningHeadersFootersAndPageNumbersAreLeftOut) {
  struct Case {
    const char* what;
    std::vector<std::string> header;  // per page, "" for none
    std::vector<std::string> footer;
    // When false, the header and footer must stay as paragraphs of their page.
    bool dropped;
  };
  // Page numbers must go although their text changes from page to page. Other lines go when they
  // repeat: two pages of three are enough for the header, while a title on one page of three
  // stays.
  const Case cases[] = {
      {"page numbers as words", {"", "", ""}, {"第 1 页", "第 2 页", "第 3 页"}, true},
      {"dashed page numbers", {"", "", ""}, {"- 1 -", "- 2 -", "- 3 -"}, true},
      {"page of pages", {"", "", ""}, {"1 / 3", "2 / 3", "3 / 3"}, true},
      {"bare numbers", {"", "", ""}, {"1", "2", "3"}, true},
      {"a header on most pages", {"", "某某公司投标文件", "某某公司投标文件"}, {"", "", ""}, true},
      {"a header and a footer on every page", {"投标文件", "投标文件", "投标文件"}, {"机密", "机密", "机密"}, true},
      {"a line on one page only", {"封面标题", "", ""}, {"落款", "", ""}, false},
  };
  for (const Case& c : cases) {
    std::vector<PageLayout> pages;
    Pages want;
    // The header list sets the number of pages, so the footer list must be as long.
    for (std::size_t p = 0; p < c.header.size(); ++p) {
      std::vector<TextLine> lines;
      if (!c.header[p].empty()) lines.push_back(At(c.header[p], 40));
      // Differs on each page, while the line after it is the same on all three and must still be
      // kept: repetition alone does not remove a line in the middle of the page.
      const std::string body = std::string("正文") + (p == 0 ? "甲" : p == 1 ? "乙" : "丙") + "。";
      lines.push_back(Row(body, 0, kLeft, 200));
      lines.push_back(Row("说明。", 1, kLeft, 120));
      if (!c.footer[p].empty()) lines.push_back(At(c.footer[p], 760));
      pages.push_back(Page(lines));
      std::vector<std::string> page_want;
      // Kept lines are expected at the top and bottom of the page, where they stand.
      if (!c.dropped && !c.header[p].empty()) page_want.push_back(c.header[p]);
      page_want.push_back(body);
      page_want.push_back("说明。");
      if (!c.dropped && !c.footer[p].empty()) page_want.push_back(c.footer[p]);
      want.push_back(page_want);
    }
    EXPECT_EQ(LayoutParagraphs(pages), want) << c.what;
  }
}

TEST(PdfLayoutTest, AParagraphRunsOnOverAPageBreak) {
  const std::string full = "投标人应当按照招标文件的要求编制投标文件并对招标文件提出的";
  // Adds a header and a page number around the body. They lie between the last line of one page
  // and the first of the next, so the sentence can join across the break only once both are out of
  // the way.
  auto page = [&](std::vector<TextLine> body, int n) {
    body.insert(body.begin(), At("项目投标文件", 40));
    body.push_back(At("- " + std::to_string(n) + " -", 760));
    return Page(std::move(body));
  };
  // Pages 1 to 2 continue mid-sentence; pages 2 to 3 break at a sentence's end.
  const std::vector<PageLayout> pages = {
      page({Row("第一段。", 0, kLeft, 150), Row(full, 1), Row(full, 2)}, 1),
      page({Row("实质性要求和条件作出响应。", 0, kLeft, 300), Row(full + "。", 1)}, 2),
      page({Row("新的一段。", 0, kLeft, 200), Row("完。", 1, kLeft, 100)}, 3),
  };
  // Text that runs over belongs to the page where its paragraph began, so page 2 starts with its
  // second line. That line reaches the margin too but ends a sentence, so page 3 opens a new
  // paragraph.
  const Pages want = {
      {"第一段。", full + full + "实质性要求和条件作出响应。"},
      {full + "。"},
      {"新的一段。", "完。"},
  };
  EXPECT_EQ(LayoutParagraphs(pages), want);
}

// A piece of a table row as the reader cuts it at a gap wider than about a character: 12
// points high, `lead` the width of its first unbreakable piece.
TextLine Piece(std::string text, double left, double right, double top, double lead = 12) {
  // Takes its top in points rather than a row number, because the cell lines below are 11 or 13
  // points apart and not 18.
  return TextLine{std::move(text), left, top, right, top + 12, lead};
}

TEST(PdfLayoutTest, TablesAreReadCellByCellRowByRow) {
  struct Case {
    const char* what;
    std::vector<TextLine> lines;  // in the text library's order: the table column by column
    std::vector<std::string> want;
  };
  // In the first case the cell line at 213 ends at 225, and the piece at 224 is its continuation;
  // the one at 237 starts a new row. Distance alone does not decide: in the second case the lines
  // are also 11 apart yet stay separate cells. The third joins a split number without a blank,
  // "189660.0" and "0" to "189660.00", but puts one before "Lite". In the form line the pieces end
  // at 216 and start at 380, and neither joins the full line below.
  const Case cases[] = {
      {"rows left to right, a full cell line joined to the line it wrapped to",
       {Row("报价表", 4, 280, 316), Piece("序号", 100, 124, 200), Piece("1", 100, 106, 213), Piece("2", 100, 106, 237),
        Piece("货物名称", 150, 198, 200), Piece("LED路灯灯杆基础与", 150, 230, 213), Piece("预埋件", 166, 202, 224),
        Piece("控制器", 150, 186, 237), Row("表后的说明文字，", 9, kLeft, 300), Row("另起一行。", 10, kLeft, 200),
        Piece("备注", 240, 264, 200), Piece("含安装", 240, 276, 213), Piece("含调试", 240, 276, 237)},
       {"报价表", "序号", "货物名称", "备注", "1", "LED路灯灯杆基础与预埋件", "含安装", "2", "控制器", "含调试",
        "表后的说明文字，", "另起一行。"}},
      {"a cell line with room left ends its cell",
       {Piece("甲方", 100, 124, 200), Piece("乙", 100, 112, 211), Piece("丙方代表", 150, 198, 200),
        Piece("丁方", 150, 174, 211)},
       {"甲方", "丙方代表", "乙", "丁方"}},
      {"a number broken by a narrow cell, and Latin words wrapped at a blank",
       {Piece("合价", 100, 124, 200), Piece("189660.0", 100, 148, 213, 48), Piece("0", 118, 124, 224, 6),
        Piece("型号", 155, 179, 200), Piece("KZ-8 NB-IoT", 155, 221, 213, 24), Piece("Lite", 173, 197, 224, 24)},
       {"合价", "型号", "189660.00", "KZ-8 NB-IoT Lite"}},
      {"the pieces of a form line stay apart from the text below",
       {Row("投标人：华信科技有限公司", 0, kLeft, 216), Row("日期：2024年8月26日", 0, 380, 500),
        Row("本投标文件自开标之日起有效期为九十个日历天，", 1, kLeft, kRight), Row("逾期作废。", 2, kLeft, 140)},
       {"投标人：华信科技有限公司", "日期：2024年8月26日", "本投标文件自开标之日起有效期为九十个日历天，逾期作废。"}},
  };
  // The braces around c.want make a result of one page, matching the single page passed in.
  for (const Case& c : cases) EXPECT_EQ(LayoutParagraphs({Page(c.lines)}), Pages{c.want}) << c.what;
}

TEST(PdfLayoutTest, SentenceEndsAndListMarkers) {
  struct Case {
    const char* text;
    bool ends;
    bool list;
  };
  // A closing quote after the full stop still ends a sentence, and a colon does too, but a comma
  // does not. For markers, what follows decides: "1.2" before a blank is a section number, while
  // "1.5" directly before a word is a quantity. In the same way "- item" is a bullet and "-3" a
  // negative number, "第三章" a chapter and "第三方" an ordinary word, "A." a marker and "An" not.
  const Case cases[] = {
      {"完成。", true, false},
      {"他说：“好的。”", true, false},
      {"as follows:", true, false},
      {"Is it?", true, false},
      {"未完，", false, false},
      {"and the", false, false},
      {"1. Scope", false, true},
      {"12、范围", false, true},
      {"1）设备", false, true},
      {"1.2 总体设计", false, true},
      {"1.2.3总体", false, true},
      {"1.5倍以上", false, false},
      {"2024年", false, false},
      {"（一）总则", false, true},
      {"(a) item", false, true},
      {"十二、附件", false, true},
      {"贰、技术路线", false, true},
      {"第三章 技术", false, true},
      {"第三方检测", false, false},
      {"• 要点", false, true},
      {"- item", false, true},
      {"-3 度", false, false},
      {"① 一", false, true},
      {"A. Terms", false, true},
      {"An apple", false, false},
  };
  // Both functions are asked about each text, so a row for one is also a negative check on the
  // other.
  for (const Case& c : cases) {
    EXPECT_EQ(EndsSentence(c.text), c.ends) << c.text;
    EXPECT_EQ(StartsListItem(c.text), c.list) << c.text;
  }
}

}  // namespace
}  // namespace veltrane::parser::pdf
