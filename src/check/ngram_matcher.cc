// Seed-and-extend matching of the two texts' n-gram lists.
#include <algorithm>
#include <cstdint>

#include "check/text_check_engine.h"
#include "common/utf8.h"

namespace veltrane::check {
namespace {

// The first slot at or after s that no match has used yet; slots are removed for good.
class NextFree {
 public:
  explicit NextFree(std::size_t n) : next_(n + 1) {
    for (std::size_t s = 0; s <= n; ++s) next_[s] = s;
  }
  std::size_t Find(std::size_t s) {
    std::size_t root = s;
    while (next_[root] != root) root = next_[root];
    while (next_[s] != root) {
      const std::size_t up = next_[s];
      next_[s] = root;
      s = up;
    }
    return root;
  }
  void Remove(std::size_t s) { next_[s] = s + 1; }

 private:
  std::vector<std::size_t> next_;
};

std::string_view LastCharacter(std::string_view text) {
  std::size_t at = text.size();
  while (at > 0) {
    --at;
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) break;
  }
  return text.substr(at);
}

constexpr std::uint64_t kKeyBase = 0x9E3779B97F4A7C15ULL;
constexpr std::uint64_t kHashedId = 1ULL << 63;

// Windows of up to three characters are packed exactly, 21 bits a character (normalised text is
// valid UTF-8, and never holds U+0000, which pads shorter windows). Longer windows get a 64-bit
// hash with the top bit set, and a match of such ids is confirmed on the texts.
std::uint64_t TokenId(std::string_view text) {
  std::uint64_t packed = 0;
  int count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) {
    if (count == 3) {
      std::uint64_t h = 0xcbf29ce484222325ULL;
      for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ULL;
      return h | kHashedId;
    }
    const common::DecodedRune r = common::DecodeRune(text, at);
    packed = (packed << 21) | static_cast<std::uint64_t>(r.rune);
    at += r.size;
  }
  return packed << (21 * (3 - count));
}

// Keys of every window of `len` consecutive ids; equal windows have equal keys.
std::vector<std::uint64_t> WindowKeys(const std::vector<std::uint64_t>& ids, std::size_t len) {
  std::vector<std::uint64_t> keys;
  if (len == 0 || ids.size() < len) return keys;
  keys.resize(ids.size() - len + 1);
  std::uint64_t top = 1;  // kKeyBase^(len-1)
  for (std::size_t t = 1; t < len; ++t) top *= kKeyBase;
  std::uint64_t h = 0;
  for (std::size_t t = 0; t < len; ++t) h = h * kKeyBase + ids[t];
  keys[0] = h;
  for (std::size_t s = 1; s < keys.size(); ++s) {
    h = (h - ids[s - 1] * top) * kKeyBase + ids[s + len - 1];
    keys[s] = h;
  }
  return keys;
}

struct Range {
  std::size_t lo = 0;
  std::size_t hi = 0;
};

// One window for a list within the cap; otherwise windows of the cap's size, each starting the
// overlap before the end of the one before.
std::vector<Range> Windows(std::size_t n) {
  std::vector<Range> out;
  if (n <= kMaxMatchTokens) {
    out.push_back({0, n});
    return out;
  }
  const std::size_t stride = kMaxMatchTokens - kMatchWindowOverlap;
  for (std::size_t lo = 0;; lo += stride) {
    const std::size_t hi = std::min(n, lo + kMaxMatchTokens);
    out.push_back({lo, hi});
    if (hi == n) break;
  }
  return out;
}

struct Run {
  std::size_t i = 0;
  std::size_t j = 0;
  std::size_t len = 0;
};

// The rule of the matcher on one window of each list: for every left token not yet used, the
// first unused right start, in ascending order, whose extension reaches the minimum wins. An
// extension reaches it exactly when the first `seed` tokens agree, so only right starts with
// the same seed key are tried.
void MatchWindow(std::span<const algorithm::Token> at, const TokenSeeds& a, Range wa,
                 std::span<const algorithm::Token> bt, const TokenSeeds& b, Range wb, std::vector<Run>& out) {
  const std::size_t seed = a.seed;
  if (seed == 0 || wa.hi - wa.lo < seed || wb.hi - wb.lo < seed) return;
  auto same = [&](std::size_t i, std::size_t j) {
    return a.ids[i] == b.ids[j] && ((a.ids[i] & kHashedId) == 0 || at[i].Text == bt[j].Text);
  };
  const auto& order = b.order;
  const auto& bkeys = b.keys;
  NextFree free_slots(order.size());
  std::vector<char> used_a(wa.hi - wa.lo, 0);
  const std::size_t last_start = wb.hi - seed;  // the last right start whose seed fits the window
  for (std::size_t i = wa.lo; i + seed <= wa.hi; ++i) {
    if (used_a[i - wa.lo]) continue;
    const std::uint64_t key = a.keys[i];
    std::size_t first = b.FirstSlot(key);
    if (first == TokenSeeds::kNoSlot) continue;
    // A key's slots hold its starts in ascending order: skip those before the window.
    if (wb.lo > 0) {
      first = static_cast<std::size_t>(
          std::partition_point(order.begin() + static_cast<std::ptrdiff_t>(first), order.end(),
                               [&](std::uint32_t st) { return bkeys[st] == key && st < wb.lo; }) -
          order.begin());
    }
    for (std::size_t s = free_slots.Find(first); s < order.size(); s = free_slots.Find(s + 1)) {
      const std::size_t j = order[s];
      if (bkeys[j] != key || j > last_start) break;
      bool seeded = true;
      for (std::size_t t = 0; t < seed && seeded; ++t) seeded = same(i + t, j + t);
      if (!seeded) continue;  // a key collision, not a match
      std::size_t len = seed;
      while (i + len < wa.hi && j + len < wb.hi && same(i + len, j + len)) ++len;
      out.push_back({i, j, len});
      for (std::size_t t = i; t < i + len; ++t) used_a[t - wa.lo] = 1;
      for (std::size_t t = j; t < j + len && t < bkeys.size(); ++t) free_slots.Remove(b.slotOf[t]);
      break;
    }
  }
}

}  // namespace

std::string TextCheckEngine::tokensToText(std::span<const algorithm::Token> tokens) {
  std::string out;
  if (tokens.empty()) return out;
  out.append(tokens[0].Text);
  for (std::size_t t = 1; t < tokens.size(); ++t) out.append(LastCharacter(tokens[t].Text));
  return out;
}

TextMatchBlock TextCheckEngine::extendMatch(std::span<const algorithm::Token> a,
                                            std::span<const algorithm::Token> b, int i, int j) const {
  std::size_t len = 0;
  const auto ui = static_cast<std::size_t>(i);
  const auto uj = static_cast<std::size_t>(j);
  while (ui + len < a.size() && uj + len < b.size() && a[ui + len].Text == b[uj + len].Text) ++len;
  if (len == 0) len = 1;  // the seed pair comes from the index, so it always matches
  TextMatchBlock blk;
  blk.LeftText = tokensToText(a.subspan(ui, std::min(len, a.size() - ui)));
  blk.RightText = tokensToText(b.subspan(uj, std::min(len, b.size() - uj)));
  blk.LeftPos = a[ui].Position;
  blk.RightPos = b[uj].Position;
  blk.MatchWords = Config.WindowSize() + static_cast<int>(len) - 1;
  blk.Similarity = 1.0;
  return blk;
}

namespace {

std::size_t TableSlot(std::uint64_t key, std::size_t mask) {
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> 20) & mask;
}

}  // namespace

std::uint32_t TokenSeeds::FirstSlot(std::uint64_t key) const {
  if (tableKeys.empty()) return kNoSlot;
  const std::size_t mask = tableKeys.size() - 1;
  for (std::size_t t = TableSlot(key, mask);; t = (t + 1) & mask) {
    if (tableSlots[t] == kNoSlot) return kNoSlot;
    if (tableKeys[t] == key) return tableSlots[t];
  }
}

std::size_t TextCheckEngine::seedLength() const {
  return static_cast<std::size_t>(std::max(1, Config.MinMatchWords - Config.WindowSize() + 1));
}

TokenSeeds TextCheckEngine::buildSeeds(std::span<const algorithm::Token> tokens) const {
  TokenSeeds s;
  s.seed = seedLength();
  s.ids.resize(tokens.size());
  for (std::size_t t = 0; t < tokens.size(); ++t) s.ids[t] = TokenId(tokens[t].Text);
  s.keys = WindowKeys(s.ids, s.seed);
  s.order.resize(s.keys.size());
  for (std::size_t k = 0; k < s.order.size(); ++k) s.order[k] = static_cast<std::uint32_t>(k);
  std::sort(s.order.begin(), s.order.end(), [&](std::uint32_t x, std::uint32_t y) {
    return s.keys[x] != s.keys[y] ? s.keys[x] < s.keys[y] : x < y;
  });
  s.slotOf.resize(s.order.size());
  for (std::size_t k = 0; k < s.order.size(); ++k) s.slotOf[s.order[k]] = static_cast<std::uint32_t>(k);
  if (!s.order.empty()) {
    std::size_t size = 16;
    while (size < 2 * s.order.size()) size *= 2;
    s.tableKeys.assign(size, 0);
    s.tableSlots.assign(size, TokenSeeds::kNoSlot);
    const std::size_t mask = size - 1;
    for (std::size_t k = 0; k < s.order.size(); ++k) {
      const std::uint64_t key = s.keys[s.order[k]];
      if (k > 0 && s.keys[s.order[k - 1]] == key) continue;  // only a key's first slot
      std::size_t t = TableSlot(key, mask);
      while (s.tableSlots[t] != TokenSeeds::kNoSlot) t = (t + 1) & mask;
      s.tableKeys[t] = key;
      s.tableSlots[t] = static_cast<std::uint32_t>(k);
    }
  }
  return s;
}

std::vector<TextMatchBlock> TextCheckEngine::matchTokens(std::span<const algorithm::Token> a, const TokenSeeds& sa,
                                                         std::span<const algorithm::Token> b,
                                                         const TokenSeeds& sb) const {
  std::vector<TextMatchBlock> blocks;
  if (a.empty() || b.empty() || sa.seed != sb.seed) return blocks;
  std::vector<Run> runs;
  for (const Range& wa : Windows(a.size())) {
    for (const Range& wb : Windows(b.size())) MatchWindow(a, sa, wa, b, sb, wb, runs);
  }
  const int n = Config.WindowSize();
  blocks.reserve(runs.size());
  for (const Run& r : runs) {
    TextMatchBlock blk;
    blk.LeftText = tokensToText(a.subspan(r.i, r.len));
    blk.RightText = tokensToText(b.subspan(r.j, r.len));
    blk.LeftPos = a[r.i].Position;
    blk.RightPos = b[r.j].Position;
    blk.MatchWords = n + static_cast<int>(r.len) - 1;
    blk.Similarity = 1.0;
    blocks.push_back(std::move(blk));
  }
  return blocks;
}

std::vector<TextMatchBlock> TextCheckEngine::findMatchBlocks(std::span<const algorithm::Token> a,
                                                             std::span<const algorithm::Token> b) const {
  if (a.empty() || b.empty()) return {};
  return matchTokens(a, buildSeeds(a), b, buildSeeds(b));
}

std::pair<std::vector<TextMatchBlock>, double> TextCheckEngine::checkSimHash(
    std::span<const algorithm::Token> left, std::span<const algorithm::Token> right) const {
  const int d = algorithm::SimHash::HammingDistance(simhash.Calculate(left), simhash.Calculate(right));
  std::vector<TextMatchBlock> blocks = findMatchBlocks(left, right);
  const double sim = blocks.empty() ? 0 : 1 - static_cast<double>(d) / 64;
  return {std::move(blocks), sim};
}

}  // namespace veltrane::check
