// A whole text read whatever its encoding, for text files and the text kept inside documents
// alike: a byte-order mark names the encoding, else the charset the text declares or the guess
// from its head is tried to the end, and where the rest does not read in it the encoding that
// reads the whole text best is taken. The text handed out is always valid UTF-8.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "parser/text_decoder.h"

namespace veltrane::parser {

// How many bytes of a text's head the guess reads.
inline constexpr std::size_t kTextHeadSize = 4096;

// The bytes that no encoding read, each replaced by U+FFFD: how many, and the lines (counted
// from 1) of the first few.
struct UnreadBytes {
  std::size_t count = 0;
  std::vector<std::size_t> lines;
};

struct DecodedText {
  TextEncoding encoding = TextEncoding::kUtf8;
  std::string text;  // without a byte-order mark
  UnreadBytes unread;
};

// A text's bytes from its start, handed to the sink block by block, as often as it is called.
using BlockSink = std::function<void(std::string_view)>;
using TextBlocks = std::function<common::Status(const BlockSink&)>;

struct TextSource {
  std::string_view head;      // the first kTextHeadSize bytes, or all of a shorter text
  bool head_is_full = false;  // more bytes may follow the head
  TextBlocks blocks;
  std::size_t size = 0;  // the bytes in all, when known: room for the text is made at once
};

// Refused when no encoding reads the text with at most a few stray bytes. Without
// `keep_text` only the encoding and the unread bytes are given.
common::Result<DecodedText> DecodeText(const TextSource& source, std::optional<TextEncoding> declared,
                                       bool keep_text);
// A text held in memory.
common::Result<DecodedText> DecodeText(std::string_view bytes,
                                       std::optional<TextEncoding> declared = std::nullopt);

// How the user learns of the unread bytes, e.g. "有 3 处字节无法按 GBK 解码，已替换为 U+FFFD（第
// 12、40 行）"; "" when there are none.
std::string UnreadBytesNote(const DecodedText& text);

}  // namespace veltrane::parser
