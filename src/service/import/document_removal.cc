// Removing a document: its preview page and picture folder, its stored picture files, then
// its record. The imported file, the conversion cache and the image index stay.
#include "common/file_util.h"
#include "common/filepath.h"
#include "service/import/document_service_internal.h"
#include "service/project_layout.h"
#include "service/stored_images.h"

namespace veltrane::service {

namespace fp = common::filepath;

namespace internal {

void removeDocumentFiles(const DocumentServiceState& state, const std::string& projectID, const std::string& docID) {
  auto L = ServiceLog(state, projectID, "DOCUMENT");
  const std::string projectDir = state.projectDir(projectID);

  const std::string htmlPath = PreviewPagePath(projectDir, docID);
  if (auto s = common::RemoveFile(htmlPath, common::IfMissing::kSucceed); !s)
    L->WarnWithFields("删除HTML文件失败", {{"docID", docID}, {"path", htmlPath}, {"error", s.error()}});
  const std::string assets = PreviewAssetsDir(projectDir, docID);
  if (auto s = state.env->RemoveAll(assets); !s)
    L->WarnWithFields("删除图片资源目录失败", {{"docID", docID}, {"path", assets}, {"error", s.error()}});

  const std::string imagesDir = StoredImagesDir(state.dataDir, projectID);
  if (auto failures = RemoveStoredImages(*state.env, imagesDir, docID)) {
    for (const auto& f : *failures)
      L->WarnWithFields("删除图片文件失败", {{"docID", docID}, {"path", f.path}, {"error", f.error}});
  } else {
    L->WarnWithFields("读取图片目录失败",
                      {{"docID", docID}, {"imagesDir", imagesDir}, {"error", failures.error()}});
  }
}

}  // namespace internal

common::Status DocumentService::RemoveDocument(const std::string& docID) {
  auto projectID = impl_->docStore->GetProjectID(docID);
  if (!projectID) return std::unexpected(projectID.error());
  auto L = internal::ServiceLog(*impl_, *projectID, "DOCUMENT");
  internal::removeDocumentFiles(*impl_, *projectID, docID);

  // Under the record guard: a parse that is about to save the document must not bring it back.
  if (auto s = impl_->records.Remove(docID, [&] { return impl_->docStore->Delete(docID); }); !s) {
    L->ErrorWithFields("删除文档记录失败", {{"docID", docID}, {"error", s.error()}});
    return s;
  }
  impl_->parses.Forget(docID);
  L->InfoWithFields("移除文档成功", {{"docID", docID}});
  return {};
}

}  // namespace veltrane::service
