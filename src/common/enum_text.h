// The words of a closed set, held in an array indexed by its enumerators.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace veltrane::common {

// The enumerator whose word is `text`, from `texts` indexed in the enumerators' order.
template <typename Enum, std::size_t N>
std::optional<Enum> EnumFromText(const std::string_view (&texts)[N], std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (texts[i] == text) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

}  // namespace veltrane::common
