/*
 * Lets the hashes of a token list vote on each bit of one 64-bit fingerprint, and compares
 * fingerprints by the number of differing bits. Calculate takes a fast integer count when every
 * weight is 1.0 and a floating-point sum otherwise. Similarity, the levels and the pair search all
 * rest on HammingDistance. The object's one piece of state, the bit size, limits the bits that
 * Calculate sets and is the divisor in Similarity.
 */
#include "algorithm/simhash.h"

#include <array>
#include <bit>

#include <fmt/format.h>

#include "algorithm/fnv.h"

namespace veltrane::algorithm {
namespace {

// spread[b] has byte k set to bit k of b: adding it counts eight bits at once in byte lanes.
constexpr std::array<std::uint64_t, 256> MakeSpread() {
  // For b = 5, bits 0 and 2 put a 1 in bytes 0 and 2, so the entry is 0x10001.
  std::array<std::uint64_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    std::uint64_t v = 0;
    for (int k = 0; k < 8; ++k) v |= static_cast<std::uint64_t>((b >> k) & 1) << (8 * k);
    t[b] = v;
  }
  return t;
}
constexpr auto kSpread = MakeSpread();

// With unit weights every vote is a sum of ±1.0, exact in a double, so counting set bits gives
// the same signs as summing the floating-point votes.
std::uint64_t CalculateUnitWeights(std::span<const Token> tokens, int bits) {
  // ones[j] ends as the number of hashes with bit j set; lanes[i] holds the running counts for
  // bits 8i to 8i+7 until flush moves them over.
  std::array<std::uint64_t, 64> ones{};
  std::array<std::uint64_t, 8> lanes{};
  int pending = 0;
  auto flush = [&] {
    for (int i = 0; i < 8; ++i) {
      for (int k = 0; k < 8; ++k) ones[8 * i + k] += (lanes[i] >> (8 * k)) & 0xFF;
      lanes[i] = 0;
    }
    pending = 0;
  };
  auto count = [&](std::uint64_t h) {
    for (int i = 0; i < 8; ++i) lanes[i] += kSpread[(h >> (8 * i)) & 0xFF];
    // One more addition could carry into the neighbouring lane and spoil its count.
    if (++pending == 255) flush();  // a byte lane holds at most 255
  };
  std::size_t t = 0;
  // Four hashes side by side when the texts are equally long, as n-grams mostly are: each
  // hash is one long chain of multiplications, four chains keep the multiplier busy.
  for (; t + 4 <= tokens.size(); t += 4) {
    const std::string_view a = tokens[t].Text, b = tokens[t + 1].Text, c = tokens[t + 2].Text,
                           d = tokens[t + 3].Text;
    if (a.size() != b.size() || a.size() != c.size() || a.size() != d.size()) {
      // The joint loop below indexes all four texts by the length of a, so a mixed group is hashed
      // singly; continue still advances by four.
      for (int i = 0; i < 4; ++i) count(Fnv1a64(tokens[t + i].Text));
      continue;
    }
    std::uint64_t ha = kFnvOffsetBasis, hb = ha, hc = ha, hd = ha;
    for (std::size_t i = 0; i < a.size(); ++i) {
      // The cast stops bytes from 0x80 up being sign-extended into the high bits. The result must
      // equal Fnv1a64, which hashes the other tokens.
      ha = (ha ^ static_cast<unsigned char>(a[i])) * kFnvPrime;
      hb = (hb ^ static_cast<unsigned char>(b[i])) * kFnvPrime;
      hc = (hc ^ static_cast<unsigned char>(c[i])) * kFnvPrime;
      hd = (hd ^ static_cast<unsigned char>(d[i])) * kFnvPrime;
    }
    count(ha);
    count(hb);
    count(hc);
    count(hd);
  }
  for (; t < tokens.size(); ++t) count(Fnv1a64(tokens[t].Text));
  // Up to 254 hashes may still be waiting in the lanes.
  flush();
  const std::uint64_t total = tokens.size();
  std::uint64_t result = 0;
  for (int j = 0; j < bits && j < 64; ++j) {
    // The vote is ones minus (total - ones). Of 4 tokens, 3 with the bit give 6 > 4 and set it; a
    // 2:2 tie gives 4 > 4 and leaves it clear.
    if (2 * ones[j] > total) result |= std::uint64_t{1} << j;
  }
  return result;
}

std::uint64_t CalculateWeighted(std::span<const Token> tokens, int bits) {
  std::array<double, 64> votes{};
  const int used = bits < 64 ? bits : 64;
  for (const Token& t : tokens) {
    const std::uint64_t h = Fnv1a64(t.Text);
    for (int j = 0; j < used; ++j) {
      if ((h >> j) & 1) {
        votes[j] += t.Weight;
      } else {
        votes[j] -= t.Weight;
      }
    }
  }
  std::uint64_t result = 0;
  for (int j = 0; j < used; ++j) {
    if (votes[j] > 0) result |= std::uint64_t{1} << j;
  }
  return result;
}

}  // namespace

std::uint64_t SimHash::Calculate(std::span<const Token> tokens) const {
  if (tokens.empty()) return 0;
  // A single other weight sends the whole list to the floating-point sum, as the integer count
  // ignores weights.
  for (const Token& t : tokens) {
    if (t.Weight != 1.0) return CalculateWeighted(tokens, bitSize);
  }
  return CalculateUnitWeights(tokens, bitSize);
}

std::uint64_t SimHash::CalculateWithString(std::string_view text, const NGramTokenizer& tokenizer) const {
  return Calculate(tokenizer.Tokenize(text));
}

std::uint64_t SimHash::Hash(std::string_view text) { return Fnv1a64(text); }

int SimHash::HammingDistance(std::uint64_t a, std::uint64_t b) { return std::popcount(a ^ b); }

// At 64 bits a distance of 16 gives 0.75. The result stays within 0 to 1 when neither hash has
// bits set at or above bitSize.
double SimHash::Similarity(std::uint64_t a, std::uint64_t b) const {
  return 1.0 - static_cast<double>(HammingDistance(a, b)) / static_cast<double>(bitSize);
}

bool SimHash::IsSimilar(std::uint64_t a, std::uint64_t b, int max_distance) const {
  return HammingDistance(a, b) <= max_distance;
}

std::string SimHash::GetSimilarityLevel(std::uint64_t a, std::uint64_t b) const {
  const int d = HammingDistance(a, b);
  if (d <= 3) return "high";
  if (d <= 6) return "medium";
  if (d <= 10) return "low";
  return "none";
}

SimHashPair SimHash::Compare(std::uint64_t a, std::uint64_t b) const {
  return SimHashPair{a, b, HammingDistance(a, b), Similarity(a, b), GetSimilarityLevel(a, b)};
}

std::vector<SimHashPairResult> SimHash::FindSimilarPairs(const std::map<std::string, std::uint64_t>& hashes,
                                                         int max_distance) const {
  std::vector<SimHashPairResult> out;
  for (auto i = hashes.begin(); i != hashes.end(); ++i) {
    // Starting after i lists a pair once and keeps a document from being paired with itself.
    for (auto j = std::next(i); j != hashes.end(); ++j) {
      const int d = HammingDistance(i->second, j->second);
      if (d <= max_distance) out.push_back({i->first, j->first, d, Similarity(i->second, j->second)});
    }
  }
  return out;
}

std::string SimHash::ToHexString(std::uint64_t hash) { return fmt::format("{:x}", hash); }

std::uint64_t SimHash::FromHexString(std::string_view text) {
  std::uint64_t v = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      // Digits already read are dropped too: "0x1f" gives 0 because of the x, while "1f" gives 31.
      return 0;
    }
    v = (v << 4) | static_cast<std::uint64_t>(digit);
  }
  return v;
}

}  // namespace veltrane::algorithm
