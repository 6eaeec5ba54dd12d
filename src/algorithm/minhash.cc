#include "algorithm/minhash.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <random>

#include "algorithm/fnv.h"
#include "algorithm/minhash_kernels.h"

namespace veltrane::algorithm {
namespace {

std::uint64_t DrawSeed() {
  static std::mutex mu;
  static std::mt19937_64 generator(static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count()));
  std::lock_guard lock(mu);
  return generator();
}

}  // namespace

namespace detail {

// The token texts ordered by their first five bytes, so that texts with a common beginning
// (and repeats) mostly stand next to each other; the order changes no minimum.
std::vector<std::string_view> PrefixOrder(std::span<const Token> tokens) {
  std::vector<std::string_view> out;
  out.reserve(tokens.size());
  constexpr std::size_t kIndexBits = 24;
  if (tokens.size() >= (std::size_t{1} << kIndexBits)) {
    for (const Token& t : tokens) out.push_back(t.Text);
    return out;
  }
  // key (40 bits) above the token's index (24 bits); a byte-wise radix sort on the key.
  std::vector<std::uint64_t> keys(tokens.size()), tmp(tokens.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string_view t = tokens[i].Text;
    std::uint64_t key = 0;
    for (std::size_t b = 0; b < 5; ++b) key = (key << 8) | (b < t.size() ? static_cast<unsigned char>(t[b]) : 0u);
    keys[i] = (key << kIndexBits) | i;
  }
  for (int pass = 0; pass < 5; ++pass) {
    const int shift = static_cast<int>(kIndexBits) + 8 * pass;
    std::size_t count[257] = {};
    for (std::uint64_t k : keys) ++count[((k >> shift) & 0xFF) + 1];
    for (int d = 0; d < 256; ++d) count[d + 1] += count[d];
    for (std::uint64_t k : keys) tmp[count[(k >> shift) & 0xFF]++] = k;
    keys.swap(tmp);
  }
  for (std::uint64_t k : keys) out.push_back(tokens[k & ((std::uint64_t{1} << kIndexBits) - 1)].Text);
  return out;
}

}  // namespace detail

MinHash::MinHash(std::vector<std::uint64_t> seeds) : seeds_(std::move(seeds)) {
  states_.reserve(seeds_.size());
  for (std::uint64_t s : seeds_) states_.push_back(Fnv1a64Word(s, kFnvOffsetBasis));
}

std::uint64_t MinHash::HashWithSeed(std::string_view text, std::uint64_t seed) {
  return Fnv1a64(text, Fnv1a64Word(seed, kFnvOffsetBasis));
}

MinHashSignature MinHash::Compute(std::span<const Token> tokens) const {
  const std::size_t k = seeds_.size();
  MinHashSignature sig{std::vector<std::uint64_t>(k, std::numeric_limits<std::uint64_t>::max()),
                       static_cast<int>(k)};
  if (tokens.empty() || k == 0) return sig;
  const detail::MinHashKernel kernel = detail::BestMinHashKernel();
  std::vector<std::string_view> texts;
  if (kernel == detail::MinHashKernelAvx512()) {
    // Eight seeds per instruction outrun the sort: it would cost more than the work it saves.
    texts.reserve(tokens.size());
    for (const Token& t : tokens) texts.push_back(t.Text);
  } else {
    texts = detail::PrefixOrder(tokens);
  }
  kernel(texts, states_.data(), sig.Signatures.data(), k);
  return sig;
}

MinHash NewMinHash(int k) {
  if (k <= 0) k = 128;
  std::vector<std::uint64_t> seeds(static_cast<std::size_t>(k));
  for (auto& s : seeds) s = DrawSeed();
  return MinHash(std::move(seeds));
}

MinHash NewFixedMinHash(int k) {
  if (k <= 0) k = 128;
  std::vector<std::uint64_t> seeds(static_cast<std::size_t>(k));
  std::uint64_t state = 0x243F6A8885A308D3ULL;
  for (auto& s : seeds) {  // splitmix64: well-spread seeds from a counter
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    s = z ^ (z >> 31);
  }
  return MinHash(std::move(seeds));
}

}  // namespace veltrane::algorithm
