// The DOCX reader: text of the main part, pages, properties, editing identifiers and pictures.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "parser/docx_budget.h"
#include "parser/parser.h"
#include "parser/zip_package.h"

namespace veltrane::parser {

struct CoreProperties {
  std::string Title, Subject, Creator, Keywords, Description, LastModifiedBy, Revision, Created,
      Modified;
};

struct AppProperties {
  std::int64_t Pages = 0, Words = 0, Characters = 0;
  std::string Company, Application, AppVersion, Template;
  std::int64_t TotalTime = 0;
  std::string Manager;
};

struct RsidList {
  std::string root;
  std::vector<std::string> list;
};

class DocxParser : public Parser {
 public:
  // `ParsedAt` is read from `clock`.
  DocxParser(ParseOptions options, common::Clock& clock)
      : opts_(options), clock_(&clock) {}

  void SetProgressCallback(ParseProgressCallback callback) { progress_ = std::move(callback); }
  // Cap on each package part and picture held in memory (kDefaultMaxPartSize by default).
  void SetMaxPartSize(std::int64_t bytes) { max_part_size_ = bytes; }
  // Bounds on what the text of one document may ask, its chunks included.
  void SetDocumentLimits(const docx::DocumentLimits& limits) { document_limits_ = limits; }
  // Cap on the pictures of one document together; pictures past it are skipped.
  void SetMaxImageBytes(std::int64_t bytes) { max_image_bytes_ = bytes; }

  common::Result<document::Document> Parse(const std::string& path) override;
  common::Result<document::Document> ParseWithDetail(const std::string& path);
  common::Status ParseStream(const std::string& path, const ChunkHandler& handler) override;
  common::Result<document::Document> ParseWithOptions(const std::string& path,
                                                      const ParseOptions& options) override;
  std::vector<std::string> SupportedFormats() const override { return {"docx"}; }
  bool Supports(const std::string& format) const override { return format == "docx"; }

  common::Status Validate(const std::string& path) const;
  common::Result<std::string> ExtractRawText(const std::string& path) const;
  common::Result<std::vector<std::string>> ExtractTextByParagraphs(const std::string& path) const;
  common::Result<std::int64_t> GetImageCount(const std::string& path) const;

  // The property and picture steps; each opens the package anew.
  void extractMetadata(const std::string& path, const std::string& text,
                       document::Metadata& metadata) const;
  common::Result<CoreProperties> readCoreProperties(const std::string& path) const;
  common::Result<AppProperties> extractAppProperties(const std::string& path) const;
  common::Result<std::map<std::string, std::string>> readCustomProperties(
      const std::string& path) const;
  common::Result<RsidList> readRsids(const std::string& path) const;
  common::Result<std::vector<document::Image>> extractImages(const std::string& path,
                                                             const CancelCheck& cancelled = nullptr) const;

 private:
  common::Result<document::Document> parseUnguarded(const std::string& path,
                                                    const ParseOptions& options);
  void reportProgress(const std::string& stage, int percent, const std::string& message) const;
  // The package; a compound file around an encrypted package is ErrPasswordProtected.
  common::Result<ZipPackage> openPackage(const std::string& path) const;
  common::Result<std::string> readMainPart(const ZipPackage& pkg, const CancelCheck& cancelled = nullptr) const;
  // The main part's raw XML.
  common::Result<std::string> openMainPart(const std::string& path) const;
  // The text of the main part, its chunks read into it, and what could not be read; a document
  // past its bounds is refused.
  common::Result<std::string> readText(const ZipPackage& pkg, std::string xml, const CancelCheck& cancelled,
                                       std::vector<std::string>& warnings) const;

  ParseOptions opts_;
  common::Clock* clock_;
  ParseProgressCallback progress_;
  std::int64_t max_part_size_ = kDefaultMaxPartSize;
  std::int64_t max_image_bytes_ = kDefaultMaxImageBytes;
  docx::DocumentLimits document_limits_;
};

inline DocxParser NewDocxParser(ParseOptions options, common::Clock& clock) { return DocxParser(options, clock); }

// Upper-cased and trimmed; valid when exactly 8 hexadecimal digits.
std::optional<std::string> normalizeRsidVal(std::string_view text);

}  // namespace veltrane::parser
