// GIF through giflib: the first frame only, read record by record so that the later frames of
// an animation are never loaded. The picture has the frame's own size.
#include <fmt/format.h>
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imagecheck/codec/decoders.h"

namespace veltrane::imagecheck::codec::internal {
namespace {

using common::ErrorCode;
using common::Fail;

// The read position over the caller's bytes, which giflib reaches through UserData. It has to
// outlive the handle, so both callers declare it before opening.
struct Source {
  std::string_view data;
  std::size_t pos = 0;
};

// pos never passes the end, so the subtraction cannot wrap. Near the end fewer bytes than asked
// for are returned, which giflib reports as a read error.
int Read(GifFileType* gif, GifByteType* out, int length) {
  auto* src = static_cast<Source*>(gif->UserData);
  if (length <= 0) return 0;
  std::size_t n = std::min(static_cast<std::size_t>(length), src->data.size() - src->pos);
  std::memcpy(out, src->data.data() + src->pos, n);
  src->pos += n;
  return static_cast<int>(n);
}

struct Closer {
  void operator()(GifFileType* gif) const {
    // A deleter has no caller to report to, so the close error is dropped.
    int err = 0;
    DGifCloseFile(gif, &err);
  }
};
using GifPtr = std::unique_ptr<GifFileType, Closer>;

common::Error GifError(int code) {
  // GifErrorString gives null for a code it does not know.
  const char* text = GifErrorString(code);
  return common::Error(fmt::format("gif: {}", text != nullptr ? text : "decode error"),
                       ErrorCode::kInvalidArgument);
}

common::Result<GifPtr> Open(Source& source) {
  int err = 0;
  GifFileType* gif = DGifOpen(&source, Read, &err);
  if (gif == nullptr) return std::unexpected(GifError(err));
  return GifPtr(gif);
}

}  // namespace

common::Result<PictureInfo> GifInfo(std::string_view data) {
  Source source;
  source.data = data;
  auto gif = Open(source);
  if (!gif) return std::unexpected(gif.error());
  // This is the size of the logical screen, known as soon as the file is open. DecodeGif returns
  // the frame, whose size can differ.
  return PictureInfo{Format::kGif, (*gif)->SWidth, (*gif)->SHeight};
}

common::Result<Picture> DecodeGif(std::string_view data, const DecodeLimits& limits) {
  Source source;
  source.data = data;
  auto opened = Open(source);
  if (!opened) return std::unexpected(opened.error());
  GifFileType* gif = opened->get();
  // The screen size is tested before records are read. The frame has separate size fields and is
  // tested again before its pixels get memory.
  if (auto ok = CheckLimits("gif", gif->SWidth, gif->SHeight, limits); !ok) {
    return std::unexpected(ok.error());
  }

  int transparent = -1;
  GifRecordType record = UNDEFINED_RECORD_TYPE;
  // Walks the records up to the first image or the trailer. An extension has to be read to its
  // last block, or the next record would be looked for in the middle of it.
  do {
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) return std::unexpected(GifError(gif->Error));
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR)
        return std::unexpected(GifError(gif->Error));
      // ext[0] is the block length, bit 0 of ext[1] says whether a transparent index is given, and
      // ext[4] is that index. A later control block replaces an earlier one.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] >= 4) {
        transparent = (ext[1] & 1) != 0 ? ext[4] : -1;
      }
      while (ext != nullptr) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR)
          return std::unexpected(GifError(gif->Error));
      }
    }
  } while (record != IMAGE_DESC_RECORD_TYPE && record != TERMINATE_RECORD_TYPE);
  if (record != IMAGE_DESC_RECORD_TYPE) return Fail("gif: no frame", ErrorCode::kInvalidArgument);

  if (DGifGetImageDesc(gif) == GIF_ERROR) return std::unexpected(GifError(gif->Error));
  const GifImageDesc& desc = gif->Image;
  if (auto ok = CheckLimits("gif", desc.Width, desc.Height, limits); !ok)
    return std::unexpected(ok.error());
  // The frame's own table wins over the global one. Both belong to the handle, so the pointer is
  // good while opened lives.
  const ColorMapObject* colours = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
  if (colours == nullptr || colours->Colors == nullptr)
    return Fail("gif: no colour table", ErrorCode::kInvalidArgument);

  const int width = desc.Width, height = desc.Height;
  Picture picture = NewPicture(width, height);
  std::vector<GifPixelType> line(static_cast<std::size_t>(width));
  // giflib hands out lines in stored order; y decides only where the next line is placed, not
  // which one is read.
  auto put_row = [&](int y) -> common::Status {
    if (DGifGetLine(gif, line.data(), width) == GIF_ERROR)
      return std::unexpected(GifError(gif->Error));
    std::uint8_t* out = picture.At(0, y);
    for (int x = 0; x < width; ++x, out += 4) {
      int index = line[static_cast<std::size_t>(x)];
      // Tested before the transparent index, so a value outside the table is refused even when it
      // is the transparent one.
      if (index >= colours->ColorCount)
        return Fail("gif: invalid pixel value", ErrorCode::kInvalidArgument);
      if (index == transparent) continue;  // stays transparent black
      const GifColorType& c = colours->Colors[index];
      out[0] = c.Red;
      out[1] = c.Green;
      out[2] = c.Blue;
      out[3] = 255;
    }
    return {};
  };
  if (desc.Interlace) {
    // Interlaced lines come in four passes. For height 10 they are rows 0, 8, then 4, then 2, 6,
    // then 1, 3, 5, 7, 9.
    static constexpr int kStart[] = {0, 4, 2, 1};
    static constexpr int kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
      for (int y = kStart[pass]; y < height; y += kStep[pass]) {
        if (auto ok = put_row(y); !ok) return std::unexpected(ok.error());
      }
    }
  } else {
    for (int y = 0; y < height; ++y) {
      if (auto ok = put_row(y); !ok) return std::unexpected(ok.error());
    }
  }
  return picture;
}

}  // namespace veltrane::imagecheck::codec::internal
