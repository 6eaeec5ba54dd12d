// Removing every document of a project, each with its files, as the faces' "clear" does.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"
#include "service/import/document_service.h"

namespace veltrane::service {

struct DocumentRemovalFailure {
  std::string docName;
  common::Error error;
};

struct ClearedDocuments {
  std::size_t listed = 0;  // documents the project had
  std::vector<DocumentRemovalFailure> failures;
};

// Tries every document; what was removed stays removed when another fails. The error is the
// failed listing of the project's documents.
common::Result<ClearedDocuments> RemoveProjectDocuments(DocumentService& docs, const std::string& projectID);

}  // namespace veltrane::service
