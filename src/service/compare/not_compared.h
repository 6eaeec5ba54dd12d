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

// What a face says instead of a property similarity when the property check was off: the
// similarity is then 0 and means nothing about the documents.
inline constexpr char kPropertiesNotCompared[] = "文档属性未比对（属性查重已关闭）";

}  // namespace veltrane::service
