// The worker-pool scheduler: a bounded queue feeding a fixed set of worker threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "core/scheduler.h"

namespace veltrane::core {

// The waits of the scheduler; tests shorten them.
struct SchedulerTimings {
  common::Duration submit_wait = std::chrono::seconds(5);      // for room in the task queue
  common::Duration result_wait = std::chrono::seconds(5);      // for room in the result queue
  common::Duration stop_wait = std::chrono::seconds(30);       // for the threads in Stop
  common::Duration cap_poll = std::chrono::milliseconds(100);  // re-test of the running cap
};

inline constexpr std::size_t kTaskQueueCapacity = 100;

namespace detail {
struct SchedulerState;
}

class TaskScheduler final : public Scheduler {
 public:
  // A worker count below 1 becomes 4; a running cap below 1 twice the worker count.
  // Tasks' times and the deadlines of the waits are on `clock`, which outlives the threads.
  TaskScheduler(int worker_pool_size, int max_concurrent, SchedulerTimings timings, common::Clock& clock);
  // Stops a running scheduler; threads still busy after the stop wait are left detached, and
  // the process's exit then skips the static destructors (common::SkipDestructorsAtExit).
  ~TaskScheduler() override;

  TaskScheduler(const TaskScheduler&) = delete;
  TaskScheduler& operator=(const TaskScheduler&) = delete;

  common::Status Cancel(const std::string& id) override;
  int GetMaxConcurrent() const override;
  common::Result<double> GetProgress(const std::string& id) const override;
  common::Result<TaskPtr> GetStatus(const std::string& id) const override;
  int GetWorkerPoolSize() const override;
  bool IsRunning() const override;
  std::vector<TaskPtr> ListByProject(const std::string& project_id) const override;
  std::vector<TaskPtr> ListPending() const override;
  std::vector<TaskPtr> ListRunning() const override;
  common::Status Pause(const std::string& id) override;
  common::Status Resume(const std::string& id) override;
  void SetMaxConcurrent(int n) override;
  void SetWorkerPoolSize(int n) override;
  common::Status Start() override;
  common::Status Stop() override;
  // Stop with its own wait for the threads instead of the stop wait; gives up as Stop does.
  common::Status StopWithin(common::Duration wait);
  // For a shut-down: from now on no task is accepted or started (queued ones stay "pending"),
  // while the running ones go on until Stop. Does nothing unless the scheduler runs.
  void Hold();
  // Waits until no task of `type` is running, or until `until`; false when some still run.
  // `until` is on the scheduler's clock.
  bool WaitRunningEnd(TaskType type, common::Clock::SteadyPoint until);
  // Waits until no task of `type` is queued or running, for at most the stop wait; false when
  // some are left. For a shut-down that lets accepted work end before Stop cancels it.
  bool WaitIdle(TaskType type);
  common::Result<std::string> Submit(const TaskPtr& task) override;
  // For tests: told where the scheduler's threads and the jobs' pause operations block. Set it
  // before Start; it reaches the tasks submitted after it.
  void SetWaitHook(SchedulerWaitHook hook);

  // "submitted", "completed", "failed", "cancelled", "running", "pending".
  std::map<std::string, std::int64_t> GetStats() const;

 private:
  // Shared with the threads, which may outlive the scheduler after a stop time-out.
  std::shared_ptr<detail::SchedulerState> state_;
};

std::shared_ptr<TaskScheduler> NewTaskScheduler(int worker_pool_size, int max_concurrent, SchedulerTimings timings,
                                                common::Clock& clock);

}  // namespace veltrane::core
