/*
 * Turns a failure into a report, either as an error in the log or as a separate file under the
 * data folder. Both routes use the caller's stack text or take the current stack when none is
 * given. Exceptions are first reduced to text by FailureText. Of these functions only
 * LogPanicAndExit ends the process.
 */
#include "log/crash.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "common/clock.h"
#include "common/fatal_signal.h"
#include "common/file_util.h"
#include "common/filepath.h"
#include "common/stack_walk.h"
#include "log/log_format.h"
#include "log/logger.h"
#include "log/stack_frames.h"

namespace veltrane::log {

// The array limits the report to 128 frames.
std::string StackTrace() {
  void* frames[128];
  const int n = common::CallerStack(frames, 128);
  return FormatFrames(frames, n, 1);
}

int LiveThreadCount() { return common::signal_safe::ThreadCount(); }

// An empty stack is replaced by the stack of this call, so a caller reporting after unwinding has
// to pass the one it kept.
void Logger::LogPanic(std::string_view failure, std::string_view stack) {
  ErrorWithFields("程序发生panic崩溃", {{"panic", std::string(failure)},
                                        {"stack", stack.empty() ? StackTrace() : std::string(stack)},
                                        {"threads", LiveThreadCount()}});
  // Every line is written through at once, so there is nothing left to flush.
}

void Logger::LogPanicAndExit(std::string_view failure, std::string_view stack) {
  LogPanic(failure, stack);
  // _Exit need not flush stdio buffers, so they are written out first.
  std::fflush(nullptr);
  // Other threads may still run: leave without destroying what they use.
  std::_Exit(1);
}

void WriteCrashLog(const std::string& data_dir, std::string_view failure) {
  WriteCrashLog(data_dir, failure, StackTrace());
}

// Best effort: when the folder cannot be made nothing is written, and a failed write is ignored.
void WriteCrashLog(const std::string& data_dir, std::string_view failure, std::string_view stack) {
  const std::string dir = common::filepath::Join({data_dir, "logs"});
  if (!common::MkdirAll(dir, 0755)) return;
  // The machine's time: a crash is written outside any runtime, before one or after it is gone.
  const common::Time now = common::SystemClock().Now();
  std::string text(internal::kByteOrderMark);
  text += "=== 程序崩溃日志 ===\n";
  text += "时间: " + now.FormatDateTime() + "\n";
  text += "Panic: " + std::string(failure) + "\n";
  text += fmt::format("Threads: {}\n", LiveThreadCount());
  text += "\n=== 调用栈 ===\n";
  text += stack;
  (void)common::WriteFile(common::filepath::Join({dir, "crash_" + now.FormatFileStamp() + ".log"}),
                          text, 0644);
}

// Rethrowing is how the type behind the pointer is found. Handlers are tried in order, so the
// catch-all stays last. The text is returned as an own string and outlives the exception.
std::string FailureText(const std::exception_ptr& failure) {
  if (!failure) return "<nil>";
  try {
    std::rethrow_exception(failure);
  } catch (const common::Error& e) {
    return e.message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s != nullptr ? s : "<nil>";
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace veltrane::log
