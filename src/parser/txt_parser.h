// The plain-text reader: the whole file read in the encoding that reads it (a byte-order mark
// decides; else the guess from the head, tried to the end: see text_reading.h), its unread
// bytes named in the document's warnings, and pages of 50 lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "parser/parser.h"
#include "parser/text_decoder.h"

namespace veltrane::parser {

// Default cap on the bytes of a text file held in memory.
inline constexpr std::int64_t kDefaultMaxTextFileSize = std::int64_t{1} << 30;

class TxtParser : public Parser {
 public:
  // `ParsedAt` is read from `clock`.
  TxtParser(ParseOptions options, common::Clock& clock)
      : opts_(options), clock_(&clock) {}

  void SetMaxFileSize(std::int64_t bytes) { max_file_size_ = bytes; }

  common::Result<document::Document> Parse(const std::string& path) override;
  common::Status ParseStream(const std::string& path, const ChunkHandler& handler) override;
  common::Result<document::Document> ParseWithOptions(const std::string& path,
                                                      const ParseOptions& options) override;
  std::vector<std::string> SupportedFormats() const override { return {"txt"}; }
  bool Supports(const std::string& format) const override { return format == "txt"; }

  // The encoding that reads the whole file.
  static common::Result<TextEncoding> detectEncoding(const std::string& path);
  static std::vector<document::Page> buildPages(const std::string& content);

 private:
  ParseOptions opts_;
  common::Clock* clock_;
  std::int64_t max_file_size_ = kDefaultMaxTextFileSize;
};

inline TxtParser NewTxtParser(ParseOptions options, common::Clock& clock) { return TxtParser(options, clock); }

// The UTF-8 check of the encoding guess; a sequence cut off by the end of a full sample counts
// as valid, since a longer UTF-8 file's sample usually ends inside a character.
bool isValidUTF8(std::string_view sample, bool sample_is_full);

}  // namespace veltrane::parser
