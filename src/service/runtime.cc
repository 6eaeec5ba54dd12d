#include "service/runtime.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "check/text_check_engine.h"
#include "common/clock.h"
#include "common/file_util.h"
#include "common/filepath.h"
#include "common/process/child_process.h"
#include "index/inverted_index.h"
#include "log/logger.h"
#include "parser/file_type.h"
#include "service/background_jobs.h"
#include "service/convert/delayed_removal.h"
#include "service/process_scratch.h"
#include "service/project_layout.h"
#include "service/stored_images.h"
#include "storage/open_sequence.h"

namespace veltrane::service {
namespace {

constexpr int kWorkerPoolSize = 4;
constexpr int kMaxConcurrentTasks = 8;

// Each document's parse is one task, and its preview conversion runs inside it: on a machine
// with more cores the workers are as many as the cores, so that every core can convert one.
int WorkerPoolSize() {
  return std::max(kWorkerPoolSize, static_cast<int>(std::thread::hardware_concurrency()));
}
constexpr auto kResultRetention = std::chrono::minutes(30);

void Call(const std::function<void()>& hook) {
  if (hook) hook();
}

// Conversion folders and project folders due for removal go now, not with the process. The
// desktop waits for them only until `until`: what a deleted project's removal leaves lies in the
// scratch folder, which the next start sweeps. Returns whether every removal ended.
bool DrainPendingRemovals(DelayedRemover& removals, BackgroundJobs& jobs, RuntimeKind kind,
                          std::chrono::steady_clock::time_point until) {
  if (kind != RuntimeKind::kDesktop) {
    removals.Drain();
    jobs.Drain();
    return true;
  }
  const bool removed = removals.DrainUntil(until);
  return jobs.DrainUntil(until) && removed;
}

}  // namespace

Runtime::Runtime(std::string data_dir, RuntimeKind kind, RuntimeHooks hooks)
    : data_dir_(std::move(data_dir)),
      kind_(kind),
      hooks_(std::move(hooks)),
      env_(hooks_.env ? hooks_.env : &common::SystemEnv()) {
  removals = std::make_shared<DelayedRemover>(*env_);
}

// Everything stays open until Close: the faces decide when, and a process that ends without
// it (a start-up failure of the command line) leaves the rest to the operating system. The
// removals a bounded close left run now, while the clock they wait on is still there: a face's
// converters may keep the remover longer than the runtime.
Runtime::~Runtime() {
  if (removals) removals->Drain();
}

void Runtime::Register(std::string name, std::function<void()> step) {
  steps_.push_back(Step{std::move(name), std::move(step)});
}

std::vector<std::string> Runtime::ShutdownSteps() const {
  std::vector<std::string> names;
  names.reserve(steps_.size());
  for (const Step& s : steps_) names.push_back(s.name);
  return names;
}

void Runtime::Close() {
  if (closed_) return;
  closed_ = true;
  close_started_ = env_->clock().SteadyNow();
  // The desktop logs each step's start and length, so that a close that overruns shows where
  // it is; the command line's standard error carries its own output and stays as it was.
  auto L = kind_ == RuntimeKind::kDesktop ? log::GetLogger()->WithCategory("RUNTIME") : nullptr;
  for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) {
    if (hooks_.on_shutdown_step) hooks_.on_shutdown_step(it->name);
    if (L) L->InfoWithFields("关闭步骤开始", {{"step", it->name}});
    const common::Stopwatch started;
    it->run();
    if (L) L->InfoWithFields("关闭步骤结束", {{"step", it->name}, {"duration_ms", common::MsSince(started)}});
  }
}

void Runtime::MakeReportService() {
  // Only the desktop files a project's reports in the project's own folder; reports in the
  // global folder still show the pictures stored with the documents.
  ReportDataDirs dirs;
  if (kind_ == RuntimeKind::kDesktop) {
    dirs.dataDir = data_dir_;
  } else {
    dirs.pictureDataDir = data_dir_;
  }
  reportService = NewReportService(*env_, GlobalReportDir(data_dir_), reportStore, NewReportPdfConverter(*env_, removals),
                                   std::move(dirs), imageCrypto);
}

void Runtime::MakeFilterService() { biddingFilterService = NewBiddingFilterService(StoreDocSource(documentStore)); }

common::Status Runtime::Open() {
  // A runtime closed earlier in this process refused new child processes.
  common::process::SetRefuseNewChildren(false);
  if (auto made = env_->MkdirAll(data_dir_, 0755); !made) return common::FailWrap("创建数据目录失败", made.error());
  Call(hooks_.after_data_dir);

  Call(hooks_.before_logger);
  if (auto logger = log::InitLogger(data_dir_); !logger) return common::FailWrap("初始化日志模块失败", logger.error());
  Register("Logger.Close", [] { (void)log::GetLogger()->Close(); });
  if (kind_ == RuntimeKind::kDesktop) Register("CloseAllProjectLoggers", [] { log::CloseAllProjectLoggers(); });
  Call(hooks_.after_logger);

  // The process's scratch folder outlives the database: files in it may be open until then.
  if (auto claimed = ClaimScratchFolder(data_dir_, *env_); !claimed) return claimed;
  Register("ReleaseScratchFolder", [this] {
    // Workers left running may still write there; a removal the close cut off runs there still.
    if (!threads_left_behind_)
      ReleaseScratchFolder(removals_left_ ? ScratchRelease::kLeaveForNextStart : ScratchRelease::kRemove);
  });

  auto opened = storage::OpenStorage(data_dir_, kind_, env_->clock());
  if (!opened) return std::unexpected(opened.error());
  db = opened->db;
  Register("DB.Close", [this] { (void)db->Close(); });
  projectStore = opened->projects;
  documentStore = opened->documents;
  reportStore = opened->reports;
  imageCrypto = opened->imageCrypto;
  // Parses that a process gone since left unfinished will never finish; the desktop parses
  // the ones it can again, once its services are made.
  if (kind_ == RuntimeKind::kCommandLine) (void)RecoverInterruptedParses(*documentStore, data_dir_, *env_);

  auto made_scheduler =
      core::NewTaskScheduler(WorkerPoolSize(), std::max(kMaxConcurrentTasks, WorkerPoolSize()), {}, env_->clock());
  if (auto s = made_scheduler->Start(); !s) return common::FailWrap("启动调度器失败", s.error());
  scheduler = std::move(made_scheduler);
  Register("TaskScheduler.Stop", [this] {
    // The desktop's stop waits only for what is left of its shut-down time.
    const bool desktop = kind_ == RuntimeKind::kDesktop;
    auto stopped = desktop ? scheduler->StopWithin(ShutdownDeadline() - kShutdownReserve - env_->clock().SteadyNow())
                           : scheduler->Stop();
    // Parses that did not end are parsed again at the next start.
    if (desktop && docService) docService->LeaveUnfinishedForNextStart();
    // A worker busy past the stop wait keeps running; the process must not unwind under it.
    if (!stopped && stopped.error().Is(common::ErrorCode::kDeadlineExceeded)) {
      threads_left_behind_ = true;
      // The process ends without them: whatever they run must not outlive it.
      common::process::EndAllChildren();
      return;
    }
    // Tasks that ended during the stop may have queued removals of their own.
    removals_left_ = !DrainPendingRemovals(*removals, *backgroundJobs, kind_, ShutdownDeadline() - kShutdownReserve);
    if (removals_left_) log::GetLogger()->WithCategory("RUNTIME")->Warn("关闭时仍有文件夹未删除完，留待下次启动清理");
  });

  auto detector = std::make_shared<parser::Detector>();
  auto textEngine = std::make_shared<const check::TextCheckEngine>(check::NewTextCheckEngine(check::DefaultTextCheckConfig()));
  imageEngine = std::make_shared<imagecheck::ImageCheckEngine>(
      imagecheck::NewImageCheckEngine(imagecheck::DefaultImageCheckConfig()));
  auto featureIndex = std::make_shared<index::InvertedIndex>();

  // The two faces make the report service at different points (its converter's discovery
  // logs); the order is kept so that their logs read the same as before.
  if (kind_ == RuntimeKind::kDesktop) MakeReportService();
  MakeFilterService();
  projectService =
      std::make_shared<ProjectService>(projectStore, documentStore, data_dir_, backgroundJobs, *env_);
  DocumentServiceParts docParts{.imageEngine = imageEngine};
  if (hooks_.make_html_converter) docParts.htmlConverter = hooks_.make_html_converter(*env_, removals);
  docService = NewDocumentService(detector, documentStore, scheduler, data_dir_, backgroundJobs, imageCrypto,
                                  removals, *env_, std::move(docParts));

  CheckServiceParts checkParts{
      .imageEngine = imageEngine,
      .biddingFilter = biddingFilterService,
      .invertedIndex = std::move(featureIndex),
      // Pictures imported by an earlier process are in the project folder, not in this one's index.
      .storedPictures =
          [env = env_, dataDir = data_dir_, crypto = imageCrypto](const std::string& projectID,
                                                                  const std::string& docID) {
            return ReadStoredImages({env, StoredImagesDir(dataDir, projectID), crypto}, docID);
          },
  };
  checkService = hooks_.make_check_service
                     ? hooks_.make_check_service(textEngine, scheduler, env_->clock(), std::move(checkParts))
                     : NewCheckService(textEngine, scheduler, env_->clock(), std::move(checkParts));
  Register("CheckService.Close", [this] { checkService->Close(); });
  checkService->SetCleanupDelay(kResultRetention);
  if (kind_ == RuntimeKind::kCommandLine) MakeReportService();

  if (kind_ == RuntimeKind::kDesktop) {
    (void)RecoverInterruptedParses(*documentStore, data_dir_, *env_,
                                   [this](const document::Document& doc, const std::string& projectID) {
                                     return docService->ParseAgain(doc, projectID).has_value();
                                   });
  }

  // Runs first at shut-down: a parse still blocked on a conversion gets its answer now instead
  // of at the conversion's time limit.
  Register("EndChildren", [this] {
    if (kind_ == RuntimeKind::kDesktop) {
      // The window is closed and the whole shut-down keeps to its limit: queued parses wait
      // for the next start, running ones get a third of the time to end, and what the
      // children's end cuts off is parsed again at the next start too.
      docService->BeginClose();
      scheduler->Hold();
      (void)scheduler->WaitRunningEnd(core::kTaskTypeParse, close_started_ + shutdown_limit_ / 3);
      common::process::SetRefuseNewChildren(true);
    } else {
      // Accepted parses (and the conversions they run) finish, within the stop wait, first;
      // a conversion started after this, the scheduler's stop waits for.
      (void)scheduler->WaitIdle(core::kTaskTypeParse);
    }
    common::process::EndAllChildren();
    // Within the parses' third too: the scheduler's stop must not lose its time to a removal.
    (void)DrainPendingRemovals(*removals, *backgroundJobs, kind_, close_started_ + shutdown_limit_ / 3);
  });
  return {};
}

common::Clock::SteadyPoint Runtime::ShutdownDeadline() const { return close_started_ + shutdown_limit_; }

}  // namespace veltrane::service
