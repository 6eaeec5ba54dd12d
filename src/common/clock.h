// The one door to the time of day and the passing of time, so that code which stamps, expires
// or waits can be driven by a test clock instead of by sleeping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <list>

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
  // Waits on `cv`, which `lock` guards, until `done()` holds, `stop` is requested or this clock
  // reaches `deadline`; returns done(). Whoever makes `done()` true notifies `cv`; a test clock
  // wakes the waiter itself when it is moved past the deadline.
  virtual bool WaitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock, std::stop_token stop,
                         SteadyPoint deadline, const std::function<bool()>& done) = 0;
  bool WaitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock, SteadyPoint deadline,
                 const std::function<bool()>& done) {
    return WaitUntil(cv, lock, std::stop_token(), deadline, done);
  }
};

// The machine's clocks, shared by the whole program.
Clock& SystemClock();

// Time since it was made on the machine's monotonic clock, for the durations that log entries
// carry and for bounds on busy work, which measure real time whatever clock drives the program.
class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  Duration Elapsed() const { return std::chrono::steady_clock::now() - start_; }

 private:
  std::chrono::steady_clock::time_point start_;
};

// Whole milliseconds on `watch`, as log entries carry them.
inline std::int64_t MsSince(const Stopwatch& watch) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(watch.Elapsed()).count();
}

// A clock that stands still until a test moves it; both of its times advance together. Moving
// it wakes every wait whose deadline it passes.
class ManualClock : public Clock {
 public:
  explicit ManualClock(Time start = Time::FromUnix(1'700'000'000)) : now_(start) {}

  Time Now() override;
  SteadyPoint SteadyNow() override;
  void SleepFor(Duration d) override {
    if (d.count() > 0) Advance(d);
  }
  bool WaitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock, std::stop_token stop,
                 SteadyPoint deadline, const std::function<bool()>& done) override;
  using Clock::WaitUntil;
  void Advance(Duration d);
  // The number of waits under way.
  std::size_t Waiters();
  // Returns once `n` waits are under way that began since the clock last moved: before a move,
  // the code under test is waiting; after one, the waiters it woke have done their work and
  // wait again. False when that took longer than `limit` of real time, so that a test fails
  // instead of hanging.
  [[nodiscard]] bool AwaitWaiters(std::size_t n, Duration limit = std::chrono::seconds(30));

 private:
  std::mutex mu_;
  std::condition_variable waiters_changed_;
  Time now_;
  SteadyPoint steady_{};
  struct Waiting {
    std::condition_variable_any* cv;
    std::uint64_t since_move;
  };
  std::list<Waiting> waiting_;
  std::uint64_t moves_ = 0;
};

}  // namespace veltrane::common
