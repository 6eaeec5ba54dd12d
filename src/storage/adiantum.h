// Adiantum (XChaCha12, AES-256, NH, Poly1305): a length-preserving tweakable wide-block
// cipher. The database layer encrypts each 4096-byte block with its file offset as the tweak.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <openssl/evp.h>

namespace veltrane::storage {

class Adiantum {
 public:
  static constexpr std::size_t kKeySize = 32;
  static constexpr std::size_t kMinMessage = 16;

  // Derives the subkeys; aborts only if OpenSSL cannot set up AES-256, which it always can.
  explicit Adiantum(std::span<const std::uint8_t, kKeySize> key);
  ~Adiantum();
  Adiantum(const Adiantum&) = delete;
  Adiantum& operator=(const Adiantum&) = delete;

  // In place; `data` holds at least 16 bytes. The object keeps OpenSSL contexts, so one
  // object must not be used by two threads at once.
  void Encrypt(std::span<const std::uint8_t> tweak, std::span<std::uint8_t> data);
  void Decrypt(std::span<const std::uint8_t> tweak, std::span<std::uint8_t> data);

 private:
  // H(T, L) = Poly1305_KT(le128(8|L|) || T) + NHPoly1305_KM(L), mod 2^128.
  void Hash(std::span<const std::uint8_t> tweak, const std::uint8_t* left, std::size_t len,
            std::uint8_t out[16]) const;
  void StreamXor(const std::uint8_t block[16], std::uint8_t* data, std::size_t len) const;

  std::uint8_t key_[kKeySize];
  std::uint8_t tweak_key_[16];
  std::uint8_t message_key_[16 + 1072];  // Poly1305 r, then the NH key
  EVP_CIPHER_CTX* enc_ = nullptr;
  EVP_CIPHER_CTX* dec_ = nullptr;
};

}  // namespace veltrane::storage
