// The picture codec on arbitrary bytes: a decoded picture has exactly its pixels, and a small
// one survives a PNG round trip unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "imagecheck/codec/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace codec = veltrane::imagecheck::codec;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)codec::DecodeConfig(bytes);
  codec::DecodeLimits limits;
  limits.max_pixels = 4'000'000;
  auto pic = codec::Decode(bytes, limits);
  if (!pic) return 0;
  if (pic->Empty() ||
      pic->pixels.size() != static_cast<std::size_t>(pic->width) * pic->height * 4) {
    std::abort();
  }
  if (static_cast<std::int64_t>(pic->width) * pic->height <= 4096) {
    auto png = codec::EncodePng(*pic);
    if (!png) std::abort();
    auto back = codec::Decode(*png);
    if (!back || back->width != pic->width || back->height != pic->height ||
        back->pixels != pic->pixels) {
      std::abort();
    }
    (void)codec::EncodeJpeg(*pic, 75);
  }
  return 0;
}
