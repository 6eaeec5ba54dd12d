/*
 * Looks up one pair by position and splits both its documents into paragraphs anew on each call.
 */
#include "service/compare/pair_detail.h"

namespace veltrane::service {

std::expected<PairDetail, PairDetailMiss> ReadPairDetail(const CheckTaskResult& results, std::int64_t index) {
  // Compared as signed 64-bit, so a negative index is refused before the cast to size_t could wrap
  // it.
  if (index < 0 || index >= static_cast<std::int64_t>(results.Results.size())) {
    return std::unexpected(PairDetailMiss::kIndexOutOfRange);
  }
  const ComparisonResultPtr& r = results.Results[static_cast<std::size_t>(index)];
  if (!r || !r->LeftDoc || !r->RightDoc) return std::unexpected(PairDetailMiss::kDocumentsMissing);
  const document::ParagraphParser parser("\n");
  return PairDetail{.result = r, .left = parser.ParseParagraphs(*r->LeftDoc), .right = parser.ParseParagraphs(*r->RightDoc)};
}

}  // namespace veltrane::service
