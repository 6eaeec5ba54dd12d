// Uncompressed Windows bitmaps: 1, 2, 4 and 8 bits with a colour table, 16, 24 and 32 bits
// (plain or with bit-field masks). Run-length and embedded JPEG/PNG variants are refused.
#include <fmt/format.h>

#include <array>
#include <bit>
#include <cstring>

#include "imagecheck/codec/decoders.h"

namespace veltrane::imagecheck::codec::internal {
namespace {

using common::ErrorCode;
using common::Fail;

constexpr std::uint32_t kRgb = 0, kBitFields = 3, kAlphaBitFields = 6;

// Low byte first: the bytes 0x34 0x12 give 0x1234. The casts to uint8_t keep a negative char from
// spreading its sign bits. There is no bounds check, so callers test the size beforehand.
std::uint32_t U16(std::string_view d, std::size_t at) {
  return static_cast<std::uint8_t>(d[at]) |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(d[at + 1])) << 8;
}
std::uint32_t U32(std::string_view d, std::size_t at) { return U16(d, at) | U16(d, at + 2) << 16; }

struct Header {
  std::uint32_t pixel_offset = 0;
  std::uint32_t info_size = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;  // rows as stored; negative means top-down
  std::uint32_t bits = 0;
  std::uint32_t compression = kRgb;
  std::uint32_t colours_used = 0;
  std::array<std::uint32_t, 4> masks{};  // red, green, blue, alpha
  bool has_masks = false;
};

common::Error Invalid(std::string_view what) {
  return common::Error(fmt::format("bmp: {}", what), ErrorCode::kInvalidArgument);
}

common::Result<Header> ReadHeader(std::string_view d) {
  // 18 bytes hold the 14-byte file header and the 4-byte header size behind it, which is all that
  // is read before the next check.
  if (d.size() < 18 || !d.starts_with("BM")) return std::unexpected(Invalid("invalid format"));
  Header h;
  h.pixel_offset = U32(d, 10);
  h.info_size = U32(d, 14);
  if (h.info_size < 12 || d.size() < 14 + static_cast<std::size_t>(h.info_size)) {
    return std::unexpected(Invalid("truncated header"));
  }
  // The 12-byte header has 16-bit sizes, with width unsigned and height signed. It has no
  // compression field, so kRgb stays.
  if (h.info_size == 12) {
    h.width = U16(d, 18);
    h.height = static_cast<std::int16_t>(U16(d, 20));
    h.bits = U16(d, 24);
    return h;
  }
  // The fields below end at byte 49, within the 14 + 40 = 54 bytes that a header of at least 40
  // guarantees.
  if (h.info_size < 40) return std::unexpected(Invalid("unsupported header"));
  h.width = static_cast<std::int32_t>(U32(d, 18));
  // The cast to int32_t keeps the sign, and the 64-bit field lets even -2147483648 be negated
  // later without overflow.
  h.height = static_cast<std::int32_t>(U32(d, 22));
  h.bits = U16(d, 28);
  h.compression = U32(d, 30);
  h.colours_used = U32(d, 46);
  if (h.compression == kBitFields || h.compression == kAlphaBitFields) {
    std::size_t at = 54;  // the masks follow a 40-byte header, or sit inside a longer one
    // Three masks take bytes 54 to 65, four take 54 to 69, which a 56-byte header just holds (14 +
    // 56 = 70). Behind a 40-byte header they lie outside the size checked so far, hence the next
    // test.
    std::size_t count = h.compression == kAlphaBitFields || h.info_size >= 56 ? 4 : 3;
    if (d.size() < at + 4 * count) return std::unexpected(Invalid("truncated masks"));
    for (std::size_t i = 0; i < count; ++i) h.masks[i] = U32(d, at + 4 * i);
    h.has_masks = true;
  } else if (h.info_size >= 108 && h.compression == kRgb && h.bits == 32) {
    h.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, U32(d, 66)};  // a V4/V5 header's own alpha mask
    h.has_masks = true;
  }
  return h;
}

// Scales one masked colour to 0..255. For the mask 0x03E0 shift is 5 and max 31, so v = 0x0200
// gives 16 and then 16 * 255 / 31 = 131.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0;

  explicit Channel(std::uint32_t m) : mask(m) {
    if (m != 0) {
      shift = std::countr_zero(m);
      max = m >> shift;
    }
  }
  std::uint8_t Get(std::uint32_t v, std::uint8_t missing) const {
    // A zero mask means the channel is absent, and returning here also avoids dividing by zero.
    // DecodeBmp passes 0 for colours and 255 for alpha, so pictures without alpha are opaque.
    if (max == 0) return missing;
    return static_cast<std::uint8_t>(static_cast<std::uint64_t>((v & mask) >> shift) * 255 / max);
  }
};

}  // namespace

common::Result<PictureInfo> BmpInfo(std::string_view data) {
  auto h = ReadHeader(data);
  if (!h) return std::unexpected(h.error());
  // The sign gives only the row order, so the size is reported without it. A stored -2147483648
  // becomes 2147483648 and is refused by the range test.
  std::int64_t height = h->height < 0 ? -h->height : h->height;
  if (h->width > INT32_MAX || height > INT32_MAX)
    return std::unexpected(Invalid("picture size out of range"));
  return PictureInfo{Format::kBmp, static_cast<int>(h->width), static_cast<int>(height)};
}

common::Result<Picture> DecodeBmp(std::string_view d, const DecodeLimits& limits) {
  auto parsed = ReadHeader(d);
  if (!parsed) return std::unexpected(parsed.error());
  const Header& h = *parsed;
  const bool top_down = h.height < 0;
  const std::int64_t height = top_down ? -h.height : h.height;
  // Zero and negative sizes end here, before the stride is computed and memory is taken.
  if (auto ok = CheckLimits("bmp", h.width, height, limits); !ok)
    return std::unexpected(ok.error());
  const bool paletted = h.bits == 1 || h.bits == 2 || h.bits == 4 || h.bits == 8;
  if (!paletted && h.bits != 16 && h.bits != 24 && h.bits != 32)
    return std::unexpected(Invalid("unsupported bit depth"));
  if (h.compression != kRgb &&
      !((h.compression == kBitFields || h.compression == kAlphaBitFields) &&
        (h.bits == 16 || h.bits == 32))) {
    return std::unexpected(Invalid("unsupported compression"));
  }

  std::array<std::array<std::uint8_t, 3>, 256> palette{};
  std::uint32_t palette_size = 0;
  if (paletted) {
    // Entries are blue, green, red; headers longer than 12 bytes add a fourth byte, which is
    // skipped.
    const std::size_t entry = h.info_size == 12 ? 3 : 4;
    const std::uint32_t most = 1u << h.bits;
    // At 4 bits a count of 0 or 20 becomes 16. A count of 10 is kept, and pixels with index 10 to
    // 15 are then refused in the row loop.
    palette_size = h.colours_used == 0 || h.colours_used > most ? most : h.colours_used;
    const std::size_t at = 14 + static_cast<std::size_t>(h.info_size);
    if (d.size() < at + palette_size * entry)
      return std::unexpected(Invalid("truncated colour table"));
    for (std::uint32_t i = 0; i < palette_size; ++i) {
      const std::size_t p = at + i * entry;
      palette[i] = {static_cast<std::uint8_t>(d[p + 2]), static_cast<std::uint8_t>(d[p + 1]),
                    static_cast<std::uint8_t>(d[p])};
    }
  }

  // Rows are padded to four bytes: 5 pixels at 24 bits are 120 bits, and (120 + 31) / 32 * 4 gives
  // 16 bytes for 15 in use.
  const std::int64_t stride = (h.width * h.bits + 31) / 32 * 4;
  // The offset is tested first so that the subtraction cannot wrap. The row loop relies on this
  // check and reads without further bounds tests.
  if (h.pixel_offset > d.size() ||
      static_cast<std::int64_t>(d.size() - h.pixel_offset) < stride * height) {
    return std::unexpected(Invalid("truncated pixel data"));
  }

  std::array<std::uint32_t, 4> masks = h.masks;
  // Without masks of its own a 16-bit picture has five bits per channel and a 32-bit one eight.
  // The zero alpha mask makes the spare bits ignored.
  if (!h.has_masks) {
    if (h.bits == 16) masks = {0x7C00, 0x03E0, 0x001F, 0};
    if (h.bits == 32) masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
  }
  const Channel red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);

  const int width = static_cast<int>(h.width);
  Picture picture = NewPicture(width, static_cast<int>(height));
  for (std::int64_t row = 0; row < height; ++row) {
    const std::size_t src_at = h.pixel_offset + static_cast<std::size_t>(row * stride);
    const auto* src = reinterpret_cast<const std::uint8_t*>(d.data()) + src_at;
    // Stored rows normally start at the bottom: with height 3, row 0 lands on y = 2.
    const int y = static_cast<int>(top_down ? row : height - 1 - row);
    std::uint8_t* out = picture.At(0, y);
    for (int x = 0; x < width; ++x, out += 4) {
      if (paletted) {
        const std::uint32_t bit = static_cast<std::uint32_t>(x) * h.bits;
        // The leftmost pixel sits in the highest bits. At 4 bits x = 3 gives bit 12, so byte 1 is
        // shifted by 8 - 4 - 4 = 0 and masked with 15: its low half.
        const std::uint32_t index = (src[bit / 8] >> (8 - h.bits - bit % 8)) & ((1u << h.bits) - 1);
        if (index >= palette_size) return std::unexpected(Invalid("colour index out of range"));
        out[0] = palette[index][0];
        out[1] = palette[index][1];
        out[2] = palette[index][2];
        out[3] = 255;
      } else if (h.bits == 24) {
        const std::uint8_t* p = src + x * 3;
        out[0] = p[2];
        out[1] = p[1];
        out[2] = p[0];
        out[3] = 255;
      } else {
        const std::uint8_t* p = src + x * (h.bits / 8);
        const std::uint32_t v = h.bits == 16
                                    ? U16(std::string_view(reinterpret_cast<const char*>(p), 2), 0)
                                    : U32(std::string_view(reinterpret_cast<const char*>(p), 4), 0);
        out[0] = red.Get(v, 0);
        out[1] = green.Get(v, 0);
        out[2] = blue.Get(v, 0);
        out[3] = alpha.Get(v, 255);
      }
    }
  }
  return picture;
}

}  // namespace veltrane::imagecheck::codec::internal
