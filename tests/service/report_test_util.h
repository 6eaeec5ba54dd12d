// Shared pieces of the report tests: a temporary folder and small comparison results.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "service/compare/comparison_result.h"
#include "testing/scratch_test.h"

namespace veltrane::service::testing {

// Gives report tests a temporary-folder fixture and two builders, one for a document pair and one
// for a matched text block, so that a case states only the values it cares about.
class ReportTempDirTest : public veltrane::testing::ScratchTest {
 protected:
  ReportTempDirTest() : ScratchTest("reports") {}
};

inline ComparisonResult Pair(std::string left, std::string right, double similarity) {
  ComparisonResult r;
  r.LeftDocID = left;
  r.LeftDocName = left + ".docx";
  r.RightDocID = right;
  r.RightDocName = right + ".docx";
  r.Similarity = similarity;
  return r;
}

inline check::TextMatchBlock Block(std::string left, std::string right, double similarity,
                                   double paragraph_similarity = 0, bool bidding = false) {
  check::TextMatchBlock b;
  b.LeftText = std::move(left);
  b.RightText = std::move(right);
  b.Similarity = similarity;
  b.ParagraphSimilarity = paragraph_similarity;
  // Read from the member because the argument has already been moved from. The count is bytes, not
  // words: "abc" gives 3, and so does one Chinese character in UTF-8.
  b.MatchWords = static_cast<int>(b.LeftText.size());
  b.FilteredByBidding = bidding;
  return b;
}

}  // namespace veltrane::service::testing
