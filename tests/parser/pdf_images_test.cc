/*
 * Writes small PDFs into a scratch directory, parses them with PDFParser and checks the pictures
 * in the document it returns. Cases() drives the first test: JPEG and JPEG 2000 data must come
 * back byte for byte, other samples as a PNG that PngAsRgb decodes to known pixels. The later
 * tests check the order of pictures over several pages and, through TiffTags, the header that
 * wraps fax data. The first field of ParseOptions turns the pictures on.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <map>

#include "parser/pdf/pdf_parser.h"
#include "testing/pdf_builder.h"
#include "testing/result_matchers.h"
#include "testing/scratch_dir.h"

namespace veltrane::parser {
namespace {

using testing::PdfBuilder;
using testing::PdfImageSpec;
using testing::ScratchDir;

// The picture decoded by libpng as 8-bit RGB, or "" when it is no PNG.
std::string PngAsRgb(const std::string& data, int& width, int& height) {
  // libpng's simplified reader needs the struct zeroed and the version set before it reads the
  // header.
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, data.data(), data.size())) return "";
  // Set after the header is read and before the size is taken, since PNG_IMAGE_SIZE depends on it.
  // libpng then converts gray and color files alike to three bytes per pixel: 2 by 1 pixels give 6
  // bytes.
  img.format = PNG_FORMAT_RGB;
  std::string pixels(PNG_IMAGE_SIZE(img), '\0');
  // A row stride of 0 means rows packed without padding, as the buffer was sized. A failed read
  // returns before width and height are set, so the caller's zeros stay.
  if (!png_image_finish_read(&img, nullptr, pixels.data(), 0, nullptr)) return "";
  width = static_cast<int>(img.width);
  height = static_cast<int>(img.height);
  return pixels;
}

// Takes ints so that values above 127 can be listed without a narrowing error; appending byte by
// byte also keeps zeros, which a C string would end at.
std::string Bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s += static_cast<char>(b);
  return s;
}

// No decodable picture, so a case using it passes only when the bytes are handed on untouched.
const std::string kJpeg = Bytes({0xFF, 0xD8, 0xFF, 0xE0, 'f', 'a', 'k', 'e', 0xFF, 0xD9});

// The spec lists width, height, bits per sample, color space, filter, data and extra dictionary
// entries. For a "tif" the test looks only at the header and the wrapped bytes.
struct PictureCase {
  const char* name;
  PdfImageSpec spec;
  const char* format;  // "" when the picture is left out
  std::string rgb;     // expected pixels for PNG output
};

// Expected pixels follow PDF's sample rules. In the indexed case 0x40 is 01 in its top bits, so
// palette entries 0 and 1 give red, then green. CMYK 0, 255, 255, 0 is full magenta and yellow,
// which is red. The bits of 0x80 start 1, 0: /Decode [1 0] turns them to black, white, while a
// mask paints where the bit is 0 and so gives white, black.
std::vector<PictureCase> Cases() {
  // Missing samples count as 0, so the second pixel of the short case is black. Surplus data is
  // ignored: the far inflating stream belongs to a single pixel of value 32. The last case
  // declares 100 million pixels and must be left out.
  return {
      {"jpeg stored as is", {2, 2, 8, "/DeviceRGB", "/DCTDecode", kJpeg, ""}, "jpg", ""},
      {"jpeg 2000 stored as is", {2, 2, 8, "/DeviceRGB", "/JPXDecode", "jp2-bytes", ""}, "jpx", ""},
      {"gray deflated", {2, 1, 8, "/DeviceGray", "/FlateDecode", testing::Deflate(Bytes({0x00, 0xFF})), ""}, "png",
       Bytes({0, 0, 0, 255, 255, 255})},
      {"rgb raw", {2, 1, 8, "/DeviceRGB", "", Bytes({255, 0, 0, 0, 0, 255}), ""}, "png",
       Bytes({255, 0, 0, 0, 0, 255})},
      {"indexed 1 bit", {2, 1, 1, "[/Indexed /DeviceRGB 1 <FF000000FF00>]", "", Bytes({0x40}), ""}, "png",
       Bytes({255, 0, 0, 0, 255, 0})},
      {"cmyk", {1, 1, 8, "/DeviceCMYK", "", Bytes({0, 255, 255, 0}), ""}, "png", Bytes({255, 0, 0})},
      {"gray 1 bit inverted by decode", {2, 1, 1, "/DeviceGray", "", Bytes({0x80}), "<< /Decode [1 0] >>"}, "png",
       Bytes({0, 0, 0, 255, 255, 255})},
      {"image mask", {2, 1, 1, "", "", Bytes({0x80}), "<< /ImageMask true >>"}, "png", Bytes({255, 255, 255, 0, 0, 0})},
      {"gray 16 bit", {1, 1, 16, "/DeviceGray", "", Bytes({0xFF, 0xFF}), ""}, "png", Bytes({255, 255, 255})},
      {"short data padded", {2, 1, 8, "/DeviceGray", "", Bytes({0xFF}), ""}, "png", Bytes({255, 255, 255, 0, 0, 0})},
      {"ccitt wrapped as tiff",
       {8, 1, 1, "/DeviceGray", "/CCITTFaxDecode", "fax", "<< /DecodeParms << /K -1 /Columns 8 >> >>"}, "tif", ""},
      {"jbig2 left out", {8, 8, 1, "/DeviceGray", "/JBIG2Decode", "jb2", ""}, "", ""},
      {"separation left out", {1, 1, 8, "[/Separation /Spot /DeviceGray << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>]", "", Bytes({1}), ""}, "", ""},
      {"more data than pixels, inflating far",
       {1, 1, 8, "/DeviceGray", "/FlateDecode", testing::DeflateSpaces(std::size_t{64} << 20, ""), ""}, "png",
       Bytes({32, 32, 32})},
      {"over the pixel cap", {10000, 10000, 8, "/DeviceGray", "/FlateDecode", testing::Deflate("x"), ""}, "", ""},
  };
}

TEST(PdfImagesTest, ExportsEachPictureInItsFormat) {
  ScratchDir dir;
  for (const PictureCase& c : Cases()) {
    // A fresh builder per case gives a file with one page and one picture, which is why the ID and
    // page number below are the same for each case.
    PdfBuilder b;
    QPDFObjectHandle img = b.Image(c.spec);
    b.AddPage(testing::TextContent({"t"}) + testing::PictureContent(), {{"/Im0", img}});
    b.Write(dir.File("p.pdf"));

    auto doc = PDFParser(ParseOptions{true, false, 0, 0}, common::SystemClock()).Parse(dir.File("p.pdf"));
    ASSERT_OK(doc) << c.name;
    // A picture that is left out must not fail the parse, so this check follows ASSERT_OK.
    if (*c.format == '\0') {
      EXPECT_TRUE(doc->Images.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(doc->Images.size(), 1u) << c.name;
    const document::Image& got = doc->Images[0];
    EXPECT_EQ(got.Format, c.format) << c.name;
    EXPECT_EQ(got.ID, "pdf_img_0");
    EXPECT_EQ(got.PageNo, 1);
    if (got.Format == "jpg" || got.Format == "jpx") {
      EXPECT_EQ(got.Data, c.spec.data) << c.name;
    }
    if (got.Format == "tif") {
      // The explicit length 4 keeps the final zero byte, which a plain literal would lose;
      // together they are the little-endian TIFF signature.
      EXPECT_TRUE(got.Data.starts_with(std::string("II*\0", 4))) << c.name;
      EXPECT_NE(got.Data.find("fax"), std::string::npos) << c.name;
    }
    if (got.Format == "png") {
      int w = 0, h = 0;
      // Fills w and h, so it has to run before the two size checks.
      EXPECT_EQ(PngAsRgb(got.Data, w, h), c.rgb) << c.name;
      EXPECT_EQ(w, c.spec.width) << c.name;
      EXPECT_EQ(h, c.spec.height) << c.name;
    }
  }
}

TEST(PdfImagesTest, PicturesComePageByPageEachObjectOnce) {
  ScratchDir dir;
  PdfBuilder b;
  QPDFObjectHandle jpeg = b.Image({1, 1, 8, "/DeviceRGB", "/DCTDecode", kJpeg, ""});
  QPDFObjectHandle gray = b.Image({1, 1, 8, "/DeviceGray", "", Bytes({7}), ""});
  // The gray picture is /Im1 here and /Im0 on the next page, so only the object itself, not its
  // name, shows the repeat. Four draws give three pictures.
  b.AddPage(testing::TextContent({"one"}) + "/Im0 Do /Im1 Do\n", {{"/Im0", jpeg}, {"/Im1", gray}});
  b.AddPage(testing::TextContent({"two"}) + "/Im0 Do\n", {{"/Im0", gray}});
  b.AddPage("/Im9 Do\n", {{"/Im9", b.Image({1, 1, 8, "/DeviceGray", "", Bytes({9}), ""})}});
  b.Write(dir.File("multi.pdf"));

  auto doc = PDFParser(ParseOptions{true, false, 0, 0}, common::SystemClock()).Parse(dir.File("multi.pdf"));
  ASSERT_OK(doc);
  ASSERT_EQ(doc->Images.size(), 3u);
  std::vector<std::string> ids, formats;
  for (const document::Image& img : doc->Images) {
    ids.push_back(img.ID);
    formats.push_back(img.Format);
    EXPECT_EQ(img.PageNo, 1);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"pdf_img_0", "pdf_img_1", "pdf_img_2"}));
  EXPECT_EQ(formats, (std::vector<std::string>{"jpg", "png", "png"}));
  EXPECT_EQ(doc->Metadata.ImageCount, 3);
  // With more than one page the pages carry no pictures.
  for (const document::Page& p : doc->Pages) EXPECT_TRUE(p.Images.empty());

  // The same file with the switch off must report no pictures in the list or in the count.
  auto without = PDFParser(ParseOptions{false, false, 0, 0}, common::SystemClock()).Parse(dir.File("multi.pdf"));
  ASSERT_TRUE(without);
  EXPECT_TRUE(without->Images.empty());
  EXPECT_EQ(without->Metadata.ImageCount, 0);
}

// The tags of a little-endian TIFF's first directory, each with its first value.
std::map<int, std::uint32_t> TiffTags(const std::string& tiff) {
  // Low byte first, so 0x00 0x01 reads as 256. The casts keep bytes above 127 from sign-extending
  // into the high bits.
  auto u16 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(tiff[at]) | static_cast<unsigned char>(tiff[at + 1]) << 8);
  };
  auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  std::map<int, std::uint32_t> tags;
  // The header holds the directory's offset at byte 4. A two-byte count comes first, then entries
  // of 12 bytes, so entry 1 starts at ifd + 14.
  const std::size_t ifd = u32(4);
  for (std::uint32_t i = 0, n = u16(ifd); i < n; ++i) {
    const std::size_t e = ifd + 2 + 12 * i;
    // Type 3 is a 16-bit value, which fills only the first half of the four-byte value field.
    tags[static_cast<int>(u16(e))] = u16(e + 2) == 3 ? u16(e + 8) : u32(e + 8);
  }
  return tags;
}

TEST(PdfImagesTest, FaxPicturesKeepTheirCodingAndShade) {
  struct Case {
    std::string parms;
    std::string extra;
    std::uint32_t compression, photometric;
    int t4_options;  // -1 when the tag must be absent
  };
  // A negative /K is Group 4, compression 4; zero or more is Group 3, compression 3, and only then
  // is tag 292 present, with 1 for a positive /K. /BlackIs1 and an inverted /Decode each flip the
  // photometric value from 0 to 1, so both together give 0 again.
  const std::vector<Case> cases = {
      {"/K -1 /Columns 40", "", 4, 0, -1},
      {"/K 0 /Columns 40", "", 3, 0, 0},
      {"/K 4 /Columns 40", "", 3, 0, 1},
      {"/K -1 /Columns 40 /BlackIs1 true", "", 4, 1, -1},
      {"/K -1 /Columns 40 /BlackIs1 true", "/Decode [1 0]", 4, 0, -1},
      {"/K -1 /Columns 40", "/Decode [1 0]", 4, 1, -1},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    PdfBuilder b;
    QPDFObjectHandle img =
        b.Image({40, 3, 1, "/DeviceGray", "/CCITTFaxDecode", "coded", "<< /DecodeParms << " + c.parms + " >> " + c.extra + " >>"});
    b.AddPage(testing::PictureContent(), {{"/Im0", img}});
    b.Write(dir.File("fax.pdf"));
    auto doc = PDFParser(ParseOptions{true, false, 0, 0}, common::SystemClock()).Parse(dir.File("fax.pdf"));
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->Images.size(), 1u);
    const std::map<int, std::uint32_t> tags = TiffTags(doc->Images[0].Data);
    EXPECT_EQ(tags.at(256), 40u) << c.parms;  // width from /Columns
    // The parms carry no /Rows, so 3 comes from the picture's own height.
    EXPECT_EQ(tags.at(257), 3u) << c.parms;
    EXPECT_EQ(tags.at(259), c.compression) << c.parms;
    EXPECT_EQ(tags.at(262), c.photometric) << c.parms << c.extra;
    EXPECT_EQ(tags.count(292) ? static_cast<int>(tags.at(292)) : -1, c.t4_options) << c.parms;
    // Tags 273 and 279 are the strip's offset and byte count; cutting it out shows the fax data
    // was wrapped and not recoded.
    EXPECT_EQ(doc->Images[0].Data.substr(tags.at(273), tags.at(279)), "coded");
  }
}

}  // namespace
}  // namespace veltrane::parser
