// Paragraphs: the non-blank lines of a document's text, with positions counted in code points,
// their page and identifiers that are the same every time the text is cut again.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "document/model.h"

namespace veltrane::document {

struct Paragraph {
  std::string ID;
  std::int64_t Index = 0;
  std::string Content;
  std::int64_t PageNo = 0;
  std::int64_t StartPos = 0;
  std::int64_t EndPos = 0;
};

struct DocumentParagraphs {
  std::string DocID;
  std::string DocName;
  std::vector<Paragraph> Paragraphs;
  std::int64_t TotalChars = 0;
};

// Hex MD5 of "<docID>_para_<index>".
std::string generateParagraphID(const std::string& doc_id, std::int64_t index);

// Where each page begins in the text that GetTextContent joins, in code points: from the pages
// when the document holds them, else its PageStarts.
std::vector<std::int64_t> PageStartsOf(const Document& doc);

// The page of a position is the last page whose start is not after it, page 1 without pages.
class PageLocator {
 public:
  explicit PageLocator(const Document& doc);
  std::int64_t PageOf(std::int64_t position) const;

 private:
  std::vector<std::int64_t> starts_;  // starts_[k] is where page k+1 begins
};

class ParagraphParser {
 public:
  explicit ParagraphParser(std::string separator = "\n") : paragraphSeparator_(std::move(separator)) {}

  DocumentParagraphs ParseParagraphs(const Document& doc) const;
  // (index, ID) of the paragraph holding the position; (-1, "") without paragraphs.
  static std::pair<std::int64_t, std::string> FindParagraphByPosition(
      const std::vector<Paragraph>& paragraphs, std::int64_t position);

 private:
  std::string paragraphSeparator_;
};

ParagraphParser NewParagraphParser(std::string separator);

}  // namespace veltrane::document
