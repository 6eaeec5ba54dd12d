// JPEG through libjpeg-turbo. The library reports errors by longjmp, so everything that owns
// memory lives in a heap state created before setjmp and only trivial locals follow it.
#include <fmt/format.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "imagecheck/codec/decoders.h"

namespace veltrane::imagecheck::codec::internal {
namespace {

using common::Fail;

// mgr has to stay the first member, because OnError casts the library's pointer to it back to the
// whole struct.
struct ErrorManager {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that its error handler does not return. The text is formatted before the jump,
// so that the caller of Run or RunEncode can still report it.
void OnError(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

void OnMessage(j_common_ptr, int) {}  // warnings of damaged files stay quiet

void InitErrors(ErrorManager& err) {
  // jpeg_std_error fills in all the callbacks, so the two replacements have to come after it.
  jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnError;
  err.mgr.emit_message = OnMessage;
  err.message[0] = '\0';
}

struct DecodeState {
  jpeg_decompress_struct cinfo{};
  ErrorManager err{};
  Picture picture;
  std::vector<std::uint8_t> row;
  bool header_only = false;
  bool too_large = false;
  DecodeLimits limits;
  common::Error limit_error;
  // Stays false when jpeg_create_decompress itself fails, which keeps the destructor from
  // destroying a decoder that was not set up.
  bool created = false;

  ~DecodeState() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

// In the inverted form a channel is ink times black over 255: c = 200 and k = 128 give 100. A
// plain c = 55 is first turned into 200.
void ConvertCmykRow(const std::uint8_t* src, std::uint8_t* dst, int width, bool inverted) {
  for (int x = 0; x < width; ++x, src += 4, dst += 4) {
    unsigned c = src[0], m = src[1], y = src[2], k = src[3];
    // Adobe writers store the inks inverted: 255 means no ink.
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    dst[0] = static_cast<std::uint8_t>(c * k / 255);
    dst[1] = static_cast<std::uint8_t>(m * k / 255);
    dst[2] = static_cast<std::uint8_t>(y * k / 255);
    dst[3] = 255;
  }
}

// Returns false after a library error; the message is in s->err.message.
bool Run(DecodeState* s, const unsigned char* data, unsigned long size) {
  // A library error comes back here as a nonzero value. It has to stand before the first library
  // call, and InitErrors must have run on s, or the jump would have no target.
  if (setjmp(s->err.jump)) return false;
  // Set before the create call, which can already report an error through it.
  s->cinfo.err = &s->err.mgr;
  jpeg_create_decompress(&s->cinfo);
  s->created = true;
  jpeg_mem_src(&s->cinfo, data, size);
  jpeg_read_header(&s->cinfo, TRUE);
  if (s->header_only) return true;

  auto limit = CheckLimits("jpeg", s->cinfo.image_width, s->cinfo.image_height, s->limits);
  if (!limit) {
    // An oversized picture is no library error, so Run returns true and the flag sends DecodeJpeg
    // to limit_error instead of the empty message.
    s->too_large = true;
    s->limit_error = limit.error();
    return true;
  }
  // libjpeg converts YCCK to CMYK but neither of them to RGB, so both pass through the row buffer
  // and ConvertCmykRow. Other pictures are written straight into the result with opaque alpha.
  bool cmyk = s->cinfo.jpeg_color_space == JCS_CMYK || s->cinfo.jpeg_color_space == JCS_YCCK;
  s->cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&s->cinfo);
  const int width = static_cast<int>(s->cinfo.output_width);
  const int height = static_cast<int>(s->cinfo.output_height);
  s->picture = NewPicture(width, height);
  if (cmyk) s->row.resize(static_cast<std::size_t>(width) * 4);
  while (s->cinfo.output_scanline < s->cinfo.output_height) {
    // Taken before the read, because jpeg_read_scanlines advances output_scanline.
    const int y = static_cast<int>(s->cinfo.output_scanline);
    JSAMPROW target = cmyk ? s->row.data() : s->picture.At(0, y);
    jpeg_read_scanlines(&s->cinfo, &target, 1);
    if (cmyk) ConvertCmykRow(s->row.data(), s->picture.At(0, y), width, s->cinfo.saw_Adobe_marker);
  }
  jpeg_finish_decompress(&s->cinfo);
  return true;
}

common::Error JpegError(const DecodeState& s) {
  return common::Error(fmt::format("jpeg: {}", s.err.message), common::ErrorCode::kInvalidArgument);
}

struct EncodeState {
  jpeg_compress_struct cinfo{};
  ErrorManager err{};
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  bool created = false;

  ~EncodeState() {
    if (created) jpeg_destroy_compress(&cinfo);
    // jpeg_mem_dest allocates the output with malloc and leaves it to the caller, so destroying
    // the compressor does not release it. free accepts the null of an early failure.
    std::free(buffer);
  }
};

bool RunEncode(EncodeState* s, const Picture& picture, int quality) {
  if (setjmp(s->err.jump)) return false;
  s->cinfo.err = &s->err.mgr;
  jpeg_create_compress(&s->cinfo);
  s->created = true;
  jpeg_mem_dest(&s->cinfo, &s->buffer, &s->size);
  s->cinfo.image_width = static_cast<JDIMENSION>(picture.width);
  s->cinfo.image_height = static_cast<JDIMENSION>(picture.height);
  s->cinfo.input_components = 4;
  // Four bytes are read per pixel and the fourth is ignored: alpha is lost, and transparent black
  // comes out as black.
  s->cinfo.in_color_space = JCS_EXT_RGBX;
  // Needs the input colour space set above, and resets the quality, so it stands between the two.
  jpeg_set_defaults(&s->cinfo);
  jpeg_set_quality(&s->cinfo, quality, TRUE);
  jpeg_start_compress(&s->cinfo, TRUE);
  while (s->cinfo.next_scanline < s->cinfo.image_height) {
    // The library's signature wants a mutable row, though compression only reads it.
    auto* row = const_cast<JSAMPROW>(picture.At(0, static_cast<int>(s->cinfo.next_scanline)));
    jpeg_write_scanlines(&s->cinfo, &row, 1);
  }
  jpeg_finish_compress(&s->cinfo);
  return true;
}

}  // namespace

common::Result<PictureInfo> JpegInfo(std::string_view data) {
  auto s = std::make_unique<DecodeState>();
  InitErrors(s->err);
  s->header_only = true;
  if (!Run(s.get(), reinterpret_cast<const unsigned char*>(data.data()), data.size())) {
    return std::unexpected(JpegError(*s));
  }
  return PictureInfo{Format::kJpeg, static_cast<int>(s->cinfo.image_width),
                     static_cast<int>(s->cinfo.image_height)};
}

common::Result<Picture> DecodeJpeg(std::string_view data, const DecodeLimits& limits) {
  auto s = std::make_unique<DecodeState>();
  InitErrors(s->err);
  s->limits = limits;
  if (!Run(s.get(), reinterpret_cast<const unsigned char*>(data.data()), data.size())) {
    return std::unexpected(JpegError(*s));
  }
  if (s->too_large) return std::unexpected(s->limit_error);
  // The picture is a member and not a local, so without the move it would be copied.
  return std::move(s->picture);
}

}  // namespace veltrane::imagecheck::codec::internal

namespace veltrane::imagecheck::codec {

common::Result<std::string> EncodeJpeg(const Picture& picture, int quality) {
  using internal::EncodeState;
  // RunEncode steps through rows by width and height alone, so the buffer must hold exactly four
  // bytes per pixel.
  if (picture.Empty() ||
      picture.pixels.size() != static_cast<std::size_t>(picture.width) * picture.height * 4) {
    return common::Fail("jpeg: cannot encode an empty picture",
                        common::ErrorCode::kInvalidArgument);
  }
  // Out-of-range values are clamped, not refused: 0 becomes 1 and 250 becomes 100.
  if (quality < 1) quality = 1;
  if (quality > 100) quality = 100;
  auto s = std::make_unique<EncodeState>();
  internal::InitErrors(s->err);
  if (!internal::RunEncode(s.get(), picture, quality)) {
    return common::Fail(fmt::format("jpeg: {}", s->err.message));
  }
  // The copy is made before s goes away, since its destructor frees the buffer.
  return std::string(reinterpret_cast<const char*>(s->buffer), s->size);
}

}  // namespace veltrane::imagecheck::codec
