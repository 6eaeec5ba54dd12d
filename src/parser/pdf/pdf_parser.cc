/*
 * Reads a PDF into a Document by one of two roads, chosen from a sample of its first pages. A
 * scanned file yields pictures and counts, while the other kinds go through layout extraction,
 * page building and joining. ParseWithOptions is the centre of this: Parse and ParseStream both
 * run it with the options kept in the parser, and ParseStream hands out pages only once the whole
 * document is read. The functions that take a path open the file themselves, so no open file is
 * shared between calls.
 */
#include "parser/pdf/pdf_parser.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/enum_text.h"
#include "parser/pdf/pdf_date.h"
#include "parser/pdf/pdf_file.h"
#include "parser/pdf/pdf_images.h"

namespace veltrane::parser {
namespace {

using pdf::PdfFile;

// Text or pictures that first appear on page 4 or later do not influence the kind.
constexpr int kPagesToClassify = 3;

// ParseWithOptions tests the error returned here for kPasswordProtected, so the wrapping has to
// keep the cause recognisable.
common::Result<std::unique_ptr<PdfFile>> OpenForReading(const std::string& path) {
  auto file = PdfFile::Open(path);
  if (!file) return common::FailWrap("无法读取PDF文件", file.error());
  return file;
}

// The operators that show text, searched as plain substrings over the whole content (also
// inside strings). The content arrives in pieces; one byte carried over is enough for
// two-byte operators.
bool pageHasText(const PdfFile& file, int n) {
  bool found = false;
  char carry = '\0';
  const bool ok = file.ScanPageContent(n, [&](std::string_view piece) {
    // The callback returns nothing and so cannot end the scan; once an operator is found, later
    // pieces are merely ignored. Empty pieces leave `carry` as it is, so a 'T' before one still
    // meets the byte after it.
    if (found || piece.empty()) return;
    const std::string_view seam[] = {"Tj", "TJ", "T*"};
    // With pieces ending in "T" and starting with "j", neither holds "Tj" by itself; the carried
    // 'T' and piece[0] == 'j' together find it.
    if (carry == 'T') {
      for (std::string_view op : seam) found = found || piece[0] == op[1];
    }
    // The quote operators are one byte long, so they cannot be split between pieces and need no
    // carry.
    found = found || piece.find_first_of("'\"") != std::string_view::npos;
    for (std::string_view op : seam) found = found || piece.find(op) != std::string_view::npos;
    carry = piece.back();
  });
  // A scan that fails counts as no text, even when an operator was seen before the failure.
  return ok && found;
}

// The two findings are gathered over all sampled pages, not page by page: text on page 1 and a
// picture on page 3 make a double layer. With neither, as for blank pages, the file counts as
// editable. A finding already made is not looked for again.
common::Result<PDFType> detectType(const PdfFile& file) {
  if (file.PageCount() == 0) return common::Fail("PDF文件没有页面");
  bool text = false, pictures = false;
  // Pages are numbered from 1, and a two-page file stops at 2 instead of asking for a third page.
  for (int n = 1; n <= std::min(file.PageCount(), kPagesToClassify); ++n) {
    if (!text && pageHasText(file, n)) text = true;
    if (!pictures && file.PageUsesImage(n)) pictures = true;
  }
  if (text && pictures) return kPDFTypeDoubleLayer;
  if (pictures) return kPDFTypeScanned;
  return kPDFTypeEditable;
}

// Per page, the paragraphs that start on it, one a line; a paragraph that runs on over a page
// break stays whole on the page where it starts.
common::Result<std::vector<std::string>> extractPageTexts(const PdfFile& file, const CancelCheck& cancelled = nullptr) {
  auto layouts = pdf::ExtractPageLayouts(file, cancelled);
  // Cancellation leaves as its own error, without the read-failure prefix, so that callers can
  // tell it by its code.
  if (!layouts && layouts.error().code() == common::ErrorCode::kCancelled) return std::unexpected(ErrReadCancelled());
  if (!layouts) return common::FailWrap("无法读取PDF文件", layouts.error());
  std::vector<std::string> texts;
  for (const std::vector<std::string>& paragraphs : pdf::LayoutParagraphs(std::move(*layouts))) {
    std::string text;
    for (const std::string& para : paragraphs) {
      // Paragraphs "a" and "b" become "a\nb"; the separator goes in front, so the text has no
      // newline at its end.
      if (!text.empty()) text += '\n';
      text += para;
    }
    // A page without paragraphs still adds an empty string, which keeps the index in step with the
    // page buildPages puts it on.
    texts.push_back(std::move(text));
  }
  return texts;
}

// The pages joined as a document joins them, so that a position in the text falls on the
// page that holds it.
std::string JoinPages(const std::vector<document::Page>& pages) {
  std::string out;
  for (const document::Page& page : pages) {
    // Empty pages at the start add nothing, but one between others leaves a blank line: "", "a",
    // "", "b" gives "a\n\nb".
    if (!out.empty()) out += '\n';
    out += page.Content;
  }
  return out;
}

// One page per page of the file; text the text library finds past the last page goes on it.
std::vector<document::Page> buildPages(std::vector<std::string> texts, std::int64_t page_count) {
  // There is at least one page even for a count of 0, so pages.size() - 1 below cannot wrap and
  // callers may use front().
  std::vector<document::Page> pages(static_cast<std::size_t>(std::max<std::int64_t>(page_count, 1)));
  for (std::size_t i = 0; i < pages.size(); ++i) pages[i].PageNo = static_cast<std::int64_t>(i + 1);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // With 2 pages and 3 texts, the third has i = 2, min(2, 1) = 1, and is appended to page 2
    // after a newline. With fewer texts than pages, the remaining pages stay empty.
    std::string& into = pages[std::min(i, pages.size() - 1)].Content;
    if (!into.empty() && !texts[i].empty()) into += '\n';
    into += texts[i];
  }
  return pages;
}

// Cancellation cannot be reported through the returned list, so callers check IsCancelled
// afterwards. IDs count up from pdf_img_0 in extraction order.
std::vector<document::Image> extractImages(const PdfFile& file, const CancelCheck& cancelled = nullptr) {
  std::vector<document::Image> images;
  for (pdf::Picture& pic : pdf::ExtractPictures(file, cancelled)) {
    document::Image img;
    img.ID = fmt::format("pdf_img_{}", images.size());
    img.PageNo = 1;
    img.Data = std::move(pic.Data);
    img.Format = std::move(pic.Format);
    images.push_back(std::move(img));
  }
  return images;
}

// The base name without its extension; both separators count, as paths may come from Windows.
std::string TitleFromPath(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Only the last dot cuts: "C:\docs\plan.v2.pdf" gives "plan.v2", and a name without a dot is
  // kept whole.
  const std::size_t dot = base.rfind('.');
  if (dot != std::string_view::npos) base = base.substr(0, dot);
  return std::string(base);
}

document::Metadata extractMetadata(const PdfFile& file) {
  document::Metadata meta;
  auto info = file.Info();
  // Without an information dictionary the result stays empty, and the title fallback below is not
  // reached.
  if (!info) return meta;
  if (!info->Title.empty()) meta.Title = info->Title;
  if (!info->Author.empty()) {
    meta.Author = info->Author;
    meta.Creator = info->Author;
  }
  if (!info->Producer.empty()) meta.Producer = info->Producer;
  if (!info->CreationDate.empty()) {
    // A date that does not parse leaves the field at its default and does not fail the read.
    if (auto t = parsePDFDate(info->CreationDate)) meta.CreateTime = *t;
  }
  if (!info->ModDate.empty()) {
    if (auto t = parsePDFDate(info->ModDate)) meta.ModifyTime = *t;
  }
  meta.PageCount = file.PageCount();
  if (meta.Title.empty()) meta.Title = TitleFromPath(file.path());
  return meta;
}

// The status is set to done before anything is read; this holds because a road that fails returns
// an error and drops the document.
document::Document BaseDocument(const std::string& path, const fileInfo& fi) {
  document::Document doc;
  doc.Name = fi.Name;
  doc.Path = path;
  doc.Format = "pdf";
  doc.Size = fi.Size;
  doc.Status = document::kParseStatusDone;
  return doc;
}

common::Result<document::Document> parseEditablePDF(const PdfFile& file, const fileInfo& fi,
                                                    const ParseOptions& options) {
  auto texts = extractPageTexts(file, options.Cancelled);
  // Tested before the general wrap, which would otherwise put the extraction prefix on a
  // cancellation.
  if (!texts && texts.error().code() == common::ErrorCode::kCancelled) return std::unexpected(ErrReadCancelled());
  if (!texts) return common::FailWrap("提取PDF文本失败", texts.error());
  document::Document doc = BaseDocument(file.path(), fi);
  const std::int64_t page_count = file.PageCount();
  if (options.ExtractImages) doc.Images = extractImages(file, options.Cancelled);
  // Catches a cancellation during picture extraction, before pages are built around a list that
  // may have stopped early.
  if (IsCancelled(options.Cancelled)) return std::unexpected(ErrReadCancelled());
  doc.Pages = buildPages(std::move(*texts), page_count);
  // A file of one page keeps its pictures on it.
  if (page_count < 2) doc.Pages.front().Images = doc.Images;
  // No blank-line collapsing: the text must stay the pages joined.
  doc.Content = JoinPages(doc.Pages);
  doc.Metadata.PageCount = page_count;
  doc.Metadata.WordCount = countWords(doc.Content);
  doc.Metadata.ImageCount = static_cast<std::int64_t>(doc.Images.size());
  return doc;
}

// Leaves Pages and Content empty, which is why ParseStream has no chunk to send for such a file.
// Cancellation is checked by ParseWithOptions after the call.
document::Document parseScannedPDF(const PdfFile& file, const fileInfo& fi, const ParseOptions& options) {
  document::Document doc = BaseDocument(file.path(), fi);
  doc.Metadata.PageCount = file.PageCount();
  if (options.ExtractImages) doc.Images = extractImages(file, options.Cancelled);
  doc.Metadata.ImageCount = static_cast<std::int64_t>(doc.Images.size());
  return doc;
}

// Indexed by the enumerator's value, so the order must follow PDFType: kPDFTypeScanned is 1 and
// gives "scanned". A new kind needs its text at the same position.
constexpr std::string_view kPDFTypeTexts[] = {"editable", "scanned", "double_layer", "unknown"};

}  // namespace

std::string_view ToString(PDFType type) { return kPDFTypeTexts[static_cast<std::size_t>(type)]; }

std::optional<PDFType> ParsePDFType(std::string_view text) {
  return common::EnumFromText<PDFType>(kPDFTypeTexts, text);
}

common::Result<document::Document> PDFParser::Parse(const std::string& path) { return ParseWithOptions(path, opts_); }

// The file is opened once and serves classification, reading and metadata. Each failure returns
// before ParsedAt is set, so a returned document has gone through all the steps asked for.
common::Result<document::Document> PDFParser::ParseWithOptions(const std::string& path, const ParseOptions& options) {
  auto file = OpenForReading(path);
  // Must come before the general wrap, so that a caller can recognise a password-protected file
  // and does not see a mere detection failure.
  if (!file && file.error().Is(common::ErrorCode::kPasswordProtected)) return std::unexpected(ErrPasswordProtected());
  if (!file) return common::FailWrap("检测PDF类型失败", file.error());
  auto kind = detectType(**file);
  if (!kind) return common::FailWrap("检测PDF类型失败", kind.error());
  auto fi = getFileInfo(path);
  if (!fi) return std::unexpected(fi.error());

  document::Document doc;
  if (*kind == kPDFTypeScanned) {
    doc = parseScannedPDF(**file, *fi, options);
    // The scanned road returns a plain Document with no place for an error, so its cancellation is
    // turned into one here.
    if (IsCancelled(options.Cancelled)) return std::unexpected(ErrReadCancelled());
  } else {
    auto read = parseEditablePDF(**file, *fi, options);
    if (!read) return std::unexpected(read.error());
    doc = std::move(*read);
    // This label lasts only when ExtractMetadata is off, since the block below replaces the whole
    // Metadata.
    if (*kind == kPDFTypeDoubleLayer) doc.Metadata.Producer = "双层PDF";
  }

  if (options.ExtractMetadata) {
    document::Metadata meta = extractMetadata(**file);
    // The road's counts stay; every property comes from the information dictionary.
    meta.PageCount = doc.Metadata.PageCount;
    meta.WordCount = doc.Metadata.WordCount;
    meta.ImageCount = doc.Metadata.ImageCount;
    doc.Metadata = std::move(meta);
  }
  doc.ParsedAt = clock_->Now();
  return doc;
}

// A read that fails sends no chunk at all. The first error from the handler ends the loop and is
// returned, while chunks sent before it stay delivered.
common::Status PDFParser::ParseStream(const std::string& path, const ChunkHandler& handler) {
  auto doc = ParseWithOptions(path, opts_);
  if (!doc) return std::unexpected(doc.error());
  for (const document::Page& page : doc->Pages) {
    if (auto st = handler(TextChunk{page.PageNo, page.Content, page.Images}); !st) return st;
  }
  return {};
}

common::Result<PDFType> PDFParser::DetectPDFType(const std::string& path) {
  auto file = OpenForReading(path);
  if (!file) return std::unexpected(file.error());
  return detectType(**file);
}

// Checks that the file opens and has a page; page content is not read.
common::Status PDFParser::Validate(const std::string& path) {
  auto file = PdfFile::Open(path);
  if (!file) return common::FailWrap("无效的PDF文件", file.error());
  if ((*file)->PageCount() == 0) return common::Fail("PDF文件没有页面");
  return {};
}

// Goes through buildPages and JoinPages like the editable road, so text past the last page is
// placed alike. The file is not classified first, and no cancel check is passed.
common::Result<std::string> PDFParser::ExtractRawText(const std::string& path) {
  auto file = OpenForReading(path);
  if (!file) return std::unexpected(file.error());
  auto texts = extractPageTexts(**file);
  if (!texts) return std::unexpected(texts.error());
  return JoinPages(buildPages(std::move(*texts), (*file)->PageCount()));
}

// Unlike Validate, a count of 0 is returned as a result and not as an error.
common::Result<std::int64_t> PDFParser::GetPageCount(const std::string& path) {
  auto file = PdfFile::Open(path);
  if (!file) return std::unexpected(file.error());
  return (*file)->PageCount();
}

}  // namespace veltrane::parser
