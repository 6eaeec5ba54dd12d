// The LibreOffice conversion family: discovery, one run, preview HTML and format conversion.
#include "service/html_converter.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "common/file_url.h"
#include "common/file_util.h"
#include "common/filepath.h"
#include "common/go_format.h"
#include "common/id.h"
#include "common/temp_dir.h"
#include "common/utf8.h"
#include "service/html_converter_internal.h"
#include "service/html_fixup.h"

namespace veltrane::service {

namespace fp = common::filepath;
namespace proc = common::process;
using common::Duration;
using common::Error;
using common::Fail;
using common::FailWrap;
using common::Result;
using common::Status;
using internal::HtmlLog;

namespace internal {

// Finds LibreOffice, runs it as a child process and turns documents into preview HTML or other
// formats. Both public conversions take mu_, end processes left by earlier runs, choose work and
// profile folders, then call runLibreOfficeConvertTo with retries and move the output into place.
// Each run adds its surviving processes to startedProcesses_, which killOrphanedProcesses empties,
// so both must run under mu_. Preview HTML then passes through the fix-up functions, which edit
// the file in its final location. In this listing helper, an unreadable folder gives an empty
// list, and sorting keeps error texts stable.
std::vector<std::string> ListDirNames(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Zero and negative durations return at once, so a ConverterTiming with zero waits makes the retry
// paths run without pauses.
void SleepFor(Duration d) {
  if (d.count() > 0) std::this_thread::sleep_for(d);
}

std::string TempPath(const std::string& leaf) { return fp::Join({common::TempRoot(), leaf}); }

// When the path cannot be made absolute the input comes back unchanged, so the caller gets no sign
// of the failure.
std::string AbsPath(const std::string& path) {
  auto abs = fp::Abs(path);
  return abs ? *abs : path;
}

// Only the last extension goes: "/in/report.v2.docx" has the base "report.v2.docx" (14
// characters), minus ".docx" (5), leaving "report.v2". This matches how LibreOffice names its
// output after the input.
std::string StemOf(const std::string& path) {
  const std::string base = fp::Base(path);
  return base.substr(0, base.size() - fp::Ext(base).size());
}

}  // namespace internal

using internal::AbsPath;
using internal::ListDirNames;
using internal::SleepFor;
using internal::StemOf;
using internal::TempPath;

namespace {

// Counts attempts, the first included: after failures one and two there is a pause, and a third
// failure ends the conversion.
constexpr int kMaxRetries = 3;

Duration Since(std::chrono::steady_clock::time_point t0) { return std::chrono::steady_clock::now() - t0; }

// Touches only the bytes A to Z, so it does not depend on the locale and leaves the bytes of
// multi-byte UTF-8 characters alone.
std::string AsciiLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string NsText() { return std::to_string(common::UniqueUnixNano()); }

// A document identifier names folders that are later removed recursively: it must stay one
// plain path element.
bool IsSafeDocId(std::string_view id) {
  // These three contain no separator, so the character search below would let them through. ".."
  // would lead to the parent folder, and an empty name would not form an element at all.
  if (id.empty() || id == "." || id == "..") return false;
  // The length 3 is given explicitly: a view built from the bare literal would stop before the NUL
  // and leave it out of the search. A NUL inside the name would cut the path short in C calls that
  // take c_str().
  return id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace

bool fileExists(const std::string& path) { return common::PathExists(path); }

// The cast matters because char may be signed, and a byte such as 0xC3 would then compare as
// negative. In UTF-8 each byte of a non-ASCII character is at least 0x80, so testing bytes
// suffices. An empty string gives false.
bool containsNonASCII(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// The limit n counts bytes, not characters, and the 14-byte marker comes on top: a 600-byte text
// with n = 500 yields 514 bytes.
std::string truncateString(std::string_view s, std::size_t n) {
  if (s.size() <= n) return std::string(s);
  return std::string(s.substr(0, n)) + "...(truncated)";
}

// Collects fixed locations in order of preference and returns the first that exists: near the
// executable, under the current folder, then the usual system paths. The PATH search comes last.
// An empty result means LibreOffice was not found.
std::string detectLibreOfficePath() {
  std::vector<std::string> candidates;
  if (const std::string exe_dir = proc::ExecutableDir(); !exe_dir.empty()) {
    // With the executable in /opt/app/bin this tries the assets folder below /opt/app/bin, then
    // /opt/app, then /opt.
    for (const char* up : {"", "..", "../.."})
      candidates.push_back(fp::Join({exe_dir, up, "assets/libreoffice/program/soffice"}));
  }
  // If getcwd fails, for instance because the path exceeds the buffer, this candidate is simply
  // left out.
  if (char cwd[4096]; ::getcwd(cwd, sizeof cwd) != nullptr)
    candidates.push_back(fp::Join({cwd, "assets/libreoffice/program/soffice"}));
  for (const char* p : {"/usr/bin/soffice", "/usr/bin/libreoffice", "/snap/bin/libreoffice"}) candidates.push_back(p);
  for (const auto& c : candidates)
    if (common::PathExists(c)) return c;
  for (const char* name : {"soffice", "libreoffice"})
    if (std::string p = proc::LookPath(name); !p.empty()) return p;
  return "";
}

// Repeats the whole search on every call. A converter fixes its answer at construction, so the two
// can differ once LibreOffice is installed or removed.
bool IsLibreOfficeAvailable() { return !detectLibreOfficePath().empty(); }

std::unique_ptr<HtmlConverter> NewHtmlConverter() { return std::make_unique<HtmlConverter>(); }

HtmlConverter::HtmlConverter() : HtmlConverter(detectLibreOfficePath()) {}

// Any non-empty path makes the converter available; whether the file exists is not tested here.
// available_ reads the member libreOfficePath_, as the parameter has already been moved from, so
// the class must declare libreOfficePath_ before available_.
HtmlConverter::HtmlConverter(std::string libreOfficePath, ConverterTiming timing,
                             std::optional<std::string> chromium_path)
    : libreOfficePath_(std::move(libreOfficePath)),
      available_(!libreOfficePath_.empty()),
      timeout_(timing.timeout),
      timing_(timing),
      chromium_override_(std::move(chromium_path)),
      processes_(proc::SystemChildProcess()) {}

// Decides whether an existing preview can be reused: it must be strictly newer than the source and
// have its "_assets" folder. A failed stat on either file counts as stale and leads to a new
// conversion.
bool isHtmlFileValid(const std::string& htmlPath, const std::string& srcPath) {
  struct stat html{}, src{};
  if (::stat(htmlPath.c_str(), &html) != 0 || ::stat(srcPath.c_str(), &src) != 0) return false;
  // Seconds decide first and nanoseconds only break a tie: 100 s 6 ns is newer than 100 s 5 ns.
  // Equal times are not newer, so the document is converted again.
  const auto newer = html.st_mtim.tv_sec != src.st_mtim.tv_sec ? html.st_mtim.tv_sec > src.st_mtim.tv_sec
                                                                : html.st_mtim.tv_nsec > src.st_mtim.tv_nsec;
  if (!newer) return false;
  // For "/p/html/d1.html" the name becomes "d1", and the folder looked for is "/p/html/d1_assets".
  std::string name = fp::Base(htmlPath);
  if (name.ends_with(".html")) name.resize(name.size() - 5);
  return common::PathExists(fp::Join({fp::Dir(htmlPath), name + "_assets"}));
}

void cleanupLockFile(const std::string& profileDir) {
  const std::string lock = fp::Join({profileDir, ".lock"});
  if (!common::PathExists(lock)) return;
  // ENOENT means the file vanished between the test and the unlink, which is the wanted result.
  // Other failures are only logged, and the caller goes on.
  if (::unlink(lock.c_str()) != 0 && errno != ENOENT)
    HtmlLog()->WarnWithFields("清理LibreOffice锁文件失败", {{"path", lock}, {"error", common::OsError("remove", lock, errno)}});
}

// Creates a private profile folder directly under the temporary root. The caller owns it and must
// register it for removal.
Result<std::string> HtmlConverter::newFlatProfileDir(const std::string& tag) {
  const std::string dir = TempPath("vt_lo_profile_" + tag + "_" + NsText());
  if (auto s = common::MakePrivateDir(dir); !s) return std::unexpected(s.error());
  cleanupLockFile(dir);
  return dir;
}

// Ends what earlier runs of this converter left behind and returns how many processes were ended.
// It works from recorded processes rather than by program name, so a LibreOffice the user has open
// is not a target. Call it with mu_ held, since startedProcesses_ has no lock of its own.
int HtmlConverter::killOrphanedProcesses() {
  int count = 0;
  for (const auto& record : startedProcesses_)
    if (processes_.EndProcess(record)) ++count;
  // Those not ended no longer verify: gone, or their pid now belongs to someone else.
  startedProcesses_.clear();
  if (count > 0)
    HtmlLog()->InfoWithFields("清理了残留的LibreOffice进程",
                              {{"processName", fp::Base(libreOfficePath_)}, {"count", count}});
  return count;
}

Status HtmlConverter::runLibreOfficeConvert(const std::string& src, const std::string& outDir,
                                            const std::string& profileDir) {
  const std::string ext = AsciiLower(fp::Ext(fp::Base(src)));
  // Spreadsheets get the plain "html" target, everything else names the filter: "Budget.XLSX" is
  // lowered to ".xlsx" and uses "html", while "a.docx" uses "html:HTML".
  const bool sheet = ext == ".xlsx" || ext == ".csv" || ext == ".ods" || ext == ".xls";
  return runLibreOfficeConvertTo(src, outDir, profileDir, sheet ? "html" : "html:HTML");
}

// Performs a single run without retrying. Success means only that the command reported no error,
// so callers must still check that the output file exists.
Status HtmlConverter::runLibreOfficeConvertTo(const std::string& src, const std::string& outDir,
                                              const std::string& profileDir, const std::string& format) {
  auto L = HtmlLog();
  // Absolute paths only: a name starting with "-" must not read as an option, and a URL
  // spelt with blanks or "#" would make LibreOffice wait for the time limit.
  const std::string profile_url = common::FileURL(AbsPath(profileDir));
  // A separate UserInstallation keeps this run apart from a LibreOffice using the default profile,
  // which could otherwise take over the request. Each argument is its own element, so blanks in
  // paths need no quoting.
  const std::vector<std::string> argv = {libreOfficePath_, "-env:UserInstallation=" + profile_url,
                                         "--headless", "--convert-to", format,
                                         "--outdir", AbsPath(outDir), AbsPath(src)};
  L->InfoWithFields("执行LibreOffice转换命令", {{"command", proc::JoinCommandLine(argv)},
                                                {"docPath", src},
                                                {"outDir", outDir},
                                                {"userInstallURI", profile_url},
                                                {"timeout", timeout_}});
  const proc::RunResult r = processes_.RunCommand({argv, timeout_});
  // Recorded before the error test, so that processes surviving a failed or timed-out run can be
  // ended before the next attempt.
  startedProcesses_.insert(startedProcesses_.end(), r.survivors.begin(), r.survivors.end());
  const std::string out(common::TrimSpace(r.stdout_text));
  const std::string err(common::TrimSpace(r.stderr_text));
  if (r.error) {
    L->ErrorWithFields("LibreOffice转换命令失败", {{"docPath", src},
                                                   {"error", *r.error},
                                                   {"stdout", truncateString(out, 500)},
                                                   {"stderr", truncateString(err, 500)},
                                                   {"duration", r.duration},
                                                   {"isTimeout", r.timed_out},
                                                   {"userInstallURI", profile_url}});
    // Prefers stderr, then stdout, then a fixed hint, so the message always has a detail. Unlike
    // the logged texts, this one is not truncated.
    const std::string detail = !err.empty() ? err : !out.empty() ? out : "(无输出，可能是LibreOffice实例冲突)";
    return std::unexpected(Error(fmt::format("LibreOffice转换失败: {}, detail: {}", r.error->message(), detail),
                                 r.error->code()));
  }
  if (!out.empty() || !err.empty())
    L->InfoWithFields("LibreOffice转换输出", {{"stdout", truncateString(out, 500)},
                                              {"stderr", truncateString(err, 500)},
                                              {"duration", r.duration}});
  // A suspiciously quick run is only logged, not failed; the callers' check for the output file
  // decides.
  if (r.duration < timing_.short_run)
    L->WarnWithFields("LibreOffice转换耗时异常短，可能未实际完成转换",
                      {{"duration", r.duration}, {"docPath", src}, {"stdout", truncateString(out, 200)}});
  return {};
}

// Returns the path of the preview <projectDir>/html/<docID>.html, converting only when no valid
// one exists. The result is always at that path, whichever folder LibreOffice worked in.
Result<std::string> HtmlConverter::ConvertToHtml(const std::string& docPath, const std::string& docID,
                                                 const std::string& projectDir,
                                                 const std::vector<document::Paragraph>& paragraphs) {
  if (!available_) return Fail("LibreOffice不可用");
  // Must precede the first path built from docID, because the identifier becomes part of file and
  // folder names below.
  if (!IsSafeDocId(docID)) return Fail(fmt::format("无效的文档ID: {}", docID), common::ErrorCode::kInvalidArgument);
  auto L = HtmlLog();
  const std::string htmlDir = fp::Join({projectDir, "html"});
  const std::string htmlPath = fp::Join({htmlDir, docID + ".html"});
  // Tested before mu_ is taken, so a request for a finished preview does not wait behind a running
  // conversion.
  if (isHtmlFileValid(htmlPath, docPath)) {
    L->InfoWithFields("HTML文件已存在且有效，跳过转换", {{"docID", docID}, {"htmlPath", htmlPath}});
    return htmlPath;
  }
  if (auto s = common::MkdirAll(htmlDir, 0755); !s) return FailWrap("创建HTML目录失败", s.error());

  // Held until return, retries and pauses included, so this converter runs one LibreOffice at a
  // time and startedProcesses_ stays consistent.
  std::lock_guard lock(mu_);
  L->InfoWithFields("开始HTML转换（已获取互斥锁）", {{"docID", docID},
                                                    {"docPath", docPath},
                                                    {"libreOfficePath", libreOfficePath_},
                                                    {"htmlDir", htmlDir}});
  if (const int n = killOrphanedProcesses(); n > 0) {
    L->WarnWithFields("发现并清理了残留的LibreOffice进程", {{"count", n}});
    SleepFor(timing_.orphan_wait);
  }

  // Either path can trigger the redirection: a project in "/data/项目" sends even an ASCII-named
  // document through the temporary folder.
  const bool needsTempWorkDir = containsNonASCII(projectDir) || containsNonASCII(docPath);
  // Declared after the lock, so it is destroyed first, while mu_ is still held.
  internal::RemovalGuard removal(timing_.removal_delay);
  // The inner callback keeps only the message pointer, so pass string literals, which outlive this
  // call. It fetches the logger itself instead of capturing the local L, which lets it run after
  // the conversion has returned.
  auto removal_failed = [](const char* message) {
    return [message](const std::string& path, const Error& e) {
      HtmlLog()->WarnWithFields(message, {{"path", path}, {"error", e}});
    };
  };
  std::string workHtmlDir, profileDir, actualDocPath;
  if (needsTempWorkDir) {
    const std::string workDir = TempPath("vt_convert_" + docID);
    // The name carries no clock: an earlier conversion's pending removal must not hit this one.
    DelayedRemover::Instance().Cancel(workDir);
    if (auto s = common::MakePrivateDir(workDir); !s) return FailWrap("创建临时HTML目录失败", s.error());
    // Set directly after creation, so a failure in any later step still leaves the folder
    // registered for removal.
    removal.Set(workDir, removal_failed("清理临时工作目录失败"));
    workHtmlDir = fp::Join({workDir, "html"});
    profileDir = fp::Join({workDir, "profile"});
    if (auto s = common::MakePrivateDir(workHtmlDir); !s) return FailWrap("创建临时HTML目录失败", s.error());
    if (auto s = common::MakePrivateDir(profileDir); !s) return FailWrap("创建临时配置目录失败", s.error());
    // Naming the copy after docID fixes the output name too: for docID "d1" and "报告.docx", the
    // copy "d1.docx" yields "d1.html".
    const std::string tempDocPath = fp::Join({workDir, docID + fp::Ext(fp::Base(docPath))});
    auto data = common::ReadFile(docPath);
    if (!data) {
      L->ErrorWithFields("复制源文件到临时路径失败（读取）",
                         {{"docPath", docPath}, {"tempDocPath", tempDocPath}, {"error", data.error()}});
      return FailWrap("复制源文件到临时路径失败", data.error());
    }
    if (auto s = common::WriteFile(tempDocPath, *data, 0644); !s) {
      L->ErrorWithFields("复制源文件到临时路径失败（写入）",
                         {{"docPath", docPath}, {"tempDocPath", tempDocPath}, {"error", s.error()}});
      return FailWrap("写入临时源文件失败", s.error());
    }
    actualDocPath = tempDocPath;
    L->InfoWithFields("路径含非ASCII字符，已重定向到系统临时目录",
                      {{"projectDirNonASCII", containsNonASCII(projectDir)},
                       {"docPathNonASCII", containsNonASCII(docPath)},
                       {"tempWorkDir", workDir},
                       {"workHtmlDir", workHtmlDir},
                       {"actualDocPath", actualDocPath}});
  } else {
    auto profile = newFlatProfileDir("html_" + docID);
    if (!profile) return FailWrap("创建LibreOffice配置目录失败", profile.error());
    profileDir = *profile;
    removal.Set(profileDir, removal_failed("清理LibreOffice配置目录失败"));
    // Output lands directly in the final folder, at first under the source's stem rather than
    // docID.
    workHtmlDir = htmlDir;
    actualDocPath = docPath;
  }

  std::optional<Error> lastErr;
  for (int attempt = 1; attempt <= kMaxRetries; ++attempt) {
    const auto t0 = std::chrono::steady_clock::now();
    Status s = runLibreOfficeConvert(actualDocPath, workHtmlDir, profileDir);
    const Duration took = Since(t0);
    if (s) {
      L->InfoWithFields("LibreOffice转换命令执行成功", {{"docID", docID}, {"attempt", attempt}, {"duration", took}});
      // Without this, an error from an earlier attempt would survive and turn the successful retry
      // into a failure after the loop.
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
    if (attempt < kMaxRetries) {
      L->WarnWithFields("LibreOffice转换失败，准备重试", {{"docID", docID}, {"attempt", attempt}, {"error", *lastErr}});
      // Waits one unit after the first failure and two after the second. Only then are survivors
      // ended and the lock file removed, since the next attempt reuses the same profile.
      SleepFor(timing_.retry_wait_unit * attempt);
      if (const int n = killOrphanedProcesses(); n > 0) {
        L->WarnWithFields("重试前清理残留LibreOffice进程", {{"count", n}});
        SleepFor(timing_.orphan_wait);
      }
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

  // LibreOffice names the output after its input. For "/in/report.docx" that is "report.html" when
  // working in place and docID + ".html" when the renamed copy was converted.
  const std::string rawHtmlName = needsTempWorkDir ? docID + ".html" : StemOf(docPath) + ".html";
  const std::string workRawHtmlPath = fp::Join({workHtmlDir, rawHtmlName});
  const bool workRawExists = fileExists(workRawHtmlPath);
  L->InfoWithFields("LibreOffice转换后处理", {{"docID", docID},
                                              {"docName", fp::Base(docPath)},
                                              {"rawHtmlName", rawHtmlName},
                                              {"workRawHtmlPath", workRawHtmlPath},
                                              {"htmlPath", htmlPath},
                                              {"workRawExists", workRawExists},
                                              {"htmlExists", fileExists(htmlPath)},
                                              {"needsTempWorkDir", needsTempWorkDir}});
  if (!workRawExists && !fileExists(htmlPath)) {
    // A run without an error can still produce nothing, so the folder's contents go into the
    // message to show what was written instead.
    const auto names = ListDirNames(workHtmlDir);
    L->ErrorWithFields("LibreOffice未生成预期的HTML输出文件", {{"docID", docID},
                                                               {"expectedFile", rawHtmlName},
                                                               {"workHtmlDir", workHtmlDir},
                                                               {"dirFiles", names}});
    return Fail(fmt::format("LibreOffice未生成输出文件: 期望 {}, 目录内容: {}", rawHtmlName, common::FormatList(names)));
  }
  if (workRawExists && needsTempWorkDir) {
    // Read and written back instead of renamed, because the temporary root may be on a different
    // filesystem from the project.
    auto data = common::ReadFile(workRawHtmlPath);
    if (!data) return FailWrap("读取临时HTML文件失败", data.error());
    if (auto s = common::WriteFile(htmlPath, *data, 0644); !s) return FailWrap("写入HTML文件到最终目录失败", s.error());
    L->InfoWithFields("HTML文件从临时目录复制到最终目录", {{"from", workRawHtmlPath}, {"to", htmlPath}});
  } else if (workRawExists && fp::Clean(workRawHtmlPath) != fp::Clean(htmlPath)) {
    // Source and target both lie in htmlDir here, so rename works within one folder and replaces
    // an older preview in a single step. When docID equals the source's stem the paths match and
    // this branch is skipped.
    if (::rename(workRawHtmlPath.c_str(), htmlPath.c_str()) != 0) {
      const Error e = common::OsError("rename " + workRawHtmlPath, htmlPath, errno);
      L->ErrorWithFields("重命名HTML文件失败",
                         {{"docID", docID}, {"rawHtmlPath", workRawHtmlPath}, {"htmlPath", htmlPath}, {"error", e}});
      return FailWrap("重命名HTML文件失败", e);
    }
    L->InfoWithFields("HTML文件重命名成功", {{"docID", docID}, {"htmlPath", htmlPath}});
  }

  // Each fix-up step is worth having on its own: a failure is logged and the next one runs.
  const RelocateResult moved = relocateImages(workHtmlDir, docID, htmlDir);
  if (!moved.status)
    L->WarnWithFields("图片资源迁移失败，预览可能缺图",
                      {{"docID", docID}, {"error", moved.status.error()}, {"imgCount", moved.count}});
  else
    L->InfoWithFields("图片资源迁移完成", {{"docID", docID}, {"imgCount", moved.count}});
  // This step and the two after it edit htmlPath in place, so the file must already have been
  // copied or renamed to its final name.
  if (auto s = sanitizeHtml(htmlPath); !s)
    L->WarnWithFields("HTML弃用特性清理失败", {{"docID", docID}, {"error", s.error()}});
  if (auto s = rewriteImagePathsInFile(htmlPath, docID); !s)
    L->WarnWithFields("图片路径改写失败，预览可能缺图", {{"docID", docID}, {"error", s.error()}});
  if (auto s = injectParagraphIds(htmlPath, paragraphs); !s)
    L->WarnWithFields("段落ID注入失败，降级为文本匹配定位", {{"docID", docID}, {"error", s.error()}});
  L->InfoWithFields("文档HTML预转换完成", {{"docID", docID}, {"htmlPath", htmlPath}});
  // Also reached when fix-up steps failed: a returned path means the HTML exists, not that images
  // and paragraph IDs are complete.
  return htmlPath;
}

// Follows the same course as ConvertToHtml, without a reuse test up front or any fix-up: prepare
// folders, run with retries, find the output, place it. Callers wanting to avoid the run must look
// for the target themselves.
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
  // If either path has non-ASCII characters, source, profile and output all move to one temporary
  // folder.
  const bool redirect = containsNonASCII(outDir) || containsNonASCII(srcPath);
  internal::RemovalGuard removal(timing_.removal_delay);
  std::string workOutDir, profileDir, actualSrc;
  if (redirect) {
    const std::string workDir = TempPath("vt_fmt_" + NsText());
    if (auto s = common::MakePrivateDir(workDir); !s) return FailWrap("创建临时输出目录失败", s.error());
    removal.Set(workDir);
    workOutDir = fp::Join({workDir, "out"});
    profileDir = fp::Join({workDir, "profile"});
    if (auto s = common::MakePrivateDir(workOutDir); !s) return FailWrap("创建临时输出目录失败", s.error());
    if (auto s = common::MakePrivateDir(profileDir); !s) return FailWrap("创建临时配置目录失败", s.error());
    // The stem becomes plain ASCII while the extension stays, so "报告.xls" turns into
    // "src_<digits>.xls" and its output is named after that stem.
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
    // LibreOffice reads the source in place and writes into outDir itself, so placing the result
    // usually needs only a rename.
    workOutDir = outDir;
    actualSrc = srcPath;
  }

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
    if (attempt < kMaxRetries) {
      SleepFor(timing_.retry_wait_unit * attempt);
      if (const int n = killOrphanedProcesses(); n > 0) {
        L->WarnWithFields("重试前清理残留LibreOffice进程", {{"count", n}});
        SleepFor(timing_.orphan_wait);
      }
      // A leftover lock file could make the next attempt treat the reused profile as occupied.
      cleanupLockFile(profileDir);
    }
  }
  if (lastErr) return FailWrap(fmt::format("LibreOffice格式转换失败(重试{}次)", kMaxRetries), *lastErr);

  // Drops a filter name from the target: "pdf:writer_pdf_Export" has its colon at index 3 and
  // gives "pdf". Without a colon, npos keeps the whole string.
  const std::string expected = StemOf(actualSrc) + "." + convertTo.substr(0, convertTo.find(':'));
  const std::string produced = fp::Join({workOutDir, expected});
  if (!fileExists(produced)) {
    const auto names = ListDirNames(workOutDir);
    L->ErrorWithFields("LibreOffice未生成预期的格式转换输出文件",
                       {{"expectedFile", expected}, {"workOutDir", workOutDir}, {"dirFiles", names}});
    return Fail(fmt::format("LibreOffice未生成输出文件: 期望 {}, 目录内容: {}", expected, common::FormatList(names)));
  }
  const std::string target = fp::Join({outDir, targetName});
  // Paths are compared in cleaned form; if LibreOffice already produced the requested name,
  // nothing is moved, and the file cannot be mistaken for a surplus copy and deleted.
  if (fp::Clean(produced) != fp::Clean(target)) {
    if (fileExists(target)) {
      // The caller's cache already holds the file; the fresh copy is surplus.
      ::unlink(produced.c_str());
    } else if (redirect) {
      // The temporary folder may be on another filesystem, so the content is copied; the produced
      // file stays behind in the work folder registered for removal.
      auto data = common::ReadFile(produced);
      if (!data) return FailWrap("读取临时转换产物失败", data.error());
      if (auto s = common::WriteFile(target, *data, 0644); !s) return FailWrap("写入转换产物失败", s.error());
    } else if (::rename(produced.c_str(), target.c_str()) != 0) {
      // When rename fails the content is copied instead, and a failed copy returns before the
      // unlink, leaving the produced file in place.
      if (auto s = copyFile(produced, target); !s) return FailWrap("落位转换产物失败", s.error());
      ::unlink(produced.c_str());
    }
  }
  L->InfoWithFields("LibreOffice格式转换完成", {{"docPath", srcPath}, {"convertTo", convertTo}, {"targetPath", target}});
  return target;
}

}  // namespace veltrane::service
