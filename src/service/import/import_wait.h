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

  // The parsed record, or a copy of the imported one that no parse task touches.
  document::DocumentPtr Latest() const;
};

// Waits for the parse of a document an import accepted. A failed wait is no failure of the call.
WaitedDocument WaitForImported(DocumentService& docs, const document::Document& imported,
                               std::chrono::milliseconds timeout);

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
