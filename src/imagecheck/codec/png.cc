// PNG through libpng; every format is expanded to 8-bit RGBA (16-bit samples keep their high
// byte). libpng reports errors by longjmp: owning objects live in a heap state.
#include <fmt/format.h>
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

#include "imagecheck/codec/decoders.h"

namespace veltrane::imagecheck::codec::internal {
namespace {

using common::Fail;

// Borrows the caller's bytes, which must outlive the decode; pos never passes the end of data.
struct Source {
  std::string_view data;
  std::size_t pos = 0;
};

// libpng keeps raw pointers to this object and to its source member, so it must stay at one
// address. Moving the unique_ptr that owns it is fine, copying the state is not.
struct DecodeState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  Source source;
  std::string message;
  Picture picture;
  std::vector<png_bytep> rows;
  bool header_only = false;
  DecodeLimits limits;
  // A breach of the limits is no libpng error: Run still returns true, and DecodePng has to look
  // at this flag before it takes the picture.
  bool too_large = false;
  common::Error limit_error;
  png_uint_32 width = 0, height = 0;

  // Frees libpng's structs on every way out, including the early return in Open where png exists
  // but info could not be created.
  ~DecodeState() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  }
};

// libpng requires that an error handler does not return. The message is stored first, then the
// jump lands in the setjmp of Run, which returns false.
void OnError(png_structp png, png_const_charp message) {
  auto* s = static_cast<DecodeState*>(png_get_error_ptr(png));
  s->message = message != nullptr ? message : "error";
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// Comparing against the bytes left, not pos + length, avoids wrap-around. With 100 bytes and pos
// 90, a request for 20 finds 10 left and fails; png_error does not return, so the copy is never
// reached.
void Read(png_structp png, png_bytep out, png_size_t length) {
  auto* src = static_cast<Source*>(png_get_io_ptr(png));
  if (src->data.size() - src->pos < length) png_error(png, "unexpected end of data");
  std::memcpy(out, src->data.data() + src->pos, length);
  src->pos += length;
}

// Returns false only after a libpng error, with the text in message. The calls follow libpng's
// fixed order: header, transformations, updated info, rows.
bool Run(DecodeState* s) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_set_read_fn(s->png, &s->source, Read);
  png_read_info(s->png, s->info);
  s->width = png_get_image_width(s->png, s->info);
  s->height = png_get_image_height(s->png, s->info);
  if (s->header_only) return true;
  // Must stay ahead of NewPicture, so that a small file announcing a huge size costs no pixel
  // memory.
  auto limit = CheckLimits("png", s->width, s->height, s->limits);
  if (!limit) {
    s->too_large = true;
    s->limit_error = limit.error();
    return true;
  }
  // Palette images, low-bit grey and transparency chunks become full 8-bit channels here; the
  // calls after it bring the remaining layouts to RGBA.
  png_set_expand(s->png);
  png_set_strip_16(s->png);
  png_set_gray_to_rgb(s->png);
  // Adds an opaque alpha byte after the colour where the image has no alpha of its own.
  png_set_add_alpha(s->png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(s->png);
  // Makes the row size reported below reflect the transformations, so it has to follow all of
  // them.
  png_read_update_info(s->png, s->info);
  // The rows are written straight into the picture, so a longer row would run past its place. A
  // width of 10 must give exactly 40 bytes.
  if (png_get_rowbytes(s->png, s->info) != static_cast<png_size_t>(s->width) * 4) {
    png_error(s->png, "unexpected row layout");
  }
  s->picture = NewPicture(static_cast<int>(s->width), static_cast<int>(s->height));
  s->rows.resize(s->height);
  // The row pointers aim into picture.pixels, which must not be resized until the read is done.
  for (png_uint_32 y = 0; y < s->height; ++y) s->rows[y] = s->picture.At(0, static_cast<int>(y));
  png_read_image(s->png, s->rows.data());
  return true;
}

// Checks the signature before creating any libpng object, then hands the state's address to libpng
// for OnError. The caller owns the result and runs it once through Run.
common::Result<std::unique_ptr<DecodeState>> Open(std::string_view data) {
  auto s = std::make_unique<DecodeState>();
  s->source.data = data;
  if (!data.starts_with("\x89PNG\r\n\x1A\n")) return Fail("png: invalid format: not a PNG file");
  s->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, s.get(), OnError, OnWarning);
  if (s->png == nullptr) return Fail("png: out of memory");
  s->info = png_create_info_struct(s->png);
  if (s->info == nullptr) return Fail("png: out of memory");
  // Reject absurd headers inside libpng too, before our own check runs.
  png_set_user_limits(s->png, 0x7FFFFFFF / 4, 0x7FFFFFFF);
  return s;
}

}  // namespace

common::Result<PictureInfo> PngInfo(std::string_view data) {
  auto s = Open(data);
  if (!s) return std::unexpected(s.error());
  (*s)->header_only = true;
  if (!Run(s->get()))
    return Fail(fmt::format("png: {}", (*s)->message), common::ErrorCode::kInvalidArgument);
  return PictureInfo{Format::kPng, static_cast<int>((*s)->width), static_cast<int>((*s)->height)};
}

// The order of the tests matters: a false Run means message is set, and a true one may still carry
// limit_error instead of a picture.
common::Result<Picture> DecodePng(std::string_view data, const DecodeLimits& limits) {
  auto s = Open(data);
  if (!s) return std::unexpected(s.error());
  (*s)->limits = limits;
  if (!Run(s->get()))
    return Fail(fmt::format("png: {}", (*s)->message), common::ErrorCode::kInvalidArgument);
  if ((*s)->too_large) return std::unexpected((*s)->limit_error);
  return std::move((*s)->picture);
}

}  // namespace veltrane::imagecheck::codec::internal

namespace veltrane::imagecheck::codec {
namespace {

// The output and the row table live here, not in RunEncode, so a longjmp out of libpng skips no
// destructor of theirs.
struct EncodeState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::string out;
  std::string message;
  std::vector<png_bytep> rows;

  ~EncodeState() {
    if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  }
};

void OnWriteError(png_structp png, png_const_charp message) {
  auto* s = static_cast<EncodeState*>(png_get_error_ptr(png));
  s->message = message != nullptr ? message : "error";
  png_longjmp(png, 1);
}

void Write(png_structp png, png_bytep data, png_size_t length) {
  auto* s = static_cast<EncodeState*>(png_get_io_ptr(png));
  s->out.append(reinterpret_cast<const char*>(data), length);
}

void Flush(png_structp) {}

bool RunEncode(EncodeState* s, const Picture& picture) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_set_write_fn(s->png, s, Write, Flush);
  // Eight-bit RGBA is the very layout of Picture, so rows go out without any transformation.
  png_set_IHDR(s->png, s->info, static_cast<png_uint_32>(picture.width),
               static_cast<png_uint_32>(picture.height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(s->png, s->info);
  s->rows.resize(static_cast<std::size_t>(picture.height));
  // libpng's signature wants non-const rows, though writing only reads from them.
  for (int y = 0; y < picture.height; ++y) s->rows[y] = const_cast<png_bytep>(picture.At(0, y));
  png_write_image(s->png, s->rows.data());
  png_write_end(s->png, nullptr);
  return true;
}

}  // namespace

// The size test protects the row pointers: a 2 x 3 picture must hold 24 bytes, or the last rows
// would point outside the buffer. The picture itself is borrowed and must stay unchanged during
// the call.
common::Result<std::string> EncodePng(const Picture& picture) {
  if (picture.Empty() ||
      picture.pixels.size() != static_cast<std::size_t>(picture.width) * picture.height * 4) {
    return common::Fail("png: cannot encode an empty picture", common::ErrorCode::kInvalidArgument);
  }
  auto s = std::make_unique<EncodeState>();
  s->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, s.get(), OnWriteError,
                                   [](png_structp, png_const_charp) {});
  if (s->png == nullptr) return common::Fail("png: out of memory");
  s->info = png_create_info_struct(s->png);
  if (s->info == nullptr) return common::Fail("png: out of memory");
  if (!RunEncode(s.get(), picture)) return common::Fail(fmt::format("png: {}", s->message));
  return std::move(s->out);
}

}  // namespace veltrane::imagecheck::codec
