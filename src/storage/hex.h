// Hex text to bytes, for keys handed over as text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veltrane::storage {

// Either letter case; nullopt for an odd length or a character that is not a hex digit.
std::optional<std::string> DecodeHex(std::string_view text);

}  // namespace veltrane::storage
