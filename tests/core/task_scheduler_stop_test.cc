// Stopping, and the bounded waits of the queue and of Stop. The tests named *Slow* use the
// real waits (5 s and 30 s) and carry the CTest label "slow".
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/task_scheduler.h"
#include "scheduler_test_support.h"

namespace veltrane::core {
namespace {

using namespace veltrane::core::testing;

// Four workers, a cap of 1: one job runs, three workers hold a task each at the cap and 100
// tasks fill the queue. The next Submit must time out and leave no trace.
void ExpectQueueFullTimeout(SchedulerTimings timings, std::chrono::milliseconds min_wait,
                            std::chrono::milliseconds max_wait) {
  auto s = NewTaskScheduler(4, 8, timings);
  s->SetMaxConcurrent(1);
  ASSERT_TRUE(s->Start());
  auto gate = std::make_shared<Gate>();
  auto blocker = MakeTask("blocker", BlockOn(gate));
  ASSERT_TRUE(s->Submit(blocker));
  ASSERT_TRUE(WaitUntil([&] { return blocker->Status() == kStatusRunning; }));
  for (int i = 0; i < 3 + static_cast<int>(kTaskQueueCapacity); ++i) {
    ASSERT_TRUE(s->Submit(MakeTask("held-" + std::to_string(i), Succeed()))) << i;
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
  ASSERT_TRUE(
      WaitUntil([&] { return s->GetStats().at("completed") == 104; }, std::chrono::seconds(20)));
}

TEST(TaskSchedulerStopTest, SubmitTimesOutWhenTheQueueStaysFull) {
  ExpectQueueFullTimeout(FastTimings(), std::chrono::milliseconds(190), std::chrono::seconds(3));
}

TEST(TaskSchedulerSlowTest, SubmitWaitsFiveSecondsForRoom) {
  ExpectQueueFullTimeout(SchedulerTimings{}, std::chrono::milliseconds(4900),
                         std::chrono::milliseconds(6500));
}

TEST(TaskSchedulerStopTest, StopCancelsRunningTasksAndLeavesQueuedOnesPending) {
  // The running task ends as soon as it sees the cancellation; a loaded machine may still take
  // longer than the fast stop wait to schedule it, so give Stop room.
  SchedulerTimings timings = FastTimings();
  timings.stop_wait = std::chrono::seconds(10);
  auto s = NewTaskScheduler(1, 1, timings);
  ASSERT_TRUE(s->Start());
  auto done = NewCompletion();
  auto running = MakeTask("cooperative", [](const common::ContextPtr& ctx, Task&) {
    ctx->Wait();
    return common::Status(std::unexpected(*ctx->Err()));
  });
  running->OnComplete = done->Sink(done);
  ASSERT_TRUE(s->Submit(running));
  ASSERT_TRUE(WaitUntil([&] { return running->Status() == kStatusRunning; }));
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
  auto s = NewTaskScheduler(2, 2, timings);
  ASSERT_TRUE(s->Start());
  auto gate = std::make_shared<Gate>();
  auto done = NewCompletion();
  auto stuck = MakeTask("stuck", BlockOn(gate));
  stuck->OnComplete = done->Sink(done);
  ASSERT_TRUE(s->Submit(stuck));
  ASSERT_TRUE(WaitUntil([&] { return stuck->Status() == kStatusRunning; }));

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
  EXPECT_TRUE(WaitUntil([&] { return done->Calls() == 1; }));
  EXPECT_EQ(stuck->Status(), kStatusCancelled);
}

TEST(TaskSchedulerStopTest, StopGivesUpOnAJobThatIgnoresItsToken) {
  ExpectStopTimeout(FastTimings(), std::chrono::milliseconds(290), std::chrono::seconds(3));
}

TEST(TaskSchedulerSlowTest, StopWaitsThirtySecondsAtMost) {
  ExpectStopTimeout(SchedulerTimings{}, std::chrono::milliseconds(29900),
                    std::chrono::milliseconds(32000));
}

TEST(TaskSchedulerStopTest, DestroyingARunningSchedulerStopsIt) {
  auto gate = std::make_shared<Gate>();
  auto done = NewCompletion();
  {
    auto s = NewTaskScheduler(1, 1, FastTimings());
    ASSERT_TRUE(s->Start());
    auto task = MakeTask("cooperative", [](const common::ContextPtr& ctx, Task&) {
      ctx->Wait();
      return common::Status();
    });
    task->OnComplete = done->Sink(done);
    ASSERT_TRUE(s->Submit(task));
    ASSERT_TRUE(WaitUntil([&] { return task->Status() == kStatusRunning; }));
  }
  EXPECT_EQ(done->Calls(), 1);
}

}  // namespace
}  // namespace veltrane::core

namespace veltrane::core {
namespace {

using namespace veltrane::core::testing;

// Before a shut-down stops the scheduler, accepted tasks of one type may end: queued ones
// included, others not waited for, and never past the stop wait.
TEST(TaskSchedulerStopTest, WaitIdleLetsAcceptedTasksOfOneTypeEnd) {
  auto s = NewTaskScheduler(1, 1, FastTimings());
  ASSERT_TRUE(s->Start());
  auto sleepy = [](const common::ContextPtr&, Task&) -> common::Status {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    return {};
  };
  auto first = MakeTask("parse-1", sleepy);
  auto second = MakeTask("parse-2", sleepy);
  ASSERT_TRUE(s->Submit(first));
  ASSERT_TRUE(s->Submit(second));
  EXPECT_TRUE(s->WaitIdle(kTaskTypeParse));
  EXPECT_EQ(first->Status(), kStatusCompleted);
  EXPECT_EQ(second->Status(), kStatusCompleted);

  auto gate = std::make_shared<Gate>();
  auto check = MakeTask("check-1", BlockOn(gate));
  check->Type = kTaskTypeCheck;
  ASSERT_TRUE(s->Submit(check));
  ASSERT_TRUE(WaitUntil([&] { return check->Status() == kStatusRunning; }));
  EXPECT_TRUE(s->WaitIdle(kTaskTypeParse));  // a comparison is not waited for

  auto stuck = MakeTask("parse-stuck", BlockOn(gate));
  ASSERT_TRUE(s->Submit(stuck));
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(s->WaitIdle(kTaskTypeParse));
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(290));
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
  auto s = NewTaskScheduler(1, 1, FastTimings());
  ASSERT_TRUE(s->Start());
  auto gate = std::make_shared<Gate>();
  auto running = MakeTask("parse-running", BlockOn(gate));
  auto queued = MakeTask("parse-queued", Succeed());
  ASSERT_TRUE(s->Submit(running));
  ASSERT_TRUE(WaitUntil([&] { return running->Status() == kStatusRunning; }));
  ASSERT_TRUE(s->Submit(queued));

  s->Hold();
  EXPECT_FALSE(s->IsRunning());
  auto refused = s->Submit(MakeTask("parse-late", Succeed()));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(common::ErrorCode::kNotRunning));
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(s->WaitRunningEnd(kTaskTypeParse, begin + std::chrono::milliseconds(100)));
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(100));
  gate->Open();
  EXPECT_TRUE(s->WaitRunningEnd(kTaskTypeParse, std::chrono::steady_clock::now() + std::chrono::seconds(5)));
  EXPECT_EQ(running->Status(), kStatusCompleted);
  EXPECT_EQ(queued->Status(), kStatusPending);

  // A job that never ends holds its worker: the stop gives up after its own wait.
  auto stuck_scheduler = NewTaskScheduler(1, 1, FastTimings());
  ASSERT_TRUE(stuck_scheduler->Start());
  auto never = std::make_shared<Gate>();
  auto stuck = MakeTask("parse-stuck", BlockOn(never));
  ASSERT_TRUE(stuck_scheduler->Submit(stuck));
  ASSERT_TRUE(WaitUntil([&] { return stuck->Status() == kStatusRunning; }));
  stuck_scheduler->Hold();
  const auto stop_begin = std::chrono::steady_clock::now();
  auto stopped = stuck_scheduler->StopWithin(std::chrono::milliseconds(50));
  const auto stop_took = std::chrono::steady_clock::now() - stop_begin;
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().Is(common::ErrorCode::kDeadlineExceeded));
  EXPECT_LT(stop_took, std::chrono::milliseconds(250));  // below the stop wait of 300 ms
  never->Open();

  EXPECT_TRUE(s->Stop());
  EXPECT_EQ(queued->Status(), kStatusPending);
}

}  // namespace
}  // namespace veltrane::core
