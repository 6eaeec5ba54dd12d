// A DOCX tender and four bids that quote half of it among paragraphs of their own, Chinese text
// with Latin words and figures, handed in as Word and WPS DOCX and as LibreOffice's PDF print of
// the same files. The PDF reader sets no blank between Chinese and Latin text where the DOCX
// has one; tender text is found alike in both, so a clean PDF pair counts no more than the same
// pair in DOCX.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "testing/bid_files.h"
#include "testing/bid_set.h"
#include "testing/filed_procurement.h"
#include "testing/scratch_dir.h"

namespace veltrane::service {
namespace {

namespace pt = veltrane::testing;

std::vector<std::string> ManualParagraphs() {
  std::vector<std::string> out;
  std::ifstream in(std::string(VELTRANE_SOURCE_DIR) + "/tests/fixtures/public_text/debian-reference-zh-cn.txt");
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') out.push_back(line);
  }
  return out;
}

// Per pair of bids, its text similarity as scored.
std::map<std::string, double> TextScores(const pt::ProcurementRun& run) {
  std::map<std::string, double> out;
  for (const ComparisonResult& r : run.results) {
    const std::string a = r.LeftDocID, b = r.RightDocID;
    out[a < b ? a + " " + b : b + " " + a] = pt::ScoredText(r);
  }
  return out;
}

TEST(TenderTextForms, ACleanPdfPairCountsNoMoreTenderTextThanItsDocxSlow) {
  constexpr int kBids = 4, kTender = 12, kQuoted = 6, kOwn = 11;
  const std::vector<std::string> manual = ManualParagraphs();
  ASSERT_GE(manual.size(), static_cast<std::size_t>(kTender + kBids * kOwn));
  const pt::ScratchDir dir("tender_forms");
  pt::Content tender;
  tender.head.assign(manual.begin(), manual.begin() + kTender);
  const std::string tender_path = dir.path() + "/tender.docx";
  pt::WriteContentDocx(tender_path, tender, false);

  std::vector<std::string> names, ids;
  for (int i = 0; i < kBids; ++i) {
    pt::Content c;
    const auto own = manual.begin() + kTender + i * kOwn;
    c.head.assign(own, own + kOwn / 2);
    for (int k = 0; k < kQuoted; ++k) c.head.push_back(manual[static_cast<std::size_t>((3 * i + k) % kTender)]);
    c.tail.assign(own + kOwn / 2, own + kOwn);
    c.header = "投标文件" + std::to_string(i);
    c.author = c.modified_by = "投标人" + std::to_string(i);
    names.push_back("bid" + std::to_string(i));
    ids.push_back("bid_" + std::to_string(i));
    pt::WriteContentDocx(dir.path() + "/" + names.back() + ".docx", c, i % 2 == 1);
  }
  std::vector<std::string> docx_names;
  for (const auto& n : names) docx_names.push_back(n + ".docx");
  if (!pt::ConvertWithLibreOffice(dir.path(), docx_names, "pdf", dir.path() + "/pdf")) {
    GTEST_SKIP() << "LibreOffice is not installed or did not convert the bids";
  }
  auto files = [&](const std::string& sub, const std::string& ext) {
    std::vector<std::string> out;
    for (const auto& n : names) out.push_back(dir.path() + sub + "/" + n + ext);
    return out;
  };
  const auto docx = pt::CompareBidFiles(files("", ".docx"), ids, tender_path);
  const auto pdf = pt::CompareBidFiles(files("/pdf", ".pdf"), ids, tender_path);
  ASSERT_TRUE(docx.has_value());
  ASSERT_TRUE(pdf.has_value());
  const auto in_docx = TextScores(*docx), in_pdf = TextScores(*pdf);
  ASSERT_EQ(in_docx.size(), static_cast<std::size_t>(kBids * (kBids - 1) / 2));
  for (const auto& [pair, from_docx] : in_docx) {
    ASSERT_TRUE(in_pdf.contains(pair)) << pair;
    std::printf("%s: text docx %.4f pdf %.4f\n", pair.c_str(), from_docx, in_pdf.at(pair));
    // Within a fifth, and a hundredth of the text for what the readers' other differences give.
    EXPECT_LE(in_pdf.at(pair), 1.2 * from_docx + 0.01) << pair;
  }
}

}  // namespace
}  // namespace veltrane::service
