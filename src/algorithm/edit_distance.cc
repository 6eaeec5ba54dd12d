#include "algorithm/edit_distance.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/utf8.h"

namespace veltrane::algorithm {

int LevenshteinTwoRows(std::u32string_view a, std::u32string_view b) {
  if (a.size() < b.size()) std::swap(a, b);  // rows over the shorter text
  const std::size_t m = b.size();
  std::vector<int> prev(m + 1), cur(m + 1);
  for (std::size_t j = 0; j <= m; ++j) prev[j] = static_cast<int>(j);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = static_cast<int>(i);
    for (std::size_t j = 1; j <= m; ++j) {
      const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    std::swap(prev, cur);
  }
  return prev[m];
}

int LevenshteinBitParallel(std::u32string_view a, std::u32string_view b) {
  // The pattern (vertical, bit vectors) is the shorter text, the other is scanned.
  if (a.size() < b.size()) std::swap(a, b);
  const std::u32string_view pattern = b, text = a;
  const std::size_t m = pattern.size();
  if (m == 0) return static_cast<int>(text.size());
  const std::size_t words = (m + 63) / 64;

  // Distinct pattern characters get ids from 1; id 0 stands for every other character.
  std::u32string alphabet(pattern);
  std::sort(alphabet.begin(), alphabet.end());
  alphabet.erase(std::unique(alphabet.begin(), alphabet.end()), alphabet.end());
  auto id_of = [&](char32_t c) -> std::size_t {
    auto it = std::lower_bound(alphabet.begin(), alphabet.end(), c);
    return it != alphabet.end() && *it == c ? static_cast<std::size_t>(it - alphabet.begin()) + 1 : 0;
  };
  std::vector<std::uint64_t> peq((alphabet.size() + 1) * words, 0);
  for (std::size_t i = 0; i < m; ++i) {
    peq[id_of(pattern[i]) * words + i / 64] |= std::uint64_t{1} << (i % 64);
  }

  std::vector<std::uint64_t> vp(words, ~std::uint64_t{0}), vn(words, 0);
  const std::uint64_t last = std::uint64_t{1} << ((m - 1) % 64);
  int dist = static_cast<int>(m);
  for (char32_t c : text) {
    const std::uint64_t* eq = &peq[id_of(c) * words];
    // The top row of the table rises by one per column: a positive delta enters the first word.
    std::uint64_t hp_carry = 1, hn_carry = 0;
    for (std::size_t w = 0; w < words; ++w) {
      const std::uint64_t x = eq[w] | hn_carry;
      const std::uint64_t d0 = (((x & vp[w]) + vp[w]) ^ vp[w]) | x | vn[w];
      std::uint64_t hp = vn[w] | ~(d0 | vp[w]);
      std::uint64_t hn = d0 & vp[w];
      if (w == words - 1) {
        dist += (hp & last) != 0;
        dist -= (hn & last) != 0;
      }
      const std::uint64_t hp_out = hp >> 63, hn_out = hn >> 63;
      hp = (hp << 1) | hp_carry;
      hn = (hn << 1) | hn_carry;
      hp_carry = hp_out;
      hn_carry = hn_out;
      vp[w] = hn | ~(d0 | hp);
      vn[w] = hp & d0;
    }
  }
  return dist;
}

int EditDistance::Calculate(std::string_view a, std::string_view b) const {
  return CalculateRunes(common::DecodeUtf8(a), common::DecodeUtf8(b));
}

double EditDistance::Similarity(std::string_view a, std::string_view b) const {
  return SimilarityRunes(common::DecodeUtf8(a), common::DecodeUtf8(b));
}

int EditDistance::CalculateRunes(std::u32string_view a, std::u32string_view b) const {
  return LevenshteinBitParallel(a, b);
}

double EditDistance::SimilarityRunes(std::u32string_view a, std::u32string_view b) const {
  const std::size_t longer = std::max(a.size(), b.size());
  if (longer == 0) return 1.0;
  return 1.0 - static_cast<double>(CalculateRunes(a, b)) / static_cast<double>(longer);
}

}  // namespace veltrane::algorithm
