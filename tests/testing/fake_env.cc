#include "testing/fake_env.h"

namespace veltrane::testing {

common::process::RunResult FakeRunner::RunCommand(const common::process::Command& command) {
  {
    std::lock_guard lock(mu_);
    runs_.push_back(command.argv);
    peak_ = std::max(peak_, ++running_);
  }
  cv_.notify_all();
  common::process::RunResult r = handler_(command.argv);
  {
    std::lock_guard lock(mu_);
    --running_;
  }
  cv_.notify_all();
  return r;
}

std::vector<std::vector<std::string>> FakeRunner::Runs() const {
  std::lock_guard lock(mu_);
  return runs_;
}

int FakeRunner::Peak() const {
  std::lock_guard lock(mu_);
  return peak_;
}

bool FakeRunner::WaitRunning(int n, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return running_ >= n; });
}

bool FakeRunner::WaitStarted(std::size_t n, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return runs_.size() >= n; });
}

common::Result<std::string> FakeEnv::MakeUniqueDir(const std::string& parent, std::string_view prefix) {
  {
    std::lock_guard lock(mu_);
    if (unique_dir_error_) return std::unexpected(*unique_dir_error_);
  }
  return LinuxEnv::MakeUniqueDir(parent, prefix);
}

}  // namespace veltrane::testing
