// Text helpers the readers share: file name and size, blank-line collapsing, text statistics.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace veltrane::parser {

struct fileInfo {
  std::string Name;  // the path's final element
  std::int64_t Size = 0;
};

// "无法获取文件信息: %w" when the file's attributes cannot be read.
common::Result<fileInfo> getFileInfo(const std::string& path);

// Runs of blank lines shrink to their first line; other lines are kept as they stand.
std::string cleanText(std::string_view text);
// The same, compacting the text in place (no second copy of a large text).
void cleanTextInPlace(std::string& text);

struct TextStats {
  std::int64_t WordCount = 0;
  std::int64_t CharCountNoSpace = 0;
  std::int64_t CharCountWithSpace = 0;
  std::int64_t ParagraphCount = 0;
  std::int64_t NonChineseWords = 0;
  std::int64_t ChineseChars = 0;
};

// Every Chinese character is a word, and so is every run of ASCII letters, digits and "_".
TextStats countWordsWithStats(std::string_view text);
std::int64_t countWords(std::string_view text);
// Lines that are not blank; 0 for the empty text.
std::int64_t countParagraphs(std::string_view text);

bool isChineseChar(char32_t r);
// The statistics' own white-space set, which differs from common::IsSpace.
bool isWhitespace(char32_t r);
bool isWordChar(char32_t r);

// The text from the last "." after the last "/" or "\", "" when there is none.
std::string extensionOf(std::string_view path);
// The name with its extension (from the last dot) cut off.
std::string stripExtension(std::string_view name);

}  // namespace veltrane::parser
