#include "app/openable_files.h"

#include "common/file_util.h"
#include "common/filepath.h"

namespace veltrane::app {
namespace {

constexpr std::string_view kRefused = "无法打开: 只能打开本程序生成的报告和当前项目的文档";

bool IsBelow(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.starts_with(folder) &&
         (folder.ends_with('/') || path[folder.size()] == '/');
}

}  // namespace

common::Result<std::string> CheckOpenable(std::string_view path, const OpenableFiles& allowed) {
  // Addresses and scripts are not paths; a relative path would be read against our own folder.
  if (!common::filepath::IsAbs(path)) return common::Fail(std::string(kRefused));
  const std::string given = common::filepath::Clean(path);
  auto real = common::RealPath(given);
  if (!real) return common::Fail("无法打开: 文件不存在: " + common::filepath::Base(given));
  auto info = common::Stat(*real);
  if (!info || info->kind != common::FileKind::kRegular) return common::Fail(std::string(kRefused));

  // Links are followed on both sides: a link in a report folder pointing out of it is refused.
  for (const auto& folder : allowed.folders) {
    if (folder.empty()) continue;
    if (auto root = common::RealPath(common::filepath::Clean(folder)); root && IsBelow(*real, *root)) return *real;
  }
  for (const auto& file : allowed.files) {
    if (file.empty()) continue;
    if (auto same = common::RealPath(common::filepath::Clean(file)); same && *same == *real) return *real;
  }
  return common::Fail(std::string(kRefused));
}

}  // namespace veltrane::app
