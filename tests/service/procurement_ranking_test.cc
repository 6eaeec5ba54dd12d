// A generated procurement compared end to end: twelve bids with a tender, two couples copying
// paragraphs from each other (some edited), every bid copying from the tender and showing its
// form picture. The pairs that copied rank above every clean pair, on the overall similarity
// and on the text alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "check/text_check_engine.h"
#include "common/utf8.h"
#include "core/task_scheduler.h"
#include "service/compare/check_service.h"
#include "service/compare/comparison_types.h"
#include "testing/bid_set.h"

namespace veltrane::service {
namespace {

bool Copying(const ComparisonResult& r) {
  auto bid = [](const std::string& id) { return std::stoi(id.substr(id.find('_') + 1)) - 100; };
  const int a = bid(r.LeftDocID);
  const int b = bid(r.RightDocID);
  return testing::ProcurementTexts::Colludes(a) && testing::ProcurementTexts::Colludes(b) && a / 2 == b / 2;
}

TEST(GeneratedProcurement, CopyingPairsRankAboveEveryCleanPair) {
  const auto run = testing::RunProcurement(12, 40000);
  ASSERT_TRUE(run.has_value());
  ASSERT_EQ(run->results.size(), 66u);
  double lowest_copying = 1, highest_clean = 0, lowest_copying_text = 1, highest_clean_text = 0;
  for (const ComparisonResult& r : run->results) {
    if (Copying(r)) {
      lowest_copying = std::min(lowest_copying, r.Similarity);
      lowest_copying_text = std::min(lowest_copying_text, testing::ScoredText(r));
    } else {
      highest_clean = std::max(highest_clean, r.Similarity);
      highest_clean_text = std::max(highest_clean_text, testing::ScoredText(r));
    }
  }
  std::printf("overall: lowest copying %.4f, highest clean %.4f, margin %.4f\n", lowest_copying, highest_clean,
              lowest_copying - highest_clean);
  std::printf("text: lowest copying %.4f, highest clean %.4f, margin %.4f\n", lowest_copying_text, highest_clean_text,
              lowest_copying_text - highest_clean_text);
  EXPECT_GT(lowest_copying, highest_clean);
  EXPECT_GT(lowest_copying_text, highest_clean_text);
}

// Twelve bids of some 44,000 characters with a tender of 20,000: each bid copies a quarter of
// its paragraphs from the tender, fills in the tender's form lines with its own values and
// repeats a template every bid uses; bids 0-1, 2-3, 4-5 and 6-7 also share about 5 % of their
// text as passages of 30 to 600 characters set inside paragraphs of their own.
struct PassageProcurement {
  std::vector<document::DocumentPtr> docs;  // the bids, then the tender
  static bool Copying(int a, int b) { return a / 2 == b / 2 && a < 8 && b < 8; }
};

PassageProcurement MakePassageProcurement() {
  auto runes = [](const std::string& t) { return static_cast<int>(common::RuneCount(t)); };
  testing::BidGenerator tender_gen(7);
  std::vector<std::string> tender;
  for (int chars = 0; chars < 20000;) {
    tender.push_back(tender_gen.Paragraph());
    chars += runes(tender.back()) + 1;
  }
  std::vector<std::string> forms;  // a tender line that each bid completes
  for (int k = 0; k < 20; ++k) forms.push_back("（" + std::to_string(k + 1) + "）" + tender_gen.Paragraph() + "：");
  for (const auto& f : forms) tender.push_back(f);
  testing::BidGenerator template_gen(11);
  std::vector<std::string> common_text;  // a template every bid repeats, not in the tender
  for (int k = 0; k < 15; ++k) common_text.push_back(template_gen.Paragraph());

  PassageProcurement out;
  for (int i = 0; i < 12; ++i) {
    testing::BidGenerator gen(3000 + static_cast<std::uint64_t>(i));
    testing::BidGenerator shared(4000 + static_cast<std::uint64_t>(i / 2));  // one stream per couple
    std::vector<std::string> paras;
    for (const auto& f : forms) paras.push_back(f + "投标人" + std::to_string(i) + gen.Paragraph());
    for (const auto& c : common_text) paras.push_back(c);
    int chars = 0;
    for (const auto& p : paras) chars += runes(p) + 1;
    while (chars < 44000) {
      const int roll = gen.Below(100);
      std::string p;
      if (roll < 25) {
        p = tender[static_cast<std::size_t>(gen.Below(static_cast<int>(tender.size()) - 20))];
      } else if (roll < 26 && i < 8) {
        std::string passage;
        const int want = 30 + shared.Below(571);
        while (runes(passage) < want) passage += shared.Paragraph();
        const std::u32string cut = common::DecodeUtf8(passage).substr(0, static_cast<std::size_t>(want));
        p = gen.Paragraph() + common::EncodeUtf8(cut) + gen.Paragraph();
      } else {
        p = gen.Paragraph();
      }
      chars += runes(p) + 1;
      paras.push_back(std::move(p));
    }
    auto d = std::make_shared<document::Document>(testing::Paged("bid_" + std::to_string(100 + i), paras));
    d->Name = "投标文件" + std::to_string(i) + ".docx";
    d->Type = document::kDocTypeTender;
    d->Format = "docx";
    d->Size = static_cast<std::int64_t>(d->GetTextContent().size());
    out.docs.push_back(std::move(d));
  }
  auto t = std::make_shared<document::Document>(testing::Paged("tender_doc", tender));
  t->Name = "招标文件.docx";
  t->Type = document::kDocTypeBidding;
  out.docs.push_back(std::move(t));
  return out;
}

TEST(GeneratedProcurement, PassagesCopiedInsideOwnParagraphsOutrankTenderAndTemplateText) {
  const PassageProcurement set = MakePassageProcurement();
  auto scheduler = core::NewTaskScheduler(4, 4, {}, common::SystemClock());
  ASSERT_TRUE(scheduler->Start());
  CheckService service(std::make_shared<const check::TextCheckEngine>(check::DefaultTextCheckConfig()), scheduler,
                       common::SystemClock());
  service.SetBiddingFilterService(NewBiddingFilterService(std::make_shared<testing::BidSetSource>(set.docs)));
  StartComparisonRequest req;
  req.Config.Mode = kModeManyToMany;
  req.Config.MinMatchWords = 11;
  req.Config.NGramSize = 3;
  req.Config.EnableBiddingFilter = true;
  req.Docs = set.docs;
  auto id = service.StartComparison(req);
  ASSERT_TRUE(id.has_value());
  ASSERT_TRUE(service.WaitForEnd(*id, std::chrono::minutes(10)));
  auto rec = service.GetResults(*id, 0);
  service.Close();
  (void)scheduler->Stop();
  ASSERT_TRUE(rec.has_value());
  ASSERT_EQ(rec->Results.size(), 66u);
  double lowest_copying = 1, highest_clean = 0;
  for (const auto& r : rec->Results) {
    const int a = std::stoi(r->LeftDocID.substr(4)) - 100;
    const int b = std::stoi(r->RightDocID.substr(4)) - 100;
    const double text = testing::ScoredText(*r);
    if (PassageProcurement::Copying(a, b)) {
      lowest_copying = std::min(lowest_copying, text);
    } else {
      highest_clean = std::max(highest_clean, text);
    }
  }
  std::printf("passages, text: lowest copying %.4f, highest clean %.4f, margin %.4f\n", lowest_copying, highest_clean,
              lowest_copying - highest_clean);
  EXPECT_GT(lowest_copying, highest_clean);
  // What two clean bids share outside the tender and the template: stock phrases by chance.
  EXPECT_LT(highest_clean, 0.02);
}

}  // namespace
}  // namespace veltrane::service
