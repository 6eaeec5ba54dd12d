#include "algorithm/minhash_kernels.h"

#include <algorithm>
#include <vector>

#include "algorithm/fnv.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace veltrane::algorithm::detail {
namespace {

// Texts that begin alike share the hash states of their common prefix: the states after each
// of the first kDepth bytes of the previous text are kept, one row of K per byte, and the next
// text starts from the row where the two part. Correct in any order; sorted input shares most.
constexpr std::size_t kDepth = 32;

struct PrefixWalk {
  PrefixWalk(const std::uint64_t* states, std::size_t k) : k(k), stack((kDepth + 1) * k) {
    std::copy(states, states + k, stack.begin());
  }

  // For the next text: false when it equals the previous one (nothing to do); otherwise
  // `from` is the first byte whose states must be computed.
  bool Next(std::string_view text, std::size_t& from) {
    std::size_t lcp = 0;
    const std::size_t limit = std::min(text.size(), prev.size());
    while (lcp < limit && text[lcp] == prev[lcp]) ++lcp;
    if (have_prev && lcp == text.size() && lcp == prev.size()) return false;
    from = std::min({lcp, kDepth, text.size()});
    prev = text;
    have_prev = true;
    return true;
  }

  std::uint64_t* Row(std::size_t depth) { return stack.data() + depth * k; }

  std::size_t k;
  std::vector<std::uint64_t> stack;
  std::string_view prev;
  bool have_prev = false;
};

}  // namespace

void MinHashKernelScalar(std::span<const std::string_view> texts, const std::uint64_t* states,
                         std::uint64_t* mins, std::size_t k) {
  constexpr std::size_t kChunk = 16;
  PrefixWalk walk(states, k);
  std::uint64_t h[kChunk];
  for (std::string_view text : texts) {
    std::size_t from;
    if (!walk.Next(text, from)) continue;
    const std::size_t kept = std::min(text.size(), kDepth);
    // Seeds in the inner loop: independent chains instead of one long dependent one.
    for (std::size_t base = 0; base < k; base += kChunk) {
      const std::size_t n = std::min(kChunk, k - base);
      std::copy_n(walk.Row(from) + base, n, h);
      for (std::size_t d = from; d < text.size(); ++d) {
        const auto b = static_cast<std::uint64_t>(static_cast<unsigned char>(text[d]));
        for (std::size_t j = 0; j < n; ++j) h[j] = (h[j] ^ b) * kFnvPrime;
        if (d < kept) std::copy_n(h, n, walk.Row(d + 1) + base);
      }
      for (std::size_t j = 0; j < n; ++j) mins[base + j] = std::min(mins[base + j], h[j]);
    }
  }
}

#if defined(__x86_64__)
namespace {

// Fast enough that the prefix rows would cost more than they save: every text is hashed whole.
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
  PrefixWalk walk(states, full);
  for (std::string_view text : texts) {
    std::size_t from;
    if (!walk.Next(text, from)) continue;
    const std::size_t kept = std::min(text.size(), kDepth);
    for (std::size_t base = 0; base < full; base += 32) {
      __m256i h[8];
#pragma GCC unroll 8
      for (int r = 0; r < 8; ++r) {
        h[r] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(walk.Row(from) + base + 4 * r));
      }
      for (std::size_t d = from; d < text.size(); ++d) {
        const __m256i b = _mm256_set1_epi64x(static_cast<unsigned char>(text[d]));
#pragma GCC unroll 8
        for (int r = 0; r < 8; ++r) h[r] = MulPrime(_mm256_xor_si256(h[r], b));
        if (d < kept) {
#pragma GCC unroll 8
          for (int r = 0; r < 8; ++r) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(walk.Row(d + 1) + base + 4 * r), h[r]);
          }
        }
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

}  // namespace veltrane::algorithm::detail
