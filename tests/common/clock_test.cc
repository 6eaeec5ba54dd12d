/*
 * Checks that waits on a clock end for the right reason: deadline, event or stop. A helper runs
 * each wait on its own thread and hands back its result, true for the event and false otherwise.
 * With the manual clock a test first awaits the registered waiter, then moves time, sets the flag
 * or requests a stop. The system clock gets the same waits in real time.
 */
#include "common/clock.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace veltrane::common {
namespace {

using namespace std::chrono_literals;

// A waiter on its own thread, as the code under test waits: on a flag under a lock.
struct Waiter {
  std::mutex mu;
  std::condition_variable_any cv;
  bool flag = false;
  std::stop_source stop;
  std::future<bool> result;  // last, so that a test that failed is not held by its wait

  // A future from std::async blocks on destruction until its task ends. This body runs before the
  // members go, so even an hour's wait is let go first.
  ~Waiter() { stop.request_stop(); }
  std::future<bool>& Start(Clock& clock, Clock::SteadyPoint deadline) {
    // Forced onto a thread: a deferred task would not start, and wait_for would report deferred.
    result = std::async(std::launch::async, [this, &clock, deadline] {
      std::unique_lock lock(mu);
      return clock.WaitUntil(cv, lock, stop.get_token(), deadline, [this] { return flag; });
    });
    return result;
  }
  void Set() {
    {
      // Changed under the waiter's lock, so the change cannot fall between its check of the flag
      // and its sleep.
      std::lock_guard lock(mu);
      flag = true;
    }
    cv.notify_all();
  }
};

// Real time only bounds a wait that would otherwise hang the suite.
bool Ends(std::future<bool>& f) { return f.wait_for(60s) == std::future_status::ready; }

TEST(ManualClockTest, MovesBothTimesTogether) {
  ManualClock clock(Time::FromUnix(100));
  const auto steady = clock.SteadyNow();
  clock.Advance(1500ms);
  clock.SleepFor(500ms);
  EXPECT_EQ(clock.Now(), Time::FromUnix(102));
  EXPECT_EQ(clock.SteadyNow() - steady, 2s);
}

TEST(ManualClockTest, WaitEndsWhenTheClockPassesTheDeadlineAndNotBefore) {
  ManualClock clock;
  Waiter w;
  auto& result = w.Start(clock, clock.SteadyNow() + 10s);
  // Without this the clock could move before the wait has begun.
  ASSERT_TRUE(clock.AwaitWaiters(1));
  clock.Advance(9s);
  EXPECT_EQ(result.wait_for(50ms), std::future_status::timeout) << "woke before its deadline";
  clock.Advance(1s);
  ASSERT_TRUE(Ends(result));
  EXPECT_FALSE(result.get());
  EXPECT_EQ(clock.Waiters(), 0u);
}

TEST(ManualClockTest, WaitEndsOnItsEventOrStopWithoutTheClockMoving) {
  struct Case {
    const char* name;
    bool by_event;
  };
  for (const Case& c : {Case{"event", true}, Case{"stop", false}}) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    const auto before = clock.SteadyNow();
    Waiter w;
    auto& result = w.Start(clock, before + 1h);
    ASSERT_TRUE(clock.AwaitWaiters(1));
    if (c.by_event) {
      w.Set();
    } else {
      w.stop.request_stop();
    }
    ASSERT_TRUE(Ends(result));
    EXPECT_EQ(result.get(), c.by_event);
    // An hour's wait ended with no time passed, so the deadline did not end it.
    EXPECT_EQ(clock.SteadyNow(), before);
  }
}

TEST(ManualClockTest, WaitThatIsDueOrDoneReturnsAtOnce) {
  ManualClock clock;
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // A deadline equal to now is already due.
  EXPECT_FALSE(clock.WaitUntil(cv, lock, clock.SteadyNow(), [] { return false; }));
  EXPECT_TRUE(clock.WaitUntil(cv, lock, clock.SteadyNow() + 1h, [] { return true; }));
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(clock.WaitUntil(cv, lock, stopped.get_token(), clock.SteadyNow() + 1h, [] { return false; }));
  EXPECT_TRUE(lock.owns_lock());
}

TEST(SystemClockTest, WaitEndsOnItsDeadlineOrItsEvent) {
  Clock& clock = SystemClock();
  Waiter late;
  auto& timed_out = late.Start(clock, clock.SteadyNow() + 20ms);
  ASSERT_TRUE(Ends(timed_out));
  EXPECT_FALSE(timed_out.get());

  Waiter signalled;
  auto& result = signalled.Start(clock, clock.SteadyNow() + 1h);
  // Needs no pause first: a flag set before the wait begins is found by its check.
  signalled.Set();
  ASSERT_TRUE(Ends(result));
  EXPECT_TRUE(result.get());
}

}  // namespace
}  // namespace veltrane::common
