// The encoding of a plain-text file without a byte-order mark, from its head: UTF-8 (also with
// a few stray bad bytes), the Chinese code pages GBK, GB18030 and Big5 and the Japanese
// Shift-JIS, told apart by how much of the common Chinese (or kana) each reading gives, and
// UTF-16 written without a mark.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.h"
#include "parser/text_decoder.h"

namespace veltrane::parser {

// How well a text reads in one encoding, from its characters: common Chinese characters and
// kana count for it; bytes that decode to nothing, control characters, and private-use or
// unassigned code points (which GBK gives for Big5's punctuation) count three times against
// it, rare characters a little.
class ReadingTally {
 public:
  void Add(std::string_view utf8);
  void Add(const std::u32string& runes);

  std::size_t common() const { return common_; }
  // U+FFFD and control characters other than TAB, LF, VT, FF and CR: what no text holds.
  std::size_t non_text() const { return non_text_; }
  std::size_t chars() const { return chars_; }
  double score() const;
  // Text with at most a few stray bytes (Latin-1 letters in ASCII text, a damaged GBK pair, a
  // DOS end-of-file mark, a short file cut inside its last character), not binary bytes.
  bool IsText() const;

 private:
  void Add(char32_t r);
  std::size_t chars_ = 0, common_ = 0, rare_ = 0, bad_ = 0, non_text_ = 0;
};

// The encoding to read the file in, given the guess for its head (`sample`, cut off by the
// block size when `sample_is_full`): the guess while the head reads as text in it, a few stray
// bytes allowed; else UTF-16 without a mark where one byte order is clearly right; else a
// refusal, since the bytes are no text in any encoding the reader knows.
// The guess for a head of bytes (`sample`, cut off by the block size when `sample_is_full`),
// confirmed as below; a refusal when no encoding reads it as text.
common::Result<TextEncoding> guessTextEncoding(std::string_view sample, bool sample_is_full);

common::Result<TextEncoding> confirmTextEncoding(std::string_view sample, bool sample_is_full,
                                                 TextEncoding guess);

}  // namespace veltrane::parser
