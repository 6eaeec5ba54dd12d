// Stream decoders to UTF-8 for the plain-text reader: GBK, GB18030 and Big5 (through ICU) and
// UTF-16 in both byte orders. They carry a character cut by a block edge over to the next block; a byte-order mark
// is not consumed and comes out as U+FEFF.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

namespace veltrane::parser {

enum class TextEncoding { kUtf8, kGbk, kUtf16Le, kUtf16Be, kGb18030, kBig5 };

const char* EncodingName(TextEncoding e);

class TextDecoder {
 public:
  virtual ~TextDecoder() = default;
  // Appends the UTF-8 form of the bytes; `last` flushes what a cut-off character left over.
  virtual void Decode(std::string_view bytes, bool last, std::string& out) = 0;
};

// Bytes pass unchanged for UTF-8.
common::Result<std::unique_ptr<TextDecoder>> NewTextDecoder(TextEncoding encoding);

}  // namespace veltrane::parser
