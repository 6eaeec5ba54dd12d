// What a comparison went without: the documents that took no part in it, and the note a face
// puts beside the count of compared pairs when recall left pairs out (the count a user reads is
// then the count there is).
#pragma once

#include <fmt/format.h>

#include <string>
#include <vector>

#include "document/model.h"

namespace veltrane::service {

// A file given for the comparison that it went without, and why: the results and the report name
// it, or a reader could not tell that a bidder was left out.
struct NotComparedFile {
  std::string Name;
  std::string Path;
  std::string Reason;
  document::DocType Type = document::kDocTypeTender;
  std::string Format;  // of a stored document, for a face that words its reason
};

// The documents among `docs` that a comparison leaves out: those whose parse failed or was cut
// off, with their record's reason, in their order.
std::vector<NotComparedFile> FailedDocuments(const std::vector<document::DocumentPtr>& docs);

// Empty when every pair was compared.
inline std::string NotComparedNote(int pairs) {
  return pairs > 0 ? fmt::format("另有 {} 对无共同内容，未逐对比对", pairs) : std::string();
}

// What a face says instead of a property similarity when the property check was off: the
// similarity is then 0 and means nothing about the documents.
inline constexpr char kPropertiesNotCompared[] = "文档属性未比对（属性查重已关闭）";

}  // namespace veltrane::service
