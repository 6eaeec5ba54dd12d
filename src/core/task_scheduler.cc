#include "core/task_scheduler.h"

#include <cxxabi.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/exit_without_destructors.h"
#include "common/id.h"
#include "core/bounded_queue.h"
#include "core/task_table.h"
#include "log/crash.h"
#include "log/logger.h"

namespace veltrane::core {
namespace detail {

using common::ErrorCode;
using common::Fail;

// kHeld: accepts no task and starts none, while the running ones go on until Stop.
enum RunState : int { kNew = 0, kRunning = 1, kStopped = 2, kHeld = 3 };

// The text of the exception being handled.
std::string CurrentExceptionText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (const common::Error& e) {
    return e.message();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s != nullptr ? s : "";
  } catch (...) {
    return "unknown exception";
  }
}

std::unexpected<common::Error> NoSuchTask(const std::string& id) {
  return Fail(fmt::format("任务不存在: {}", id), ErrorCode::kNotFound);
}

struct SchedulerState {
  SchedulerState(int workers, int cap, SchedulerTimings t, common::Clock& c)
      : worker_pool_size(workers),
        max_concurrent(cap),
        timings(t),
        clock(c),
        ctx(common::Context::WithCancel(common::Context::Background())) {}

  std::atomic<int> worker_pool_size;
  std::atomic<std::int32_t> max_concurrent;
  const SchedulerTimings timings;
  common::Clock& clock;  // for the tasks' times and the deadlines of the waits
  BoundedQueue<TaskPtr> task_queue{kTaskQueueCapacity};
  BoundedQueue<TaskResult> result_queue{kTaskQueueCapacity};
  TaskTable running_tasks;  // paused ones included
  TaskTable pending_tasks;
  TaskTable all_tasks;  // never pruned
  const common::ContextPtr ctx;
  std::atomic<int> running{kNew};

  // The threads Stop waits on: workers and the result drain.
  std::mutex wg_mu;
  std::condition_variable wg_cv;
  int live_threads = 0;
  std::mutex threads_mu;
  std::vector<std::thread> threads;

  // Held for the running-cap test and the entry into the running table, as one step.
  std::mutex cap_mu;

  std::atomic<std::int64_t> submitted_count{0};
  std::atomic<std::int64_t> completed_count{0};
  std::atomic<std::int64_t> failed_count{0};
  std::atomic<std::int64_t> cancelled_count{0};

  std::shared_ptr<const SchedulerWaitHook> wait_hook;  // empty unless a test set one

  void NoteWait(SchedulerWait where, const Task* task) const {
    if (wait_hook) (*wait_hook)(where, task);
  }

  void ThreadDone() {
    {
      std::lock_guard lock(wg_mu);
      --live_threads;
    }
    wg_cv.notify_all();
  }

  // Stop marks the scheduler stopped before it cancels the running tasks and fires the root
  // token, so this also holds a worker freed by those cancellations; and it spares the workers
  // the root token's lock, which every Submit takes.
  bool Stopping() const { return running.load() != kRunning; }

  void Worker() {
    const auto before_sleep =
        wait_hook ? std::function<void()>([this] { NoteWait(SchedulerWait::kQueue, nullptr); })
                  : nullptr;
    while (auto task = task_queue.Pop(before_sleep)) {
      // Once stopped, tasks still queued keep the status "pending".
      if (Stopping()) break;
      RunTask(*task);
    }
  }

  // Nothing in the system reads the results; they are only kept from filling the queue.
  void Drain() {
    while (!result_queue.PopAll().empty()) {
    }
  }

  // Waits for room under the running cap, then moves the task to "running"; false when the
  // task is dropped (cancelled while pending, or the scheduler stopped).
  bool Begin(const TaskPtr& task) {
    for (;;) {
      // Read the clock outside the locks: it takes a process-wide lock of its own.
      const auto now = clock.Now();
      {
        std::lock_guard cap_lock(cap_mu);
        if (Stopping()) return false;
        if (running_tasks.Size() < static_cast<std::size_t>(max_concurrent.load())) {
          std::lock_guard lock(task->mu_);
          if (task->status_ == kStatusCancelled) return false;
          pending_tasks.EraseIf(task->ID, task);
          running_tasks.Store(task->ID, task);
          task->status_ = kStatusRunning;
          task->started_at_ = now;
          return true;
        }
      }
      NoteWait(SchedulerWait::kCap, task.get());
      if (ctx->WaitFor(timings.cap_poll)) return false;
    }
  }

  void RunTask(const TaskPtr& task) {
    if (!Begin(task)) return;

    // The wrapper lives inside the task, so a plain pointer cannot dangle while it is callable;
    // it is small enough for std::function to hold without an allocation.
    task->progress_sink_ = std::move(task->OnProgress);
    task->OnProgress = [t = task.get()](double percent) {
      {
        std::lock_guard lock(t->mu_);
        t->progress_ = percent;
      }
      if (t->progress_sink_) t->progress_sink_(percent);
    };

    common::ContextPtr task_ctx;
    {
      std::lock_guard lock(task->mu_);
      task_ctx = task->ctx_;
    }
    std::optional<common::Error> run_error;
    const auto begin = clock.SteadyNow();
    try {
      if (auto status = task->Execute(task_ctx, *task); !status) run_error = status.error();
    } catch (abi::__forced_unwind&) {
      throw;  // thread cancellation must finish unwinding
    } catch (...) {
      const std::string what = CurrentExceptionText();
      log::GetLogger()
          ->WithCategory("SCHEDULER")
          ->ErrorWithFields("任务执行时发生panic", {{"taskID", task->ID},
                                                    {"taskType", ToString(task->Type)},
                                                    {"panic", what},
                                                    {"stack", log::StackTrace()}});
      run_error = common::Error(fmt::format("任务执行panic: {}", what));
    }
    const auto duration = std::chrono::duration_cast<common::Duration>(clock.SteadyNow() - begin);

    bool success = false;
    std::any result;
    std::optional<common::Error> final_error;
    auto now = clock.Now();
    {
      std::unique_lock lock(task->mu_);
      if (task->status_ == kStatusPaused) {
        // Paused when the job returned: finish only after a resume or the token.
        lock.unlock();
        task->WatchToken();
        lock.lock();
        NoteWait(SchedulerWait::kPausedEnd, task.get());
        task->cv_.wait(lock, [&] { return task->status_ != kStatusPaused || task->token_fired_; });
        now = clock.Now();  // rare path: the clock's lock under ours does no harm
      }
      if (task->status_ == kStatusCancelled) {
        // Counted by Cancel; the job's own outcome no longer matters.
      } else if (run_error) {
        task->status_ = kStatusFailed;
        task->error_ = run_error;
        failed_count.fetch_add(1);
      } else {
        task->status_ = kStatusCompleted;
        task->progress_ = 100;
        completed_count.fetch_add(1);
      }
      task->completed_at_ = now;
      success = task->status_ == kStatusCompleted;
      result = task->result_;
      final_error = task->error_;
    }
    running_tasks.EraseIf(task->ID, task);

    (void)result_queue.PushFor(TaskResult{task->ID, success, result, final_error, duration},
                               timings.result_wait);

    if (task->OnComplete) {
      // The submitter's callback runs on this worker; its exception must not end the process.
      try {
        task->OnComplete(result, final_error);
      } catch (abi::__forced_unwind&) {
        throw;
      } catch (...) {
        log::GetLogger()
            ->WithCategory("SCHEDULER")
            ->ErrorWithFields("任务完成回调发生panic", {{"taskID", task->ID},
                                                        {"taskType", ToString(task->Type)},
                                                        {"panic", CurrentExceptionText()}});
      }
    }
  }

  // Makes the task "pending" with a fresh token under the root.
  void Arm(const TaskPtr& task) {
    auto task_ctx = common::Context::WithCancel(ctx);
    const auto now = clock.Now();
    {
      std::lock_guard lock(task->mu_);
      task->status_ = kStatusPending;
      task->progress_ = 0;
      task->created_at_ = now;
      task->token_fired_ = false;
      task->token_watched_ = false;
      task->ctx_ = task_ctx;
      task->wait_hook_ = wait_hook;
    }
  }

  common::Status ResumeTask(const TaskPtr& task) {
    {
      std::lock_guard lock(task->mu_);
      if (task->status_ != kStatusPaused) return Fail("只有暂停的任务可以恢复");
      task->status_ = kStatusRunning;
      ++task->resume_generation_;
    }
    task->cv_.notify_all();
    return {};
  }

  common::Status CancelTask(const TaskPtr& task) {
    std::unique_lock lock(task->mu_);
    if (task->status_ == kStatusPending) {
      task->status_ = kStatusCancelled;
      lock.unlock();
      pending_tasks.EraseIf(task->ID, task);
      cancelled_count.fetch_add(1);
      // A worker that later takes it drops it, so this is its one completion report.
      if (task->OnComplete)
        task->OnComplete(std::any{}, common::Error("任务被取消", ErrorCode::kCancelled));
      return {};
    }
    if (task->status_ == kStatusRunning || task->status_ == kStatusPaused) {
      // A paused task goes to "cancelled" in the same step: resuming it first would let the
      // worker complete it in between while Cancel still reported success.
      task->status_ = kStatusCancelled;
      const auto task_ctx = task->ctx_;
      lock.unlock();
      task_ctx->Cancel();  // wakes the task's waiters through the token watch
      // Leaves at once, so it stops counting against the cap while its job may still run.
      running_tasks.EraseIf(task->ID, task);
      cancelled_count.fetch_add(1);
      return {};
    }
    return Fail("任务已结束，无法取消");
  }
};

}  // namespace detail

using common::ErrorCode;
using common::Fail;
using detail::NoSuchTask;

namespace {

int WorkerCount(int n) { return n < 1 ? 4 : n; }

}  // namespace

TaskScheduler::TaskScheduler(int worker_pool_size, int max_concurrent, SchedulerTimings timings,
                             common::Clock& clock)
    : state_(std::make_shared<detail::SchedulerState>(
          WorkerCount(worker_pool_size),
          max_concurrent < 1 ? 2 * WorkerCount(worker_pool_size) : max_concurrent, timings, clock)) {}

TaskScheduler::~TaskScheduler() {
  const int state = state_->running.load();
  if (state == detail::kRunning || state == detail::kHeld) (void)Stop();
}

std::shared_ptr<TaskScheduler> NewTaskScheduler(int worker_pool_size, int max_concurrent,
                                                SchedulerTimings timings, common::Clock& clock) {
  return std::make_shared<TaskScheduler>(worker_pool_size, max_concurrent, timings, clock);
}

common::Status TaskScheduler::Start() {
  auto& s = *state_;
  int expected = detail::kNew;
  if (!s.running.compare_exchange_strong(expected, detail::kRunning)) {
    if (expected == detail::kRunning) return Fail("调度器已在运行中");
    // Its queue is closed and its token fired: it could accept tasks but never run them.
    return Fail("调度器已停止，无法重新启动", ErrorCode::kNotRunning);
  }
  std::lock_guard lock(s.threads_mu);
  const int workers = s.worker_pool_size.load();
  {
    std::lock_guard wg(s.wg_mu);
    s.live_threads += workers + 1;
  }
  for (int i = 0; i < workers; ++i) {
    s.threads.emplace_back([state = state_] {
      state->Worker();
      state->ThreadDone();
    });
  }
  s.threads.emplace_back([state = state_] {
    state->Drain();
    state->ThreadDone();
  });
  return {};
}

common::Status TaskScheduler::Stop() { return StopWithin(state_->timings.stop_wait); }

void TaskScheduler::Hold() {
  int expected = detail::kRunning;
  (void)state_->running.compare_exchange_strong(expected, detail::kHeld);
}

common::Status TaskScheduler::StopWithin(common::Duration wait) {
  auto& s = *state_;
  int expected = detail::kRunning;
  if (!s.running.compare_exchange_strong(expected, detail::kStopped)) {
    expected = detail::kHeld;
    if (!s.running.compare_exchange_strong(expected, detail::kStopped)) {
      return Fail("调度器未在运行", ErrorCode::kNotRunning);
    }
  }
  for (const auto& task : s.running_tasks.Values()) (void)s.CancelTask(task);
  s.ctx->Cancel();
  // A Submit that lost the race to this close fails with "not running".
  s.task_queue.Close();
  // Nobody reads results after the drain ends; late workers drop theirs at once.
  s.result_queue.Close();

  std::lock_guard lock(s.threads_mu);  // Start has finished making threads
  bool ended = false;
  {
    std::unique_lock wg(s.wg_mu);
    ended = s.wg_cv.wait_for(wg, std::max(wait, common::Duration::zero()), [&] { return s.live_threads == 0; });
  }
  // The workers left running go on while the process may end: its exit must not destroy what
  // they use, so it ends the process as it is, with the status it was given.
  if (!ended) common::SkipDestructorsAtExit();
  for (auto& thread : s.threads) {
    // A job that ignores its token keeps its worker; destroying a joinable thread would abort.
    if (ended && thread.get_id() != std::this_thread::get_id()) {
      thread.join();
    } else {
      thread.detach();
    }
  }
  s.threads.clear();
  if (!ended) return Fail("停止调度器超时", ErrorCode::kDeadlineExceeded);
  // Tasks still queued will never run, and no worker is left to read their callables: what
  // those hold (often the submitter, which holds this scheduler) is let go.
  for (const auto& task : s.pending_tasks.Values()) {
    task->Execute = nullptr;
    task->OnProgress = nullptr;
    task->OnComplete = nullptr;
  }
  return {};
}

// Between looks at the task tables while waiting for tasks to end: real time, since the tasks
// run in real time whatever clock the deadlines are on.
constexpr auto kTablePoll = std::chrono::milliseconds(20);

bool TaskScheduler::WaitIdle(TaskType type) {
  auto& s = *state_;
  const auto deadline = s.clock.SteadyNow() + s.timings.stop_wait;
  const auto of_type = [type](const Task& t) { return t.Type == type; };
  for (;;) {
    {
      // Under the cap lock a task moving from queued to running is in exactly one table.
      std::lock_guard cap_lock(s.cap_mu);
      if (s.pending_tasks.Select(of_type).empty() && s.running_tasks.Select(of_type).empty()) return true;
    }
    if (!IsRunning() || s.clock.SteadyNow() >= deadline) return false;
    s.NoteWait(SchedulerWait::kTaskEnd, nullptr);
    std::this_thread::sleep_for(kTablePoll);
  }
}

bool TaskScheduler::WaitRunningEnd(TaskType type, common::Clock::SteadyPoint until) {
  auto& s = *state_;
  const auto of_type = [type](const Task& t) { return t.Type == type; };
  for (;;) {
    {
      // A worker that began a task before Hold has it in the running table under this lock.
      std::lock_guard cap_lock(s.cap_mu);
      if (s.running_tasks.Select(of_type).empty()) return true;
    }
    if (s.clock.SteadyNow() >= until) return false;
    s.NoteWait(SchedulerWait::kTaskEnd, nullptr);
    std::this_thread::sleep_for(kTablePoll);
  }
}

bool TaskScheduler::IsRunning() const { return state_->running.load() == detail::kRunning; }

common::Result<std::string> TaskScheduler::Submit(const TaskPtr& task) {
  auto& s = *state_;
  if (!IsRunning()) return Fail("调度器未运行", ErrorCode::kNotRunning);
  if (!task) return Fail("任务不能为空", ErrorCode::kInvalidArgument);
  if (!task->Execute) return Fail("任务执行函数不能为空", ErrorCode::kInvalidArgument);
  if (task->ID.empty()) task->ID = common::NewUuidV4();

  s.Arm(task);

  s.all_tasks.Store(task->ID, task);
  s.pending_tasks.Store(task->ID, task);
  const PushResult pushed = s.task_queue.PushFor(task, s.timings.submit_wait);
  if (pushed == PushResult::kOk) {
    s.submitted_count.fetch_add(1);
    return task->ID;
  }
  s.all_tasks.EraseIf(task->ID, task);
  s.pending_tasks.EraseIf(task->ID, task);
  if (pushed == PushResult::kClosed) return Fail("调度器未运行", ErrorCode::kNotRunning);
  return Fail("任务队列已满，提交超时", ErrorCode::kDeadlineExceeded);
}

common::Status TaskScheduler::Cancel(const std::string& id) {
  auto task = state_->all_tasks.Load(id);
  if (!task) return NoSuchTask(id);
  return state_->CancelTask(task);
}

common::Status TaskScheduler::Pause(const std::string& id) {
  auto task = state_->all_tasks.Load(id);
  if (!task) return NoSuchTask(id);
  // The pause signal has no receiver in the system; the status alone carries the pause.
  if (!task->TryPause()) return Fail("只有运行中的任务可以暂停");
  return {};
}

common::Status TaskScheduler::Resume(const std::string& id) {
  auto task = state_->all_tasks.Load(id);
  if (!task) return NoSuchTask(id);
  return state_->ResumeTask(task);
}

common::Result<TaskPtr> TaskScheduler::GetStatus(const std::string& id) const {
  auto task = state_->all_tasks.Load(id);
  if (!task) return NoSuchTask(id);
  return task;
}

common::Result<double> TaskScheduler::GetProgress(const std::string& id) const {
  auto task = state_->all_tasks.Load(id);
  if (!task) return NoSuchTask(id);
  return task->Progress();
}

std::vector<TaskPtr> TaskScheduler::ListRunning() const { return state_->running_tasks.Values(); }

std::vector<TaskPtr> TaskScheduler::ListPending() const { return state_->pending_tasks.Values(); }

std::vector<TaskPtr> TaskScheduler::ListByProject(const std::string& project_id) const {
  return state_->all_tasks.Select([&](const Task& t) { return t.ProjectID == project_id; });
}

void TaskScheduler::SetMaxConcurrent(int n) {
  if (n > 0) state_->max_concurrent.store(n);
}

void TaskScheduler::SetWorkerPoolSize(int n) {
  if (n > 0 && !IsRunning()) state_->worker_pool_size.store(n);
}

void TaskScheduler::SetWaitHook(SchedulerWaitHook hook) {
  state_->wait_hook = hook ? std::make_shared<const SchedulerWaitHook>(std::move(hook)) : nullptr;
}

int TaskScheduler::GetMaxConcurrent() const { return state_->max_concurrent.load(); }

int TaskScheduler::GetWorkerPoolSize() const { return state_->worker_pool_size.load(); }

std::map<std::string, std::int64_t> TaskScheduler::GetStats() const {
  const auto& s = *state_;
  return {
      {"submitted", s.submitted_count.load()},
      {"completed", s.completed_count.load()},
      {"failed", s.failed_count.load()},
      {"cancelled", s.cancelled_count.load()},
      {"running", static_cast<std::int64_t>(s.running_tasks.Size())},
      {"pending", static_cast<std::int64_t>(s.pending_tasks.Size())},
  };
}

}  // namespace veltrane::core
