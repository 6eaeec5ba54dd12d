/*
 * Encrypts and decrypts a buffer in place, keeping its length, with a tweak that makes equal data
 * at different places come out differently. The last 16 bytes are the right block and all before
 * them the left part. A hash of tweak and left part is added to the right block, AES transforms
 * that block, the result seeds a stream over the left part, and a second hash is subtracted. Every
 * subkey is derived once in the constructor.
 */
#include "storage/adiantum.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

#include "storage/adiantum_primitives.h"

namespace veltrane::storage {
namespace {

__extension__ typedef unsigned __int128 U128;

// Byte 0 is the lowest, which relies on a little-endian host; memcpy lets `p` have any alignment.
U128 Load128(const std::uint8_t* p) {
  std::uint64_t lo, hi;
  std::memcpy(&lo, p, 8);
  std::memcpy(&hi, p + 8, 8);
  return (U128(hi) << 64) | lo;
}

void Store128(std::uint8_t* p, U128 v) {
  const std::uint64_t lo = static_cast<std::uint64_t>(v), hi = static_cast<std::uint64_t>(v >> 64);
  std::memcpy(p, &lo, 8);
  std::memcpy(p + 8, &hi, 8);
}

// The caller owns the context. Padding is off because each 16-byte block must give exactly 16
// bytes back at once.
EVP_CIPHER_CTX* NewAesCtx(const std::uint8_t key[32], bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr ||
      EVP_CipherInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
    std::abort();
  }
  return ctx;
}

void AesBlock(EVP_CIPHER_CTX* ctx, std::uint8_t block[16]) {
  int out_len = 0;
  // ECB without padding on one block cannot fail once the context is set up.
  EVP_CipherUpdate(ctx, block, &out_len, block, 16);
}

}  // namespace

Adiantum::Adiantum(std::span<const std::uint8_t, kKeySize> key) {
  std::memcpy(key_, key.data(), kKeySize);
  // Subkeys: the XChaCha12 keystream under K with the nonce 1 || 0^23.
  std::uint8_t derived[32 + 16 + 16 + 1072] = {};
  std::uint8_t nonce[adiantum::kXChaChaNonceSize] = {1};
  // XOR into the zeroed buffer leaves the bare keystream: bytes 0..31 are the AES key, 32..47 the
  // tweak key, 48..1135 the message key. Byte 16 of this nonce is 0 and in StreamXor it is 1, so
  // the two never share a nonce.
  adiantum::XChaCha12Xor(key_, nonce, 0, derived, sizeof derived);
  std::memcpy(tweak_key_, derived + 32, 16);
  std::memcpy(message_key_, derived + 48, sizeof message_key_);
  enc_ = NewAesCtx(derived, true);
  dec_ = NewAesCtx(derived, false);
  OPENSSL_cleanse(derived, sizeof derived);
}

Adiantum::~Adiantum() {
  EVP_CIPHER_CTX_free(enc_);
  EVP_CIPHER_CTX_free(dec_);
  OPENSSL_cleanse(key_, sizeof key_);
  OPENSSL_cleanse(tweak_key_, sizeof tweak_key_);
  OPENSSL_cleanse(message_key_, sizeof message_key_);
}

void Adiantum::Hash(std::span<const std::uint8_t> tweak, const std::uint8_t* left, std::size_t len,
                    std::uint8_t out[16]) const {
  std::uint8_t header[16] = {};
  // A 4096-byte buffer has a left part of 4080 bytes, so 32640 bits.
  const std::uint64_t bits = static_cast<std::uint64_t>(len) * 8;
  std::memcpy(header, &bits, 8);
  adiantum::Poly1305 poly(tweak_key_);
  poly.Update(header, sizeof header);
  poly.Update(tweak.data(), tweak.size());
  std::uint8_t h_tweak[16], h_msg[16];
  poly.Final(h_tweak);
  adiantum::NhPoly1305(message_key_, left, len, h_msg);
  Store128(out, Load128(h_tweak) + Load128(h_msg));
}

void Adiantum::StreamXor(const std::uint8_t block[16], std::uint8_t* data, std::size_t len) const {
  std::uint8_t nonce[adiantum::kXChaChaNonceSize] = {};
  std::memcpy(nonce, block, 16);
  nonce[16] = 1;
  adiantum::XChaCha12Xor(key_, nonce, 0, data, len);
}

void Adiantum::Encrypt(std::span<const std::uint8_t> tweak, std::span<std::uint8_t> data) {
  // Fewer than 16 bytes would make this wrap; with exactly 16 the left part is empty.
  const std::size_t len = data.size() - 16;
  std::uint8_t* left = data.data();
  std::uint8_t* right = data.data() + len;
  std::uint8_t h[16], block[16];
  Hash(tweak, left, len, h);
  Store128(block, Load128(right) + Load128(h));
  AesBlock(enc_, block);
  StreamXor(block, left, len);
  // This hash must cover the left part after the stream, since that is what Decrypt has in hand
  // for its first hash.
  Hash(tweak, left, len, h);
  Store128(right, Load128(block) - Load128(h));
}

void Adiantum::Decrypt(std::span<const std::uint8_t> tweak, std::span<std::uint8_t> data) {
  const std::size_t len = data.size() - 16;
  std::uint8_t* left = data.data();
  std::uint8_t* right = data.data() + len;
  std::uint8_t h[16], block[16];
  Hash(tweak, left, len, h);
  Store128(block, Load128(right) + Load128(h));
  // The stream comes before AES here: its nonce is the block as AES left it in Encrypt, and the
  // next line overwrites that value.
  StreamXor(block, left, len);
  AesBlock(dec_, block);
  Hash(tweak, left, len, h);
  Store128(right, Load128(block) - Load128(h));
}

}  // namespace veltrane::storage
