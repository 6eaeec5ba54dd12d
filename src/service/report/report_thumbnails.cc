/*
 * Makes each thumbnail of a report at most once and keeps it as a data URL.
 */
#include "service/report/report_thumbnails.h"

namespace veltrane::service {

const std::optional<ThumbnailURL>& ReportThumbnails::Of(const std::string& docID, const std::string& imageID,
                                                        const LoadedImage& image) {
  auto [it, added] = made_.try_emplace({docID, imageID, image.format});
  // A failed make stays in the map as an empty optional and is not retried.
  if (added) {
    if (auto t = make_(image.bytes, image.format, kThumbnailMaxSide))
      it->second = ThumbnailURL{makeDataURL(t->mime, t->bytes), t->width, t->height};
  }
  return it->second;
}

}  // namespace veltrane::service
