// Start-up and shut-down of the command line: the data folder, the logger, the encrypted
// database with its stores and the task scheduler, closed again in reverse order.
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "cli/cli_app.h"
#include "common/file_util.h"
#include "common/filepath.h"
#include "common/process/child_process.h"
#include "log/logger.h"
#include "parser/file_type.h"
#include "service/background_jobs.h"
#include "service/delayed_removal.h"
#include "service/process_scratch.h"
#include "storage/open_sequence.h"

namespace veltrane::cli {
namespace {

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

constexpr int kDefaultParseTimeoutSeconds = 60;
constexpr int kWorkerPoolSize = 4;
constexpr int kMaxConcurrentTasks = 8;

}  // namespace

std::string ExecutableDir() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return "";
  return common::filepath::Dir(std::string_view(buf, static_cast<std::size_t>(n)));
}

std::string getDefaultDataDir() {
  if (const char* env = std::getenv("VELTRANE_DATA"); env != nullptr && *env != '\0') return env;
  const std::string exe_dir = ExecutableDir();
  if (!exe_dir.empty()) return common::filepath::Join({exe_dir, "data"});
  return "./data";
}

int loadParseTimeout(const std::string& exe_dir) {
  auto text = common::ReadFile(common::filepath::Join({exe_dir, "config", "settings.json"}));
  if (!text) return kDefaultParseTimeoutSeconds;
  // A byte-order mark is not JSON; the desktop's reader refuses it too.
  if (text->starts_with("\xEF\xBB\xBF")) return kDefaultParseTimeoutSeconds;
  const auto doc = nlohmann::ordered_json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !(doc.is_object() || doc.is_null())) return kDefaultParseTimeoutSeconds;
  std::int64_t value = 0;
  if (doc.is_object()) {
    // Keys match without regard to case; of several spellings the last one wins.
    for (const auto& [key, v] : doc.items()) {
      if (!EqualFoldAscii(key, "parseTimeoutSeconds")) continue;
      if (v.is_null()) continue;
      if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return kDefaultParseTimeoutSeconds;
        value = static_cast<std::int64_t>(v.get<std::uint64_t>());
      } else if (v.is_number_integer()) {
        value = v.get<std::int64_t>();
      } else {
        return kDefaultParseTimeoutSeconds;  // a float, text or structure does not decode
      }
    }
  }
  if (value <= 0) return kDefaultParseTimeoutSeconds;
  // Waits are computed in nanoseconds; a century is as good as forever.
  constexpr std::int64_t kMax = 100LL * 365 * 24 * 3600;
  return static_cast<int>(std::min<std::int64_t>(value, std::min<std::int64_t>(kMax, INT_MAX)));
}

common::Status CLIApp::initServices() {
  if (auto made = common::MkdirAll(dataDir_, 0755); !made) return common::FailWrap("创建数据目录失败", made.error());
  if (auto logger = log::InitLogger(dataDir_); !logger) return common::FailWrap("初始化日志模块失败", logger.error());

  auto opened = storage::OpenStorage(dataDir_, storage::StartupRoot::kCommandLine);
  if (!opened) return std::unexpected(opened.error());
  db_ = opened->db;
  projectStore_ = opened->projects;
  documentStore_ = opened->documents;
  reportStore_ = opened->reports;
  if (auto s = service::ClaimScratchFolder(dataDir_); !s) return s;
  (void)service::RecoverInterruptedParses(*documentStore_, dataDir_);

  auto scheduler = core::NewTaskScheduler(kWorkerPoolSize, kMaxConcurrentTasks);
  if (auto s = scheduler->Start(); !s) return common::FailWrap("启动调度器失败", s.error());
  scheduler_ = std::move(scheduler);

  auto detector = std::make_shared<parser::Detector>();
  auto textEngine = std::make_shared<const check::TextCheckEngine>(check::NewTextCheckEngine(check::DefaultTextCheckConfig()));
  auto imageEngine = std::make_shared<imagecheck::ImageCheckEngine>(
      imagecheck::NewImageCheckEngine(imagecheck::DefaultImageCheckConfig()));
  auto filter = service::NewBiddingFilterService(service::StoreDocSource(documentStore_));

  projectService_ = std::make_shared<service::ProjectService>(projectStore_, documentStore_, dataDir_);
  docService_ = service::NewDocumentService(detector, documentStore_, scheduler_, dataDir_);

  checkService_ = service::NewCheckService(textEngine, scheduler_);
  checkService_->SetImageCheckEngine(imageEngine);
  checkService_->SetImageCheckEnabled(true);
  checkService_->SetCleanupDelay(std::chrono::minutes(30));
  docService_->SetImageCheckEngine(imageEngine);
  checkService_->SetBiddingFilterService(filter);

  // No data folder of its own: every report of the command line lies in the global folder.
  reportService_ = service::NewReportService(common::filepath::Join({dataDir_, "reports"}), reportStore_);
  reportService_->SetPictureDataDir(dataDir_);
  return {};
}

void CLIApp::cleanup() {
  // Accepted parses (and the conversions they run) finish before anything is ended.
  if (scheduler_) (void)scheduler_->WaitIdle(core::kTaskTypeParse);
  // Children first: a parse blocked on a conversion gets its answer now instead of at the
  // conversion's time limit. A conversion it starts after this, the scheduler's stop waits for.
  common::process::EndAllChildren();
  // Conversion folders and project folders due for removal go now, not with the process.
  service::DelayedRemover::Instance().Drain();
  service::BackgroundJobs::Instance().Drain();
  // Comparison timers hold no data worth keeping; stop them before the workers go.
  if (checkService_) checkService_->Close();
  if (scheduler_) {
    // A worker busy past the stop wait keeps running; the process must not unwind under it.
    if (auto s = scheduler_->Stop(); !s && s.error().Is(common::ErrorCode::kDeadlineExceeded)) {
      threads_left_behind_ = true;
      // The process ends without them: whatever they run must not outlive it.
      common::process::EndAllChildren();
    }
    // Tasks that ended during the stop may have queued removals of their own.
    if (!threads_left_behind_) {
      service::DelayedRemover::Instance().Drain();
      service::BackgroundJobs::Instance().Drain();
    }
  }
  if (db_) (void)db_->Close();
  if (!threads_left_behind_) service::ReleaseScratchFolder();
  (void)log::GetLogger()->Close();
}

}  // namespace veltrane::cli
