/*
 * Builds the data folder's paths by joining names, without touching the disk or checking the
 * names, so identifiers must be checked before they come here. Settings load in two steps:
 * ReadSettingsFile returns a bounded text, and ParseSettingsText turns it into a JSON document.
 */
#include "service/project_layout.h"

#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

#include "common/file.h"
#include "common/filepath.h"

namespace veltrane::service {

namespace fp = common::filepath;

namespace {

// The byte cap alone does not bound nesting: 1 MiB could hold about a million opening brackets.
constexpr int kMaxSettingsFileDepth = 256;

}  // namespace

std::string ProjectDir(const std::string& dataDir, const std::string& projectID) {
  return fp::Join({dataDir, projectID});
}

std::string PreviewDir(const std::string& projectDir) { return fp::Join({projectDir, "html"}); }

std::string PreviewPagePath(const std::string& projectDir, const std::string& docID) {
  return fp::Join({PreviewDir(projectDir), docID + ".html"});
}

std::string PreviewAssetsDir(const std::string& projectDir, const std::string& docID) {
  return fp::Join({PreviewDir(projectDir), docID + "_assets"});
}

std::string ConvertedDir(const std::string& projectDir) { return fp::Join({projectDir, kConvertedFolder}); }

std::string ProjectReportDir(const std::string& projectDir) { return fp::Join({projectDir, "reports"}); }

std::string GlobalReportDir(const std::string& dataDir) { return fp::Join({dataDir, "reports"}); }

std::string SettingsFilePath(const std::string& exe_dir) {
  // A relative path, so it depends on the working directory.
  if (exe_dir.empty()) return fp::Join({"config", "settings.json"});
  return fp::Join({exe_dir, "config", "settings.json"});
}

common::Result<std::string> ReadSettingsFile(const std::string& path) {
  // Non-blocking, so that a named pipe in the file's place cannot hold the start-up.
  auto file = common::File::Open(path, common::File::kNonBlock);
  if (!file) return std::unexpected(file.error());
  // Asked of the opened file and not of the path, so what is checked is what is read.
  const auto st = file->Info();
  if (!st) return std::unexpected(st.error());
  if (st->kind == common::FileKind::kDirectory) return std::unexpected(common::OsError("read", path, EISDIR));
  if (st->kind != common::FileKind::kRegular) return common::Fail(fmt::format("read {}: not a regular file", path));
  // A file of exactly 1048576 bytes still passes; one byte more is refused before anything is
  // read.
  if (static_cast<std::uint64_t>(st->size) > kMaxSettingsFileBytes) {
    return common::Fail(fmt::format("read {}: file larger than {} bytes", path, kMaxSettingsFileBytes));
  }
  std::string text;
  char buf[16384];
  for (;;) {
    // Zero bytes means the end of the file. The cap is checked after each append, so the text
    // exceeds it by at most one buffer, 16384 bytes, before the read is given up.
    const auto n = file->Read(buf, sizeof(buf));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    text.append(buf, *n);
    // The file may grow while it is read.
    if (text.size() > kMaxSettingsFileBytes) {
      return common::Fail(fmt::format("read {}: file larger than {} bytes", path, kMaxSettingsFileBytes));
    }
  }
  return text;
}

common::Result<common::Json> ParseSettingsText(std::string_view text) {
  // A byte-order mark is not JSON, though many parsers skip it.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return common::Fail("invalid character 'ï' looking for beginning of value", common::ErrorCode::kInvalidArgument);
  }
  // The size cap is applied again for text that did not come through ReadSettingsFile.
  return common::ParseJson(text, kMaxSettingsFileBytes, kMaxSettingsFileDepth);
}

}  // namespace veltrane::service
