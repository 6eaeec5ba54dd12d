// The building blocks of the Adiantum wide-block cipher: the XChaCha12 stream, the NH hash,
// an r-only Poly1305 and their NHPoly1305 composition. Exposed so the published vectors can
// check each part of the cipher on its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace veltrane::storage::adiantum {

inline constexpr std::size_t kChaChaKeySize = 32;
inline constexpr std::size_t kXChaChaNonceSize = 24;
inline constexpr std::size_t kChaChaBlockSize = 64;
inline constexpr std::size_t kNhKeySize = 1072;      // 1024-byte chunk plus three pass offsets
inline constexpr std::size_t kNhChunkSize = 1024;
inline constexpr std::size_t kNhOutputSize = 32;
inline constexpr std::size_t kPoly1305BlockSize = 16;

// XORs the XChaCha12 keystream, starting at 64-byte block `counter`, into `data` in place.
void XChaCha12Xor(const std::uint8_t key[kChaChaKeySize], const std::uint8_t nonce[kXChaChaNonceSize],
                  std::uint64_t counter, std::uint8_t* data, std::size_t len);

// NH over one chunk of at most 1024 bytes whose length is a multiple of 16.
void NhHash(const std::uint8_t key[kNhKeySize], const std::uint8_t* msg, std::size_t len,
            std::uint8_t out[kNhOutputSize]);

// Poly1305 evaluated with r alone: h mod p truncated to 128 bits, without adding s.
class Poly1305 {
 public:
  explicit Poly1305(const std::uint8_t r[16]);
  void Update(const std::uint8_t* data, std::size_t len);
  // The 128-bit result, little-endian; the object is not used afterwards.
  void Final(std::uint8_t out[16]);

 private:
  void Blocks(const std::uint8_t* data, std::size_t len, std::uint64_t hibit);

  std::uint64_t r_[3];
  std::uint64_t s_[2];  // r1 and r2 times 20, for the reduction
  std::uint64_t h_[3] = {0, 0, 0};
  std::uint8_t buffer_[kPoly1305BlockSize];
  std::size_t buffered_ = 0;
};

// The classic MAC: r-only Poly1305 plus the mask s, modulo 2^128.
void Poly1305Mac(const std::uint8_t r[16], const std::uint8_t s[16], const std::uint8_t* msg,
                 std::size_t len, std::uint8_t out[16]);

// Poly1305 (key bytes 0..15 as r) over NH (key bytes 16..1087) of each 1024-byte chunk;
// a final partial chunk is zero-padded to a multiple of 16.
void NhPoly1305(const std::uint8_t key[16 + kNhKeySize], const std::uint8_t* msg, std::size_t len,
                std::uint8_t out[16]);

}  // namespace veltrane::storage::adiantum
