// The encoding of a plain-text file without a byte-order mark, from its head: UTF-8 (also with
// a few stray bad bytes), the Chinese code pages GBK, GB18030 and Big5, told apart by how
// much of the common Chinese text each reading gives, and UTF-16 written without a mark.
#pragma once

#include <string_view>

#include "common/error.h"
#include "parser/text_decoder.h"

namespace veltrane::parser {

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
