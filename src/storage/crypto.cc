/*
 * Seals and opens two stored forms with AES-GCM, ENCv1 text strings and EIMG pictures, both on top
 * of Seal and Open. Each seal draws a fresh random nonce and stores it in front of the ciphertext,
 * with the tag behind, so opening needs nothing but the key and the stored bytes. The two differ
 * when opening fails: AesCipher reports an error, while ImageCrypto hands the input back. The
 * picture key is not the data key itself but a hash of it with a fixed label.
 */
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "common/hash.h"
#include "common/json_writer.h"
#include "storage/crypto.h"
#include "storage/hex.h"

namespace veltrane::storage {
namespace {

using common::Fail;
using common::FailWrap;
using common::Result;

constexpr std::string_view kEncPrefix = "ENCv1:";
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::string_view kImageMagic("EIMG\x01", 5);
// Part of every stored picture's key: it must never change.
constexpr std::string_view kImageKeyLabel = "veltrane-image-key-label-v1";
// Catches an edit that changes the label's length; one of the same length would still compile and
// leave stored pictures unreadable.
static_assert(kImageKeyLabel.size() == 27);

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// The default branch takes any other size as 256-bit, so sizes must be checked beforehand:
// newCipher admits 16, 24 or 32 bytes, and a picture key has 32.
const EVP_CIPHER* GcmFor(std::size_t key_size) {
  switch (key_size) {
    case 16: return EVP_aes_128_gcm();
    case 24: return EVP_aes_192_gcm();
    default: return EVP_aes_256_gcm();
  }
}

const unsigned char* U(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* U(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// Seals `plain` into out[offset...]: ciphertext then tag. `out` is already sized.
bool Seal(std::string_view key, std::string_view nonce, std::string_view plain, std::string& out, std::size_t offset) {
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), GcmFor(key.size()), nullptr, U(key), U(nonce)) != 1) return false;
  if (!plain.empty() &&
      EVP_EncryptUpdate(ctx.get(), U(out) + offset, &len, U(plain), static_cast<int>(plain.size())) != 1) {
    return false;
  }
  // In GCM this writes no further bytes, but the tag can be fetched only after it.
  if (EVP_EncryptFinal_ex(ctx.get(), U(out) + offset + plain.size(), &len) != 1) return false;
  return EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, U(out) + offset + plain.size()) == 1;
}

// Opens ciphertext || tag; false on any failure, authentication included.
bool Open(std::string_view key, std::string_view nonce, std::string_view sealed, std::string& plain) {
  if (sealed.size() < kTagSize) return false;
  const std::string_view body = sealed.substr(0, sealed.size() - kTagSize);
  // A copy, because EVP_CIPHER_CTX_ctrl takes a non-const pointer.
  std::string tag(sealed.substr(body.size()));
  plain.assign(body.size(), '\0');
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), GcmFor(key.size()), nullptr, U(key), U(nonce)) != 1) return false;
  if (!body.empty() && EVP_DecryptUpdate(ctx.get(), U(plain), &len, U(body), static_cast<int>(body.size())) != 1) {
    return false;
  }
  // The expected tag must be set before the final call, which does the comparison.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1) return false;
  return EVP_DecryptFinal_ex(ctx.get(), U(plain) + body.size(), &len) == 1;
}

// Empty means the random source failed, and callers must stop there: a nonce used twice under one
// key breaks GCM.
std::string Nonce() {
  std::string nonce(kNonceSize, '\0');
  if (RAND_bytes(U(nonce), static_cast<int>(nonce.size())) != 1) return {};
  return nonce;
}

}  // namespace

Result<std::string> Base64Decode(std::string_view src) { return common::Base64Decode(src); }

// The one way to make an AesCipher with a key of the caller's choice, since the constructor is
// private; GcmFor relies on this length check.
Result<AesCipher> newCipher(std::string_view key) {
  if (key.size() != 16 && key.size() != 24 && key.size() != 32) {
    return Fail(fmt::format("无效的密钥长度 {}，需 16/24/32 字节", key.size()));
  }
  return AesCipher(std::string(key));
}

Result<std::string> AesCipher::Encrypt(std::string_view plain) const {
  if (plain.empty()) return std::string();
  const std::string nonce = Nonce();
  if (nonce.empty()) return FailWrap("生成 nonce 失败", common::Error("crypto/rand: no random bytes available"));
  // Nonce, ciphertext and tag share one buffer. A 32-byte text takes 12 + 32 + 16 = 60 bytes,
  // which is 80 base64 characters, or 86 with the prefix.
  std::string raw(kNonceSize + plain.size() + kTagSize, '\0');
  raw.replace(0, kNonceSize, nonce);
  if (!Seal(key_, nonce, plain, raw, kNonceSize)) return Fail("cipher: encryption failed");
  return std::string(kEncPrefix) +
         common::Base64Encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
}

Result<std::string> AesCipher::Decrypt(std::string_view text) const {
  if (text.empty()) return std::string();
  if (text.size() < kEncPrefix.size() || !text.starts_with(kEncPrefix)) return std::string(text);
  auto raw = Base64Decode(text.substr(kEncPrefix.size()));
  if (!raw) return FailWrap("base64 解码失败", raw.error());
  // Makes sure the nonce can be cut off; a remainder shorter than the tag is refused by Open.
  if (raw->size() < kNonceSize) return Fail("密文数据长度不足");
  std::string plain;
  const std::string_view view(*raw);
  if (!Open(key_, view.substr(0, kNonceSize), view.substr(kNonceSize), plain)) {
    return FailWrap("解密失败", common::Error("cipher: message authentication failed"));
  }
  return plain;
}

// Hashes the label followed by the raw key bytes, 27 + 32 = 59 bytes for a 32-byte data key.
// has_key_ is set last, so an early return leaves an object without a key.
ImageCrypto::ImageCrypto(std::string_view hex_key) {
  auto key = DecodeHex(hex_key);
  if (!key || key->empty()) return;
  std::string digest = common::Sha256(std::string(kImageKeyLabel) + *key);
  OPENSSL_cleanse(key->data(), key->size());
  std::memcpy(key_.data(), digest.data(), key_.size());
  OPENSSL_cleanse(digest.data(), digest.size());
  has_key_ = true;
}

// OPENSSL_cleanse rather than memset, which a compiler may drop for memory that is about to die.
ImageCrypto::~ImageCrypto() { OPENSSL_cleanse(key_.data(), key_.size()); }

std::shared_ptr<const ImageCrypto> InitImageCrypto(std::string_view hex_key) {
  return std::make_shared<const ImageCrypto>(hex_key);
}

Result<std::string> ImageCrypto::EncryptImage(std::string_view data) const {
  if (!has_key_) return Fail("图片加密密钥未设置");
  if (data.empty()) return std::string();
  const std::string nonce = Nonce();
  if (nonce.empty()) return Fail("生成图片加密随机数失败");
  // Magic, nonce, ciphertext and tag: a 100-byte picture becomes 5 + 12 + 100 + 16 = 133 bytes.
  std::string out(kImageMagic.size() + kNonceSize + data.size() + kTagSize, '\0');
  out.replace(0, kImageMagic.size(), kImageMagic);
  out.replace(kImageMagic.size(), kNonceSize, nonce);
  const std::string_view key(reinterpret_cast<const char*>(key_.data()), key_.size());
  if (!Seal(key, nonce, data, out, kImageMagic.size() + kNonceSize)) return Fail("图片加密失败");
  return out;
}

// There is no error result: a caller that must know whether opening worked has to inspect the
// bytes it gets back.
std::string ImageCrypto::DecryptImage(std::string_view data) const {
  if (!has_key_) return std::string(data);
  if (data.size() < kImageMagic.size() || data.substr(0, kImageMagic.size()) != kImageMagic) return std::string(data);
  // Under 18 bytes there is nothing behind the nonce. From 18 to 32 bytes the tag is cut short,
  // Open refuses, and the input comes back as well.
  if (data.size() < kImageMagic.size() + kNonceSize + 1) return std::string(data);
  const std::string_view key(reinterpret_cast<const char*>(key_.data()), key_.size());
  std::string plain;
  if (!Open(key, data.substr(kImageMagic.size(), kNonceSize), data.substr(kImageMagic.size() + kNonceSize), plain)) {
    return std::string(data);
  }
  return plain;
}

}  // namespace veltrane::storage
