#include "cli/import_progress.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include <fmt/format.h>

#include "common/filepath.h"

namespace veltrane::cli {
namespace {

// One write per line: lines from workers and the logger's echo interleave but never tear.
void WriteStderrLine(std::string_view line) {
  while (!line.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

service::ImportProgressCallback TenderImportPrinter() {
  return [](const std::string& stage, int percent, const std::string& message, std::int64_t words,
            std::int64_t images) {
    WriteStderrLine(fmt::format("  [{}%] {} - {} (字数:{}, 图片:{})\n", percent, stage, message,
                                words, images));
  };
}

service::ImportProgressCallback BidImportPrinter(const std::string& path) {
  return [name = common::filepath::Base(path)](const std::string& stage, int percent,
                                               const std::string& message, std::int64_t,
                                               std::int64_t) {
    WriteStderrLine(fmt::format("  [{}] [{}%] {} - {}\n", name, percent, stage, message));
  };
}

}  // namespace veltrane::cli
