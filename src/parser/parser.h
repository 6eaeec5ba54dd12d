// The contract every document reader implements, with its options and progress reports.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/error.h"
#include "document/model.h"

namespace veltrane::parser {

// Asked by the readers between pieces of their work; true ends the read with ErrReadCancelled.
using CancelCheck = std::function<bool()>;

struct ParseOptions {
  bool ExtractImages = false;
  bool ExtractMetadata = false;
  std::int64_t MaxMemory = 0;  // carried along; no reader reads it
  std::int64_t ChunkSize = 0;  // carried along; no reader reads it
  CancelCheck Cancelled = nullptr;  // unset: never cancelled
};

inline bool IsCancelled(const CancelCheck& cancelled) { return cancelled && cancelled(); }
// "解析已取消" (kCancelled).
inline common::Error ErrReadCancelled() { return common::Error("解析已取消", common::ErrorCode::kCancelled); }
// A protected file is not damaged: the user needs the bidder's copy without its password
// (kPasswordProtected).
inline common::Error ErrPasswordProtected() {
  return common::Error("文件受密码保护，请去除密码后重新导入", common::ErrorCode::kPasswordProtected);
}

// (stage, percent, message); optional.
using ParseProgressCallback = std::function<void(const std::string&, int, const std::string&)>;

struct TextChunk {
  std::int64_t PageNo = 0;
  std::string Content;
  std::vector<document::Image> Images;
};

// An error from the handler stops the streaming and becomes its result.
using ChunkHandler = std::function<common::Status(const TextChunk&)>;

class Parser {
 public:
  virtual ~Parser() = default;

  virtual common::Result<document::Document> Parse(const std::string& path) = 0;
  virtual common::Status ParseStream(const std::string& path, const ChunkHandler& handler) = 0;
  virtual common::Result<document::Document> ParseWithOptions(const std::string& path,
                                                              const ParseOptions& options) = 0;
  virtual std::vector<std::string> SupportedFormats() const = 0;
  // Exact, case-sensitive comparison with the reader's format words.
  virtual bool Supports(const std::string& format) const = 0;
};

}  // namespace veltrane::parser
