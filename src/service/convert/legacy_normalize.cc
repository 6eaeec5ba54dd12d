// Legacy DOC and XLS files become DOCX and XLSX through LibreOffice, once per distinct content
// in the project's conversion cache.

#include <array>

#include <fmt/format.h>

#include "common/ascii.h"
#include "common/file_util.h"
#include "common/filepath.h"
#include "common/hash.h"
#include "service/import/document_service_internal.h"
#include "service/project_layout.h"

namespace veltrane::service::internal {

namespace {
// Ties a legacy format to the filter and the file extension that its conversion needs.
struct LegacyRow {
  parser::FileType format;
  LegacyTarget target;
};
// Each filter string is LibreOffice's target form, the output extension and then the filter name.
// A new format needs a row here and a larger array size.
constexpr std::array<LegacyRow, 2> kLegacyTable{{
    {parser::kFileTypeDoc, {"docx:MS Word 2007 XML", ".docx"}},
    {parser::kFileTypeXls, {"xlsx:Calc MS Excel 2007 XML", ".xlsx"}},
}};

// A file that cannot be examined counts as empty, so a missing cache entry and a zero-byte one are
// treated alike below.
std::int64_t FileSize(common::Env& env, const std::string& path) {
  const auto info = env.Stat(path);
  return info ? info->size : 0;
}
}  // namespace

// The pointer leads into a table that lives as long as the program, so callers may keep it. Null
// means that the format has no conversion.
const LegacyTarget* legacyTarget(parser::FileType format) {
  for (const auto& row : kLegacyTable)
    if (row.format == format) return &row.target;
  return nullptr;
}

// Keeps the first 16 bytes of the digest, which makes a name of 32 hexadecimal digits.
common::Result<std::string> fileContentHash16(common::Env& env, const std::string& path) {
  auto data = env.ReadFile(path);
  if (!data) return std::unexpected(data.error());
  return common::HexEncode(common::Sha256(*data).substr(0, 16));
}

// An error that speaks of a password or encryption is replaced outright by advice to the user;
// others are wrapped and keep their cause. Lowering the case first lets "Password" match too, and
// the Chinese word is unaffected by it.
common::Error mapLegacyConvertError(const common::Error& err, const std::string& format) {
  const std::string lower = common::LowerAscii(err.message());
  for (const char* word : {"password", "encrypted", "加密"}) {
    if (lower.find(word) != std::string::npos) return common::Error("文件已加密，请解密后导入");
  }
  return common::Error::Wrap(fmt::format(".{} 旧版格式转换失败", format), err);
}

// Returns the path of the converted copy, named after the source's content. The same bytes under
// two file names share one entry, and an edited file gets a new one, so entries never need to be
// invalidated.
common::Result<std::string> normalizeLegacyFile(const DocumentServiceState& state, const std::string& path,
                                                parser::FileType kind, const std::string& projectID,
                                                const ImportProgressCallback& progress) {
  const std::string format(parser::FileTypeText(kind));
  auto converter = state.converter();
  if (!converter || !converter->IsAvailable()) return common::Fail(kLegacyNeedsLibreOffice);
  const LegacyTarget* target = legacyTarget(kind);
  if (target == nullptr) return common::Fail(fmt::format("不支持的旧版格式: {}", format));
  auto hash = fileContentHash16(*state.env, path);
  if (!hash) return common::FailWrap("计算文件内容哈希失败", hash.error());

  auto L = ServiceLog(state, projectID, "PARSER");
  const std::string targetName = *hash + target->targetExt;
  const std::string cacheDir = ConvertedDir(state.projectDir(projectID));
  const std::string cachePath = common::filepath::Join({cacheDir, targetName});
  // Only a non-empty file is a hit; a zero-byte one is converted again.
  if (FileSize(*state.env, cachePath) > 0) {
    L->InfoWithFields("命中旧版格式转换缓存，跳过转换",
                      {{"filePath", path}, {"format", format}, {"cachePath", cachePath}});
    return cachePath;
  }
  if (auto dir = ensureProjectSubdir(state, projectID, kConvertedFolder); !dir)
    return common::FailWrap("创建转换缓存目录失败", dir.error());
  // The converter keeps a target that is already there, so an empty leftover would win again.
  (void)state.env->RemoveAll(cachePath);

  // The size of the source sets how long the progress heartbeat expects the conversion to take.
  const int expected = expectedSeconds(FileSize(*state.env, path), 2, 10);
  // Starts as a failure because the work below fills it in through a reference.
  common::Result<std::string> converted = common::Fail("");
  auto status = runWithProgressHeartbeatDynamic(progress, "converting_legacy", pickConvertingLegacyMessage, 2, 8,
                                                expected, [&]() -> common::Status {
                                                  // Given the cache folder and the target name, the
                                                  // converter writes to the very path that the next
                                                  // call will look up.
                                                  converted = converter->ConvertToFormat(path, cacheDir, target->filter,
                                                                                         targetName);
                                                  if (!converted) return std::unexpected(converted.error());
                                                  return {};
                                                }, EveryInterval(*state.clock, kHeartbeatTick));
  if (!status) return std::unexpected(mapLegacyConvertError(status.error(), format));
  L->InfoWithFields("旧版格式归一化完成", {{"filePath", path}, {"format", format}, {"cachePath", cachePath}});
  return cachePath;
}

}  // namespace veltrane::service::internal
