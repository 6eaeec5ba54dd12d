// Digests and hex forms.
#pragma once

#include <string>
#include <string_view>

namespace veltrane::common {

std::string HexEncode(std::string_view bytes);  // lower-case
std::string Md5(std::string_view data);         // 16 raw bytes
std::string Md5Hex(std::string_view data);
std::string Sha256(std::string_view data);      // 32 raw bytes
std::string Sha256Hex(std::string_view data);

}  // namespace veltrane::common
