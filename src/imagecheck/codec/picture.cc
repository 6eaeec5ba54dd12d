/*
 * Picks the codec for a block of encoded bytes and sets the size rules for what may be decoded.
 * DecodeConfig and Decode both switch on the result of Sniff, so header reading and full decoding
 * agree on the format of the same bytes. Unknown data fails here, before any decoder is called.
 * The decoders call back into CheckLimits once they have read a header, and take their pixel
 * buffer from NewPicture.
 */
#include "imagecheck/codec/picture.h"

#include <fmt/format.h>

#include "imagecheck/codec/decoders.h"

namespace veltrane::imagecheck::codec {

using common::ErrorCode;
using common::Fail;

// A side of zero or less gives back the empty picture with no pixels. The sides are widened to
// size_t before multiplying, since 30000 x 30000 x 4 is 3.6 billion and would overflow an int.
Picture NewPicture(int width, int height) {
  Picture p;
  if (width <= 0 || height <= 0) return p;
  p.width = width;
  p.height = height;
  p.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
  return p;
}

std::string_view FormatName(Format format) {
  switch (format) {
    case Format::kJpeg:
      return "jpeg";
    case Format::kPng:
      return "png";
    case Format::kGif:
      return "gif";
    case Format::kBmp:
      return "bmp";
    case Format::kTiff:
      return "tiff";
    case Format::kWebp:
      return "webp";
    case Format::kUnknown:
      break;
  }
  return "unknown";
}

Format Sniff(std::string_view d) {
  if (d.starts_with("\xFF\xD8")) return Format::kJpeg;
  if (d.starts_with("\x89PNG\r\n\x1A\n")) return Format::kPng;
  if (d.starts_with("GIF87a") || d.starts_with("GIF89a")) return Format::kGif;
  if (d.starts_with("BM")) return Format::kBmp;
  // The length 4 is spelled out because these signatures contain a zero byte; a plain literal
  // would end there and match a shorter prefix.
  if (d.starts_with(std::string_view("II*\0", 4)) || d.starts_with(std::string_view("MM\0*", 4))) {
    return Format::kTiff;
  }
  // The size test must come first: substr throws when its start lies past the end.
  if (d.size() >= 12 && d.starts_with("RIFF") && d.substr(8, 4) == "WEBP") return Format::kWebp;
  return Format::kUnknown;
}

namespace internal {

common::Status CheckLimits(std::string_view format, std::int64_t width, std::int64_t height,
                           const DecodeLimits& limits) {
  if (width <= 0 || height <= 0) {
    return Fail(fmt::format("{}: invalid picture size {}x{}", format, width, height),
                ErrorCode::kInvalidArgument);
  }
  bool too_wide = limits.max_side > 0 && (width > limits.max_side || height > limits.max_side);
  // Both sides fit in 32 bits here, so the product cannot overflow 64 bits.
  bool too_many = limits.max_pixels > 0 && width * height > limits.max_pixels;
  // The cap on width holds even with no limits set: it keeps a row's byte count, width * 4, within
  // an int, as 536870911 * 4 = 2147483644.
  if (too_wide || too_many || width > INT32_MAX / 4 || height > INT32_MAX) {
    return Fail(fmt::format("{}: picture {}x{} exceeds the size limit", format, width, height),
                ErrorCode::kInvalidArgument);
  }
  return {};
}

}  // namespace internal

common::Result<PictureInfo> DecodeConfig(std::string_view data) {
  switch (Sniff(data)) {
    case Format::kJpeg:
      return internal::JpegInfo(data);
    case Format::kPng:
      return internal::PngInfo(data);
    case Format::kGif:
      return internal::GifInfo(data);
    case Format::kBmp:
      return internal::BmpInfo(data);
    case Format::kTiff:
      return internal::TiffInfo(data);
    case Format::kWebp:
      return internal::WebpInfo(data);
    case Format::kUnknown:
      break;
  }
  return Fail("image: unknown format", ErrorCode::kUnsupportedFormat);
}

common::Result<Picture> Decode(std::string_view data, const DecodeLimits& limits) {
  switch (Sniff(data)) {
    case Format::kJpeg:
      return internal::DecodeJpeg(data, limits);
    case Format::kPng:
      return internal::DecodePng(data, limits);
    case Format::kGif:
      return internal::DecodeGif(data, limits);
    case Format::kBmp:
      return internal::DecodeBmp(data, limits);
    case Format::kTiff:
      return internal::DecodeTiff(data, limits);
    case Format::kWebp:
      return internal::DecodeWebp(data, limits);
    case Format::kUnknown:
      break;
  }
  return Fail("image: unknown format", ErrorCode::kUnsupportedFormat);
}

}  // namespace veltrane::imagecheck::codec
