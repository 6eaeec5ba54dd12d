/*
 * Checks that the streaming decoders give the same text however the input is cut into blocks. GBK
 * is compared with ICU, UTF-8 with a conversion of the whole input, and UTF-16 and special cases
 * with literals. The random tests use fixed seeds, so a failing round can be repeated.
 */
#include "parser/text_decoder.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <random>

#include "common/utf8.h"

namespace veltrane::parser {
namespace {

// ICU's own conversion of the whole input at once, as UTF-8.
std::string IcuGbk(const std::string& in) {
  // ICU calls do nothing once err holds a failure, so the single check after closing covers both
  // opening and converting.
  UErrorCode err = U_ZERO_ERROR;
  UConverter* conv = ucnv_open("GBK", &err);
  std::vector<UChar> u16(in.size() * 2 + 4);
  int32_t n = ucnv_toUChars(conv, u16.data(), static_cast<int32_t>(u16.size()), in.data(),
                            static_cast<int32_t>(in.size()), &err);
  ucnv_close(conv);
  EXPECT_TRUE(U_SUCCESS(err));
  std::string out;
  for (int32_t i = 0; i < n; ++i) {
    char32_t c = u16[static_cast<std::size_t>(i)];
    // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The increment
    // skips the low half.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n)
      c = 0x10000 + ((c - 0xD800) << 10) + (u16[++i] - 0xDC00);
    common::AppendUtf8(out, c);
  }
  return out;
}

// Feeds the input in blocks, then makes an empty final call so that a sequence still waiting for
// bytes is resolved. The block size must not be 0, or the loop would not advance.
std::string Decode(TextEncoding enc, const std::string& in, std::size_t block) {
  auto d = NewTextDecoder(enc);
  EXPECT_TRUE(d.has_value());
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += block)
    (*d)->Decode(std::string_view(in).substr(i, block), false, out);
  (*d)->Decode("", true, out);
  return out;
}

TEST(TextDecoderTest, GbkAgreesWithIcuOnAnyBytesAndBlockSizes) {
  std::mt19937 rng(42);
  for (int round = 0; round < 200; ++round) {
    std::string in(1 + rng() % 300, '\0');
    for (char& c : in) {
      // Mostly high bytes, so lead/trail pairs and bad pairs are frequent.
      unsigned v = rng() % 4 == 0 ? rng() % 0x80 : 0x80 + rng() % 0x80;
      c = static_cast<char>(v);
    }
    std::string want = IcuGbk(in);
    // Inputs have at most 300 bytes, so 4096 passes them whole, while 1 splits every pair.
    for (std::size_t block : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{4096}}) {
      ASSERT_EQ(Decode(TextEncoding::kGbk, in, block), want)
          << "round " << round << " block " << block;
    }
  }
}

TEST(TextDecoderTest, GbkSpecialBytes) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"\xD6\xD0", "中"},
      {"\x80", "\u20AC"},
      {"\x81\x20", "\uFFFD "},  // a bad trail is read again on its own
      {"\xD6", "\uFFFD"},       // a lead byte cut off by the end
      {"a\xD6\xD0\xD6", "a中\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(TextEncoding::kGbk, c.in, 1), c.want);
}

// The UTF-8 decoder gives what the whole input gives at once, wherever blocks cut it, and
// counts each byte it replaced.
TEST(TextDecoderTest, Utf8AgreesWithTheWholeInputOnAnyBlockSizes) {
  std::mt19937 rng(68);
  // Neighbouring pieces can combine: E4 B8 followed by 80 is the valid U+4E00. The expected text
  // therefore comes from the joined input, not from single pieces.
  const std::string pieces[] = {"中", "文", "a", "\n", "\U0002000B", "é", "\xE4\xB8", "\xFF", "\xC0\x80",
                                "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80"};
  for (int round = 0; round < 200; ++round) {
    std::string in;
    for (std::size_t k = 1 + rng() % 40; k > 0; --k) in += pieces[rng() % std::size(pieces)];
    const std::string want = common::ToValidUtf8(in);
    // No piece encodes U+FFFD itself, so each one found in the expected text marks a replacement.
    const auto replacements = [](const std::string& s) {
      std::size_t n = 0;
      for (std::size_t at = s.find("\uFFFD"); at != std::string::npos; at = s.find("\uFFFD", at + 1)) ++n;
      return n;
    };
    for (std::size_t block : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, std::size_t{4096}}) {
      // A new decoder for each block size keeps the replaced() count from carrying over.
      auto d = NewTextDecoder(TextEncoding::kUtf8);
      ASSERT_TRUE(d.has_value());
      std::string out;
      for (std::size_t i = 0; i < in.size(); i += block) (*d)->Decode(std::string_view(in).substr(i, block), false, out);
      (*d)->Decode("", true, out);
      ASSERT_EQ(out, want) << "round " << round << " block " << block;
      EXPECT_EQ((*d)->replaced(), replacements(want)) << "round " << round << " block " << block;
    }
  }
}

TEST(TextDecoderTest, Utf16AcrossBlocks) {
  // The explicit length keeps the NUL bytes, and the literal is split because "a" would otherwise
  // extend the hex escape.
  const std::string le(
      "\xFF\xFE\x3D\xD8\x00\xDE"
      "a\0",
      8);  // BOM, U+1F600, a
  const std::string be(
      "\xFE\xFF\xD8\x3D\xDE\x00\x00"
      "a",
      8);
  // Size 1 also cuts between the two surrogates; size 3 cuts inside the first one.
  for (std::size_t block : {std::size_t{1}, std::size_t{3}, std::size_t{8}}) {
    EXPECT_EQ(Decode(TextEncoding::kUtf16Le, le, block), "\uFEFF\U0001F600a");
    EXPECT_EQ(Decode(TextEncoding::kUtf16Be, be, block), "\uFEFF\U0001F600a");
  }
}

}  // namespace
}  // namespace veltrane::parser
