// The stored picture files of a document: one encrypted file per extracted picture, read later
// by reports and the image views.
#include "common/file_util.h"
#include "common/filepath.h"
#include "service/import/document_service_internal.h"
#include "service/stored_images.h"
#include "storage/crypto.h"

namespace veltrane::service::internal {

common::Status persistImages(const DocumentServiceState& state, const std::string& projectID,
                             const document::Document& doc) {
  if (doc.Images.empty()) return {};
  auto L = ServiceLog(state, projectID, "DOCUMENT");
  auto dir = ensureProjectSubdir(state, projectID, kStoredImagesFolder);
  if (!dir) {
    L->WarnWithFields("创建图片目录失败（图片将无法在报告中显示）",
                      {{"docID", doc.ID},
                       {"imagesDir", StoredImagesDir(state.dataDir, projectID)},
                       {"error", dir.error()}});
    return std::unexpected(dir.error());
  }
  // A service without a key stores no picture: each one is refused as unsealable.
  const storage::ImageCrypto noKey;
  const storage::ImageCrypto& crypto = state.imageCrypto ? *state.imageCrypto : noKey;
  for (const auto& image : doc.Images) {
    if (image.Data.empty()) continue;
    auto name = StoredImageName(doc.ID, image.ID);
    if (!name) {
      L->WarnWithFields("保存图片文件失败（图片将无法在报告中显示）",
                        {{"docID", doc.ID}, {"path", *dir}, {"error", name.error()}});
      continue;
    }
    const std::string path = common::filepath::Join({*dir, *name});
    auto sealed = crypto.EncryptImage(image.Data);
    if (!sealed) {
      L->WarnWithFields("加密图片失败，图片未保存（图片将无法在报告中显示）",
                        {{"docID", doc.ID}, {"path", path}, {"error", sealed.error()}});
      continue;
    }
    if (auto s = state.env->WriteFile(path, *sealed, 0644); !s) {
      // A cut-off file would decrypt to nothing: none is better (a full disk, say).
      (void)common::RemoveFile(path, common::IfMissing::kSucceed);
      L->WarnWithFields("保存图片文件失败（图片将无法在报告中显示）",
                        {{"docID", doc.ID}, {"path", path}, {"error", s.error()}});
      return s;
    }
  }
  return {};
}

}  // namespace veltrane::service::internal
