// The document service's composition, its shared state and the plain queries.
#include "service/import/document_service.h"

#include <utility>

#include <fmt/format.h>

#include "common/file_util.h"
#include "common/filepath.h"
#include "common/id.h"
#include "service/import/document_service_internal.h"
#include "service/project_layout.h"

namespace veltrane::service {

namespace internal {

// Hands out a copy of the shared pointer taken under mu_, so the caller's engine stays alive even
// if setImageEngine replaces it meanwhile. The result may be null: ImportArchive tests it before
// adding pictures.
std::shared_ptr<imagecheck::ImageCheckEngineProvider> DocumentServiceState::imageEngine() const {
  std::lock_guard lock(mu_);
  return imageEngine_;
}
void DocumentServiceState::setImageEngine(std::shared_ptr<imagecheck::ImageCheckEngineProvider> engine) {
  std::lock_guard lock(mu_);
  // The assignment drops this state's reference to the previous engine while mu_ is held; if that
  // was the last one, the engine is destroyed here, under the lock.
  imageEngine_ = std::move(engine);
}
std::shared_ptr<HtmlConverter> DocumentServiceState::converter() const {
  std::lock_guard lock(mu_);
  return htmlConverter_;
}
void DocumentServiceState::setConverter(std::shared_ptr<HtmlConverter> converter) {
  std::lock_guard lock(mu_);
  htmlConverter_ = std::move(converter);
}
// Works on one copy of the pointer, so the null test and IsAvailable() see the same converter even
// during a swap. RecordImport relies on it to refuse legacy formats before a record exists.
bool DocumentServiceState::converterAvailable() const {
  auto c = converter();
  return c && c->IsAvailable();
}
std::string DocumentServiceState::projectDir(const std::string& projectID) const {
  return ProjectDir(dataDir, projectID);
}

log::LoggerPtr ServiceLog(const DocumentServiceState& state, const std::string& projectID,
                          std::string_view category) {
  // An empty ID or a project without a folder falls back to the general logger. The test runs on
  // each call, so the choice follows the folder's state at that moment.
  if (!projectID.empty() && common::IsDirectory(state.projectDir(projectID)))
    return log::GetProjectLogger(projectID)->WithCategory(category);
  return log::GetLogger()->WithCategory(category);
}

common::Result<std::string> ensureProjectSubdir(const DocumentServiceState& state, const std::string& projectID,
                                                const std::string& sub) {
  const std::string project = state.projectDir(projectID);
  // Checked first, so that asking for a subfolder of a project whose folder is gone fails with
  // kNotFound and creates nothing.
  if (!common::IsDirectory(project))
    return common::Fail("项目目录不存在: " + project, common::ErrorCode::kNotFound);
  const std::string dir = common::filepath::Join({project, sub});
  if (auto s = state.env->MkdirAll(dir, 0755); !s) return std::unexpected(s.error());
  return dir;
}

// The check and the write share one hold of mu_, so neither Abandon nor Remove can slip in
// between. False means the write was skipped; true means only that it ran, since its own failure
// is not reported here. The callback must not call back into this guard, which still holds the
// lock.
bool RecordGuard::Write(const std::string& docID, const std::function<void()>& write) const {
  std::lock_guard lock(mu_);
  if (abandoned_.contains(docID) || removed_.contains(docID)) return false;
  write();
  return true;
}

bool RecordGuard::Abandoned(const std::string& docID) const {
  std::lock_guard lock(mu_);
  return abandoned_.contains(docID);
}

// Whoever gets the lock first wins: if a parse has already written "done", giveUp can decline and
// the ID stays unmarked; if giveUp succeeds first, the parse's later Write returns false. A second
// call for a marked ID returns false without running giveUp.
bool RecordGuard::Abandon(const std::string& docID, const std::function<bool()>& giveUp) {
  std::lock_guard lock(mu_);
  if (abandoned_.contains(docID) || !giveUp()) return false;
  abandoned_.insert(docID);
  return true;
}

common::Status RecordGuard::Remove(const std::string& docID, const std::function<common::Status()>& remove) {
  std::lock_guard lock(mu_);
  common::Status s = remove();
  // Marked only after the deletion succeeded, so a failed removal leaves the document writable. A
  // Write that was waiting for the lock then finds the ID here and is skipped.
  if (s) removed_.insert(docID);
  return s;
}

// True only when the store answered and the record is absent; a failed query counts as not gone.
bool recordGone(const DocumentServiceState& state, const std::string& docID) {
  auto exists = state.docStore->Exists(docID);
  return exists && !*exists;
}

// Strictly increasing within the process, so two imports in one clock tick never share one.
std::string generateDocID() { return common::NewRecordId("doc"); }
std::string generateTaskID() { return common::NewRecordId("task"); }


}  // namespace internal

DocumentService::DocumentService(std::shared_ptr<parser::Detector> detector,
                                 std::shared_ptr<storage::DocumentStore> docStore,
                                 std::shared_ptr<core::Scheduler> scheduler, std::string dataDir,
                                 std::shared_ptr<BackgroundJobs> jobs,
                                 std::shared_ptr<const storage::ImageCrypto> imageCrypto, common::Env& env,
                                 DocumentServiceParts parts)
    : impl_(std::make_shared<Impl>()) {
  // Only the address is kept, so the environment must outlive the state, which queued tasks can
  // hold longer than the service itself.
  impl_->env = &env;
  impl_->clock = &env.clock();
  impl_->detector = std::move(detector);
  impl_->docStore = std::move(docStore);
  impl_->scheduler = std::move(scheduler);
  impl_->dataDir = std::move(dataDir);
  impl_->jobs = std::move(jobs);
  impl_->imageCrypto = std::move(imageCrypto);
  impl_->setImageEngine(std::move(parts.imageEngine));
  impl_->setConverter(std::move(parts.htmlConverter));
}

// Releases only this object's reference to the state; task bodies hold their own and keep it alive
// until they let go.
DocumentService::~DocumentService() = default;

// Affects later fetches only: ImportArchive takes the engine once before its loop, so a swap
// during an import does not reach that loop.
void DocumentService::SetImageCheckEngine(std::shared_ptr<imagecheck::ImageCheckEngineProvider> engine) {
  impl_->setImageEngine(std::move(engine));
}
void DocumentService::SetHtmlConverter(std::shared_ptr<HtmlConverter> converter) {
  impl_->setConverter(std::move(converter));
}
std::shared_ptr<HtmlConverter> DocumentService::GetHtmlConverter() const { return impl_->converter(); }
const std::string& DocumentService::GetDataDir() const { return impl_->dataDir; }

// Returns the record as saved, still "pending"; the parse outcome has to be queried later.
common::Result<document::Document> DocumentService::ImportDocument(const ImportDocumentRequest& req) {
  return ImportDocumentWithProgress(req, nullptr);
}

common::Result<std::vector<document::DocumentPtr>> DocumentService::GetDocuments(const std::string& projectID,
                                                                                 document::DocType docType) {
  return impl_->docStore->GetByProject(projectID, docType);
}
common::Result<std::vector<document::DocumentPtr>> DocumentService::GetDocuments(const std::string& projectID,
                                                                                 const std::string& docType) {
  return impl_->docStore->GetByProject(projectID, docType);
}
common::Result<document::DocumentPtr> DocumentService::GetDocument(const std::string& docID) {
  return impl_->docStore->GetByID(docID);
}
// The store's error already reads "查询文档原始元数据失败: ..."; it is passed on unchanged.
common::Result<storage::RawMetadata> DocumentService::GetRawMetadata(const std::string& docID) {
  return impl_->docStore->GetRawMetadataByID(docID);
}
common::Result<bool> DocumentService::AbandonParse(const std::string& docID, const std::string& reason) {
  // Carries a store failure out of the callback, which can only return a bool. It starts as
  // success, so an ID abandoned earlier yields false, not an error.
  common::Status written;
  const bool abandoned = impl_->records.Abandon(docID, [&] {
    auto doc = impl_->docStore->GetByID(docID);
    if (!doc) {
      written = std::unexpected(doc.error());
      return false;
    }
    // Read under the guard's lock, so a parse saving through Write cannot finish between this test
    // and the update. A finished document keeps its result, and the caller gets false.
    if ((*doc)->Status == document::kParseStatusDone || (*doc)->Status == document::kParseStatusError) return false;
    written = impl_->docStore->UpdateStatus(docID, document::kParseStatusError, reason);
    if (!written) return false;
    (void)impl_->docStore->UpdateParsePhase(docID, "");
    return true;
  });
  if (!written) return std::unexpected(written.error());
  if (abandoned) {
    log::GetLogger()->WithCategory("DOCUMENT")->WarnWithFields("放弃等待文档解析，已标记为失败",
                                                               {{"docID", docID}, {"errorMsg", reason}});
  }
  return abandoned;
}

common::Status DocumentService::CheckProject(const std::string& projectID) {
  auto there = impl_->docStore->ProjectExists(projectID);
  if (!there) return std::unexpected(there.error());
  // A missing project gives kNotFound, while a failed query passes on the store's own error, so
  // callers can tell them apart.
  if (!*there) return common::Fail(fmt::format("项目不存在: {}", projectID), common::ErrorCode::kNotFound);
  return {};
}

common::Result<document::ParseStatus> DocumentService::GetDocumentStatus(const std::string& docID) {
  auto doc = impl_->docStore->GetByID(docID);
  if (!doc) return std::unexpected(doc.error());
  return (*doc)->Status;
}

// Answered from the claims, not the stored status. RecordImport claims an ID after saving its
// record, ImportArchive just before.
bool DocumentService::ParseTakenOn(const std::string& docID) const { return impl_->parses.Claimed(docID); }

std::unique_ptr<DocumentService> NewDocumentService(std::shared_ptr<parser::Detector> detector,
                                                    std::shared_ptr<storage::DocumentStore> docStore,
                                                    std::shared_ptr<core::Scheduler> scheduler,
                                                    std::string dataDir, std::shared_ptr<BackgroundJobs> jobs,
                                                    std::shared_ptr<const storage::ImageCrypto> imageCrypto,
                                                    std::shared_ptr<DelayedRemover> removals, common::Env& env,
                                                    DocumentServiceParts parts) {
  // A null converter is replaced here, and only then is the remover used; running without one
  // takes the constructor or SetHtmlConverter.
  if (!parts.htmlConverter)
    parts.htmlConverter = std::shared_ptr<HtmlConverter>(NewHtmlConverter(env, std::move(removals)));
  return std::make_unique<DocumentService>(std::move(detector), std::move(docStore), std::move(scheduler),
                                           std::move(dataDir), std::move(jobs), std::move(imageCrypto), env,
                                           std::move(parts));
}

}  // namespace veltrane::service
