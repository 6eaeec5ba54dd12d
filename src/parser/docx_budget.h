// What reading the text of one DOCX may ask, all its parts together. A small package can name
// one part thousands of times, nest chunks in chunks, or hold many parts that each inflate a
// thousandfold: past these bounds the document is refused before it exhausts time and memory.
#pragma once

#include <cstdint>

#include "common/error.h"
#include "parser/parser.h"
#include "parser/zip_package.h"

namespace veltrane::parser::docx {

// Far above what the longest bids ask: a bid of 1,000 pages is some 3 MB of text in one part.
struct DocumentLimits {
  std::int64_t maxPartsRead = 10'000;                   // parts read for the text, the main part included
  std::int64_t maxBytesRead = std::int64_t{256} << 20;  // their inflated bytes together
  std::int64_t maxTextBytes = std::int64_t{64} << 20;   // bytes of the text built from them
  int maxChunkDepth = 8;                                // chunks inside chunks
};

class DocumentBudget {
 public:
  DocumentBudget(const DocumentLimits& limits, std::int64_t maxPartSize) : limits_(limits), maxPartSize_(maxPartSize) {}

  const DocumentLimits& limits() const { return limits_; }

  // The entry's bytes, counted; a part over the per-part cap keeps the package's own error, a
  // read that takes the document past its bounds is the refusal.
  common::Result<std::string> ReadPart(const ZipPackage& package, std::int64_t index, const CancelCheck& cancelled);
  // Counts a part read elsewhere.
  common::Status CountPart(std::int64_t bytes);
  // Text built: added as a piece is made, released when a larger piece that holds it is counted.
  common::Status AddText(std::int64_t bytes);
  void ReleaseText(std::int64_t bytes) { textBytes_ -= bytes; }

 private:
  DocumentLimits limits_;
  std::int64_t maxPartSize_;
  std::int64_t partsRead_ = 0;
  std::int64_t bytesRead_ = 0;
  std::int64_t textBytes_ = 0;
};

// "文档内容过于复杂（<reason>），已拒绝解析", as the PDF reader refuses a file past its bounds.
common::Error DocumentRefusal(const std::string& reason);

}  // namespace veltrane::parser::docx
