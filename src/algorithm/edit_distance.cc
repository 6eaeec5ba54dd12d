#include "algorithm/edit_distance.h"

#include <algorithm>
#include <array>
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

// The code points of s, written straight into a buffer sized for the worst case.
std::u32string Decode(std::string_view s) {
  std::u32string out(s.size(), U'\0');
  char32_t* o = out.data();
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      *o++ = b;
      ++i;
      continue;
    }
    const common::DecodedRune d = common::DecodeRune(s, i);
    *o++ = d.rune;
    i += d.size;
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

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

// The table swept one stripe of 64 pattern rows at a time across the whole text; between
// stripes only the horizontal delta of each column is kept, so memory stays linear in the
// texts whatever their alphabet.
int StripeSweep(std::u32string_view pattern, std::u32string_view text, const CharRows& rows) {
  const std::size_t m = pattern.size(), words = (m + 63) / 64;
  std::vector<std::uint32_t> row_of(text.size());
  for (std::size_t j = 0; j < text.size(); ++j) row_of[j] = rows.Row(text[j]);
  std::vector<std::uint64_t> eq(rows.Count() + 1, 0);  // match bits of the current stripe
  std::vector<std::uint8_t> hp_c(text.size(), 1), hn_c(text.size(), 0);  // the top row rises by one
  const std::uint64_t last = std::uint64_t{1} << ((m - 1) % 64);
  int dist = static_cast<int>(m);
  for (std::size_t w = 0; w < words; ++w) {
    const std::size_t lo = w * 64, hi = std::min(m, lo + 64);
    for (std::size_t i = lo; i < hi; ++i) eq[rows.Row(pattern[i])] |= std::uint64_t{1} << (i - lo);
    std::uint64_t vp = ~std::uint64_t{0}, vn = 0, hp = 0, hn = 0;
    const bool bottom = w + 1 == words;
    for (std::size_t j = 0; j < text.size(); ++j) {
      std::uint64_t hp_carry = hp_c[j], hn_carry = hn_c[j];
      Step(eq[row_of[j]], vp, vn, hp_carry, hn_carry, hp, hn);
      if (bottom) {
        dist += (hp & last) != 0;
        dist -= (hn & last) != 0;
      } else {
        hp_c[j] = static_cast<std::uint8_t>(hp_carry);
        hn_c[j] = static_cast<std::uint8_t>(hn_carry);
      }
    }
    for (std::size_t i = lo; i < hi; ++i) eq[rows.Row(pattern[i])] = 0;
  }
  return dist;
}

// ColumnSweep with the word count known when compiling, so that the words stay in registers.
template <std::size_t W>
int ColumnSweepFixed(std::u32string_view pattern, std::u32string_view text, const CharRows& rows) {
  const std::size_t m = pattern.size();
  std::vector<std::array<std::uint64_t, W>> peq(rows.Count() + 1, std::array<std::uint64_t, W>{});
  for (std::size_t i = 0; i < m; ++i) peq[rows.Row(pattern[i])][i / 64] |= std::uint64_t{1} << (i % 64);
  const std::uint64_t last = std::uint64_t{1} << ((m - 1) % 64);
  int dist = static_cast<int>(m);
  std::array<std::uint64_t, W> vp, vn{};
  vp.fill(~std::uint64_t{0});
  for (char32_t c : text) {
    const std::array<std::uint64_t, W>& eq = peq[rows.Row(c)];
    std::uint64_t hp_carry = 1, hn_carry = 0, hp = 0, hn = 0;
    for (std::size_t w = 0; w < W; ++w) Step(eq[w], vp[w], vn[w], hp_carry, hn_carry, hp, hn);
    dist += (hp & last) != 0;
    dist -= (hn & last) != 0;
  }
  return dist;
}

// The table swept column by column, all words of a column in turn: the fastest order, as the
// next column's first words overlap this column's last ones.
int ColumnSweep(std::u32string_view pattern, std::u32string_view text, const CharRows& rows) {
  const std::size_t m = pattern.size(), words = (m + 63) / 64;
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
  // A match table per word and character stays small for paragraphs; long texts with large
  // alphabets go stripe by stripe instead.
  constexpr std::size_t kMaxTableWords = std::size_t{1} << 16;
  switch (words) {
    case 1: return ColumnSweepFixed<1>(pattern, text, rows);
    case 2: return ColumnSweepFixed<2>(pattern, text, rows);
    case 3: return ColumnSweepFixed<3>(pattern, text, rows);
    case 4: return ColumnSweepFixed<4>(pattern, text, rows);
    case 5: return ColumnSweepFixed<5>(pattern, text, rows);
    case 6: return ColumnSweepFixed<6>(pattern, text, rows);
    case 7: return ColumnSweepFixed<7>(pattern, text, rows);
    case 8: return ColumnSweepFixed<8>(pattern, text, rows);
    default: break;
  }
  if ((rows.Count() + 1) * words <= kMaxTableWords) return ColumnSweep(pattern, text, rows);
  return StripeSweep(pattern, text, rows);
}

int EditDistance::Calculate(std::string_view a, std::string_view b) const {
  return CalculateRunes(Decode(a), Decode(b));
}

double EditDistance::Similarity(std::string_view a, std::string_view b) const {
  return SimilarityRunes(Decode(a), Decode(b));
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
