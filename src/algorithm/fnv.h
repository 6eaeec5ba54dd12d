// FNV-1a 64-bit, the one hash of the engine's votes, seeded signatures and bucket keys.
#pragma once

#include <cstdint>
#include <string_view>

namespace veltrane::algorithm {

inline constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

// Continues the hash `h` over `bytes`; start from kFnvOffsetBasis for a fresh hash.
constexpr std::uint64_t Fnv1a64(std::string_view bytes, std::uint64_t h = kFnvOffsetBasis) {
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= kFnvPrime;
  }
  return h;
}

// Continues the hash over the eight bytes of `v`, least significant first.
constexpr std::uint64_t Fnv1a64Word(std::uint64_t v, std::uint64_t h) {
  for (int i = 0; i < 8; ++i) {
    h ^= (v >> (8 * i)) & 0xFF;
    h *= kFnvPrime;
  }
  return h;
}

}  // namespace veltrane::algorithm
