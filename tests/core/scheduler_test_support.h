// Helpers the scheduler tests share: a gate a job can block on, a recorder of completion
// reports and a bounded wait for a condition.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/task_scheduler.h"

namespace veltrane::core::testing {

using namespace std::chrono_literals;

// Waits short enough to keep the suite fast, long enough for a loaded machine.
inline SchedulerTimings FastTimings() {
  SchedulerTimings t;
  t.submit_wait = 200ms;
  t.result_wait = 200ms;
  t.stop_wait = 300ms;
  t.cap_poll = 2ms;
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

// Records every OnComplete call of the tasks it is attached to.
class Completion {
 public:
  Task::CompleteFunc Sink(const std::shared_ptr<Completion>& self) {
    return [self](const std::any& result, const std::optional<common::Error>& err) {
      std::lock_guard lock(self->mu_);
      ++self->calls_;
      self->result_ = result;
      self->error_ = err;
    };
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

inline Task::ExecuteFunc Succeed() {
  return [](const common::ContextPtr&, Task&) -> common::Status { return {}; };
}

inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

inline std::string ErrorText(const common::Status& s) { return s ? "" : s.error().message(); }

}  // namespace veltrane::core::testing
