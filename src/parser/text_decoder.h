// Stream decoders to UTF-8 for the plain-text reader: UTF-8 itself, GBK, GB18030, Big5 and
// Shift-JIS (through ICU) and UTF-16 in both byte orders. They carry a character cut by a block
// edge over to the next block; a byte-order mark is not consumed and comes out as U+FEFF. What
// they write is always valid UTF-8: bytes the encoding does not read become U+FFFD, and are
// counted.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace veltrane::parser {

enum class TextEncoding { kUtf8, kGbk, kUtf16Le, kUtf16Be, kGb18030, kBig5, kShiftJis };

const char* EncodingName(TextEncoding e);
// The encoding a charset label names (as web pages and XML declare them, in any case), when it
// is one of those above; the labels of the GB family all name GB18030, which holds the others.
std::optional<TextEncoding> EncodingByLabel(std::string_view label);

class TextDecoder {
 public:
  virtual ~TextDecoder() = default;
  // Appends the UTF-8 form of the bytes; `last` flushes what a cut-off character left over.
  virtual void Decode(std::string_view bytes, bool last, std::string& out) = 0;
  // How many U+FFFD the decoder wrote for bytes it could not read, so far.
  std::size_t replaced() const { return replaced_; }

 protected:
  std::size_t replaced_ = 0;
};

common::Result<std::unique_ptr<TextDecoder>> NewTextDecoder(TextEncoding encoding);

}  // namespace veltrane::parser
