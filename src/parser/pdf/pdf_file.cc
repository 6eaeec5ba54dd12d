#include "parser/pdf/pdf_file.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "common/utf8.h"
#include "parser/parser.h"
#include "parser/pdf/page_work.h"

namespace veltrane::parser::pdf {
namespace {

struct CapExceeded : std::exception {
  const char* what() const noexcept override { return "content over the size cap"; }
};

// Hands decoded bytes on as they come and aborts the decoding as soon as they pass the cap,
// so a compression bomb costs neither memory nor more than `cap` bytes of work.
class CappedScan : public Pipeline {
 public:
  CappedScan(std::size_t cap, const std::function<void(std::string_view)>& sink)
      : Pipeline("capped scan", nullptr), cap_(cap), sink_(sink) {}
  void write(unsigned char const* data, size_t len) override {
    if (overflow_ || len > cap_ - size_) {
      overflow_ = true;
      throw CapExceeded();
    }
    size_ += len;
    if (sink_) sink_(std::string_view(reinterpret_cast<const char*>(data), len));
  }
  void finish() override {}
  bool overflow() const { return overflow_; }

 private:
  std::size_t cap_;
  const std::function<void(std::string_view)>& sink_;
  std::size_t size_ = 0;
  bool overflow_ = false;
};

void IgnorePopplerMessage(const std::string&, void*) {}

std::string InfoText(QPDFObjectHandle info, const char* key) {
  QPDFObjectHandle v = info.getKey(key);
  return v.isString() ? v.getUTF8Value() : std::string();
}

}  // namespace

common::Result<std::unique_ptr<PdfFile>> PdfFile::Open(const std::string& path) {
  std::unique_ptr<PdfFile> f(new PdfFile());
  f->path_ = path;
  try {
    f->qpdf_ = std::make_unique<QPDF>();
    f->qpdf_->setSuppressWarnings(true);
    f->qpdf_->processFile(path.c_str());
    f->pages_ = QPDFPageDocumentHelper(*f->qpdf_).getAllPages();
  } catch (const QPDFExc& e) {
    // A file that opens only with its user password is protected, not damaged.
    if (e.getErrorCode() == qpdf_e_password) return std::unexpected(ErrPasswordProtected());
    return common::Fail(e.what());
  } catch (const std::exception& e) {
    return common::Fail(e.what());
  }
  return f;
}

namespace {

// Decodes the page's content streams one by one into `buf`, joined by "\n" as qpdf joins
// them. qpdf's own page-content pipe buffers a whole stream before passing it on, which
// would defeat the cap; a stream's own pipe hands over the data as it inflates.
enum class PipeResult { kOk, kFailed, kOverflow };

PipeResult PipeCapped(QPDFPageObjectHelper& page, CappedScan& buf) {
  try {
    QPDFObjectHandle contents = page.getObjectHandle().getKey("/Contents");
    std::vector<QPDFObjectHandle> streams;
    if (contents.isArray()) {
      streams = contents.getArrayAsVector();
    } else {
      streams.push_back(contents);
    }
    bool ok = true;
    bool first = true;
    for (QPDFObjectHandle& s : streams) {
      if (!s.isStream()) continue;
      if (!first) {
        static const unsigned char kNewline = '\n';
        buf.write(&kNewline, 1);
      }
      first = false;
      // qpdf catches the abort and reports a failure; the flag tells the two apart.
      if (!s.pipeStreamData(&buf, nullptr, 0, qpdf_dl_specialized, true, false)) ok = false;
      if (buf.overflow()) return PipeResult::kOverflow;
    }
    return ok ? PipeResult::kOk : PipeResult::kFailed;
  } catch (const std::exception&) {
    return buf.overflow() ? PipeResult::kOverflow : PipeResult::kFailed;
  }
}

}  // namespace

bool PdfFile::ScanPageContent(int n, const std::function<void(std::string_view)>& sink, std::size_t cap) const {
  if (n < 1 || n > PageCount()) return false;
  CappedScan scan(cap, sink);
  return PipeCapped(pages_[static_cast<std::size_t>(n - 1)], scan) == PipeResult::kOk;
}

bool PdfFile::PageContentFits(int n, std::size_t cap, const std::function<void(std::string_view)>& sink) const {
  if (n < 1 || n > PageCount()) return false;
  CappedScan scan(cap, sink);
  // A stream that fails to decode here may still be read by the text library; only the size
  // decides.
  return PipeCapped(pages_[static_cast<std::size_t>(n - 1)], scan) != PipeResult::kOverflow;
}

bool PdfFile::StreamFits(QPDFObjectHandle stream, std::size_t cap, const std::function<void(std::string_view)>& sink) {
  CappedScan scan(cap, sink);
  try {
    return stream.pipeStreamData(&scan, nullptr, 0, qpdf_dl_specialized, true, false) && !scan.overflow();
  } catch (const std::exception&) {
    return false;
  }
}

bool PdfFile::PageUsesImage(int n) const {
  if (n < 1 || n > PageCount()) return false;
  bool found = false;
  try {
    ForEachPicture(pages_[static_cast<std::size_t>(n - 1)], [&](QPDFObjectHandle&) { found = true; });
  } catch (const std::exception&) {
  }
  return found;
}

common::Result<PdfInfo> PdfFile::Info() const {
  PdfInfo info;
  try {
    QPDFObjectHandle dict = qpdf_->getTrailer().getKey("/Info");
    if (!dict.isDictionary()) return info;
    info.Title = InfoText(dict, "/Title");
    info.Author = InfoText(dict, "/Author");
    info.Producer = InfoText(dict, "/Producer");
    info.CreationDate = InfoText(dict, "/CreationDate");
    info.ModDate = InfoText(dict, "/ModDate");
  } catch (const std::exception& e) {
    return common::Fail(e.what());
  }
  return info;
}

void ForEachPicture(QPDFPageObjectHelper& page, const std::function<void(QPDFObjectHandle&)>& action) {
  page.forEachXObject(
      true, [&](QPDFObjectHandle& obj, QPDFObjectHandle&, std::string const&) { action(obj); },
      [](QPDFObjectHandle obj) { return obj.isImage(false); });
}

namespace {

std::string Utf8(const poppler::ustring& s) {
  const poppler::byte_array bytes = s.to_utf8();
  return common::ToValidUtf8(std::string_view(bytes.data(), bytes.size()));
}

// A gap wider than about one character between two words of a row ends a table cell (or a
// piece of a form line set with tabs): the words on either side are not one line of text.
constexpr double kCellGap = 0.8;  // of the word's height, about one Chinese character

// The width of the line's first piece that a writer cannot break: one Latin word, or one
// Chinese character with the punctuation that may not start a line after it; an opening
// bracket goes down with the character it opens.
double LeadWidth(const poppler::text_box& word, const std::u32string& runes) {
  constexpr std::u32string_view kOpening = U"（“‘《〈【「『";
  constexpr std::u32string_view kNoLineStart = U"，。、；：！？）」』”’》〉】…";
  const bool opening = kOpening.find(runes[0]) != std::u32string_view::npos;
  if (runes[0] < 0x2E80 && !opening) return word.bbox().width();
  std::size_t n = opening ? 2 : 1;
  while (n < runes.size() && kNoLineStart.find(runes[n]) != std::u32string_view::npos) ++n;
  n = std::min({n, runes.size(), word.text().size()});
  double width = 0;
  for (std::size_t i = 0; i < n; ++i) width += word.char_bbox(i).width();
  return width;
}

// Chinese is written without blanks: the gap a writer leaves between a Chinese character and a
// figure or a Latin word beside it ("2024 年 8 月") is spacing, not a blank of the text.
bool WideSeam(std::string_view before, std::string_view after) {
  const std::u32string a = common::DecodeUtf8(before), b = common::DecodeUtf8(after);
  return !a.empty() && !b.empty() && (a.back() >= 0x2E80 || b.front() >= 0x2E80);
}

// The words come in reading order; a word that does not sit on the current line's row, or
// lies more than about a character from its last word, starts a new line.
std::vector<TextLine> LinesOf(const std::vector<poppler::text_box>& words) {
  std::vector<TextLine> lines;
  bool blank_after = false;  // the last word of the current line is followed by a blank
  for (const poppler::text_box& word : words) {
    std::string text = Utf8(word.text());
    if (common::IsBlank(text)) continue;
    const poppler::rectf box = word.bbox();
    const double h = box.height();
    bool same_line = false;
    if (!lines.empty()) {
      const TextLine& cur = lines.back();
      const double overlap = std::min(cur.bottom, box.bottom()) - std::max(cur.top, box.top());
      const double gap = box.left() - cur.right;
      same_line = overlap >= 0.5 * std::min(h, cur.bottom - cur.top) && gap > -0.5 * h && gap <= kCellGap * h;
    }
    if (same_line) {
      TextLine& cur = lines.back();
      if (blank_after && !WideSeam(cur.text, text)) cur.text.push_back(' ');
      cur.text += text;
      cur.right = std::max(cur.right, box.right());
      cur.top = std::min(cur.top, box.top());
      cur.bottom = std::max(cur.bottom, box.bottom());
    } else {
      TextLine line;
      line.lead_width = LeadWidth(word, common::DecodeUtf8(text));
      line.text = std::move(text);
      line.left = box.left();
      line.top = box.top();
      line.right = box.right();
      line.bottom = box.bottom();
      lines.push_back(std::move(line));
    }
    blank_after = word.has_space_after();
  }
  return lines;
}

}  // namespace

common::Result<std::vector<PageLayout>> ExtractPageLayouts(const PdfFile& structure,
                                                           const std::function<bool()>& cancelled) {
  static std::once_flag quiet;
  std::call_once(quiet, [] { poppler::set_debug_error_function(IgnorePopplerMessage, nullptr); });

  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(structure.path()));
  if (!doc) return common::Fail("poppler: 无法解析文件");
  if (doc->is_locked()) return common::Fail("poppler: 文件已加密");

  // The text library has no bounds of its own: the whole file is measured before any page is
  // drawn, and a page whose content is over the size cap is not drawn at all.
  const FileWork work = MeasureFileWork(structure, cancelled);
  if (work.cancelled) return common::Fail("解析已取消", common::ErrorCode::kCancelled);
  if (work.refusal) return common::Fail(*work.refusal, common::ErrorCode::kUnsupportedFormat);

  const int n = doc->pages();
  std::vector<PageLayout> pages(static_cast<std::size_t>(n > 0 ? n : 0));
  for (int i = 0; i < n; ++i) {
    if (cancelled && cancelled()) return common::Fail("解析已取消", common::ErrorCode::kCancelled);
    if (i < structure.PageCount() && !work.draw[static_cast<std::size_t>(i)]) continue;
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    PageLayout& layout = pages[static_cast<std::size_t>(i)];
    const poppler::rectf rect = page->page_rect(poppler::crop_box);
    const bool turned = page->orientation() == poppler::page::landscape ||
                        page->orientation() == poppler::page::seascape;
    layout.width = turned ? rect.height() : rect.width();
    layout.height = turned ? rect.width() : rect.height();
    layout.lines = LinesOf(page->text_list());
  }
  return pages;
}

}  // namespace veltrane::parser::pdf
