/*
 * Lists a project's documents once, then removes them one at a time, so a failed removal is
 * recorded under the document's name and the loop goes on.
 */
#include "service/project/project_documents.h"

namespace veltrane::service {

common::Result<ClearedDocuments> RemoveProjectDocuments(DocumentService& docs, const std::string& projectID) {
  auto listed = docs.GetDocuments(projectID, "");
  if (!listed) return std::unexpected(listed.error());
  ClearedDocuments out;
  out.listed = listed->size();
  for (const document::DocumentPtr& d : *listed) {
    if (auto removed = docs.RemoveDocument(d->ID); !removed) out.failures.push_back({d->Name, removed.error()});
  }
  return out;
}

}  // namespace veltrane::service
