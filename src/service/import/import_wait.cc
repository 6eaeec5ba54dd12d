#include "service/import/import_wait.h"

#include <fmt/format.h>

namespace veltrane::service {

document::DocumentPtr WaitedDocument::Latest() const {
  if (parsed) return parsed;
  if (settled) return settled;
  return std::make_shared<document::Document>(imported);
}

void SettleForExit(DocumentService& docs, WaitedDocument& waited, std::chrono::milliseconds timeout) {
  if (waited.parsed || !waited.waitError) return;
  if (waited.waitError->Is(common::ErrorCode::kDeadlineExceeded)) {
    (void)docs.AbandonParse(waited.imported.ID,
                            fmt::format("解析未在等待时间（{} 秒）内完成，已停止；请调大解析超时时间后重新导入",
                                        std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
  }
  auto stored = docs.GetDocument(waited.imported.ID);
  auto settled = std::make_shared<document::Document>(stored && *stored ? **stored : waited.imported);
  // The store could not take the outcome; the record says what the parse came to.
  if (waited.NotSaved() && settled->Status != document::kParseStatusError) {
    settled->Status = document::kParseStatusError;
    settled->ErrorMsg = waited.waitError->message();
  }
  waited.settled = std::move(settled);
}

WaitedDocument WaitForImported(DocumentService& docs, const document::Document& imported,
                               std::chrono::milliseconds timeout) {
  WaitedDocument out{.imported = imported, .parsed = nullptr, .waitError = std::nullopt, .settled = nullptr};
  auto parsed = docs.WaitForParseComplete(imported.ID, timeout);
  if (parsed && *parsed) {
    out.parsed = *parsed;
  } else {
    out.waitError = parsed ? common::Error("文档不存在") : parsed.error();
  }
  return out;
}

common::Result<WaitedDocument> ImportAndWait(DocumentService& docs, const ImportDocumentRequest& req,
                                             ImportProgressCallback progress, std::chrono::milliseconds timeout) {
  auto imported = docs.ImportDocumentWithProgress(req, std::move(progress));
  if (!imported) return std::unexpected(imported.error());
  return WaitForImported(docs, *imported, timeout);
}

common::Result<WaitedArchive> ImportArchiveAndWait(DocumentService& docs, const ImportArchiveRequest& req,
                                                   std::chrono::milliseconds timeout) {
  auto imported = docs.ImportArchive(req);
  if (!imported) return std::unexpected(imported.error());
  WaitedArchive out;
  out.documents.reserve(imported->Documents.size());
  for (const document::Document& d : imported->Documents) out.documents.push_back(WaitForImported(docs, d, timeout));
  out.imported = std::move(*imported);
  return out;
}

}  // namespace veltrane::service
