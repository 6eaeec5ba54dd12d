#include "service/compare/char_diff.h"

#include <algorithm>
#include <cstdint>

#include "common/utf8.h"

namespace veltrane::service {
namespace {

void Append(std::vector<diffSegment>& out, diffSegmentType typ, char32_t r) {
  if (out.empty() || out.back().typ != typ) out.push_back({typ, {}});
  common::AppendUtf8(out.back().text, r);
}

// The table road. Ties step back in the left text, so the walk takes left characters first
// wherever two alignments are equally long; any shortcut here would change the segments.
//
// The table is kept as bits, 64 columns a word, in the bit-parallel form of the LCS rows: bit
// b of a row's V is set where the length does not grow from column b to b + 1. From it, a cell
// (i, j) with different characters steps back in the right text exactly when the length grows
// from row i - 1 to row i at column j - 1 (the carry into bit j - 1 of the row's addition) and
// does not grow from column j - 1 to j in row i - 1. Only that bit is stored per cell; an equal
// pair of characters is seen from the texts during the walk.
std::vector<diffSegment> TableDiff(std::u32string_view l, std::u32string_view r) {
  const std::size_t n = l.size(), m = r.size();
  const std::size_t words = (m + 63) / 64;
  // Where each character of the left text stands in the right text.
  std::vector<char32_t> alphabet(l.begin(), l.end());
  std::sort(alphabet.begin(), alphabet.end());
  alphabet.erase(std::unique(alphabet.begin(), alphabet.end()), alphabet.end());
  std::vector<std::uint64_t> where(alphabet.size() * words, 0);
  for (std::size_t j = 0; j < m; ++j) {
    auto it = std::lower_bound(alphabet.begin(), alphabet.end(), r[j]);
    if (it != alphabet.end() && *it == r[j]) {
      where[static_cast<std::size_t>(it - alphabet.begin()) * words + j / 64] |= std::uint64_t{1} << (j % 64);
    }
  }
  const std::uint64_t top = m % 64 == 0 ? ~std::uint64_t{0} : (std::uint64_t{1} << (m % 64)) - 1;
  std::vector<std::uint64_t> v(words, ~std::uint64_t{0});
  if (words > 0) v[words - 1] = top;
  std::vector<std::uint64_t> right((n + 1) * words, 0);  // row i at i * words
  for (std::size_t i = 1; i <= n; ++i) {
    const std::size_t c = static_cast<std::size_t>(std::lower_bound(alphabet.begin(), alphabet.end(), l[i - 1]) -
                                                   alphabet.begin());
    const std::uint64_t* match = where.data() + c * words;
    std::uint64_t* row = right.data() + i * words;
    unsigned carry = 0;
    for (std::size_t w = 0; w < words; ++w) {
      const std::uint64_t old = v[w];
      const std::uint64_t u = old & match[w];
      std::uint64_t partial = 0;
      std::uint64_t low = 0;
      const bool over1 = __builtin_add_overflow(old, u, &partial);
      const bool over2 = __builtin_add_overflow(partial, static_cast<std::uint64_t>(carry), &low);
      carry = (over1 || over2) ? 1u : 0u;
      const std::uint64_t carries_in = low ^ old ^ u;
      row[w] = ~match[w] & old & carries_in;
      v[w] = low | (old & ~match[w]);
    }
    if (words > 0) v[words - 1] &= top;
  }
  auto steps_right = [&](std::size_t i, std::size_t j) {  // cell (i, j), j >= 1
    const std::size_t b = j - 1;
    return (right[i * words + b / 64] >> (b % 64)) & 1;
  };

  // Walk back, collecting characters in reverse; runs are merged after reversing.
  struct Step {
    diffSegmentType typ;
    char32_t ch;
  };
  std::vector<Step> steps;
  steps.reserve(n + m);
  std::size_t i = n, j = m;
  while (i > 0 || j > 0) {
    if (i > 0 && j > 0 && l[i - 1] == r[j - 1]) {
      steps.push_back({diffSegmentType::kEqual, l[i - 1]});
      --i;
      --j;
    } else if (j == 0 || (i > 0 && !steps_right(i, j))) {
      steps.push_back({diffSegmentType::kLeftOnly, l[i - 1]});
      --i;
    } else {
      steps.push_back({diffSegmentType::kRightOnly, r[j - 1]});
      --j;
    }
  }
  std::vector<diffSegment> out;
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) Append(out, it->typ, it->ch);
  return out;
}

std::vector<diffSegment> DiffRunes(std::u32string_view l, std::u32string_view r) {
  if (l.size() > kDiffTableLimit || r.size() > kDiffTableLimit) return computeDiffGreedy(l, r);
  return TableDiff(l, r);
}

const char* ClassOf(diffSegmentType typ) {
  switch (typ) {
    case diffSegmentType::kEqual:
      return "hl-equal";
    case diffSegmentType::kLeftOnly:
      return "hl-left-only";
    case diffSegmentType::kRightOnly:
      return "hl-right-only";
  }
  return "hl-equal";
}

void AppendSpan(std::string& out, diffSegmentType typ, std::string_view text) {
  out += "<span class=\"";
  out += ClassOf(typ);
  out += "\">";
  out += htmlEscapeString(text);
  out += "</span>";
}

}  // namespace

std::string htmlEscapeString(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::vector<diffSegment> computeDiffSegments(std::string_view left, std::string_view right) {
  if (left == right) {
    if (left.empty()) return {};
    return {{diffSegmentType::kEqual, std::string(left)}};
  }
  if (left.empty()) return {{diffSegmentType::kRightOnly, std::string(right)}};
  if (right.empty()) return {{diffSegmentType::kLeftOnly, std::string(left)}};
  std::u32string l = common::DecodeUtf8(left);
  std::u32string r = common::DecodeUtf8(right);
  return DiffRunes(l, r);
}

std::vector<diffSegment> computeDiffGreedy(std::u32string_view l, std::u32string_view r) {
  const std::size_t n = l.size(), m = r.size();
  std::size_t p = 0;
  while (p < n && p < m && l[p] == r[p]) ++p;
  // The suffix never reaches into the prefix.
  const std::size_t max_suffix = std::min(n, m) - p;
  std::size_t s = 0;
  while (s < max_suffix && l[n - 1 - s] == r[m - 1 - s]) ++s;

  std::vector<diffSegment> out;
  if (p > 0) out.push_back({diffSegmentType::kEqual, common::EncodeUtf8(l.substr(0, p))});
  std::u32string_view lm = l.substr(p, n - s - p);
  std::u32string_view rm = r.substr(p, m - s - p);
  if (!lm.empty() && !rm.empty() && lm.size() <= kDiffGreedyMiddleLimit &&
      rm.size() <= kDiffGreedyMiddleLimit) {
    std::vector<diffSegment> middle = TableDiff(lm, rm);
    out.insert(out.end(), std::make_move_iterator(middle.begin()), std::make_move_iterator(middle.end()));
  } else {
    if (!lm.empty()) out.push_back({diffSegmentType::kLeftOnly, common::EncodeUtf8(lm)});
    if (!rm.empty()) out.push_back({diffSegmentType::kRightOnly, common::EncodeUtf8(rm)});
  }
  if (s > 0) out.push_back({diffSegmentType::kEqual, common::EncodeUtf8(l.substr(n - s))});
  return out;
}

std::string renderDiffSegmentsHTML(const std::vector<diffSegment>& segments, std::string_view side) {
  const bool left = side == "left";
  const bool right = side == "right";
  std::string out;
  for (const diffSegment& seg : segments) {
    if (seg.typ == diffSegmentType::kEqual ||
        (seg.typ == diffSegmentType::kLeftOnly && left) ||
        (seg.typ == diffSegmentType::kRightOnly && right)) {
      AppendSpan(out, seg.typ, seg.text);
    }
  }
  return out;
}

std::string renderDiffHighlightHTML(std::string_view left, std::string_view right, std::string_view side) {
  if (left.empty() && right.empty()) return "";
  if (left == right) {
    std::string out;
    AppendSpan(out, diffSegmentType::kEqual, left);
    return out;
  }
  return renderDiffSegmentsHTML(computeDiffSegments(left, right), side);
}

DiffHighlight renderDiffHighlightBoth(std::string_view left, std::string_view right) {
  if (left.empty() && right.empty()) return {};
  if (left == right) {
    std::string span;
    AppendSpan(span, diffSegmentType::kEqual, left);
    return {span, span};
  }
  std::vector<diffSegment> segments = computeDiffSegments(left, right);
  return {renderDiffSegmentsHTML(segments, "left"), renderDiffSegmentsHTML(segments, "right")};
}

}  // namespace veltrane::service
