// The key ring's key derivation, against published vectors and OpenSSL's own PBKDF2.
#include "storage/pbkdf2.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "common/hash.h"

namespace veltrane::storage {
namespace {

// Runs OpenSSL's derivation with the same four inputs. Password and salt go in with explicit
// lengths, so zero bytes inside them count. The check is an EXPECT because an ASSERT cannot be
// used in a function that returns a value; after a failure the buffer is still returned.
std::string OpensslPbkdf2(const std::string& password, const std::string& salt, int iterations, std::size_t length) {
  // OpenSSL writes straight into this buffer, so it must have its full size beforehand.
  std::string out(length, '\0');
  EXPECT_EQ(PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                              reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                              iterations, EVP_sha256(), static_cast<int>(length),
                              reinterpret_cast<unsigned char*>(out.data())),
            1);
  return out;
}

TEST(Pbkdf2Test, PublishedVectors) {
  struct Case {
    std::string password, salt;
    int iterations;
    std::string hex;
  };
  // RFC 7914, section 11.
  const Case cases[] = {
      {"passwd", "salt", 1,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
       "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
      {"Password", "NaCl", 80000,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
       "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
  };
  for (const Case& c : cases) {
    // The wanted length follows from the expected text: 128 hex digits / 2 = 64 bytes, which is
    // two SHA-256 outputs. The second line of each vector therefore checks the second derived
    // block.
    EXPECT_EQ(common::HexEncode(Pbkdf2HmacSha256(c.password, c.salt, c.iterations, c.hex.size() / 2)), c.hex)
        << c.password << " " << c.iterations;
  }
}

// The key ring written by earlier builds must still open: every shape of password, salt and
// length gives OpenSSL's bytes, a machine identity over the full count of rounds included.
TEST(Pbkdf2Test, SameBytesAsOpenssl) {
  struct Case {
    const char* what;
    std::string password, salt;
    int iterations;
    std::size_t length;
  };
  // The length 16 is needed because the first byte is zero: built from the bare literal, the
  // string would end there and the salt would be empty.
  const std::string salt16 = std::string("\x00\x9f\xff\x10\x7f\x80\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a", 16);
  // The sizes sit around the limits of HMAC-SHA256, with a 64-byte key block and a 32-byte output.
  // Length 20 cuts the first block short, 64 fills two, and 65 needs a third block for one byte.
  const Case cases[] = {
      {"machine identity, key ring rounds", "3d1219c7c4c5404aaa1f6d2a48adfda4\n", salt16, 200000, 32},
      {"empty password", "", salt16, 3, 32},
      {"empty salt", "pw", "", 3, 32},
      {"password of one block", std::string(64, 'k'), salt16, 2, 32},
      {"password over one block is hashed first", std::string(65, 'k'), salt16, 2, 32},
      {"binary password", std::string("\x00\xff\x00", 3), salt16, 2, 32},
      {"one round", "pw", salt16, 1, 32},
      {"part of a block", "pw", salt16, 5, 20},
      {"two blocks", "pw", salt16, 5, 64},
      {"two blocks and a byte", "pw", salt16, 5, 65},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(common::HexEncode(Pbkdf2HmacSha256(c.password, c.salt, c.iterations, c.length)),
              common::HexEncode(OpensslPbkdf2(c.password, c.salt, c.iterations, c.length)))
        << c.what;
  }
}

}  // namespace
}  // namespace veltrane::storage
