// Levenshtein distance in code points and the similarity derived from it.
#pragma once

#include <string_view>

namespace veltrane::algorithm {

// Pure functions of their arguments; safe on any number of threads.
class EditDistance {
 public:
  // Insertions, deletions and substitutions cost 1; an invalid byte is one character.
  int Calculate(std::string_view a, std::string_view b) const;
  // 1 - distance / max(characters of a, characters of b); 1 when both are empty.
  double Similarity(std::string_view a, std::string_view b) const;

  // The same over texts already decoded into code points.
  int CalculateRunes(std::u32string_view a, std::u32string_view b) const;
  double SimilarityRunes(std::u32string_view a, std::u32string_view b) const;
};

// Bit-parallel Levenshtein distance: 64 rows of the table per machine word, in memory linear in
// the texts.
int LevenshteinBitParallel(std::u32string_view a, std::u32string_view b);
// The two-row dynamic programme over the shorter text; the reference the fast form must equal.
int LevenshteinTwoRows(std::u32string_view a, std::u32string_view b);

}  // namespace veltrane::algorithm
