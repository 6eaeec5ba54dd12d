// Work that callers do not wait for but the program must not cut off: each job runs on its
// own thread and the program drains them before it exits.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "common/time.h"

namespace veltrane::service {

// The runtime owns one and hands it to the services that start jobs.
class BackgroundJobs {
 public:
  void Run(std::function<void()> job);
  // Waits for every job started so far; for shut-down.
  void Drain();
  // Waits as Drain does, but only until `deadline`; false when some job was still running then.
  // Those go on, and a later drain waits for them again.
  bool DrainUntil(std::chrono::steady_clock::time_point deadline);

  BackgroundJobs() = default;
  ~BackgroundJobs();  // drains
  BackgroundJobs(const BackgroundJobs&) = delete;
  BackgroundJobs& operator=(const BackgroundJobs&) = delete;

 private:
  std::mutex mu_;
  std::condition_variable ended_;  // a job finished
  struct Job {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::list<Job> jobs_;
};

}  // namespace veltrane::service
