// Small PDF files built by the tests themselves through qpdf's writer.
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace veltrane::testing {

struct PdfImageSpec {
  int width = 1;
  int height = 1;
  int bpc = 8;
  std::string colorspace = "/DeviceGray";  // PDF syntax
  std::string filter;                     // PDF syntax, e.g. "/DCTDecode"; "" for none
  std::string data;                       // stored bytes (already encoded for `filter`)
  std::string extra;                      // more dictionary entries in PDF syntax, "<< ... >>"
};

enum class PdfEncryption { kNone, kOwnerOnly, kUserPassword };

class PdfBuilder {
 public:
  PdfBuilder();

  QPDFObjectHandle Image(const PdfImageSpec& spec);
  // A form object drawing `content` with the font /F1 and the given objects (an empty /XObject
  // dictionary when none, to add to later).
  QPDFObjectHandle Form(const std::string& content, const std::map<std::string, QPDFObjectHandle>& xobjects = {});
  // A page drawing `content` with the font /F1 (Helvetica) and the given pictures.
  PdfBuilder& AddPage(const std::string& content, const std::map<std::string, QPDFObjectHandle>& xobjects = {});
  // A page whose content stream holds `stored` bytes under `filter` as they are.
  PdfBuilder& AddPageWithStoredContent(const std::string& stored, const std::string& filter);
  // Entries in PDF syntax, e.g. {"/Title", "(Bid)"}.
  PdfBuilder& SetInfo(const std::vector<std::pair<std::string, std::string>>& entries);
  PdfBuilder& SetXmp(const std::string& xml);
  void Write(const std::string& path, PdfEncryption encryption = PdfEncryption::kNone);

  QPDF& pdf() { return pdf_; }

 private:
  QPDF pdf_;
  QPDFObjectHandle font_;
};

// A text page: each line drawn one below the other.
std::string TextContent(const std::vector<std::string>& lines);
// A page that draws the picture /Im0 over the whole page.
std::string PictureContent(const std::string& name = "/Im0");
// zlib-compressed bytes.
std::string Deflate(const std::string& data);
// A zlib stream of `prefix` and `n` spaces, compressed without holding them in memory.
std::string DeflateSpaces(std::size_t n, const std::string& prefix);

}  // namespace veltrane::testing
