/*
 * Computes digests in one call over data held in memory. Digest returns raw bytes, which may
 * include zero bytes, and the Hex variants pass them through HexEncode.
 */
#include "common/hash.h"

#include <openssl/evp.h>

namespace veltrane::common {
namespace {

std::string Digest(const EVP_MD* md, std::string_view data) {
  // Sized for OpenSSL's largest digest; `len` receives the length actually used, so one helper
  // serves both algorithms.
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
  return std::string(reinterpret_cast<const char*>(out), len);
}

}  // namespace

std::string HexEncode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    // The high half comes first: byte 0xAF gives "af".
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

std::string Md5(std::string_view data) { return Digest(EVP_md5(), data); }
std::string Md5Hex(std::string_view data) { return HexEncode(Md5(data)); }
std::string Sha256(std::string_view data) { return Digest(EVP_sha256(), data); }
std::string Sha256Hex(std::string_view data) { return HexEncode(Sha256(data)); }

}  // namespace veltrane::common
