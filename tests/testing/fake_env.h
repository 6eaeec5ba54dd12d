// The platform for tests: a clock that stands still until the test moves it, child processes
// that go to the test's runner (the machine's unless one is set), the real file system, and
// temporary folders whose making can be made to fail.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/env.h"

namespace veltrane::testing {

// A process runner standing in for LibreOffice and the browser: each run goes to the test's
// handler, which may write what the program would have written. Counts the runs and the most
// that were under way at once.
class FakeRunner : public common::process::ChildProcess {
 public:
  using Handler = std::function<common::process::RunResult(const std::vector<std::string>& argv)>;
  explicit FakeRunner(Handler handler) : handler_(std::move(handler)) {}

  common::process::RunResult RunCommand(const common::process::Command& command) override;
  bool StillRuns(const common::process::ProcessRecord&) override { return false; }
  bool EndProcess(const common::process::ProcessRecord&) override { return false; }

  std::vector<std::vector<std::string>> Runs() const;
  int Peak() const;
  // Until `n` runs are under way at once, or the time is up; for handlers that hold a run open.
  bool WaitRunning(int n, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Until `n` runs have started in all, or the time is up.
  bool WaitStarted(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  Handler handler_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::vector<std::string>> runs_;
  int running_ = 0, peak_ = 0;
};

class FakeEnv : public common::LinuxEnv {
 public:
  common::ManualClock& manual_clock() { return clock_; }
  common::Clock& clock() override { return clock_; }
  // Runs go to `runner` from now on; it must outlive the env's users.
  void SetRunner(common::process::ChildProcess& runner) { runner_ = &runner; }
  common::process::ChildProcess& processes() override { return runner_ ? *runner_ : LinuxEnv::processes(); }

  // Every MakeUniqueDir from now on fails with `error`; nullopt makes them succeed again.
  void FailUniqueDirs(std::optional<common::Error> error) {
    std::lock_guard lock(mu_);
    unique_dir_error_ = std::move(error);
  }
  common::Result<std::string> MakeUniqueDir(const std::string& parent, std::string_view prefix) override;

 private:
  common::ManualClock clock_;
  common::process::ChildProcess* runner_ = nullptr;
  std::mutex mu_;
  std::optional<common::Error> unique_dir_error_;
};

}  // namespace veltrane::testing
