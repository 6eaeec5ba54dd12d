// The thumbnails of one report: a picture that matches in many pairs is decoded, shrunk and
// encoded once, not once a match (the encoding was most of an HTML report's time).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "service/report/report_data.h"

namespace veltrane::service {

// Makes a thumbnail as reportGenerateThumbnail does.
using ThumbnailMaker = std::function<std::optional<Thumbnail>(std::string_view bytes, const std::string& format,
                                                              int maxSide)>;

// A thumbnail as the page shows it.
struct ThumbnailURL {
  std::string dataURL;
  std::int64_t width = 0;
  std::int64_t height = 0;
};

// For one report, on one thread.
class ReportThumbnails {
 public:
  ReportThumbnails() : ReportThumbnails(reportGenerateThumbnail) {}
  explicit ReportThumbnails(ThumbnailMaker make) : make_(std::move(make)) {}

  // The thumbnail of a document's picture, made from `image` the first time it is asked for;
  // nothing when it cannot be made. The format is part of the key: it chooses the encoding.
  const std::optional<ThumbnailURL>& Of(const std::string& docID, const std::string& imageID,
                                        const LoadedImage& image);

 private:
  ThumbnailMaker make_;
  std::map<std::tuple<std::string, std::string, std::string>, std::optional<ThumbnailURL>> made_;
};

}  // namespace veltrane::service
