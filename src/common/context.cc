/*
 * Implements a tree of contexts in which ending one ends its living descendants. Children hold
 * their parent strongly and are held weakly in return. No timer runs: a passed deadline takes
 * effect when a query or wait notices it through CheckDeadline. Every end goes through Finish,
 * where the first reason wins.
 */
#include "common/context.h"

#include "common/no_destructor.h"

namespace veltrane::common {
namespace {

Error EndError(ErrorCode code) {
  return code == ErrorCode::kDeadlineExceeded ? Error("context deadline exceeded", code)
                                              : Error("context canceled", ErrorCode::kCancelled);
}

}  // namespace

Context::Context(ContextPtr parent, std::optional<Clock::time_point> deadline)
    : parent_(std::move(parent)), deadline_(deadline) {}

ContextPtr Context::Background() {
  static const NoDestructor<ContextPtr> background(std::make_shared<Context>(nullptr, std::nullopt));
  return *background;
}

ContextPtr Context::WithCancel(const ContextPtr& parent) {
  auto child = std::make_shared<Context>(parent, std::nullopt);
  if (parent) {
    std::optional<ErrorCode> parent_end;
    {
      // Looking and registering share one lock; if the parent ended in between, it would already
      // have given up its child list and never reach this child.
      std::lock_guard lock(parent->mu_);
      parent_end = parent->ended_;
      if (!parent_end) parent->children_.push_back(child);
    }
    if (parent_end) child->Finish(*parent_end);
  }
  return child;
}

ContextPtr Context::WithTimeout(const ContextPtr& parent, Duration timeout) {
  auto child = WithCancel(parent);
  // Set before the child is handed out, as deadlines are read without a lock. A timeout longer
  // than an ancestor's does not extend it.
  child->deadline_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
  return child;
}

void Context::Cancel() { Finish(ErrorCode::kCancelled); }

void Context::Finish(ErrorCode code) {
  std::vector<std::weak_ptr<Context>> children;
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard lock(mu_);
    if (ended_) return;
    ended_ = code;
    // Both lists are taken out under the lock and run after it, so a callback may query this
    // context without deadlocking. Children end before this context's own callbacks run.
    children.swap(children_);
    callbacks.swap(callbacks_);
  }
  cv_.notify_all();
  for (auto& weak : children) {
    if (auto child = weak.lock()) child->Finish(code);
  }
  for (auto& cb : callbacks) cb();
}

// The earliest deadline up the chain: 30 s under a parent with 10 s gives 10 s.
std::optional<Context::Clock::time_point> Context::EffectiveDeadline() const {
  std::optional<Clock::time_point> d = deadline_;
  for (const Context* p = parent_.get(); p != nullptr; p = p->parent_.get()) {
    if (p->deadline_ && (!d || *p->deadline_ < *d)) d = p->deadline_;
  }
  return d;
}

// Must be called without `mu_` held, since Finish locks it. Callbacks then run on the calling
// thread, even from Done().
void Context::CheckDeadline() const {
  const auto d = EffectiveDeadline();
  if (d && Clock::now() >= *d) {
    const_cast<Context*>(this)->Finish(ErrorCode::kDeadlineExceeded);
  }
}

bool Context::Done() const {
  CheckDeadline();
  std::lock_guard lock(mu_);
  return ended_.has_value();
}

std::optional<Error> Context::Err() const {
  CheckDeadline();
  std::lock_guard lock(mu_);
  if (!ended_) return std::nullopt;
  return EndError(*ended_);
}

// True when the context ended, false when only the timeout ran out. With a 5 s timeout and a
// deadline 2 s away, it waits 2 s, records the end and returns true.
bool Context::WaitFor(Duration timeout) const {
  auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
  const auto d = EffectiveDeadline();
  const bool deadline_first = d && *d < until;
  if (deadline_first) until = *d;
  {
    std::unique_lock lock(mu_);
    if (cv_.wait_until(lock, until, [&] { return ended_.has_value(); })) return true;
  }
  if (deadline_first) {
    CheckDeadline();
    return true;
  }
  return false;
}

void Context::Wait() const {
  const auto d = EffectiveDeadline();
  std::unique_lock lock(mu_);
  if (d) {
    if (!cv_.wait_until(lock, *d, [&] { return ended_.has_value(); })) {
      // CheckDeadline leads to Finish, which locks the same non-recursive mutex.
      lock.unlock();
      CheckDeadline();
    }
    return;
  }
  cv_.wait(lock, [&] { return ended_.has_value(); });
}

void Context::OnDone(std::function<void()> callback) {
  CheckDeadline();
  {
    std::lock_guard lock(mu_);
    if (!ended_) {
      callbacks_.push_back(std::move(callback));
      return;
    }
  }
  // Already ended: the callback runs at once on the caller's thread, outside the lock.
  callback();
}

}  // namespace veltrane::common
