// ConvertToFormat: legacy files to their current formats through LibreOffice.
#include <unistd.h>

#include <cstdio>

#include <chrono>

#include <fmt/format.h>

#include "common/file_util.h"
#include "common/filepath.h"
#include "common/go_format.h"
#include "common/id.h"
#include "common/temp_dir.h"
#include "service/html_converter.h"
#include "service/html_converter_internal.h"
#include "service/html_fixup.h"

namespace veltrane::service {

namespace fp = common::filepath;
using common::Duration;
using common::Error;
using common::Fail;
using common::FailWrap;
using common::Result;
using common::Status;
using internal::HtmlLog;
using internal::kMaxRetries;
using internal::ListDirNames;
using internal::NsText;
using internal::SleepFor;
using internal::StemOf;
using internal::TempPath;

// Converts one file with LibreOffice and leaves the result in outDir under targetName, returning
// that path. The work runs under mu_: leftover processes are ended, a profile folder and, for
// non-ASCII paths, a temporary work folder are prepared, and the command is tried up to
// kMaxRetries times. The output is then looked up under the name LibreOffice derives from the
// source and moved to its target. An existing target is kept and returned, but only after a
// conversion has succeeded.
Result<std::string> HtmlConverter::ConvertToFormat(const std::string& srcPath, const std::string& outDir,
                                                   const std::string& convertTo, const std::string& targetName) {
  if (!available_) return Fail("LibreOffice不可用");
  auto L = HtmlLog();
  if (auto s = common::MkdirAll(outDir, 0755); !s) return FailWrap("创建输出目录失败", s.error());

  std::lock_guard lock(mu_);
  if (const int n = killOrphanedProcesses(); n > 0) {
    L->WarnWithFields("发现并清理了残留的LibreOffice进程", {{"count", n}});
    SleepFor(timing_.orphan_wait);
  }
  // One non-ASCII path is enough to redirect both: source copy, profile and output then share a
  // single temporary folder.
  const bool redirect = containsNonASCII(outDir) || containsNonASCII(srcPath);
  internal::RemovalGuard removal(timing_.removal_delay);
  std::string workOutDir, profileDir, actualSrc;
  if (redirect) {
    const std::string workDir = TempPath("vt_fmt_" + NsText());
    if (auto s = common::MakePrivateDir(workDir); !s) return FailWrap("创建临时输出目录失败", s.error());
    // Registered as soon as the folder exists, so the early returns below leave it to the guard as
    // well.
    removal.Set(workDir);
    workOutDir = fp::Join({workDir, "out"});
    profileDir = fp::Join({workDir, "profile"});
    if (auto s = common::MakePrivateDir(workOutDir); !s) return FailWrap("创建临时输出目录失败", s.error());
    if (auto s = common::MakePrivateDir(profileDir); !s) return FailWrap("创建临时配置目录失败", s.error());
    // The copy gets an ASCII stem but keeps the source's extension: "报告.doc" becomes
    // "src_<digits>.doc". The output name is later derived from this stem, not from srcPath.
    actualSrc = fp::Join({workDir, "src_" + NsText() + fp::Ext(fp::Base(srcPath))});
    auto data = common::ReadFile(srcPath);
    if (!data) return FailWrap("复制源文件到临时路径失败", data.error());
    if (auto s = common::WriteFile(actualSrc, *data, 0644); !s) return FailWrap("写入临时源文件失败", s.error());
    L->InfoWithFields("路径含非ASCII字符，格式转换已重定向到系统临时目录",
                      {{"docPath", srcPath}, {"tempWorkDir", workDir}, {"actualDocPath", actualSrc}});
  } else {
    auto profile = newFlatProfileDir("fmt");
    if (!profile) return FailWrap("创建LibreOffice配置目录失败", profile.error());
    profileDir = *profile;
    removal.Set(profileDir);
    // Without redirection LibreOffice writes straight into outDir, so the result first appears
    // there under the source's stem.
    workOutDir = outDir;
    actualSrc = srcPath;
  }

  std::optional<Error> lastErr;
  for (int attempt = 1; attempt <= kMaxRetries; ++attempt) {
    Status s = runLibreOfficeConvertTo(actualSrc, workOutDir, profileDir, convertTo);
    if (s) {
      // Clears the error of an earlier failed attempt; otherwise a successful retry would still be
      // reported as a failure below.
      lastErr.reset();
      break;
    }
    lastErr = s.error();
    L->ErrorWithFields("LibreOffice格式转换失败", {{"docPath", srcPath},
                                                   {"convertTo", convertTo},
                                                   {"attempt", attempt},
                                                   {"maxRetries", kMaxRetries},
                                                   {"error", *lastErr}});
    if (attempt < kMaxRetries) {
      // The pause grows with the attempt: one unit after the first failure, two after the second.
      SleepFor(timing_.retry_wait_unit * attempt);
      if (const int n = killOrphanedProcesses(); n > 0) {
        L->WarnWithFields("重试前清理残留LibreOffice进程", {{"count", n}});
        SleepFor(timing_.orphan_wait);
      }
      // The same profile serves every attempt, so a lock file left by the failed run has to go
      // before the next.
      cleanupLockFile(profileDir);
    }
  }
  if (lastErr) return FailWrap(fmt::format("LibreOffice格式转换失败(重试{}次)", kMaxRetries), *lastErr);

  // convertTo may carry a filter after a colon. "docx:MS Word 2007 XML" has its colon at index 4,
  // which leaves "docx"; without a colon find returns npos and the whole string is the extension.
  const std::string expected = StemOf(actualSrc) + "." + convertTo.substr(0, convertTo.find(':'));
  const std::string produced = fp::Join({workOutDir, expected});
  if (!fileExists(produced)) {
    const auto names = ListDirNames(workOutDir);
    L->ErrorWithFields("LibreOffice未生成预期的格式转换输出文件",
                       {{"expectedFile", expected}, {"workOutDir", workOutDir}, {"dirFiles", names}});
    return Fail(fmt::format("LibreOffice未生成输出文件: 期望 {}, 目录内容: {}", expected, common::FormatList(names)));
  }
  const std::string target = fp::Join({outDir, targetName});
  if (fp::Clean(produced) != fp::Clean(target)) {
    if (fileExists(target)) {
      // The caller's cache already holds the file; the fresh copy is surplus.
      ::unlink(produced.c_str());
    } else if (redirect) {
      // Copied rather than renamed, because the temporary folder may lie on another filesystem,
      // where rename fails.
      auto data = common::ReadFile(produced);
      if (!data) return FailWrap("读取临时转换产物失败", data.error());
      if (auto s = common::WriteFile(target, *data, 0644); !s) return FailWrap("写入转换产物失败", s.error());
    } else if (::rename(produced.c_str(), target.c_str()) != 0) {
      // Fallback when rename is refused; the produced file is deleted only after the copy has
      // succeeded.
      if (auto s = copyFile(produced, target); !s) return FailWrap("落位转换产物失败", s.error());
      ::unlink(produced.c_str());
    }
  }
  L->InfoWithFields("LibreOffice格式转换完成", {{"docPath", srcPath}, {"convertTo", convertTo}, {"targetPath", target}});
  return target;
}

}  // namespace veltrane::service
