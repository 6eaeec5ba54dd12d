#include "check/edit_distance.h"

#include <algorithm>

#include "algorithm/edit_distance.h"
#include "common/utf8.h"

namespace veltrane::check {

int EditDistance::Calculate(std::string_view a, std::string_view b) const {
  return CalculateRunes(common::DecodeUtf8(a), common::DecodeUtf8(b));
}

double EditDistance::Similarity(std::string_view a, std::string_view b) const {
  return SimilarityRunes(common::DecodeUtf8(a), common::DecodeUtf8(b));
}

int EditDistance::CalculateRunes(std::u32string_view a, std::u32string_view b) const {
  // The distance does not depend on how the table is laid out, so both copies share one sweep.
  return algorithm::LevenshteinBitParallel(a, b);
}

double EditDistance::SimilarityRunes(std::u32string_view a, std::u32string_view b) const {
  const std::size_t longer = std::max(a.size(), b.size());
  if (longer == 0) return 1.0;
  return 1.0 - static_cast<double>(CalculateRunes(a, b)) / static_cast<double>(longer);
}

}  // namespace veltrane::check
