// One background job as the scheduler runs it, with the pause operations a cooperating job may
// call.
#pragma once

#include <any>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/context.h"
#include "common/error.h"
#include "common/time.h"

namespace veltrane::core {

enum class TaskStatus : std::uint8_t {
  kStatusPending,    // "pending"
  kStatusRunning,    // "running"
  kStatusPaused,     // "paused"
  kStatusCompleted,  // "completed"
  kStatusFailed,     // "failed"
  kStatusCancelled,  // "cancelled"
};
using enum TaskStatus;

// Chosen by the submitter; the scheduler only carries it and names it in the crash entry.
enum class TaskType : std::uint8_t {
  kTaskTypeUnset,  // "": a task whose submitter named no kind
  kTaskTypeParse,  // "parse": one document
  kTaskTypeCheck,  // "check": one comparison
};
using enum TaskType;

// The words logs and answers write; the readers give nothing for any other word.
std::string_view ToString(TaskStatus status);
std::optional<TaskStatus> ParseTaskStatus(std::string_view text);
std::string_view ToString(TaskType type);
std::optional<TaskType> ParseTaskType(std::string_view text);

namespace detail {
struct SchedulerState;
}

class Task;

// Where a thread of the scheduler, or a job in a pause operation, is about to block. Tests wait
// for these to know the scheduler has got there before they check what it did not do.
enum class SchedulerWait : std::uint8_t {
  kQueue,      // a worker found the task queue empty and sleeps until the next task
  kCap,        // a worker holds the task: the running cap is full
  kPausedEnd,  // a worker holds the task, paused when its job returned, for a resume or cancel
  kResume,     // the task's job waits for a resume in CheckPause or WaitForResume
  kTaskEnd,    // WaitIdle or WaitRunningEnd found tasks of its type left and waits for them
};
// Runs on the thread about to block, for kQueue, kPausedEnd and kResume under the lock of what
// it waits on, so it may only take note. The task is null for kQueue and kTaskEnd.
using SchedulerWaitHook = std::function<void(SchedulerWait, const Task*)>;

class Task : public std::enable_shared_from_this<Task> {
 public:
  using ExecuteFunc = std::function<common::Status(const common::ContextPtr& ctx, Task& task)>;
  using ProgressFunc = std::function<void(double percent)>;
  using CompleteFunc =
      std::function<void(const std::any& result, const std::optional<common::Error>& err)>;

  // Set by the submitter before Submit.
  std::string ID;  // given, or a UUID assigned by Submit
  TaskType Type = kTaskTypeUnset;
  int Priority = 0;  // carried, never read: tasks start in queue order
  std::string ProjectID;
  ExecuteFunc Execute;  // required
  // A job reports progress by calling this; once the task runs it also records the value.
  ProgressFunc OnProgress;
  CompleteFunc OnComplete;

  // Owned by the scheduler; each read takes the task's lock.
  TaskStatus Status() const;
  double Progress() const;
  common::Time CreatedAt() const;
  std::optional<common::Time> StartedAt() const;
  std::optional<common::Time> CompletedAt() const;
  // The cause of a failure; empty unless the task ended "failed".
  std::optional<common::Error> Error() const;
  // What the job hands back; passed on to OnComplete untouched.
  std::any Result() const;
  void SetResult(std::any result);

  // For a job that cooperates with pausing. CheckPause: true at once unless paused, else waits
  // and is true on resume, false when the token fires first.
  bool CheckPause();
  // "running" becomes "paused" (true); any other status is left alone (false).
  bool TryPause();
  // Waits for the next resume (true) or the token (false); an earlier resume is not remembered.
  bool WaitForResume();

 private:
  friend struct detail::SchedulerState;

  // Makes the firing of the token wake this task's waiters. Set up by the first wait only, as
  // most tasks never wait; the caller must not hold the lock.
  void WatchToken();

  mutable std::mutex mu_;
  std::condition_variable cv_;  // status changes, resumes and the token firing
  TaskStatus status_ = kStatusPending;
  double progress_ = 0;
  common::Time created_at_;
  std::optional<common::Time> started_at_;
  std::optional<common::Time> completed_at_;
  std::optional<common::Error> error_;
  std::any result_;
  // Each Resume bumps it; a waiter wakes on a change, so a resume reaches only current waiters.
  std::uint64_t resume_generation_ = 0;
  bool token_fired_ = false;
  bool token_watched_ = false;
  common::ContextPtr ctx_;
  std::shared_ptr<const SchedulerWaitHook> wait_hook_;  // the scheduler's, when a test set one
  ProgressFunc progress_sink_;  // the submitter's OnProgress once the task runs
};

using TaskPtr = std::shared_ptr<Task>;

// The record of one finished run.
struct TaskResult {
  std::string TaskID;
  bool Success = false;  // ended "completed"
  std::any Data;
  std::optional<common::Error> Error;
  common::Duration Duration{};  // of the Execute call
};

}  // namespace veltrane::core
