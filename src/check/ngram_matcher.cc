// Seed-and-extend matching of the two texts' n-gram lists.
#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "check/text_check_engine.h"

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

// Keys of every window of `len` consecutive ids; equal windows have equal keys.
std::vector<std::uint64_t> WindowKeys(const std::vector<std::uint32_t>& ids, std::size_t len) {
  std::vector<std::uint64_t> keys;
  if (ids.size() < len) return keys;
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

// The matcher of the rule (first unused right occurrence, in ascending order, whose extension
// reaches MinMatchWords) without trying occurrences that cannot reach it: an extension reaches
// it exactly when the first max(1, MinMatchWords - N + 1) tokens agree, so the right windows of
// that many tokens are indexed instead of single tokens.
std::vector<TextMatchBlock> TextCheckEngine::findMatchBlocks(std::span<const algorithm::Token> a,
                                                             std::span<const algorithm::Token> b) const {
  std::vector<TextMatchBlock> blocks;
  if (a.empty() || b.empty() || a.size() > kLargeTextChars || b.size() > kLargeTextChars) return blocks;

  std::unordered_map<std::string_view, std::uint32_t> intern;
  intern.reserve(b.size());
  std::vector<std::uint32_t> ib(b.size());
  for (std::size_t j = 0; j < b.size(); ++j) {
    ib[j] = intern.try_emplace(b[j].Text, static_cast<std::uint32_t>(intern.size() + 1)).first->second;
  }
  std::vector<std::uint32_t> ia(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto it = intern.find(a[i].Text);
    ia[i] = it == intern.end() ? 0 : it->second;  // 0: absent from the right text
  }

  const int n = Config.WindowSize();
  const auto seed = static_cast<std::size_t>(std::max(1, Config.MinMatchWords - n + 1));
  if (seed > a.size() || seed > b.size()) return blocks;
  const std::vector<std::uint64_t> bkeys = WindowKeys(ib, seed);
  const std::vector<std::uint64_t> akeys = WindowKeys(ia, seed);

  // Right windows ordered by key, then by start: each key's starts ascend.
  std::vector<std::uint32_t> order(bkeys.size());
  for (std::size_t s = 0; s < order.size(); ++s) order[s] = static_cast<std::uint32_t>(s);
  std::sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
    return bkeys[x] != bkeys[y] ? bkeys[x] < bkeys[y] : x < y;
  });
  std::vector<std::uint32_t> slot_of(bkeys.size());
  for (std::size_t s = 0; s < order.size(); ++s) slot_of[order[s]] = static_cast<std::uint32_t>(s);
  NextFree free_slots(order.size());
  std::vector<char> used_a(a.size(), 0);

  for (std::size_t i = 0; i + seed <= a.size(); ++i) {
    if (used_a[i] || ia[i] == 0) continue;
    const std::uint64_t key = akeys[i];
    const auto first = std::partition_point(order.begin(), order.end(),
                                            [&](std::uint32_t s) { return bkeys[s] < key; });
    const auto end = static_cast<std::size_t>(
        std::partition_point(first, order.end(), [&](std::uint32_t s) { return bkeys[s] == key; }) -
        order.begin());
    for (std::size_t s = free_slots.Find(static_cast<std::size_t>(first - order.begin())); s < end;
         s = free_slots.Find(s + 1)) {
      const std::size_t j = order[s];
      if (!std::equal(ia.begin() + static_cast<std::ptrdiff_t>(i), ia.begin() + static_cast<std::ptrdiff_t>(i + seed),
                      ib.begin() + static_cast<std::ptrdiff_t>(j))) {
        continue;  // a key collision, not a match
      }
      std::size_t len = seed;
      while (i + len < a.size() && j + len < b.size() && ia[i + len] == ib[j + len]) ++len;
      TextMatchBlock blk;
      blk.LeftText = tokensToText(a.subspan(i, len));
      blk.RightText = tokensToText(b.subspan(j, len));
      blk.LeftPos = a[i].Position;
      blk.RightPos = b[j].Position;
      blk.MatchWords = n + static_cast<int>(len) - 1;
      blk.Similarity = 1.0;
      blocks.push_back(std::move(blk));
      for (std::size_t t = i; t < i + len; ++t) used_a[t] = 1;
      for (std::size_t t = j; t < j + len && t < bkeys.size(); ++t) free_slots.Remove(slot_of[t]);
      break;
    }
  }
  return blocks;
}

std::pair<std::vector<TextMatchBlock>, double> TextCheckEngine::checkSimHash(
    std::span<const algorithm::Token> left, std::span<const algorithm::Token> right) const {
  const int d = algorithm::SimHash::HammingDistance(simhash.Calculate(left), simhash.Calculate(right));
  std::vector<TextMatchBlock> blocks = findMatchBlocks(left, right);
  const double sim = blocks.empty() ? 0 : 1 - static_cast<double>(d) / 64;
  return {std::move(blocks), sim};
}

}  // namespace veltrane::check
