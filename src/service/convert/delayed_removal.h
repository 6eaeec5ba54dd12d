// Removal of conversion folders a few seconds after the conversion returned, on one worker
// thread. Pending removals run at once at shut-down instead of being lost with the process.
// The runtime owns one and hands it to every converter it builds, so that a conversion can
// take back a folder that another converter of the runtime handed over.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/env.h"
#include "common/error.h"
#include "common/time.h"

namespace veltrane::service {

class DelayedRemover {
 public:
  using FailureHandler = std::function<void(const std::string& path, const common::Error& error)>;

  // Removes `path` with everything in it (links are not followed) once `delay` has passed.
  void Schedule(std::string path, common::Duration delay, FailureHandler on_failure = {});
  // Forgets a pending removal of `path`, and waits for one under way: a new conversion is about
  // to use the folder again.
  void Cancel(const std::string& path);
  // Runs every pending removal now and returns when they are done.
  void Drain();
  // Drain, waiting only until `deadline`; false when removals were left then. The one under
  // way goes on; the rest wait for their due time again.
  bool DrainUntil(std::chrono::steady_clock::time_point deadline);
  // Number of removals still waiting.
  std::size_t Pending();

  // Due times are on the env's clock, and the removals go through `env`.
  explicit DelayedRemover(common::Env& env);
  ~DelayedRemover();  // drains, without failure handlers (their owners may be gone)
  DelayedRemover(const DelayedRemover&) = delete;
  DelayedRemover& operator=(const DelayedRemover&) = delete;

 private:
  struct Job {
    common::Clock::SteadyPoint due;
    std::string path;
    FailureHandler on_failure;
  };
  void Run(std::stop_token stop);

  common::Env& env_;
  common::Clock& clock_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::vector<Job> jobs_;  // kept sorted by due time
  bool draining_ = false;
  std::size_t running_ = 0;
  std::string removing_;               // the folder being removed now
  std::condition_variable_any idle_;  // a removal ended
  std::jthread worker_;
};

}  // namespace veltrane::service
