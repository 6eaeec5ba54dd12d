// The text engine's edit distance: the same distances and similarities as
// algorithm::EditDistance, kept beside the engine that compares passages with it.
#pragma once

#include <string_view>

namespace veltrane::check {

class EditDistance {
 public:
  // Levenshtein distance in code points; an invalid byte is one character.
  int Calculate(std::string_view a, std::string_view b) const;
  // 1 - distance / max(characters of a, characters of b); 1 when both are empty.
  double Similarity(std::string_view a, std::string_view b) const;

  int CalculateRunes(std::u32string_view a, std::u32string_view b) const;
  double SimilarityRunes(std::u32string_view a, std::u32string_view b) const;
};

}  // namespace veltrane::check
