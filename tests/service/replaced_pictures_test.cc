// A bidder who copies a bid and leaves its pictures out, or puts photographs of their own in,
// hides nothing: read from Word DOCX by the real readers and compared with the tender known, the
// copy is high risk whatever its pictures, and a picture it shares can only add to its score.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "imagecheck/codec/picture.h"
#include "service/compare/risk_level.h"
#include "testing/bid_files.h"
#include "testing/filed_procurement.h"
#include "testing/pictures.h"
#include "testing/scratch_dir.h"

namespace veltrane::service {
namespace {

namespace pt = veltrane::testing;

std::string Photo(std::uint32_t seed) {
  return imagecheck::codec::EncodePng(pt::Textured(320, 240, seed)).value();
}

// About 6,000 characters of a bidder's own text around three paragraphs of the tender's.
pt::Content Bid(std::uint64_t seed, const std::vector<std::string>& tender, std::vector<std::string> pictures) {
  pt::BidGenerator gen(seed);
  pt::Content c;
  auto own = [&gen](std::vector<std::string>& into, int chars) {
    for (int n = 0; n < chars;) {
      into.push_back(gen.Paragraph());
      n += static_cast<int>(into.back().size() / 3);
    }
  };
  own(c.head, 3000);
  c.head.insert(c.head.end(), tender.begin(), tender.begin() + 3);
  own(c.tail, 3000);
  c.pictures = std::move(pictures);
  c.header = "投标文件";
  c.author = c.modified_by = "投标人" + std::to_string(seed);
  c.company = "公司" + std::to_string(seed);
  c.template_name = "Normal.dotm";
  c.created = "2024-08-0" + std::to_string(1 + seed % 5) + "T09:00:00Z";
  c.modified = "2024-08-2" + std::to_string(seed % 5) + "T16:30:00Z";
  return c;
}

TEST(ReplacedPictures, ACopyIsHighRiskWithItsPicturesLeftOutOrReplaced) {
  const pt::ScratchDir dir("replaced_pictures");
  pt::BidGenerator tender_gen(5);
  pt::Content tender;
  for (int k = 0; k < 12; ++k) tender.head.push_back(tender_gen.Paragraph() + tender_gen.Paragraph());
  const std::string logo = Photo(90);
  tender.pictures = {logo};
  const std::string tender_path = dir.path() + "/tender.docx";
  pt::WriteContentDocx(tender_path, tender, false);

  // The original shows the tender's logo and two photographs; its copies keep them, leave them
  // out, or show the logo with photographs of their own.
  const pt::Content original = Bid(1, tender.head, {logo, Photo(1), Photo(2)});
  auto copy = [&original](std::vector<std::string> pictures) {
    pt::Content c = original;
    c.pictures = std::move(pictures);
    return c;
  };
  const std::vector<std::pair<std::string, pt::Content>> bids = {
      {"original", original},
      {"kept", copy({logo, Photo(1), Photo(2)})},
      {"left_out", copy({})},
      {"replaced", copy({logo, Photo(3), Photo(4)})},
      {"rival", Bid(2, tender.head, {logo, Photo(5)})},
      {"plain", Bid(3, tender.head, {})},
  };
  std::vector<std::string> files, ids;
  for (std::size_t k = 0; k < bids.size(); ++k) {
    files.push_back(dir.path() + "/" + bids[k].first + ".docx");
    ids.push_back(bids[k].first);
    pt::WriteContentDocx(files.back(), bids[k].second, k % 2 == 1);
  }
  const auto run = pt::CompareBidFiles(files, ids, tender_path);
  ASSERT_TRUE(run.has_value());
  auto pair = [&run](const std::string& a, const std::string& b) -> const ComparisonResult& {
    for (const ComparisonResult& r : run->results) {
      if ((r.LeftDocID == a && r.RightDocID == b) || (r.LeftDocID == b && r.RightDocID == a)) return r;
    }
    ADD_FAILURE() << "no pair " << a << " " << b;
    static const ComparisonResult none;
    return none;
  };

  struct Case {
    const char* a;
    const char* b;
    RiskLevel risk;
  };
  const Case cases[] = {
      {"original", "kept", kRiskHigh},     {"original", "left_out", kRiskHigh}, {"original", "replaced", kRiskHigh},
      {"left_out", "replaced", kRiskHigh}, {"original", "rival", kRiskLow},     {"original", "plain", kRiskLow},
      {"replaced", "rival", kRiskLow},
  };
  for (const Case& c : cases) {
    const ComparisonResult& r = pair(c.a, c.b);
    std::printf("%s %s: %.4f\n", c.a, c.b, r.Similarity);
    EXPECT_EQ(ToString(risk::Of(r.Similarity)), ToString(c.risk))
        << c.a << " " << c.b << ": " << r.Similarity << " (text " << r.TextSimilarity << ", image "
        << r.ImageSimilarity << "/" << r.TotalImageMatches << ", property " << r.MetaSimilarity << ")";
  }
  // The shared photographs add to the score of the copy that kept them, and the tender's own
  // picture, which every bid could show, adds nothing.
  EXPECT_GE(pair("original", "kept").Similarity, pair("original", "left_out").Similarity);
  EXPECT_EQ(pair("original", "kept").TotalImageMatches, 3);
  const ComparisonResult& replaced = pair("original", "replaced");
  ASSERT_EQ(replaced.ImageMatches.size(), 1u);
  EXPECT_TRUE(replaced.ImageMatches[0].FilteredByBidding);
}

}  // namespace
}  // namespace veltrane::service
