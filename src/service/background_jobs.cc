#include "service/background_jobs.h"

#include <algorithm>

namespace veltrane::service {

BackgroundJobs::~BackgroundJobs() { Drain(); }

void BackgroundJobs::Run(std::function<void()> job) {
  std::lock_guard lock(mu_);
  // Finished jobs are joined here so that the list does not grow without bound.
  jobs_.remove_if([](const Job& j) { return j.done->load(); });
  auto done = std::make_shared<std::atomic<bool>>(false);
  jobs_.push_back({done, std::jthread([this, done, job = std::move(job)] {
                     job();
                     {
                       std::lock_guard ended(mu_);
                       done->store(true);
                     }
                     ended_.notify_all();
                   })});
}

void BackgroundJobs::Drain() {
  std::list<Job> jobs;
  {
    std::lock_guard lock(mu_);
    jobs.swap(jobs_);
  }
  jobs.clear();  // each jthread joins on destruction
}

bool BackgroundJobs::DrainUntil(std::chrono::steady_clock::time_point deadline) {
  std::list<Job> finished;
  bool all = false;
  {
    std::unique_lock lock(mu_);
    all = ended_.wait_until(lock, deadline, [&] {
      return std::ranges::all_of(jobs_, [](const Job& j) { return j.done->load(); });
    });
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      const auto next = std::next(it);
      if (it->done->load()) finished.splice(finished.end(), jobs_, it);
      it = next;
    }
  }
  finished.clear();  // joined outside the lock, which their last step takes
  return all;
}

}  // namespace veltrane::service
