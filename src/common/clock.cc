#include "common/clock.h"

#include <thread>

namespace veltrane::common {

namespace {

class SystemClockImpl final : public Clock {
 public:
  Time Now() override { return Time::Now(); }
  SteadyPoint SteadyNow() override { return std::chrono::steady_clock::now(); }
  void SleepFor(Duration d) override {
    if (d.count() > 0) std::this_thread::sleep_for(d);
  }
};

}  // namespace

Clock& SystemClock() {
  static SystemClockImpl clock;
  return clock;
}

std::int64_t MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

Time ManualClock::Now() {
  std::lock_guard lock(mu_);
  return now_;
}

Clock::SteadyPoint ManualClock::SteadyNow() {
  std::lock_guard lock(mu_);
  return steady_;
}

void ManualClock::Advance(Duration d) {
  std::lock_guard lock(mu_);
  now_ = now_.Add(d);
  steady_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
}

}  // namespace veltrane::common
