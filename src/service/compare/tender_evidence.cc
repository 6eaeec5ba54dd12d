/*
 * Finds what the bids have in common with the tender documents and marks it in the pair results.
 * Collecting comes first and fills one TenderEvidence, which the marking functions then only look
 * up. Pictures are matched by the image engine per bid and tender, while figures are compared by
 * signature alone.
 */
#include "service/compare/tender_evidence.h"

#include "algorithm/numeric/extractor.h"
#include "service/compare/bidding_filter.h"

namespace veltrane::service {

// Beside the filter's own reads: a comparison started without its tender documents (the desktop
// leaves them out) still knows the project's.
common::Result<std::vector<document::DocumentPtr>> BiddingFilterService::TenderDocuments(
    const std::string& project_id) const {
  // Without a store the project simply has no tender documents; that is an empty list, not an
  // error.
  if (!docStore) return std::vector<document::DocumentPtr>{};
  return docStore->GetByProject(project_id, std::string(document::DocTypeText(document::kDocTypeBidding)));
}

TenderEvidence CollectTenderEvidence(const std::vector<document::DocumentPtr>& tenders,
                                     const std::vector<const document::Document*>& bids,
                                     const imagecheck::ImageCheckEngine* images,
                                     const imagecheck::ImageCheckConfig& config) {
  TenderEvidence out;
  const algorithm::numeric::Extractor extractor;
  for (const auto& tender : tenders) {
    if (!tender) continue;
    for (const auto& e : extractor.Extract(tender->GetTextContent())) out.figures.insert(e.Signature());
  }
  // The figures are already collected at this point, so a comparison without pictures still gets
  // them.
  if (images == nullptr) return out;
  const imagecheck::ImageCheckEngine engine = images->WithConfig(config);
  for (const document::Document* bid : bids) {
    for (const auto& tender : tenders) {
      // A tender document may also stand among the bids; compared with itself, its own pictures
      // would be taken for copies.
      if (!tender || tender->ID == bid->ID) continue;
      for (const auto& m : engine.CheckByDocIDs(bid->ID, tender->ID).MatchImages) {
        // The bid is passed first to CheckByDocIDs, so the left image is the bid's.
        out.pictures[bid->ID].insert(m.LeftImageID);
      }
    }
  }
  return out;
}

void MarkTenderPictures(ComparisonResult& result, const TenderEvidence& evidence) {
  auto from_tender = [&](const std::string& doc, const std::string& image) {
    auto it = evidence.pictures.find(doc);
    return it != evidence.pictures.end() && it->second.contains(image);
  };
  double sum = 0;
  int kept = 0;
  bool marked = false;
  for (auto& m : result.ImageMatches) {
    m.FilteredByBidding = from_tender(m.LeftDocID, m.LeftImageID) || from_tender(m.RightDocID, m.RightImageID);
    marked = marked || m.FilteredByBidding;
    if (m.FilteredByBidding) continue;
    sum += m.Similarity;
    ++kept;
  }
  // With matches of 0.9, 0.7 and a marked 1.0, the mean becomes 0.8. When nothing was marked, the
  // similarity computed earlier stays as it is.
  if (marked) result.ImageSimilarity = kept > 0 ? sum / kept : 0;
}

void MarkTenderFigures(std::vector<check::NumericMatchBlock>& figures, const TenderEvidence& evidence) {
  // The flag is assigned either way, so an earlier mark does not survive when the signature is not
  // the tender's.
  for (auto& n : figures) n.FilteredByBidding = evidence.figures.contains(n.Signature);
}

void MarkTenderEvidence(ComparisonResult& result, const TenderEvidence& evidence) {
  MarkTenderPictures(result, evidence);
  if (result.NumericMatches.empty()) return;
  std::vector<check::NumericMatchBlock> figures = result.NumericMatches;
  MarkTenderFigures(figures, evidence);
  result.NumericMatches = figures;
}

}  // namespace veltrane::service
