#include "common/clock.h"

#include <algorithm>
#include <list>
#include <optional>
#include <thread>

#include "common/no_destructor.h"

namespace veltrane::common {

namespace {

class SystemClockImpl final : public Clock {
 public:
  Time Now() override { return Time::Now(); }
  SteadyPoint SteadyNow() override { return std::chrono::steady_clock::now(); }
  void SleepFor(Duration d) override {
    if (d.count() > 0) std::this_thread::sleep_for(d);
  }
  bool WaitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock, std::stop_token stop,
                 SteadyPoint deadline, const std::function<bool()>& done) override {
    return cv.wait_until(lock, stop, deadline, done);
  }
};

// The waiter's lock and the clock's, taken and given up together, so that the wait lets go of
// the clock only once it is waiting: a move of the clock in between would otherwise be missed.
struct BothLocks {
  std::unique_lock<std::mutex>& outer;
  std::mutex& clock;
  void lock() {
    outer.lock();
    clock.lock();
  }
  void unlock() {
    clock.unlock();
    outer.unlock();
  }
};

}  // namespace

Clock& SystemClock() {
  static NoDestructor<SystemClockImpl> clock;
  return *clock;
}

Time ManualClock::Now() {
  std::lock_guard lock(mu_);
  return now_;
}

Clock::SteadyPoint ManualClock::SteadyNow() {
  std::lock_guard lock(mu_);
  return steady_;
}

bool ManualClock::WaitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock, std::stop_token stop,
                            SteadyPoint deadline, const std::function<bool()>& done) {
  // A stop, like a move of the clock, is announced under the clock's lock.
  std::stop_callback wake(stop, [&] {
    std::lock_guard clock_lock(mu_);
    cv.notify_all();
  });
  // Counted among the waiters only once it is about to wait.
  std::optional<std::list<Waiting>::iterator> me;
  // `done` runs under the waiter's lock alone, so it may read this clock. The order is always
  // the waiter's lock, then the clock's.
  BothLocks both{lock, mu_};
  while (!done()) {
    mu_.lock();
    if (steady_ >= deadline || stop.stop_requested()) {
      mu_.unlock();
      break;
    }
    if (me) {
      (*me)->since_move = moves_;
    } else {
      me = waiting_.insert(waiting_.end(), {&cv, moves_});
    }
    waiters_changed_.notify_all();
    cv.wait(both);
    mu_.unlock();
  }
  if (me) {
    {
      std::lock_guard clock_lock(mu_);
      waiting_.erase(*me);
    }
    waiters_changed_.notify_all();
  }
  return done();
}

void ManualClock::Advance(Duration d) {
  std::lock_guard lock(mu_);
  now_ = now_.Add(d);
  steady_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
  // Under the clock's lock: a waiter that looked at the old time is already in its wait.
  ++moves_;
  for (const Waiting& w : waiting_) w.cv->notify_all();
}

std::size_t ManualClock::Waiters() {
  std::lock_guard lock(mu_);
  return waiting_.size();
}

bool ManualClock::AwaitWaiters(std::size_t n, Duration limit) {
  std::unique_lock lock(mu_);
  return waiters_changed_.wait_for(lock, limit, [&] {
    return static_cast<std::size_t>(std::ranges::count(waiting_, moves_, &Waiting::since_move)) >= n;
  });
}

}  // namespace veltrane::common
