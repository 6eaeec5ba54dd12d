/*
 * ExtractPictures walks the pages, gathers the picture objects they draw and hands each to
 * ExportPicture, which picks a route by the last filter of the stream. JPEG and JPEG 2000 bytes
 * are copied out, fax bytes get a TIFF frame around them, and the remaining kinds go through
 * qpdf's decoders into memory and then through libpng. Both limits from the header are tested
 * against the stated dimensions before decoding starts. Helpers signal a picture they can't export
 * by an empty optional; qpdf may also throw, and ExtractPictures treats both alike by going on to
 * the next picture.
 */
#include "parser/pdf/pdf_images.h"

#include <png.h>
#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <optional>
#include <set>

namespace veltrane::parser::pdf {
namespace {

// Keeps the first `cap` decoded bytes and stops the decoding there: samples past what the
// dimensions need are never used, and a compression bomb costs no more than the picture.
class CappedSink : public Pipeline {
 public:
  explicit CappedSink(std::size_t cap) : Pipeline("picture sink", nullptr), cap_(cap) {}
  // The room can't go below zero, because no more than that is ever appended. With a cap of 100
  // and 90 bytes held, a piece of 30 adds 10 and throws, while a piece of exactly 10 passes. The
  // flag is set before the throw so that DecodeToPng can tell a full buffer from a broken stream.
  void write(unsigned char const* data, size_t len) override {
    const std::size_t room = cap_ - data_.size();
    data_.append(reinterpret_cast<const char*>(data), std::min(len, room));
    if (len > room) {
      overflow_ = true;
      throw std::length_error("picture data past its size");
    }
  }
  void finish() override {}
  bool overflow() const { return overflow_; }
  std::string& data() { return data_; }

 private:
  std::size_t cap_;
  std::string data_;
  bool overflow_ = false;
};

// The names stand in the order the filters are undone, so the last one is the picture's own
// encoding. An array item that is not a name still takes a place as "", which keeps the count
// right for the single-filter tests in ExportPicture.
std::vector<std::string> FilterNames(QPDFObjectHandle dict) {
  std::vector<std::string> names;
  QPDFObjectHandle f = dict.getKey("/Filter");
  if (f.isName()) {
    names.push_back(f.getName());
  } else if (f.isArray()) {
    for (auto& item : f.getArrayAsVector()) names.push_back(item.isName() ? item.getName() : "");
  }
  return names;
}

// Returns the stored bytes with no filter undone, which is why callers first make sure that the
// picture's encoding is the sole filter.
std::optional<std::string> RawData(QPDFObjectHandle stream) {
  std::shared_ptr<Buffer> buf = stream.getRawStreamData();
  if (!buf || buf->getSize() > kMaxPictureBytes) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

// A missing key and a value of another type both give the fallback.
int IntKey(QPDFObjectHandle dict, const char* key, int fallback) {
  QPDFObjectHandle v = dict.getKey(key);
  return v.isInteger() ? v.getIntValueAsInt() : fallback;
}

bool BoolKey(QPDFObjectHandle dict, const char* key) {
  QPDFObjectHandle v = dict.getKey(key);
  return v.isBool() && v.getBoolValue();
}

// True when the /Decode array inverts a one-component picture ([1 0]).
bool DecodeInverted(QPDFObjectHandle dict) {
  QPDFObjectHandle d = dict.getKey("/Decode");
  if (!d.isArray() || d.getArrayNItems() < 2) return false;
  QPDFObjectHandle a = d.getArrayItem(0), b = d.getArrayItem(1);
  return a.isNumber() && b.isNumber() && a.getNumericValue() > b.getNumericValue();
}

// --- TIFF wrapping of CCITT fax data -------------------------------------------------------

void Put16(std::string& s, std::uint16_t v) {
  // Low byte first, to agree with the "II" mark that opens the TIFF.
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}
void Put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The fax data is not decoded. The result is an 8-byte header, the data as a single strip, and
// then the directory of tags describing it.
std::optional<Picture> WrapCcittAsTiff(QPDFObjectHandle stream, QPDFObjectHandle dict) {
  QPDFObjectHandle parms = dict.getKey("/DecodeParms");
  // Taking the first entry is enough, since ExportPicture lets just one filter through to here.
  if (parms.isArray() && parms.getArrayNItems() > 0) parms = parms.getArrayItem(0);
  if (!parms.isDictionary()) parms = QPDFObjectHandle::newDictionary();
  // The fallbacks 0 and 1728 are the PDF defaults for these entries. The height comes from the
  // picture itself first, and from the fax parameters if it has none.
  const int k = IntKey(parms, "/K", 0);
  const int width = IntKey(parms, "/Columns", 1728);
  const int height = IntKey(dict, "/Height", IntKey(parms, "/Rows", 0));
  // The product is taken in 64 bits: 100000 by 100000 would not fit an int and could slip under
  // the limit.
  if (width <= 0 || height <= 0 || static_cast<std::int64_t>(width) * height > kMaxPicturePixels) {
    return std::nullopt;
  }
  std::optional<std::string> data = RawData(stream);
  if (!data) return std::nullopt;
  // In fax data 0 is white unless the PDF says black is 1; a [1 0] decode flips it again.
  const bool black_is_one = BoolKey(parms, "/BlackIs1") != DecodeInverted(dict);

  struct Tag {
    std::uint16_t id, type;
    std::uint32_t value;
  };
  const std::uint32_t data_offset = 8;
  // TIFF wants the tags in rising order of id. Type 3 is a 16-bit value and type 4 a 32-bit one. A
  // negative /K means Group 4 coding (259 = 4), otherwise Group 3 (259 = 3). Rows per strip equals
  // the height because there is one strip.
  std::vector<Tag> tags = {
      {256, 4, static_cast<std::uint32_t>(width)},
      {257, 4, static_cast<std::uint32_t>(height)},
      {258, 3, 1},
      {259, 3, static_cast<std::uint32_t>(k < 0 ? 4 : 3)},
      {262, 3, black_is_one ? 1u : 0u},
      {273, 4, data_offset},
      {277, 3, 1},
      {278, 4, static_cast<std::uint32_t>(height)},
      {279, 4, static_cast<std::uint32_t>(data->size())},
  };
  // Its id is the highest, so appending it last keeps the order.
  if (k >= 0) tags.push_back({292, 4, k > 0 ? 1u : 0u});  // T4Options: 2-D coding

  std::string tiff = "II";
  Put16(tiff, 42);
  // Offset of the directory, which must be even. For 101 data bytes it is 8 + 101 + 1 = 110, the 1
  // being the pad byte added below.
  Put32(tiff, static_cast<std::uint32_t>(data_offset + data->size() + (data->size() & 1)));
  tiff += *data;
  if (data->size() & 1) tiff += '\0';
  Put16(tiff, static_cast<std::uint16_t>(tags.size()));
  for (const Tag& t : tags) {
    Put16(tiff, t.id);
    Put16(tiff, t.type);
    Put32(tiff, 1);
    // The value field is four bytes wide; a 16-bit value fills its first two and zeros the rest.
    if (t.type == 3) {
      Put16(tiff, static_cast<std::uint16_t>(t.value));
      Put16(tiff, 0);
    } else {
      Put32(tiff, t.value);
    }
  }
  // A next-directory offset of zero ends the file's list of directories.
  Put32(tiff, 0);
  return Picture{std::move(tiff), "tif"};
}

// --- PNG encoding --------------------------------------------------------------------------

struct PngImage {
  // The height must be above zero and the rows must hold exactly height rows of equal length,
  // because EncodePng finds the row length by division.
  int width = 0, height = 0, depth = 8, color_type = PNG_COLOR_TYPE_GRAY;
  std::string rows;                 // height rows of packed samples
  std::vector<png_color> palette;  // for PNG_COLOR_TYPE_PALETTE
};

void AppendToString(png_structp png, png_bytep data, png_size_t len) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), len);
}
void NoFlush(png_structp) {}
void PngQuiet(png_structp, png_const_charp) {}
// libpng does not allow its error handler to return, so this jumps back to the setjmp in
// EncodePng.
void PngFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// libpng reports errors by longjmp; every C++ object here lives in this frame, so the jump
// skips only libpng's own frames.
bool EncodePng(const PngImage& img, std::string& out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFail, PngQuiet);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // For example, 8 bytes over 4 rows give 2 bytes a row, enough for 10 one-bit pixels.
  const std::size_t row_bytes = img.rows.size() / static_cast<std::size_t>(img.height);
  // Reached a second time, with a nonzero value, when PngFail jumps. The output may then hold part
  // of a PNG, so the caller must drop it.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, AppendToString, NoFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(img.width), static_cast<png_uint_32>(img.height), img.depth,
               img.color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (img.color_type == PNG_COLOR_TYPE_PALETTE) {
    png_set_PLTE(png, info, img.palette.data(), static_cast<int>(img.palette.size()));
  }
  png_write_info(png, info);
  for (int y = 0; y < img.height; ++y) {
    png_write_row(png, reinterpret_cast<png_const_bytep>(img.rows.data() + static_cast<std::size_t>(y) * row_bytes));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// For an indexed space the palette is already RGB, so cmyk stays false even when the base space is
// CMYK.
struct ColorSpace {
  int components = 0;  // of the base space for Indexed
  bool cmyk = false;
  bool indexed = false;
  std::vector<png_color> palette;
};

// Zero means the space is not supported. The flag is set but not cleared here, so callers start it
// as false.
int ComponentsOfName(const std::string& name, bool& cmyk) {
  if (name == "/DeviceGray" || name == "/G" || name == "/CalGray") return 1;
  if (name == "/DeviceRGB" || name == "/RGB" || name == "/CalRGB" || name == "/Lab") return 3;
  if (name == "/DeviceCMYK" || name == "/CMYK") {
    cmyk = true;
    return 4;
  }
  return 0;
}

// An ICC profile is judged by its component count /N alone; other array spaces go by their first
// name, so [/CalRGB ...] gives 3. A family such as /Separation gives 0, and the picture is left
// out.
int ComponentsOf(QPDFObjectHandle cs, bool& cmyk) {
  if (cs.isName()) return ComponentsOfName(cs.getName(), cmyk);
  if (!cs.isArray() || cs.getArrayNItems() < 1 || !cs.getArrayItem(0).isName()) return 0;
  const std::string family = cs.getArrayItem(0).getName();
  if (family == "/ICCBased" && cs.getArrayNItems() >= 2 && cs.getArrayItem(1).isStream()) {
    const int n = IntKey(cs.getArrayItem(1).getDict(), "/N", 0);
    cmyk = n == 4;
    return n == 1 || n == 3 || n == 4 ? n : 0;
  }
  return ComponentsOfName(family, cmyk);
}

// Light left after the colour ink and the black ink: c = 55 and k = 51 give 200 * 204 / 255 = 160.
std::uint8_t CmykToRgb(int c, int k) { return static_cast<std::uint8_t>((255 - c) * (255 - k) / 255); }

std::optional<ColorSpace> ResolveColorSpace(QPDFObjectHandle cs) {
  ColorSpace out;
  if (cs.isArray() && cs.getArrayNItems() == 4 && cs.getArrayItem(0).isName() &&
      (cs.getArrayItem(0).getName() == "/Indexed" || cs.getArrayItem(0).getName() == "/I")) {
    bool base_cmyk = false;
    const int base = ComponentsOf(cs.getArrayItem(1), base_cmyk);
    // The highest index, not the number of entries: 3 means a palette of four colours. A missing
    // value becomes -1 and is refused below.
    const int hival = cs.getArrayItem(2).isInteger() ? cs.getArrayItem(2).getIntValueAsInt() : -1;
    if (base == 0 || hival < 0 || hival > 255) return std::nullopt;
    QPDFObjectHandle lookup = cs.getArrayItem(3);
    std::string table;
    if (lookup.isString()) {
      table = lookup.getStringValue();
    } else if (lookup.isStream()) {
      std::shared_ptr<Buffer> b = lookup.getStreamData(qpdf_dl_generalized);
      table.assign(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
    } else {
      return std::nullopt;
    }
    // Bytes past the end of a short table read as 0, which is black for a gray or RGB base but no
    // ink for a CMYK one.
    auto at = [&](std::size_t i) -> png_byte { return i < table.size() ? static_cast<png_byte>(table[i]) : 0; };
    for (int i = 0; i <= hival; ++i) {
      const std::size_t p = static_cast<std::size_t>(i * base);
      png_color c{};
      if (base == 1) {
        c.red = c.green = c.blue = at(p);
      } else if (base == 3) {
        c = {at(p), at(p + 1), at(p + 2)};
      } else {
        const int k = at(p + 3);
        c = {CmykToRgb(at(p), k), CmykToRgb(at(p + 1), k), CmykToRgb(at(p + 2), k)};
      }
      out.palette.push_back(c);
    }
    out.indexed = true;
    // A pixel stores one index however many components the base space has, and the row size in
    // DecodeToPng depends on this.
    out.components = 1;
    return out;
  }
  out.components = ComponentsOf(cs, out.cmyk);
  if (out.components == 0) return std::nullopt;
  return out;
}

std::optional<Picture> DecodeToPng(QPDFObjectHandle stream, QPDFObjectHandle dict) {
  const int width = IntKey(dict, "/Width", 0);
  const int height = IntKey(dict, "/Height", 0);
  if (width <= 0 || height <= 0 || static_cast<std::int64_t>(width) * height > kMaxPicturePixels) {
    return std::nullopt;
  }
  const bool mask = BoolKey(dict, "/ImageMask");
  // A stencil mask has one bit a pixel whatever its dictionary says, and needs no colour space.
  int bpc = mask ? 1 : IntKey(dict, "/BitsPerComponent", 8);
  std::optional<ColorSpace> cs;
  if (mask) {
    cs = ColorSpace{1, false, false, {}};
  } else {
    cs = ResolveColorSpace(dict.getKey("/ColorSpace"));
  }
  if (!cs) return std::nullopt;
  // These tests keep to what the code below and PNG can hold: palettes up to 8 bits, RGB at 8 or
  // 16, and CMYK at 8 because its loop reads one byte a sample.
  if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16) return std::nullopt;
  if (cs->indexed && bpc == 16) return std::nullopt;
  if (cs->cmyk && bpc != 8) return std::nullopt;
  if (cs->components == 3 && bpc < 8) return std::nullopt;

  // Rows are padded to whole bytes in PDF and PNG alike, so gray and RGB rows can be passed on
  // unchanged. Ten one-bit gray pixels take (10 + 7) / 8 = 2 bytes.
  const std::size_t in_row =
      (static_cast<std::size_t>(width) * static_cast<std::size_t>(cs->components) * static_cast<std::size_t>(bpc) + 7) /
      8;
  const std::size_t need = in_row * static_cast<std::size_t>(height);
  if (need > kMaxPictureBytes) return std::nullopt;

  CappedSink sink(need);
  bool ok = false;
  try {
    ok = stream.pipeStreamData(&sink, nullptr, 0, qpdf_dl_specialized, true);
  } catch (const std::exception&) {
    ok = false;
  }
  // An overflow also arrives as a failure, but by then the buffer holds all the bytes the
  // dimensions call for, so it counts as success.
  if (!ok && !sink.overflow()) return std::nullopt;
  std::string& data = sink.data();
  // Short data is padded, as viewers show it; extra data is ignored.
  data.resize(need, '\0');

  PngImage img;
  img.width = width;
  img.height = height;
  img.depth = bpc;
  if (cs->indexed) {
    img.color_type = PNG_COLOR_TYPE_PALETTE;
    img.palette = cs->palette;
    // Indices past the table would be invalid in a PNG.
    const int max_index = static_cast<int>(img.palette.size()) - 1;
    // At 8 bits an index past the table becomes the last entry: with four colours, 200 turns into
    // 3. At lower depths the palette is brought to exactly 2^bpc entries instead, with black for
    // the added ones, so that all packed indices are valid.
    if (bpc == 8) {
      for (char& c : data) c = static_cast<char>(std::min(static_cast<int>(static_cast<unsigned char>(c)), max_index));
    } else {
      img.palette.resize(std::size_t{1} << bpc, png_color{0, 0, 0});
    }
    img.rows = std::move(data);
  } else if (cs->cmyk) {
    img.color_type = PNG_COLOR_TYPE_RGB;
    img.rows.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    // Four ink bytes become three colour bytes. The depth is 8 here, so the data holds width *
    // height * 4 bytes and the output index stays within the rows.
    for (std::size_t i = 0, o = 0; i + 3 < data.size(); i += 4, o += 3) {
      const int k = static_cast<unsigned char>(data[i + 3]);
      img.rows[o] = static_cast<char>(CmykToRgb(static_cast<unsigned char>(data[i]), k));
      img.rows[o + 1] = static_cast<char>(CmykToRgb(static_cast<unsigned char>(data[i + 1]), k));
      img.rows[o + 2] = static_cast<char>(CmykToRgb(static_cast<unsigned char>(data[i + 2]), k));
    }
  } else {
    img.color_type = cs->components == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB;
    if (cs->components == 1 && DecodeInverted(dict)) {
      // Flipping the bits inverts packed samples at any depth: the 4-bit value 3 becomes 12, which
      // is 15 - 3.
      for (char& c : data) c = static_cast<char>(~static_cast<unsigned char>(c));
    }
    img.rows = std::move(data);
  }
  Picture pic;
  pic.Format = "png";
  if (!EncodePng(img, pic.Data)) return std::nullopt;
  return pic;
}

std::optional<Picture> ExportPicture(QPDFObjectHandle stream) {
  QPDFObjectHandle dict = stream.getDict();
  const std::vector<std::string> filters = FilterNames(dict);
  const std::string last = filters.empty() ? "" : filters.back();
  if (last == "/DCTDecode" || last == "/DCT" || last == "/JPXDecode") {
    // Stored data is the picture file itself; other filters before it are not unwrapped.
    if (filters.size() != 1) return std::nullopt;
    std::optional<std::string> data = RawData(stream);
    if (!data) return std::nullopt;
    return Picture{std::move(*data), last == "/JPXDecode" ? "jpx" : "jpg"};
  }
  if (last == "/CCITTFaxDecode" || last == "/CCF") {
    // With another filter in front, the stored bytes would not be fax data that a TIFF reader
    // could decode.
    if (filters.size() != 1) return std::nullopt;
    return WrapCcittAsTiff(stream, dict);
  }
  if (last == "/JBIG2Decode") return std::nullopt;
  return DecodeToPng(stream, dict);
}

}  // namespace

std::vector<Picture> ExtractPictures(const PdfFile& file, const std::function<bool()>& cancelled) {
  std::vector<Picture> out;
  // Kept across all pages, so a logo repeated on a hundred pages is exported once, at its first
  // page.
  std::set<QPDFObjGen> seen;
  for (QPDFPageObjectHelper& page : file.pages()) {
    if (cancelled && cancelled()) return out;
    std::vector<QPDFObjectHandle> images;
    try {
      ForEachPicture(page, [&](QPDFObjectHandle& obj) {
        // Direct objects have no identity to share; each counts once where it is drawn.
        if (!obj.isIndirect() || seen.insert(obj.getObjGen()).second) images.push_back(obj);
      });
    } catch (const std::exception&) {
      continue;
    }
    for (QPDFObjectHandle& img : images) {
      if (cancelled && cancelled()) return out;
      try {
        // An empty result and an exception both cost just this picture; the order of the others is
        // kept.
        if (std::optional<Picture> pic = ExportPicture(img)) out.push_back(std::move(*pic));
      } catch (const std::exception&) {
        // A picture that cannot be exported is left out.
      }
    }
  }
  return out;
}

}  // namespace veltrane::parser::pdf
