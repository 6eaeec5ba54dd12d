#include "log/crash.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "common/file_util.h"
#include "common/filepath.h"
#include "log/log_format.h"
#include "log/logger.h"

namespace veltrane::log {
namespace {

// backtrace_symbols gives "module(mangled+0x1f) [0x...]"; the mangled name is made readable.
std::string ReadableFrame(std::string_view frame) {
  const std::size_t open = frame.find('(');
  const std::size_t plus = frame.find('+', open == std::string_view::npos ? 0 : open);
  if (open == std::string_view::npos || plus == std::string_view::npos || plus == open + 1) {
    return std::string(frame);
  }
  const std::string mangled(frame.substr(open + 1, plus - open - 1));
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
  if (status != 0 || !name) return std::string(frame);
  return std::string(frame.substr(0, open + 1)) + name.get() + std::string(frame.substr(plus));
}

}  // namespace

std::string StackTrace() {
  void* frames[128];
  const int n = ::backtrace(frames, 128);
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, n), &std::free);
  std::string out;
  for (int i = 1; i < n; ++i) {
    out += fmt::format("#{} ", i - 1);
    if (symbols) {
      out += ReadableFrame(symbols.get()[i]);
    } else {
      out += fmt::format("{}", frames[i]);
    }
    out += '\n';
  }
  return out;
}

int LiveThreadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) {
      const int n = std::atoi(line.c_str() + 8);
      return n > 0 ? n : 1;
    }
  }
  return 1;
}

void Logger::LogPanic(std::string_view failure) {
  ErrorWithFields("程序发生panic崩溃", {{"panic", std::string(failure)},
                                        {"stack", StackTrace()},
                                        {"threads", LiveThreadCount()}});
  // Every line is written through at once, so there is nothing left to flush.
}

void Logger::LogPanicAndExit(std::string_view failure) {
  LogPanic(failure);
  std::fflush(nullptr);
  // Other threads may still run: leave without destroying what they use.
  std::_Exit(1);
}

void WriteCrashLog(const std::string& data_dir, std::string_view failure) {
  const std::string dir = common::filepath::Join({data_dir, "logs"});
  if (!common::MkdirAll(dir, 0755)) return;
  const common::Time now = common::Time::Now();
  std::string text(internal::kByteOrderMark);
  text += "=== 程序崩溃日志 ===\n";
  text += "时间: " + now.FormatDateTime() + "\n";
  text += "Panic: " + std::string(failure) + "\n";
  text += fmt::format("Threads: {}\n", LiveThreadCount());
  text += "\n=== 调用栈 ===\n";
  text += StackTrace();
  (void)common::WriteFile(common::filepath::Join({dir, "crash_" + now.FormatFileStamp() + ".log"}),
                          text, 0644);
}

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
