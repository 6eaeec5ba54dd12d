// The tender's logo in every bid and the figures the tender sets are no evidence between bids:
// they are marked in each pair and the logo leaves the image similarity, while a picture and a
// figure that only two bidders share keep counting.
#include <gtest/gtest.h>

#include <algorithm>

#include "imagecheck/image_check_engine.h"
#include "service/compare/bidding_filter.h"
#include "service_test_support.h"
#include "testing/pictures.h"

namespace veltrane::service {
namespace {

using testing::MakeDoc;
using veltrane::testing::StoredPicture;
using testing::MemoryDocSource;

constexpr std::uint32_t kLogo = 31, kShared = 41;

// The tender's terms, which every bid repeats.
const std::string kTerms = "工期要求：合同签订后90日历天内完成，最高限价120万元，投标截止时间2024年8月26日。";

class TenderEvidenceRun : public testing::ComparisonRun {
 protected:
  void SetUp() override {
    ComparisonRun::SetUp();
    images = std::make_shared<imagecheck::ImageCheckEngine>(
        imagecheck::NewImageCheckEngine(imagecheck::DefaultImageCheckConfig()));
    service->SetImageCheckEngine(images);
    source = std::make_shared<MemoryDocSource>();
    service->SetBiddingFilterService(NewBiddingFilterService(source));
  }

  // A bid: text of its own around the tender's terms and a quoted sum, the logo and a picture.
  document::DocumentPtr Bid(const std::string& id, unsigned seed, const std::string& quote, std::uint32_t picture) {
    EXPECT_TRUE(images->AddImages(id, {StoredPicture("logo", kLogo), StoredPicture("own", picture)}));
    return MakeDoc(id, testing::ProseText(seed, 600) + "\n" + kTerms + "\n" + quote + "\n" + testing::ProseText(seed + 1, 600));
  }

  std::shared_ptr<imagecheck::ImageCheckEngine> images;
  std::shared_ptr<MemoryDocSource> source;
};

const ComparisonResult& PairOf(const CheckTaskResult& res, const std::string& a, const std::string& b) {
  for (const auto& r : res.Results) {
    if ((r->LeftDocID == a && r->RightDocID == b) || (r->LeftDocID == b && r->RightDocID == a)) return *r;
  }
  ADD_FAILURE() << "no pair " << a << " " << b;
  static const ComparisonResult none;
  return none;
}

TEST_F(TenderEvidenceRun, TheTendersLogoAndFiguresAreMarkedAndOnlyAPrivatePictureCounts) {
  auto tender = MakeDoc("tender", testing::ProseText(90, 800) + "\n" + kTerms, document::kDocTypeBidding);
  ASSERT_TRUE(images->AddImages("tender", {StoredPicture("logo", kLogo)}));
  source->docs.push_back(tender);
  // Bidders a and b copied a picture and their quote from each other; c did not.
  const auto a = Bid("a", 10, "投标报价：115.5万元", kShared);
  const auto b = Bid("b", 20, "投标报价：115.5万元", kShared);
  const auto c = Bid("c", 30, "投标报价：98.6万元", 51);
  ComparisonConfig cfg;
  cfg.Mode = kModeManyToMany;
  cfg.MinMatchWords = 11;
  cfg.EnableImageCheck = true;
  // As the desktop starts it: the bids alone, the tender known to the project.
  const auto res = Run({a, b, c}, cfg);
  ASSERT_EQ(res.Results.size(), 3u);

  struct Case {
    const char* left;
    const char* right;
    std::size_t pictures;   // matches, the logo's among them
    bool private_picture;  // the pair shares a picture of its own
  };
  for (const Case& k : {Case{"a", "b", 2, true}, Case{"a", "c", 1, false}, Case{"b", "c", 1, false}}) {
    SCOPED_TRACE(std::string(k.left) + " " + k.right);
    const ComparisonResult& pair = PairOf(res, k.left, k.right);
    ASSERT_EQ(pair.ImageMatches.size(), k.pictures);
    double own = 0;
    for (const auto& m : pair.ImageMatches) {
      EXPECT_EQ(m.FilteredByBidding, m.LeftImageID == "logo") << m.LeftImageID << " " << m.RightImageID;
      if (!m.FilteredByBidding) own = m.Similarity;
    }
    // The mean over the pictures that are not the tender's, 0 when none is left.
    EXPECT_DOUBLE_EQ(pair.ImageSimilarity, own);
    EXPECT_EQ(pair.ImageSimilarity > 0.9, k.private_picture);

    std::vector<std::string> tender_figures, own_figures;
    for (const auto& n : pair.NumericMatches) (n.FilteredByBidding ? tender_figures : own_figures).push_back(n.Signature);
    std::sort(tender_figures.begin(), tender_figures.end());
    EXPECT_EQ(tender_figures, (std::vector<std::string>{"A:1200000", "D:90天", "DATE:20240826"}));
    EXPECT_EQ(own_figures, k.private_picture ? std::vector<std::string>{"A:1155000"} : std::vector<std::string>{});
  }
  // The logo no longer lifts a pair that shares nothing else above the copying one.
  EXPECT_GT(PairOf(res, "a", "b").Similarity, PairOf(res, "a", "c").Similarity + 0.15);
}

TEST_F(TenderEvidenceRun, WithoutATenderEveryPictureCounts) {
  const auto a = Bid("a", 10, "投标报价：115.5万元", kShared);
  const auto b = Bid("b", 20, "投标报价：98.6万元", 51);
  ComparisonConfig cfg;
  cfg.MinMatchWords = 11;
  cfg.EnableImageCheck = true;
  const auto res = Run({a, b}, cfg);
  ASSERT_EQ(res.Results.size(), 1u);
  const ComparisonResult& pair = *res.Results[0];
  ASSERT_EQ(pair.ImageMatches.size(), 1u);
  EXPECT_FALSE(pair.ImageMatches[0].FilteredByBidding);
  EXPECT_GT(pair.ImageSimilarity, 0.9);
  for (const auto& n : pair.NumericMatches) EXPECT_FALSE(n.FilteredByBidding) << n.Signature;
}

}  // namespace
}  // namespace veltrane::service
