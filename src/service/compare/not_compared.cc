/*
 * Picks out the documents whose parse ended in an error, giving a fixed reason where none was
 * recorded.
 */
#include "service/compare/not_compared.h"

namespace veltrane::service {

std::vector<NotComparedFile> FailedDocuments(const std::vector<document::DocumentPtr>& docs) {
  std::vector<NotComparedFile> out;
  for (const auto& d : docs) {
    // Null entries are skipped and not reported.
    if (!d || d->Status != document::kParseStatusError) continue;
    out.push_back({.Name = d->Name, .Path = d->Path, .Reason = d->ErrorMsg.empty() ? "解析失败" : d->ErrorMsg, .Type = d->Type,
                   .Format = d->Format});
  }
  return out;
}

}  // namespace veltrane::service
