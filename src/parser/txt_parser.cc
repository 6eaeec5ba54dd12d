#include "parser/txt_parser.h"

#include <fmt/format.h>

#include "common/file.h"
#include "common/time.h"
#include "parser/text_sample.h"
#include "parser/text_stats.h"

namespace veltrane::parser {

namespace {

constexpr std::size_t kSampleSize = 4096;
constexpr std::size_t kBlockSize = 4096;
constexpr std::int64_t kLinesPerPage = 50;
// A byte-order mark names the encoding; it is no character of the text.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

using common::File;

// Reads the file block by block through the decoder, handing over decoded text.
template <typename Sink>
common::Status DecodeFile(File& file, TextEncoding encoding, std::int64_t max_bytes, Sink&& sink) {
  auto decoder = NewTextDecoder(encoding);
  if (!decoder) return std::unexpected(decoder.error());
  char buf[kBlockSize];
  std::string piece;
  std::int64_t total = 0;
  bool first = true;
  while (true) {
    auto n = file.Read(buf, sizeof buf);
    if (!n) return std::unexpected(n.error());
    total += static_cast<std::int64_t>(*n);
    if (total > max_bytes)
      return common::Fail(fmt::format("文件过大（上限 {} 字节）", max_bytes));
    piece.clear();
    (*decoder)->Decode(std::string_view(buf, *n), *n == 0, piece);
    if (first && piece.starts_with(kByteOrderMark)) piece.erase(0, kByteOrderMark.size());
    first = first && piece.empty();
    if (auto st = sink(piece); !st) return st;
    if (*n == 0) return {};
  }
}

}  // namespace

bool isValidUTF8(std::string_view s, bool sample_is_full) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t need;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
    } else {
      return false;
    }
    for (std::size_t k = 1; k <= need; ++k) {
      if (i + k >= n) return sample_is_full;
      auto f = static_cast<unsigned char>(s[i + k]);
      if (f < 0x80 || f > 0xBF) return false;
    }
    i += need + 1;
  }
  return true;
}

common::Result<TextEncoding> TxtParser::detectEncoding(const std::string& path) {
  auto file = File::Open(path, File::kReadOnly);
  if (!file) return std::unexpected(file.error());
  char buf[kSampleSize];
  auto got = file->Read(buf, sizeof buf);
  if (!got) return std::unexpected(got.error());
  std::string_view s(buf, *got);
  const std::size_t n = s.size();
  if (n >= 3 && s.starts_with("\xEF\xBB\xBF")) return TextEncoding::kUtf8;
  if (n >= 2 && s.starts_with("\xFF\xFE")) return TextEncoding::kUtf16Le;
  if (n >= 2 && s.starts_with("\xFE\xFF")) return TextEncoding::kUtf16Be;
  return guessTextEncoding(s, n == kSampleSize);
}

common::Result<std::string> TxtParser::readFileWithEncoding(const std::string& path, TextEncoding encoding,
                                                            const CancelCheck& cancelled) const {
  auto file = File::Open(path, File::kReadOnly);
  if (!file) return std::unexpected(file.error());
  auto decoder = NewTextDecoder(encoding);
  if (!decoder) return std::unexpected(decoder.error());
  std::string text;
  if (auto info = getFileInfo(path); info && info->Size <= max_file_size_) {
    text.reserve(static_cast<std::size_t>(info->Size) + static_cast<std::size_t>(info->Size) / 2);
  }
  char buf[kBlockSize];
  std::int64_t total = 0;
  for (std::uint64_t block = 0;; ++block) {
    // About every megabyte.
    if (block % 256 == 255 && IsCancelled(cancelled)) return std::unexpected(ErrReadCancelled());
    auto n = file->Read(buf, sizeof buf);
    if (!n) return std::unexpected(n.error());
    total += static_cast<std::int64_t>(*n);
    if (total > max_file_size_)
      return common::Fail(fmt::format("文件过大（上限 {} 字节）", max_file_size_));
    (*decoder)->Decode(std::string_view(buf, *n), *n == 0, text);
    if (*n == 0) {
      if (text.starts_with(kByteOrderMark)) text.erase(0, kByteOrderMark.size());
      return text;
    }
  }
}

std::vector<document::Page> TxtParser::buildPages(const std::string& content) {
  std::vector<document::Page> pages;
  std::size_t start = 0;
  std::int64_t page_no = 1;
  while (true) {
    // The page ends before the line feed that closes its 50th line.
    std::size_t end = start;
    std::int64_t lines = 0;
    while (true) {
      std::size_t nl = content.find('\n', end);
      ++lines;
      if (nl == std::string::npos) {
        end = std::string::npos;
        break;
      }
      end = nl;
      if (lines == kLinesPerPage) break;
      end = nl + 1;
    }
    document::Page page;
    page.PageNo = page_no++;
    page.Content =
        content.substr(start, end == std::string::npos ? std::string::npos : end - start);
    pages.push_back(std::move(page));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return pages;
}

common::Result<document::Document> TxtParser::Parse(const std::string& path) {
  return ParseWithOptions(path, opts_);
}

common::Result<document::Document> TxtParser::ParseWithOptions(const std::string& path,
                                                               const ParseOptions& options) {
  auto info = getFileInfo(path);
  if (!info) return std::unexpected(info.error());
  auto encoding = detectEncoding(path);
  if (!encoding) return common::FailWrap("检测文件编码失败", encoding.error());
  auto raw = readFileWithEncoding(path, *encoding, options.Cancelled);
  if (!raw && raw.error().code() == common::ErrorCode::kCancelled) return std::unexpected(raw.error());
  if (!raw) return common::FailWrap("读取文件内容失败", raw.error());

  document::Document doc;
  if (IsCancelled(options.Cancelled)) return std::unexpected(ErrReadCancelled());
  cleanTextInPlace(*raw);
  doc.Content = std::move(*raw);
  if (IsCancelled(options.Cancelled)) return std::unexpected(ErrReadCancelled());
  doc.Metadata.WordCount = countWords(doc.Content);
  if (IsCancelled(options.Cancelled)) return std::unexpected(ErrReadCancelled());
  doc.Metadata.Title = stripExtension(info->Name);
  const auto bytes = static_cast<std::int64_t>(doc.Content.size());
  doc.Metadata.PageCount = bytes > 0 ? (bytes + 2999) / 3000 : 1;
  doc.Pages = buildPages(doc.Content);
  doc.Name = info->Name;
  doc.Path = path;
  doc.Format = "txt";
  doc.Size = info->Size;
  doc.Status = document::kParseStatusDone;
  doc.ParsedAt = clock_->Now();
  return doc;
}

common::Status TxtParser::ParseStream(const std::string& path, const ChunkHandler& handler) {
  auto file = File::Open(path, File::kReadOnly);
  if (!file) return std::unexpected(file.error());
  auto encoding = detectEncoding(path);
  if (!encoding) return common::FailWrap("检测文件编码失败", encoding.error());
  TextChunk chunk;
  chunk.PageNo = 1;
  std::int64_t lines = 0;
  // The file may be any size; only one chunk is held, and one that never ends is refused.
  auto st =
      DecodeFile(*file, *encoding, INT64_MAX, [&](const std::string& piece) -> common::Status {
        std::string_view rest = piece;
        while (!rest.empty()) {
          std::size_t nl = rest.find('\n');
          if (nl == std::string_view::npos) {
            chunk.Content.append(rest);
            if (static_cast<std::int64_t>(chunk.Content.size()) > max_file_size_) {
              return common::Fail(fmt::format("文本块过大（上限 {} 字节）", max_file_size_));
            }
            break;
          }
          chunk.Content.append(rest.substr(0, nl + 1));
          rest.remove_prefix(nl + 1);
          if (++lines == kLinesPerPage) {
            if (auto hs = handler(chunk); !hs) return hs;
            chunk.Content.clear();
            ++chunk.PageNo;
            lines = 0;
          }
        }
        return {};
      });
  if (!st) return st;
  if (!chunk.Content.empty()) return handler(chunk);
  return {};
}

}  // namespace veltrane::parser
