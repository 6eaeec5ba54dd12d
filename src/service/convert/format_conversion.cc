// ConvertToFormat: legacy files to their current formats through LibreOffice.

#include <cstdio>

#include <chrono>

#include <fmt/format.h>

#include "common/file_util.h"
#include "common/filepath.h"
#include "common/value_format.h"
#include "common/id.h"
#include "common/temp_dir.h"
#include "service/convert/html_converter.h"
#include "service/convert/html_converter_internal.h"
#include "service/convert/html_fixup.h"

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
using internal::StemOf;

// Converts a copy of the source inside a private folder, checks that the expected file came out,
// and only then puts it into outDir under targetName. The attempts share one work folder and one
// profile, which is why a failed run is cleaned up before the next. The result is the target's
// path, whether this call wrote the file or found it there.
Result<std::string> HtmlConverter::ConvertToFormat(const std::string& srcPath, const std::string& outDir,
                                                   const std::string& convertTo, const std::string& targetName) {
  if (!available_) return Fail("LibreOffice不可用");
  auto L = HtmlLog();
  if (auto s = internal::MakeFolderIn(outDir); !s) return FailWrap("创建输出目录失败", s.error());
  // If the program is already known not to run, the call ends here, before it takes a slot or
  // makes a work folder.
  if (auto known = unexecutable())
    return FailWrap(fmt::format("LibreOffice格式转换失败(重试{}次)", kMaxRetries), *known);

  // Held until the function returns, so the waits between attempts occupy the slot too.
  const ConversionSlots::Hold slot(slots_);
  endLeftovers("发现并清理了残留的LibreOffice进程");
  // Always in a private folder with a private copy of the source: LibreOffice names its output
  // after the source, and a shared output folder lets two conversions take each other's file.
  internal::RemovalGuard removal(*removals_, timing_.removal_delay);
  const std::string workDir = tempPath("vt_fmt_" + NsText());
  if (auto s = env_.MakePrivateDir(workDir); !s) return FailWrap("创建临时输出目录失败", s.error());
  // The guard gets the path only once the folder exists; returns from here on, failed or not,
  // leave the folder to it.
  removal.Set(workDir);
  const std::string workOutDir = fp::Join({workDir, "out"});
  const std::string profileDir = fp::Join({workDir, "profile"});
  if (auto s = env_.MakePrivateDir(workOutDir); !s) return FailWrap("创建临时输出目录失败", s.error());
  if (auto s = env_.MakePrivateDir(profileDir); !s) return FailWrap("创建临时配置目录失败", s.error());
  // The copy keeps the source's extension but gets a name of our own, from which the output's name
  // is worked out below.
  const std::string actualSrc = fp::Join({workDir, "src_" + NsText() + fp::Ext(fp::Base(srcPath))});
  {
    auto data = env_.ReadFile(srcPath);
    if (!data) return FailWrap("复制源文件到临时路径失败", data.error());
    if (auto s = env_.WriteFile(actualSrc, *data, 0644); !s) return FailWrap("写入临时源文件失败", s.error());
  }
  L->InfoWithFields("格式转换在私有临时目录中进行",
                    {{"docPath", srcPath}, {"tempWorkDir", workDir}, {"actualDocPath", actualSrc}});

  // Holds the failure of the latest attempt and is cleared by a success, so after the loop an
  // empty value means converted: a failure followed by a success leaves none.
  std::optional<Error> lastErr;
  for (int attempt = 1; attempt <= kMaxRetries; ++attempt) {
    Status s = runLibreOfficeConvertTo(actualSrc, workOutDir, profileDir, convertTo);
    if (s) {
      lastErr.reset();
      break;
    }
    lastErr = s.error();
    L->ErrorWithFields("LibreOffice格式转换失败", {{"docPath", srcPath},
                                                   {"convertTo", convertTo},
                                                   {"attempt", attempt},
                                                   {"maxRetries", kMaxRetries},
                                                   {"error", *lastErr}});
    // Asked again after the failure, since the run itself may have shown that the program cannot
    // be executed.
    if (unexecutable()) break;  // a retry would fail the same way
    if (common::process::NewChildrenRefused()) break;  // the program is shutting down
    if (attempt < kMaxRetries) {
      // The pause grows with the attempt: one unit after the first failure, two after the second,
      // and none after the last.
      clock_.SleepFor(timing_.retry_wait_unit * attempt);
      endLeftovers("重试前清理残留LibreOffice进程");
      // The next attempt uses the same profile, where a lock left by the failed run could stop it.
      // Leftover processes are ended first, as one still running could hold that lock.
      cleanupLockFile(profileDir);
    }
  }
  if (lastErr) return FailWrap(fmt::format("LibreOffice格式转换失败(重试{}次)", kMaxRetries), *lastErr);

  // convertTo may name a filter after a colon: "docx:Filter" gives the extension "docx". Without a
  // colon, find returns npos and substr keeps the whole text.
  const std::string expected = StemOf(actualSrc) + "." + convertTo.substr(0, convertTo.find(':'));
  const std::string produced = fp::Join({workOutDir, expected});
  // A run that reported success may still have written nothing, so the file itself is the proof;
  // the folder's listing goes into the log and the error to show what was there instead.
  if (!fileExists(produced)) {
    const auto names = ListDirNames(env_, workOutDir);
    L->ErrorWithFields("LibreOffice未生成预期的格式转换输出文件",
                       {{"expectedFile", expected}, {"workOutDir", workOutDir}, {"dirFiles", names}});
    return Fail(fmt::format("LibreOffice未生成输出文件: 期望 {}, 目录内容: {}", expected, common::FormatList(names)));
  }
  const std::string target = fp::Join({outDir, targetName});
  // The caller's cache may already hold the file; the fresh copy is then surplus. Otherwise
  // the result appears whole or not at all.
  if (!fileExists(target)) {
    // The folder was made at the start, but it may have been removed while the conversion ran.
    if (auto s = internal::MakeFolderIn(outDir); !s) return FailWrap("创建输出目录失败", s.error());
    auto data = env_.ReadFile(produced);
    if (!data) return FailWrap("读取临时转换产物失败", data.error());
    if (auto s = env_.WriteFileAtomic(target, *data, 0644); !s) return FailWrap("写入转换产物失败", s.error());
  }
  L->InfoWithFields("LibreOffice格式转换完成", {{"docPath", srcPath}, {"convertTo", convertTo}, {"targetPath", target}});
  return target;
}

}  // namespace veltrane::service
