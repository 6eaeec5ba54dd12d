// One bid as its writer stored it (a DOCX with a running header, a page-number footer, headings,
// list items and paragraphs longer than a page), as LibreOffice saves it again, and as the PDF
// LibreOffice prints from it: the readers must give the same paragraphs for all three.
#include <gtest/gtest.h>

#include <memory>

#include "common/file_util.h"
#include "common/utf8.h"
#include "parser/docx_parser.h"
#include "parser/pdf/pdf_file.h"
#include "parser/pdf/pdf_parser.h"
#include "testing/commands.h"
#include "testing/docx_builder.h"
#include "testing/result_matchers.h"
#include "testing/scratch_dir.h"
#include "testing/text.h"
#include "testing/zip_builder.h"

namespace veltrane::parser {
namespace {

namespace t = veltrane::testing;

const char* kHeader = "华信科技有限公司投标文件";

std::string Run(const std::string& text) { return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>"; }

// A long paragraph of clauses: only its end is a sentence's end, so that a visual line ending in
// it can only be the paragraph's last.
std::string Passage(int n) {
  const char* clauses[] = {"投标人应当按照招标文件的要求编制投标文件", "并对招标文件提出的实质性要求和条件作出响应",
                           "所投设备须满足国家现行技术标准和规范的规定", "供货周期自合同签订之日起计算不超过四十五日",
                           "安装调试完成后由采购人组织验收并出具书面意见", "质保期内出现的质量问题由投标人负责免费维修"};
  std::string s = "第" + std::to_string(n) + "段说明";
  for (int i = 0; i < 8 + n % 5; ++i) s += std::string("，") + clauses[(i + n) % 6];
  return s + "。";
}

struct Bid {
  std::string xml;                     // the main part's body
  std::vector<std::string> paragraphs;  // what a reader must give, in order
};

Bid MakeBid() {
  Bid bid;
  auto add = [&](const std::string& xml, const std::string& text) {
    bid.xml += xml;
    bid.paragraphs.push_back(text);
  };
  auto heading = [&](const std::string& text, bool page_break) {
    std::string runs = page_break ? "<w:r><w:br w:type=\"page\"/></w:r>" : "";
    add("<w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr>" + runs +
            "<w:r><w:rPr><w:b/><w:sz w:val=\"36\"/></w:rPr><w:t>" + text + "</w:t></w:r></w:p>",
        text);
  };
  heading("第一章 技术方案", false);
  // Word's way: property block, revision marks, proofing marks and bookmarks in the paragraph.
  for (int n = 1; n <= 5; ++n) {
    const std::string p = Passage(n);
    const std::size_t cut = p.find("，");
    add("<w:p w:rsidR=\"00A1B2C3\" w:rsidRDefault=\"00A1B2C3\"><w:pPr><w:ind w:firstLineChars=\"200\"/></w:pPr>"
        "<w:bookmarkStart w:id=\"" + std::to_string(n) + "\" w:name=\"_Toc" + std::to_string(n) + "\"/>" +
            Run(p.substr(0, cut)) + "<w:proofErr w:type=\"spellStart\"/>" + Run(p.substr(cut)) +
            "<w:proofErr w:type=\"spellEnd\"/><w:bookmarkEnd w:id=\"" + std::to_string(n) + "\"/></w:p>",
        p);
  }
  for (const char* item : {"1. 设备选型与配置说明", "2. 施工组织与进度安排", "（一）项目经理负责现场协调",
                           "（二）技术负责人负责质量控制", "• 每周提交一次进度报告"}) {
    add("<w:p>" + Run(item) + "</w:p>", item);
  }
  heading("第二章 服务承诺", true);
  // python-docx's and WPS's way: no property block at all.
  for (int n = 6; n <= 18; ++n) add("<w:p>" + Run(Passage(n)) + "</w:p>", Passage(n));
  return bid;
}

t::Entries BidDocx(const Bid& bid) { return t::DocxWithRunningText(bid.xml, kHeader); }

// The header and the footer as LibreOffice draws them, blanks removed.
bool Running(const std::string& text) {
  return text == kHeader || (text.starts_with("第") && text.ends_with("页") && common::RuneCount(text) <= 6);
}

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t start = 0;;) {
    const std::size_t nl = text.find('\n', start);
    const std::string_view line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
    if (!common::IsBlank(line)) out.push_back(t::WithoutSpace(line));
    if (nl == std::string_view::npos) return out;
    start = nl + 1;
  }
}

class BidFormatsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!t::HaveCommand("soffice")) return;
    dir_ = std::make_unique<t::ScratchDir>();
    t::WriteZip(dir_->File("bid.docx"), BidDocx(MakeBid()));
    const std::string lo = "cd '" + dir_->path() + "' && soffice -env:UserInstallation=file://" + dir_->path() +
                           "/profile --headless ";
    t::RunCommand(lo + "--convert-to pdf bid.docx");
    t::RunCommand(lo + "--convert-to docx --outdir saved bid.docx");
  }
  static void TearDownTestSuite() { dir_.reset(); }

  void SetUp() override {
    if (!dir_) GTEST_SKIP() << "LibreOffice is not installed";
    ASSERT_TRUE(common::PathExists(dir_->File("bid.pdf")));
    ASSERT_TRUE(common::PathExists(dir_->File("saved/bid.docx")));
  }

  static std::unique_ptr<t::ScratchDir> dir_;
};

std::unique_ptr<t::ScratchDir> BidFormatsTest::dir_;

TEST_F(BidFormatsTest, EveryFormGivesTheWritersParagraphs) {
  std::vector<std::string> want;
  for (const std::string& p : MakeBid().paragraphs) want.push_back(t::WithoutSpace(p));
  struct Case {
    const char* file;
    bool pdf;
  };
  for (const Case& c : {Case{"bid.docx", false}, Case{"saved/bid.docx", false}, Case{"bid.pdf", true}}) {
    auto doc = c.pdf ? PDFParser(ParseOptions{true, true, 0, 0}, common::SystemClock()).Parse(dir_->File(c.file))
                     : NewDocxParser({true, true, 0, 0}, common::SystemClock()).Parse(dir_->File(c.file));
    ASSERT_OK(doc) << c.file;
    // The header and the page numbers are no part of the bid's text.
    EXPECT_EQ(Lines(doc->Content), want) << c.file << ":\n" << doc->Content;
  }
}

TEST_F(BidFormatsTest, PdfParagraphsKeepThePageTheyStartOn) {
  auto structure = pdf::PdfFile::Open(dir_->File("bid.pdf"));
  ASSERT_TRUE(structure);
  auto layouts = pdf::ExtractPageLayouts(**structure);
  ASSERT_TRUE(layouts);
  ASSERT_GE(layouts->size(), 3u);

  auto doc = PDFParser(ParseOptions{true, true, 0, 0}, common::SystemClock()).Parse(dir_->File("bid.pdf"));
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->Pages.size(), layouts->size());
  bool split_by_a_page = false;
  for (std::size_t p = 0; p < layouts->size(); ++p) {
    for (const pdf::TextLine& line : (*layouts)[p].lines) {
      const std::string text = t::WithoutSpace(line.text);
      if (Running(text)) continue;
      // Every drawn line is in a paragraph of its own page or, continuing one, of an earlier page.
      bool found = false;
      for (std::size_t q = 0; q <= p && !found; ++q) {
        for (const std::string& para : Lines(doc->Pages[q].Content)) found = found || para.find(text) != std::string::npos;
      }
      EXPECT_TRUE(found) << "page " << p + 1 << ": " << line.text;
    }
    // The page's last body line ends a paragraph, unless the paragraph goes on over the break.
    const auto& lines = (*layouts)[p].lines;
    for (std::size_t k = lines.size(); k-- > 0;) {
      const std::string text = t::WithoutSpace(lines[k].text);
      if (Running(text)) continue;
      if (!text.ends_with("。")) split_by_a_page = true;
      break;
    }
  }
  EXPECT_TRUE(split_by_a_page) << "no paragraph runs over a page break in the fixture";
  // The second chapter starts on a new page.
  bool chapter_two_later = false;
  for (std::size_t p = 1; p < doc->Pages.size(); ++p) {
    for (const std::string& para : Lines(doc->Pages[p].Content)) chapter_two_later |= para == "第二章服务承诺";
  }
  EXPECT_TRUE(chapter_two_later);
  EXPECT_EQ(Lines(doc->Pages[0].Content).front(), "第一章技术方案");
}

}  // namespace
}  // namespace veltrane::parser
