// Importing documents and waiting for their parses, as both faces do: each face prints or
// sends the outcome its own way.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "document/model.h"
#include "service/import/document_service.h"

namespace veltrane::service {

// One accepted document after its wait.
struct WaitedDocument {
  document::Document imported;    // the record the import returned
  document::DocumentPtr parsed;   // the stored record once "done"; null when the wait failed
  std::optional<common::Error> waitError;  // why `parsed` is null
  document::DocumentPtr settled;  // the stored record after SettleForExit; null before
  bool gone = false;  // the record was removed (its project deleted) after the import took it

  // The parsed record, else the settled one, else a copy of the imported one that no parse
  // task touches.
  document::DocumentPtr Latest() const;
  // The parse ended but its outcome could not be stored (a full disk, say).
  bool NotSaved() const { return waitError && waitError->Is(common::ErrorCode::kNotSaved); }
};

// Waits for the parse of a document an import accepted. A failed wait is no failure of the call.
WaitedDocument WaitForImported(DocumentService& docs, const document::Document& imported,
                               std::chrono::milliseconds timeout);

// For a face whose process ends with its command: a parse still running when the wait ran out
// is given up (its record becomes "error" and stays so), and `settled` is the record read
// afterwards, so that what the command prints is what the record keeps. A parse whose outcome
// could not be stored is shown as "error" with its reason.
void SettleForExit(DocumentService& docs, WaitedDocument& waited, std::chrono::milliseconds timeout);

// For a command about to print, when every wait is over: the record as stored now, which
// another process may have cleared or deleted meanwhile. A record that is gone is shown "error"
// with "项目不存在: <id>" or "文档已被移除", and `gone` is set.
void RereadBeforePrint(DocumentService& docs, WaitedDocument& waited, const std::string& projectID);

// Whether the command that imported it must fail: the document did not get where it was asked
// to go for want of the store (its outcome or pictures not stored, its record or project gone),
// not because its file could not be read.
bool StorageFailed(const WaitedDocument& waited);

// Imports one file and waits for its parse; the error is the import's own refusal.
common::Result<WaitedDocument> ImportAndWait(DocumentService& docs, const ImportDocumentRequest& req,
                                             ImportProgressCallback progress, std::chrono::milliseconds timeout);

struct WaitedArchive {
  ImportArchiveResult imported;
  std::vector<WaitedDocument> documents;  // one per imported document, in its order
};

// Imports an archive and waits for the parse of each of its documents in turn.
common::Result<WaitedArchive> ImportArchiveAndWait(DocumentService& docs, const ImportArchiveRequest& req,
                                                   std::chrono::milliseconds timeout);

}  // namespace veltrane::service
