// ConvertToHtml: a document's preview page, converted by LibreOffice and fixed up.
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
#include "service/project_layout.h"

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

namespace {

// A document identifier names folders that are later removed recursively: it must stay one
// plain path element.
bool IsSafeDocId(std::string_view id) {
  // These names would make a joined path point at the folder itself or its parent, so they go
  // before the character test.
  if (id.empty() || id == "." || id == "..") return false;
  // The length 3 is given because the last character is a NUL: built from the bare literal, the
  // view would end after the backslash. "a/b" is refused, while "a..b" passes, since dots inside a
  // name do not leave the folder.
  return id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// LibreOffice's text formats do not load a PDF ("source file could not be loaded"), so its
// preview run would end without a page, as every one before it did.
bool IsPdfSource(const std::string& path) {
  // A file that cannot be opened counts as no PDF, which leaves the failure to be reported when
  // the source is copied.
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char head[4] = {};
  const std::size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  // The first four bytes decide, whatever the extension says. A file of three bytes gives n = 3
  // and is no PDF.
  return n == sizeof head && std::string_view(head, n) == "%PDF";
}

}  // namespace

// Returns the path of the finished page. Identifier "d1" and source "offer.docx" give a work
// folder ending in "vt_convert_d1", a copy "d1.docx" in it, a raw page "html/d1.html" that is
// fixed up there, and at last the page in the project's preview folder. Nothing is written to that
// page's path before the last step, so a failed run leaves an earlier page as it was.
Result<std::string> HtmlConverter::ConvertToHtml(const std::string& docPath, const std::string& docID,
                                                 const std::string& projectDir,
                                                 const std::vector<document::Paragraph>& paragraphs) {
  if (!available_) return Fail("LibreOffice不可用");
  // Has to come before PreviewPagePath and tempPath, which both build paths from the identifier.
  if (!IsSafeDocId(docID)) return Fail(fmt::format("无效的文档ID: {}", docID), common::ErrorCode::kInvalidArgument);
  auto L = HtmlLog();
  const std::string htmlDir = PreviewDir(projectDir);
  const std::string htmlPath = PreviewPagePath(projectDir, docID);
  // Asked ahead of the turn, the slot and unexecutable(), so a valid page is served without
  // waiting, even when LibreOffice is already known not to run.
  if (isHtmlFileValid(env_, htmlPath, docPath)) {
    L->InfoWithFields("HTML文件已存在且有效，跳过转换", {{"docID", docID}, {"htmlPath", htmlPath}});
    return htmlPath;
  }
  if (auto s = internal::MakeFolderIn(htmlDir); !s) return FailWrap("创建HTML目录失败", s.error());
  if (IsPdfSource(docPath)) {
    L->InfoWithFields("PDF文档不生成HTML预览，跳过LibreOffice转换", {{"docID", docID}, {"docPath", docPath}});
    // The text has the form of the missing-output failure further down, with an empty listing; the
    // error code is what tells a PDF apart from a run that produced nothing.
    return Fail(fmt::format("LibreOffice未生成输出文件: 期望 {}.html, 目录内容: []", docID),
                common::ErrorCode::kUnsupportedFormat);
  }
  // Worded like the failure after the last retry, so a caller reads the same message whether the
  // problem was known beforehand or found by this call.
  if (auto known = unexecutable()) return FailWrap(fmt::format("LibreOffice转换失败(重试{}次)", kMaxRetries), *known);

  // The turn is taken before the slot, so a call waiting for the same document does not occupy a
  // slot meanwhile. Locals are destroyed in reverse order: the removal guard declared below
  // finishes first, then the slot is freed, and the turn ends last. The next conversion of this
  // document therefore cancels a removal that has already been handed over, not one still to come.
  const DocumentTurn turn(*this, docID);
  const ConversionSlots::Hold slot(slots_);
  L->InfoWithFields("开始HTML转换（已获取互斥锁）", {{"docID", docID},
                                                    {"docPath", docPath},
                                                    {"libreOfficePath", libreOfficePath_},
                                                    {"htmlDir", htmlDir}});
  endLeftovers("发现并清理了残留的LibreOffice进程");

  // Every conversion runs in a private folder of its own, with a copy of the source under the
  // document's identifier: LibreOffice names its output after the source, so two conversions of
  // same-named files into the shared folder would take each other's pages and pictures.
  internal::RemovalGuard removal(*removals_, timing_.removal_delay);
  // The callback may run long after this call has returned, so it captures just the pointer to a
  // string literal and fetches the log anew instead of holding on to a local.
  auto removal_failed = [](const char* message) {
    return [message](const std::string& path, const Error& e) {
      HtmlLog()->WarnWithFields(message, {{"path", path}, {"error", e}});
    };
  };
  // The same document gets the same folder name each time; the turn held above keeps two of its
  // conversions from sharing the folder.
  const std::string workDir = tempPath("vt_convert_" + docID);
  // The name carries no clock: an earlier conversion's pending removal must not hit this one.
  removals_->Cancel(workDir);
  if (auto s = env_.MakePrivateDir(workDir); !s) return FailWrap("创建临时HTML目录失败", s.error());
  // Set as soon as the folder exists, so each return below, failed or not, leads to its removal.
  removal.Set(workDir, removal_failed("清理临时工作目录失败"));
  // The output has a folder apart from the source copy and the profile, so the directory listing
  // and the picture step see what the conversion wrote and nothing else.
  const std::string workHtmlDir = fp::Join({workDir, "html"});
  const std::string profileDir = fp::Join({workDir, "profile"});
  if (auto s = env_.MakePrivateDir(workHtmlDir); !s) return FailWrap("创建临时HTML目录失败", s.error());
  if (auto s = env_.MakePrivateDir(profileDir); !s) return FailWrap("创建临时配置目录失败", s.error());
  const std::string actualDocPath = fp::Join({workDir, docID + fp::Ext(fp::Base(docPath))});
  {
    // The block ends the life of the source's bytes before LibreOffice starts, so a large document
    // is not kept in memory for the whole run.
    auto data = env_.ReadFile(docPath);
    if (!data) {
      L->ErrorWithFields("复制源文件到临时路径失败（读取）",
                         {{"docPath", docPath}, {"tempDocPath", actualDocPath}, {"error", data.error()}});
      return FailWrap("复制源文件到临时路径失败", data.error());
    }
    if (auto s = env_.WriteFile(actualDocPath, *data, 0644); !s) {
      L->ErrorWithFields("复制源文件到临时路径失败（写入）",
                         {{"docPath", docPath}, {"tempDocPath", actualDocPath}, {"error", s.error()}});
      return FailWrap("写入临时源文件失败", s.error());
    }
  }
  L->InfoWithFields("转换在私有临时目录中进行", {{"tempWorkDir", workDir},
                                                  {"workHtmlDir", workHtmlDir},
                                                  {"actualDocPath", actualDocPath}});

  // Empty after the loop means that an attempt succeeded; otherwise it holds the error of the last
  // one made.
  std::optional<Error> lastErr;
  for (int attempt = 1; attempt <= kMaxRetries; ++attempt) {
    const auto t0 = clock_.SteadyNow();
    Status s = runLibreOfficeConvert(actualDocPath, workHtmlDir, profileDir);
    const Duration took = clock_.SteadyNow() - t0;
    if (s) {
      L->InfoWithFields("LibreOffice转换命令执行成功", {{"docID", docID}, {"attempt", attempt}, {"duration", took}});
      // Without this, a success on the second attempt would still be reported as the first one's
      // failure.
      lastErr.reset();
      break;
    }
    lastErr = s.error();
    L->ErrorWithFields("LibreOffice转换命令失败（详细诊断）",
                       {{"docID", docID},
                        {"attempt", attempt},
                        {"maxRetries", kMaxRetries},
                        {"duration", took},
                        {"error", *lastErr},
                        {"docPath", docPath},
                        {"htmlDir", workHtmlDir},
                        {"loProfileDir", profileDir},
                        {"htmlFileExists", fileExists(htmlPath)},
                        {"lockFileExists", fileExists(fp::Join({profileDir, ".lock"}))}});
    if (unexecutable()) break;  // a retry would fail the same way
    if (common::process::NewChildrenRefused()) break;  // the program is shutting down
    // No wait or cleanup follows the last attempt, as nothing would come after it.
    if (attempt < kMaxRetries) {
      L->WarnWithFields("LibreOffice转换失败，准备重试", {{"docID", docID}, {"attempt", attempt}, {"error", *lastErr}});
      // The wait grows with the attempt: one unit after the first failure, two after the second.
      clock_.SleepFor(timing_.retry_wait_unit * attempt);
      endLeftovers("重试前清理残留LibreOffice进程");
      // The attempts share one profile, so a lock file left by the failed run would stand in the
      // way of the next. Leftover processes are ended first, so that none of them still uses the
      // lock.
      cleanupLockFile(profileDir);
    }
  }
  if (lastErr) {
    L->ErrorWithFields("LibreOffice转换最终失败（所有重试已耗尽）", {{"docID", docID},
                                                                      {"maxRetries", kMaxRetries},
                                                                      {"lastError", *lastErr},
                                                                      {"docPath", docPath},
                                                                      {"htmlFileExists", fileExists(htmlPath)},
                                                                      {"loProfileDir", profileDir}});
    return FailWrap(fmt::format("LibreOffice转换失败(重试{}次)", kMaxRetries), *lastErr);
  }

  const std::string rawHtmlName = docID + ".html";
  const std::string workRawHtmlPath = fp::Join({workHtmlDir, rawHtmlName});
  const bool workRawExists = fileExists(workRawHtmlPath);
  L->InfoWithFields("LibreOffice转换后处理", {{"docID", docID},
                                              {"docName", fp::Base(docPath)},
                                              {"rawHtmlName", rawHtmlName},
                                              {"workRawHtmlPath", workRawHtmlPath},
                                              {"htmlPath", htmlPath},
                                              {"workRawExists", workRawExists}});
  // A successful command does not prove that there is a page, so the file itself is looked for,
  // and the failure lists what the folder holds instead.
  if (!workRawExists) {
    const auto names = ListDirNames(env_, workHtmlDir);
    L->ErrorWithFields("LibreOffice未生成预期的HTML输出文件", {{"docID", docID},
                                                               {"expectedFile", rawHtmlName},
                                                               {"workHtmlDir", workHtmlDir},
                                                               {"dirFiles", names}});
    return Fail(fmt::format("LibreOffice未生成输出文件: 期望 {}, 目录内容: {}", rawHtmlName, common::FormatList(names)));
  }

  // Each fix-up step is worth having on its own: a failure is logged and the next one runs.
  // They work on the private copy; the finished page is moved into place last, in one step.
  // The project may have been deleted while LibreOffice ran: then nothing is placed.
  if (auto s = internal::MakeFolderIn(htmlDir); !s) return FailWrap("创建HTML目录失败", s.error());
  // Pictures go to the shared folder ahead of the page, so that a new page does not appear before
  // the pictures it shows. The count is logged on failure too.
  const RelocateResult moved = relocateImages(env_, workHtmlDir, docID, htmlDir);
  if (!moved.status)
    L->WarnWithFields("图片资源迁移失败，预览可能缺图",
                      {{"docID", docID}, {"error", moved.status.error()}, {"imgCount", moved.count}});
  else
    L->InfoWithFields("图片资源迁移完成", {{"docID", docID}, {"imgCount", moved.count}});
  if (auto s = sanitizeHtml(env_, workRawHtmlPath); !s)
    L->WarnWithFields("HTML弃用特性清理失败", {{"docID", docID}, {"error", s.error()}});
  if (auto s = rewriteImagePathsInFile(env_, workRawHtmlPath, docID); !s)
    L->WarnWithFields("图片路径改写失败，预览可能缺图", {{"docID", docID}, {"error", s.error()}});
  if (auto s = injectParagraphIds(env_, workRawHtmlPath, paragraphs); !s)
    L->WarnWithFields("段落ID注入失败，降级为文本匹配定位", {{"docID", docID}, {"error", s.error()}});
  // The steps above edit the file in place, so their joint result is read back here. Unlike a
  // failed fix-up, a failed read ends the conversion, as there is no page to place.
  auto page = env_.ReadFile(workRawHtmlPath);
  if (!page) return FailWrap("读取临时HTML文件失败", page.error());
  // Comes after the other steps, so that it also covers whatever they put into the page. Only its
  // result is written to the final path.
  const std::string offline = removeActiveAndRemoteContent(*page);
  // Another call may test this path at any moment without holding the turn; an atomic write shows
  // it either the old page or the whole new one.
  if (auto s = env_.WriteFileAtomic(htmlPath, offline, 0644); !s) return FailWrap("写入HTML文件到最终目录失败", s.error());
  L->InfoWithFields("文档HTML预转换完成", {{"docID", docID}, {"htmlPath", htmlPath}});
  return htmlPath;
}

}  // namespace veltrane::service
