// Decoded pictures and the one codec door of the program: JPEG, PNG, GIF, BMP, TIFF and WebP
// in (recognised by their magic bytes, never by a name), JPEG and PNG out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace veltrane::imagecheck::codec {

// 8-bit RGBA, not premultiplied, rows top to bottom without padding.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // 4 * width * height bytes

  bool Empty() const { return width <= 0 || height <= 0; }
  std::uint8_t* At(int x, int y) {
    return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
  }
  const std::uint8_t* At(int x, int y) const {
    return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
  }
};

// A transparent black picture of the given size.
Picture NewPicture(int width, int height);

enum class Format { kUnknown, kJpeg, kPng, kGif, kBmp, kTiff, kWebp };

// "jpeg", "png", "gif", "bmp", "tiff", "webp" or "unknown".
std::string_view FormatName(Format format);

// The format announced by the leading bytes.
Format Sniff(std::string_view data);

struct PictureInfo {
  Format format = Format::kUnknown;
  int width = 0;
  int height = 0;
};

// Bounds checked against the header before any pixel memory is taken; 0 means no bound.
struct DecodeLimits {
  int max_side = 0;
  // About 50 megapixels: the most any caller decodes, unless it asks for less.
  std::int64_t max_pixels = 50'000'000;
};

// Reads the format and the dimensions from the header only. An unknown format fails with
// kUnsupportedFormat.
common::Result<PictureInfo> DecodeConfig(std::string_view data);

// Decodes the picture (a GIF's first frame). A picture whose header exceeds the limits, or
// announces a zero size, fails like a corrupt one, with kInvalidArgument.
common::Result<Picture> Decode(std::string_view data, const DecodeLimits& limits = {});

// Baseline JPEG of the colour channels (alpha is dropped); quality 1 to 100.
common::Result<std::string> EncodeJpeg(const Picture& picture, int quality);
// 8-bit RGBA PNG.
common::Result<std::string> EncodePng(const Picture& picture);

}  // namespace veltrane::imagecheck::codec
