#include "service/background_jobs.h"

namespace veltrane::service {

BackgroundJobs::~BackgroundJobs() { Drain(); }

void BackgroundJobs::Run(std::function<void()> job) {
  std::lock_guard lock(mu_);
  // Finished jobs are joined here so that the list does not grow without bound.
  jobs_.remove_if([](const Job& j) { return j.done->load(); });
  auto done = std::make_shared<std::atomic<bool>>(false);
  jobs_.push_back({done, std::jthread([done, job = std::move(job)] {
                     job();
                     done->store(true);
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

}  // namespace veltrane::service
