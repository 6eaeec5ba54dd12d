/*
 * Drives the inverted index through its public calls: entries go in by document, are read back as
 * posting lists by feature, and leave by document ID. Entry builds the shared records that the
 * tests hand in. Each index test owns a fresh index, while the checks inside one test build on the
 * calls before them, so their order matters. Weights stay zero until CalculateIDF is called. The
 * logarithm approximation is checked separately against known values.
 */
#include "index/inverted_index.h"

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

namespace veltrane::index {
namespace {

std::shared_ptr<const IndexEntry> Entry(std::string doc, std::vector<FeatureEntry> features) {
  auto e = std::make_shared<IndexEntry>();
  e->DocID = std::move(doc);
  e->Features = std::move(features);
  return e;
}

TEST(LogApproximationTest, Values) {
  struct Case {
    double x;
    double expected;
    double tolerance;
  };
  // A tolerance of 0 demands the exact double, as for 2 and 0.5; zero and negative input must give
  // 0 instead of minus infinity or NaN.
  const Case cases[] = {
      {1, 0, 0},
      {0, 0, 0},
      {-3, 0, 0},
      {2, 0.6931471805599453, 0},
      {8, std::log(8.0), 1e-9},
      {0.5, -0.6931471805599453, 0},
      {3, std::log(3.0), 2e-7},
      {10, std::log(10.0), 1e-9},
      {1e-300, std::log(1e-300), 1e-6},
  };
  for (const auto& c : cases) EXPECT_NEAR(LogApproximation(c.x), c.expected, c.tolerance) << c.x;
  EXPECT_EQ(LogApproximation(std::nan("")), 0);
  EXPECT_EQ(LogApproximation(HUGE_VAL), HUGE_VAL);
}

TEST(InvertedIndexTest, AddReplaceAndRemove) {
  InvertedIndex index = NewInvertedIndex();
  const auto first = Entry("d1", {{"甲乙", 3, 0.5}, {"乙丙", 4, 0.25}});
  index.AddEntry(first);
  index.AddEntry(Entry("d1", {{"甲乙", 9, 0.75}, {"新", 1, 1.0}}));  // replaces d1's entry
  index.AddEntry(nullptr);
  EXPECT_EQ(index.GetDocCount(), 1);
  EXPECT_EQ(index.GetFeatureCount(), 3);  // 乙丙 stays from the earlier entry

  const auto list = index.GetList("甲乙");
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->Feature, "甲乙");
  ASSERT_EQ(list->Postings.size(), 1u);
  EXPECT_EQ(list->Postings[0].TF, 0.75);
  EXPECT_EQ(list->Postings[0].Positions, std::vector<int>{3});  // positions stay
  EXPECT_EQ(index.GetEntry("d1")->Features.size(), 2u);
  EXPECT_EQ(index.GetEntry("nope"), nullptr);
  EXPECT_FALSE(index.GetList("nope").has_value());

  index.AddEntry(Entry("d2", {{"甲乙", 0, 1.0}}));
  EXPECT_EQ(index.GetList("甲乙")->Postings.size(), 2u);
  EXPECT_EQ(index.GetList("甲乙")->Postings[1].DocID, "d2");

  index.RemoveEntry("unknown");
  EXPECT_EQ(index.GetDocCount(), 2);

  index.RemoveEntry("d1");
  EXPECT_EQ(index.GetDocCount(), 1);
  auto features = index.GetAllFeatures();
  // The index promises no order here, so the list is sorted first; by UTF-8 bytes 乙 (E4) comes
  // before 甲 (E7).
  std::sort(features.begin(), features.end());
  // 乙丙 was only listed by d1's first entry, so its posting outlives the removal.
  EXPECT_EQ(features, (std::vector<std::string>{"乙丙", "甲乙"}));
  EXPECT_EQ(index.GetList("甲乙")->Postings[0].DocID, "d2");

  index.RemoveEntry("d2");
  // The second removal finds nothing and must leave the count at zero.
  index.RemoveEntry("d2");
  EXPECT_EQ(index.GetDocCount(), 0);

  index.Clear();
  EXPECT_EQ(index.GetFeatureCount(), 0);
  EXPECT_EQ(index.GetDocCount(), 0);
}

TEST(InvertedIndexTest, SameEntryTwiceThenRemoved) {
  InvertedIndex index;
  const auto e = Entry("d", {{"a", 0, 1}, {"b", 1, 1}});
  index.AddEntry(e);
  index.AddEntry(e);
  EXPECT_EQ(index.GetDocCount(), 1);
  EXPECT_EQ(index.GetList("a")->Postings.size(), 1u);
  EXPECT_EQ(index.GetEntry("d"), e);  // the caller's record, not a copy
  index.RemoveEntry("d");
  EXPECT_EQ(index.GetDocCount(), 0);
  EXPECT_EQ(index.GetFeatureCount(), 0);
}

TEST(InvertedIndexTest, InverseDocumentFrequency) {
  InvertedIndex index;
  index.CalculateIDF();  // empty: nothing to do
  EXPECT_EQ(index.GetFeatureCount(), 0);

  index.AddEntry(Entry("d1", {{"shared", 0, 1}, {"rare", 0, 1}}));
  index.AddEntry(Entry("d2", {{"shared", 0, 1}}));
  index.AddEntry(Entry("d3", {{"everywhere", 0, 1}}));
  index.AddEntry(Entry("d4", {{"everywhere", 0, 1}}));
  EXPECT_EQ(index.GetList("shared")->IDF, 0.0);
  index.CalculateIDF();
  // Four documents, two of them with this feature: ln(4/2) = 0.693. For the rare one it is ln(4/1)
  // = 2 ln 2. Ratios that are powers of two allow an exact comparison.
  EXPECT_EQ(index.GetList("shared")->IDF, 0.6931471805599453);
  EXPECT_EQ(index.GetList("rare")->IDF, 2 * 0.6931471805599453);
  EXPECT_EQ(index.GetList("everywhere")->IDF, 0.6931471805599453);
}

}  // namespace
}  // namespace veltrane::index
