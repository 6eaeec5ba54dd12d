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

namespace {

// Character -> row of the match table; row 0 stands for every character not in the pattern.
class CharRows {
 public:
  explicit CharRows(std::u32string_view pattern) {
    std::size_t cap = 64;
    while (cap < pattern.size() * 2) cap <<= 1;
    keys_.assign(cap, 0);
    rows_.assign(cap, 0);
    mask_ = cap - 1;
    for (char32_t c : pattern) {
      if (c < 128) {
        if (ascii_[c] == 0) ascii_[c] = ++count_;
        continue;
      }
      std::size_t i = Slot(c);
      while (rows_[i] != 0 && keys_[i] != c) i = (i + 1) & mask_;
      if (rows_[i] == 0) {
        keys_[i] = c;
        rows_[i] = ++count_;
      }
    }
  }

  std::uint32_t Row(char32_t c) const {
    if (c < 128) return ascii_[c];
    for (std::size_t i = Slot(c);; i = (i + 1) & mask_) {
      if (rows_[i] == 0) return 0;
      if (keys_[i] == c) return rows_[i];
    }
  }
  std::uint32_t Count() const { return count_; }

 private:
  std::size_t Slot(char32_t c) const { return (static_cast<std::size_t>(c) * 0x9E3779B1u >> 7) & mask_; }

  std::uint32_t ascii_[128] = {};
  std::vector<char32_t> keys_;
  std::vector<std::uint32_t> rows_;
  std::size_t mask_ = 0;
  std::uint32_t count_ = 0;
};

// One column step of one 64-row word; the carries pass the horizontal deltas between words.
inline void Step(std::uint64_t eq, std::uint64_t& vp, std::uint64_t& vn, std::uint64_t& hp_carry,
                 std::uint64_t& hn_carry, std::uint64_t& hp_out, std::uint64_t& hn_out) {
  const std::uint64_t x = eq | hn_carry;
  const std::uint64_t d0 = (((x & vp) + vp) ^ vp) | x | vn;
  std::uint64_t hp = vn | ~(d0 | vp);
  std::uint64_t hn = d0 & vp;
  hp_out = hp;
  hn_out = hn;
  const std::uint64_t hp_next = hp >> 63, hn_next = hn >> 63;
  hp = (hp << 1) | hp_carry;
  hn = (hn << 1) | hn_carry;
  hp_carry = hp_next;
  hn_carry = hn_next;
  vp = hn | ~(d0 | hp);
  vn = hp & d0;
}

}  // namespace

int LevenshteinBitParallel(std::u32string_view a, std::u32string_view b) {
  // A common prefix and suffix never change the distance.
  while (!a.empty() && !b.empty() && a.front() == b.front()) {
    a.remove_prefix(1);
    b.remove_prefix(1);
  }
  while (!a.empty() && !b.empty() && a.back() == b.back()) {
    a.remove_suffix(1);
    b.remove_suffix(1);
  }
  // The pattern (vertical, bit vectors) is the shorter text, the other is scanned.
  if (a.size() < b.size()) std::swap(a, b);
  const std::u32string_view pattern = b, text = a;
  const std::size_t m = pattern.size();
  if (m == 0) return static_cast<int>(text.size());
  const std::size_t words = (m + 63) / 64;

  const CharRows rows(pattern);
  std::vector<std::uint64_t> peq((rows.Count() + 1) * words, 0);
  for (std::size_t i = 0; i < m; ++i) {
    peq[rows.Row(pattern[i]) * words + i / 64] |= std::uint64_t{1} << (i % 64);
  }
  const std::uint64_t last = std::uint64_t{1} << ((m - 1) % 64);
  int dist = static_cast<int>(m);
  std::vector<std::uint64_t> vp(words, ~std::uint64_t{0}), vn(words, 0);
  for (char32_t c : text) {
    const std::uint64_t* eq = &peq[rows.Row(c) * words];
    // The top row of the table rises by one per column: a positive delta enters the first word.
    std::uint64_t hp_carry = 1, hn_carry = 0, hp, hn;
    for (std::size_t w = 0; w + 1 < words; ++w) Step(eq[w], vp[w], vn[w], hp_carry, hn_carry, hp, hn);
    Step(eq[words - 1], vp[words - 1], vn[words - 1], hp_carry, hn_carry, hp, hn);
    dist += (hp & last) != 0;
    dist -= (hn & last) != 0;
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
