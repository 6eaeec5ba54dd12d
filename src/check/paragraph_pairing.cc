// Paragraph pairing: screen every valid paragraph pair by length and SimHash, compare the most
// promising partners closely and turn the shared passages of accepted pairs into blocks.
#include <algorithm>
#include <bit>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "check/text_check_engine.h"
#include "common/utf8.h"
#include "log/logger.h"

namespace veltrane::check {
namespace {

bool DebugOn() { return log::GetLogger()->Enabled(log::LogLevel::Debug); }

// The exact length test of screening; monotone in each length, so the admissible right lengths
// form one window of the lengths sorted.
bool LengthsTooFar(int a, int b, double length_limit) {
  const int shorter = std::min(a, b);
  const int longer = std::max(a, b);
  if (shorter == 0) return true;
  return static_cast<double>(longer - shorter) / static_cast<double>(longer) > length_limit;
}

bool Better(const candidate& x, const candidate& y) {
  if (x.simhashSim != y.simhashSim) return x.simhashSim > y.simhashSim;
  return x.right < y.right;  // equal screening similarities: the earlier right paragraph first
}

// Right paragraphs of one kind (tokenized or not) ordered by length, in flat arrays: screening
// reads nothing else.
struct LengthOrder {
  std::vector<int> lengths;
  std::vector<std::uint64_t> hashes;
  std::vector<std::size_t> index;  // position in the right paraInfo list

  LengthOrder(const std::vector<paraInfo>& right, bool tokenized) {
    for (std::size_t r = 0; r < right.size(); ++r) {
      if (right[r].tokenized == tokenized) index.push_back(r);
    }
    std::stable_sort(index.begin(), index.end(),
                     [&](std::size_t x, std::size_t y) { return right[x].keys.size() < right[y].keys.size(); });
    for (std::size_t r : index) {
      lengths.push_back(static_cast<int>(right[r].keys.size()));
      hashes.push_back(right[r].simhash);
    }
  }

  // The range of positions whose lengths pass the length test against a paragraph of a
  // characters; the test is monotone on each side of a, so the range is contiguous.
  std::pair<std::size_t, std::size_t> Window(int a, double length_limit) const {
    const auto begin = lengths.begin();
    const auto lo = std::partition_point(begin, lengths.end(),
                                         [&](int b) { return b < a && LengthsTooFar(a, b, length_limit); });
    const auto hi = std::partition_point(lo, lengths.end(),
                                         [&](int b) { return b <= a || !LengthsTooFar(a, b, length_limit); });
    return {static_cast<std::size_t>(lo - begin), static_cast<std::size_t>(hi - begin)};
  }
};

void Offer(std::vector<candidate>& top, std::size_t limit, const candidate& c) {
  if (top.size() == limit && !Better(c, top.back())) return;
  top.insert(std::upper_bound(top.begin(), top.end(), c, Better), c);
  if (top.size() > limit) top.pop_back();
}

// Tokenized against tokenized: a distance passes when it is at most max_distance. The scan over
// a window is the one step that grows with the product of the paragraph counts, so it uses the
// processor's bit count, eight hashes at a time where AVX-512 has one.
using ScanFn = void (*)(const LengthOrder&, std::size_t, std::size_t, std::uint64_t, int, std::size_t,
                        std::vector<candidate>&);

// Once the list is full, a distance above that of its last entry cannot get in.
inline void OfferHash(std::vector<candidate>& top, std::size_t limit, std::size_t right, int d, int& cap) {
  Offer(top, limit, candidate{right, 1 - static_cast<double>(d) / 64, d});
  if (top.size() == limit) cap = std::min(cap, top.back().distance);
}

void ScanPlain(const LengthOrder& order, std::size_t lo, std::size_t hi, std::uint64_t hash, int max_distance,
               std::size_t limit, std::vector<candidate>& top) {
  int cap = max_distance;
  for (std::size_t s = lo; s < hi; ++s) {
    const int d = std::popcount(hash ^ order.hashes[s]);
    if (d <= cap) OfferHash(top, limit, order.index[s], d, cap);
  }
}

#if defined(__x86_64__)
__attribute__((target("popcnt"))) void ScanPopcnt(const LengthOrder& order, std::size_t lo, std::size_t hi,
                                                  std::uint64_t hash, int max_distance, std::size_t limit,
                                                  std::vector<candidate>& top) {
  int cap = max_distance;
  for (std::size_t s = lo; s < hi; ++s) {
    const int d = __builtin_popcountll(hash ^ order.hashes[s]);
    if (d <= cap) OfferHash(top, limit, order.index[s], d, cap);
  }
}

__attribute__((target("avx512f,avx512vpopcntdq,popcnt"))) void ScanAvx512(const LengthOrder& order, std::size_t lo,
                                                                         std::size_t hi, std::uint64_t hash,
                                                                         int max_distance, std::size_t limit,
                                                                         std::vector<candidate>& top) {
  int cap = max_distance;
  const __m512i h = _mm512_set1_epi64(static_cast<long long>(hash));
  std::size_t s = lo;
  for (; s + 8 <= hi; s += 8) {
    const __m512i x = _mm512_xor_si512(h, _mm512_loadu_si512(order.hashes.data() + s));
    unsigned hits = _mm512_cmple_epu64_mask(_mm512_popcnt_epi64(x), _mm512_set1_epi64(cap));
    while (hits != 0) {  // in ascending order, as the plain loop visits them
      const auto at = s + static_cast<std::size_t>(__builtin_ctz(hits));
      hits &= hits - 1;
      const int d = __builtin_popcountll(hash ^ order.hashes[at]);
      if (d <= cap) OfferHash(top, limit, order.index[at], d, cap);
    }
  }
  for (; s < hi; ++s) {
    const int d = __builtin_popcountll(hash ^ order.hashes[s]);
    if (d <= cap) OfferHash(top, limit, order.index[s], d, cap);
  }
}

#endif

ScanFn PickScan() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vpopcntdq")) return &ScanAvx512;
  if (__builtin_cpu_supports("popcnt")) return &ScanPopcnt;
#endif
  return &ScanPlain;
}

void ScanHashes(const LengthOrder& order, std::size_t lo, std::size_t hi, std::uint64_t hash, int max_distance,
                std::size_t limit, std::vector<candidate>& top) {
  static const ScanFn scan = PickScan();
  scan(order, lo, hi, hash, max_distance, limit, top);
}

struct Screening {
  LengthOrder tokenized;
  LengthOrder plain;
  std::size_t limit;
  double length_limit;
  double floor;      // 0.8 times the passage threshold
  int max_distance;  // largest SimHash distance whose similarity passes both tests
  bool plain_pass;   // whether the fixed similarity 0.5 of an untokenized side passes

  Screening(const std::vector<paraInfo>& right, std::size_t limit_, double length_limit_, double threshold)
      : tokenized(right, true), plain(right, false), limit(limit_), length_limit(length_limit_),
        floor(0.8 * threshold) {
    // The similarity falls as the distance grows, so the passing distances are 0 .. max_distance.
    max_distance = -1;
    for (int d = 0; d <= 22; ++d) {
      if (1 - static_cast<double>(d) / 64 < floor) break;
      max_distance = d;
    }
    plain_pass = !(0.5 < floor);
  }

  std::vector<candidate> Candidates(const paraInfo& l) const {
    std::vector<candidate> top;
    top.reserve(limit + 1);
    const int a = static_cast<int>(l.keys.size());
    if (l.tokenized) {
      const auto [lo, hi] = tokenized.Window(a, length_limit);
      if (max_distance >= 0) ScanHashes(tokenized, lo, hi, l.simhash, max_distance, limit, top);
    } else if (plain_pass) {
      const auto [lo, hi] = tokenized.Window(a, length_limit);
      for (std::size_t s = lo; s < hi; ++s) Offer(top, limit, candidate{tokenized.index[s], 0.5});
    }
    if (plain_pass) {
      const auto [lo, hi] = plain.Window(a, length_limit);
      for (std::size_t s = lo; s < hi; ++s) Offer(top, limit, candidate{plain.index[s], 0.5});
    }
    return top;
  }
};

}  // namespace

int countLeadingWhitespace(std::string_view text) {
  int count = 0;
  for (std::size_t i = 0; i < text.size();) {
    const common::DecodedRune r = common::DecodeRune(text, i);
    if (!common::IsSpace(r.rune)) break;
    ++count;
    i += r.size;
  }
  return count;
}

std::vector<paraInfo> TextCheckEngine::buildParaInfos(const document::DocumentParagraphs& paras) const {
  std::vector<paraInfo> out;
  out.reserve(paras.Paragraphs.size());
  for (std::size_t idx = 0; idx < paras.Paragraphs.size(); ++idx) {
    const document::Paragraph& p = paras.Paragraphs[idx];
    const std::string_view trimmed = common::TrimSpace(p.Content);
    if (trimmed.empty()) continue;
    std::u32string runes = common::DecodeUtf8(trimmed);
    BlankFreeText blank_free = WithoutBlanks(runes);
    if (static_cast<long long>(blank_free.keys.size()) < Config.MinMatchWords) continue;
    paraInfo info;
    info.para = idx;
    info.content = std::string(trimmed);
    info.runes = std::move(runes);
    info.keys = std::move(blank_free.keys);
    info.startPos = static_cast<int>(p.StartPos) + countLeadingWhitespace(p.Content);
    const algorithm::TokenList tokens = tokenizer.Tokenize(trimmed);
    info.tokenized = !tokens.empty();
    info.simhash = info.tokenized ? simhash.Calculate(tokens) : 0;
    out.push_back(std::move(info));
  }
  return out;
}

std::vector<TextMatchBlock> TextCheckEngine::pairParagraphs(const document::DocumentParagraphs& left_paras,
                                                            const std::vector<paraInfo>& left,
                                                            const document::DocumentParagraphs& right_paras,
                                                            const std::vector<paraInfo>& right) const {
  if (left_paras.Paragraphs.empty() || right_paras.Paragraphs.empty()) return {};
  const std::size_t nl = left.size();
  const std::size_t nr = right.size();
  if (DebugOn()) {
    log::Debugf("[CHECK] 段落匹配: 左侧{}段(有效{}), 右侧{}段(有效{})", left_paras.Paragraphs.size(), nl,
                right_paras.Paragraphs.size(), nr);
  }
  const double threshold = Config.PassageThreshold();
  std::size_t limit = (nl <= 100 && nr <= 100) ? 10 : 5;
  if (nl > 500 || nr > 500) limit = 3;
  const double length_limit = std::min(1 - threshold + 0.1, 0.8);

  const Screening screening(right, limit, length_limit, threshold);

  std::vector<std::vector<candidate>> candidates(nl);
  std::size_t total = 0;
  for (std::size_t i = 0; i < nl; ++i) {
    candidates[i] = screening.Candidates(left[i]);
    total += candidates[i].size();
  }
  if (DebugOn()) {
    const double per = static_cast<double>(total) / static_cast<double>(nl == 0 ? 1 : nl);
    log::Debugf("[CHECK] Phase1筛选完成: {}个左段落, 总候选对{} (平均每段{:.1f}个)", nl, total, per);
  }

  std::vector<TextMatchBlock> blocks;
  for (std::size_t i = 0; i < nl; ++i) {
    const paraInfo& l = left[i];
    const document::Paragraph& lp = left_paras.Paragraphs[l.para];
    for (const candidate& c : candidates[i]) {
      const paraInfo& r = right[c.right];
      const double sim = (l.keys.size() > 500 || r.keys.size() > 500) ? c.simhashSim
                                                                        : check.SimilarityRunes(l.keys, r.keys);
      if (sim < threshold) continue;
      const document::Paragraph& rp = right_paras.Paragraphs[r.para];
      // The pair counts only with what the two paragraphs share: a long paragraph's screening
      // similarity, or a short pair's edit similarity, alone reports no text. It is shown as the
      // two whole paragraphs, so that what was changed between them can be seen, and counts
      // the characters of its shared runs.
      const std::vector<TextMatchBlock> runs = pairRunBlocks(l.runes, r.runes, l.startPos, r.startPos);
      if (runs.empty()) continue;
      TextMatchBlock blk;
      for (const TextMatchBlock& run : runs) {
        blk.LeftRuns.push_back({run.LeftPos, run.LeftPos + run.MatchWords});
        blk.MatchWords += run.MatchWords;
      }
      std::sort(blk.LeftRuns.begin(), blk.LeftRuns.end(),
                [](const CharSpan& x, const CharSpan& y) { return x.from < y.from; });
      blk.LeftText = common::EncodeUtf8(l.runes);
      blk.RightText = common::EncodeUtf8(r.runes);
      blk.LeftPos = l.startPos;
      blk.RightPos = r.startPos;
      blk.Similarity = sim;
      blk.LeftParagraphIdx = static_cast<int>(lp.Index);
      blk.LeftParagraphID = lp.ID;
      blk.RightParagraphIdx = static_cast<int>(rp.Index);
      blk.RightParagraphID = rp.ID;
      blk.LeftPage = static_cast<int>(lp.PageNo);
      blk.RightPage = static_cast<int>(rp.PageNo);
      blk.ParagraphSimilarity = sim;
      blocks.push_back(std::move(blk));
    }
  }
  if (DebugOn()) log::Debugf("[CHECK] Phase2比对完成: 生成{}个匹配块", blocks.size());

  std::stable_sort(blocks.begin(), blocks.end(), [](const TextMatchBlock& x, const TextMatchBlock& y) {
    if (x.ParagraphSimilarity != y.ParagraphSimilarity) return x.ParagraphSimilarity > y.ParagraphSimilarity;
    return x.MatchWords > y.MatchWords;
  });
  return blocks;
}

std::vector<TextMatchBlock> TextCheckEngine::calculateCrossParagraphMatches(
    const document::DocumentParagraphs& left, const document::DocumentParagraphs& right) const {
  if (left.Paragraphs.empty() || right.Paragraphs.empty()) return {};
  return pairParagraphs(left, buildParaInfos(left), right, buildParaInfos(right));
}

}  // namespace veltrane::check
