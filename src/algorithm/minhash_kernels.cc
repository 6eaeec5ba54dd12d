#include "algorithm/minhash_kernels.h"

#include <algorithm>

#include "algorithm/fnv.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace veltrane::algorithm::detail {

void MinHashKernelScalar(std::span<const std::string_view> texts, const std::uint64_t* states,
                         std::uint64_t* mins, std::size_t k) {
  constexpr std::size_t kChunk = 16;
  std::uint64_t h[kChunk];
  for (std::string_view text : texts) {
    // Seeds in the inner loop: independent chains instead of one long dependent one.
    for (std::size_t base = 0; base < k; base += kChunk) {
      const std::size_t n = std::min(kChunk, k - base);
      std::copy(states + base, states + base + n, h);
      for (char c : text) {
        const auto b = static_cast<std::uint64_t>(static_cast<unsigned char>(c));
        for (std::size_t j = 0; j < n; ++j) h[j] = (h[j] ^ b) * kFnvPrime;
      }
      for (std::size_t j = 0; j < n; ++j) mins[base + j] = std::min(mins[base + j], h[j]);
    }
  }
}

#if defined(__x86_64__)
namespace {

__attribute__((target("avx512f,avx512dq"))) void Avx512(std::span<const std::string_view> texts,
                                                        const std::uint64_t* states, std::uint64_t* mins,
                                                        std::size_t k) {
  const __m512i prime = _mm512_set1_epi64(static_cast<long long>(kFnvPrime));
  const std::size_t full = k / 64 * 64;
  for (std::string_view text : texts) {
    // 64 seeds at a time, held in eight registers while the text's bytes go through.
    for (std::size_t base = 0; base < full; base += 64) {
      __m512i h[8];
#pragma GCC unroll 8
      for (int r = 0; r < 8; ++r) h[r] = _mm512_loadu_si512(states + base + 8 * r);
      for (char c : text) {
        const __m512i b = _mm512_set1_epi64(static_cast<unsigned char>(c));
#pragma GCC unroll 8
        for (int r = 0; r < 8; ++r) h[r] = _mm512_mullo_epi64(_mm512_xor_si512(h[r], b), prime);
      }
#pragma GCC unroll 8
      for (int r = 0; r < 8; ++r) {
        std::uint64_t* m = mins + base + 8 * r;
        const __m512i old = _mm512_loadu_si512(m);
        // The masked form: the plain one trips a false uninitialised warning in GCC 12's header.
        _mm512_storeu_si512(m, _mm512_mask_min_epu64(old, static_cast<__mmask8>(0xFF), old, h[r]));
      }
    }
  }
  if (full < k) MinHashKernelScalar(texts, states + full, mins + full, k - full);
}

// AVX2 has no 64-bit multiply; the prime is 2^40 + 0x1b3, so h * prime is (h << 40) plus the
// two 32-bit halves of h times 0x1b3.
__attribute__((target("avx2"))) inline __m256i MulPrime(__m256i x) {
  const __m256i c = _mm256_set1_epi64x(0x1b3);
  const __m256i lo = _mm256_mul_epu32(x, c);
  const __m256i hi = _mm256_mul_epu32(_mm256_srli_epi64(x, 32), c);
  return _mm256_add_epi64(_mm256_add_epi64(lo, _mm256_slli_epi64(hi, 32)), _mm256_slli_epi64(x, 40));
}

__attribute__((target("avx2"))) void Avx2(std::span<const std::string_view> texts, const std::uint64_t* states,
                                          std::uint64_t* mins, std::size_t k) {
  const __m256i sign = _mm256_set1_epi64x(static_cast<long long>(0x8000000000000000ULL));
  const std::size_t full = k / 32 * 32;
  for (std::string_view text : texts) {
    for (std::size_t base = 0; base < full; base += 32) {
      __m256i h[8];
#pragma GCC unroll 8
      for (int r = 0; r < 8; ++r) h[r] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(states + base + 4 * r));
      for (char c : text) {
        const __m256i b = _mm256_set1_epi64x(static_cast<unsigned char>(c));
#pragma GCC unroll 8
        for (int r = 0; r < 8; ++r) h[r] = MulPrime(_mm256_xor_si256(h[r], b));
      }
#pragma GCC unroll 8
      for (int r = 0; r < 8; ++r) {
        auto* m = reinterpret_cast<__m256i*>(mins + base + 4 * r);
        const __m256i old = _mm256_loadu_si256(m);
        // Unsigned order through the signed compare: flip the top bits first.
        const __m256i old_greater =
            _mm256_cmpgt_epi64(_mm256_xor_si256(old, sign), _mm256_xor_si256(h[r], sign));
        _mm256_storeu_si256(m, _mm256_blendv_epi8(old, h[r], old_greater));
      }
    }
  }
  if (full < k) MinHashKernelScalar(texts, states + full, mins + full, k - full);
}

}  // namespace

MinHashKernel MinHashKernelAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? &Avx2 : nullptr;
}

MinHashKernel MinHashKernelAvx512() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq")) return &Avx512;
  return nullptr;
}
#else
MinHashKernel MinHashKernelAvx2() { return nullptr; }
MinHashKernel MinHashKernelAvx512() { return nullptr; }
#endif

MinHashKernel BestMinHashKernel() {
  static const MinHashKernel best = [] {
    if (MinHashKernel k = MinHashKernelAvx512()) return k;
    if (MinHashKernel k = MinHashKernelAvx2()) return k;
    return static_cast<MinHashKernel>(&MinHashKernelScalar);
  }();
  return best;
}

bool BestMinHashKernelIsVector() { return BestMinHashKernel() != static_cast<MinHashKernel>(&MinHashKernelScalar); }

}  // namespace veltrane::algorithm::detail
