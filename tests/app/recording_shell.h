// A shell for tests: records events and window operations in order, answers dialogs from
// queues, and runs a scripted window (start-up, a function of the test, shut-down).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/shell.h"

namespace veltrane::app::testing {

class RecordingShell : public Shell {
 public:
  // What the window does while it "runs"; the default just opens and closes.
  std::function<common::Status(Bridge&, const FallbackHandler&)> during_run;
  // Returned by Run instead of opening the window.
  std::optional<common::Error> run_failure;
  // Returned by OpenWithSystem after it recorded the path.
  std::optional<common::Error> open_failure;
  // Runs on the emitting thread before an event is recorded, so that a test can hold the
  // emitter there. Set it before anything emits.
  std::function<void(std::string_view name)> before_emit;

  common::Status Run(const WindowOptions& options, Bridge& bridge, FallbackHandler fallback) override {
    {
      std::lock_guard lock(mu_);
      options_ = options;
      operations_.push_back("Run");
    }
    if (run_failure) return std::unexpected(*run_failure);
    bridge.Startup(*this);
    common::Status s;
    if (during_run) s = during_run(bridge, fallback);
    bridge.Shutdown();
    std::lock_guard lock(mu_);
    closed_ = true;
    return s;
  }

  void Emit(std::string_view name, std::string payload_json) override {
    if (before_emit) before_emit(name);
    std::lock_guard lock(mu_);
    if (closed_) return;
    events_.emplace_back(std::string(name), std::move(payload_json));
    emitted_.notify_all();
  }

  using Events = std::vector<std::pair<std::string, std::string>>;
  // Waits until the events recorded so far satisfy `done`; false after `cap`.
  bool WaitForEvents(const std::function<bool(const Events&)>& done,
                     std::chrono::milliseconds cap = std::chrono::minutes(1)) const {
    std::unique_lock lock(mu_);
    return emitted_.wait_for(lock, cap, [&] { return done(events_); });
  }

  std::expected<std::vector<std::string>, std::string> OpenFiles(const OpenDialogOptions& options) override {
    std::lock_guard lock(mu_);
    operations_.push_back("OpenFiles:" + options.title);
    last_open_options_ = options;
    if (file_answers_.empty()) return std::vector<std::string>{};
    auto answer = std::move(file_answers_.front());
    file_answers_.pop_front();
    return answer;
  }
  std::expected<std::string, std::string> SelectFolder(std::string_view title) override {
    std::lock_guard lock(mu_);
    operations_.push_back("SelectFolder:" + std::string(title));
    if (folder_answers_.empty()) return std::string();
    auto answer = std::move(folder_answers_.front());
    folder_answers_.pop_front();
    return answer;
  }

  void WindowMinimise() override { Record("WindowMinimise"); }
  void WindowMaximise() override {
    Record("WindowMaximise");
    maximised_ = true;
  }
  void WindowUnmaximise() override {
    Record("WindowUnmaximise");
    maximised_ = false;
  }
  void WindowToggleMaximise() override {
    Record("WindowToggleMaximise");
    maximised_ = !maximised_;
  }
  bool WindowIsMaximised() override { return maximised_; }
  void Quit() override { Record("Quit"); }
  common::Status OpenWithSystem(const std::string& path) override {
    Record("OpenWithSystem:" + path);
    if (open_failure) return std::unexpected(*open_failure);
    return {};
  }

  void QueueFiles(std::expected<std::vector<std::string>, std::string> answer) {
    std::lock_guard lock(mu_);
    file_answers_.push_back(std::move(answer));
  }
  void QueueFolder(std::string answer) {
    std::lock_guard lock(mu_);
    folder_answers_.push_back(std::move(answer));
  }

  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<std::string> operations() const {
    std::lock_guard lock(mu_);
    return operations_;
  }
  OpenDialogOptions last_open_options() const {
    std::lock_guard lock(mu_);
    return last_open_options_;
  }
  WindowOptions options() const {
    std::lock_guard lock(mu_);
    return options_;
  }

 private:
  void Record(std::string op) {
    std::lock_guard lock(mu_);
    operations_.push_back(std::move(op));
  }

  mutable std::mutex mu_;
  mutable std::condition_variable emitted_;
  WindowOptions options_;
  OpenDialogOptions last_open_options_;
  Events events_;
  std::vector<std::string> operations_;
  std::deque<std::expected<std::vector<std::string>, std::string>> file_answers_;
  std::deque<std::expected<std::string, std::string>> folder_answers_;
  bool maximised_ = false;
  bool closed_ = false;
};

}  // namespace veltrane::app::testing
