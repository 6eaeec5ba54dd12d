// What a face says beside the count of compared pairs when recall left pairs out: the count a
// user reads is then the count there is.
#pragma once

#include <fmt/format.h>

#include <string>

namespace veltrane::service {

// Empty when every pair was compared.
inline std::string NotComparedNote(int pairs) {
  return pairs > 0 ? fmt::format("另有 {} 对无共同内容，未逐对比对", pairs) : std::string();
}

}  // namespace veltrane::service
