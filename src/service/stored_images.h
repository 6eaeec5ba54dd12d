// The stored image files of a project: one encrypted file per extracted picture, written at
// import and read by reports and the image view. This is the only place that knows their
// folder and their names.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/env.h"
#include "common/error.h"
#include "document/model.h"
#include "storage/crypto.h"

namespace veltrane::service {

// The sub-folder of a project folder that holds them.
inline constexpr char kStoredImagesFolder[] = "images";

// <dataDir>/<projectID>/images, or "" without a data folder or a project.
std::string StoredImagesDir(const std::string& dataDir, const std::string& projectID);

// "<docID>_<imageID>.dat". Each identifier must be one plain name (not empty, not "." or "..",
// no "/", "\" or NUL): the names come from records, and one that could leave the folder is
// refused with "无效的图片文件名: %s".
common::Result<std::string> StoredImageName(std::string_view docID, std::string_view imageID);

// A project's stored pictures as a reader opens them: the env whose files they are (set with
// every folder), their folder (StoredImagesDir, "" for none) and the key of the store that
// sealed them (none: the files are read as they lie).
struct StoredImageFolder {
  common::Env* env = nullptr;
  std::string dir;
  std::shared_ptr<const storage::ImageCrypto> crypto;
};

// The picture of that stored file, decrypted; nothing when there is no folder, the name is
// refused or the file cannot be read.
std::optional<std::string> ReadStoredImage(const StoredImageFolder& folder, std::string_view docID,
                                           std::string_view imageID);

// Every stored picture of one document, decrypted, in the order the readers numbered them
// ("img_2" before "img_10"): the pictures of a document that another process imported. The
// files keep neither page nor format: every reader puts its pictures on page 1, and the format
// is read from the bytes ("jpg", "png", … as the readers name them). Files that cannot be read
// are passed over; a missing folder gives none.
std::vector<document::Image> ReadStoredImages(const StoredImageFolder& folder, std::string_view docID);

struct StoredImageRemovalFailure {
  std::string path;
  common::Error error;
};

// Deletes every entry of the folder but sub-folders whose name begins with "<docID>_"; the "_"
// ends the identifier, so doc_1 never takes the files of doc_12. An identifier that is not one
// plain name and a missing folder delete nothing; a folder that cannot be listed is the error.
// Each file that could not be deleted is listed and the next one follows.
common::Result<std::vector<StoredImageRemovalFailure>> RemoveStoredImages(
    common::Env& env, const std::string& imagesDir, std::string_view docID);

}  // namespace veltrane::service
