// Stopping, and the bounded waits of the queue and of Stop. The tests named *Slow* use the
// real waits (5 s and 30 s) and carry the CTest label "slow".
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "core/task_scheduler.h"
#include "scheduler_test_support.h"

namespace veltrane::core {
namespace {

using namespace veltrane::core::testing;

// Four workers, a cap of 1: one job runs, three workers hold a task each at the cap and 100
// tasks fill the queue. The next Submit must time out and leave no trace.
void ExpectQueueFullTimeout(SchedulerTimings timings, std::chrono::milliseconds min_wait,
                            std::chrono::milliseconds max_wait) {
  auto s = NewTaskScheduler(4, 8, timings, common::SystemClock());
  s->SetMaxConcurrent(1);
  ASSERT_TRUE(s->Start());
  auto gate = std::make_shared<Gate>();
  auto started = std::make_shared<Signal>();
  auto done = NewCompletion();
  auto blocker = MakeTask("blocker", BlockOn(gate, started));
  blocker->OnComplete = done->Sink(done);
  ASSERT_TRUE(s->Submit(blocker));
  ASSERT_TRUE(started->Await());
  for (int i = 0; i < 3 + static_cast<int>(kTaskQueueCapacity); ++i) {
    auto held = MakeTask("held-" + std::to_string(i), Succeed());
    held->OnComplete = done->Sink(done);
    ASSERT_TRUE(s->Submit(held)) << i;
  }

  const auto begin = std::chrono::steady_clock::now();
  auto full = s->Submit(MakeTask("one-too-many", Succeed()));
  const auto waited = std::chrono::steady_clock::now() - begin;
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message(), "任务队列已满，提交超时");
  EXPECT_GE(waited, min_wait);
  EXPECT_LT(waited, max_wait);
  auto status = s->GetStatus("one-too-many");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "任务不存在: one-too-many");
  auto stats = s->GetStats();
  EXPECT_EQ(stats.at("submitted"), 104);
  EXPECT_EQ(stats.at("pending"), 103);

  gate->Open();
  ASSERT_TRUE(done->AwaitCalls(104));
  EXPECT_EQ(s->GetStats().at("completed"), 104);
}

// The upper bounds stay below the other waits (a stop wait of 60 s and 30 s), which only a
// submit waiting on the wrong one comes near.
TEST(TaskSchedulerStopTest, SubmitTimesOutWhenTheQueueStaysFull) {
  ExpectQueueFullTimeout(FastTimings(), std::chrono::milliseconds(190), std::chrono::seconds(30));
}

TEST(TaskSchedulerSlowTest, SubmitWaitsFiveSecondsForRoom) {
  ExpectQueueFullTimeout(SchedulerTimings{}, std::chrono::milliseconds(4900), std::chrono::seconds(20));
}

TEST(TaskSchedulerStopTest, StopCancelsRunningTasksAndLeavesQueuedOnesPending) {
  // The running task ends as soon as it sees the cancellation, however late it is scheduled.
  auto s = NewTaskScheduler(1, 1, FastTimings(), common::SystemClock());
  ASSERT_TRUE(s->Start());
  auto done = NewCompletion();
  auto started = std::make_shared<Signal>();
  auto running = MakeTask("cooperative", [started](const common::ContextPtr& ctx, Task&) {
    started->Raise();
    ctx->Wait();
    return common::Status(std::unexpected(*ctx->Err()));
  });
  running->OnComplete = done->Sink(done);
  ASSERT_TRUE(s->Submit(running));
  ASSERT_TRUE(started->Await());
  std::atomic<bool> queued_ran{false};
  auto queued = MakeTask("queued", [&](const common::ContextPtr&, Task&) {
    queued_ran = true;
    return common::Status();
  });
  ASSERT_TRUE(s->Submit(queued));

  ASSERT_TRUE(s->Stop());
  EXPECT_EQ(running->Status(), kStatusCancelled);
  EXPECT_EQ(done->Calls(), 1);
  EXPECT_FALSE(done->LastError());
  EXPECT_EQ(queued->Status(), kStatusPending);
  EXPECT_FALSE(queued_ran);
  EXPECT_EQ(s->GetStats().at("cancelled"), 1);
  EXPECT_EQ(s->GetStats().at("pending"), 1);
}

// A job that ignores its token outlives Stop: Stop gives up after its wait, the process goes
// on, and the detached worker still finishes the task after the scheduler is gone.
void ExpectStopTimeout(SchedulerTimings timings, std::chrono::milliseconds min_wait,
                       std::chrono::milliseconds max_wait) {
  auto s = NewTaskScheduler(2, 2, timings, common::SystemClock());
  ASSERT_TRUE(s->Start());
  auto gate = std::make_shared<Gate>();
  auto done = NewCompletion();
  auto started = std::make_shared<Signal>();
  auto stuck = MakeTask("stuck", BlockOn(gate, started));
  stuck->OnComplete = done->Sink(done);
  ASSERT_TRUE(s->Submit(stuck));
  ASSERT_TRUE(started->Await());

  const auto begin = std::chrono::steady_clock::now();
  auto stopped = s->Stop();
  const auto waited = std::chrono::steady_clock::now() - begin;
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "停止调度器超时");
  EXPECT_GE(waited, min_wait);
  EXPECT_LT(waited, max_wait);
  EXPECT_FALSE(s->IsRunning());
  EXPECT_EQ(stuck->Status(), kStatusCancelled);

  s.reset();
  gate->Open();
  EXPECT_TRUE(done->AwaitCalls());
  EXPECT_EQ(stuck->Status(), kStatusCancelled);
}

// The upper bounds only catch a stop that does not give up.
TEST(TaskSchedulerStopTest, StopGivesUpOnAJobThatIgnoresItsToken) {
  ExpectStopTimeout(GiveUpTimings(), std::chrono::milliseconds(290), std::chrono::seconds(60));
}

TEST(TaskSchedulerSlowTest, StopWaitsThirtySecondsAtMost) {
  ExpectStopTimeout(SchedulerTimings{}, std::chrono::milliseconds(29900), std::chrono::seconds(120));
}

TEST(TaskSchedulerStopTest, DestroyingARunningSchedulerStopsIt) {
  auto gate = std::make_shared<Gate>();
  auto done = NewCompletion();
  {
    auto s = NewTaskScheduler(1, 1, FastTimings(), common::SystemClock());
    ASSERT_TRUE(s->Start());
    auto started = std::make_shared<Signal>();
    auto task = MakeTask("cooperative", [started](const common::ContextPtr& ctx, Task&) {
      started->Raise();
      ctx->Wait();
      return common::Status();
    });
    task->OnComplete = done->Sink(done);
    ASSERT_TRUE(s->Submit(task));
    ASSERT_TRUE(started->Await());
  }
  EXPECT_EQ(done->Calls(), 1);
}

}  // namespace
}  // namespace veltrane::core

namespace veltrane::core {
namespace {

using namespace veltrane::core::testing;

// What a wait running on its own thread answered, or nothing when it has not ended in time.
std::optional<bool> Within(std::future<bool>& answer) {
  if (answer.wait_for(kAwaitLimit) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

// Before a shut-down stops the scheduler, accepted tasks of one type may end: queued ones
// included, others not waited for, and never past the stop wait.
TEST(TaskSchedulerStopTest, WaitIdleLetsAcceptedTasksOfOneTypeEnd) {
  common::ManualClock clock;
  auto log = std::make_shared<WaitLog>();
  auto s = NewLoggedScheduler(1, 1, log, FastTimings(), clock);
  ASSERT_TRUE(s->Start());
  // Returns what WaitIdle(parse) says, once it has looked at the tables and waits on.
  auto wait_idle_waiting = [&] {
    const int waits = log->Count(SchedulerWait::kTaskEnd);
    auto idle = std::async(std::launch::async, [&] { return s->WaitIdle(kTaskTypeParse); });
    EXPECT_TRUE(log->Await(SchedulerWait::kTaskEnd, waits + 1));
    EXPECT_EQ(idle.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    return idle;
  };

  // A parse queued behind a running comparison, then a running parse.
  auto check_gate = std::make_shared<Gate>();
  auto check = MakeTask("check-1", BlockOn(check_gate));
  check->Type = kTaskTypeCheck;
  auto queued = MakeTask("parse-1", Succeed());
  ASSERT_TRUE(s->Submit(check));
  ASSERT_TRUE(s->Submit(queued));
  auto idle = wait_idle_waiting();
  check_gate->Open();
  EXPECT_EQ(Within(idle), true);
  EXPECT_EQ(queued->Status(), kStatusCompleted);

  auto parse_gate = std::make_shared<Gate>();
  auto started = std::make_shared<Signal>();
  auto running = MakeTask("parse-2", BlockOn(parse_gate, started));
  ASSERT_TRUE(s->Submit(running));
  ASSERT_TRUE(started->Await());
  idle = wait_idle_waiting();
  parse_gate->Open();
  EXPECT_EQ(Within(idle), true);
  EXPECT_EQ(running->Status(), kStatusCompleted);

  auto gate = std::make_shared<Gate>();
  auto other = MakeTask("check-2", BlockOn(gate, started));
  other->Type = kTaskTypeCheck;
  ASSERT_TRUE(s->Submit(other));
  ASSERT_TRUE(started->Await(2));
  EXPECT_TRUE(s->WaitIdle(kTaskTypeParse));  // a comparison is not waited for

  // Held behind the comparison past the stop wait.
  ASSERT_TRUE(s->Submit(MakeTask("parse-stuck", Succeed())));
  idle = wait_idle_waiting();
  clock.Advance(FastTimings().stop_wait);
  EXPECT_EQ(Within(idle), false);
  gate->Open();
  EXPECT_TRUE(s->WaitIdle(kTaskTypeParse));
  EXPECT_TRUE(s->Stop());
}

}  // namespace
}  // namespace veltrane::core

namespace veltrane::core {
namespace {

using namespace veltrane::core::testing;

// A held scheduler runs its running task to the end but starts and accepts no other; the stop
// that follows waits only as long as it is told, and leaves the queued task "pending".
TEST(TaskSchedulerStopTest, HoldLetsRunningTasksEndAndStartsNoOther) {
  common::ManualClock clock;
  auto log = std::make_shared<WaitLog>();
  auto s = NewLoggedScheduler(1, 1, log, FastTimings(), clock);
  ASSERT_TRUE(s->Start());
  auto gate = std::make_shared<Gate>();
  auto started = std::make_shared<Signal>();
  auto running = MakeTask("parse-running", BlockOn(gate, started));
  auto queued = MakeTask("parse-queued", Succeed());
  ASSERT_TRUE(s->Submit(running));
  ASSERT_TRUE(started->Await());
  ASSERT_TRUE(s->Submit(queued));

  s->Hold();
  EXPECT_FALSE(s->IsRunning());
  auto refused = s->Submit(MakeTask("parse-late", Succeed()));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(common::ErrorCode::kNotRunning));
  // The wait lasts until its time on the scheduler's clock, and not beyond it.
  const auto until = clock.SteadyNow() + std::chrono::milliseconds(100);
  auto ended =
      std::async(std::launch::async, [&] { return s->WaitRunningEnd(kTaskTypeParse, until); });
  // Expectations, not assertions, up to the gate: the wait must be let go before the test ends.
  EXPECT_TRUE(log->Await(SchedulerWait::kTaskEnd));
  clock.Advance(std::chrono::milliseconds(99));
  // The second look from now on read the moved clock.
  EXPECT_TRUE(log->Await(SchedulerWait::kTaskEnd, log->Count(SchedulerWait::kTaskEnd) + 2));
  EXPECT_EQ(ended.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  clock.Advance(std::chrono::milliseconds(1));
  EXPECT_EQ(Within(ended), false);
  gate->Open();
  EXPECT_TRUE(s->WaitRunningEnd(kTaskTypeParse, clock.SteadyNow() + std::chrono::seconds(5)));
  EXPECT_EQ(running->Status(), kStatusCompleted);
  EXPECT_EQ(queued->Status(), kStatusPending);

  // A job that never ends holds its worker: the stop gives up after its own wait.
  auto stuck_scheduler = NewTaskScheduler(1, 1, FastTimings(), common::SystemClock());
  ASSERT_TRUE(stuck_scheduler->Start());
  auto never = std::make_shared<Gate>();
  auto stuck_started = std::make_shared<Signal>();
  auto stuck = MakeTask("parse-stuck", BlockOn(never, stuck_started));
  ASSERT_TRUE(stuck_scheduler->Submit(stuck));
  ASSERT_TRUE(stuck_started->Await());
  stuck_scheduler->Hold();
  const auto stop_begin = std::chrono::steady_clock::now();
  auto stopped = stuck_scheduler->StopWithin(std::chrono::milliseconds(50));
  const auto stop_took = std::chrono::steady_clock::now() - stop_begin;
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().Is(common::ErrorCode::kDeadlineExceeded));
  // Only a stop that waits out the scheduler's own stop wait (60 s) comes near this.
  EXPECT_LT(stop_took, std::chrono::seconds(30));
  never->Open();

  EXPECT_TRUE(s->Stop());
  EXPECT_EQ(queued->Status(), kStatusPending);
}

}  // namespace
}  // namespace veltrane::core
