// The XLSX reader: shared strings, the workbook's sheets through its relationships, and each
// sheet's cell values, one a line, under a header line per sheet.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "parser/parser.h"
#include "parser/zip_package.h"

namespace veltrane::parser {

// What a sheet may still add to the workbook's text (`left` bytes, of the workbook's `limit`);
// a sheet that would pass it stops with `exceeded` set.
struct TextBudget {
  std::int64_t limit = 0;
  std::int64_t left = 0;
  bool exceeded = false;
};

struct XLSXSheetRef {
  std::string path;  // the sheet part inside the package
  std::string name;
};

class XLSXParser : public Parser {
 public:
  // `ParsedAt` is read from `clock`.
  explicit XLSXParser(common::Clock& clock) : clock_(&clock) { opts_.ExtractMetadata = true; }

  void SetMaxPartSize(std::int64_t bytes) { max_part_size_ = bytes; }
  // Cap on the workbook's whole text; past it the reading fails.
  void SetMaxTextSize(std::int64_t bytes) { max_text_size_ = bytes; }

  common::Result<document::Document> Parse(const std::string& path) override;
  common::Status ParseStream(const std::string& path, const ChunkHandler& handler) override;
  common::Result<document::Document> ParseWithOptions(const std::string& path,
                                                      const ParseOptions& options) override;
  std::vector<std::string> SupportedFormats() const override { return {"xlsx"}; }
  bool Supports(const std::string& format) const override { return format == "xlsx"; }

  // `cancelled` is asked every few thousand tokens and ends the read with ErrReadCancelled.
  common::Result<std::vector<std::string>> parseSharedStrings(const ZipPackage& pkg,
                                                              const CancelCheck& cancelled = nullptr) const;
  common::Result<std::vector<XLSXSheetRef>> parseWorkbook(const ZipPackage& pkg) const;
  common::Result<std::string> parseSheet(const ZipPackage& pkg, const std::string& part,
                                         const std::vector<std::string>& shared,
                                         TextBudget& budget, const CancelCheck& cancelled = nullptr) const;
  void extractMetadata(const ZipPackage& pkg, document::Metadata& metadata) const;

 private:
  // The package; a compound file around an encrypted package is ErrPasswordProtected.
  static common::Result<ZipPackage> openPackage(const std::string& path);

  ParseOptions opts_;
  common::Clock* clock_;
  std::int64_t max_part_size_ = kDefaultMaxPartSize;
  std::int64_t max_text_size_ = kDefaultMaxWorkbookText;
};

inline XLSXParser NewXLSXParser(common::Clock& clock) { return XLSXParser(clock); }

// Relationship identifiers to targets; what was read before a syntax error is kept.
std::map<std::string, std::string> parseRelations(std::string_view xml);
// The text of a cell from its type, its value and (for inline strings) its own text.
std::string getCellValue(const std::string& type, const std::string& value,
                         const std::vector<std::string>& shared,
                         const std::string& inline_text = "");

}  // namespace veltrane::parser
