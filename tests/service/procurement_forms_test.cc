// The generated procurement handed in as files: DOCX as Word and WPS write it, PDF printed by
// LibreOffice, and a mix of both with LibreOffice-saved DOCX and XLSX price lists. Read by the
// real readers and compared through the comparison service, every pair of bidders that copied
// ranks above every clean pair, by a wide margin where the couple also shares a picture of its
// own or one author.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "service/compare/comparison_result.h"
#include "testing/bid_form_cases.h"
#include "testing/filed_procurement.h"
#include "testing/scratch_dir.h"

namespace veltrane::service {
namespace {

namespace pt = veltrane::testing;

class GeneratedProcurementSlow : public ::testing::TestWithParam<pt::FormCase> {};

TEST_P(GeneratedProcurementSlow, CopyingPairsRankAboveEveryCleanPair) {
  const pt::ScratchDir dir("procurement");
  const auto set = pt::WriteFiledProcurement(dir.path(), GetParam().forms);
  if (!set) GTEST_SKIP() << "LibreOffice is not installed or did not convert the bids";
  const auto run = pt::RunFiledProcurement(*set);
  ASSERT_TRUE(run.has_value());

  auto file = [&set](const std::string& id) {
    for (const auto& b : set->bids) {
      if (b.id == id) return b;
    }
    ADD_FAILURE() << "unknown document " << id;
    return pt::FiledBid{};
  };
  double lowest_copying = 1, lowest_evident = 1, highest_clean = 0;
  std::string lowest_pair, clean_pair;
  int copying = 0;
  for (const ComparisonResult& r : run->results) {
    const pt::FiledBid left = file(r.LeftDocID), right = file(r.RightDocID);
    const int a = left.bidder, b = right.bidder;
    if (a == b) continue;  // one bidder's bid and its own price list
    const std::string pair = r.LeftDocID + " " + r.RightDocID;
    if (pt::FiledProcurement::Copying(left, right)) {
      ++copying;
      if (r.Similarity < lowest_copying) {
        lowest_copying = r.Similarity;
        lowest_pair = pair;
      }
      if (!left.price_list && pt::FiledProcurement::SharesMoreThanText(a, b))
        lowest_evident = std::min(lowest_evident, r.Similarity);
    } else if (r.Similarity > highest_clean) {
      highest_clean = r.Similarity;
      clean_pair = pair;
    }
  }
  std::printf(
      "%s: lowest copying %.4f (%s), lowest copying with a picture or an author %.4f, highest "
      "clean %.4f (%s), "
      "margins %.4f and %.4f\n",
      GetParam().name, lowest_copying, lowest_pair.c_str(), lowest_evident, highest_clean,
      clean_pair.c_str(), lowest_copying - highest_clean, lowest_evident - highest_clean);
  // Recall may leave out clean pairs, never one that copied.
  EXPECT_EQ(copying, GetParam().forms == pt::BidForms::kMixed ? 4 + 1 : 4);
  EXPECT_GT(lowest_copying, highest_clean);
  EXPECT_GE(lowest_evident - highest_clean, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Forms, GeneratedProcurementSlow, ::testing::ValuesIn(pt::kFormCases),
                         [](const ::testing::TestParamInfo<pt::FormCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace veltrane::service
