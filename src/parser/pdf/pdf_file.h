// The one door to the PDF libraries for reading: qpdf for structure, content and pictures,
// poppler for text decoded through the fonts. Only the files of this folder include it.
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <string>
#include <vector>

#include "common/error.h"
#include "parser/pdf/pdf_layout.h"

namespace veltrane::parser::pdf {

// A page content that inflates past this is treated as missing: the page has no text.
inline constexpr std::size_t kMaxPageContentBytes = std::size_t{256} << 20;

struct PdfInfo {
  std::string Title;
  std::string Author;
  std::string Producer;
  std::string CreationDate;
  std::string ModDate;
};

class PdfFile {
 public:
  // Reads the file's structure; a damaged cross-reference table is rebuilt where possible,
  // a file that needs a user password fails.
  static common::Result<std::unique_ptr<PdfFile>> Open(const std::string& path);

  const std::string& path() const { return path_; }
  int PageCount() const { return static_cast<int>(pages_.size()); }
  // Passes page n's (from 1) content streams, decoded and joined, to `sink` piece by piece;
  // false when the content is missing, cannot be decoded or exceeds `cap`.
  bool ScanPageContent(int n, const std::function<void(std::string_view)>& sink,
                       std::size_t cap = kMaxPageContentBytes) const;
  // False when page n's content inflates past `cap` bytes; the decoded pieces go to `sink`,
  // which may end the decoding by throwing.
  bool PageContentFits(int n, std::size_t cap = kMaxPageContentBytes,
                       const std::function<void(std::string_view)>& sink = nullptr) const;
  // False when the stream's data inflates past `cap` bytes or cannot be decoded; the decoded
  // pieces go to `sink`.
  static bool StreamFits(QPDFObjectHandle stream, std::size_t cap,
                         const std::function<void(std::string_view)>& sink = nullptr);
  // True when page n draws at least one picture, also through form objects.
  bool PageUsesImage(int n) const;
  // The document information entries as UTF-8 (missing ones empty).
  common::Result<PdfInfo> Info() const;

  QPDF& qpdf() const { return *qpdf_; }
  std::vector<QPDFPageObjectHelper>& pages() const { return pages_; }

 private:
  PdfFile() = default;

  std::string path_;
  std::unique_ptr<QPDF> qpdf_;
  mutable std::vector<QPDFPageObjectHelper> pages_;
};

// Calls `action` for every picture object the page draws, also through form objects; unlike
// qpdf's own image walk it includes stencil masks, which scanners produce for 1-bit pages.
void ForEachPicture(QPDFPageObjectHelper& page, const std::function<void(QPDFObjectHandle&)>& action);

// The visual lines of every page, decoded through the fonts' encodings, in page order; no
// lines for a page whose content is missing or over the cap (judged on `structure`). Fails
// when the text library cannot read the file.
// A page whose drawing is over the work limits, or a file over them for all its pages
// (page_work.h), fails the whole file with the reason before anything is drawn; `cancelled`,
// asked before each page, ends it with kCancelled.
common::Result<std::vector<PageLayout>> ExtractPageLayouts(const PdfFile& structure,
                                                           const std::function<bool()>& cancelled = nullptr);

}  // namespace veltrane::parser::pdf
