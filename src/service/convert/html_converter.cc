// The LibreOffice conversion family: discovery, one run, preview HTML and format conversion.
#include "service/convert/html_converter.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include <stdlib.h>

#include <fmt/format.h>

#include "common/ascii.h"
#include "common/file_url.h"
#include "common/file_util.h"
#include "common/filepath.h"
#include "common/value_format.h"
#include "common/id.h"
#include "common/temp_dir.h"
#include "common/utf8.h"
#include "service/convert/html_converter_internal.h"
#include "service/convert/html_fixup.h"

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

std::vector<std::string> ListDirNames(common::Env& env, const std::string& dir) {
  auto names = env.ListDir(dir);
  return names ? std::move(*names) : std::vector<std::string>{};
}

std::string AbsPath(const std::string& path) {
  auto abs = fp::Abs(path);
  return abs ? *abs : path;
}

std::string NsText() { return std::to_string(common::UniqueUnixNano()); }

common::Status MakeFolderIn(const std::string& dir) {
  auto made = common::MakeDir(dir, 0755);
  if (made) return {};
  const common::ErrorCode code = made.error().code();
  if (code == common::ErrorCode::kAlreadyExists && common::IsDirectory(dir)) return {};
  if (code == common::ErrorCode::kNotFound)
    return Fail(fmt::format("上级目录不存在: {}", fp::Dir(dir)), common::ErrorCode::kNotFound);
  return made;
}

std::string StemOf(const std::string& path) {
  const std::string base = fp::Base(path);
  return base.substr(0, base.size() - fp::Ext(base).size());
}

}  // namespace internal

using internal::AbsPath;
using internal::ListDirNames;
using internal::NsText;

namespace {

// Without a recorded set-up version LibreOffice takes every start with a fresh profile for
// the first one after an upgrade and runs its graphics self-tests: seconds of drawing into
// large off-screen bitmaps before the conversion begins. A profile that already claims a
// later version skips them; what is converted, and how, stays the same.
constexpr std::string_view kSetUpItem =
    "<item oor:path=\"/org.openoffice.Setup/Product\"><prop oor:name=\"ooSetupLastVersion\" oor:op=\"fuse\">"
    "<value>99.9</value></prop></item>\n";

// The documents are the bidders': a linked picture, style sheet or frame fetched while one is
// converted tells its author when it was opened. Linked pictures are not loaded, everything
// else LibreOffice would fetch goes to a proxy on a loopback port that nothing answers
// (including loopback addresses themselves), and the update check never runs.
constexpr std::string_view kOfflineItems =
    "<item oor:path=\"/org.openoffice.Office.Common/Security/Scripting\"><prop oor:name=\"BlockUntrustedRefererLinks\" "
    "oor:op=\"fuse\"><value>true</value></prop></item>\n"
    "<item oor:path=\"/org.openoffice.Inet/Settings\"><prop oor:name=\"ooInetProxyType\" oor:op=\"fuse\">"
    "<value>1</value></prop></item>\n"
    "<item oor:path=\"/org.openoffice.Inet/Settings\"><prop oor:name=\"ooInetNoProxy\" oor:op=\"fuse\">"
    "<value></value></prop></item>\n"
    "<item oor:path=\"/org.openoffice.Inet/Settings\"><prop oor:name=\"ooInetHTTPProxyName\" oor:op=\"fuse\">"
    "<value>127.0.0.1</value></prop></item>\n"
    "<item oor:path=\"/org.openoffice.Inet/Settings\"><prop oor:name=\"ooInetHTTPProxyPort\" oor:op=\"fuse\">"
    "<value>9</value></prop></item>\n"
    "<item oor:path=\"/org.openoffice.Inet/Settings\"><prop oor:name=\"ooInetHTTPSProxyName\" oor:op=\"fuse\">"
    "<value>127.0.0.1</value></prop></item>\n"
    "<item oor:path=\"/org.openoffice.Inet/Settings\"><prop oor:name=\"ooInetHTTPSProxyPort\" oor:op=\"fuse\">"
    "<value>9</value></prop></item>\n"
    "<item oor:path=\"/org.openoffice.Inet/Settings\"><prop oor:name=\"ooInetFTPProxyName\" oor:op=\"fuse\">"
    "<value>127.0.0.1</value></prop></item>\n"
    "<item oor:path=\"/org.openoffice.Inet/Settings\"><prop oor:name=\"ooInetFTPProxyPort\" oor:op=\"fuse\">"
    "<value>9</value></prop></item>\n"
    "<item oor:path=\"/org.openoffice.Office.Jobs/Jobs/org.openoffice.Office.Jobs:Job['UpdateCheck']/Arguments\">"
    "<prop oor:name=\"AutoCheckEnabled\" oor:op=\"fuse\"><value>false</value></prop></item>\n";

constexpr std::string_view kSettingsHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n";
constexpr std::string_view kSettingsEnd = "</oor:items>";

std::string SettingsPath(const std::string& profileDir) {
  return fp::Join({profileDir, "user", "registrymodifications.xcu"});
}

bool HasSettings(const std::string& profileDir) { return common::PathExists(SettingsPath(profileDir)); }

void seedProfile(common::Env& env, const std::string& profileDir) {
  const std::string userDir = fp::Join({profileDir, "user"});
  const std::string settings = SettingsPath(profileDir);
  Status s = env.MkdirAll(userDir, 0700);
  if (s) {
    s = env.WriteFile(settings, std::string(kSettingsHead) + std::string(kSetUpItem) + std::string(kOfflineItems) +
                                    std::string(kSettingsEnd) + "\n",
                      0600);
  }
  // Only the start-up gets slower without it.
  if (!s) HtmlLog()->WarnWithFields("预置LibreOffice配置失败", {{"path", settings}, {"error", s.error()}});
}

// Every run goes offline, whatever profile it starts from: the offline items are put back
// where LibreOffice dropped any of them. Later items win over earlier ones.
Status keepProfileOffline(common::Env& env, const std::string& profileDir) {
  const std::string settings = SettingsPath(profileDir);
  auto text = env.ReadFile(settings);
  if (!text) return std::unexpected(text.error());
  if (text->find(kOfflineItems) != std::string::npos) return {};
  const std::size_t end = text->rfind(kSettingsEnd);
  if (end == std::string::npos) return common::Fail("LibreOffice配置文件不完整: " + settings);
  text->insert(end, kOfflineItems);
  return env.WriteFile(settings, *text, 0600);
}

}  // namespace

bool fileExists(const std::string& path) { return common::PathExists(path); }

bool libreOfficeReadsAsWritten(std::string_view path) {
  const auto hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == ';') return false;
    if (path[i] == '%' && i + 2 < path.size() && hex(path[i + 1]) && hex(path[i + 2])) return false;
  }
  return true;
}

bool containsNonASCII(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

std::string truncateString(std::string_view s, std::size_t n) {
  if (s.size() <= n) return std::string(s);
  return std::string(s.substr(0, n)) + "...(truncated)";
}

std::string detectLibreOfficePath() {
  std::vector<std::string> candidates;
  if (const std::string exe_dir = proc::ExecutableDir(); !exe_dir.empty()) {
    for (const char* up : {"", "..", "../.."})
      candidates.push_back(fp::Join({exe_dir, up, "assets/libreoffice/program/soffice"}));
  }
  if (auto in_cwd = fp::Abs("assets/libreoffice/program/soffice")) candidates.push_back(*in_cwd);
  for (const char* p : {"/usr/bin/soffice", "/usr/bin/libreoffice", "/snap/bin/libreoffice"}) candidates.push_back(p);
  for (const auto& c : candidates)
    if (common::PathExists(c)) return c;
  for (const char* name : {"soffice", "libreoffice"})
    if (std::string p = proc::LookPath(name); !p.empty()) return p;
  return "";
}

bool IsLibreOfficeAvailable() { return !detectLibreOfficePath().empty(); }

std::unique_ptr<HtmlConverter> NewHtmlConverter(common::Env& env, std::shared_ptr<DelayedRemover> removals) {
  return std::make_unique<HtmlConverter>(env, std::move(removals));
}

HtmlConverter::HtmlConverter(common::Env& env, std::shared_ptr<DelayedRemover> removals)
    : HtmlConverter(env, std::move(removals), detectLibreOfficePath()) {}

namespace {

// LibreOffice makes its output folder into a URL of its own: a ";" in it ends the path and
// "%" with two hex digits is decoded, whether it is given as a path or as an encoded URL, and
// it resolves links to the folder first. So it writes into a plain folder of ours in the
// system's temporary folder, and what it wrote is moved into the folder meant afterwards.
class PlainOutputFolder {
 public:
  PlainOutputFolder(common::Env& env, std::string outDir) : env_(env), outDir_(std::move(outDir)) {
    if (libreOfficeReadsAsWritten(outDir_)) return;
    for (const std::string& root : {common::TempRoot(), std::string("/tmp")}) {
      if (!libreOfficeReadsAsWritten(root)) continue;
      if (auto made = env_.MakeUniqueDir(root, "vt_lo_out_")) {
        staged_ = std::move(*made);
        return;
      }
    }
  }
  ~PlainOutputFolder() {
    if (!staged_.empty()) (void)env_.RemoveAll(staged_);
  }
  PlainOutputFolder(const PlainOutputFolder&) = delete;
  PlainOutputFolder& operator=(const PlainOutputFolder&) = delete;

  // The folder LibreOffice is told.
  const std::string& path() const { return staged_.empty() ? outDir_ : staged_; }
  // Moves what LibreOffice wrote into the folder meant, replacing files of the same names.
  Status Deliver() const {
    namespace fs = std::filesystem;
    if (staged_.empty()) return {};
    std::error_code ec;
    for (fs::directory_iterator it(staged_, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path target = fs::path(outDir_) / it->path().filename();
      std::error_code moved;
      fs::rename(it->path(), target, moved);
      if (!moved) continue;
      // Another file system: copied, and the staged copy goes with the folder.
      fs::copy(it->path(), target, fs::copy_options::recursive | fs::copy_options::overwrite_existing, moved);
      if (moved) return std::unexpected(common::OsError("copy", target.string(), moved.value()));
    }
    if (ec) return std::unexpected(common::OsError("readdir", staged_, ec.value()));
    return {};
  }

 private:
  common::Env& env_;
  std::string outDir_;
  std::string staged_;
};

int SlotsFor(int configured) {
  if (configured > 0) return configured;
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// Why a run that printed nothing failed. A conflict with another LibreOffice instance is the
// likely cause only of a run that started and exited with a status of its own.
std::string SilentFailureDetail(const proc::RunResult& r) {
  if (r.pid == 0) return "(LibreOffice未能启动，请检查其安装)";
  if (r.timed_out) return "(无输出，超过时间限制被终止)";
  if (r.exit_code < 0) return "(无输出，LibreOffice被信号终止)";
  return "(无输出，可能是LibreOffice实例冲突)";
}

// A run that never started because the launcher is missing, a dangling link or not executable;
// a lack of processes or memory passes and is not meant.
bool CannotExecute(const std::string& path, const proc::RunResult& r) {
  if (r.pid != 0 || !r.error) return false;
  return r.error->Is(common::ErrorCode::kNotFound) || !common::CanExecute(path);
}

}  // namespace

ConversionSlots::ConversionSlots(int capacity) : capacity_(std::max(1, capacity)) {}

ConversionSlots::Hold::Hold(ConversionSlots& slots) : slots_(slots) {
  std::unique_lock lock(slots_.mu_);
  slots_.cv_.wait(lock, [&] { return slots_.used_ < slots_.capacity_; });
  ++slots_.used_;
}

ConversionSlots::Hold::~Hold() {
  {
    std::lock_guard lock(slots_.mu_);
    --slots_.used_;
  }
  slots_.cv_.notify_one();
}

HtmlConverter::HtmlConverter(common::Env& env, std::shared_ptr<DelayedRemover> removals, std::string libreOfficePath,
                             ConverterTiming timing, std::optional<std::string> chromium_path)
    : libreOfficePath_(std::move(libreOfficePath)),
      available_(!libreOfficePath_.empty()),
      timeout_(timing.timeout),
      timing_(timing),
      chromium_override_(std::move(chromium_path)),
      removals_(std::move(removals)),
      env_(env),
      processes_(env.processes()),
      clock_(env.clock()),
      slots_(SlotsFor(timing.max_parallel_runs)) {}

HtmlConverter::DocumentTurn::DocumentTurn(HtmlConverter& converter, std::string docID)
    : converter_(converter), docID_(std::move(docID)) {
  std::unique_lock lock(converter_.mu_);
  converter_.turn_cv_.wait(lock, [&] { return !converter_.documentsInWork_.contains(docID_); });
  converter_.documentsInWork_.insert(docID_);
}

HtmlConverter::DocumentTurn::~DocumentTurn() {
  {
    std::lock_guard lock(converter_.mu_);
    converter_.documentsInWork_.erase(docID_);
  }
  converter_.turn_cv_.notify_all();
}

std::optional<Error> HtmlConverter::unexecutable() const {
  std::lock_guard lock(mu_);
  return unexecutable_;
}

bool isHtmlFileValid(common::Env& env, const std::string& htmlPath, const std::string& srcPath) {
  const auto html = env.Stat(htmlPath);
  const auto src = env.Stat(srcPath);
  if (!html || !src || !(html->modified > src->modified)) return false;
  std::string name = fp::Base(htmlPath);
  if (name.ends_with(".html")) name.resize(name.size() - 5);
  return common::PathExists(fp::Join({fp::Dir(htmlPath), name + "_assets"}));
}

void cleanupLockFile(const std::string& profileDir) {
  const std::string lock = fp::Join({profileDir, ".lock"});
  if (!common::PathExists(lock)) return;
  if (auto s = common::RemoveFile(lock, common::IfMissing::kSucceed); !s)
    HtmlLog()->WarnWithFields("清理LibreOffice锁文件失败", {{"path", lock}, {"error", s.error()}});
}

std::string HtmlConverter::tempPath(const std::string& leaf) const { return fp::Join({env_.ScratchRoot(), leaf}); }

Result<std::string> HtmlConverter::newFlatProfileDir(const std::string& tag) {
  const std::string dir = tempPath("vt_lo_profile_" + tag + "_" + NsText());
  if (auto s = env_.MakePrivateDir(dir); !s) return std::unexpected(s.error());
  cleanupLockFile(dir);
  return dir;
}

int HtmlConverter::killOrphanedProcesses() {
  std::vector<proc::ProcessRecord> records;
  {
    // Those not ended below no longer verify: gone, or their pid now belongs to someone else.
    std::lock_guard lock(mu_);
    records.swap(startedProcesses_);
  }
  int count = 0;
  for (const auto& record : records)
    if (processes_.EndProcess(record)) ++count;
  if (count > 0)
    HtmlLog()->InfoWithFields("清理了残留的LibreOffice进程",
                              {{"processName", fp::Base(libreOfficePath_)}, {"count", count}});
  return count;
}

Status HtmlConverter::prepareProfile(const std::string& profileDir) {
  seedOrWarmProfile(profileDir);
  return keepProfileOffline(env_, profileDir);
}

void HtmlConverter::seedOrWarmProfile(const std::string& profileDir) {
  // A profile LibreOffice has written already (a retry) keeps its own settings.
  if (HasSettings(profileDir)) return;
  std::vector<ProfileFile> warm;
  {
    std::lock_guard lock(mu_);
    warm = warmProfile_;
  }
  if (warm.empty()) return seedProfile(env_, profileDir);
  Status s;
  for (const ProfileFile& f : warm) {
    const std::string path = fp::Join({profileDir, f.rel});
    s = f.dir ? env_.MkdirAll(path, 0700) : env_.WriteFile(path, f.data, 0600);
    if (!s) break;
  }
  if (!s) {
    HtmlLog()->WarnWithFields("预置LibreOffice配置失败", {{"path", profileDir}, {"error", s.error()}});
    if (!HasSettings(profileDir)) seedProfile(env_, profileDir);
  }
}

void HtmlConverter::keepWarmProfile(const std::string& profileDir) {
  {
    std::lock_guard lock(mu_);
    if (warmProfileTaken_) return;
    warmProfileTaken_ = true;
  }
  namespace fs = std::filesystem;
  std::vector<ProfileFile> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(profileDir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    const std::string rel = fs::relative(p, profileDir, ec).string();
    if (ec) break;
    const auto status = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_directory(status)) {
      files.push_back({rel, "", true});
    } else if (fs::is_regular_file(status) && p.filename() != ".lock") {
      auto data = env_.ReadFile(p.string());
      if (!data) return;
      files.push_back({rel, std::move(*data), false});
    }
  }
  if (ec || !HasSettings(profileDir)) return;  // the seed stays
  std::lock_guard lock(mu_);
  warmProfile_ = std::move(files);
}

void HtmlConverter::endLeftovers(const char* message) {
  if (const int n = killOrphanedProcesses(); n > 0) {
    HtmlLog()->WarnWithFields(message, {{"count", n}});
    clock_.SleepFor(timing_.orphan_wait);
  }
}

Status HtmlConverter::runLibreOfficeConvert(const std::string& src, const std::string& outDir,
                                            const std::string& profileDir) {
  const std::string ext = common::LowerAscii(fp::Ext(fp::Base(src)));
  const bool sheet = ext == ".xlsx" || ext == ".csv" || ext == ".ods" || ext == ".xls";
  return runLibreOfficeConvertTo(src, outDir, profileDir, sheet ? "html" : "html:HTML");
}

Status HtmlConverter::runLibreOfficeConvertTo(const std::string& src, const std::string& outDir,
                                              const std::string& profileDir, const std::string& format) {
  if (auto known = unexecutable()) return std::unexpected(*known);
  auto L = HtmlLog();
  // Absolute paths only: a name starting with "-" must not read as an option, and a URL
  // spelt with blanks or "#" would make LibreOffice wait for the time limit.
  const std::string profile_url = common::FileURL(AbsPath(profileDir));
  // A run that could reach the network does not start.
  if (Status offline = prepareProfile(profileDir); !offline) {
    L->ErrorWithFields("LibreOffice离线配置失败", {{"userInstallURI", profile_url}, {"error", offline.error()}});
    return std::unexpected(Error("LibreOffice离线配置失败: " + offline.error().message()));
  }
  const PlainOutputFolder output(env_, AbsPath(outDir));
  const std::vector<std::string> argv = {libreOfficePath_, "-env:UserInstallation=" + profile_url,
                                         "--headless", "--convert-to", format,
                                         "--outdir", output.path(), AbsPath(src)};
  L->InfoWithFields("执行LibreOffice转换命令", {{"command", proc::JoinCommandLine(argv)},
                                                {"docPath", src},
                                                {"outDir", outDir},
                                                {"userInstallURI", profile_url},
                                                {"timeout", timeout_}});
  // Its temporary folders ("lu….tmp") go to our scratch folder, which is removed with the
  // process or swept at the next start, not to the system's.
  const proc::RunResult r = processes_.RunCommand({argv, timeout_, {"TMPDIR=" + AbsPath(env_.ScratchRoot())}});
  if (!r.survivors.empty()) {
    std::lock_guard lock(mu_);
    startedProcesses_.insert(startedProcesses_.end(), r.survivors.begin(), r.survivors.end());
  }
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
    const std::string detail = !err.empty() ? err : !out.empty() ? out : SilentFailureDetail(r);
    Error failure(fmt::format("LibreOffice转换失败: {}, detail: {}", r.error->message(), detail), r.error->code());
    if (CannotExecute(libreOfficePath_, r)) {
      L->WarnWithFields("LibreOffice无法执行，此后的转换不再启动", {{"libreOfficePath", libreOfficePath_}, {"error", failure}});
      std::lock_guard lock(mu_);
      unexecutable_ = failure;
    }
    return std::unexpected(failure);
  }
  if (Status delivered = output.Deliver(); !delivered) {
    L->ErrorWithFields("LibreOffice输出移入目标目录失败", {{"outDir", outDir}, {"error", delivered.error()}});
    return std::unexpected(Error("LibreOffice转换失败: " + delivered.error().message()));
  }
  keepWarmProfile(profileDir);
  if (!out.empty() || !err.empty())
    L->InfoWithFields("LibreOffice转换输出", {{"stdout", truncateString(out, 500)},
                                              {"stderr", truncateString(err, 500)},
                                              {"duration", r.duration}});
  if (r.duration < timing_.short_run)
    L->WarnWithFields("LibreOffice转换耗时异常短，可能未实际完成转换",
                      {{"duration", r.duration}, {"docPath", src}, {"stdout", truncateString(out, 200)}});
  return {};
}

}  // namespace veltrane::service
