#include "service/stored_images.h"

#include "common/file_util.h"
#include "common/filepath.h"
#include "document/project.h"
#include "storage/crypto.h"

namespace veltrane::service {

namespace fp = common::filepath;

std::string StoredImagesDir(const std::string& dataDir, const std::string& projectID) {
  if (dataDir.empty() || projectID.empty()) return "";
  return fp::Join({dataDir, projectID, kStoredImagesFolder});
}

common::Result<std::string> StoredImageName(std::string_view docID, std::string_view imageID) {
  std::string name = std::string(docID) + "_" + std::string(imageID) + ".dat";
  if (!document::IsPlainName(docID) || !document::IsPlainName(imageID))
    return common::Fail("无效的图片文件名: " + name, common::ErrorCode::kInvalidArgument);
  return name;
}

std::optional<std::string> ReadStoredImage(const std::string& imagesDir, std::string_view docID,
                                           std::string_view imageID) {
  if (imagesDir.empty()) return std::nullopt;
  auto name = StoredImageName(docID, imageID);
  if (!name) return std::nullopt;
  auto bytes = common::ReadFile(fp::Join({imagesDir, *name}));
  if (!bytes) return std::nullopt;
  return storage::DecryptImage(*bytes);
}

common::Result<std::vector<StoredImageRemovalFailure>> RemoveStoredImages(
    const std::string& imagesDir, std::string_view docID) {
  std::vector<StoredImageRemovalFailure> failures;
  if (imagesDir.empty() || !document::IsPlainName(docID)) return failures;
  auto names = common::ListDir(imagesDir);
  if (!names) {
    if (names.error().code() == common::ErrorCode::kNotFound) return failures;
    return std::unexpected(names.error());
  }
  const std::string prefix = std::string(docID) + "_";
  for (const std::string& name : *names) {
    if (!name.starts_with(prefix)) continue;
    std::string path = fp::Join({imagesDir, name});
    if (auto info = common::Lstat(path); info && info->kind == common::FileKind::kDirectory)
      continue;
    if (auto s = common::RemoveFile(path, common::IfMissing::kFail); !s)
      failures.push_back({std::move(path), s.error()});
  }
  return failures;
}

}  // namespace veltrane::service
