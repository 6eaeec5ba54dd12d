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

// The distinct token texts in first-seen order: a repeated text cannot lower any minimum.
// Worth it only when each text is hashed K times one seed at a time.
std::vector<std::string_view> DistinctTexts(std::span<const Token> tokens) {
  std::size_t cap = 16;
  while (cap < tokens.size() * 2) cap <<= 1;
  std::vector<std::string_view> slots(cap);
  std::vector<bool> used(cap, false);
  std::vector<std::string_view> out;
  out.reserve(tokens.size());
  for (const Token& t : tokens) {
    std::size_t i = Fnv1a64(t.Text) & (cap - 1);
    while (used[i] && slots[i] != t.Text) i = (i + 1) & (cap - 1);
    if (used[i]) continue;
    used[i] = true;
    slots[i] = t.Text;
    out.push_back(t.Text);
  }
  return out;
}

}  // namespace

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
  std::vector<std::string_view> texts;
  if (detail::BestMinHashKernelIsVector()) {
    texts.reserve(tokens.size());
    for (const Token& t : tokens) texts.push_back(t.Text);
  } else {
    texts = DistinctTexts(tokens);
  }
  detail::BestMinHashKernel()(texts, states_.data(), sig.Signatures.data(), k);
  return sig;
}

MinHash NewMinHash(int k) {
  if (k <= 0) k = 128;
  std::vector<std::uint64_t> seeds(static_cast<std::size_t>(k));
  for (auto& s : seeds) s = DrawSeed();
  return MinHash(std::move(seeds));
}

}  // namespace veltrane::algorithm
