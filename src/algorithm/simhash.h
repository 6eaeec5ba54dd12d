// 64-bit similarity hash of a token list: near texts give hashes a few bits apart.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "algorithm/ngram_tokenizer.h"

namespace veltrane::algorithm {

struct SimHashPair {
  std::uint64_t Hash1 = 0;
  std::uint64_t Hash2 = 0;
  int Distance = 0;
  double Similarity = 0;
  std::string Level;  // "high", "medium", "low" or "none"
};

struct SimHashPairResult {
  std::string DocID1;
  std::string DocID2;
  int Distance = 0;
  double Similarity = 0;
};

class SimHash {
 public:
  // A bit size below 1 is read as 64, so that Similarity never divides by zero.
  explicit SimHash(int bit_size = 64) : bitSize(bit_size < 1 ? 64 : bit_size) {}

  int BitSize() const { return bitSize; }

  // Every token votes its Weight for the bits set in its FNV-1a hash and against the others;
  // a bit is set when its vote is strictly positive. 0 for an empty list.
  std::uint64_t Calculate(std::span<const Token> tokens) const;
  std::uint64_t CalculateWithString(std::string_view text, const NGramTokenizer& tokenizer) const;

  // FNV-1a 64-bit of the text's bytes.
  static std::uint64_t Hash(std::string_view text);

  static int HammingDistance(std::uint64_t a, std::uint64_t b);
  double Similarity(std::uint64_t a, std::uint64_t b) const;
  bool IsSimilar(std::uint64_t a, std::uint64_t b, int max_distance) const;
  // 0..3 "high", 4..6 "medium", 7..10 "low", more "none".
  std::string GetSimilarityLevel(std::uint64_t a, std::uint64_t b) const;
  SimHashPair Compare(std::uint64_t a, std::uint64_t b) const;
  // Every unordered pair of documents within max_distance, in the map's key order.
  std::vector<SimHashPairResult> FindSimilarPairs(const std::map<std::string, std::uint64_t>& hashes,
                                                  int max_distance) const;

  // Lower-case hexadecimal without leading zeros; "0" for 0.
  static std::string ToHexString(std::uint64_t hash);
  // Reads hexadecimal digits, the last sixteen counting; any other character gives 0. Never fails.
  static std::uint64_t FromHexString(std::string_view text);

 private:
  int bitSize;
};

inline SimHash NewSimHash(int bit_size) { return SimHash(bit_size); }

}  // namespace veltrane::algorithm
