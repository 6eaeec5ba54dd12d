// OpenSSL's own PBKDF2 copies its HMAC contexts on every round, and each copy allocates: the
// key ring's 200000 rounds made 800000 allocations at every start of the program, which under
// the address sanitizer cost a second and a half a process. Here the two keyed hash states are
// plain structures, copied by assignment, so a round allocates nothing.
//
// The structure-based SHA-256 interface is marked deprecated in OpenSSL 3 but still provided;
// it is the only one whose state can be copied without an allocation.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "storage/pbkdf2.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace veltrane::storage {
namespace {

constexpr std::size_t kBlockSize = SHA256_CBLOCK;    // 64
constexpr std::size_t kDigestSize = SHA256_DIGEST_LENGTH;  // 32
using Digest = std::array<unsigned char, kDigestSize>;

// The hash states after the key's inner and outer pad blocks (RFC 2104), reused every round.
class HmacSha256 {
 public:
  explicit HmacSha256(std::string_view key) {
    std::array<unsigned char, kBlockSize> block{};
    if (key.size() > kBlockSize) {
      SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), block.data());
    } else {
      std::copy(key.begin(), key.end(), block.begin());
    }
    std::array<unsigned char, kBlockSize> pad{};
    for (std::size_t i = 0; i < kBlockSize; ++i) pad[i] = block[i] ^ 0x36;
    SHA256_Init(&inner_);
    SHA256_Update(&inner_, pad.data(), pad.size());
    for (std::size_t i = 0; i < kBlockSize; ++i) pad[i] = block[i] ^ 0x5c;
    SHA256_Init(&outer_);
    SHA256_Update(&outer_, pad.data(), pad.size());
    OPENSSL_cleanse(block.data(), block.size());
    OPENSSL_cleanse(pad.data(), pad.size());
  }
  HmacSha256(const HmacSha256&) = delete;
  HmacSha256& operator=(const HmacSha256&) = delete;
  ~HmacSha256() {
    OPENSSL_cleanse(&inner_, sizeof inner_);
    OPENSSL_cleanse(&outer_, sizeof outer_);
  }

  // HMAC over the concatenation of `first` and `second`.
  Digest Mac(const unsigned char* first, std::size_t first_size, const unsigned char* second = nullptr,
             std::size_t second_size = 0) const {
    SHA256_CTX ctx = inner_;
    SHA256_Update(&ctx, first, first_size);
    if (second_size > 0) SHA256_Update(&ctx, second, second_size);
    Digest inner_digest;
    SHA256_Final(inner_digest.data(), &ctx);
    ctx = outer_;
    SHA256_Update(&ctx, inner_digest.data(), inner_digest.size());
    Digest mac;
    SHA256_Final(mac.data(), &ctx);
    OPENSSL_cleanse(&ctx, sizeof ctx);
    OPENSSL_cleanse(inner_digest.data(), inner_digest.size());
    return mac;
  }

 private:
  SHA256_CTX inner_;
  SHA256_CTX outer_;
};

}  // namespace

std::string Pbkdf2HmacSha256(std::string_view password, std::string_view salt, int iterations,
                             std::size_t length) {
  const HmacSha256 hmac(password);
  std::string out;
  out.reserve(length);
  for (std::uint32_t block = 1; out.size() < length; ++block) {
    const std::array<unsigned char, 4> index{static_cast<unsigned char>(block >> 24),
                                             static_cast<unsigned char>(block >> 16),
                                             static_cast<unsigned char>(block >> 8),
                                             static_cast<unsigned char>(block)};
    Digest u = hmac.Mac(reinterpret_cast<const unsigned char*>(salt.data()), salt.size(), index.data(),
                        index.size());
    Digest t = u;
    for (int round = 1; round < iterations; ++round) {
      u = hmac.Mac(u.data(), u.size());
      for (std::size_t i = 0; i < kDigestSize; ++i) t[i] ^= u[i];
    }
    out.append(reinterpret_cast<const char*>(t.data()), std::min(kDigestSize, length - out.size()));
    OPENSSL_cleanse(u.data(), u.size());
    OPENSSL_cleanse(t.data(), t.size());
  }
  return out;
}

}  // namespace veltrane::storage
