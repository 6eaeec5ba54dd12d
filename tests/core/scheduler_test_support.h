// Helpers the scheduler tests share: a gate a job can block on, counts that jobs and callbacks
// raise, a recorder of completion reports and one of where the scheduler blocks.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/task_scheduler.h"

namespace veltrane::core::testing {

using namespace std::chrono_literals;

// Waits short enough to keep the suite fast, long enough for a loaded machine. A stop whose
// threads end never waits its wait out, however slowly they are scheduled: it gives up only on
// a job that does not end.
inline SchedulerTimings FastTimings() {
  SchedulerTimings t;
  t.submit_wait = 200ms;
  t.result_wait = 200ms;
  t.stop_wait = 60s;
  t.cap_poll = 2ms;
  return t;
}

// The same with a short stop wait, for the tests of a stop that gives up.
inline SchedulerTimings GiveUpTimings() {
  SchedulerTimings t = FastTimings();
  t.stop_wait = 300ms;
  return t;
}

class Gate {
 public:
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Waits of the tests on what the code under test does end after this long: a test fails
// instead of hanging. Only a hang comes near it, however loaded the machine.
inline constexpr auto kAwaitLimit = 60s;

// A count raised by jobs and callbacks that a test waits on.
class Signal {
 public:
  void Raise() {
    {
      std::lock_guard lock(mu_);
      ++count_;
    }
    cv_.notify_all();
  }
  int Count() const {
    std::lock_guard lock(mu_);
    return count_;
  }
  // False when the count stays below `n` for `limit`.
  [[nodiscard]] bool Await(int n = 1, std::chrono::milliseconds limit = kAwaitLimit) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return count_ >= n; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  int count_ = 0;
};

// Records every OnComplete call of the tasks it is attached to.
class Completion {
 public:
  Task::CompleteFunc Sink(const std::shared_ptr<Completion>& self) {
    return [self](const std::any& result, const std::optional<common::Error>& err) {
      {
        std::lock_guard lock(self->mu_);
        ++self->calls_;
        self->result_ = result;
        self->error_ = err;
      }
      self->cv_.notify_all();
    };
  }
  // The scheduler reports a task only once it has left the running table and been counted.
  [[nodiscard]] bool AwaitCalls(int n = 1, std::chrono::milliseconds limit = kAwaitLimit) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return calls_ >= n; });
  }
  int Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::optional<common::Error> LastError() const {
    std::lock_guard lock(mu_);
    return error_;
  }
  std::any LastResult() const {
    std::lock_guard lock(mu_);
    return result_;
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  int calls_ = 0;
  std::any result_;
  std::optional<common::Error> error_;
};

inline std::shared_ptr<Completion> NewCompletion() { return std::make_shared<Completion>(); }

inline TaskPtr MakeTask(std::string id, Task::ExecuteFunc execute, std::string project = "") {
  auto task = std::make_shared<Task>();
  task->ID = std::move(id);
  task->Type = kTaskTypeParse;
  task->ProjectID = std::move(project);
  task->Execute = std::move(execute);
  return task;
}

// A job that blocks on the gate and ignores its token.
inline Task::ExecuteFunc BlockOn(const std::shared_ptr<Gate>& gate) {
  return [gate](const common::ContextPtr&, Task&) -> common::Status {
    gate->Wait();
    return {};
  };
}

// The same, raising `started` once the job runs: the task is "running" by then.
inline Task::ExecuteFunc BlockOn(const std::shared_ptr<Gate>& gate,
                                 const std::shared_ptr<Signal>& started) {
  return [gate, started](const common::ContextPtr&, Task&) -> common::Status {
    started->Raise();
    gate->Wait();
    return {};
  };
}

inline Task::ExecuteFunc Succeed() {
  return [](const common::ContextPtr&, Task&) -> common::Status { return {}; };
}

// Notes each place the scheduler blocks at, with the task it holds.
class WaitLog {
 public:
  // Takes only its own lock: it may run under the scheduler's.
  SchedulerWaitHook Hook(const std::shared_ptr<WaitLog>& self) {
    return [self](SchedulerWait where, const Task* task) {
      {
        std::lock_guard lock(self->mu_);
        self->seen_.emplace_back(where, task != nullptr ? task->ID : "");
      }
      self->cv_.notify_all();
    };
  }
  // How often the scheduler blocked at `where`, holding `task_id` unless that is empty.
  int Count(SchedulerWait where, const std::string& task_id = "") const {
    std::lock_guard lock(mu_);
    return CountLocked(where, task_id);
  }
  [[nodiscard]] bool Await(SchedulerWait where, int n = 1, const std::string& task_id = "",
                           std::chrono::milliseconds limit = kAwaitLimit) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return CountLocked(where, task_id) >= n; });
  }
  // Until `n` different tasks have been held at `where`.
  [[nodiscard]] bool AwaitTasks(SchedulerWait where, std::size_t n,
                                std::chrono::milliseconds limit = kAwaitLimit) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      std::set<std::string> tasks;
      for (const auto& [w, id] : seen_) {
        if (w == where) tasks.insert(id);
      }
      return tasks.size() >= n;
    });
  }

 private:
  int CountLocked(SchedulerWait where, const std::string& task_id) const {
    return static_cast<int>(std::ranges::count_if(seen_, [&](const auto& e) {
      return e.first == where && (task_id.empty() || e.second == task_id);
    }));
  }

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::pair<SchedulerWait, std::string>> seen_;
};

// A scheduler whose blocking `log` notes.
inline std::shared_ptr<TaskScheduler> NewLoggedScheduler(int workers, int cap, const std::shared_ptr<WaitLog>& log,
                                                         SchedulerTimings timings, common::Clock& clock) {
  auto s = NewTaskScheduler(workers, cap, timings, clock);
  s->SetWaitHook(log->Hook(log));
  return s;
}
// The same with the fast timings, on the machine's clock.
inline std::shared_ptr<TaskScheduler> NewLoggedScheduler(int workers, int cap, const std::shared_ptr<WaitLog>& log) {
  return NewLoggedScheduler(workers, cap, log, FastTimings(), common::SystemClock());
}

inline std::string ErrorText(const common::Status& s) { return s ? "" : s.error().message(); }

}  // namespace veltrane::core::testing
