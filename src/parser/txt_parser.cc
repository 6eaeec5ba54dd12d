/*
 * Turns a plain-text file into a document or into a stream of chunks, decoding it on the way.
 * Parsing to a document goes through ReadTextFile, which lends the file to DecodeText as a head
 * sample plus a replayable block reader, then cleans the text, counts it and cuts it into pages.
 * Streaming first settles the encoding over one reading, then decodes again block by block, so it
 * never holds the whole text. The byte limit caps the whole file in the first case and the
 * unfinished chunk in the second.
 */
#include "parser/txt_parser.h"

#include <fmt/format.h>

#include <vector>

#include "common/file.h"
#include "common/time.h"
#include "parser/text_reading.h"
#include "parser/text_stats.h"

namespace veltrane::parser {

namespace {

constexpr std::size_t kBlockSize = 64 * 1024;
constexpr std::int64_t kLinesPerPage = 50;

using common::File;

// A text file read through the text reading; `read_failed` tells a failure to read the file
// apart from a refusal of its bytes.
struct FileReading {
  common::Result<DecodedText> text;
  bool read_failed = false;
};

// `cancelled` is asked about every megabyte; more than `max_bytes` is refused.
FileReading ReadTextFile(const std::string& path, std::int64_t max_bytes, const CancelCheck& cancelled,
                         bool keep_text) {
  auto file = File::Open(path, File::kReadOnly);
  if (!file) return {std::unexpected(file.error())};
  char head[kTextHeadSize];
  auto got = file->Read(head, sizeof head);
  if (!got) return {std::unexpected(got.error())};
  FileReading out;
  TextSource source;
  // The head is only a sample: the block reader below starts again at offset 0, so these bytes are
  // handed over once more with the rest.
  source.head = std::string_view(head, *got);
  source.head_is_full = *got == kTextHeadSize;
  // A file above the limit, or one whose size cannot be had, leaves the size unset; the running
  // total in the block reader is what refuses it.
  if (auto info = getFileInfo(path); info && info->Size <= max_bytes) {
    source.size = static_cast<std::size_t>(info->Size);
  }
  std::vector<char> buf(kBlockSize);
  // Each call starts at offset 0 with a fresh total, so the file can be walked more than once. The
  // lambda borrows `out`, `file` and `buf` by reference and must not be kept past this function.
  source.blocks = [&](const BlockSink& sink) -> common::Status {
    const auto failed = [&](common::Error e) -> common::Status {
      out.read_failed = true;
      return std::unexpected(std::move(e));
    };
    std::int64_t total = 0;
    for (std::int64_t offset = 0;; offset += static_cast<std::int64_t>(kBlockSize)) {
      // The block size divides a megabyte evenly, so this holds at each 16th block; a block size
      // that does not divide it would make the question rarer.
      if (offset % (1 << 20) == 0 && offset > 0 && IsCancelled(cancelled)) return failed(ErrReadCancelled());
      auto n = file->ReadAt(buf.data(), buf.size(), offset);
      if (!n) return failed(n.error());
      if (*n == 0) return {};
      total += static_cast<std::int64_t>(*n);
      // Counted before the block is handed over, so the sink gets no byte of the block that
      // crosses the limit.
      if (total > max_bytes) return failed(common::Error(fmt::format("文件过大（上限 {} 字节）", max_bytes)));
      sink(std::string_view(buf.data(), *n));
    }
  };
  out.text = DecodeText(source, std::nullopt, keep_text);
  return out;
}

// Reads the file block by block through the decoder, handing over decoded text.
template <typename Sink>
common::Status DecodeFile(File& file, TextEncoding encoding, Sink&& sink) {
  // The mark is compared in its UTF-8 form because the test runs on decoded text, not on the
  // file's bytes.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  auto decoder = NewTextDecoder(encoding);
  if (!decoder) return std::unexpected(decoder.error());
  std::vector<char> buf(kBlockSize);
  std::string piece;
  bool first = true;
  while (true) {
    // An empty read is still passed to the decoder, flagged as the last, so that it can finish a
    // character left open by the block before; the sink gets that piece before the loop ends.
    auto n = file.Read(buf.data(), buf.size());
    if (!n) return std::unexpected(n.error());
    piece.clear();
    (*decoder)->Decode(std::string_view(buf.data(), *n), *n == 0, piece);
    if (first && piece.starts_with(kByteOrderMark)) piece.erase(0, kByteOrderMark.size());
    // A block that yields no text yet does not use up the check for the mark; the first piece with
    // text left in it does.
    first = first && piece.empty();
    if (auto st = sink(piece); !st) return st;
    if (*n == 0) return {};
  }
}

}  // namespace

// Walks from lead byte to lead byte. C0, C1 and F5 to FF can begin no UTF-8 character, and a
// continuation byte in lead position is refused too.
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
      // With the sample ending in E4 B8, the third byte of the character is absent: valid if the
      // sample is full, invalid if the text really ends here.
      if (i + k >= n) return sample_is_full;
      auto f = static_cast<unsigned char>(s[i + k]);
      if (f < 0x80 || f > 0xBF) return false;
    }
    i += need + 1;
  }
  return true;
}

// Runs the same reading as a parse, but keeps no text, has no size limit and cannot be cancelled,
// so a large file costs a full read.
common::Result<TextEncoding> TxtParser::detectEncoding(const std::string& path) {
  FileReading read = ReadTextFile(path, INT64_MAX, nullptr, /*keep_text=*/false);
  if (!read.text) return std::unexpected(read.text.error());
  return read.text->encoding;
}

// Scans line feed by line feed and slices the text between page ends. Empty content gives one
// empty page, and text whose 50th line feed is its last byte gives a second, empty one.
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
    // Steps over the closing line feed, which belongs to neither page. `start` may now equal the
    // content's size, where substr still returns an empty string.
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
  FileReading read = ReadTextFile(path, max_file_size_, options.Cancelled, /*keep_text=*/true);
  // A cancelled read is returned as it is, before the wrapping below, so callers see the plain
  // cancellation error.
  if (!read.text && read.text.error().code() == common::ErrorCode::kCancelled) {
    return std::unexpected(read.text.error());
  }
  if (!read.text) {
    return common::FailWrap(read.read_failed ? "读取文件内容失败" : "检测文件编码失败", read.text.error());
  }

  document::Document doc;
  if (IsCancelled(options.Cancelled)) return std::unexpected(ErrReadCancelled());
  // The note is taken from the decoding result before its text is cleaned and moved out.
  if (std::string note = UnreadBytesNote(*read.text); !note.empty()) doc.Warnings.push_back("文件中" + note);
  cleanTextInPlace(read.text->text);
  doc.Content = std::move(read.text->text);
  if (IsCancelled(options.Cancelled)) return std::unexpected(ErrReadCancelled());
  doc.Metadata.WordCount = countWords(doc.Content);
  if (IsCancelled(options.Cancelled)) return std::unexpected(ErrReadCancelled());
  doc.Metadata.Title = stripExtension(info->Name);
  const auto bytes = static_cast<std::int64_t>(doc.Content.size());
  // An estimate from the cleaned text's bytes, rounded up: 3000 bytes give 1, 3001 give 2. It is
  // independent of the 50-line pages built next.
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
  // One pass for the encoding, which may take the whole file, and one for the chunks.
  auto encoding = detectEncoding(path);
  if (!encoding) return common::FailWrap("检测文件编码失败", encoding.error());
  // The chunk and its line count live outside the sink because a page can span several decoded
  // pieces, and a line can be split between two.
  TextChunk chunk;
  chunk.PageNo = 1;
  std::int64_t lines = 0;
  // The file may be any size; only one chunk is held, and one that never ends is refused.
  auto st =
      DecodeFile(*file, *encoding, [&](const std::string& piece) -> common::Status {
        std::string_view rest = piece;
        while (!rest.empty()) {
          std::size_t nl = rest.find('\n');
          if (nl == std::string_view::npos) {
            chunk.Content.append(rest);
            // Checked when a piece ends without a line feed, which is how a line that never ends
            // would grow the chunk from block to block.
            if (static_cast<std::int64_t>(chunk.Content.size()) > max_file_size_) {
              return common::Fail(fmt::format("文本块过大（上限 {} 字节）", max_file_size_));
            }
            break;
          }
          // The line feed stays in the chunk, so joining the chunks gives back the decoded text,
          // unlike the pages of buildPages.
          chunk.Content.append(rest.substr(0, nl + 1));
          rest.remove_prefix(nl + 1);
          if (++lines == kLinesPerPage) {
            // A handler's failure passes through DecodeFile and ends the reading.
            if (auto hs = handler(chunk); !hs) return hs;
            chunk.Content.clear();
            ++chunk.PageNo;
            lines = 0;
          }
        }
        return {};
      });
  if (!st) return st;
  // The last page may have fewer than 50 lines. An empty file, or one that ended exactly on a
  // page's closing line feed, makes no further call.
  if (!chunk.Content.empty()) return handler(chunk);
  return {};
}

}  // namespace veltrane::parser
