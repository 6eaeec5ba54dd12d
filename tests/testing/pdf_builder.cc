/*
 * Assembles PDFs object by object in one in-memory document and writes them out with qpdf.
 * Pictures and forms are made first, then handed to a page under the name its content stream uses;
 * every page and form refers to the same font object. The free functions supply the other half,
 * the drawing operators for a page and compressed bytes to store in a stream.
 */
#include "testing/pdf_builder.h"

#include <qpdf/QPDFWriter.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pipeline.hh>

namespace veltrane::testing {

PdfBuilder::PdfBuilder() {
  pdf_.emptyPDF();
  font_ = pdf_.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
}

// The returned stream belongs to this builder's document, so it should be used on its pages and
// while the builder lives. Entries from `spec.extra` are read first, and the fixed keys set
// afterwards win over them.
QPDFObjectHandle PdfBuilder::Image(const PdfImageSpec& spec) {
  QPDFObjectHandle img = QPDFObjectHandle::newStream(&pdf_);
  QPDFObjectHandle dict = spec.extra.empty() ? QPDFObjectHandle::newDictionary() : QPDFObjectHandle::parse(spec.extra);
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  dict.replaceKey("/Width", QPDFObjectHandle::newInteger(spec.width));
  dict.replaceKey("/Height", QPDFObjectHandle::newInteger(spec.height));
  // A stencil mask has one bit per sample and may not name a colour space, so both keys are left
  // to `extra` when it declares a mask.
  if (!dict.hasKey("/ImageMask")) {
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(spec.bpc));
    dict.replaceKey("/ColorSpace", QPDFObjectHandle::parse(spec.colorspace));
  }
  // Replacing the stream data also replaces `/DecodeParms`, so parameters given through `extra`
  // are fetched here and passed back in; a plain null would remove them.
  QPDFObjectHandle parms = dict.hasKey("/DecodeParms") ? dict.getKey("/DecodeParms") : QPDFObjectHandle::newNull();
  img.replaceDict(dict);
  img.replaceStreamData(spec.data, spec.filter.empty() ? QPDFObjectHandle::newNull() : QPDFObjectHandle::parse(spec.filter),
                        parms);
  return img;
}

// Keys of `xobjects` include the slash, such as "/Im0", and must match the names drawn in
// `content`. Pages appear in the order of the calls.
PdfBuilder& PdfBuilder::AddPage(const std::string& content, const std::map<std::string, QPDFObjectHandle>& xobjects) {
  QPDFObjectHandle contents = QPDFObjectHandle::newStream(&pdf_, content);
  QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
  QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
  fonts.replaceKey("/F1", font_);
  resources.replaceKey("/Font", fonts);
  if (!xobjects.empty()) {
    QPDFObjectHandle xo = QPDFObjectHandle::newDictionary();
    for (const auto& [name, obj] : xobjects) xo.replaceKey(name, obj);
    resources.replaceKey("/XObject", xo);
  }
  // US Letter in points: 8.5 by 11 inches at 72 points each.
  QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>");
  page.replaceKey("/Contents", contents);
  page.replaceKey("/Resources", resources);
  pdf_.addPage(pdf_.makeIndirectObject(page), false);
  return *this;
}

QPDFObjectHandle PdfBuilder::Form(const std::string& content, const std::map<std::string, QPDFObjectHandle>& xobjects) {
  QPDFObjectHandle form = QPDFObjectHandle::newStream(&pdf_, content);
  QPDFObjectHandle dict = form.getDict();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  // The same area as a page, so drawing within the page bounds is not clipped.
  dict.replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 612 792]"));
  QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
  QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
  fonts.replaceKey("/F1", font_);
  resources.replaceKey("/Font", fonts);
  QPDFObjectHandle xo = QPDFObjectHandle::newDictionary();
  for (const auto& [name, obj] : xobjects) xo.replaceKey(name, obj);
  resources.replaceKey("/XObject", xo);
  dict.replaceKey("/Resources", resources);
  return form;
}

PdfBuilder& PdfBuilder::AddPageWithStoredContent(const std::string& stored, const std::string& filter) {
  QPDFObjectHandle contents = QPDFObjectHandle::newStream(&pdf_);
  // The bytes are neither encoded nor checked against `filter`, so a test can store data that does
  // not decode.
  contents.replaceStreamData(stored, QPDFObjectHandle::parse(filter), QPDFObjectHandle::newNull());
  QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>");
  page.replaceKey("/Contents", contents);
  QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
  fonts.replaceKey("/F1", font_);
  QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
  resources.replaceKey("/Font", fonts);
  page.replaceKey("/Resources", resources);
  pdf_.addPage(pdf_.makeIndirectObject(page), false);
  return *this;
}

// Values are parsed as PDF syntax, so text needs its parentheses. A second call replaces the whole
// dictionary instead of adding to it.
PdfBuilder& PdfBuilder::SetInfo(const std::vector<std::pair<std::string, std::string>>& entries) {
  QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
  for (const auto& [key, value] : entries) info.replaceKey(key, QPDFObjectHandle::parse(value));
  pdf_.getTrailer().replaceKey("/Info", pdf_.makeIndirectObject(info));
  return *this;
}

PdfBuilder& PdfBuilder::SetXmp(const std::string& xml) {
  QPDFObjectHandle meta = QPDFObjectHandle::newStream(&pdf_, xml);
  meta.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
  meta.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
  pdf_.getRoot().replaceKey("/Metadata", meta);
  return *this;
}

void PdfBuilder::Write(const std::string& path, PdfEncryption encryption) {
  QPDFWriter w(pdf_, path.c_str());
  // Stored streams go out as they are (a compression bomb stays a bomb).
  w.setDecodeLevel(qpdf_dl_none);
  // A fixed file ID in place of one derived from time and content keeps it the same between runs.
  w.setStaticID(true);
  if (encryption == PdfEncryption::kOwnerOnly) {
    // With an empty user password the file is encrypted, yet readers open it without asking; the
    // other mode needs "user" or "owner".
    w.setR6EncryptionParameters("", "owner", true, true, true, true, true, true, qpdf_r3p_full, true);
  } else if (encryption == PdfEncryption::kUserPassword) {
    w.setR6EncryptionParameters("user", "owner", true, true, true, true, true, true, qpdf_r3p_full, true);
  }
  w.write();
}

std::string TextContent(const std::vector<std::string>& lines) {
  // Starts one inch from the left and top edges and steps down 14 points, so the third line sits
  // at y = 692. Lines go in unescaped: backslashes and unbalanced parentheses are up to the
  // caller.
  std::string s = "BT\n/F1 12 Tf\n72 720 Td\n14 TL\n";
  for (const std::string& line : lines) s += "(" + line + ") Tj\nT*\n";
  s += "ET\n";
  return s;
}

// A picture fills a unit square, so the matrix stretches it to 612 by 792 whatever its
// proportions; q and Q confine the scaling to this drawing.
std::string PictureContent(const std::string& name) { return "q\n612 0 0 792 0 0 cm\n" + name + " Do\nQ\n"; }

namespace {

// Collects what the compressor hands on.
class StringSink : public Pipeline {
 public:
  // No next stage: this is the end of the pipeline.
  StringSink() : Pipeline("string sink", nullptr) {}
  void write(unsigned char const* data, size_t len) override { out.append(reinterpret_cast<const char*>(data), len); }
  void finish() override {}
  std::string out;
};

}  // namespace

std::string Deflate(const std::string& data) {
  StringSink sink;
  Pl_Flate flate("deflate", &sink, Pl_Flate::a_deflate);
  flate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  // Flushes what the compressor still holds and closes the stream; without it the result would be
  // cut short.
  flate.finish();
  return sink.out;
}

std::string DeflateSpaces(std::size_t n, const std::string& prefix) {
  StringSink sink;
  Pl_Flate flate("deflate", &sink, Pl_Flate::a_deflate);
  flate.write(reinterpret_cast<const unsigned char*>(prefix.data()), prefix.size());
  const std::string chunk(1 << 20, ' ');
  // Spaces go out in whole chunks of 1,048,576, so an `n` of 1,500,000 writes 2,097,152. Only one
  // chunk is held at a time, while the small compressed output gathers in the sink.
  for (std::size_t done = 0; done < n; done += chunk.size()) {
    flate.write(reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
  }
  flate.finish();
  return sink.out;
}

}  // namespace veltrane::testing
