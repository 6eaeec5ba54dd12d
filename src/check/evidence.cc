/*
 * Scores rest on per-character arrays here: spans and marks are both indexed by code point in the
 * text as it stands, so the two can be tested together at one position. The counting functions
 * flag what passages cover, then skip white space and positions marked as no evidence. Marks come
 * from a separate pass over all texts, which normalises each one, hashes its windows, counts how
 * many texts hold each hash and maps the shared windows back to text positions. Two more functions
 * prepare the passages themselves, picking runs that the listed blocks miss and cutting runs at
 * line breaks.
 */
#include "check/evidence.h"

#include <algorithm>

#include "common/utf8.h"

namespace veltrane::check {
namespace {

// Flags every character of a text of n characters that a span covers.
std::vector<std::uint8_t> Covered(std::span<const CharSpan> spans, std::size_t n) {
  // One flag per character means overlapping spans count a character once.
  std::vector<std::uint8_t> out(n, 0);
  for (const CharSpan& s : spans) {
    // Both ends are clamped to the text, and the max below turns a reversed span into an empty
    // one. In a text of 10 characters, {-3, 4} flags 0 to 3 and {8, 15} flags 8 and 9.
    const auto from = static_cast<std::size_t>(std::clamp<std::int64_t>(s.from, 0, static_cast<std::int64_t>(n)));
    const auto to = static_cast<std::size_t>(std::clamp<std::int64_t>(s.to, 0, static_cast<std::int64_t>(n)));
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(from), out.begin() + static_cast<std::ptrdiff_t>(std::max(from, to)), 1);
  }
  return out;
}

}  // namespace

std::vector<CharSpan> LeftSpans(const TextMatchBlock& block) {
  if (!block.LeftRuns.empty()) return block.LeftRuns;
  // The length is taken in characters, not bytes, because LeftPos is a character position.
  const auto len = static_cast<int>(common::RuneCount(block.LeftText));
  if (len <= 0) return {};
  return {CharSpan{block.LeftPos, block.LeftPos + len}};
}

std::int64_t CountEvidence(std::span<const CharSpan> spans, std::u32string_view text,
                           std::span<const std::uint8_t> excluded) {
  const std::vector<std::uint8_t> covered = Covered(spans, text.size());
  std::int64_t count = 0;
  for (std::size_t c = 0; c < text.size(); ++c) {
    if (covered[c] == 0 || common::IsSpace(text[c])) continue;
    // Only kLeftOut removes a character; one marked kCounted still counts. Positions past the end
    // of the marks count too, so an empty mark list excludes nothing.
    if (c < excluded.size() && excluded[c] == kLeftOut) continue;
    ++count;
  }
  return count;
}

std::int64_t NonBlankChars(std::u32string_view text) {
  return static_cast<std::int64_t>(std::count_if(text.begin(), text.end(), [](char32_t c) { return !common::IsSpace(c); }));
}

std::int64_t RemainingChars(std::u32string_view text, std::span<const std::uint8_t> taken_out) {
  std::int64_t all = 0;
  std::int64_t out = 0;
  for (std::size_t c = 0; c < text.size(); ++c) {
    if (common::IsSpace(text[c])) continue;
    ++all;
    if (c < taken_out.size() && taken_out[c] == kLeftOut) ++out;
  }
  // With 200 non-blank characters and 195 taken out, the result is 20, not 5. The division rounds
  // down, so a text of fewer than ten non-blank characters can still give 0.
  return std::max(all - out, all / 10);
}

std::vector<TextMatchBlock> UncoveredRuns(const std::vector<TextMatchBlock>& listed,
                                          const std::vector<TextMatchBlock>& runs, std::u32string_view left_text) {
  std::vector<CharSpan> spans;
  for (const TextMatchBlock& b : listed) {
    for (const CharSpan& s : LeftSpans(b)) spans.push_back(s);
  }
  const std::vector<std::uint8_t> covered = Covered(spans, left_text.size());
  std::vector<TextMatchBlock> out;
  for (const TextMatchBlock& run : runs) {
    bool uncovered = false;
    for (const CharSpan& s : LeftSpans(run)) {
      // A single uncovered non-blank character is enough to keep the run, and it is kept whole.
      // Runs are compared with the listed blocks only, not with each other, so two overlapping
      // runs can both be returned.
      for (int c = std::max(s.from, 0); c < s.to && static_cast<std::size_t>(c) < left_text.size() && !uncovered; ++c) {
        const auto at = static_cast<std::size_t>(c);
        uncovered = covered[at] == 0 && !common::IsSpace(left_text[at]);
      }
    }
    if (uncovered) out.push_back(run);
  }
  return out;
}

std::vector<TextMatchBlock> SplitAtLineBreaks(const std::vector<TextMatchBlock>& runs, int min_words) {
  std::vector<TextMatchBlock> out;
  // The pieces are views into the decoded string, which must outlive them. Empty lines are kept,
  // so n line breaks give n + 1 pieces and the indexes of both sides stay in step.
  auto pieces = [](const std::u32string& s) {
    std::vector<std::u32string_view> p;
    std::size_t at = 0;
    for (std::size_t nl = s.find(U'\n'); nl != std::u32string::npos; nl = s.find(U'\n', at)) {
      p.emplace_back(std::u32string_view(s).substr(at, nl - at));
      at = nl + 1;
    }
    p.emplace_back(std::u32string_view(s).substr(at));
    return p;
  };
  for (const TextMatchBlock& run : runs) {
    const std::u32string left = common::DecodeUtf8(run.LeftText);
    const std::u32string right = common::DecodeUtf8(run.RightText);
    const auto lp = pieces(left);
    const auto rp = pieces(right);
    const bool any_long = std::any_of(lp.begin(), lp.end(), [&](std::u32string_view p) {
      return static_cast<int>(p.size()) >= std::max(min_words, 1);
    });
    // Lines are paired by index, which needs equal counts on both sides. A run with LeftRuns stays
    // whole because each piece is a copy of the run and would carry the spans of the entire run.
    if (lp.size() == 1 || lp.size() != rp.size() || !run.LeftRuns.empty() || !any_long) {
      out.push_back(run);
      continue;
    }
    // Lines [from, to) of the run as one piece, kept when it is long enough.
    auto offset = [](const std::u32string& whole, std::u32string_view part) {
      return static_cast<std::size_t>(part.data() - whole.data());
    };
    auto blank = [](std::u32string_view line) { return std::all_of(line.begin(), line.end(), common::IsSpace); };
    auto emit = [&](std::size_t from, std::size_t to) {
      while (from < to && blank(lp[from])) ++from;  // the run's edges may hold a line break
      while (to > from && blank(lp[to - 1])) --to;
      if (from >= to) return;
      const std::size_t l0 = offset(left, lp[from]), l1 = offset(left, lp[to - 1]) + lp[to - 1].size();
      const std::size_t r0 = offset(right, rp[from]), r1 = offset(right, rp[to - 1]) + rp[to - 1].size();
      // The length includes the line breaks between joined lines. With min_words 10 and lines of
      // 4, 5, 12 and 3 characters, the first two make a piece of 4 + 1 + 5 = 10 and are kept, the
      // third stands alone, and the last is dropped.
      if (static_cast<int>(l1 - l0) < std::max(min_words, 1)) return;
      TextMatchBlock piece = run;
      piece.LeftText = common::EncodeUtf8(std::u32string_view(left).substr(l0, l1 - l0));
      piece.RightText = common::EncodeUtf8(std::u32string_view(right).substr(r0, r1 - r0));
      piece.LeftPos = run.LeftPos + static_cast<int>(l0);
      piece.RightPos = run.RightPos + static_cast<int>(r0);
      piece.MatchWords = static_cast<int>(l1 - l0);
      out.push_back(std::move(piece));
    };
    // Short lines copied one after another (the cells of a table, form lines) stay together as
    // one piece: each alone is too short to count, the stretch of them is not.
    std::size_t short_from = 0;
    for (std::size_t k = 0; k < lp.size(); ++k) {
      if (static_cast<int>(lp[k].size()) < std::max(min_words, 1)) continue;
      // The short lines collected so far go out before the long one, which keeps pieces in text
      // order; with none collected the range is empty and emit does nothing.
      emit(short_from, k);
      emit(k, k + 1);
      short_from = k + 1;
    }
    emit(short_from, lp.size());
  }
  return out;
}

RunText MakeRunText(std::string_view text, const algorithm::NGramTokenizer& tokenizer) {
  const algorithm::MappedText m = tokenizer.PreprocessWithMapping(text);
  const std::u32string chars = common::DecodeUtf8(m.Text);
  RunText out;
  out.keys.reserve(chars.size());
  out.at.reserve(chars.size());
  // Keys and places grow together, so a window over the keys can be traced back to the text
  // although blanks were dropped between them.
  for (std::size_t c = 0; c < chars.size() && c < m.Map.size(); ++c) {
    if (common::IsSpace(chars[c])) continue;
    out.keys.push_back(chars[c]);
    out.at.push_back(m.Map[c]);
  }
  return out;
}

std::vector<std::uint64_t> WindowHashes(std::u32string_view keys, int length) {
  std::vector<std::uint64_t> out;
  if (length <= 0 || keys.size() < static_cast<std::size_t>(length)) return out;
  const auto k = static_cast<std::size_t>(length);
  constexpr std::uint64_t kBase = 0x100000001B3ULL;
  std::uint64_t top = 1;
  for (std::size_t t = 1; t < k; ++t) top *= kBase;
  std::uint64_t h = 0;
  for (std::size_t t = 0; t < k; ++t) h = h * kBase + keys[t];
  out.reserve(keys.size() - k + 1);
  out.push_back(h);
  for (std::size_t p = 1; p + k <= keys.size(); ++p) {
    // Drops the oldest key, whose weight is kBase to the power length - 1, then shifts and adds
    // the next one. Unsigned arithmetic wraps, so the rolled value equals the hash computed
    // afresh. Five keys with length 3 give three hashes.
    h = (h - keys[p - 1] * top) * kBase + keys[p + k - 1];
    out.push_back(h);
  }
  return out;
}

std::vector<std::vector<std::uint8_t>> MostHeldMarks(const std::vector<std::string>& texts, int length,
                                                     const algorithm::NGramTokenizer& tokenizer) {
  std::vector<std::vector<std::uint8_t>> marks(texts.size());
  const std::size_t n = texts.size();
  // Five texts need 4 holders and ten need 6. With three texts the need of 4 cannot be met, and
  // each text gets an empty mark list.
  const std::size_t need = std::max(kMostBidsMinimum, n / 2 + 1);
  if (n < need || length <= 0) return marks;
  std::vector<RunText> runs;
  std::vector<std::vector<std::uint64_t>> hashes;
  std::vector<std::uint64_t> all;
  runs.reserve(n);
  for (const std::string& t : texts) {
    runs.push_back(MakeRunText(t, tokenizer));
    hashes.push_back(WindowHashes(runs.back().keys, length));
    // Each text adds a hash once however often it repeats it, so after sorting, the length of a
    // group of equal hashes is the number of texts that hold it.
    std::vector<std::uint64_t> distinct = hashes.back();
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    all.insert(all.end(), distinct.begin(), distinct.end());
  }
  std::sort(all.begin(), all.end());
  // The windows enough texts hold, ascending, with whether too many for a ring hold them.
  std::vector<std::uint64_t> held;
  // Runs parallel to held, whose ascending order the binary search below relies on. From 18 texts
  // on, the need is itself at least kTooManyForARing, so every held window is beyond a ring.
  std::vector<bool> beyond_ring;
  for (std::size_t k = 0; k < all.size();) {
    std::size_t e = k;
    while (e < all.size() && all[e] == all[k]) ++e;
    if (e - k >= need) {
      held.push_back(all[k]);
      beyond_ring.push_back(e - k >= kTooManyForARing);
    }
    k = e;
  }
  if (held.empty()) return marks;
  const auto len = static_cast<std::size_t>(length);
  for (std::size_t d = 0; d < n; ++d) {
    std::vector<std::uint8_t>& m = marks[d];
    const std::u32string chars = common::DecodeUtf8(texts[d]);
    m.assign(chars.size(), 0);
    for (std::size_t w = 0; w < hashes[d].size(); ++w) {
      const auto it = std::lower_bound(held.begin(), held.end(), hashes[d][w]);
      if (it == held.end() || *it != hashes[d][w]) continue;
      const std::uint8_t mark = beyond_ring[static_cast<std::size_t>(it - held.begin())] ? kLeftOut : kCounted;
      const auto from = static_cast<std::size_t>(runs[d].at[w]);
      // The window reaches from its first key's place to its last key's, so blanks in between are
      // marked as well.
      const auto to = std::min(m.size(), static_cast<std::size_t>(runs[d].at[w + len - 1]) + 1);
      for (std::size_t c = from; c < to; ++c) {
        // Where windows overlap, kLeftOut wins whatever order they come in.
        if (m[c] != kLeftOut) m[c] = mark;
      }
    }
    // A stretch of marked characters no longer than a stock phrase is one.
    for (std::size_t c = 0; c < m.size();) {
      if (m[c] == 0) {
        ++c;
        continue;
      }
      std::size_t e = c;
      std::int64_t non_blank = 0;
      while (e < m.size() && m[e] != 0) non_blank += common::IsSpace(chars[e++]) ? 0 : 1;
      // The stretch is measured after all windows are marked, since overlapping windows join into
      // longer ones. At 40 non-blank characters the whole stretch becomes kLeftOut; at 41 each
      // character keeps the mark it has.
      if (non_blank <= kStockPhraseChars) std::fill(m.begin() + static_cast<std::ptrdiff_t>(c), m.begin() + static_cast<std::ptrdiff_t>(e), kLeftOut);
      c = e;
    }
  }
  return marks;
}

}  // namespace veltrane::check
