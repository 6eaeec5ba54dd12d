/*
 * Removes folders after a delay on a single worker thread. Callers change the sorted job list
 * under mu_ and wake the worker through cv_; the worker reports progress through idle_, on which
 * Cancel and the drains wait. Removals run outside the lock, so running_ and removing_ stand for
 * the job that has already left the list.
 */
#include "service/convert/delayed_removal.h"

#include <algorithm>


namespace veltrane::service {

DelayedRemover::DelayedRemover(common::Env& env)
    : env_(env), clock_(env.clock()), worker_([this](std::stop_token st) { Run(st); }) {}

DelayedRemover::~DelayedRemover() {
  std::vector<Job> left;
  {
    std::lock_guard lock(mu_);
    // Emptying the list before the stop keeps the worker from starting another job; join then
    // waits for the one under way, and the rest are removed on this thread.
    left.swap(jobs_);
  }
  worker_.request_stop();
  cv_.notify_all();
  worker_.join();
  for (const Job& j : left) (void)env_.RemoveAll(j.path);
}

void DelayedRemover::Schedule(std::string path, common::Duration delay, FailureHandler on_failure) {
  {
    std::lock_guard lock(mu_);
    Job job{clock_.SteadyNow() + delay, std::move(path), std::move(on_failure)};
    // upper_bound places a job behind those with the same due time, so equal ones run in the order
    // they were scheduled.
    const auto at = std::upper_bound(jobs_.begin(), jobs_.end(), job.due,
                                     [](const auto& due, const Job& j) { return due < j.due; });
    jobs_.insert(at, std::move(job));
  }
  cv_.notify_all();
}

void DelayedRemover::Cancel(const std::string& path) {
  std::unique_lock lock(mu_);
  std::erase_if(jobs_, [&](const Job& j) { return j.path == path; });
  // A removal of the folder already under way ends first, or it would take the new work with it.
  idle_.wait(lock, [&] { return removing_ != path; });
}

std::size_t DelayedRemover::Pending() {
  std::lock_guard lock(mu_);
  return jobs_.size() + running_;
}

void DelayedRemover::Drain() {
  std::unique_lock lock(mu_);
  draining_ = true;
  cv_.notify_all();
  // An empty list is not enough, because the last job leaves it before its folder is gone.
  idle_.wait(lock, [&] { return jobs_.empty() && running_ == 0; });
  draining_ = false;
}

bool DelayedRemover::DrainUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  draining_ = true;
  cv_.notify_all();
  const bool done = idle_.wait_until(lock, deadline, [&] { return jobs_.empty() && running_ == 0; });
  draining_ = false;
  return done;
}

void DelayedRemover::Run(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    if (jobs_.empty()) {
      idle_.notify_all();
      cv_.wait(lock, stop, [&] { return !jobs_.empty(); });
      continue;
    }
    if (!draining_ && clock_.SteadyNow() < jobs_.front().due) {
      // The due time is copied because the front job can change while the wait releases the lock;
      // an earlier newcomer ends the wait.
      const auto due = jobs_.front().due;
      clock_.WaitUntil(cv_, lock, stop, due, [&] { return draining_ || jobs_.empty() || jobs_.front().due < due; });
      continue;
    }
    Job job = std::move(jobs_.front());
    jobs_.erase(jobs_.begin());
    ++running_;
    removing_ = job.path;
    // Unlocked, other threads can schedule during a slow removal, and a failure handler may call
    // Schedule without deadlock.
    lock.unlock();
    if (auto s = env_.RemoveAll(job.path); !s && job.on_failure) job.on_failure(job.path, s.error());
    lock.lock();
    --running_;
    removing_.clear();
    idle_.notify_all();
  }
}

}  // namespace veltrane::service
