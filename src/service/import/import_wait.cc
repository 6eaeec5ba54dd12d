/*
 * Runs imports through DocumentService, waits for the parses they start, and carries each outcome
 * in a WaitedDocument. A wait fills either `parsed` or `waitError`. SettleForExit then acts on
 * failed waits alone and fills `settled`, and RereadBeforePrint refreshes the record to be shown,
 * so Latest and StorageFailed give their final answer after those steps.
 */
#include "service/import/import_wait.h"

#include <algorithm>

#include <fmt/format.h>

namespace veltrane::service {

document::DocumentPtr WaitedDocument::Latest() const {
  if (parsed) return parsed;
  if (settled) return settled;
  return std::make_shared<document::Document>(imported);
}

void SettleForExit(DocumentService& docs, WaitedDocument& waited, std::chrono::milliseconds timeout) {
  if (waited.parsed || !waited.waitError) return;
  // Giving up comes before the read below, so that the read can pick up the failure it stores. The
  // seconds shown are cut, not rounded: 1500 ms reads as 1.
  if (waited.waitError->Is(common::ErrorCode::kDeadlineExceeded)) {
    (void)docs.AbandonParse(waited.imported.ID,
                            fmt::format("解析未在等待时间（{} 秒）内完成，已停止；请调大解析超时时间后重新导入",
                                        std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
  }
  auto stored = docs.GetDocument(waited.imported.ID);
  // A failed read and a null record both fall back to the imported one. The copy keeps the status
  // change below away from the object the store returned.
  auto settled = std::make_shared<document::Document>(stored && *stored ? **stored : waited.imported);
  // The store could not take the outcome; the record says what the parse came to.
  if (waited.NotSaved() && settled->Status != document::kParseStatusError) {
    settled->Status = document::kParseStatusError;
    settled->ErrorMsg = waited.waitError->message();
  }
  waited.settled = std::move(settled);
}

void RereadBeforePrint(DocumentService& docs, WaitedDocument& waited, const std::string& projectID) {
  auto stored = docs.GetDocument(waited.imported.ID);
  if (stored && *stored) {
    // With an unsaved outcome, a stored record that is not "error" would hide the failure kept in
    // `settled`, so it is not taken over.
    if (waited.parsed) waited.parsed = *stored;
    else if (!waited.NotSaved() || (*stored)->Status == document::kParseStatusError) waited.settled = *stored;
    return;
  }
  // An error other than kNotFound does not tell whether the record exists, so the known outcome
  // stays. A null record without an error goes on as missing.
  if (!stored && !stored.error().Is(common::ErrorCode::kNotFound)) return;
  // Not stored at all is no removal: such a document keeps the reason its import gave it.
  if (waited.NotSaved() && waited.settled && waited.settled->Status == document::kParseStatusError) return;
  auto shown = std::make_shared<document::Document>(waited.parsed ? *waited.parsed : waited.imported);
  shown->Status = document::kParseStatusError;
  auto project = docs.CheckProject(projectID);
  shown->ErrorMsg = project ? std::string("文档已被移除") : project.error().message();
  // Latest prefers `parsed`, so it must be cleared for the "error" record to show.
  waited.parsed = nullptr;
  waited.settled = std::move(shown);
  waited.gone = true;
}

// `gone` counts only once RereadBeforePrint has run; a wait that merely ran out gives false.
bool StorageFailed(const WaitedDocument& waited) { return waited.gone || waited.NotSaved(); }

WaitedDocument WaitForImported(DocumentService& docs, const document::Document& imported,
                               std::chrono::milliseconds timeout) {
  WaitedDocument out{.imported = imported, .parsed = nullptr, .waitError = std::nullopt, .settled = nullptr};
  auto parsed = docs.WaitForParseComplete(imported.ID, timeout);
  if (parsed && *parsed) {
    out.parsed = *parsed;
  } else {
    // A wait that ends without an error but with a null record is a failure too.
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
  for (const document::Document& d : imported->Documents) {
    if (std::ranges::find(imported->NotStored, d.ID) != imported->NotStored.end()) {
      // Nothing parses it: its failure is the one the import gave it.
      out.documents.push_back({.imported = d,
                               .parsed = nullptr,
                               .waitError = common::Error(d.ErrorMsg, common::ErrorCode::kNotSaved),
                               .settled = std::make_shared<document::Document>(d)});
      continue;
    }
    // The waits follow one another, each with the full timeout: three documents at 60 s may take
    // 180 s.
    out.documents.push_back(WaitForImported(docs, d, timeout));
  }
  // Moved only after the loop, which still reads Documents and NotStored.
  out.imported = std::move(*imported);
  return out;
}

}  // namespace veltrane::service
