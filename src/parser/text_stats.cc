/*
 * Takes a file's name and size, collapses runs of blank lines, counts words, characters and
 * paragraphs, and splits off file extensions. The functions share no state and can be called in
 * any order. The two cleaners apply one rule, one building a new string and the other reusing the
 * buffer. The counter decodes UTF-8 in a single pass, sorts each code point with the three
 * character tests, then scans the text again for paragraphs.
 */
#include "parser/text_stats.h"

#include <cstring>

#include "common/file_util.h"
#include "common/filepath.h"
#include "common/utf8.h"

namespace veltrane::parser {

common::Result<fileInfo> getFileInfo(const std::string& path) {
  auto info = common::Stat(path);
  if (!info) return common::FailWrap("无法获取文件信息", info.error());
  return fileInfo{common::filepath::Base(path), info->size};
}

std::string cleanText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool last_blank = false;
  bool first = true;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = text.find('\n', start);
    std::string_view line =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    bool blank = common::IsBlank(line);
    if (!blank || !last_blank) {
      // The line break goes in front of each kept line but the first, so a dropped line takes its
      // break with it and no break is added at the end: "a\n\n \nb" becomes "a\n\nb".
      if (!first) out.push_back('\n');
      out.append(line);
      first = false;
      last_blank = blank;
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

void cleanTextInPlace(std::string& text) {
  bool last_blank = false;
  bool first = true;
  std::size_t read = 0;
  std::size_t write = 0;
  while (true) {
    std::size_t nl = text.find('\n', read);
    std::size_t end = nl == std::string::npos ? text.size() : nl;
    std::string_view line(text.data() + read, end - read);
    bool blank = common::IsBlank(line);
    if (!blank || !last_blank) {
      if (!first) text[write++] = '\n';
      // `write` never passes `read`, so the bytes still to be scanned stay intact. Source and
      // target may overlap, which memmove allows and memcpy does not.
      if (write != read) std::memmove(text.data() + write, text.data() + read, line.size());
      write += line.size();
      first = false;
      last_blank = blank;
    }
    if (nl == std::string::npos) break;
    read = nl + 1;
  }
  text.resize(write);
}

bool isWhitespace(char32_t r) {
  return (r >= 0x09 && r <= 0x0D) || r == 0x20 || r == 0xA0 || r == 0x1680 || r == 0x180E ||
         (r >= 0x2000 && r <= 0x200B) || r == 0x2028 || r == 0x2029 || r == 0x202F || r == 0x205F ||
         r == 0x3000 || r == 0xFEFF;
}

bool isWordChar(char32_t r) {
  return (r >= 'A' && r <= 'Z') || (r >= 'a' && r <= 'z') || (r >= '0' && r <= '9') || r == '_';
}

// Wider than Han: kana, Hangul, full-width forms and much punctuation also pass, so "。" counts as
// a word. U+3000 passes here and in isWhitespace, so it adds to ChineseChars but not to
// CharCountNoSpace.
bool isChineseChar(char32_t r) {
  return (r >= 0x4E00 && r <= 0x9FFF) || (r >= 0x3400 && r <= 0x4DBF) ||
         (r >= 0x20000 && r <= 0x2EBEF) || (r >= 0xF900 && r <= 0xFAFF) ||
         (r >= 0xFF00 && r <= 0xFFEF) || (r >= 0x3040 && r <= 0x309F) ||
         (r >= 0x30A0 && r <= 0x30FF) || (r >= 0xAC00 && r <= 0xD7AF) ||
         (r >= 0x3130 && r <= 0x318F) ||
         (r >= 0x2010 && r <= 0x206F && r != 0x201C && r != 0x201D) ||
         (r >= 0x3000 && r <= 0x303F) || (r >= 0x2F00 && r <= 0x2FDF);
}

TextStats countWordsWithStats(std::string_view text) {
  TextStats s;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    char32_t r;
    // Every branch must advance `i`. In the three-byte branch E4 B8 AD gives 0x4000 | 0xE00 | 0x2D
    // = U+4E2D; leads E0 and ED are left out because their second byte has a narrower range.
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
      r = b0;
      ++i;
    } else if (((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) && text.size() - i >= 3 &&
               (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) & 0xC0) == 0x80) {
      // The common three-byte case (most CJK); leads with range limits go the general way.
      r = ((b0 & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
          (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
      i += 3;
    } else {
      auto [rune, size] = common::DecodeRune(text, i);
      r = rune;
      i += size;
    }
    if (r != '\n' && r != '\r') ++s.CharCountWithSpace;
    if (!isWhitespace(r)) ++s.CharCountNoSpace;
    if (isChineseChar(r)) {
      ++s.ChineseChars;
      ++s.WordCount;
      // Ends the current run, so "a中b" gives three words, two of them non-Chinese.
      in_word = false;
    } else if (isWordChar(r)) {
      if (!in_word) {
        ++s.NonChineseWords;
        ++s.WordCount;
      }
      in_word = true;
    } else {
      in_word = false;
    }
  }
  s.ParagraphCount = countParagraphs(text);
  return s;
}

std::int64_t countWords(std::string_view text) { return countWordsWithStats(text).WordCount; }

std::int64_t countParagraphs(std::string_view text) {
  if (text.empty()) return 0;
  std::int64_t n = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = text.find('\n', start);
    std::string_view line =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!common::IsBlank(line)) ++n;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return n;
}

std::string extensionOf(std::string_view path) {
  std::size_t sep = path.find_last_of("/\\");
  std::size_t dot = path.rfind('.');
  // A dot before the last separator belongs to a directory: "v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return "";
  return std::string(path.substr(dot));
}

std::string stripExtension(std::string_view name) {
  std::string ext = extensionOf(name);
  // The extension is always a suffix of the name, so the subtraction cannot wrap; "a.tar.gz"
  // becomes "a.tar", and ".profile" becomes empty.
  return std::string(name.substr(0, name.size() - ext.size()));
}

}  // namespace veltrane::parser
