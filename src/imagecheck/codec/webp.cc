// WebP through libwebp (still pictures; animations are refused by the decoder).
#include <fmt/format.h>
#include <webp/decode.h>

#include "imagecheck/codec/decoders.h"

namespace veltrane::imagecheck::codec::internal {

// Reads the header alone, so success here does not mean that the pixels will decode.
common::Result<PictureInfo> WebpInfo(std::string_view data) {
  int width = 0, height = 0;
  if (WebPGetInfo(reinterpret_cast<const uint8_t*>(data.data()), data.size(), &width, &height) ==
      0) {
    return common::Fail("webp: invalid format", common::ErrorCode::kInvalidArgument);
  }
  return PictureInfo{Format::kWebp, width, height};
}

common::Result<Picture> DecodeWebp(std::string_view data, const DecodeLimits& limits) {
  auto info = WebpInfo(data);
  if (!info) return std::unexpected(info.error());
  // Has to pass before the allocation, and it also keeps the stride width * 4 below within an int.
  if (auto ok = CheckLimits("webp", info->width, info->height, limits); !ok)
    return std::unexpected(ok.error());
  Picture picture = NewPicture(info->width, info->height);
  // libwebp writes directly into the picture, and is given the buffer size and stride so that it
  // can refuse a buffer too small. Null means failure, and the partly filled picture is dropped.
  if (WebPDecodeRGBAInto(reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                         picture.pixels.data(), picture.pixels.size(),
                         info->width * 4) == nullptr) {
    return common::Fail("webp: decode error", common::ErrorCode::kInvalidArgument);
  }
  return picture;
}

}  // namespace veltrane::imagecheck::codec::internal
