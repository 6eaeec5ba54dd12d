// Structured logging: category views over a family that shares a ring of recent entries and
// four daily files (info, warn, error, all), plus per-project loggers and crash logs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "common/error.h"
#include "common/time.h"

namespace veltrane::log {

enum class LogLevel : int { Debug = 0, Info = 1, Warn = 2, Error = 3 };

// "DEBUG", "INFO", "WARN", "ERROR"; "UNKNOWN" for any other value.
std::string_view LevelName(LogLevel level);

// One named value of an entry; its text form is the %v form of its kind.
class FieldValue {
 public:
  using Value = std::variant<std::string, std::int64_t, std::uint64_t, double, bool,
                             std::vector<std::string>, common::Duration>;

  FieldValue(std::string v) : value_(std::move(v)) {}
  FieldValue(std::string_view v) : value_(std::string(v)) {}
  FieldValue(const char* v) : value_(std::string(v != nullptr ? v : "<nil>")) {}
  FieldValue(bool v) : value_(v) {}
  FieldValue(double v) : value_(v) {}
  FieldValue(float v) : value_(static_cast<double>(v)) {}
  template <typename T>
    requires(std::is_integral_v<T> && std::is_signed_v<T>)
  FieldValue(T v) : value_(static_cast<std::int64_t>(v)) {}
  template <typename T>
    requires(std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
  FieldValue(T v) : value_(static_cast<std::uint64_t>(v)) {}
  FieldValue(std::vector<std::string> v) : value_(std::move(v)) {}
  FieldValue(const common::Error& e) : value_(e.message()) {}
  template <typename Rep, typename Period>
  FieldValue(std::chrono::duration<Rep, Period> d)
      : value_(std::chrono::duration_cast<common::Duration>(d)) {}

  // The %v text: text unchanged, integers in decimal, shortest floats, "[a b]" lists.
  std::string ToString() const;
  const Value& value() const { return value_; }

 private:
  Value value_;
};

using Fields = std::map<std::string, FieldValue>;

struct LogEntry {
  common::Time Timestamp;
  std::string Level;
  std::string Category;
  std::string Message;
  Fields fields;  // "fields", left out of JSON when empty
};

class LoggerFamily;  // the ring, its lock and the four files shared by a family's views

class Logger {
 public:
  Logger(std::shared_ptr<LoggerFamily> family, std::string category, LogLevel level);

  std::shared_ptr<Logger> WithCategory(std::string_view category) const;
  void SetLevel(LogLevel level) { level_.store(static_cast<int>(level), std::memory_order_relaxed); }
  LogLevel GetLevel() const { return static_cast<LogLevel>(level_.load(std::memory_order_relaxed)); }
  bool Enabled(LogLevel level) const {
    return static_cast<int>(level) >= level_.load(std::memory_order_relaxed);
  }
  const std::string& Category() const { return category_; }

  // The level is checked inline so that a filtered entry costs one atomic load.
  void Debug(std::string_view message) { LogIf(LogLevel::Debug, message, nullptr); }
  void Info(std::string_view message) { LogIf(LogLevel::Info, message, nullptr); }
  void Warn(std::string_view message) { LogIf(LogLevel::Warn, message, nullptr); }
  void Error(std::string_view message) { LogIf(LogLevel::Error, message, nullptr); }
  void DebugWithFields(std::string_view message, const Fields& f) { LogIf(LogLevel::Debug, message, &f); }
  void InfoWithFields(std::string_view message, const Fields& f) { LogIf(LogLevel::Info, message, &f); }
  void WarnWithFields(std::string_view message, const Fields& f) { LogIf(LogLevel::Warn, message, &f); }
  void ErrorWithFields(std::string_view message, const Fields& f) { LogIf(LogLevel::Error, message, &f); }

  // Formatted entries (fmt syntax); nothing is formatted when the level is filtered out.
  template <typename... Args>
  void Debugf(fmt::format_string<Args...> f, Args&&... args) {
    if (Enabled(LogLevel::Debug)) LogOwned(LogLevel::Debug, fmt::format(f, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void Infof(fmt::format_string<Args...> f, Args&&... args) {
    if (Enabled(LogLevel::Info)) LogOwned(LogLevel::Info, fmt::format(f, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void Warnf(fmt::format_string<Args...> f, Args&&... args) {
    if (Enabled(LogLevel::Warn)) LogOwned(LogLevel::Warn, fmt::format(f, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void Errorf(fmt::format_string<Args...> f, Args&&... args) {
    if (Enabled(LogLevel::Error)) LogOwned(LogLevel::Error, fmt::format(f, std::forward<Args>(args)...));
  }

  // Newest first; n <= 0 or n past the ring's count gives all.
  std::vector<LogEntry> GetRecentEntries(int n) const;
  // Newest first, exact category, at most n; n <= 0 gives none.
  std::vector<LogEntry> GetEntriesByCategory(std::string_view category, int n) const;
  void ClearEntries();
  // Closes the family's files; entries still reach the ring and the console afterwards.
  common::Status Close();

  // An ERROR entry "程序发生panic崩溃" with the fields "panic" (the failure), "stack" and
  // "threads" (the live thread count). The stack is the failure's where the caller has it, else
  // the calling thread's.
  void LogPanic(std::string_view failure, std::string_view stack = {});
  [[noreturn]] void LogPanicAndExit(std::string_view failure, std::string_view stack = {});

  const std::shared_ptr<LoggerFamily>& family() const { return family_; }

 private:
  void LogIf(LogLevel level, std::string_view message, const Fields* fields) {
    if (Enabled(level)) Log(level, message, fields);
  }
  void Log(LogLevel level, std::string_view message, const Fields* fields);
  void LogOwned(LogLevel level, std::string&& message);
  void Record(LogLevel level, std::string message, const Fields* fields);

  std::shared_ptr<LoggerFamily> family_;
  std::string category_;
  std::atomic<int> level_;
};

using LoggerPtr = std::shared_ptr<Logger>;

// Opens the global files in <dataDir>/logs once per process; later calls do nothing.
common::Status InitLogger(const std::string& data_dir);
// The global logger, or the fallback logger (ring and console only) before InitLogger.
LoggerPtr GetLogger();
// The cached logger of a project, writing to <dataDir>/<projectID>/logs; the global logger
// when it cannot be made; GetLogger() for an empty identifier.
LoggerPtr GetProjectLogger(const std::string& project_id);
void CloseProjectLogger(const std::string& project_id);
void CloseAllProjectLoggers();

template <typename... Args>
void Debugf(fmt::format_string<Args...> f, Args&&... args) {
  GetLogger()->Debugf(f, std::forward<Args>(args)...);
}
inline void Info(std::string_view message) { GetLogger()->Info(message); }
inline void InfoWithFields(std::string_view message, const Fields& f) { GetLogger()->InfoWithFields(message, f); }
inline std::vector<LogEntry> GetRecentEntries(int n) { return GetLogger()->GetRecentEntries(n); }

// Writes <dataDir>/logs/crash_YYYYMMDD_HHMMSS.log; failures are ignored. The stack is the
// calling thread's unless the failure's own is given.
void WriteCrashLog(const std::string& data_dir, std::string_view failure);
void WriteCrashLog(const std::string& data_dir, std::string_view failure, std::string_view stack);

// The text of a caught failure for LogPanic and WriteCrashLog: an error or exception by its
// message, a thrown text unchanged, anything else "unknown exception".
std::string FailureText(const std::exception_ptr& failure);

}  // namespace veltrane::log
