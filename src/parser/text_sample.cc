#include "parser/text_sample.h"

#include <unicode/uchar.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "parser/common_hanzi.h"
#include "parser/text_stats.h"
#include "parser/txt_parser.h"

namespace veltrane::parser {

namespace {

// More than one character in ten that is no text, and more than a handful: binary bytes, not a
// text with stray bytes (Latin-1 letters in ASCII text, a damaged GBK pair, a DOS end-of-file
// mark, a short file cut inside its last character).
constexpr double kMaxNonTextShare = 0.1;
constexpr std::size_t kMaxStrayChars = 3;
// A UTF-16 reading may hold a few symbols, Latin or Greek letters besides ASCII and CJK.
constexpr double kMinCommonShare = 0.9;
// So few units that random bytes would pass for UTF-16 text now and then: a quarter of them
// ASCII (the NUL bytes of ASCII text in UTF-16) is rare in random bytes, CJK alone is not.
constexpr std::size_t kMinAsciiUnits = 4;
constexpr std::size_t kMinCjkUnits = 16;

bool IsControl(char32_t r) {
  if (r < 0x20) return r < 0x09 || r > 0x0D;
  return r >= 0x7F && r <= 0x9F;
}

// Japanese text is mostly kana and characters Chinese shares.
bool IsKana(char32_t r) { return (r >= 0x3041 && r <= 0x3096) || (r >= 0x30A1 && r <= 0x30FC); }

bool IsAsciiText(char32_t r) { return r == '\t' || r == '\n' || r == '\r' || (r >= 0x20 && r < 0x7F); }

// The sample without the start of a UTF-8 character that the block size cut off.
std::string_view WithoutCutCharacter(std::string_view s) {
  for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
    auto c = static_cast<unsigned char>(s[s.size() - back]);
    if (c < 0x80) break;
    if (c < 0xC0) continue;
    const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (need > back) s.remove_suffix(back);
    break;
  }
  return s;
}

// The sample's characters; with `cut`, a character the sample's end cut off is left out.
std::u32string Read(std::string_view sample, bool cut, TextEncoding encoding) {
  auto decoder = NewTextDecoder(encoding);
  if (!decoder) return {};
  if (cut && encoding == TextEncoding::kUtf8) sample = WithoutCutCharacter(sample);
  std::string text;
  // Not the last block: a cut-off character stays with the decoder.
  (*decoder)->Decode(sample, !cut, text);
  return common::DecodeUtf8(text);
}

struct Utf16Reading {
  bool plausible = false;
  bool ascii_text = false;  // a quarter of the units ASCII: the NUL bytes of ASCII text
  std::size_t ascii = 0;
};

// The sample read in one byte order. An odd last byte is left out as a cut-off unit: the
// reading gives it U+FFFD, as it does for a file with a mark.
Utf16Reading ReadUtf16(std::string_view sample, TextEncoding order) {
  Utf16Reading out;
  std::size_t chars = 0;
  std::size_t common_chars = 0;
  for (char32_t r : Read(sample, /*cut=*/true, order)) {
    const auto type = static_cast<UCharCategory>(u_charType(static_cast<UChar32>(r)));
    if (r == common::kReplacementChar || IsControl(r) || type == U_UNASSIGNED ||
        type == U_PRIVATE_USE_CHAR || type == U_SURROGATE) {
      return {};
    }
    ++chars;
    if (IsAsciiText(r)) {
      ++out.ascii;
      ++common_chars;
    } else if (isChineseChar(r)) {
      ++common_chars;
    }
  }
  out.ascii_text = out.ascii * 4 >= chars;
  out.plausible = chars >= (out.ascii_text ? kMinAsciiUnits : kMinCjkUnits) &&
                  static_cast<double>(common_chars) >= kMinCommonShare * static_cast<double>(chars);
  return out;
}

// The byte order in which the sample is clearly UTF-16 text: every unit an assigned character
// that is no control, nearly all of them ASCII or CJK, and the other order not as plausible.
std::optional<TextEncoding> Utf16WithoutMark(std::string_view sample) {
  const Utf16Reading le = ReadUtf16(sample, TextEncoding::kUtf16Le);
  const Utf16Reading be = ReadUtf16(sample, TextEncoding::kUtf16Be);
  if (le.plausible != be.plausible) return le.plausible ? TextEncoding::kUtf16Le : TextEncoding::kUtf16Be;
  if (!le.plausible) return std::nullopt;
  // Short ASCII text reads as CJK in the other order too; the order whose units carry the
  // ASCII letters is the one written.
  if (le.ascii_text && be.ascii == 0) return TextEncoding::kUtf16Le;
  if (be.ascii_text && le.ascii == 0) return TextEncoding::kUtf16Be;
  return std::nullopt;
}

struct Reading {
  std::size_t common = 0;
  double score = 0;
};

Reading ReadAs(std::string_view sample, bool sample_is_full, TextEncoding encoding) {
  ReadingTally tally;
  tally.Add(Read(sample, sample_is_full, encoding));
  return {tally.common(), tally.score()};
}

// GB18030's four-byte form (lead, digit, lead, digit), which GBK does not read.
bool HasFourByteSequence(std::string_view s) {
  const auto lead = [](unsigned char c) { return c >= 0x81 && c <= 0xFE; };
  const auto digit = [](unsigned char c) { return c >= 0x30 && c <= 0x39; };
  for (std::size_t i = 0; i + 3 < s.size(); ++i) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data() + i);
    if (lead(p[0]) && digit(p[1]) && lead(p[2]) && digit(p[3])) return true;
  }
  return false;
}

}  // namespace

void ReadingTally::Add(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    char32_t r = c;
    if (c < 0x80) {
      ++i;
    } else {
      const common::DecodedRune d = common::DecodeRune(utf8, i);
      r = d.rune;
      i += d.size;
    }
    Add(r);
  }
}

void ReadingTally::Add(const std::u32string& runes) {
  for (char32_t r : runes) Add(r);
}

void ReadingTally::Add(char32_t r) {
  ++chars_;
  if (r < 0x80) {
    if (IsControl(r)) {
      ++non_text_;
      ++bad_;
    }
    return;
  }
  const auto type = static_cast<UCharCategory>(u_charType(static_cast<UChar32>(r)));
  if (r == common::kReplacementChar || IsControl(r)) {
    ++non_text_;
    ++bad_;
  } else if (type == U_UNASSIGNED || type == U_PRIVATE_USE_CHAR || type == U_SURROGATE) {
    ++bad_;
  } else if (isCommonHanzi(r) || IsKana(r)) {
    ++common_;
  } else {
    ++rare_;
  }
}

double ReadingTally::score() const {
  return static_cast<double>(common_) - 3.0 * static_cast<double>(bad_) - 0.25 * static_cast<double>(rare_);
}

bool ReadingTally::IsText() const {
  return non_text_ <= kMaxStrayChars ||
         static_cast<double>(non_text_) <= kMaxNonTextShare * static_cast<double>(chars_);
}

common::Result<TextEncoding> guessTextEncoding(std::string_view sample, bool sample_is_full) {
  if (isValidUTF8(sample, sample_is_full)) {
    return confirmTextEncoding(sample, sample_is_full, TextEncoding::kUtf8);
  }
  TextEncoding best = TextEncoding::kUtf8;
  double best_score = ReadAs(sample, sample_is_full, best).score;
  std::vector<TextEncoding> double_byte = {TextEncoding::kGbk, TextEncoding::kBig5, TextEncoding::kShiftJis};
  if (HasFourByteSequence(sample)) double_byte.push_back(TextEncoding::kGb18030);
  // Chinese text in UTF-16 also reads as some double-byte text.
  if (auto order = Utf16WithoutMark(sample)) double_byte.push_back(*order);
  for (TextEncoding candidate : double_byte) {
    const Reading r = ReadAs(sample, sample_is_full, candidate);
    // A reading has to give some common Chinese: Latin-1 letters in ASCII text read as rare
    // characters in all of them, and stay bytes.
    if (r.common > 0 && r.score > best_score) {
      best = candidate;
      best_score = r.score;
    }
  }
  return confirmTextEncoding(sample, sample_is_full, best);
}

common::Result<TextEncoding> confirmTextEncoding(std::string_view sample, bool sample_is_full,
                                                 TextEncoding guess) {
  ReadingTally in_guess;
  in_guess.Add(Read(sample, sample_is_full, guess));
  if (in_guess.IsText()) return guess;
  if (auto order = Utf16WithoutMark(sample)) return *order;
  return common::Fail("文件内容不是 UTF-8、GBK 或 UTF-16 编码的文本");
}

}  // namespace veltrane::parser
