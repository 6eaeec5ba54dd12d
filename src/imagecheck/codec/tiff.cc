// TIFF through libtiff, read from memory with the library's messages captured per handle.
#include <fmt/format.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "imagecheck/codec/decoders.h"

namespace veltrane::imagecheck::codec::internal {
namespace {

using common::ErrorCode;
using common::Fail;

// The most a single allocation inside libtiff may take (strip and tile buffers).
constexpr tmsize_t kMaxSingleAlloc = tmsize_t{512} << 20;

// Serves as both the I/O handle and the error sink of one TIFF handle. Callers declare it before
// the handle, so it is still alive when TIFFClose runs.
struct Source {
  std::string_view data;
  toff_t pos = 0;
  std::string message;
};

// Gives a short count at the end rather than failing: with 100 bytes and pos 96, a request for 10
// copies 4. A position at or past the end yields 0, which also keeps the subtraction from
// wrapping.
tmsize_t Read(thandle_t h, void* out, tmsize_t size) {
  auto* s = static_cast<Source*>(h);
  if (size <= 0 || s->pos >= s->data.size()) return 0;
  std::size_t n =
      std::min(static_cast<std::size_t>(size), static_cast<std::size_t>(s->data.size() - s->pos));
  std::memcpy(out, s->data.data() + s->pos, n);
  s->pos += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t Write(thandle_t, void*, tmsize_t) { return 0; }

// An offset that would wrap the 64-bit position is refused with -1. Landing beyond the data is
// allowed, because Read then returns 0.
toff_t Seek(thandle_t h, toff_t offset, int whence) {
  auto* s = static_cast<Source*>(h);
  toff_t base = 0;
  if (whence == SEEK_CUR) base = s->pos;
  if (whence == SEEK_END) base = s->data.size();
  if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
  s->pos = base + offset;
  return s->pos;
}

int Close(thandle_t) { return 0; }
toff_t Size(thandle_t h) { return static_cast<Source*>(h)->data.size(); }
// Returning 0 says that mapping is not available, so libtiff fetches the data through Read and
// Seek.
int Map(thandle_t, void**, toff_t*) { return 0; }
void Unmap(thandle_t, void*, toff_t) {}

// Keeps the first message only, as later ones tend to be consequences of it. Text beyond 511
// characters is cut by vsnprintf. Returning 1 marks the error as handled, so libtiff does not pass
// it on to its global handler.
int OnError(TIFF*, void* user, const char*, const char* format, va_list args) {
  auto* s = static_cast<Source*>(user);
  if (s->message.empty()) {
    char buffer[512];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    s->message = buffer;
  }
  return 1;
}

int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// A message captured by OnError wins over the fallback.
common::Error TiffError(const Source& s, std::string_view fallback) {
  return common::Error(fmt::format("tiff: {}", s.message.empty() ? fallback : s.message),
                       ErrorCode::kInvalidArgument);
}

common::Result<TiffPtr> Open(Source& s) {
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  if (opts == nullptr) return Fail("tiff: out of memory");
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, kMaxSingleAlloc);
  TIFFOpenOptionsSetErrorHandlerExtR(opts, OnError, &s);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, OnWarning, &s);
  TIFF* tif =
      TIFFClientOpenExt("memory", "rm", &s, Read, Write, Seek, Close, Size, Map, Unmap, opts);
  // The options may go at once, whether or not the open succeeded, since the handle keeps its own
  // copy of the settings.
  TIFFOpenOptionsFree(opts);
  if (tif == nullptr) return std::unexpected(TiffError(s, "cannot open"));
  return TiffPtr(tif);
}

common::Result<PictureInfo> Dimensions(TIFF* tif, const Source& s) {
  uint32_t width = 0, height = 0;
  if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) != 1 ||
      TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) != 1) {
    return std::unexpected(TiffError(s, "missing picture size"));
  }
  // TIFF stores unsigned 32-bit sizes, so this test must precede the casts to int, which could
  // otherwise turn negative.
  if (width > INT32_MAX || height > INT32_MAX)
    return std::unexpected(TiffError(s, "picture size out of range"));
  return PictureInfo{Format::kTiff, static_cast<int>(width), static_cast<int>(height)};
}

}  // namespace

common::Result<PictureInfo> TiffInfo(std::string_view data) {
  Source s;
  s.data = data;
  auto tif = Open(s);
  if (!tif) return std::unexpected(tif.error());
  return Dimensions(tif->get(), s);
}

// Works from cheap to costly: open, read the size, check the limits, ask libtiff whether it can
// convert the layout, and only then allocate.
common::Result<Picture> DecodeTiff(std::string_view data, const DecodeLimits& limits) {
  Source s;
  s.data = data;
  auto tif = Open(s);
  if (!tif) return std::unexpected(tif.error());
  auto info = Dimensions(tif->get(), s);
  if (!info) return std::unexpected(info.error());
  if (auto ok = CheckLimits("tiff", info->width, info->height, limits); !ok)
    return std::unexpected(ok.error());
  // libtiff expects room for 1024 characters here; a smaller array could be overrun.
  char reason[1024] = {};
  if (TIFFRGBAImageOK(tif->get(), reason) != 1) {
    return std::unexpected(TiffError(s, reason[0] != '\0' ? reason : "unsupported layout"));
  }
  // One 32-bit word per pixel, held alongside the final picture. At the default bound of 50
  // million pixels each of the two buffers takes 200 MB.
  std::vector<uint32_t> raster(static_cast<std::size_t>(info->width) *
                               static_cast<std::size_t>(info->height));
  // Asks for the top row first, to match Picture; libtiff's plain variant puts the origin at the
  // bottom left. The closing 0 lets it carry on past damaged data where it can.
  if (TIFFReadRGBAImageOriented(tif->get(), static_cast<uint32_t>(info->width),
                                static_cast<uint32_t>(info->height), raster.data(),
                                ORIENTATION_TOPLEFT, 0) != 1) {
    return std::unexpected(TiffError(s, "cannot read the picture"));
  }
  Picture picture = NewPicture(info->width, info->height);
  std::uint8_t* out = picture.pixels.data();
  for (uint32_t v : raster) {
    unsigned r = TIFFGetR(v), g = TIFFGetG(v), b = TIFFGetB(v), a = TIFFGetA(v);
    // libtiff hands out premultiplied colour; the picture holds straight colour.
    if (a != 0 && a != 255) {
      // Divides the alpha back out, with a / 2 added for rounding: r = 64 at a = 128 gives (16320
      // + 64) / 128 = 128. The cap at 255 catches colour larger than its alpha, which would not
      // fit a byte. Alpha 0 is left out, as it would divide by zero.
      r = std::min(255u, (r * 255 + a / 2) / a);
      g = std::min(255u, (g * 255 + a / 2) / a);
      b = std::min(255u, (b * 255 + a / 2) / a);
    }
    out[0] = static_cast<std::uint8_t>(r);
    out[1] = static_cast<std::uint8_t>(g);
    out[2] = static_cast<std::uint8_t>(b);
    out[3] = static_cast<std::uint8_t>(a);
    out += 4;
  }
  return picture;
}

}  // namespace veltrane::imagecheck::codec::internal
