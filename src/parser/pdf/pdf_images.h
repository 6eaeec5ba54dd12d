// Export of the pictures that the pages draw: JPEG and JPEG 2000 data as stored, CCITT fax
// data wrapped as TIFF, everything else decoded and written as PNG.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "parser/pdf/pdf_file.h"

namespace veltrane::parser::pdf {

// Pictures above this many pixels are not decoded (treated like a decode failure).
inline constexpr std::int64_t kMaxPicturePixels = 50'000'000;
// Decoded picture data above this is not kept.
inline constexpr std::size_t kMaxPictureBytes = std::size_t{256} << 20;

struct Picture {
  std::string Data;    // the picture file's bytes
  std::string Format;  // "jpg", "jpx", "tif" or "png"
};

// Every picture object drawn by the pages, page by page, each object once; objects that
// cannot be exported (JBIG2, unknown colour spaces, over the caps) are left out.
// Stops early, with what it has, once `cancelled` says so (checked per page and picture).
std::vector<Picture> ExtractPictures(const PdfFile& file, const std::function<bool()>& cancelled = nullptr);

}  // namespace veltrane::parser::pdf
