/*
 * Maps a document and picture identifier to one file in a project's image folder, and reads, lists
 * or deletes such files. Reading one picture builds the checked name, loads the file through the
 * folder's env and decrypts it when the folder carries a key. Reading a whole document lists the
 * folder, cuts the picture identifiers out of the matching names, sorts them by number and sends
 * each back through the single read. Removal works from the same name prefix but collects failures
 * instead of stopping at one. No state is kept between calls.
 */
#include "service/stored_images.h"

#include <algorithm>

#include "common/file_util.h"
#include "common/filepath.h"
#include "document/project.h"
#include "imagecheck/codec/picture.h"
#include "service/project_layout.h"

namespace veltrane::service {

namespace fp = common::filepath;

std::string StoredImagesDir(const std::string& dataDir, const std::string& projectID) {
  if (dataDir.empty() || projectID.empty()) return "";
  return fp::Join({ProjectDir(dataDir, projectID), kStoredImagesFolder});
}

common::Result<std::string> StoredImageName(std::string_view docID, std::string_view imageID) {
  std::string name = std::string(docID) + "_" + std::string(imageID) + ".dat";
  // The check covers both parts before the name is handed out, so the callers can join it to the
  // folder without a test of their own.
  if (!document::IsPlainName(docID) || !document::IsPlainName(imageID))
    return common::Fail("无效的图片文件名: " + name, common::ErrorCode::kInvalidArgument);
  return name;
}

std::optional<std::string> ReadStoredImage(const StoredImageFolder& folder, std::string_view docID,
                                           std::string_view imageID) {
  if (folder.dir.empty()) return std::nullopt;
  auto name = StoredImageName(docID, imageID);
  if (!name) return std::nullopt;
  auto bytes = folder.env->ReadFile(fp::Join({folder.dir, *name}));
  if (!bytes) return std::nullopt;
  if (!folder.crypto) return std::move(*bytes);
  return folder.crypto->DecryptImage(*bytes);
}

namespace {

// "img_10" after "img_2": the readers number their pictures in decimal at the end.
struct NumberedName {
  std::string_view stem;
  std::string_view digits;  // without leading zeros
  std::string_view whole;

  explicit NumberedName(std::string_view name) : whole(name) {
    std::size_t end = name.size();
    while (end > 0 && name[end - 1] >= '0' && name[end - 1] <= '9') --end;
    stem = name.substr(0, end);
    // "img_007" gives the stem "img_" and the digits "7"; of "img_000" one zero stays, so a zero
    // still differs from a name without a number.
    digits = name.substr(end);
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  }
  bool operator<(const NumberedName& o) const {
    if (stem != o.stem) return stem < o.stem;
    // Without leading zeros the shorter run is the smaller number, so "2" sorts before "10" and no
    // run is too long to compare, as nothing is converted to an integer.
    if (digits.size() != o.digits.size()) return digits.size() < o.digits.size();
    if (digits != o.digits) return digits < o.digits;
    // "img_07" and "img_7" tie on stem and digits; the whole name settles their order, so
    // different names never compare as equal.
    return whole < o.whole;
  }
};

std::string FormatOfBytes(std::string_view bytes) {
  const auto format = imagecheck::codec::Sniff(bytes);
  if (format == imagecheck::codec::Format::kUnknown) return "";
  if (format == imagecheck::codec::Format::kJpeg) return "jpg";
  return std::string(imagecheck::codec::FormatName(format));
}

}  // namespace

std::vector<document::Image> ReadStoredImages(const StoredImageFolder& folder, std::string_view docID) {
  std::vector<document::Image> images;
  if (folder.dir.empty() || !document::IsPlainName(docID)) return images;
  auto names = folder.env->ListDir(folder.dir);
  if (!names) return images;
  const std::string prefix = std::string(docID) + "_";
  constexpr std::string_view kSuffix = ".dat";
  // These views point into the strings of `names`, which must stay alive and unchanged until the
  // last picture is read.
  std::vector<std::string_view> ids;
  for (const std::string& name : *names) {
    // The length test demands at least one character of identifier and keeps the subtraction below
    // from wrapping. For doc_1, "doc_1_img_2.dat" has 15 characters, less 6 and 4, which leaves
    // "img_2".
    if (name.size() <= prefix.size() + kSuffix.size() || !name.starts_with(prefix) || !name.ends_with(kSuffix))
      continue;
    ids.push_back(std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - kSuffix.size()));
  }
  std::sort(ids.begin(), ids.end(), [](std::string_view a, std::string_view b) { return NumberedName(a) < NumberedName(b); });
  for (std::string_view id : ids) {
    auto bytes = ReadStoredImage(folder, docID, id);
    if (!bytes || bytes->empty()) continue;
    document::Image image;
    image.ID = std::string(id);
    image.PageNo = 0;  // the file does not keep its page: none rather than a wrong one
    // The format has to be taken before the next line moves the bytes away. Unrecognised bytes
    // give an empty format, and the picture is still returned.
    image.Format = FormatOfBytes(*bytes);
    image.Data = std::move(*bytes);
    images.push_back(std::move(image));
  }
  return images;
}

common::Result<std::vector<StoredImageRemovalFailure>> RemoveStoredImages(
    common::Env& env, const std::string& imagesDir, std::string_view docID) {
  std::vector<StoredImageRemovalFailure> failures;
  if (imagesDir.empty() || !document::IsPlainName(docID)) return failures;
  auto names = env.ListDir(imagesDir);
  if (!names) {
    // Both exits come before the first deletion, so an error result means that no file was
    // touched.
    if (names.error().code() == common::ErrorCode::kNotFound) return failures;
    return std::unexpected(names.error());
  }
  const std::string prefix = std::string(docID) + "_";
  for (const std::string& name : *names) {
    // Unlike the listing above, the ".dat" ending is not required: whatever else carries the
    // document's prefix goes too.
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
