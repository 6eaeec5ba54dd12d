// Whether the head of a plain-text file is text in the encoding guessed for it, and the
// recognition of UTF-16 written without a byte-order mark, which the guess takes for binary
// bytes.
#pragma once

#include <string_view>

#include "common/error.h"
#include "parser/text_decoder.h"

namespace veltrane::parser {

// The encoding to read the file in, given the guess for its head (`sample`, cut off by the
// block size when `sample_is_full`): the guess while the head reads as text in it, a few stray
// bytes allowed; else UTF-16 without a mark where one byte order is clearly right; else a
// refusal, since the bytes are no text in any encoding the reader knows.
common::Result<TextEncoding> confirmTextEncoding(std::string_view sample, bool sample_is_full,
                                                 TextEncoding guess);

}  // namespace veltrane::parser
