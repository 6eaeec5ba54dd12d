/*
 * Supplies the keystream and the two hash layers that the wide-block cipher is assembled from.
 * XChaCha12Xor turns key and nonce into a fresh state through HChaCha12, then produces keystream
 * four or eight blocks at a time and XORs it into the data. NhPoly1305 shrinks each chunk to 32
 * bytes with NhHash and feeds those to a Poly1305 object, whose Final gives the 16-byte result.
 * Poly1305 buffers incomplete blocks between updates, so the way its input is split does not
 * matter. Loads and stores copy host words directly and so need a little-endian processor.
 */
#include "storage/adiantum_primitives.h"

#include <cstring>

namespace veltrane::storage::adiantum {
namespace {

// Four ChaCha blocks side by side, one per lane; plain SSE2 on x86-64.
typedef std::uint32_t U32x4 __attribute__((vector_size(16)));

constexpr std::uint32_t kSigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
constexpr int kDoubleRounds = 6;  // ChaCha12

inline std::uint32_t Load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;  // little-endian host
}
inline std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void Store32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
inline void Store64(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, 8); }

// `n` must lie in 1..31, because a shift by 32 is undefined.
inline std::uint32_t Rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
template <int N>
inline U32x4 Rotl(U32x4 x) {
  return (x << N) | (x >> (32 - N));
}

// ROT names a template that takes the count as its argument, so one text serves scalars and both
// vector widths. The arguments are evaluated several times and must be plain variables or
// elements.
#define QUARTER(a, b, c, d, ROT) \
  a += b;                        \
  d ^= a;                        \
  d = ROT<16>(d);                \
  c += d;                        \
  b ^= c;                        \
  b = ROT<12>(b);                \
  a += b;                        \
  d ^= a;                        \
  d = ROT<8>(d);                 \
  c += d;                        \
  b ^= c;                        \
  b = ROT<7>(b);

// Gives the scalar rotation the ROT<N>(x) form that QUARTER calls.
template <int N>
inline std::uint32_t RotS(std::uint32_t x) {
  return Rotl(x, N);
}

inline void DoubleRoundsScalar(std::uint32_t x[16]) {
  for (int i = 0; i < kDoubleRounds; ++i) {
    // The first four lines mix the columns of the 4x4 state, the other four its diagonals;
    // together they are two rounds, so six passes make twelve.
    QUARTER(x[0], x[4], x[8], x[12], RotS)
    QUARTER(x[1], x[5], x[9], x[13], RotS)
    QUARTER(x[2], x[6], x[10], x[14], RotS)
    QUARTER(x[3], x[7], x[11], x[15], RotS)
    QUARTER(x[0], x[5], x[10], x[15], RotS)
    QUARTER(x[1], x[6], x[11], x[12], RotS)
    QUARTER(x[2], x[7], x[8], x[13], RotS)
    QUARTER(x[3], x[4], x[9], x[14], RotS)
  }
}

inline void DoubleRoundsVector(U32x4 x[16]) {
  for (int i = 0; i < kDoubleRounds; ++i) {
    QUARTER(x[0], x[4], x[8], x[12], Rotl)
    QUARTER(x[1], x[5], x[9], x[13], Rotl)
    QUARTER(x[2], x[6], x[10], x[14], Rotl)
    QUARTER(x[3], x[7], x[11], x[15], Rotl)
    QUARTER(x[0], x[5], x[10], x[15], Rotl)
    QUARTER(x[1], x[6], x[11], x[12], Rotl)
    QUARTER(x[2], x[7], x[8], x[13], Rotl)
    QUARTER(x[3], x[4], x[9], x[14], Rotl)
  }
}


// Four keystream blocks starting at `counter` into out[256].
void ChaCha12Blocks4(const std::uint32_t in[16], std::uint64_t counter, std::uint8_t out[256]) {
  U32x4 x[16];
  U32x4 init[16];
  for (int i = 0; i < 16; ++i) init[i] = U32x4{in[i], in[i], in[i], in[i]};
  const std::uint64_t c0 = counter, c1 = counter + 1, c2 = counter + 2, c3 = counter + 3;
  // Words 12 and 13 of the input are replaced by the low and high halves of each lane's counter.
  // The additions are done in 64 bits so the carry arrives: from 0xffffffff the low halves are
  // 0xffffffff, 0, 1, 2 and the high ones 0, 1, 1, 1.
  init[12] = U32x4{static_cast<std::uint32_t>(c0), static_cast<std::uint32_t>(c1),
                   static_cast<std::uint32_t>(c2), static_cast<std::uint32_t>(c3)};
  init[13] = U32x4{static_cast<std::uint32_t>(c0 >> 32), static_cast<std::uint32_t>(c1 >> 32),
                   static_cast<std::uint32_t>(c2 >> 32), static_cast<std::uint32_t>(c3 >> 32)};
  for (int i = 0; i < 16; ++i) x[i] = init[i];
  DoubleRoundsVector(x);
  for (int i = 0; i < 16; ++i) x[i] += init[i];
  // Transpose each 4x4 group of words so every vector holds 16 bytes of one block.
  for (int g = 0; g < 4; ++g) {
    const U32x4 a = x[4 * g], b = x[4 * g + 1], c = x[4 * g + 2], d = x[4 * g + 3];
    // Indices 0..3 pick from the first operand and 4..7 from the second. t0 becomes a0 b0 a1 b1
    // and t2 becomes c0 d0 c1 d1, so rows[0] is a0 b0 c0 d0, four successive words of block 0.
    const U32x4 t0 = __builtin_shuffle(a, b, U32x4{0, 4, 1, 5});
    const U32x4 t1 = __builtin_shuffle(a, b, U32x4{2, 6, 3, 7});
    const U32x4 t2 = __builtin_shuffle(c, d, U32x4{0, 4, 1, 5});
    const U32x4 t3 = __builtin_shuffle(c, d, U32x4{2, 6, 3, 7});
    const U32x4 rows[4] = {__builtin_shuffle(t0, t2, U32x4{0, 1, 4, 5}), __builtin_shuffle(t0, t2, U32x4{2, 3, 6, 7}),
                           __builtin_shuffle(t1, t3, U32x4{0, 1, 4, 5}), __builtin_shuffle(t1, t3, U32x4{2, 3, 6, 7})};
    for (int lane = 0; lane < 4; ++lane) std::memcpy(out + lane * 64 + g * 16, &rows[lane], 16);
  }
}

// Eight blocks at once where the processor has AVX2; same arithmetic, wider lanes.
typedef std::uint32_t U32x8 __attribute__((vector_size(32)));

template <int N>
__attribute__((target("avx2"))) inline U32x8 Rotl8(U32x8 x) {
  return (x << N) | (x >> (32 - N));
}

// May run only after a check that the processor has AVX2, which XChaCha12Xor makes. The output
// must equal that of two four-block calls with counters 4 apart.
__attribute__((target("avx2"))) void ChaCha12Blocks8(const std::uint32_t in[16], std::uint64_t counter,
                                                     std::uint8_t out[512]) {
  U32x8 x[16];
  U32x8 init[16];
  for (int i = 0; i < 16; ++i) init[i] = U32x8{in[i], in[i], in[i], in[i], in[i], in[i], in[i], in[i]};
  for (int lane = 0; lane < 8; ++lane) {
    const std::uint64_t c = counter + static_cast<std::uint64_t>(lane);
    init[12][lane] = static_cast<std::uint32_t>(c);
    init[13][lane] = static_cast<std::uint32_t>(c >> 32);
  }
  for (int i = 0; i < 16; ++i) x[i] = init[i];
  for (int r = 0; r < kDoubleRounds; ++r) {
    QUARTER(x[0], x[4], x[8], x[12], Rotl8)
    QUARTER(x[1], x[5], x[9], x[13], Rotl8)
    QUARTER(x[2], x[6], x[10], x[14], Rotl8)
    QUARTER(x[3], x[7], x[11], x[15], Rotl8)
    QUARTER(x[0], x[5], x[10], x[15], Rotl8)
    QUARTER(x[1], x[6], x[11], x[12], Rotl8)
    QUARTER(x[2], x[7], x[8], x[13], Rotl8)
    QUARTER(x[3], x[4], x[9], x[14], Rotl8)
  }
  for (int i = 0; i < 16; ++i) x[i] += init[i];
  for (int lane = 0; lane < 8; ++lane) {
    std::uint32_t block[16];
    for (int i = 0; i < 16; ++i) block[i] = x[i][lane];
    std::memcpy(out + lane * 64, block, 64);
  }
}

#undef QUARTER

void HChaCha12(const std::uint8_t key[32], const std::uint8_t nonce[16], std::uint32_t out[8]) {
  std::uint32_t x[16];
  for (int i = 0; i < 4; ++i) x[i] = kSigma[i];
  for (int i = 0; i < 8; ++i) x[4 + i] = Load32(key + 4 * i);
  for (int i = 0; i < 4; ++i) x[12 + i] = Load32(nonce + 4 * i);
  DoubleRoundsScalar(x);
  // Words 0..3 and 12..15 leave without the initial state being added, unlike in the block
  // functions. They are words rather than bytes, so the caller can have them written straight into
  // its state.
  for (int i = 0; i < 4; ++i) out[i] = x[i];
  for (int i = 0; i < 4; ++i) out[4 + i] = x[12 + i];
}

inline void Xor(std::uint8_t* dst, const std::uint8_t* ks, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) Store64(dst + i, Load64(dst + i) ^ Load64(ks + i));
  for (; i < n; ++i) dst[i] ^= ks[i];
}

// Limbs of 44, 44 and 42 bits make up the 130 bits of a Poly1305 value.
constexpr std::uint64_t kMask44 = 0xfffffffffff;
constexpr std::uint64_t kMask42 = 0x3ffffffffff;
__extension__ typedef unsigned __int128 U128;

}  // namespace

void XChaCha12Xor(const std::uint8_t key[kChaChaKeySize], const std::uint8_t nonce[kXChaChaNonceSize],
                  std::uint64_t counter, std::uint8_t* data, std::size_t len) {
  std::uint32_t state[16];
  for (int i = 0; i < 4; ++i) state[i] = kSigma[i];
  // The first 16 nonce bytes are used up here to make the subkey in words 4..11; the remaining 8
  // go into words 14 and 15.
  HChaCha12(key, nonce, state + 4);
  state[12] = 0;  // counter lanes are filled per group
  state[13] = 0;
  state[14] = Load32(nonce + 16);
  state[15] = Load32(nonce + 20);
  static const bool wide = __builtin_cpu_supports("avx2");
  alignas(32) std::uint8_t ks[512];
  while (len > 0) {
    std::size_t produced = 256;
    // With 256 bytes or fewer left, four blocks are enough. A length of 600 takes one group of
    // eight blocks for 512 bytes, then one of four for the last 88, starting at counter + 8.
    if (wide && len > 256) {
      ChaCha12Blocks8(state, counter, ks);
      produced = 512;
    } else {
      ChaCha12Blocks4(state, counter, ks);
    }
    const std::size_t n = len < produced ? len : produced;
    Xor(data, ks, n);
    data += n;
    len -= n;
    // Only the last group can be used in part, so stepping by whole groups skips no keystream
    // within a call. A message split over two calls has to be cut at a multiple of 64 bytes, with
    // `counter` moved on to match.
    counter += produced / kChaChaBlockSize;
  }
}

void NhHash(const std::uint8_t key[kNhKeySize], const std::uint8_t* msg, std::size_t len,
            std::uint8_t out[kNhOutputSize]) {
  std::uint64_t sum0 = 0, sum1 = 0, sum2 = 0, sum3 = 0;
  // The key slides 16 bytes per 16 message bytes while 64 are read each time; the last step of a
  // full chunk reads key bytes 1008..1071, the end of the key. A tail under 16 bytes would be
  // ignored, so callers round the length up.
  for (std::size_t i = 0; i + 16 <= len; i += 16, key += 16) {
    const std::uint32_t m0 = Load32(msg + i), m1 = Load32(msg + i + 4);
    const std::uint32_t m2 = Load32(msg + i + 8), m3 = Load32(msg + i + 12);
    std::uint32_t k[16];
    for (int j = 0; j < 16; ++j) k[j] = Load32(key + 4 * j);
    auto pass = [&](int o) {
      // Each sum must wrap at 32 bits before it is widened; widening the operands first would
      // change the hash. The products are full 64-bit values and their totals wrap at 2^64.
      return static_cast<std::uint64_t>(m0 + k[o]) * static_cast<std::uint32_t>(m2 + k[o + 2]) +
             static_cast<std::uint64_t>(m1 + k[o + 1]) * static_cast<std::uint32_t>(m3 + k[o + 3]);
    };
    sum0 += pass(0);
    sum1 += pass(4);
    sum2 += pass(8);
    sum3 += pass(12);
  }
  Store64(out, sum0);
  Store64(out + 8, sum1);
  Store64(out + 16, sum2);
  Store64(out + 24, sum3);
}

Poly1305::Poly1305(const std::uint8_t r[16]) {
  const std::uint64_t t0 = Load64(r), t1 = Load64(r + 8);
  // Clamped r in 44/44/42-bit limbs.
  r_[0] = t0 & 0xffc0fffffff;
  // Limb 1 joins the top 20 bits of t0 to the low 24 of t1. The masks also clear the bits that
  // clamping requires to be zero, which keeps the products in Blocks small.
  r_[1] = ((t0 >> 44) | (t1 << 20)) & 0xfffffc0ffff;
  r_[2] = (t1 >> 24) & 0x00ffffffc0f;
  // A product of weight 2^132 is 4 * 2^130, and 2^130 is 5 modulo p, hence the factor 20.
  s_[0] = r_[1] * (5 << 2);
  s_[1] = r_[2] * (5 << 2);
}

void Poly1305::Blocks(const std::uint8_t* m, std::size_t len, std::uint64_t hibit) {
  const std::uint64_t r0 = r_[0], r1 = r_[1], r2 = r_[2], s1 = s_[0], s2 = s_[1];
  std::uint64_t h0 = h_[0], h1 = h_[1], h2 = h_[2];
  for (; len >= kPoly1305BlockSize; len -= kPoly1305BlockSize, m += kPoly1305BlockSize) {
    const std::uint64_t t0 = Load64(m), t1 = Load64(m + 8);
    h0 += t0 & kMask44;
    h1 += ((t0 >> 44) | (t1 << 20)) & kMask44;
    // Limb 2 starts at bit 88, so bit 40 here stands for 2^128.
    h2 += (((t1 >> 24)) & kMask42) | hibit;
    U128 d0 = U128(h0) * r0 + U128(h1) * s2 + U128(h2) * s1;
    U128 d1 = U128(h0) * r1 + U128(h1) * r0 + U128(h2) * s2;
    U128 d2 = U128(h0) * r2 + U128(h1) * r1 + U128(h2) * r0;
    std::uint64_t c = static_cast<std::uint64_t>(d0 >> 44);
    h0 = static_cast<std::uint64_t>(d0) & kMask44;
    d1 += c;
    c = static_cast<std::uint64_t>(d1 >> 44);
    h1 = static_cast<std::uint64_t>(d1) & kMask44;
    d2 += c;
    // What passes bit 42 has weight 2^130 and returns to limb 0 times 5. h1 may end slightly above
    // 44 bits; the wide products have room for that, and Final finishes the carry.
    c = static_cast<std::uint64_t>(d2 >> 42);
    h2 = static_cast<std::uint64_t>(d2) & kMask42;
    h0 += c * 5;
    c = h0 >> 44;
    h0 &= kMask44;
    h1 += c;
  }
  h_[0] = h0;
  h_[1] = h1;
  h_[2] = h2;
}

void Poly1305::Update(const std::uint8_t* data, std::size_t len) {
  constexpr std::uint64_t kHibit = std::uint64_t{1} << 40;  // 2^128 on a full block
  if (buffered_ > 0) {
    // After 10 buffered bytes, an update of 10 gives 6 to complete the block and leaves 4 to be
    // buffered below.
    const std::size_t take = len < kPoly1305BlockSize - buffered_ ? len : kPoly1305BlockSize - buffered_;
    std::memcpy(buffer_ + buffered_, data, take);
    buffered_ += take;
    data += take;
    len -= take;
    if (buffered_ < kPoly1305BlockSize) return;
    Blocks(buffer_, kPoly1305BlockSize, kHibit);
    buffered_ = 0;
  }
  // The mask rounds down to whole blocks and works because the block size is a power of two.
  const std::size_t full = len & ~(kPoly1305BlockSize - 1);
  if (full > 0) Blocks(data, full, kHibit);
  data += full;
  len -= full;
  if (len > 0) {
    std::memcpy(buffer_, data, len);
    buffered_ = len;
  }
}

void Poly1305::Final(std::uint8_t out[16]) {
  if (buffered_ > 0) {
    // A partial block gets a 1 byte after its data instead of the 2^128 bit.
    buffer_[buffered_] = 1;
    // With 8 bytes buffered, byte 8 is the 1 and bytes 9..15 are cleared of older data. The marker
    // makes a short block differ from the same bytes followed by zeros, and the 0 passed to Blocks
    // keeps the usual high bit out.
    std::memset(buffer_ + buffered_ + 1, 0, kPoly1305BlockSize - buffered_ - 1);
    Blocks(buffer_, kPoly1305BlockSize, 0);
    buffered_ = 0;
  }
  std::uint64_t h0 = h_[0], h1 = h_[1], h2 = h_[2];
  // The carry goes round twice, since the times-5 wrap into h0 can set off another one. The value
  // may still be p or more, which the subtraction below settles.
  std::uint64_t c = h1 >> 44;
  h1 &= kMask44;
  h2 += c;
  c = h2 >> 42;
  h2 &= kMask42;
  h0 += c * 5;
  c = h0 >> 44;
  h0 &= kMask44;
  h1 += c;
  c = h1 >> 44;
  h1 &= kMask44;
  h2 += c;
  c = h2 >> 42;
  h2 &= kMask42;
  h0 += c * 5;
  c = h0 >> 44;
  h0 &= kMask44;
  h1 += c;
  // h - p, taken when h >= p.
  std::uint64_t g0 = h0 + 5;
  c = g0 >> 44;
  g0 &= kMask44;
  std::uint64_t g1 = h1 + c;
  c = g1 >> 44;
  g1 &= kMask44;
  // p is 2^130 - 5, so h - p is h + 5 - 2^130, and 2^130 is bit 42 of this limb. If h < p the
  // subtraction wraps and sets bit 63.
  std::uint64_t g2 = h2 + c - (std::uint64_t{1} << 42);
  // Bit 63 set gives 1 - 1 = 0 and keeps h; clear gives 0 - 1, all ones, and takes g. Selecting by
  // mask avoids a branch on secret data.
  const std::uint64_t mask = (g2 >> 63) - 1;  // all ones when g2 did not underflow
  h0 = (h0 & ~mask) | (g0 & mask);
  h1 = (h1 & ~mask) | (g1 & mask);
  h2 = (h2 & ~mask) | (g2 & mask);
  // The low 20 bits of h1 complete `lo` and the other 24 begin `hi`. Shifting h2 by 24 drops its
  // top two bits, which is the reduction modulo 2^128.
  const std::uint64_t lo = h0 | (h1 << 44);
  const std::uint64_t hi = (h1 >> 20) | (h2 << 24);
  Store64(out, lo);
  Store64(out + 8, hi);
}

void Poly1305Mac(const std::uint8_t r[16], const std::uint8_t s[16], const std::uint8_t* msg,
                 std::size_t len, std::uint8_t out[16]) {
  Poly1305 p(r);
  p.Update(msg, len);
  std::uint8_t h[16];
  p.Final(h);
  // The 128-bit addition drops its carry out, as the modulus 2^128 asks.
  const U128 sum = (U128(Load64(h + 8)) << 64 | Load64(h)) + (U128(Load64(s + 8)) << 64 | Load64(s));
  Store64(out, static_cast<std::uint64_t>(sum));
  Store64(out + 8, static_cast<std::uint64_t>(sum >> 64));
}

void NhPoly1305(const std::uint8_t key[16 + kNhKeySize], const std::uint8_t* msg, std::size_t len,
                std::uint8_t out[16]) {
  Poly1305 p(key);
  const std::uint8_t* nh_key = key + 16;
  std::uint8_t nh[kNhOutputSize];
  // A 4080-byte message makes three full chunks and a rest of 1008 bytes. Every chunk uses the
  // same NH key; Poly1305 is what makes their order count. Each 32-byte result is two whole
  // blocks, so Final finds nothing buffered, and an empty message gives 16 zero bytes.
  while (len >= kNhChunkSize) {
    NhHash(nh_key, msg, kNhChunkSize, nh);
    p.Update(nh, sizeof nh);
    msg += kNhChunkSize;
    len -= kNhChunkSize;
  }
  if (len > 0) {
    std::uint8_t chunk[kNhChunkSize] = {};
    std::memcpy(chunk, msg, len);
    // A rest of 20 bytes is hashed as 32, not as a full chunk. Padding alone cannot tell 20 bytes
    // from the same 20 followed by 12 zeros, which is why Adiantum::Hash also hashes the length.
    NhHash(nh_key, chunk, (len + 15) & ~std::size_t{15}, nh);
    p.Update(nh, sizeof nh);
  }
  p.Final(out);
}

}  // namespace veltrane::storage::adiantum
