// The reader contract that every document reader implements, and the text helpers the readers
// share (file facts, blank-line collapsing, word statistics).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "document/model.h"

namespace veltrane::parser {

struct ParseOptions {
  bool ExtractImages = false;
  bool ExtractMetadata = false;
  std::int64_t MaxMemory = 0;  // carried along; no reader reads it
  std::int64_t ChunkSize = 0;  // carried along; no reader reads it
};

using ParseProgressCallback = std::function<void(std::string_view stage, int percent, std::string_view msg)>;

struct TextChunk {
  std::int64_t PageNo = 0;
  std::string Content;
  std::vector<document::Image> Images;
};

// An error stops the streaming and becomes the result of ParseStream.
using ChunkHandler = std::function<common::Status(const TextChunk&)>;

class Parser {
 public:
  virtual ~Parser() = default;
  virtual common::Result<document::Document> Parse(const std::string& path) = 0;
  virtual common::Status ParseStream(const std::string& path, const ChunkHandler& handler) = 0;
  virtual common::Result<document::Document> ParseWithOptions(const std::string& path,
                                                              const ParseOptions& options) = 0;
  virtual std::vector<std::string> SupportedFormats() const = 0;
  virtual bool Supports(std::string_view format) const = 0;
};

struct fileInfo {
  std::string Name;
  std::int64_t Size = 0;
};

struct WordStats {
  std::int64_t Words = 0;
  std::int64_t CharsNoSpace = 0;
  std::int64_t CharsWithSpace = 0;
  std::int64_t Paragraphs = 0;
  std::int64_t NonChineseWords = 0;
  std::int64_t ChineseChars = 0;
};

// "无法获取文件信息: <cause>" when the file's attributes cannot be read.
common::Result<fileInfo> getFileInfo(const std::string& path);
// Runs of blank lines shrink to their first line.
std::string cleanText(std::string_view text);
WordStats countWordsWithStats(std::string_view text);
std::int64_t countWords(std::string_view text);
std::int64_t countParagraphs(std::string_view text);
bool isChineseChar(char32_t r);
bool isWhitespace(char32_t r);
bool isWordChar(char32_t r);

}  // namespace veltrane::parser
