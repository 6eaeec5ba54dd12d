// Pictures and figures of the bids that the tender documents hold too: a logo every bidder
// copied from the tender, the dates and sums the tender sets. They are marked in each pair, and
// the tender pictures leave the pair's image similarity.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "document/model.h"
#include "imagecheck/image_check_engine.h"
#include "service/compare/comparison_result.h"

namespace veltrane::service {

struct TenderEvidence {
  // Per bid document, its pictures that match a picture of a tender document.
  std::unordered_map<std::string, std::unordered_set<std::string>> pictures;
  // The signatures of the figures the tender documents' texts state.
  std::unordered_set<std::string> figures;

  bool empty() const { return pictures.empty() && figures.empty(); }
};

// Found once per comparison; `images` is null when the comparison compares no pictures.
TenderEvidence CollectTenderEvidence(const std::vector<document::DocumentPtr>& tenders,
                                     const std::vector<const document::Document*>& bids,
                                     const imagecheck::ImageCheckEngine* images,
                                     const imagecheck::ImageCheckConfig& config);

// Marks the pair's tender pictures and tender figures; the image similarity becomes the mean
// over the other picture matches, 0 when none is left.
void MarkTenderEvidence(ComparisonResult& result, const TenderEvidence& evidence);
// Its two halves, for a pair whose figures are marked before they are kept.
void MarkTenderPictures(ComparisonResult& result, const TenderEvidence& evidence);
void MarkTenderFigures(std::vector<check::NumericMatchBlock>& figures, const TenderEvidence& evidence);

}  // namespace veltrane::service
