// Start-up and shut-down of the command line over the shared composition, and the parse
// time-out it reads from the desktop's settings file.
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "cli/cli_app.h"
#include "common/file_util.h"
#include "common/filepath.h"
#include "service/runtime.h"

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
  runtime_ = std::make_unique<service::Runtime>(dataDir_, service::RuntimeKind::kCommandLine);
  if (auto opened = runtime_->Open(); !opened) return opened;
  projectService_ = runtime_->projectService;
  docService_ = runtime_->docService;
  checkService_ = runtime_->checkService;
  reportService_ = runtime_->reportService;
  return {};
}

void CLIApp::cleanup() {
  if (!runtime_) return;
  runtime_->Close();
  threads_left_behind_ = runtime_->LeftThreadsBehind();
}

}  // namespace veltrane::cli
