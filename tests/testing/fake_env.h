// The platform for tests: a clock that stands still until the test moves it (or the machine's),
// child processes that go to the test's runner (the machine's unless one is set), and the real
// file system, whose writes, syncs and folder making can be made to fail under a path.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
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

// What a fault makes fail: a write of a file's bytes (a whole file's or a piece of a streamed
// one), the sync that makes an atomic write durable, or the making of a folder.
enum class Fault { kWrite, kSync, kMakeDir };

class FakeEnv : public common::LinuxEnv {
 public:
  // Stands for every time in the test's hands; see manual_clock().
  FakeEnv() : clock_(&manual_clock_) {}
  // Keeps time on `clock` instead (the machine's, for a test that waits in real time); it must
  // outlive the env.
  explicit FakeEnv(common::Clock& clock) : clock_(&clock) {}

  common::ManualClock& manual_clock() { return manual_clock_; }
  common::Clock& clock() override { return *clock_; }
  // Runs go to `runner` from now on; it must outlive the env's users.
  void SetRunner(common::process::ChildProcess& runner) { runner_ = &runner; }
  common::process::ChildProcess& processes() override { return runner_ ? *runner_ : LinuxEnv::processes(); }

  // The next `times` operations of the kind on a path at or under `under` fail with `err`, as
  // on a full disk; kUntilCleared keeps failing them. A failed write leaves the first half of
  // its bytes behind, as a disk that filled up halfway does; a failed atomic write or sync
  // leaves the file as it was. A streamed file checks at each piece and, when atomic, as it
  // is committed.
  static constexpr int kUntilCleared = -1;
  void FailNext(Fault what, std::string under, int err = ENOSPC, int times = 1);
  void ClearFaults();

  common::Status WriteFile(const std::string& path, std::string_view data, mode_t mode = 0644) override;
  common::Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode = 0644) override;
  common::Status MkdirAll(const std::string& path, mode_t mode = 0755) override;
  common::Status MakePrivateDir(const std::string& path) override;
  common::Result<std::string> MakeUniqueDir(const std::string& parent, std::string_view prefix) override;
  common::Result<std::unique_ptr<common::WritableFile>> NewWritableFile(const std::string& path,
                                                                        common::WritableFile::Mode mode) override;

 private:
  class FaultyWritableFile;
  struct Armed {
    Fault what;
    std::string under;
    int err;
    int times;
  };
  // The errno of the fault armed for the path, using one of its turns; 0 for none.
  int Take(Fault what, const std::string& path);

  common::ManualClock manual_clock_;
  common::Clock* clock_;
  common::process::ChildProcess* runner_ = nullptr;
  std::mutex mu_;
  std::vector<Armed> faults_;  // under mu_
};

// Envs for a test's stand-in runners, each on the machine's clock unless given another. They
// live as long as the pool, so it is declared before whatever holds them.
class RunnerEnvs {
 public:
  FakeEnv& For(common::process::ChildProcess& runner) { return For(runner, common::SystemClock()); }
  FakeEnv& For(common::process::ChildProcess& runner, common::Clock& clock) {
    FakeEnv& env = envs_.emplace_back(clock);
    env.SetRunner(runner);
    return env;
  }

 private:
  std::deque<FakeEnv> envs_;
};

}  // namespace veltrane::testing
