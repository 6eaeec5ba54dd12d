// HTML printed to PDF: a headless browser first, LibreOffice as the fallback.

#include <cerrno>
#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "common/file_url.h"
#include "common/file_util.h"
#include "common/filepath.h"
#include "common/value_format.h"
#include "common/id.h"
#include "common/temp_dir.h"
#include "common/utf8.h"
#include "service/convert/html_converter.h"
#include "service/convert/html_converter_internal.h"

namespace veltrane::service {

namespace fp = common::filepath;
namespace proc = common::process;
using common::Error;
using common::Fail;
using common::FailWrap;
using common::Result;
using common::Status;
using internal::AbsPath;
using internal::HtmlLog;
using internal::ListDirNames;
using internal::PdfLog;
using internal::StemOf;

namespace {

// What a failed browser run says of why: the message of its fatal line (a browser that cannot
// start says why there, after lines of noise), else its whole standard error or output.
std::string BrowserFailureDetail(const std::string& err, const std::string& out) {
  // With "[7:ERROR:a.cc(1)] noise" followed by "[7:FATAL:b.cc(2)] No display", the answer is "No
  // display".
  constexpr std::string_view kFatal = ":FATAL:";
  for (std::size_t at = 0; at < err.size();) {
    std::size_t end = err.find('\n', at);
    if (end == std::string::npos) end = err.size();
    const std::string_view line(err.data() + at, end - at);
    if (const std::size_t fatal = line.find(kFatal); fatal != std::string_view::npos) {
      // Searched from the marker onwards, so brackets earlier in the line do not count. A fatal
      // line without this ending is passed over.
      const std::size_t close = line.find("] ", fatal);
      if (close != std::string_view::npos) return std::string(common::TrimSpace(line.substr(close + 2)));
    }
    // When the last line has no newline this goes one past the size, which ends the loop.
    at = end + 1;
  }
  return !err.empty() ? err : out;
}

}  // namespace

// Fixed install places win over names on the PATH, and within each list the first hit wins. An
// empty string means that no browser was found. Nothing is remembered here, so a browser installed
// while the program runs is found by the next call.
std::string detectChromiumPath() {
  for (const char* p : {"/opt/microsoft/msedge/msedge", "/opt/google/chrome/chrome"})
    if (common::PathExists(p)) return p;
  for (const char* name : {"msedge", "chrome", "chromium", "chromium-browser", "google-chrome", "microsoft-edge"})
    if (std::string p = proc::LookPath(name); !p.empty()) return p;
  return "";
}

// LibreOffice alone is enough, so the search for a browser is skipped when it is available. An
// override set to an empty string counts as having no browser.
bool HtmlConverter::CanPrintPdf() const {
  if (available_) return true;
  return !(chromium_override_ ? *chromium_override_ : detectChromiumPath()).empty();
}

// Takes the printing lock exclusively, so it waits for running parts and holds new ones back.
Result<std::string> HtmlConverter::ConvertToPdf(const std::string& htmlPath, const std::string& outDir) {
  return convertToPdf(htmlPath, outDir, PrintTurn::kAlone);
}

// For the pages of a report that are printed at the same time; such a call may also reuse a
// browser kept from an earlier part.
Result<std::string> HtmlConverter::ConvertPartToPdf(const std::string& htmlPath, const std::string& outDir) {
  return convertToPdf(htmlPath, outDir, PrintTurn::kWithOtherParts);
}

// Tries the browser, then LibreOffice. A part goes to a kept browser first and to a command-line
// browser only if no kept one could be started; a part that failed inside a kept browser goes
// straight on to LibreOffice.
Result<std::string> HtmlConverter::convertToPdf(const std::string& htmlPath, const std::string& outDir, PrintTurn turn) {
  auto L = PdfLog();
  const std::string browser = chromium_override_ ? *chromium_override_ : detectChromiumPath();
  std::optional<Error> browserFailure;
  if (!browser.empty()) {
    // Stays empty for a print that runs alone and when the kept browser is refused; both then use
    // the command line.
    std::optional<Result<std::string>> kept;
    if (turn == PrintTurn::kWithOtherParts) kept = printPartInKeptBrowser(htmlPath, outDir, browser);
    auto pdf = kept ? std::move(*kept) : printByChromium(htmlPath, outDir, browser, turn);
    if (pdf) {
      L->InfoWithFields("使用Chromium生成PDF报告成功",
                        {{"htmlPath", htmlPath}, {"pdfPath", *pdf}, {"engine", fp::Base(browser)}});
      return pdf;
    }
    L->WarnWithFields("Chromium转换PDF失败，回退到LibreOffice", {{"error", pdf.error()}, {"chromiumPath", browser}});
    // Remembered so that the final message can still name it if LibreOffice does not print either.
    browserFailure = pdf.error();
  }
  // The failure names every printer and why it did not print: the browser's reason is what a
  // user needs when LibreOffice fails after it.
  if (!available_) {
    if (!browserFailure) return Fail("Chromium和LibreOffice均不可用，无法生成PDF报告");
    // The browser's error code is passed on, so a time-out stays recognisable as one.
    return Fail(fmt::format("{}；未找到LibreOffice，无法改用LibreOffice打印", browserFailure->message()),
                browserFailure->code());
  }
  L->Info("Chromium不可用或转换失败，使用LibreOffice转换PDF");
  auto pdf = convertToPdfByLibreOffice(htmlPath, outDir);
  if (pdf) return pdf;
  const std::string before = browserFailure ? browserFailure->message() : "未找到Chromium浏览器";
  // Joins both reasons, the browser's first, as in "Chromium转换超时(…)；LibreOffice PDF转换失败…". The
  // code is that of LibreOffice, the last printer tried.
  return Fail(fmt::format("{}；{}", before, pdf.error().message()), pdf.error().code());
}

// Gives a large page more time than the plain time-out, in proportion to its size.
common::Duration HtmlConverter::printTimeout(const std::string& pagePath) const {
  // A page whose size cannot be read gets the plain time-out.
  std::error_code sizeErr;
  const std::uintmax_t pageBytes = std::filesystem::file_size(pagePath, sizeErr);
  // In whole seconds, so a small page keeps the plain time-out.
  const double mb = sizeErr ? 0.0 : static_cast<double>(pageBytes) / (1 << 20);
  // The cast drops fractions. At 1.5 seconds per megabyte, a page of 3 MB would get 4 extra
  // seconds out of 4.5, and one of half a megabyte none out of 0.75.
  const auto extra = std::chrono::duration_cast<std::chrono::seconds>(timing_.print_time_per_mb * mb);
  return timeout_ + extra;
}

// Holds what the command-line print and the kept browser have in common; each caller appends its
// own profile folder and what to open.
std::vector<std::string> HtmlConverter::browserFlags(const std::string& chromiumPath) const {
  // Without tagging: the tagged form's structure tree costs the print about as much again as
  // the pages themselves (and doubles the file) on a report of a thousand pages.
  std::vector<std::string> argv = {chromiumPath, "--headless=new", "--disable-gpu", "--disable-extensions",
                                   "--disable-dev-shm-usage", "--disable-pdf-tagging"};
  // Chromium refuses to start as root unless its sandbox is off.
  if (proc::RunsAsRoot()) argv.push_back("--no-sandbox");
  // A report is made of bidders' documents and must not reach anywhere while it prints: every
  // host name and address resolves to nothing, and the browser's own background traffic is off.
  argv.insert(argv.end(), {"--host-resolver-rules=MAP * ~NOTFOUND", "--disable-background-networking",
                           "--disable-component-update", "--disable-sync", "--no-first-run", "--no-pings"});
  return argv;
}

Result<std::string> HtmlConverter::newBrowserFolder(std::string_view prefix) {
  // In the system's temporary folder, not our scratch folder inside the data folder: the
  // browser's singleton socket lies about 46 bytes below its TMPDIR, a socket path holds at
  // most 107, and a data folder may be as long as the user likes. Made here rather than by
  // the browser, so that it is private from the start.
  auto made = env_.MakeUniqueDir(common::TempRoot(), prefix);
  if (!made) return FailWrap("创建临时目录失败", made.error());
  return AbsPath(*made);
}

Result<std::vector<std::string>> HtmlConverter::browserEnvironment(const std::string& profileDir,
                                                                  const std::string& browserDir) {
  // Its temporary files (the singleton socket among them) go to the short folder made for it,
  // and its crash-report folder, which it keeps under the user's configuration folder whatever
  // the profile, into the profile: both are removed after the print.
  const std::string configDir = fp::Join({profileDir, "xdg-config"});
  // Creates the missing parents as well. For a redirected print, whose profile folder has not been
  // made yet, this is the step that makes it.
  if (auto s = env_.MkdirAll(configDir, 0700); !s) return FailWrap("创建临时目录失败", s.error());
  return std::vector<std::string>{"TMPDIR=" + browserDir, "XDG_CONFIG_HOME=" + configDir};
}

// Prints by command line under the exclusive lock, without trying a kept browser or falling back
// to LibreOffice.
Result<std::string> HtmlConverter::convertToPdfByChromium(const std::string& htmlPath, const std::string& outDir,
                                                          const std::string& chromiumPath) {
  return printByChromium(htmlPath, outDir, chromiumPath, PrintTurn::kAlone);
}

// Starts a browser for this one page and waits for it to end. If a path holds non-ASCII
// characters, the page is copied to a temporary folder, printed there, and the PDF is copied back.
// Either way the answer is the path in outDir.
Result<std::string> HtmlConverter::printByChromium(const std::string& htmlPath, const std::string& outDir,
                                                   const std::string& chromiumPath, PrintTurn turn) {
  auto L = PdfLog();
  // "r1.html" becomes "r1.pdf"; printing the same page into the same folder again replaces the
  // earlier file.
  const std::string pdfName = StemOf(htmlPath) + ".pdf";
  const std::string pdfPath = fp::Join({outDir, pdfName});
  if (auto s = env_.MkdirAll(outDir, 0755); !s) return FailWrap("创建PDF目录失败", s.error());

  // Both locks are declared unlocked so that the one chosen below lives until the function
  // returns. Locking inside the branches with a local lock would release it at the closing brace.
  std::unique_lock alone(pdf_mu_, std::defer_lock);
  std::shared_lock together(pdf_mu_, std::defer_lock);
  if (turn == PrintTurn::kAlone) {
    alone.lock();
  } else {
    together.lock();
  }
  // Taken after the lock, so a print that waits for its turn does not occupy a slot.
  const ConversionSlots::Hold slot(slots_);
  internal::RemovalGuard removal(*removals_, timing_.browser_removal_delay);
  // One such character in either path is enough to send both the page and the PDF through the
  // temporary folder.
  const bool redirect = containsNonASCII(htmlPath) || containsNonASCII(outDir);
  std::string pagePath = htmlPath, printPath = pdfPath, profileDir, browserDir;
  if (redirect) {
    auto made = newBrowserFolder("vt_chromium_pdf_");
    if (!made) return std::unexpected(made.error());
    // The profile becomes a subfolder, while the browser's temporary files use the short work
    // folder itself. Removing that one folder clears the page copy, the PDF and the profile
    // together.
    const std::string workDir = browserDir = std::move(*made);
    removal.Set(workDir);
    pagePath = fp::Join({workDir, fp::Base(htmlPath)});
    auto data = env_.ReadFile(htmlPath);
    if (!data) return FailWrap("读取HTML文件失败", data.error());
    if (auto s = env_.WriteFile(pagePath, *data, 0644); !s) return FailWrap("写入临时HTML文件失败", s.error());
    printPath = fp::Join({workDir, pdfName});
    profileDir = fp::Join({workDir, "user-data"});
    L->InfoWithFields("Chromium PDF转换路径含非ASCII字符，已重定向到临时目录",
                      {{"htmlPath", htmlPath}, {"tempWorkDir", workDir}});
  } else {
    auto made = newBrowserFolder("vt_chromium_profile_");
    if (!made) return std::unexpected(made.error());
    // Here one folder serves as both the profile and the place for temporary files.
    profileDir = browserDir = std::move(*made);
    removal.Set(profileDir);
  }
  // The browser gets absolute paths, so the result does not depend on the folder it is started in.
  printPath = AbsPath(printPath);
  profileDir = AbsPath(profileDir);
  const std::string srcURL = common::FileURL(AbsPath(pagePath));

  // The existence of this file is later taken as the sign of a finished print, so an earlier PDF
  // has to go first. A failed removal is only logged, since the browser may still overwrite the
  // file.
  if (auto s = common::RemoveFile(printPath, common::IfMissing::kSucceed); !s)
    L->WarnWithFields("删除旧PDF文件失败（将尝试覆盖）", {{"error", s.error()}});

  std::vector<std::string> argv = browserFlags(chromiumPath);
  argv.insert(argv.end(), {"--user-data-dir=" + profileDir, "--print-to-pdf=" + printPath, "--no-pdf-header-footer", srcURL});
  // Measured on the file that is really printed, which for a redirected print is the copy.
  const common::Duration timeout = printTimeout(pagePath);
  L->InfoWithFields("执行Chromium PDF转换命令", {{"command", proc::JoinCommandLine(argv)},
                                                {"chromiumPath", chromiumPath},
                                                {"srcURL", srcURL},
                                                {"pdfPath", printPath},
                                                {"timeout", timeout}});
  auto environment = browserEnvironment(profileDir, browserDir);
  if (!environment) return std::unexpected(environment.error());
  // Returns when the browser has ended or its time is up, so the output can be read in full
  // afterwards.
  const proc::RunResult r = processes_.RunCommand({argv, timeout, std::move(*environment)});
  const std::string out(common::TrimSpace(r.stdout_text));
  const std::string err(common::TrimSpace(r.stderr_text));
  if (r.error) {
    // The log and the message get the fatal line if there is one, because cutting the raw output
    // to length could leave just the noise before it.
    const std::string detail = BrowserFailureDetail(err, out);
    L->ErrorWithFields("Chromium PDF转换命令失败", {{"error", *r.error},
                                                    {"stdout", truncateString(out, 500)},
                                                    {"stderr", truncateString(detail, 500)},
                                                    {"duration", r.duration},
                                                    {"isTimeout", r.timed_out},
                                                    {"pdfExists", fileExists(printPath)}});
    // Tested first and given its own error code, so that callers can tell a slow page from a
    // broken browser.
    if (r.timed_out)
      return FailWrap(fmt::format("Chromium转换超时({})", common::FormatDuration(timeout)), *r.error,
                      common::ErrorCode::kDeadlineExceeded);
    // No process was started, so there is no output to quote; the path of the browser is named
    // instead.
    if (r.pid == 0) return FailWrap(fmt::format("Chromium无法启动({})", chromiumPath), *r.error);
    return Fail(fmt::format("Chromium转换失败: {} (stderr: {})", r.error->message(), truncateString(detail, 200)));
  }
  // A browser may end without an error and still write nothing, so the file is checked, and the
  // failure lists what is in the folder.
  if (!fileExists(printPath)) {
    const std::string dir = fp::Dir(printPath);
    const auto names = ListDirNames(env_, dir);
    L->ErrorWithFields("Chromium未生成预期的PDF输出文件", {{"expectedFile", printPath},
                                                           {"dir", dir},
                                                           {"dirFiles", names},
                                                           {"stdout", truncateString(out, 500)},
                                                           {"stderr", truncateString(err, 500)}});
    return Fail(fmt::format("Chromium未生成PDF输出文件, 目录内容: {}", common::FormatList(names)));
  }
  // Has to happen before the function returns, because the guard then hands the temporary folder
  // over for removal.
  if (redirect) {
    auto data = env_.ReadFile(printPath);
    if (!data) return FailWrap("读取临时PDF文件失败", data.error());
    if (auto s = env_.WriteFile(pdfPath, *data, 0644); !s) return FailWrap("写入PDF文件到最终目录失败", s.error());
  }
  L->InfoWithFields("Chromium PDF转换命令执行成功", {{"duration", r.duration}, {"pdfPath", pdfPath}});
  return pdfPath;
}

// The fallback printer. As with the browser, paths with non-ASCII characters are routed through a
// temporary folder; otherwise LibreOffice reads the page and writes the PDF in place.
Result<std::string> HtmlConverter::convertToPdfByLibreOffice(const std::string& htmlPath, const std::string& outDir) {
  auto L = PdfLog();
  if (auto s = env_.MkdirAll(outDir, 0755); !s) return FailWrap("创建PDF目录失败", s.error());
  constexpr int kPdfAttempts = 2;
  // Asked before the lock, so a LibreOffice known not to run fails at once instead of waiting for
  // other prints.
  if (auto known = unexecutable())
    return FailWrap(fmt::format("LibreOffice PDF转换失败(重试{}次)", kPdfAttempts), *known);

  // Exclusive, which keeps browser prints and other LibreOffice prints of this converter out while
  // leftover processes are ended and the page is converted.
  const std::lock_guard lock(pdf_mu_);
  const ConversionSlots::Hold slot(slots_);
  endLeftovers("发现并清理残留的LibreOffice进程");
  const bool redirect = containsNonASCII(htmlPath) || containsNonASCII(outDir);
  internal::RemovalGuard removal(*removals_, timing_.removal_delay);
  std::string workOutDir, profileDir, actualHtml;
  if (redirect) {
    // A unique number makes each name new, so unlike a preview folder it needs no cancelling of an
    // earlier removal.
    const std::string workDir = tempPath("vt_pdf_" + std::to_string(common::UniqueUnixNano()));
    if (auto s = env_.MakePrivateDir(workDir); !s) return FailWrap("创建临时PDF目录失败", s.error());
    removal.Set(workDir);
    workOutDir = fp::Join({workDir, "out"});
    profileDir = fp::Join({workDir, "profile"});
    if (auto s = env_.MakePrivateDir(workOutDir); !s) return FailWrap("创建临时PDF目录失败", s.error());
    if (auto s = env_.MakePrivateDir(profileDir); !s) return FailWrap("创建临时配置目录失败", s.error());
    actualHtml = fp::Join({workDir, fp::Base(htmlPath)});
    auto data = env_.ReadFile(htmlPath);
    if (!data) return FailWrap("读取HTML文件失败", data.error());
    if (auto s = env_.WriteFile(actualHtml, *data, 0644); !s) return FailWrap("写入临时HTML文件失败", s.error());
    L->InfoWithFields("PDF转换路径含非ASCII字符，已重定向到临时目录", {{"htmlPath", htmlPath}, {"tempWorkDir", workDir}});
  } else {
    // Without a redirect the profile is the only temporary folder, and the only one set for
    // removal; outDir and the page belong to the caller.
    auto profile = newFlatProfileDir("pdf");
    if (!profile) return FailWrap("创建LibreOffice配置目录失败", profile.error());
    profileDir = *profile;
    removal.Set(profileDir);
    workOutDir = outDir;
    actualHtml = htmlPath;
  }

  std::optional<Error> lastErr;
  for (int attempt = 1; attempt <= kPdfAttempts; ++attempt) {
    Status s = runLibreOfficeConvertTo(actualHtml, workOutDir, profileDir, "pdf");
    if (s) {
      // Clears the first attempt's error, which would otherwise turn a successful second attempt
      // into a failure.
      lastErr.reset();
      break;
    }
    lastErr = s.error();
    if (unexecutable()) break;  // a retry would fail the same way
    if (attempt < kPdfAttempts) {
      L->WarnWithFields("LibreOffice PDF转换失败，准备重试", {{"attempt", attempt}, {"error", *lastErr}});
      clock_.SleepFor(timing_.retry_wait_unit);
      // The extra wait gives processes just killed time to go, and is skipped when there were
      // none. The lock file is deleted after that, so that the next attempt finds the profile
      // free.
      if (killOrphanedProcesses() > 0) clock_.SleepFor(timing_.orphan_wait);
      cleanupLockFile(profileDir);
    }
  }
  if (lastErr) return FailWrap(fmt::format("LibreOffice PDF转换失败(重试{}次)", kPdfAttempts), *lastErr);

  const std::string pdfName = StemOf(htmlPath) + ".pdf";
  // LibreOffice names its output after the source: "r1.html" gives "r1.pdf" in the work folder.
  // Without a redirect this is the same file as pdfPath, so nothing has to be copied.
  const std::string produced = fp::Join({workOutDir, pdfName});
  const std::string pdfPath = fp::Join({outDir, pdfName});
  if (!fileExists(produced)) {
    const auto names = ListDirNames(env_, workOutDir);
    L->ErrorWithFields("LibreOffice未生成预期的PDF输出文件",
                       {{"expectedFile", pdfName}, {"outDir", workOutDir}, {"dirFiles", names}});
    return Fail(fmt::format("LibreOffice未生成PDF输出文件: 期望 {}, 目录内容: {}", pdfName, common::FormatList(names)));
  }
  // Copies the PDF out of the work folder before the guard has that folder removed.
  if (redirect) {
    auto data = env_.ReadFile(produced);
    if (!data) return FailWrap("读取临时PDF文件失败", data.error());
    if (auto s = env_.WriteFile(pdfPath, *data, 0644); !s) return FailWrap("写入PDF文件到最终目录失败", s.error());
  }
  L->InfoWithFields("PDF报告生成完成", {{"htmlPath", htmlPath}, {"pdfPath", pdfPath}});
  return pdfPath;
}

}  // namespace veltrane::service
