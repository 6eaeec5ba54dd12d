// Decoding the page's JSON into records, by the rules of common/json_decode.h, under the caps
// on what the page may send.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/error.h"
#include "common/json_decode.h"

namespace veltrane::app {

// Caps on what the page may send: beyond them a call is refused before it is parsed.
inline constexpr std::size_t kMaxArgumentBytes = 64u << 20;
inline constexpr int kMaxArgumentDepth = 256;

using common::Json;

inline common::Result<Json> ParseJson(std::string_view text, std::size_t max_bytes = kMaxArgumentBytes,
                                      int max_depth = kMaxArgumentDepth) {
  return common::ParseJson(text, max_bytes, max_depth);
}

using common::ContainerMismatch;
using common::DecodeBool;
using common::DecodeFloat;
using common::DecodeInt;
using common::DecodeInt32;
using common::DecodeList;
using common::DecodeMap;
using common::DecodeRecord;
using common::DecodeString;
using common::DecodeStringList;
using common::FieldDecoder;
using common::JsonKindName;

}  // namespace veltrane::app
