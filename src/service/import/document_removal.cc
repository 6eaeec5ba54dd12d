// Removing a document: its preview page and picture folder, its stored picture files, then
// its record. The imported file, the conversion cache and the image index stay.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/file_util.h"
#include "common/filepath.h"
#include "service/import/document_service_internal.h"

namespace veltrane::service {

namespace fp = common::filepath;

common::Status DocumentService::RemoveDocument(const std::string& docID) {
  auto projectID = impl_->docStore->GetProjectID(docID);
  if (!projectID) return std::unexpected(projectID.error());
  auto L = internal::ServiceLog(*impl_, *projectID, "DOCUMENT");
  const std::string projectDir = impl_->projectDir(*projectID);

  const std::string htmlPath = fp::Join({projectDir, "html", docID + ".html"});
  if (::unlink(htmlPath.c_str()) != 0 && errno != ENOENT)
    L->WarnWithFields("删除HTML文件失败",
                      {{"docID", docID}, {"path", htmlPath}, {"error", common::OsError("remove", htmlPath, errno)}});
  const std::string assets = fp::Join({projectDir, "html", docID + "_assets"});
  if (auto s = common::RemoveAll(assets); !s)
    L->WarnWithFields("删除图片资源目录失败", {{"docID", docID}, {"path", assets}, {"error", s.error()}});

  const std::string imagesDir = fp::Join({projectDir, "images"});
  if (DIR* dir = ::opendir(imagesDir.c_str())) {
    // The "_" ends the identifier, so doc_12 never takes the files of doc_123.
    const std::string prefix = docID + "_";
    while (struct dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (!name.starts_with(prefix)) continue;
      const std::string path = fp::Join({imagesDir, name});
      struct stat st{};
      if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      if (::unlink(path.c_str()) != 0)
        L->WarnWithFields("删除图片文件失败",
                          {{"docID", docID}, {"path", path}, {"error", common::OsError("remove", path, errno)}});
    }
    ::closedir(dir);
  } else if (errno != ENOENT) {
    L->WarnWithFields("读取图片目录失败",
                      {{"docID", docID}, {"imagesDir", imagesDir}, {"error", common::OsError("open", imagesDir, errno)}});
  }

  if (auto s = impl_->docStore->Delete(docID); !s) {
    L->ErrorWithFields("删除文档记录失败", {{"docID", docID}, {"error", s.error()}});
    return s;
  }
  impl_->parses.Forget(docID);
  L->InfoWithFields("移除文档成功", {{"docID", docID}});
  return {};
}

}  // namespace veltrane::service
