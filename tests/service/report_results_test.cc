// A report's result list shares the comparison's results: changes made through the list stay in
// the list, and never reach the comparison or another list.
#include <gtest/gtest.h>

#include <memory>

#include "report_test_util.h"
#include "service/report/report_results.h"

namespace veltrane::service {
namespace {

using testing::Pair;

TEST(ReportResultsTest, ChangesStayInTheListThatMadeThem) {
  const auto held = std::make_shared<const ComparisonResult>(Pair("a", "b", 0.9));
  ReportResults list;
  list.push_back(held);
  list.push_back(Pair("a", "c", 0.5));
  const ReportResults& read = list;
  EXPECT_EQ(&read[0], held.get()) << "a shared result is not copied until it is changed";

  // Two changes through references taken one after the other both land in the list.
  ComparisonResult& first = list[0];
  first.Similarity = 0.1;
  list[0].TotalImageMatches = 3;
  first.LeftDocName = "renamed.docx";
  EXPECT_EQ(read[0].Similarity, 0.1);
  EXPECT_EQ(read[0].TotalImageMatches, 3);
  EXPECT_EQ(read[0].LeftDocName, "renamed.docx");
  EXPECT_EQ(held->Similarity, 0.9) << "the comparison's own result changed";
  EXPECT_EQ(held->LeftDocName, "a.docx");

  ReportResults copy = list;
  copy[0].Similarity = 0.7;
  copy[1].Similarity = 0.6;
  EXPECT_EQ(read[0].Similarity, 0.1);
  EXPECT_EQ(read[1].Similarity, 0.5);

  double total = 0;
  for (const ComparisonResult& r : copy) total += r.Similarity;
  EXPECT_DOUBLE_EQ(total, 1.3);
}

}  // namespace
}  // namespace veltrane::service
