// Bids read by the real readers from the files their writers make (Word's DOCX, WPS's DOCX and the
// PDF LibreOffice prints from a DOCX) and compared by the real service: a passage two bidders
// share is found whatever the form, and what the PDF adds (running headers, page numbers) is not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "common/utf8.h"
#include "parser/docx_parser.h"
#include "parser/pdf/pdf_parser.h"
#include "service/compare/bidding_filter.h"
#include "service/convert/html_converter.h"
#include "service_test_support.h"
#include "test_support.h"
#include "testing/docx_builder.h"
#include "testing/result_matchers.h"
#include "testing/scratch_dir.h"
#include "testing/text.h"
#include "testing/zip_builder.h"

namespace veltrane::service {
namespace {

namespace fs = std::filesystem;
namespace pt = veltrane::testing;
using testing::Distinct;

const std::string kShared = Distinct(0x2000, 200);     // what two bidders share
const std::string kRequired = Distinct(0x2400, 300);   // the tender's text every bid copies
const std::string kHeaderShared = Distinct(0x2800, 200);
const char* kHeader = "华信科技有限公司关于智慧园区建设项目的投标文件";

// Word's way: revision ids, a property block, and the text in two runs with a proofing mark.
std::string WordPara(const std::string& text) {
  const std::size_t cut = text.size() / 6 * 3;  // every character here is three bytes
  return "<w:p w:rsidR=\"00A1B2C3\" w:rsidRDefault=\"00D4E5F6\"><w:pPr><w:ind w:firstLineChars=\"200\"/></w:pPr>"
         "<w:r><w:t>" + text.substr(0, cut) + "</w:t></w:r><w:proofErr w:type=\"spellStart\"/><w:r><w:t>" +
         text.substr(cut) + "</w:t></w:r><w:proofErr w:type=\"spellEnd\"/></w:p>";
}
// WPS's and python-docx's way: no property block.
std::string WpsPara(const std::string& text) { return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>"; }

// Sentences of a bidder's own: `n` characters of prose, a paragraph per 60.
std::vector<std::string> Own(unsigned seed, int n) {
  std::vector<std::string> out;
  const std::string prose = testing::ProseText(seed, n);
  for (std::size_t start = 0; start < prose.size();) {
    std::size_t nl = prose.find('\n', start);
    if (nl == std::string::npos) nl = prose.size();
    if (nl > start) out.push_back(prose.substr(start, nl - start) + "。");
    start = nl + 1;
  }
  return out;
}
std::string Line(unsigned seed, int n) { return Own(seed, n).front(); }

std::string Body(const std::vector<std::string>& paras, std::string (*para)(const std::string&)) {
  std::string xml;
  for (const auto& p : paras) xml += para(p);
  return xml;
}

// Own text, the tender's text, a host paragraph of its own around `shared` (when given), own text.
std::vector<std::string> BidText(unsigned seed, const std::string& shared) {
  std::vector<std::string> paras = Own(seed, 1200);
  paras.push_back(kRequired + "。");
  if (!shared.empty()) paras.push_back(Line(seed + 1, 40).substr(0, 40 * 3) + shared + Line(seed + 2, 60));
  for (auto& p : Own(seed + 3, 1200)) paras.push_back(p);
  return paras;
}

std::vector<check::TextMatchBlock> Blocks(const ComparisonResult& r) {
  std::vector<check::TextMatchBlock> out = r.TextMatches;
  for (const auto& b : r.ParagraphMatches) out.push_back(b);
  return out;
}

class BidFormsComparison : public testing::ComparisonRun {
 protected:
  static void SetUpTestSuite() {
    if (detectLibreOfficePath().empty()) return;
    dir_ = std::make_unique<testing::ScratchDir>("forms");
    const std::string& d = dir_->path();
    std::vector<std::string> tender = Own(7, 600);
    tender.push_back(kRequired + "。");
    for (auto& p : Own(8, 600)) tender.push_back(p);
    pt::WriteZip(d + "/tender.docx", pt::MinimalDocx(Body(tender, WpsPara)));
    pt::WriteZip(d + "/a.docx", pt::MinimalDocx(Body(BidText(10, kShared), WordPara)));
    pt::WriteZip(d + "/c.docx", pt::MinimalDocx(Body(BidText(20, kShared), WpsPara)));
    pt::WriteZip(d + "/d.docx", pt::MinimalDocx(Body(BidText(30, ""), WpsPara)));
    // Long enough for several pages, each with the header and its number.
    std::vector<std::string> h = Own(40, 2500);
    h.push_back(Line(41, 30) + kHeaderShared + Line(42, 50));
    for (auto& p : Own(43, 2500)) h.push_back(p);
    pt::WriteZip(d + "/h.docx", pt::DocxWithRunningText(Body(h, WordPara), kHeader));
    // The other bid carries the header's words as its own title.
    std::vector<std::string> e{kHeader};
    for (auto& p : Own(50, 1500)) e.push_back(p);
    e.push_back(Line(51, 20) + kHeaderShared + Line(52, 70));
    pt::WriteZip(d + "/e.docx", pt::MinimalDocx(Body(e, WpsPara)));
    const std::string cmd = "cd '" + d + "' && '" + detectLibreOfficePath() + "' -env:UserInstallation=file://" + d +
                            "/profile --headless --convert-to pdf a.docx h.docx >/dev/null 2>&1";
    (void)std::system(cmd.c_str());
  }
  static void TearDownTestSuite() { dir_.reset(); }

  void SetUp() override {
    if (!dir_) GTEST_SKIP() << "LibreOffice is not installed";
    ASSERT_TRUE(testing::Exists(File("a.pdf")));
    ASSERT_TRUE(testing::Exists(File("h.pdf")));
    ComparisonRun::SetUp();
  }

  static std::string File(const std::string& name) { return *dir_ / name; }

  static document::DocumentPtr Read(const std::string& name, document::DocType type = document::kDocTypeTender) {
    const parser::ParseOptions opts{true, true, 0, 0};
    auto parsed = name.ends_with(".pdf") ? parser::PDFParser(opts, common::SystemClock()).Parse(File(name))
                                         : parser::NewDocxParser(opts, common::SystemClock()).Parse(File(name));
    EXPECT_OK(parsed) << name;
    auto doc = std::make_shared<document::Document>(parsed.value_or(document::Document{}));
    doc->ID = fs::path(name).stem().string();
    doc->Name = name;
    doc->Type = type;
    return doc;
  }

  static ComparisonConfig Config(ComparisonMode mode) {
    ComparisonConfig cfg;
    cfg.Mode = mode;
    cfg.MinMatchWords = 11;
    cfg.NGramSize = 3;
    return cfg;
  }

  static std::unique_ptr<testing::ScratchDir> dir_;
};

std::unique_ptr<testing::ScratchDir> BidFormsComparison::dir_;

// The bid as Word stored it and as LibreOffice printed it, each against a WPS bid that shares one
// passage set in a host paragraph of its own and a third that shares only the tender's text.
TEST_F(BidFormsComparison, ASharedPassageIsReportedInEitherForm) {
  auto source = std::make_shared<testing::MemoryDocSource>();
  source->docs.push_back(Read("tender.docx", document::kDocTypeBidding));
  service->SetBiddingFilterService(NewBiddingFilterService(source));
  // With the property check off, the legacy property share (same format, close size and word
  // count: up to 0.15) lifts the clean DOCX pair above the PDF's pair, whose 200 characters of
  // about 2,800 add some 0.03; there the passage is the pair's only unfiltered evidence. With
  // the property check on, as the command line and the desktop run it, the copying pair ranks
  // first in either form.
  struct Case {
    const char* form;
    bool property_check;
    bool ranks_first;
  };
  for (const Case& c : {Case{"a.docx", false, true}, Case{"a.pdf", false, false}, Case{"a.docx", true, true},
                        Case{"a.pdf", true, true}}) {
    SCOPED_TRACE(std::string(c.form) + (c.property_check ? " with the property check" : ""));
    ComparisonConfig cfg = Config(kModeManyToMany);
    cfg.EnableMetadataCheck = c.property_check;
    const auto res = Run({source->docs[0], Read(c.form), Read("c.docx"), Read("d.docx")}, cfg);
    ASSERT_EQ(res.Results.size(), 3u);
    const ComparisonResult* copying = nullptr;
    for (const auto& r : res.Results) {
      if ((r->LeftDocID == "a" && r->RightDocID == "c") || (r->LeftDocID == "c" && r->RightDocID == "a"))
        copying = r.get();
    }
    ASSERT_NE(copying, nullptr);
    for (const auto& r : res.Results) {
      SCOPED_TRACE(r->LeftDocID + " " + r->RightDocID);
      EXPECT_TRUE(r->BiddingFilterEnabled);
      if (c.ranks_first && r.get() != copying) {
        EXPECT_LT(r->Similarity, copying->Similarity);
      }
      bool reported = false;
      for (const check::TextMatchBlock& b : Blocks(*r)) {
        const bool shared = pt::WithoutSpace(b.LeftText).find(kShared) != std::string::npos &&
                            pt::WithoutSpace(b.RightText).find(kShared) != std::string::npos;
        if (shared && !b.FilteredByBidding) {
          reported = true;
        } else {
          EXPECT_TRUE(b.FilteredByBidding) << b.LeftText;  // only the tender's text
        }
      }
      EXPECT_EQ(reported, r.get() == copying);
    }
    const bool as_text = std::any_of(copying->TextMatches.begin(), copying->TextMatches.end(), [](const auto& b) {
      return pt::WithoutSpace(b.LeftText).find(kShared) != std::string::npos;
    });
    EXPECT_TRUE(as_text);
  }
}

// The PDF repeats its header on every page and numbers the pages; the DOCX bid has the header's
// words once as its title. Only the passage they share is a match.
TEST_F(BidFormsComparison, RunningHeadersOfAPdfBidMatchNothing) {
  const auto pdf = Read("h.pdf");
  ASSERT_GE(pdf->Pages.size(), 3u);  // the header and a number on every page
  const auto res = Run({pdf, Read("e.docx")}, Config(kModeOneToOne));
  ASSERT_EQ(res.Results.size(), 1u);
  const ComparisonResult& pair = *res.Results[0];
  bool reported = false;
  for (const check::TextMatchBlock& b : Blocks(pair)) {
    for (const std::string& text : {pt::WithoutSpace(b.LeftText), pt::WithoutSpace(b.RightText)}) {
      EXPECT_EQ(text.find(kHeader), std::string::npos) << text;
      EXPECT_EQ(text.find("页"), std::string::npos) << text;
    }
  }
  for (const auto& b : pair.TextMatches) {
    reported |= pt::WithoutSpace(b.LeftText).find(kHeaderShared) != std::string::npos;
  }
  EXPECT_TRUE(reported);
}

}  // namespace
}  // namespace veltrane::service
