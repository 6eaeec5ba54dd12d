#include "log/logger.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "common/console.h"
#include "common/file_util.h"
#include "common/filepath.h"
#include "log/log_format.h"
#include "log/logger_family.h"
#include "log/logger_testing.h"

namespace veltrane::log {
namespace {

void WriteConsole(std::string_view line) { (void)common::WriteConsole(common::ConsoleTarget::kStderr, line); }

struct ProjectSlot {
  LoggerPtr logger;
  bool serves_global;  // the global logger stands in; it is never closed from here
};

// Process-wide state. It is never destroyed, so threads still logging during exit are safe.
struct GlobalState {
  // Held for the whole of InitLogger, so that a concurrent second call waits for the first.
  std::mutex init_mu;
  bool init_done = false;
  std::mutex data_dir_mu;
  std::optional<std::string> data_dir;

  // The installed logger. Installed loggers stay alive in `owners` for the whole process,
  // which lets GetLogger hand out pointers without touching a reference count.
  std::atomic<Logger*> current{nullptr};
  std::mutex install_mu;
  Logger* fallback = nullptr;
  std::vector<LoggerPtr> owners;

  std::mutex project_mu;
  std::map<std::string, ProjectSlot, std::less<>> projects;
};

GlobalState& State() {
  static GlobalState* state = new GlobalState;
  return *state;
}

std::optional<std::string> RememberedDataDir() {
  GlobalState& s = State();
  std::lock_guard lock(s.data_dir_mu);
  return s.data_dir;
}

// Opens info, warn, error and all files in `dir` for today's date on `clock`; on failure the
// files opened so far are closed again.
common::Result<LoggerFamily::Writers> OpenDailyFiles(const std::string& dir, common::Clock& clock) {
  static constexpr std::string_view kNames[] = {"info", "warn", "error", "all"};
  const std::string date = clock.Now().FormatCompactDate();
  LoggerFamily::Writers writers;
  for (std::size_t i = 0; i < writers.size(); ++i) {
    const std::string name = std::string(kNames[i]) + "_" + date + ".log";
    auto w = internal::LogWriter::Open(common::filepath::Join({dir, name}));
    if (!w) {
      return FailWrap("创建" + std::string(kNames[i]) + "日志文件失败", w.error());
    }
    writers[i] = std::move(*w);
  }
  return writers;
}

LoggerPtr NonOwning(Logger* logger) { return LoggerPtr(LoggerPtr(), logger); }

// A project identifier must name one folder below the data folder.
bool IsFolderName(std::string_view id) {
  return !id.empty() && id != "." && id != ".." &&
         id.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

}  // namespace

Logger::Logger(std::shared_ptr<LoggerFamily> family, std::string category, LogLevel level)
    : family_(std::move(family)), category_(std::move(category)), level_(static_cast<int>(level)) {}

std::shared_ptr<Logger> Logger::WithCategory(std::string_view category) const {
  return std::make_shared<Logger>(family_, std::string(category), GetLevel());
}

void Logger::Log(LogLevel level, std::string_view message, const Fields* fields) {
  Record(level, std::string(message), fields);
}

void Logger::LogOwned(LogLevel level, std::string&& message) {
  Record(level, std::move(message), nullptr);
}

void Logger::Record(LogLevel level, std::string message, const Fields* fields) {
  if (!Enabled(level)) return;
  LogEntry entry{family_->clock().Now(), std::string(LevelName(level)), category_, std::move(message),
                 fields != nullptr ? *fields : Fields{}};
  // Both lines are built before any lock is taken.
  const std::string line = internal::FormatFileLine(entry);
  const std::string echo = internal::FormatConsoleLine(entry);
  family_->Append(std::move(entry));
  family_->WriteLine(level, line);
  WriteConsole(echo);
}

std::vector<LogEntry> Logger::GetRecentEntries(int n) const { return family_->Recent(n); }

std::vector<LogEntry> Logger::GetEntriesByCategory(std::string_view category, int n) const {
  return family_->ByCategory(category, n);
}

void Logger::ClearEntries() { family_->Clear(); }

common::Status Logger::Close() { return family_->Close(); }

common::Status InitLogger(const std::string& data_dir) {
  GlobalState& s = State();
  std::lock_guard init_lock(s.init_mu);
  if (s.init_done) return {};
  s.init_done = true;
  {
    std::lock_guard lock(s.data_dir_mu);
    s.data_dir = data_dir;
  }
  const std::string dir = common::filepath::Join({data_dir, "logs"});
  if (auto made = common::MkdirAll(dir, 0755); !made) return made;
  // The machine's clock, not a runtime's: the logger runs before and after any runtime, and its
  // daily files follow the machine's date.
  common::Clock& clock = common::SystemClock();
  auto writers = OpenDailyFiles(dir, clock);
  if (!writers) return std::unexpected(writers.error());

  auto family = std::make_shared<LoggerFamily>(kRingSize, std::move(*writers), clock);
  auto logger = std::make_shared<Logger>(family, "APP", LogLevel::Info);
  {
    std::lock_guard lock(s.install_mu);
    s.owners.push_back(logger);
    s.current.store(logger.get(), std::memory_order_release);
  }
  family->WriteToAll("\n=== 日志系统启动 [" + clock.Now().FormatDateTime() + "] ===\n");
  return {};
}

LoggerPtr GetLogger() {
  GlobalState& s = State();
  if (Logger* p = s.current.load(std::memory_order_acquire)) return NonOwning(p);
  std::lock_guard lock(s.install_mu);
  if (Logger* p = s.current.load(std::memory_order_acquire)) return NonOwning(p);
  if (s.fallback == nullptr) {
    auto family = std::make_shared<LoggerFamily>(kFallbackRingSize, LoggerFamily::Writers{}, common::SystemClock());
    auto logger = std::make_shared<Logger>(family, "APP", LogLevel::Info);
    s.owners.push_back(logger);
    s.fallback = logger.get();
  }
  s.current.store(s.fallback, std::memory_order_release);
  return NonOwning(s.fallback);
}

LoggerPtr GetProjectLogger(const std::string& project_id) {
  if (project_id.empty()) return GetLogger();
  GlobalState& s = State();
  std::lock_guard lock(s.project_mu);
  if (auto it = s.projects.find(project_id); it != s.projects.end()) return it->second.logger;

  ProjectSlot slot{nullptr, true};
  const std::optional<std::string> data_dir = RememberedDataDir();
  if (data_dir && !data_dir->empty() && IsFolderName(project_id)) {
    const std::string dir = common::filepath::Join({*data_dir, project_id, "logs"});
    if (common::MkdirAll(dir, 0755)) {
      common::Clock& clock = common::SystemClock();  // the machine's, as the global logger's
      if (auto writers = OpenDailyFiles(dir, clock)) {
        auto family = std::make_shared<LoggerFamily>(kRingSize, std::move(*writers), clock);
        slot = {std::make_shared<Logger>(family, "PROJECT", LogLevel::Info), false};
      }
    }
  }
  if (!slot.logger) slot.logger = GetLogger();
  s.projects.emplace(project_id, slot);
  return slot.logger;
}

void CloseProjectLogger(const std::string& project_id) {
  if (project_id.empty()) return;
  GlobalState& s = State();
  std::lock_guard lock(s.project_mu);
  auto it = s.projects.find(project_id);
  if (it == s.projects.end()) return;
  if (!it->second.serves_global) (void)it->second.logger->Close();
  s.projects.erase(it);
}

void CloseAllProjectLoggers() {
  GlobalState& s = State();
  std::lock_guard lock(s.project_mu);
  for (auto& [id, slot] : s.projects) {
    if (!slot.serves_global) (void)slot.logger->Close();
  }
  s.projects.clear();
}

namespace testing {

void ResetLoggingForTest() {
  CloseAllProjectLoggers();
  GlobalState& s = State();
  {
    std::lock_guard lock(s.install_mu);
    // Old loggers stay alive (callers may still hold them) but give up their files and entries.
    for (const auto& owner : s.owners) {
      (void)owner->Close();
      owner->ClearEntries();
    }
    s.current.store(nullptr, std::memory_order_release);
    s.fallback = nullptr;
  }
  std::lock_guard init_lock(s.init_mu);
  s.init_done = false;
  std::lock_guard lock(s.data_dir_mu);
  s.data_dir.reset();
}

}  // namespace testing
}  // namespace veltrane::log
