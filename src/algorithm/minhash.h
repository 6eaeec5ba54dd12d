// MinHash signatures of a document's n-grams: equal values estimate shared n-grams.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "algorithm/ngram_tokenizer.h"

namespace veltrane::algorithm {

struct MinHashSignature {
  std::vector<std::uint64_t> Signatures;  // the K minima, in seed order
  int K = 0;
};

class MinHash {
 public:
  // K = seeds.size(); signatures are only comparable between the same seeds.
  explicit MinHash(std::vector<std::uint64_t> seeds);

  int K() const { return static_cast<int>(seeds_.size()); }
  const std::vector<std::uint64_t>& Seeds() const { return seeds_; }

  // Per seed, the smallest seeded hash of any token's text; all bits set for no tokens.
  MinHashSignature Compute(std::span<const Token> tokens) const;

  // FNV-1a 64-bit over the seed's eight bytes (least significant first), then the text.
  static std::uint64_t HashWithSeed(std::string_view text, std::uint64_t seed);

 private:
  std::vector<std::uint64_t> seeds_;
  std::vector<std::uint64_t> states_;  // the hash state after each seed's bytes
};

// K = k (128 when k <= 0) seeds drawn from the process's generator, which is seeded from the
// clock once and may be drawn from by any thread.
MinHash NewMinHash(int k);

// K = k (128 when k <= 0) seeds from one fixed sequence: the same texts give the same
// signatures, and so the same LSH buckets, in every run.
MinHash NewFixedMinHash(int k);

}  // namespace veltrane::algorithm
