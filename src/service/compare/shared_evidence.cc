/*
 * Decides whether a pair of bids has common evidence outside its text. The property scoring is
 * asked first, and pictures are compared only when it finds no match. A part that was not supplied
 * turns its check into a plain false, so callers fill in only what their comparison uses.
 */
#include "service/compare/shared_evidence.h"

#include "service/compare/pair_scoring.h"

namespace veltrane::service {

namespace {

bool SharesProperty(const document::Document& a, const document::Document& b, const SharedEvidenceParts& parts) {
  if (parts.config == nullptr || !parts.config->EnableMetadataCheck || parts.properties == nullptr ||
      !*parts.properties) {
    return false;
  }
  std::set<std::string> common;
  // A property listed for either bid goes into the set, so it need not be listed for both to count
  // as common; a bid without an entry adds nothing.
  if (parts.commonProperties != nullptr) {
    for (const document::Document* d : {&a, &b}) {
      auto it = parts.commonProperties->find(d);
      if (it != parts.commonProperties->end()) common.insert(it->second.begin(), it->second.end());
    }
  }
  return !ScoreProperties(a, b, *parts.config, *parts.properties, nullptr, common).matched.empty();
}

bool SharesPicture(const document::Document& a, const document::Document& b, const SharedEvidenceParts& parts) {
  if (parts.images == nullptr || parts.imageConfig == nullptr || !parts.images->Index) return false;
  // One bid without indexed pictures settles the answer before the pair is matched.
  if (parts.images->Index->GetImageCountByDocID(a.ID) == 0 || parts.images->Index->GetImageCountByDocID(b.ID) == 0) {
    return false;
  }
  auto from_tender = [&](const std::string& doc, const std::string& image) {
    if (parts.tender == nullptr) return false;
    auto it = parts.tender->pictures.find(doc);
    return it != parts.tender->pictures.end() && it->second.contains(image);
  };
  for (const auto& m : parts.images->CheckByDocIDs(a.ID, b.ID, *parts.imageConfig).MatchImages) {
    // A tender picture on either side disqualifies the match, and the first match without one ends
    // the search.
    if (!from_tender(m.LeftDocID, m.LeftImageID) && !from_tender(m.RightDocID, m.RightImageID)) return true;
  }
  return false;
}

}  // namespace

bool SharesEvidence(const document::Document& a, const document::Document& b, const SharedEvidenceParts& parts) {
  return SharesProperty(a, b, parts) || SharesPicture(a, b, parts);
}

}  // namespace veltrane::service
