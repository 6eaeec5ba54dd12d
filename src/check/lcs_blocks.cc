// Shared runs of characters between two texts, and the blocks made from them.
#include <algorithm>
#include <cstdint>
#include <tuple>

#include "check/text_check_engine.h"
#include "common/utf8.h"

namespace veltrane::check {
namespace {

// Prefix maximum over left starts: the furthest end among kept runs that start at or before p.
class MaxEndTree {
 public:
  explicit MaxEndTree(std::size_t n) : tree_(n + 1, -1) {}
  void Insert(int start, int end) {
    for (std::size_t i = static_cast<std::size_t>(start) + 1; i < tree_.size(); i += i & (~i + 1)) {
      tree_[i] = std::max(tree_[i], end);
    }
  }
  int MaxEndUpTo(int start) const {
    int best = -1;
    for (std::size_t i = static_cast<std::size_t>(start) + 1; i > 0; i -= i & (~i + 1)) {
      best = std::max(best, tree_[i]);
    }
    return best;
  }

 private:
  std::vector<int> tree_;
};

std::string Slice(std::u32string_view runes, int pos, int len) {
  return common::EncodeUtf8(runes.substr(static_cast<std::size_t>(pos), static_cast<std::size_t>(len)));
}

std::vector<TextMatchBlock> BlocksFromRuns(const std::vector<commonSubstring>& runs, std::u32string_view a,
                                           std::u32string_view b, int left_start, int right_start, int page) {
  std::vector<TextMatchBlock> out;
  out.reserve(runs.size());
  for (const commonSubstring& r : runs) {
    TextMatchBlock blk;
    blk.MatchWords = r.length;
    blk.LeftText = Slice(a, r.leftPos, r.length);
    blk.RightText = Slice(b, r.rightPos, r.length);
    blk.LeftPos = left_start + r.leftPos;
    blk.RightPos = right_start + r.rightPos;
    blk.LeftPage = page;
    blk.RightPage = page;
    blk.Similarity = 1.0;
    out.push_back(std::move(blk));
  }
  return out;
}

// The runs found on two blank-free texts as blocks over the texts themselves: each side spans
// from its run's first to its last character, blanks inside included.
std::vector<TextMatchBlock> BlocksFromKeyRuns(const std::vector<commonSubstring>& runs, std::u32string_view a,
                                              const BlankFreeText& ka, std::u32string_view b,
                                              const BlankFreeText& kb, int left_start, int right_start, int page) {
  std::vector<TextMatchBlock> out;
  out.reserve(runs.size());
  for (const commonSubstring& r : runs) {
    const int l0 = ka.at[static_cast<std::size_t>(r.leftPos)];
    const int l1 = ka.at[static_cast<std::size_t>(r.leftPos + r.length - 1)] + 1;
    const int r0 = kb.at[static_cast<std::size_t>(r.rightPos)];
    const int r1 = kb.at[static_cast<std::size_t>(r.rightPos + r.length - 1)] + 1;
    TextMatchBlock blk;
    blk.MatchWords = l1 - l0;
    blk.LeftText = Slice(a, l0, l1 - l0);
    blk.RightText = Slice(b, r0, r1 - r0);
    blk.LeftPos = left_start + l0;
    blk.RightPos = right_start + r0;
    blk.LeftPage = page;
    blk.RightPage = page;
    blk.Similarity = 1.0;
    out.push_back(std::move(blk));
  }
  return out;
}

// Shared runs of at least min_len non-blank characters, as blocks over the two texts.
std::vector<TextMatchBlock> BlankFreeRunBlocks(std::u32string_view a, std::u32string_view b, int min_len,
                                               int left_start, int right_start, int page) {
  const BlankFreeText ka = WithoutBlanks(a);
  const BlankFreeText kb = WithoutBlanks(b);
  return BlocksFromKeyRuns(findCommonSubstrings(ka.keys, kb.keys, min_len), a, ka, b, kb, left_start, right_start,
                           page);
}

TextMatchBlock HeadBlock(std::u32string_view a, std::u32string_view b, int left_start, int right_start,
                         double similarity) {
  const int h = static_cast<int>(std::min(a.size(), b.size()));
  TextMatchBlock blk;
  blk.MatchWords = h;
  blk.LeftText = Slice(a, 0, h);
  blk.RightText = Slice(b, 0, h);
  blk.LeftPos = left_start;
  blk.RightPos = right_start;
  blk.Similarity = similarity;
  return blk;
}

}  // namespace

namespace {

// Every maximal run (a diagonal stretch of equal characters that can grow neither way) of at
// least min_len characters, given to offer(leftPos, rightPos, length).
template <typename Offer>
void DiagonalRuns(std::u32string_view a, std::u32string_view b, int min_len, Offer&& offer) {
  const int n = static_cast<int>(a.size());
  const int m = static_cast<int>(b.size());
  for (int d = -(n - 1); d <= m - 1; ++d) {
    int i = d < 0 ? -d : 0;
    int j = d < 0 ? 0 : d;
    if (std::min(n - i, m - j) < min_len) continue;
    int run = 0;
    for (; i < n && j < m; ++i, ++j) {
      if (a[static_cast<std::size_t>(i)] == b[static_cast<std::size_t>(j)]) {
        ++run;
        continue;
      }
      if (run >= min_len) offer(i - run, j - run, run);
      run = 0;
    }
    if (run >= min_len) offer(i - run, j - run, run);
  }
}

// The same runs found from their first min_len characters: the right text's windows of that
// length are looked up by a rolling hash, so long texts that share little cost about their
// length rather than the product of their lengths.
template <typename Offer>
void SeededRuns(std::u32string_view a, std::u32string_view b, int min_len, Offer&& offer) {
  const auto k = static_cast<std::size_t>(min_len);
  if (a.size() < k || b.size() < k) return;
  constexpr std::uint64_t kBase = 0x100000001B3ULL;
  std::uint64_t top = 1;
  for (std::size_t t = 1; t < k; ++t) top *= kBase;
  auto hashes = [&](std::u32string_view s) {
    std::vector<std::uint64_t> out(s.size() - k + 1);
    std::uint64_t h = 0;
    for (std::size_t t = 0; t < k; ++t) h = h * kBase + s[t];
    out[0] = h;
    for (std::size_t p = 1; p < out.size(); ++p) {
      h = (h - s[p - 1] * top) * kBase + s[p + k - 1];
      out[p] = h;
    }
    return out;
  };
  const std::vector<std::uint64_t> ha = hashes(a);
  const std::vector<std::uint64_t> hb = hashes(b);
  std::vector<std::pair<std::uint64_t, std::uint32_t>> index(hb.size());
  for (std::size_t q = 0; q < hb.size(); ++q) index[q] = {hb[q], static_cast<std::uint32_t>(q)};
  std::sort(index.begin(), index.end());
  for (std::size_t p = 0; p < ha.size(); ++p) {
    auto it = std::lower_bound(index.begin(), index.end(), std::pair<std::uint64_t, std::uint32_t>{ha[p], 0});
    for (; it != index.end() && it->first == ha[p]; ++it) {
      const std::size_t q = it->second;
      if (p > 0 && q > 0 && a[p - 1] == b[q - 1]) continue;  // inside a run that starts earlier
      if (a.substr(p, k) != b.substr(q, k)) continue;          // a hash collision
      std::size_t len = k;
      while (p + len < a.size() && q + len < b.size() && a[p + len] == b[q + len]) ++len;
      offer(static_cast<int>(p), static_cast<int>(q), static_cast<int>(len));
    }
  }
}

// Beyond this many cells the diagonal scan gives way to seeds.
constexpr long long kDiagonalScanCells = 1 << 16;

}  // namespace

// Every shorter entry of a run starts where the run starts and so lies inside whatever kept
// range holds the whole run; likewise a run lies inside the longest run from its left start
// (the one with the smallest right start among equals), which comes before it. Keeping one run
// per left start therefore gives the kept set of the whole cell table, in memory linear in the
// left text even on repetitive text.
std::vector<commonSubstring> findCommonSubstrings(std::u32string_view a, std::u32string_view b, int k) {
  std::vector<commonSubstring> runs;
  const int n = static_cast<int>(a.size());
  const int m = static_cast<int>(b.size());
  if (n == 0 || m == 0) return runs;
  // A run needs at least one shared character, whatever the minimum.
  const int min_len = std::max(k, 1);
  std::vector<commonSubstring> best(static_cast<std::size_t>(n));  // length 0: no run from here
  const auto offer = [&](int p, int q, int len) {
    commonSubstring& cur = best[static_cast<std::size_t>(p)];
    if (len > cur.length || (len == cur.length && q < cur.rightPos)) cur = {p, q, len};
  };
  if (min_len >= 4 && static_cast<long long>(n) * m > kDiagonalScanCells) {
    SeededRuns(a, b, min_len, offer);
  } else {
    DiagonalRuns(a, b, min_len, offer);
  }
  for (const commonSubstring& r : best) {
    if (r.length > 0) runs.push_back(r);
  }
  std::sort(runs.begin(), runs.end(), [](const commonSubstring& x, const commonSubstring& y) {
    return std::tuple(-x.length, x.leftPos, x.rightPos) < std::tuple(-y.length, y.leftPos, y.rightPos);
  });

  // A run is dropped when a kept run starts at or before it and ends at or after it.
  MaxEndTree kept(static_cast<std::size_t>(n));
  std::size_t out = 0;
  for (const commonSubstring& r : runs) {
    if (kept.MaxEndUpTo(r.leftPos) >= r.leftPos + r.length) continue;
    kept.Insert(r.leftPos, r.leftPos + r.length);
    runs[out++] = r;
  }
  runs.resize(out);
  return runs;
}

BlankFreeText WithoutBlanks(std::u32string_view text) {
  BlankFreeText out;
  out.keys.reserve(text.size());
  out.at.reserve(text.size());
  for (std::size_t c = 0; c < text.size(); ++c) {
    if (common::IsSpace(text[c])) continue;
    out.keys.push_back(text[c]);
    out.at.push_back(static_cast<int>(c));
  }
  return out;
}

std::vector<TextMatchBlock> TextCheckEngine::findLCSBlocks(std::string_view left, std::string_view right) const {
  const std::u32string a = common::DecodeUtf8(left);
  const std::u32string b = common::DecodeUtf8(right);
  return BlankFreeRunBlocks(a, b, Config.MinMatchWords, 0, 0, 1);
}

std::vector<TextMatchBlock> TextCheckEngine::paragraphBlocks(std::u32string_view a, std::u32string_view b,
                                                             int left_start, int right_start,
                                                             double similarity) const {
  if (similarity <= 0) similarity = check.SimilarityRunes(a, b);
  if (similarity < Config.PassageThreshold()) return {};
  const int n = static_cast<int>(a.size());
  const int m = static_cast<int>(b.size());
  const int shorter = std::min(n, m);
  const int mmw = Config.MinMatchWords;
  if (n > 500 || m > 500) {
    // No table for long paragraphs: the pair stands as one block of the two whole texts.
    if (shorter < mmw) return {};
    TextMatchBlock blk;
    blk.MatchWords = shorter;
    blk.LeftText = common::EncodeUtf8(a);
    blk.RightText = common::EncodeUtf8(b);
    blk.LeftPos = left_start;
    blk.RightPos = right_start;
    blk.Similarity = similarity;
    return {std::move(blk)};
  }
  if (n == 0 || m == 0) return {};
  const int k = (n < mmw || m < mmw) ? std::max(3, shorter / 2) : mmw;
  std::vector<TextMatchBlock> blocks = BlocksFromRuns(findCommonSubstrings(a, b, k), a, b, left_start, right_start, 0);
  if (blocks.empty() && similarity >= 0.5 && shorter >= mmw) {
    blocks.push_back(HeadBlock(a, b, left_start, right_start, similarity));
  }
  return blocks;
}

std::vector<TextMatchBlock> TextCheckEngine::pairRunBlocks(std::u32string_view a, std::u32string_view b,
                                                           int left_start, int right_start) const {
  return BlankFreeRunBlocks(a, b, Config.MinMatchWords, left_start, right_start, 0);
}

std::vector<TextMatchBlock> TextCheckEngine::findLCSBlocksForParagraphs(std::string_view left,
                                                                        std::string_view right, int left_start,
                                                                        int right_start, double similarity) const {
  return paragraphBlocks(common::DecodeUtf8(left), common::DecodeUtf8(right), left_start, right_start, similarity);
}

std::vector<TextMatchBlock> TextCheckEngine::findLCSBlocksWithThreshold(std::string_view left,
                                                                        std::string_view right, int min_length,
                                                                        double similarity) const {
  const std::u32string a = common::DecodeUtf8(left);
  const std::u32string b = common::DecodeUtf8(right);
  if (a.empty() || b.empty()) return {};
  std::vector<TextMatchBlock> blocks = BlocksFromRuns(findCommonSubstrings(a, b, min_length), a, b, 0, 0, 0);
  if (blocks.empty() && similarity >= 0.8 && static_cast<int>(std::min(a.size(), b.size())) >= min_length) {
    blocks.push_back(HeadBlock(a, b, 0, 0, similarity));
  }
  return blocks;
}

std::vector<TextMatchBlock> TextCheckEngine::generateFullTextMatchBlocks(std::string_view left,
                                                                         std::string_view right,
                                                                         double similarity) const {
  if (left.empty() || right.empty()) return {};
  document::Document ld;
  ld.Content = std::string(left);
  document::Document rd;
  rd.Content = std::string(right);
  const auto lp = paraParser.ParseParagraphs(ld).Paragraphs;
  const auto rp = paraParser.ParseParagraphs(rd).Paragraphs;
  std::vector<TextMatchBlock> blocks;
  // Paragraphs are paired by their ordinal only.
  const std::size_t count = std::max(lp.size(), rp.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (i >= lp.size() || i >= rp.size()) continue;
    if (common::TrimSpace(lp[i].Content).empty() || common::TrimSpace(rp[i].Content).empty()) continue;
    auto part = findLCSBlocksForParagraphs(lp[i].Content, rp[i].Content, static_cast<int>(lp[i].StartPos),
                                           static_cast<int>(rp[i].StartPos), similarity);
    for (auto& blk : part) blocks.push_back(std::move(blk));
  }
  if (!blocks.empty()) return blocks;
  return findLCSBlocksWithThreshold(left, right, Config.MinMatchWords, similarity);
}

}  // namespace veltrane::check
