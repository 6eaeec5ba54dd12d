#include "service/import/import_wait.h"

namespace veltrane::service {

document::DocumentPtr WaitedDocument::Latest() const {
  return parsed ? parsed : std::make_shared<document::Document>(imported);
}

WaitedDocument WaitForImported(DocumentService& docs, const document::Document& imported,
                               std::chrono::milliseconds timeout) {
  WaitedDocument out{.imported = imported, .parsed = nullptr, .waitError = std::nullopt};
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
