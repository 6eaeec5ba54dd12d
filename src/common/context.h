// A cancellation context with children, a deadline and waits with a time-out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/error.h"
#include "common/time.h"

namespace veltrane::common {

class Context;
using ContextPtr = std::shared_ptr<Context>;

class Context : public std::enable_shared_from_this<Context> {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that is never cancelled.
  static ContextPtr Background();
  // A child that ends when it is cancelled or when its parent ends.
  static ContextPtr WithCancel(const ContextPtr& parent);
  // A child that also ends once `timeout` has passed.
  static ContextPtr WithTimeout(const ContextPtr& parent, Duration timeout);

  // Ends this context and its children with "context canceled"; later calls do nothing.
  void Cancel();
  bool Done() const;
  // "context canceled" (kCancelled) or "context deadline exceeded" (kDeadlineExceeded) once done.
  std::optional<Error> Err() const;
  // Waits until done or until `timeout` has passed; true when done.
  bool WaitFor(Duration timeout) const;
  void Wait() const;
  // Runs `callback` once when the context ends (at once when it already has).
  void OnDone(std::function<void()> callback);

  Context(ContextPtr parent, std::optional<Clock::time_point> deadline);

 private:
  void Finish(ErrorCode code);
  // Ends the context when its deadline has passed; the deadline is checked lazily.
  void CheckDeadline() const;
  std::optional<Clock::time_point> EffectiveDeadline() const;

  ContextPtr parent_;
  std::optional<Clock::time_point> deadline_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::optional<ErrorCode> ended_;
  std::vector<std::weak_ptr<Context>> children_;
  std::vector<std::function<void()>> callbacks_;
};

}  // namespace veltrane::common
