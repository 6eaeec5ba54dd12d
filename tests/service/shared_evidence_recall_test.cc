// Thirty bids written by thirty hands, each in words of its own around the tender's text and
// logo, read from Word and WPS DOCX. Two of them were written by one person who used other
// words but the same photograph and left the same author behind; two others share passages.
// Recall finds no common passage for the first two, yet they are compared and rank above
// every clean pair; what was not compared is counted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imagecheck/codec/picture.h"
#include "service_test_support.h"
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

// Lines of 60 characters of `chars` characters no other seed's text shares.
std::vector<std::string> OwnLines(unsigned seed, int chars) {
  std::vector<std::string> lines;
  const std::string text = testing::ProseText(seed, chars);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t nl = text.find('\n', at);
    lines.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return lines;
}

TEST(SharedEvidenceRecall, APairSharingOnlyAPictureAndAnAuthorIsComparedAndRanksAboveCleanPairs) {
  constexpr int kBids = 30, kSameHand[2] = {7, 20}, kPassages[2] = {3, 4};
  const pt::ScratchDir dir("shared_evidence");
  pt::Content tender;
  tender.head = OwnLines(9000, 1800);
  const std::string logo = Photo(900);
  tender.pictures = {logo};
  const std::string tender_path = dir.path() + "/tender.docx";
  pt::WriteContentDocx(tender_path, tender, false);

  const std::vector<std::string> passage = OwnLines(8000, 600);
  std::vector<std::string> files, ids;
  for (int i = 0; i < kBids; ++i) {
    pt::Content c;
    c.head = OwnLines(100 + static_cast<unsigned>(i), 2400);
    // Every bid repeats a third of the tender, a different third for each.
    for (std::size_t k = 0; k < tender.head.size(); ++k) {
      if (static_cast<int>(k) % 3 == i % 3) c.head.push_back(tender.head[k]);
    }
    if (i == kPassages[0] || i == kPassages[1]) c.head.insert(c.head.end(), passage.begin(), passage.end());
    c.tail = OwnLines(500 + static_cast<unsigned>(i), 1200);
    const bool same_hand = i == kSameHand[0] || i == kSameHand[1];
    c.pictures = {logo, same_hand ? Photo(77) : Photo(1000 + static_cast<std::uint32_t>(i))};
    c.author = c.modified_by = same_hand ? "刘建国" : "投标人" + std::to_string(i);
    c.company = "公司" + std::to_string(i);
    c.template_name = "Normal.dotm";
    c.created = "2024-08-" + std::to_string(10 + i % 15) + "T0" + std::to_string(i % 9) + ":15:00Z";
    c.modified = "2024-08-" + std::to_string(10 + i % 15) + "T1" + std::to_string(i % 9) + ":40:00Z";
    files.push_back(dir.path() + "/bid" + std::to_string(i) + ".docx");
    ids.push_back("bid_" + std::to_string(100 + i));
    pt::WriteContentDocx(files.back(), c, i % 2 == 1);
  }
  const auto run = pt::CompareBidFiles(files, ids, tender_path);
  ASSERT_TRUE(run.has_value());

  auto bid = [](const std::string& id) { return std::stoi(id.substr(4)) - 100; };
  auto is = [](int a, int b, const int (&couple)[2]) {
    return (a == couple[0] && b == couple[1]) || (a == couple[1] && b == couple[0]);
  };
  const ComparisonResult* same_hand = nullptr;
  const ComparisonResult* passages = nullptr;
  double highest_clean = 0;
  std::string clean_pair;
  for (const ComparisonResult& r : run->results) {
    const int a = bid(r.LeftDocID), b = bid(r.RightDocID);
    if (is(a, b, kSameHand)) {
      same_hand = &r;
    } else if (is(a, b, kPassages)) {
      passages = &r;
    } else if (r.Similarity > highest_clean) {
      highest_clean = r.Similarity;
      clean_pair = r.LeftDocID + " " + r.RightDocID;
    }
  }
  ASSERT_NE(same_hand, nullptr) << "the pair sharing a picture and an author was not compared";
  ASSERT_NE(passages, nullptr) << "the pair sharing passages was not compared";
  EXPECT_EQ(same_hand->MatchedAttributes, (std::vector<std::string>{"Author", "LastModifiedBy"}));
  EXPECT_GT(same_hand->Similarity, highest_clean) << "highest clean pair " << clean_pair;
  EXPECT_GT(passages->Similarity, highest_clean) << "highest clean pair " << clean_pair;
  // Every pair is either compared or counted as not compared.
  EXPECT_EQ(static_cast<int>(run->results.size()) + run->pairsNotCompared, kBids * (kBids - 1) / 2);
  EXPECT_GT(run->pairsNotCompared, 0);
}

}  // namespace
}  // namespace veltrane::service
