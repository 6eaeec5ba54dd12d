// One compared pair of a task's results with the paragraphs of both its documents, for the
// detail views of both faces.
#pragma once

#include <cstdint>
#include <expected>

#include "document/paragraph.h"
#include "service/compare/check_service.h"

namespace veltrane::service {

struct PairDetail {
  ComparisonResultPtr result;  // never null
  document::DocumentParagraphs left;
  document::DocumentParagraphs right;
};

enum class PairDetailMiss {
  kIndexOutOfRange,   // no pair at that position of the results
  kDocumentsMissing,  // the pair does not carry both documents
};

// The pair at `index` of the results, its documents split into paragraphs at line breaks.
std::expected<PairDetail, PairDetailMiss> ReadPairDetail(const CheckTaskResult& results, std::int64_t index);

}  // namespace veltrane::service
