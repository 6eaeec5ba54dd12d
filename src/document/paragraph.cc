#include "document/paragraph.h"

#include <algorithm>
#include <string_view>

#include "common/hash.h"
#include "common/utf8.h"

namespace veltrane::document {

std::string generateParagraphID(const std::string& doc_id, std::int64_t index) {
  return common::Md5Hex(doc_id + "_para_" + std::to_string(index));
}

namespace {

// Whether the reader's pages of a file of this type are where its text stands: a PDF's pages and
// a plain text's fixed pages are; Word and Excel lay out their own pages, and their readers only
// spread the text over a count. There no page is known (0), which is shown as none rather than a
// wrong one.
bool PagesAreKnown(std::string_view format) {
  return format != "docx" && format != "doc" && format != "xlsx" && format != "xls";
}

// A sole negative start marks a document whose pages are not known; no page starts before 0.
constexpr std::int64_t kPagesNotKnown = -1;

}  // namespace

std::vector<std::int64_t> PageStartsOf(const Document& doc) {
  if (doc.Pages.empty()) return doc.PageStarts;
  // The ranges come from the pages as GetTextContent joins them, also when the document
  // carries its own Content.
  std::vector<std::int64_t> starts;
  std::int64_t built = 0;  // code points of the text joined so far
  for (const Page& page : doc.Pages) {
    // A page's text starts after the "\n" that precedes it once some text has been built.
    const std::int64_t start = built > 0 ? built + 1 : 0;
    starts.push_back(start);
    const auto len = static_cast<std::int64_t>(common::RuneCount(page.Content));
    if (built > 0) {
      built += 1 + len;
    } else {
      built = len;
    }
  }
  return starts;
}

PageLocator::PageLocator(const Document& doc) {
  if (!PagesAreKnown(doc.Format)) {
    starts_ = {kPagesNotKnown};
    return;
  }
  starts_ = PageStartsOf(doc);
}

std::int64_t PageLocator::PageOf(std::int64_t position) const {
  if (starts_.size() == 1 && starts_[0] == kPagesNotKnown) return 0;
  if (starts_.empty()) return 1;
  // The last page whose start is not after the position; ties go to the later page.
  const auto it = std::upper_bound(starts_.begin(), starts_.end(), position);
  if (it == starts_.begin()) return 1;
  return static_cast<std::int64_t>(it - starts_.begin());
}

DocumentParagraphs ParagraphParser::ParseParagraphs(const Document& doc) const {
  DocumentParagraphs out;
  out.DocID = doc.ID;
  out.DocName = doc.Name;
  const std::string text = doc.GetTextContent();
  if (text.empty()) return out;

  const PageLocator pages(doc);
  std::int64_t pos = 0;  // code points before the current line
  std::int64_t index = 0;
  std::size_t line_start = 0;
  while (true) {
    std::size_t line_end = text.find('\n', line_start);
    const bool last = line_end == std::string::npos;
    if (last) line_end = text.size();
    const std::string_view line(text.data() + line_start, line_end - line_start);
    const auto chars = static_cast<std::int64_t>(common::RuneCount(line));
    if (!common::IsBlank(line)) {
      Paragraph p;
      p.ID = generateParagraphID(doc.ID, index);
      p.Index = index;
      p.Content = std::string(line);
      p.PageNo = pages.PageOf(pos);
      p.StartPos = pos;
      p.EndPos = pos + chars;
      out.Paragraphs.push_back(std::move(p));
      ++index;
    }
    if (last) {
      pos += chars;
      break;
    }
    pos += chars + 1;
    line_start = line_end + 1;
  }
  out.TotalChars = pos;
  return out;
}

std::pair<std::int64_t, std::string> ParagraphParser::FindParagraphByPosition(
    const std::vector<Paragraph>& paragraphs, std::int64_t position) {
  if (paragraphs.empty()) return {-1, ""};
  for (const Paragraph& p : paragraphs) {
    if (p.StartPos <= position && position < p.EndPos) return {p.Index, p.ID};
  }
  for (const Paragraph& p : paragraphs) {
    if (p.StartPos > position) return {p.Index, p.ID};
  }
  return {paragraphs.back().Index, paragraphs.back().ID};
}

ParagraphParser NewParagraphParser(std::string separator) { return ParagraphParser(std::move(separator)); }

}  // namespace veltrane::document
