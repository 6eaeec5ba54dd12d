// The document service's composition and queries; the import pipeline is still to come.
#include "service/document_service.h"

#include <utility>

namespace veltrane::service {

// Holds the service's collaborators and answers document queries by passing them to the document
// store. NewDocumentService is the usual way in: it moves the detector, store, scheduler and data
// folder through the constructor into Impl, then attaches an HTML converter. The image engine
// arrives separately through its setter. The queries dereference docStore without testing it, so
// the service needs a non-null store before the first query. The setters and getters take no lock,
// so wiring belongs before the service is shared between threads.
struct DocumentService::Impl {
  std::shared_ptr<parser::Detector> detector;
  std::shared_ptr<storage::DocumentStore> docStore;
  std::shared_ptr<core::Scheduler> scheduler;
  std::string dataDir;
  // Null until SetImageCheckEngine is called; neither the constructor nor NewDocumentService fills
  // it.
  std::shared_ptr<imagecheck::ImageCheckEngineProvider> imageEngine;
  std::shared_ptr<HtmlConverter> htmlConverter;
};

namespace {
common::Error NotBuilt() { return common::Error("导入流程尚未实现"); }
}  // namespace

DocumentService::DocumentService(std::shared_ptr<parser::Detector> detector,
                                 std::shared_ptr<storage::DocumentStore> docStore,
                                 std::shared_ptr<core::Scheduler> scheduler, std::string dataDir)
    : impl_(std::make_shared<Impl>()) {
  impl_->detector = std::move(detector);
  impl_->docStore = std::move(docStore);
  impl_->scheduler = std::move(scheduler);
  impl_->dataDir = std::move(dataDir);
}

DocumentService::~DocumentService() = default;

void DocumentService::SetImageCheckEngine(std::shared_ptr<imagecheck::ImageCheckEngineProvider> engine) {
  impl_->imageEngine = std::move(engine);
}
void DocumentService::SetHtmlConverter(std::shared_ptr<HtmlConverter> converter) {
  impl_->htmlConverter = std::move(converter);
}
// Hands out shared ownership, so a caller's converter stays alive even if SetHtmlConverter
// replaces it meanwhile.
std::shared_ptr<HtmlConverter> DocumentService::GetHtmlConverter() const { return impl_->htmlConverter; }
// The reference points into Impl; a caller that may outlive the service must copy the string.
const std::string& DocumentService::GetDataDir() const { return impl_->dataDir; }

common::Result<document::Document> DocumentService::ImportDocumentWithProgress(const ImportDocumentRequest&,
                                                                               ImportProgressCallback) {
  return std::unexpected(NotBuilt());
}
common::Result<document::Document> DocumentService::ImportDocument(const ImportDocumentRequest& req) {
  return ImportDocumentWithProgress(req, nullptr);
}
common::Result<ImportArchiveResult> DocumentService::ImportArchive(const ImportArchiveRequest&) {
  return std::unexpected(NotBuilt());
}
common::Result<document::DocumentPtr> DocumentService::WaitForParseComplete(const std::string&,
                                                                            std::chrono::milliseconds) {
  return std::unexpected(NotBuilt());
}
common::Status DocumentService::RemoveDocument(const std::string&) { return std::unexpected(NotBuilt()); }

common::Result<std::vector<document::DocumentPtr>> DocumentService::GetDocuments(const std::string& projectID,
                                                                                 const document::DocType& docType) {
  return impl_->docStore->GetByProject(projectID, docType);
}
common::Result<document::DocumentPtr> DocumentService::GetDocument(const std::string& docID) {
  return impl_->docStore->GetByID(docID);
}
common::Result<storage::RawMetadata> DocumentService::GetRawMetadata(const std::string& docID) {
  auto raw = impl_->docStore->GetRawMetadataByID(docID);
  // Adds context to the store's error, whereas GetDocument and GetDocuments pass theirs on
  // unchanged.
  if (!raw) return common::FailWrap("查询文档原始元数据失败", raw.error());
  return raw;
}
common::Result<std::string> DocumentService::GetDocumentStatus(const std::string& docID) {
  auto doc = impl_->docStore->GetByID(docID);
  if (!doc) return std::unexpected(doc.error());
  // The first dereference opens the Result, the second the document pointer, so a successful
  // lookup must carry a non-null document.
  return (*doc)->Status;
}

std::unique_ptr<DocumentService> NewDocumentService(std::shared_ptr<parser::Detector> detector,
                                                    std::shared_ptr<storage::DocumentStore> docStore,
                                                    std::shared_ptr<core::Scheduler> scheduler,
                                                    std::string dataDir) {
  auto service = std::make_unique<DocumentService>(std::move(detector), std::move(docStore), std::move(scheduler),
                                                   std::move(dataDir));
  // Constructing the converter searches for LibreOffice here, once: a later installation goes
  // unnoticed by this service. The converter is attached even when nothing was found, and its
  // conversions then return an error.
  service->SetHtmlConverter(std::shared_ptr<HtmlConverter>(NewHtmlConverter()));
  return service;
}

}  // namespace veltrane::service
