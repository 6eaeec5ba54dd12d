/*
 * Checks picture decoding and encoding on files built in memory, by image libraries or byte by
 * byte, so no sample files are needed. Builders turn RGBA pictures or a few parameters into
 * encoded bytes; tests pass these to Sniff, DecodeConfig and Decode and compare sizes, pixels or
 * error codes. DecodeConfig reports the size a header claims, while Decode also applies limits.
 * Several tests patch bytes at fixed offsets, so they depend on the exact header layout that the
 * builders produce.
 */
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/encode.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "imagecheck/codec/picture.h"
#include "testing/pictures.h"
#include "testing/result_matchers.h"
#include "testing/scratch_dir.h"

namespace veltrane::imagecheck::codec {
namespace {

using common::ErrorCode;

// A small picture whose every pixel differs: red = x, green = y, blue = x + y.
Picture Gradient(int w, int h) {
  Picture p = NewPicture(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint8_t* px = p.At(x, y);
      // Values wrap modulo 256: red is 84 at x = 12, but 259 - 256 = 3 at x = 37.
      px[0] = static_cast<std::uint8_t>(x * 7);
      px[1] = static_cast<std::uint8_t>(y * 11);
      px[2] = static_cast<std::uint8_t>(x * 3 + y * 5);
      // Full opacity lets formats without alpha compare equal after decoding.
      px[3] = 255;
    }
  }
  return p;
}

std::string Png(const Picture& p) {
  auto out = EncodePng(p);
  EXPECT_TRUE(out.has_value());
  // On failure the test is already marked failed; the empty string lets the caller carry on
  // without reading a missing value.
  return out.value_or("");
}

std::uint32_t Crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : bytes) {
    crc ^= c;
    // Negating the low bit as unsigned gives a mask of all ones or all zeros, so the polynomial is
    // applied only when the bit shifted out is 1.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void PutBE32(std::string& s, std::size_t at, std::uint32_t v) {
  // Most significant byte first, as PNG stores integers: 60000 is 0xEA60 and becomes 00 00 EA 60.
  // The four bytes must already exist in the string.
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// A valid PNG whose header announces another size (IHDR checksum fixed up).
std::string PngClaiming(std::uint32_t w, std::uint32_t h) {
  std::string png = Png(Gradient(4, 4));
  PutBE32(png, 16, w);
  PutBE32(png, 20, h);
  // Must come after both size changes. The checksum covers the 4-byte chunk type at offset 12 and
  // the 13 data bytes after it, 17 in all, and is stored right behind them at 29.
  PutBE32(png, 29, Crc32(std::string_view(png).substr(12, 17)));
  return png;
}

std::string JpegClaiming(std::uint16_t w, std::uint16_t h) {
  std::string jpg = EncodeJpeg(Gradient(8, 8), 90).value();
  // FF C0 starts the baseline frame header. Two length bytes and one precision byte follow the
  // marker, so the height begins at offset 5 and the width at 7, both big-endian.
  std::size_t sof = jpg.find("\xFF\xC0");
  EXPECT_NE(sof, std::string::npos);
  jpg[sof + 5] = static_cast<char>(h >> 8);
  jpg[sof + 6] = static_cast<char>(h);
  jpg[sof + 7] = static_cast<char>(w >> 8);
  jpg[sof + 8] = static_cast<char>(w);
  return jpg;
}

void PutLE(std::string& s, std::size_t at, std::uint32_t v, int bytes) {
  // Least significant byte first, as BMP, GIF and EMF store integers; 60000 in two bytes becomes
  // 60 EA.
  for (int i = 0; i < bytes; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// An uncompressed bitmap; bits 24 or 8 (a grey colour table), rows bottom-up unless top_down.
std::string Bmp(const Picture& p, int bits, bool top_down) {
  // Rows are padded to a multiple of 4 bytes. For width 13 at 24 bits: (312 + 31) / 32 * 4 = 40
  // bytes, for 39 bytes of pixels.
  const int stride = (p.width * bits + 31) / 32 * 4;
  const int palette = bits == 8 ? 256 * 4 : 0;
  // File header of 14 bytes, info header of 40, then the colour table if there is one.
  const int offset = 14 + 40 + palette;
  // Zero filling also sets the fields not written below, among them the compression field, where 0
  // means uncompressed, and the row padding.
  std::string s(static_cast<std::size_t>(offset + stride * p.height), '\0');
  s[0] = 'B';
  s[1] = 'M';
  PutLE(s, 2, static_cast<std::uint32_t>(s.size()), 4);
  PutLE(s, 10, static_cast<std::uint32_t>(offset), 4);
  PutLE(s, 14, 40, 4);
  PutLE(s, 18, static_cast<std::uint32_t>(p.width), 4);
  // A negative height marks rows stored top-down; the cast keeps its two's complement bits.
  PutLE(s, 22, static_cast<std::uint32_t>(top_down ? -p.height : p.height), 4);
  PutLE(s, 26, 1, 2);
  PutLE(s, 28, static_cast<std::uint32_t>(bits), 2);
  // The condition includes the bit depth, so a 24-bit file gets no table. Multiplying by 0x010101
  // repeats i in blue, green and red: entry 2 becomes 02 02 02 00.
  for (int i = 0; bits == 8 && i < 256; ++i)
    PutLE(s, 54 + 4 * static_cast<std::size_t>(i), static_cast<std::uint32_t>(i * 0x010101), 4);
  for (int y = 0; y < p.height; ++y) {
    // In a bottom-up file the picture's top row is stored last.
    const int row = top_down ? y : p.height - 1 - y;
    for (int x = 0; x < p.width; ++x) {
      const std::uint8_t* px = p.At(x, y);
      const std::size_t at = static_cast<std::size_t>(offset + row * stride);
      if (bits == 24) {
        // Bitmaps store blue first, the reverse of the picture's channel order.
        s[at + 3 * x] = static_cast<char>(px[2]);
        s[at + 3 * x + 1] = static_cast<char>(px[1]);
        s[at + 3 * x + 2] = static_cast<char>(px[0]);
      } else {
        // Red alone serves as the table index, so the picture round-trips only if it is grey.
        s[at + x] = static_cast<char>(px[0]);
      }
    }
  }
  return s;
}

int AppendGif(GifFileType* gif, const GifByteType* data, int length) {
  static_cast<std::string*>(gif->UserData)
      ->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
  // The library takes a count smaller than the requested length as a write error.
  return length;
}

// A GIF of several frames, each filled from the 4-colour table with index (x + y + frame) % 4;
// the first frame marks index 3 transparent.
std::string Gif(int w, int h, int frames, bool interlaced) {
  // The encoder keeps a pointer to this string and appends to it until the file is closed.
  std::string out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, AppendGif, &err);
  GifColorType colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  // Selects GIF89a, the version that defines the graphic control extension used below for
  // transparency.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, w, h, 2, 0, map);
  for (int f = 0; f < frames; ++f) {
    if (f == 0) {
      // Flag bit 0 turns transparency on, the next two bytes are a zero delay, and the last is the
      // transparent index 3.
      GifByteType gce[4] = {1, 0, 0, 3};
      EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, gce);
    }
    // No local colour map is given, so each frame uses the global one from the screen description.
    EGifPutImageDesc(gif, 0, 0, w, h, interlaced, nullptr);
    std::vector<GifPixelType> line(static_cast<std::size_t>(w));
    std::vector<int> order;
    if (interlaced) {
      // The library writes lines in the order given, so interlacing has to be done here. For h =
      // 11 the passes yield rows 0 8, then 4, then 2 6 10, then 1 3 5 7 9.
      for (int pass = 0, start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2}; pass < 4; ++pass) {
        for (int y = start[pass]; y < h; y += step[pass]) order.push_back(y);
      }
    } else {
      for (int y = 0; y < h; ++y) order.push_back(y);
    }
    for (int y : order) {
      for (int x = 0; x < w; ++x)
        line[static_cast<std::size_t>(x)] = static_cast<GifPixelType>((x + y + f) % 4);
      EGifPutLine(gif, line.data(), w);
    }
  }
  // Closing writes the trailer and releases the encoder; the colour map made above is freed
  // separately.
  EGifCloseFile(gif, &err);
  GifFreeMapObject(map);
  return out;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Tiff(const Picture& p) {
  // The library writes TIFF only to a file.
  const veltrane::testing::ScratchDir scratch("codec");
  const std::string path = scratch / "picture.tif";
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  EXPECT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(p.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(p.height));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  // Short strips make a 9-row picture span three of them, with 4, 4 and 1 rows, so decoding has to
  // cross strip borders.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(p.width) * 3);
  for (int y = 0; y < p.height; ++y) {
    // Copies three of the four channels, since the file is declared with 3 samples per pixel;
    // alpha is dropped.
    for (int x = 0; x < p.width; ++x) std::copy_n(p.At(x, y), 3, row.data() + 3 * x);
    TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0);
  }
  // Closing flushes the last strip and the directory, so it has to happen before the file is read.
  // The bytes are read before scratch is destroyed.
  TIFFClose(tif);
  return ReadAll(path);
}

std::string Webp(const Picture& p) {
  uint8_t* out = nullptr;
  size_t size = WebPEncodeLosslessRGBA(p.pixels.data(), p.width, p.height, p.width * 4, &out);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  // The encoder allocated this buffer, so it goes back through the library's own free function,
  // after the copy.
  WebPFree(out);
  return bytes;
}

void AppendPng(png_structp png, png_bytep data, png_size_t n) {
  // The I/O pointer is the output string registered with png_set_write_fn.
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}

// A 16-bit RGB PNG whose samples are (x * 0x1111, y * 0x2222, 0xABCD).
std::string Png16(int w, int h) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, AppendPng, nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 16,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Six bytes a pixel: three samples of two bytes each.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * 6);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const unsigned v[3] = {static_cast<unsigned>(x) * 0x1111u, static_cast<unsigned>(y) * 0x2222u,
                             0xABCDu};
      for (int c = 0; c < 3; ++c) {
        // PNG stores 16-bit samples high byte first, whatever the byte order of the machine.
        row[static_cast<std::size_t>(x * 6 + c * 2)] = static_cast<std::uint8_t>(v[c] >> 8);
        row[static_cast<std::size_t>(x * 6 + c * 2 + 1)] = static_cast<std::uint8_t>(v[c]);
      }
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A CMYK JPEG as Adobe software writes it: inks stored inverted, with the Adobe marker.
std::string CmykJpeg(int w, int h, std::array<std::uint8_t, 4> ink) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // The library allocates and grows the buffer itself. Pointer and size are final only after
  // jpeg_finish_compress, and the caller then frees the buffer.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(w);
  cinfo.image_height = static_cast<JDIMENSION>(h);
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_CMYK;
  // Needs in_color_space set first, because it derives the file's colour space from it; for CMYK
  // it also turns on the Adobe marker.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 100, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * 4);
  // One row is filled once and written for every line, giving a picture of a single colour. Ink 0
  // is stored as 255 and ink 255 as 0.
  for (int x = 0; x < w; ++x) {
    for (int c = 0; c < 4; ++c)
      row[static_cast<std::size_t>(x * 4 + c)] = static_cast<std::uint8_t>(255 - ink[c]);
  }
  // The write call advances next_scanline, which ends the loop.
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return out;
}

// The first records of an enhanced metafile: not a picture any decoder here knows.
std::string Emf() {
  // The size of the header record: type 1, its own length 88, and the signature at offset 40.
  std::string s(88, '\0');
  PutLE(s, 0, 1, 4);
  PutLE(s, 4, 88, 4);
  s.replace(40, 4, " EMF");
  return s;
}

// Indexes b by the size of a, so both pictures need equal dimensions; the caller asserts width and
// height first. The bytes are promoted to int, so the difference may be negative before abs.
int MaxChannelDifference(const Picture& a, const Picture& b) {
  int worst = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i)
    worst = std::max(worst, std::abs(a.pixels[i] - b.pixels[i]));
  return worst;
}

TEST(CodecTest, DecodesEveryFormatByItsMagicBytes) {
  // Odd dimensions exercise bitmap row padding and a partly filled last TIFF strip.
  const Picture gradient = Gradient(13, 9);
  struct Case {
    const char* name;
    std::string bytes;
    Format format;
    int tolerance;  // largest channel error; lossy formats may differ a little
  };
  const Case cases[] = {
      {"png", Png(gradient), Format::kPng, 0},
      {"jpeg", EncodeJpeg(gradient, 95).value(), Format::kJpeg, 24},
      {"bmp 24-bit bottom-up", Bmp(gradient, 24, false), Format::kBmp, 0},
      {"bmp 24-bit top-down", Bmp(gradient, 24, true), Format::kBmp, 0},
      {"tiff", Tiff(gradient), Format::kTiff, 0},
      {"webp lossless", Webp(gradient), Format::kWebp, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Sniff(c.bytes), c.format);
    auto info = DecodeConfig(c.bytes);
    ASSERT_OK(info);
    EXPECT_EQ(info->width, 13);
    EXPECT_EQ(info->height, 9);
    auto picture = Decode(c.bytes);
    // Stops the test here on failure, because the lines below dereference the result.
    ASSERT_OK(picture);
    ASSERT_EQ(picture->width, 13);
    ASSERT_EQ(picture->height, 9);
    EXPECT_LE(MaxChannelDifference(*picture, gradient), c.tolerance);
  }
}

TEST(CodecTest, PalettedBitmapUsesItsColourTable) {
  Picture grey = Gradient(5, 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) {
      std::uint8_t* px = grey.At(x, y);
      // With equal channels a red value of 28 selects table entry 28, which gives back 28, 28, 28.
      px[1] = px[2] = px[0];
    }
  }
  auto picture = Decode(Bmp(grey, 8, false));
  ASSERT_OK(picture);
  EXPECT_EQ(picture->pixels, grey.pixels);
}

TEST(CodecTest, GifGivesTheFirstFrameWithItsTransparency) {
  for (bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced ? "interlaced" : "progressive");
    // Later frames shift the colours by one: pixel 0,0 is red in the first frame and green in the
    // second, so returning the wrong frame is noticed. Interlaced and progressive files must give
    // the same rows.
    auto picture = Decode(Gif(7, 11, 3, interlaced));
    ASSERT_OK(picture);
    ASSERT_EQ(picture->width, 7);
    ASSERT_EQ(picture->height, 11);
    // Index 3 decodes to four zeros, not to its table colour 9, 9, 9 with alpha 0.
    const std::array<std::uint8_t, 4> expected[4] = {
        {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {0, 0, 0, 0}};
    for (int y = 0; y < 11; ++y) {
      for (int x = 0; x < 7; ++x) {
        const std::uint8_t* px = picture->At(x, y);
        ASSERT_EQ((std::array<std::uint8_t, 4>{px[0], px[1], px[2], px[3]}), expected[(x + y) % 4])
            << x << "," << y;
      }
    }
  }
}

TEST(CodecTest, SixteenBitPngKeepsTheHighBytes) {
  auto picture = Decode(Png16(4, 3));
  ASSERT_OK(picture);
  // Samples here are 3 * 0x1111 = 0x3333, 2 * 0x2222 = 0x4444 and 0xABCD. Taking the low byte
  // would show in blue as 0xCD.
  const std::uint8_t* px = picture->At(3, 2);
  EXPECT_EQ(px[0], 0x33);
  EXPECT_EQ(px[1], 0x44);
  EXPECT_EQ(px[2], 0xAB);
  EXPECT_EQ(px[3], 255);
}

TEST(CodecTest, CmykJpegTurnsInksIntoColours) {
  struct Case {
    std::array<std::uint8_t, 4> ink;  // cyan, magenta, yellow, black
    std::array<int, 3> rgb;
  };
  // Each ink absorbs its complement: no cyan with full magenta and yellow leaves red, and full
  // black gives black without the other inks.
  const Case cases[] = {
      {{0, 255, 255, 0}, {255, 0, 0}},
      {{255, 0, 255, 0}, {0, 255, 0}},
      {{0, 0, 0, 0}, {255, 255, 255}},
      {{0, 0, 0, 255}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    auto picture = Decode(CmykJpeg(16, 16, c.ink));
    ASSERT_OK(picture);
    // The picture is one colour, so a single pixel from the middle is enough; the tolerance of 3
    // absorbs JPEG rounding.
    const std::uint8_t* px = picture->At(8, 8);
    for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(px[ch], c.rgb[ch], 3) << "channel " << ch;
    EXPECT_EQ(px[3], 255);
  }
}

TEST(CodecTest, RefusesWhatIsNoPicture) {
  std::string png = Png(Gradient(16, 16));
  std::string corrupt_png = png;
  // XOR with a non-zero value is certain to change the byte.
  corrupt_png[png.size() / 2] =
      static_cast<char>(corrupt_png[png.size() / 2] ^ 0x5A);  // IDAT checksum fails
  std::string zero_width_bmp = Bmp(Gradient(4, 4), 24, false);
  PutLE(zero_width_bmp, 18, 0, 4);
  struct Case {
    const char* name;
    std::string bytes;
    bool unsupported;  // refused for its format rather than for its content
  };
  // Unknown leading bytes count as an unsupported format; a recognised signature followed by bad
  // content must give a different error. The GIF cut at 40 bytes ends inside its image descriptor,
  // and the RIFF literal needs its length because it contains NULs.
  const Case cases[] = {
      {"empty", "", true},
      {"text", "hello, this is no picture", true},
      {"metafile named .png", Emf(), true},
      {"truncated png", png.substr(0, png.size() / 2), false},
      {"corrupt png", corrupt_png, false},
      {"png signature only", png.substr(0, 8), false},
      {"jpeg marker only", "\xFF\xD8", false},
      {"truncated gif", Gif(32, 32, 1, false).substr(0, 40), false},
      {"bitmap of zero width", zero_width_bmp, false},
      {"truncated bitmap", Bmp(Gradient(8, 8), 24, false).substr(0, 80), false},
      {"riff header only", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), false},
      {"truncated tiff", Tiff(Gradient(8, 8)).substr(0, 12), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto picture = Decode(c.bytes);
    ASSERT_FALSE(picture.has_value());
    // Compares in both directions, so damaged content reported as an unsupported format fails as
    // well.
    EXPECT_EQ(picture.error().Is(ErrorCode::kUnsupportedFormat), c.unsupported)
        << picture.error().message();
  }
}

TEST(CodecTest, HugeHeadersAreRefusedBeforeDecoding) {
  std::string huge_bmp = Bmp(Gradient(4, 4), 24, false);
  PutLE(huge_bmp, 18, 60000, 4);
  PutLE(huge_bmp, 22, 60000, 4);
  std::string huge_gif = Gif(4, 4, 1, false);
  // Offsets 6 and 8 hold the logical screen size. The frame inside stays 4 by 4, so the reported
  // size is that of the screen.
  PutLE(huge_gif, 6, 60000, 2);
  PutLE(huge_gif, 8, 60000, 2);
  const std::pair<const char*, std::string> cases[] = {
      {"png", PngClaiming(60000, 60000)},
      {"jpeg", JpegClaiming(60000, 60000)},
      {"bmp", huge_bmp},
      {"gif", huge_gif},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    auto info = DecodeConfig(bytes);
    // Reading the header must still succeed and report the claimed size. At 4 bytes a pixel, 60000
    // by 60000 would need 14.4 GB, so Decode has to refuse it by its limits, as the error code
    // shows.
    ASSERT_OK(info);
    EXPECT_EQ(info->width, 60000);
    EXPECT_EQ(info->height, 60000);
    auto picture = Decode(bytes);
    ASSERT_FALSE(picture.has_value());
    EXPECT_TRUE(picture.error().Is(ErrorCode::kInvalidArgument));
  }
}

TEST(CodecTest, LimitsAreInclusive) {
  const std::string png = Png(Gradient(200, 100));
  struct Case {
    DecodeLimits limits;
    bool ok;
  };
  // The picture has a longer side of 200 and 200 * 100 = 20000 pixels, so those exact limits pass
  // and one less fails. Zero switches a limit off.
  const Case cases[] = {
      {{200, 0}, true}, {{199, 0}, false}, {{0, 20000}, true}, {{0, 19999}, false}, {{0, 0}, true},
  };
  for (const Case& c : cases) {
    auto picture = Decode(png, c.limits);
    EXPECT_EQ(picture.has_value(), c.ok) << c.limits.max_side << " " << c.limits.max_pixels;
  }
}

TEST(CodecTest, OnePixelPicturesRoundTrip) {
  Picture dot = NewPicture(1, 1);
  dot.pixels = {10, 20, 30, 40};
  auto png = Decode(Png(dot));
  ASSERT_TRUE(png.has_value());
  // PNG is lossless, so even a partly transparent pixel returns unchanged, its colours not
  // multiplied by alpha.
  EXPECT_EQ(png->pixels, dot.pixels);
  auto jpeg = Decode(EncodeJpeg(dot, 100).value());
  ASSERT_TRUE(jpeg.has_value());
  EXPECT_EQ(jpeg->width, 1);
  EXPECT_EQ(jpeg->pixels[3], 255);  // JPEG has no alpha
}

TEST(CodecTest, EncodersRefuseAnEmptyPicture) {
  EXPECT_FALSE(EncodePng(Picture{}).has_value());
  EXPECT_FALSE(EncodeJpeg(Picture{}, 80).has_value());
}

TEST(CodecTest, JpegQualityChangesTheSize) {
  // Texture gives the quality setting detail to discard, so the two sizes clearly differ.
  const Picture photo = veltrane::testing::Textured(160, 120, 5);
  const std::string low = EncodeJpeg(photo, 20).value();
  const std::string high = EncodeJpeg(photo, 95).value();
  EXPECT_LT(low.size(), high.size());
  EXPECT_TRUE(Decode(low).has_value());
}

// Damaged copies of valid files of every format: each decode succeeds or fails, never worse.
TEST(CodecTest, DamagedFilesNeverCrash) {
  const Picture photo = veltrane::testing::Textured(40, 30, 3);
  const std::string files[] = {Png(photo),
                               EncodeJpeg(photo, 80).value(),
                               Gif(40, 30, 2, true),
                               Bmp(photo, 24, false),
                               Tiff(photo),
                               Webp(photo),
                               CmykJpeg(24, 24, {10, 20, 30, 40}),
                               Png16(20, 20)};
  for (const std::string& file : files) {
    // Cuts at about 23 evenly spaced lengths, starting with the empty file. The minimum step of 1
    // keeps the loop moving for files under 23 bytes. The result is ignored because either outcome
    // is acceptable.
    for (std::size_t cut = 0; cut < file.size();
         cut += std::max<std::size_t>(1, file.size() / 23)) {
      (void)Decode(file.substr(0, cut));
    }
    for (std::size_t at = 0; at < file.size(); at += std::max<std::size_t>(1, file.size() / 37)) {
      // A fresh copy each round, so exactly one byte is inverted and damage does not add up.
      std::string damaged = file;
      damaged[at] = static_cast<char>(damaged[at] ^ 0xFF);
      auto picture = Decode(damaged);
      // A damaged file may still decode, but its buffer must then hold 4 bytes for each pixel of
      // the size it reports. The cast makes the product a size_t, so it does not overflow int.
      if (picture) {
        EXPECT_EQ(picture->pixels.size(),
                  static_cast<std::size_t>(picture->width) * picture->height * 4);
      }
    }
  }
}

}  // namespace
}  // namespace veltrane::imagecheck::codec
