// The cipher against the published reference vectors, component by component and whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/hash.h"
#include "storage/adiantum.h"
#include "storage/adiantum_primitives.h"

namespace veltrane::storage {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Two digits become one byte, so "0aff" gives 10 and 255. The bound i + 1 < size drops an odd last
// digit, and empty text gives no bytes, which is how an empty message or tweak arrives here. A
// pair that starts with no hex digit makes std::stoi throw.
Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::string ToHex(const std::uint8_t* p, std::size_t n) {
  return common::HexEncode(std::string_view(reinterpret_cast<const char*>(p), n));
}
std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }

nlohmann::json LoadVectors(const std::string& name) {
  const std::string path = std::string(VELTRANE_SOURCE_DIR) + "/tests/storage/testdata/adiantum/" + name;
  std::ifstream in(path);
  // EXPECT is used because ASSERT cannot return from a function that has a result. With a missing
  // file the text stays empty and the parser throws, so the path printed here explains the
  // exception that follows.
  EXPECT_TRUE(in.good()) << path;
  std::stringstream ss;
  ss << in.rdbuf();
  return nlohmann::json::parse(ss.str());
}

TEST(AdiantumVectors, XChaCha12KeystreamAtEachBlockOffset) {
  const auto vectors = LoadVectors("XChaCha12_32.json");
  ASSERT_FALSE(vectors.empty());
  // Counts the inner tests, since the emptiness check above covers just the outer list: vectors
  // with empty "tests" arrays would otherwise pass without a single comparison.
  int checked = 0;
  for (const auto& v : vectors) {
    const Bytes key = FromHex(v["input"]["key_hex"]);
    const Bytes nonce = FromHex(v["input"]["nonce_hex"]);
    for (const auto& t : v["tests"]) {
      const std::string want = t["result_hex"];
      // XOR into zeros leaves the keystream itself, which is what the vectors list. The buffer
      // takes its length from the expected text, two digits to a byte.
      Bytes stream(want.size() / 2, 0);
      adiantum::XChaCha12Xor(key.data(), nonce.data(), t["input"]["offset"].get<std::uint64_t>(),
                             stream.data(), stream.size());
      EXPECT_EQ(ToHex(stream), want) << v["description"] << " offset " << t["input"]["offset"];
      ++checked;
    }
  }
  EXPECT_EQ(checked, 25);
}

TEST(AdiantumVectors, NhOverWholeAndShortChunks) {
  const auto vectors = LoadVectors("NH.json");
  ASSERT_EQ(vectors.size(), 15u);
  for (const auto& v : vectors) {
    const Bytes key = FromHex(v["input"]["key_hex"]);
    const Bytes msg = FromHex(v["input"]["message_hex"]);
    // NhHash receives the key as a bare pointer without a length, so a vector with a key of
    // another size must stop the test before the call.
    ASSERT_EQ(key.size(), adiantum::kNhKeySize);
    std::uint8_t out[adiantum::kNhOutputSize];
    adiantum::NhHash(key.data(), msg.data(), msg.size(), out);
    // sizeof gives the full digest length because out is an array here; through a pointer it would
    // give the pointer's size.
    EXPECT_EQ(ToHex(out, sizeof out), v["hash_hex"]) << v["description"] << " len " << msg.size();
  }
}

TEST(AdiantumVectors, NhPoly1305IncludingPaddedTails) {
  const auto vectors = LoadVectors("NHPoly1305.json");
  ASSERT_EQ(vectors.size(), 30u);
  for (const auto& v : vectors) {
    const Bytes key = FromHex(v["input"]["key_hex"]);
    const Bytes msg = FromHex(v["input"]["message_hex"]);
    std::uint8_t out[16];
    adiantum::NhPoly1305(key.data(), msg.data(), msg.size(), out);
    EXPECT_EQ(ToHex(out, sizeof out), v["hash_hex"]) << v["description"] << " len " << msg.size();
  }
}

TEST(AdiantumVectors, Poly1305WithMask) {
  const auto vectors = LoadVectors("Poly1305.json");
  ASSERT_EQ(vectors.size(), 20u);
  for (const auto& v : vectors) {
    // The two halves of a Poly1305 key come as separate fields: r is the multiplier, s the mask
    // added at the end.
    const Bytes r = FromHex(v["input"]["key_hex"]);
    const Bytes s = FromHex(v["input"]["mask_hex"]);
    const Bytes msg = FromHex(v["input"]["message_hex"]);
    std::uint8_t out[16];
    adiantum::Poly1305Mac(r.data(), s.data(), msg.data(), msg.size(), out);
    EXPECT_EQ(ToHex(out, sizeof out), v["mac_hex"]) << v["description"] << " len " << msg.size();
  }
}

TEST(AdiantumVectors, EveryPublishedVectorEncryptsAndDecrypts) {
  const auto vectors = LoadVectors("Adiantum_XChaCha12_32_AES256.json");
  ASSERT_EQ(vectors.size(), 180u);
  for (const auto& v : vectors) {
    const Bytes key = FromHex(v["input"]["key_hex"]);
    const Bytes tweak = FromHex(v["input"]["tweak_hex"]);
    const Bytes plain = FromHex(v["plaintext_hex"]);
    // The span below has a fixed extent of 32, so the key's length has to be proved before the
    // span is built over its data.
    ASSERT_EQ(key.size(), Adiantum::kKeySize);
    Adiantum cipher(std::span<const std::uint8_t, 32>(key.data(), 32));
    // Encrypt and Decrypt work in place. The copy keeps plain intact for the comparison after the
    // round trip.
    Bytes data = plain;
    cipher.Encrypt(tweak, data);
    EXPECT_EQ(ToHex(data), v["ciphertext_hex"])
        << v["description"] << " tweak " << tweak.size() << " len " << plain.size();
    // Takes the bytes Encrypt has just produced, not the published ciphertext, so the round trip
    // is still tested when the comparison above fails.
    cipher.Decrypt(tweak, data);
    EXPECT_EQ(data, plain) << v["description"];
  }
}

// The database's exact use: a 4096-byte page, its file offset as an 8-byte little-endian tweak.
TEST(AdiantumPages, OffsetTweakedPagesMatchKnownCiphertexts) {
  Bytes key(32);
  for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(i);
  Bytes pattern(4096);
  // Starts 3, 10, 17 and wraps at i = 37, where 262 becomes 6. As 7 is odd, each run of 256 bytes
  // holds every value once, and the page repeats that run 16 times.
  for (int i = 0; i < 4096; ++i) pattern[i] = static_cast<std::uint8_t>((7 * i + 3) % 256);
  struct Case {
    std::uint64_t offset;
    Bytes plain;
    std::string head;
    std::string sha256;
  };
  // The first two cases share their plain text and differ in offset; the third keeps offset 0 and
  // changes the plain text. So both inputs are seen to matter.
  const Case cases[] = {
      {0, pattern, "410b47ab5a4c413d50924493d2dd7ccd",
       "0ab45595fc69828e5a807580157f9267ac8465d30a81bf9d07e8574db00b99ff"},
      {4096, pattern, "b8e3b400d35312ba7686fa4cd43b5975",
       "6c2814fcc81f70b778babcbcd8f1cc81ae97286db7332ec2c25c18196afd57e0"},
      {0, Bytes(4096, 0), "c4814efbdda73095407a0de8faff7ccf",
       "6d15594db8d625b720437bb4d46b7432a48d75d1e7d009626e0dfd8255349c4d"},
  };
  Adiantum cipher(std::span<const std::uint8_t, 32>(key.data(), 32));
  for (const Case& c : cases) {
    std::uint8_t tweak[8];
    // Lowest byte first: 4096 is 0x1000 and gives 00 10 followed by six zeros.
    for (int i = 0; i < 8; ++i) tweak[i] = static_cast<std::uint8_t>(c.offset >> (8 * i));
    Bytes data = c.plain;
    cipher.Encrypt(tweak, data);
    // The first 16 bytes make a mismatch readable at a glance, while the hash below covers the
    // whole page.
    EXPECT_EQ(ToHex(data.data(), 16), c.head) << c.offset;
    EXPECT_EQ(common::Sha256Hex(std::string_view(reinterpret_cast<const char*>(data.data()), data.size())),
              c.sha256)
        << c.offset;
    cipher.Decrypt(tweak, data);
    EXPECT_EQ(data, c.plain);
  }
  // The offset alone separates equal pages.
  Bytes at0 = pattern, at4096 = pattern;
  // The same little-endian form written out by hand: 0x10 in the second byte is 4096, and the
  // bytes not listed are zero.
  const std::uint8_t tweak0[8] = {0}, tweak4096[8] = {0x00, 0x10};
  cipher.Encrypt(tweak0, at0);
  cipher.Encrypt(tweak4096, at4096);
  EXPECT_NE(at0, at4096);
}

}  // namespace
}  // namespace veltrane::storage
