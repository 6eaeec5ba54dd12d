/*
 * Maps task states and kinds to their words, and guards a task's changing state with one mutex. A
 * paused job blocks on the condition variable until a resume changes the generation or the token
 * fires. WatchToken connects the token to that variable and has to run before the wait, or a
 * firing would wake nobody.
 */
#include "core/task.h"

#include "common/enum_text.h"

namespace veltrane::core {
namespace {

// Indexed by the enumerators, in their order.
constexpr std::string_view kStatusTexts[] = {"pending",   "running", "paused",
                                             "completed", "failed",  "cancelled"};
// The lookup below has no bounds check, so a new enumerator needs its word at the same position
// here.
constexpr std::string_view kTypeTexts[] = {"", "parse", "check"};

}  // namespace

std::string_view ToString(TaskStatus status) {
  return kStatusTexts[static_cast<std::size_t>(status)];
}
std::optional<TaskStatus> ParseTaskStatus(std::string_view text) {
  return common::EnumFromText<TaskStatus>(kStatusTexts, text);
}
std::string_view ToString(TaskType type) { return kTypeTexts[static_cast<std::size_t>(type)]; }
std::optional<TaskType> ParseTaskType(std::string_view text) {
  return common::EnumFromText<TaskType>(kTypeTexts, text);
}

TaskStatus Task::Status() const {
  std::lock_guard lock(mu_);
  return status_;
}

double Task::Progress() const {
  std::lock_guard lock(mu_);
  return progress_;
}

common::Time Task::CreatedAt() const {
  std::lock_guard lock(mu_);
  return created_at_;
}

std::optional<common::Time> Task::StartedAt() const {
  std::lock_guard lock(mu_);
  return started_at_;
}

std::optional<common::Time> Task::CompletedAt() const {
  std::lock_guard lock(mu_);
  return completed_at_;
}

std::optional<common::Error> Task::Error() const {
  std::lock_guard lock(mu_);
  return error_;
}

std::any Task::Result() const {
  std::lock_guard lock(mu_);
  return result_;
}

void Task::SetResult(std::any result) {
  std::lock_guard lock(mu_);
  result_ = std::move(result);
}

void Task::WatchToken() {
  common::ContextPtr ctx;
  {
    std::lock_guard lock(mu_);
    // Without a context nothing is marked, so a later call can still register.
    if (token_watched_ || !ctx_) return;
    token_watched_ = true;
    // Copied so that OnDone is called without the lock: its callback may run at once and takes mu_
    // itself, which would deadlock.
    ctx = ctx_;
  }
  // Runs at once when the token has already fired.
  ctx->OnDone([weak = weak_from_this()] {
    // The weak pointer keeps the registered callback from extending the task's life.
    if (auto self = weak.lock()) {
      {
        // Set under the lock, so the firing cannot slip between a waiter's test and its sleep.
        std::lock_guard lock(self->mu_);
        self->token_fired_ = true;
      }
      self->cv_.notify_all();
    }
  });
}

bool Task::CheckPause() {
  std::unique_lock lock(mu_);
  if (status_ != kStatusPaused) return true;
  // WatchToken locks mu_ itself. A resume that arrives in this gap is caught by the status test in
  // the wait.
  lock.unlock();
  WatchToken();
  lock.lock();
  const auto generation = resume_generation_;
  if (wait_hook_) (*wait_hook_)(SchedulerWait::kResume, this);
  // The status is tested again after every wake-up, so a resume just before the wait is kept.
  // A cancelled task's token fires just after its status changes; wait for the token then.
  cv_.wait(lock, [&] {
    // The generation also catches a resume followed by a new pause before this thread wakes, when
    // the status alone would still read paused.
    return token_fired_ || resume_generation_ != generation ||
           (status_ != kStatusPaused && status_ != kStatusCancelled);
  });
  return !token_fired_ && status_ != kStatusCancelled;
}

bool Task::TryPause() {
  std::lock_guard lock(mu_);
  if (status_ != kStatusRunning) return false;
  status_ = kStatusPaused;
  return true;
}

bool Task::WaitForResume() {
  WatchToken();
  std::unique_lock lock(mu_);
  // Read under the lock that the wait releases, so any later resume counts. The status is not
  // consulted: a job that is not paused blocks here too.
  const auto generation = resume_generation_;
  if (wait_hook_) (*wait_hook_)(SchedulerWait::kResume, this);
  cv_.wait(lock, [&] { return token_fired_ || resume_generation_ != generation; });
  return !token_fired_;
}

}  // namespace veltrane::core
