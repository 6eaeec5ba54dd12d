// The PDF reader: classifies the file (text, scanned, scanned with a text layer), then reads
// its text, pages, pictures and document information into a Document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "document/model.h"
#include "parser/parser.h"
#include "parser/text_stats.h"

namespace veltrane::parser {

enum class PDFType : std::uint8_t {
  kPDFTypeEditable,     // "editable"
  kPDFTypeScanned,      // "scanned"
  kPDFTypeDoubleLayer,  // "double_layer": pictures with a text layer
  kPDFTypeUnknown,      // "unknown"
};
using enum PDFType;

std::string_view ToString(PDFType type);
std::optional<PDFType> ParsePDFType(std::string_view text);

class PDFParser : public Parser {
 public:
  // `ParsedAt` is read from `clock`.
  PDFParser(ParseOptions opts, common::Clock& clock)
      : opts_(opts), clock_(&clock) {}

  common::Result<document::Document> Parse(const std::string& path) override;
  // One chunk per page, in page order; a scanned file calls nothing.
  common::Status ParseStream(const std::string& path, const ChunkHandler& handler) override;
  common::Result<document::Document> ParseWithOptions(const std::string& path, const ParseOptions& options) override;
  std::vector<std::string> SupportedFormats() const override { return {"pdf"}; }
  bool Supports(const std::string& format) const override { return format == "pdf"; }

  // "editable", "scanned" or "double_layer" from the first three pages; "unknown" with an error.
  common::Result<PDFType> DetectPDFType(const std::string& path);
  common::Status Validate(const std::string& path);
  // The text of all pages joined, paragraph by paragraph, as Parse gives it.
  common::Result<std::string> ExtractRawText(const std::string& path);
  common::Result<std::int64_t> GetPageCount(const std::string& path);

 private:
  ParseOptions opts_;
  common::Clock* clock_;
};

inline PDFParser NewPDFParser(ParseOptions opts, common::Clock& clock) { return PDFParser(opts, clock); }

}  // namespace veltrane::parser
