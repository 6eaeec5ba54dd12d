/*
 * Cleans one file by handing it to the PDF or the ZIP cleaner according to the input's extension,
 * then reports the labels of what was removed and the sizes before and after. StripFile prepares
 * the output folder first, because the cleaners create their temporary file there. The cleaners
 * put the finished copy in place themselves, so a result is built only after the output exists.
 */
#include "parser/strip/strip.h"

#include "common/ascii.h"
#include "common/enum_text.h"
#include "common/file_util.h"
#include "common/filepath.h"

namespace veltrane::parser::strip {
namespace {

common::Result<std::int64_t> FileSize(const std::string& path) {
  auto info = common::Stat(path);
  if (!info) return std::unexpected(info.error());
  return info->size;
}

// The extension of the final element, lower-cased; both separators count.
std::string LowerExt(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = base.rfind('.');
  // "C:\x\Plan.DOCX" gives ".docx"; "a.b/file" gives an empty string, as the dot belongs to the
  // folder.
  return common::LowerAscii(dot == std::string_view::npos ? std::string_view() : base.substr(dot));
}

// Indexed by the value of StripStatus, so both must keep the same order.
constexpr std::string_view kStripStatusTexts[] = {"success", "skipped", "error"};

}  // namespace

std::string_view ToString(StripStatus status) { return kStripStatusTexts[static_cast<std::size_t>(status)]; }

std::optional<StripStatus> ParseStripStatus(std::string_view text) {
  return common::EnumFromText<StripStatus>(kStripStatusTexts, text);
}

// Filled by position, one value per field of StripOptions; a field added there without a value
// here would stay false.
StripOptions DefaultStripOptions() { return StripOptions{true, true, true, true, true, true}; }

common::Error ErrEncryptedPDF() { return common::Error("加密PDF，无法清理", common::ErrorCode::kEncryptedPdf); }

common::Error ErrUnsupportedFormat() {
  return common::Error("不支持的文件格式，仅支持 docx/xlsx/pdf", common::ErrorCode::kUnsupportedFormat);
}

common::Result<StripResultItem> StripFile(const std::string& input, const std::string& output,
                                          const StripOptions& options, ExistingOutput existing) {
  if (input.empty() || output.empty()) return common::Fail("输入与输出路径不能为空");
  // Taken before the cleaning, because the output may be the input and the original size would
  // then be lost.
  auto before = FileSize(input);
  if (!before) return common::FailWrap("无法读取原文件", before.error());
  if (auto st = common::MkdirAll(common::filepath::Dir(output), 0755); !st) {
    return common::FailWrap("创建输出目录失败", st.error());
  }

  const std::string ext = LowerExt(input);
  common::Result<std::vector<std::string>> labels;
  if (ext == ".pdf") {
    labels = stripPDF(input, output, options, existing);
  } else if (ext == ".docx" || ext == ".xlsx") {
    labels = stripZip(input, output, options, existing);
  } else {
    return std::unexpected(ErrUnsupportedFormat());
  }
  if (!labels) return std::unexpected(labels.error());

  StripResultItem item;
  item.FilePath = input;
  item.OutputPath = output;
  item.Status = kStripSuccess;
  item.RemovedProps = std::move(*labels);
  item.BeforeSize = *before;
  auto after = FileSize(output);
  // The copy is already in place by now, so a size that cannot be read does not fail the strip;
  // the size before stands in for it.
  item.AfterSize = after ? *after : *before;
  return item;
}

}  // namespace veltrane::parser::strip
