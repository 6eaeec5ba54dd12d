/*
 * Compares two texts character by character and renders the outcome as HTML spans. Both are
 * decoded to code points, then compared by a longest-common-subsequence table, or, when either is
 * too long for that, by computeDiffGreedy, which cuts off the common start and end and uses the
 * table only on a small enough middle. The result is one list of equal, left-only and right-only
 * segments, and each side's HTML comes from leaving out the other side's segments.
 */
#include "service/char_diff.h"

#include <algorithm>
#include <cstdint>

#include "common/utf8.h"

namespace veltrane::service {
namespace {

// Directions of the table walk, two bits per cell.
constexpr std::uint8_t kDirEqual = 0;
constexpr std::uint8_t kDirLeft = 1;   // step back in the left text
constexpr std::uint8_t kDirRight = 2;  // step back in the right text

// Two bits per cell, each row starting on a byte so that a row is written a byte at a time.
class DirTable {
 public:
  // Rounds up to whole bytes: 6 columns need (6 + 3) / 4 = 2 bytes per row.
  DirTable(std::size_t rows, std::size_t cols) : stride_((cols + 3) / 4), bits_(rows * stride_, 0) {}
  std::uint8_t* Row(std::size_t i) { return bits_.data() + i * stride_; }
  std::uint8_t Get(std::size_t i, std::size_t j) const {
    // Column 6 is in byte 6 >> 2 = 1, shifted by (6 & 3) * 2 = 4 bits.
    return (bits_[i * stride_ + (j >> 2)] >> ((j & 3) * 2)) & 3;
  }

 private:
  std::size_t stride_;
  std::vector<std::uint8_t> bits_;
};

void Append(std::vector<diffSegment>& out, diffSegmentType typ, char32_t r) {
  if (out.empty() || out.back().typ != typ) out.push_back({typ, {}});
  common::AppendUtf8(out.back().text, r);
}

// The table road. Ties step back in the left text, so the walk takes left characters first
// wherever two alignments are equally long; any shortcut here would change the segments.
std::vector<diffSegment> TableDiff(std::u32string_view l, std::u32string_view r) {
  const std::size_t n = l.size(), m = r.size();
  DirTable dirs(n + 1, m + 1);
  // Lengths never exceed 5000, so two rows of 16-bit counts hold the whole table's lengths.
  std::vector<std::uint16_t> prev(m + 1, 0), cur(m + 1, 0);
  for (std::size_t i = 1; i <= n; ++i) {
    // Without branches: the characters of two texts match at random, which no predictor learns.
    const char32_t li = l[i - 1];
    std::uint8_t* row = dirs.Row(i);
    std::uint16_t back = 0;  // cur[j - 1]
    std::uint16_t diag = prev[0];
    unsigned pack = 0;  // column 0 holds no direction
    cur[0] = 0;
    for (std::size_t j = 1; j <= m; ++j) {
      const std::uint16_t up = prev[j];
      const bool equal = li == r[j - 1];
      const std::uint16_t longer = back > up ? back : up;
      const unsigned dir = equal ? kDirEqual : (back > up ? kDirRight : kDirLeft);
      back = equal ? static_cast<std::uint16_t>(diag + 1) : longer;
      // The value above this column is the diagonal of the next one, so it is saved only after the
      // old diagonal has been used.
      diag = up;
      cur[j] = back;
      pack |= dir << ((j & 3) * 2);
      if ((j & 3) == 3) {
        row[j >> 2] = static_cast<std::uint8_t>(pack);
        pack = 0;
      }
    }
    // Writes the last, partly filled byte. With m = 5, columns 0 to 3 were stored at j = 3 and
    // columns 4 and 5 are still in pack; with m = 7 the loop has stored everything.
    if ((m & 3) != 3) row[m >> 2] = static_cast<std::uint8_t>(pack);
    std::swap(prev, cur);
  }

  // Walk back, collecting characters in reverse; runs are merged after reversing.
  struct Step {
    diffSegmentType typ;
    char32_t ch;
  };
  // For "ab" against "ba" the walk starts on a tie at (2, 2) and takes the left b, then the equal
  // a, then the right b. Reversed, that gives right-only "b", equal "a", left-only "b".
  std::vector<Step> steps;
  steps.reserve(n + m);
  std::size_t i = n, j = m;
  while (i > 0 || j > 0) {
    // Row 0 and column 0 were never filled and would read as kDirEqual, so the table is not asked
    // there; the branches below then take whatever text remains.
    std::uint8_t d = (i > 0 && j > 0) ? dirs.Get(i, j) : kDirLeft;
    if (i > 0 && j > 0 && d == kDirEqual) {
      steps.push_back({diffSegmentType::kEqual, l[i - 1]});
      --i;
      --j;
    } else if (j == 0 || (i > 0 && d == kDirLeft)) {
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
  // Either text alone can exceed the limit. Raising it past 65535 would overflow the table's
  // 16-bit counts.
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
  // Segments must hold unescaped text, or an ampersand would be escaped twice.
  out += htmlEscapeString(text);
  out += "</span>";
}

}  // namespace

std::string htmlEscapeString(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  // Going byte by byte does not harm UTF-8, as the bytes of a multi-byte character never equal one
  // of these five.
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
  // For "aaa" and "aa" the prefix is 2, so max_suffix is 0 and the middle is the one left "a".
  // Without that cap the same characters would count twice and n - s - p would wrap below zero.
  std::size_t s = 0;
  while (s < max_suffix && l[n - 1 - s] == r[m - 1 - s]) ++s;

  std::vector<diffSegment> out;
  if (p > 0) out.push_back({diffSegmentType::kEqual, common::EncodeUtf8(l.substr(0, p))});
  std::u32string_view lm = l.substr(p, n - s - p);
  std::u32string_view rm = r.substr(p, m - s - p);
  if (!lm.empty() && !rm.empty() && lm.size() <= kDiffGreedyMiddleLimit &&
      rm.size() <= kDiffGreedyMiddleLimit) {
    // Both middles are non-empty here, so their first characters differ and so do their last; the
    // table's result cannot begin or end with an equal segment that would need merging with its
    // neighbour.
    std::vector<diffSegment> middle = TableDiff(lm, rm);
    out.insert(out.end(), std::make_move_iterator(middle.begin()), std::make_move_iterator(middle.end()));
  } else {
    // One side is empty or a middle is too large: the middle is reported as a plain replacement,
    // even if it has characters in common.
    if (!lm.empty()) out.push_back({diffSegmentType::kLeftOnly, common::EncodeUtf8(lm)});
    if (!rm.empty()) out.push_back({diffSegmentType::kRightOnly, common::EncodeUtf8(rm)});
  }
  if (s > 0) out.push_back({diffSegmentType::kEqual, common::EncodeUtf8(l.substr(n - s))});
  return out;
}

// A side other than "left" or "right" gives the equal segments alone.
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
  // Computed once for both sides, since the comparison costs far more than the rendering.
  std::vector<diffSegment> segments = computeDiffSegments(left, right);
  return {renderDiffSegmentsHTML(segments, "left"), renderDiffSegmentsHTML(segments, "right")};
}

}  // namespace veltrane::service
