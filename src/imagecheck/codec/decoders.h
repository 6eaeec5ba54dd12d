// One reader per format behind Decode and DecodeConfig; each checks the limits against the
// header before it takes memory for the pixels.
#pragma once

#include <string_view>

#include "common/error.h"
#include "imagecheck/codec/picture.h"

namespace veltrane::imagecheck::codec::internal {

// Fails when the size is zero or negative or exceeds the limits.
common::Status CheckLimits(std::string_view format, std::int64_t width, std::int64_t height,
                           const DecodeLimits& limits);

common::Result<PictureInfo> JpegInfo(std::string_view data);
common::Result<Picture> DecodeJpeg(std::string_view data, const DecodeLimits& limits);
common::Result<PictureInfo> PngInfo(std::string_view data);
common::Result<Picture> DecodePng(std::string_view data, const DecodeLimits& limits);
common::Result<PictureInfo> GifInfo(std::string_view data);
common::Result<Picture> DecodeGif(std::string_view data, const DecodeLimits& limits);
common::Result<PictureInfo> BmpInfo(std::string_view data);
common::Result<Picture> DecodeBmp(std::string_view data, const DecodeLimits& limits);
common::Result<PictureInfo> TiffInfo(std::string_view data);
common::Result<Picture> DecodeTiff(std::string_view data, const DecodeLimits& limits);
common::Result<PictureInfo> WebpInfo(std::string_view data);
common::Result<Picture> DecodeWebp(std::string_view data, const DecodeLimits& limits);

}  // namespace veltrane::imagecheck::codec::internal
