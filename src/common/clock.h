// The one door to the time of day and the passing of time, so that code which stamps, expires
// or waits can be driven by a test clock instead of by sleeping.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include "common/time.h"

namespace veltrane::common {

class Clock {
 public:
  using SteadyPoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;

  // The wall-clock time in the machine's local offset, for stamps that are stored or shown.
  virtual Time Now() = 0;
  // A monotonic time, for durations, deadlines and ages.
  virtual SteadyPoint SteadyNow() = 0;
  // Lets `d` pass: the system clock sleeps, a test clock moves on at once.
  virtual void SleepFor(Duration d) = 0;
};

// The machine's clocks, shared by the whole program.
Clock& SystemClock();

// Whole milliseconds from `start` to now on the machine's monotonic clock, for the durations
// that log entries carry.
std::int64_t MsSince(std::chrono::steady_clock::time_point start);

// A clock that stands still until a test moves it; both of its times advance together.
class ManualClock : public Clock {
 public:
  explicit ManualClock(Time start = Time::FromUnix(1'700'000'000)) : now_(start) {}

  Time Now() override;
  SteadyPoint SteadyNow() override;
  void SleepFor(Duration d) override { Advance(d); }
  void Advance(Duration d);

 private:
  std::mutex mu_;
  Time now_;
  SteadyPoint steady_{};
};

}  // namespace veltrane::common
