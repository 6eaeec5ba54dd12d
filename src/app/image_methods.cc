// Image matches of a pair page by page, each picture with its thumbnail, as data URLs: the
// pictures come from the compared document or from the encrypted file stored at import.
#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <optional>

#include "app/face_methods.h"
#include "app/records.gen.h"
#include "app/thumbnail_cache.h"
#include "imagecheck/codec/picture.h"
#include "service/report/report_data.h"
#include "service/stored_images.h"

namespace veltrane::app {
namespace {

using common::JsonWriter;
using common::Status;
namespace codec = imagecheck::codec;

// Longest side of a thumbnail in pixels. MakeSide also puts it into the cache key, so thumbnails
// made for different sides are kept apart.
constexpr int kThumbnailSide = 300;
// Thumbnails kept between calls: a page is asked again as the user pages back and forth.
constexpr std::size_t kThumbnailCacheBytes = 64u << 20;

// Two format names give JPEG at quality 80; any other format becomes PNG. MakeSide repeats this
// test to label the data URL, so both places must change together. `out` is written only on
// success.
bool encodeImage(std::string& out, const codec::Picture& picture, const std::string& format) {
  auto encoded = (format == "jpg" || format == "jpeg") ? codec::EncodeJpeg(picture, 80) : codec::EncodePng(picture);
  if (!encoded) return false;
  out = std::move(*encoded);
  return true;
}

struct Encoded {
  std::string bytes;
  int width = 0;
  int height = 0;
};

// Fits the picture into a square of side m, keeping its proportions, by taking one source pixel
// for each target pixel. A picture that already fits keeps its size. The result is empty when the
// bytes cannot be decoded, a scaled side comes to zero, or encoding fails.
std::optional<Encoded> generateThumbnail(std::string_view bytes, const std::string& format, int m) {
  auto decoded = codec::Decode(bytes);
  if (!decoded || decoded->Empty()) return std::nullopt;
  const int w = decoded->width;
  const int h = decoded->height;
  Encoded t;
  if (w > m || h > m) {
    // The longer side becomes m and the other follows: 1200x600 with m = 300 gives tw = 300 and th
    // = 600 * 300 / 1200 = 150. The products are taken in 64 bits because they could overflow an
    // int.
    const int tw = h < w ? m : static_cast<int>(static_cast<std::int64_t>(w) * m / h);
    const int th = h < w ? static_cast<int>(static_cast<std::int64_t>(h) * m / w) : m;
    // Integer division can leave nothing of a very thin picture: 1000x3 gives th = 3 * 300 / 1000
    // = 0.
    if (tw <= 0 || th <= 0) return std::nullopt;
    codec::Picture small = codec::NewPicture(tw, th);
    for (int y = 0; y < th; ++y) {
      for (int x = 0; x < tw; ++x) {
        // Since x stays below tw, sx stays below w: scaling 1200 columns to 300, the last x = 299
        // reads column 1196.
        const int sx = static_cast<int>(static_cast<std::int64_t>(x) * w / tw);
        const int sy = static_cast<int>(static_cast<std::int64_t>(y) * h / th);
        std::copy_n(decoded->At(sx, sy), 4, small.At(x, y));
      }
    }
    if (!encodeImage(t.bytes, small, format)) return std::nullopt;
    t.width = tw;
    t.height = th;
  } else {
    // Even an unscaled picture is encoded again, so that its bytes agree with the JPEG or PNG type
    // MakeSide declares; a bmp, for instance, becomes a PNG.
    if (!encodeImage(t.bytes, *decoded, format)) return std::nullopt;
    t.width = w;
    t.height = h;
  }
  return t;
}

using ImageIndex = std::map<std::string, const document::Image*>;

// Picture bytes with the format that belongs to them, which depends on where they were found.
struct Loaded {
  std::string bytes;
  std::string format;
};

// The compared document's own picture comes first, with its own format. If the ID is absent or its
// Data is empty, the stored file is read and labelled with the caller's `format`. An empty result
// means neither source had the picture.
std::optional<Loaded> loadImageData(const ImageIndex& index, const std::string& docID, const std::string& imageID,
                                    const std::string& format, const service::StoredImageFolder& folder) {
  if (auto it = index.find(imageID); it != index.end() && !it->second->Data.empty()) {
    return Loaded{it->second->Data, it->second->Format};
  }
  auto bytes = service::ReadStoredImage(folder, docID, imageID);
  if (!bytes) return std::nullopt;
  return Loaded{std::move(*bytes), format};
}

// One picture's share of a match. Width and height are those of the thumbnail, not of the
// original; a picture that could not be loaded leaves the strings empty and the sizes 0.
struct Side {
  std::string thumb;
  std::string original;
  int width = 0;
  int height = 0;
};

// The original's URL does not depend on the thumbnail: a picture that loads but cannot be decoded
// still gets `original`, while the generator returns an empty Thumbnail of size 0.
Side MakeSide(ThumbnailCache& thumbnails, const std::optional<Loaded>& loaded) {
  Side side;
  if (!loaded) return side;
  side.original = service::makeDataURL(service::mimeTypeOfFormat(loaded->format), loaded->bytes);
  // The format is part of the key, as in "png/300", because it decides the encoding: the same
  // bytes under another format would give a different thumbnail.
  Thumbnail t = thumbnails.Get(loaded->bytes, loaded->format + "/" + std::to_string(kThumbnailSide), [&] {
    Thumbnail made;
    if (auto e = generateThumbnail(loaded->bytes, loaded->format, kThumbnailSide)) {
      const bool jpeg = loaded->format == "jpg" || loaded->format == "jpeg";
      made.dataUrl = service::makeDataURL(jpeg ? "image/jpeg" : "image/png", e->bytes);
      made.width = e->width;
      made.height = e->height;
    }
    return made;
  });
  side.thumb = std::move(t.dataUrl);
  side.width = t.width;
  side.height = t.height;
  return side;
}

// The index borrows from `images`, which must outlive it and not be resized meanwhile. When an ID
// repeats, the last picture wins.
ImageIndex IndexImages(const std::vector<document::Image>& images) {
  ImageIndex index;
  for (const auto& img : images) index[img.ID] = &img;
  return index;
}

}  // namespace

void RegisterImageMethods(MethodRegistry& r, App& app) {
  // The handler's capture keeps the cache alive between calls, and concurrent calls share it.
  auto thumbnails = std::make_shared<ThumbnailCache>(kThumbnailCacheBytes);
  r.Add("GetImageMatches", 1, [&app, thumbnails](const Args& a, JsonWriter& w) -> Status {
    wire::GetImageMatchesRequest dto;
    if (auto s = wire::Decode(a.at(0), dto); !s) return s;
    auto& [taskId, index, page, size, sortBy] = dto;  // a new field fails here until it is mapped
    service::GetImageMatchesRequest req;
    req.TaskID = std::move(taskId);
    req.SortBy = std::move(sortBy);
    // The page's index is wider than int. Clamping turns 5000000000 into the largest int, where a
    // plain cast could wrap round to some other valid comparison.
    req.ComparisonIndex = static_cast<int>(std::clamp<std::int64_t>(index, -1, std::numeric_limits<int>::max()));
    req.Page = page;
    req.PageSize = size;
    auto got = app.checkService->GetImageMatches(req);
    if (!got) return std::unexpected(got.error());
    service::StoredImageFolder folder{.env = &app.env, .dir = "", .crypto = app.imageCrypto};
    {
      // The folder is settled once, so stored pictures of one response come from one project even
      // if another is opened meanwhile. Reading and encoding wait until the lock is released.
      std::shared_lock lock(app.stateMu);
      folder.dir = service::StoredImagesDir(app.dataDir, app.currentProjectID);
    }
    // Both indexes point into `got`, so it has to stay unchanged until WriteJson returns.
    const ImageIndex left = IndexImages(got->LeftImages);
    const ImageIndex right = IndexImages(got->RightImages);
    WriteJson(w, wire::GetImageMatchesResponse{
                     .total = got->Total,
                     .page = got->Page,
                     .pageSize = got->PageSize,
                     .totalPages = got->TotalPages,
                     .imageMatches = [&](const auto& emit) {
                       // Matches are loaded, encoded and emitted one at a time, so only one pair
                       // of sides is held at once.
                       for (const auto& m : got->ImageMatches) {
                         const Side l = MakeSide(
                             *thumbnails, loadImageData(left, m.LeftDocID, m.LeftImageID, m.LeftFormat, folder));
                         const Side r = MakeSide(
                             *thumbnails, loadImageData(right, m.RightDocID, m.RightImageID, m.RightFormat, folder));
                         emit(wire::ImageMatchDTO{.leftPage = m.LeftPageNo,
                                                  .rightPage = m.RightPageNo,
                                                  .similarity = m.Similarity,
                                                  .hashDistance = m.HashDistance,
                                                  .leftFormat = m.LeftFormat,
                                                  .rightFormat = m.RightFormat,
                                                  .filteredByBidding = m.FilteredByBidding,
                                                  .leftImageData = l.thumb,
                                                  .rightImageData = r.thumb,
                                                  .leftOriginalData = l.original,
                                                  .rightOriginalData = r.original,
                                                  .leftWidth = l.width,
                                                  .leftHeight = l.height,
                                                  .rightWidth = r.width,
                                                  .rightHeight = r.height});
                       }
                     }});
    return {};
  });
}

}  // namespace veltrane::app
