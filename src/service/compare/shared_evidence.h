// Whether two bids share evidence besides their text: a picture that is not the tender's, or a
// property that counts. Recall proposes pairs from their text alone; a pair that shares such
// evidence is compared however different its words.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "check/metadata_check.h"
#include "document/model.h"
#include "imagecheck/image_check_engine.h"
#include "service/compare/comparison_types.h"
#include "service/compare/tender_evidence.h"

namespace veltrane::service {

struct SharedEvidenceParts {
  const ComparisonConfig* config = nullptr;
  // Present when the comparison compares properties.
  const std::optional<check::MetadataCheckConfig>* properties = nullptr;
  // Per bid, the properties most of the compared bids share: they count for no pair.
  const std::unordered_map<const document::Document*, std::set<std::string>>* commonProperties = nullptr;
  const imagecheck::ImageCheckEngine* images = nullptr;  // none: pictures are not compared
  const imagecheck::ImageCheckConfig* imageConfig = nullptr;
  const TenderEvidence* tender = nullptr;
};

// A property the pair's scoring would mark as matching, or a picture match of which neither side
// is a tender picture.
bool SharesEvidence(const document::Document& a, const document::Document& b, const SharedEvidenceParts& parts);

}  // namespace veltrane::service
