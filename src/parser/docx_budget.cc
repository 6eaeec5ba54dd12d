/*
 * Keeps the running totals of parts, inflated bytes and built text for one document and turns any
 * excess into a refusal. ReadPart checks before reading and counts afterwards through CountPart;
 * AddText and ReleaseText keep the text total.
 */
#include "parser/docx_budget.h"

#include <fmt/format.h>

#include <algorithm>

namespace veltrane::parser::docx {

common::Error DocumentRefusal(const std::string& reason) {
  return common::Error(fmt::format("文档内容过于复杂（{}），已拒绝解析", reason), common::ErrorCode::kUnsupportedFormat);
}

common::Result<std::string> DocumentBudget::ReadPart(const ZipPackage& package, std::int64_t index,
                                                     const CancelCheck& cancelled) {
  // Stops at the limit itself because this read would be one more; CountPart, which has already
  // added its part, tests for more than the limit.
  if (partsRead_ >= limits_.maxPartsRead) {
    return std::unexpected(DocumentRefusal(fmt::format("读取的部件超过 {} 个", limits_.maxPartsRead)));
  }
  // A part that would take the document past its bounds is refused before it is inflated; one
  // whose directory understates its size stops at what the document has left.
  const std::int64_t left = std::max<std::int64_t>(limits_.maxBytesRead - bytesRead_, 0);
  const std::int64_t declared = package.DeclaredSize(index).value_or(0);
  // A part over the per-part cap is let through so that the package reports it: with 10 MB left
  // and a cap of 50, a declared 20 is refused here, a declared 60 is not.
  if (declared > left && declared <= maxPartSize_) {
    return std::unexpected(DocumentRefusal(fmt::format("读取的部件共超过 {} 字节", limits_.maxBytesRead)));
  }
  auto data = package.Read(index, std::min(left, maxPartSize_), cancelled);
  if (!data) return data;
  // A failed read returns earlier and is not counted.
  if (auto st = CountPart(static_cast<std::int64_t>(data->size())); !st) return std::unexpected(st.error());
  return data;
}

common::Status DocumentBudget::CountPart(std::int64_t bytes) {
  ++partsRead_;
  bytesRead_ += bytes;
  if (partsRead_ > limits_.maxPartsRead) {
    return std::unexpected(DocumentRefusal(fmt::format("读取的部件超过 {} 个", limits_.maxPartsRead)));
  }
  if (bytesRead_ > limits_.maxBytesRead) {
    return std::unexpected(DocumentRefusal(fmt::format("读取的部件共超过 {} 字节", limits_.maxBytesRead)));
  }
  return {};
}

common::Status DocumentBudget::AddText(std::int64_t bytes) {
  textBytes_ += bytes;
  if (textBytes_ > limits_.maxTextBytes) {
    return std::unexpected(DocumentRefusal(fmt::format("读出的文字超过 {} 字节", limits_.maxTextBytes)));
  }
  return {};
}

}  // namespace veltrane::parser::docx
