// PBKDF2 (RFC 8018) with HMAC-SHA256, the derivation of the key ring's key-encryption key.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace veltrane::storage {

// `length` bytes derived from `password` and `salt` over `iterations` rounds (at least 1).
// The same bytes as OpenSSL's PKCS5_PBKDF2_HMAC with SHA-256.
std::string Pbkdf2HmacSha256(std::string_view password, std::string_view salt, int iterations,
                             std::size_t length);

}  // namespace veltrane::storage
