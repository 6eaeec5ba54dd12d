// Cancelling, pausing and resuming tasks in each state.
#include <gtest/gtest.h>

#include <atomic>

#include "core/task_scheduler.h"
#include "scheduler_test_support.h"

namespace veltrane::core {
namespace {

using namespace veltrane::core::testing;

// Runs one worker with a cap of one, so a job blocked on the gate keeps whatever is submitted
// after it pending. Tests wait on the log, on signals and on completions instead of sleeping,
// which makes the state they act on certain.
class TaskCancelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before Start, so that no wait of the worker goes unnoted.
    s_->SetWaitHook(log_->Hook(log_));
    ASSERT_TRUE(s_->Start());
  }
  // Blocked jobs must end before the scheduler stops, or their workers are left detached.
  void TearDown() override { gate_->Open(); }

  // Submits a job that blocks on the gate and waits until it runs.
  TaskPtr RunBlocker(const std::string& id) {
    auto started = std::make_shared<Signal>();
    auto task = MakeTask(id, BlockOn(gate_, started));
    EXPECT_TRUE(s_->Submit(task));
    // Submit only queues the task. Without this wait a test could act while the blocker is itself
    // still pending.
    EXPECT_TRUE(started->Await());
    return task;
  }

  std::int64_t Stat(const std::string& key) { return s_->GetStats().at(key); }

  std::shared_ptr<WaitLog> log_ = std::make_shared<WaitLog>();
  std::shared_ptr<TaskScheduler> s_ = NewTaskScheduler(1, 1, FastTimings(), common::SystemClock());
  // Released before s_, as it is declared later, but a job made by BlockOn holds its own
  // reference, so the gate lasts as long as a worker may still be waiting on it.
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

TEST_F(TaskCancelTest, PendingTaskIsReportedOnceAndNeverRuns) {
  auto blocker = RunBlocker("blocker");
  std::atomic<bool> ran{false};
  auto done = NewCompletion();
  auto pending = MakeTask("pending", [&](const common::ContextPtr&, Task&) -> common::Status {
    ran = true;
    return {};
  });
  pending->OnComplete = done->Sink(done);
  ASSERT_TRUE(s_->Submit(pending));
  EXPECT_EQ(pending->Status(), kStatusPending);

  ASSERT_TRUE(s_->Cancel("pending"));
  EXPECT_EQ(pending->Status(), kStatusCancelled);
  // Read without waiting: a pending task has no job to wait for, so its callback has already run
  // when Cancel returns.
  EXPECT_EQ(done->Calls(), 1);
  ASSERT_TRUE(done->LastError());
  EXPECT_EQ(done->LastError()->message(), "任务被取消");
  EXPECT_TRUE(done->LastError()->Is(common::ErrorCode::kCancelled));
  EXPECT_TRUE(s_->ListPending().empty());

  // The worker takes it from the queue after the blocker and drops it.
  auto after = MakeTask("after", Succeed());
  // With a single worker, the end of this later task proves that the queue has moved past the
  // cancelled one. Otherwise ran could be false just because the worker had not got there yet.
  auto after_done = NewCompletion();
  after->OnComplete = after_done->Sink(after_done);
  ASSERT_TRUE(s_->Submit(after));
  gate_->Open();
  ASSERT_TRUE(after_done->AwaitCalls());
  EXPECT_FALSE(ran);
  EXPECT_EQ(done->Calls(), 1);
  // Both times stay unset, since no worker ever began the task.
  EXPECT_FALSE(pending->StartedAt());
  EXPECT_FALSE(pending->CompletedAt());
  EXPECT_EQ(pending->Status(), kStatusCancelled);
  EXPECT_EQ(Stat("cancelled"), 1);
  EXPECT_EQ(Stat("completed"), 2);  // the blocker and "after"
}

// Cancelling a running task changes its status, the running table and the counters at once, while
// the job's thread goes on until it returns. The completion report comes only after that return.
TEST_F(TaskCancelTest, RunningTaskIgnoringItsTokenStaysCancelled) {
  std::atomic<bool> saw_token{false};
  auto done = NewCompletion();
  auto started = std::make_shared<Signal>();
  auto task = MakeTask("stubborn", [&, gate = gate_](const common::ContextPtr& ctx, Task&) {
    started->Raise();
    gate->Wait();
    // Read behind the gate, which opens after Cancel; an earlier look would find the token not yet
    // fired.
    saw_token = ctx->Done();
    return common::Status(common::Fail("late failure"));
  });
  task->OnComplete = done->Sink(done);
  ASSERT_TRUE(s_->Submit(task));
  ASSERT_TRUE(started->Await());

  ASSERT_TRUE(s_->Cancel("stubborn"));
  EXPECT_EQ(task->Status(), kStatusCancelled);
  EXPECT_TRUE(s_->ListRunning().empty());
  EXPECT_EQ(Stat("running"), 0);
  // The job is still blocked here, but a cancelled status already counts as ended, so a second
  // Cancel is refused.
  EXPECT_EQ(ErrorText(s_->Cancel("stubborn")), "任务已结束，无法取消");

  gate_->Open();
  ASSERT_TRUE(done->AwaitCalls());
  EXPECT_TRUE(saw_token);
  EXPECT_EQ(task->Status(), kStatusCancelled);
  // The failure the job returns late is dropped: once cancelled, a task keeps that status and is
  // not counted as failed too.
  EXPECT_FALSE(task->Error());
  // Unlike a task cancelled while pending, whose callback receives the cancelled error, this one
  // is reported without an error.
  EXPECT_FALSE(done->LastError());
  EXPECT_EQ(Stat("failed"), 0);
  EXPECT_EQ(Stat("completed"), 0);
  EXPECT_EQ(Stat("cancelled"), 1);
  EXPECT_TRUE(task->CompletedAt());
}

// With two workers and a cap of one, the second worker takes "next" from the queue but must hold
// it while "stubborn" occupies the only slot. Cancel has to free that slot although the first job
// still blocks.
TEST(TaskCancelCapTest, CancelledJobNoLongerCountsAgainstTheCap) {
  auto log = std::make_shared<WaitLog>();
  auto s = NewLoggedScheduler(2, 1, log);
  ASSERT_TRUE(s->Start());
  auto gate = std::make_shared<Gate>();
  auto started = std::make_shared<Signal>();
  auto stubborn = MakeTask("stubborn", BlockOn(gate, started));
  ASSERT_TRUE(s->Submit(stubborn));
  ASSERT_TRUE(started->Await());
  auto next = MakeTask("next", Succeed());
  auto next_done = NewCompletion();
  next->OnComplete = next_done->Sink(next_done);
  ASSERT_TRUE(s->Submit(next));
  ASSERT_TRUE(log->Await(SchedulerWait::kCap, 1, "next"));  // the second worker holds it
  EXPECT_EQ(next->Status(), kStatusPending);

  ASSERT_TRUE(s->Cancel("stubborn"));
  EXPECT_TRUE(next_done->AwaitCalls());
  EXPECT_EQ(next->Status(), kStatusCompleted);
  // Opened only after "next" has completed. Any earlier, the return of the first job could free
  // the slot and the test would prove nothing about Cancel.
  gate->Open();
}

TEST_F(TaskCancelTest, PausedTaskIsCancelledInOneStep) {
  std::atomic<bool> token_seen{false};
  auto done = NewCompletion();
  // A gate apart from the fixture's holds the job back until Pause has succeeded; a job that
  // returned sooner could no longer be paused as running.
  auto paused_gate = std::make_shared<Gate>();
  auto started = std::make_shared<Signal>();
  auto task = MakeTask("paused", [&, paused_gate](const common::ContextPtr& ctx, Task& t) {
    started->Raise();
    paused_gate->Wait();
    (void)t.CheckPause();
    // True as soon as the token fires, false once the limit has passed, so a token that never
    // fires fails the test instead of hanging it.
    token_seen = ctx->WaitFor(kAwaitLimit);
    return common::Status();
  });
  task->OnComplete = done->Sink(done);
  ASSERT_TRUE(s_->Submit(task));
  ASSERT_TRUE(started->Await());
  ASSERT_TRUE(s_->Pause("paused"));
  EXPECT_EQ(task->Status(), kStatusPaused);
  EXPECT_EQ(s_->ListRunning().size(), 1u);  // paused tasks stay in the running table
  paused_gate->Open();

  // The job is free to move by now, so Cancel may land before, during or after its CheckPause. The
  // checks below hold for all three orders, which is why the job ignores the result of that call.
  ASSERT_TRUE(s_->Cancel("paused"));
  EXPECT_EQ(task->Status(), kStatusCancelled);
  EXPECT_TRUE(s_->ListRunning().empty());
  ASSERT_TRUE(done->AwaitCalls());
  EXPECT_TRUE(token_seen);
  EXPECT_EQ(task->Status(), kStatusCancelled);
  EXPECT_FALSE(done->LastError());
  EXPECT_EQ(Stat("cancelled"), 1);
  EXPECT_EQ(Stat("completed"), 0);
}

TEST_F(TaskCancelTest, CheckPauseEndsFalseWhenAPausedTaskIsCancelled) {
  // Starts at -1 so that a job that never reached the call cannot pass for one that got false.
  std::atomic<int> check_pause{-1};
  auto task = MakeTask("self-paused", [&](const common::ContextPtr&, Task& t) {
    EXPECT_TRUE(t.TryPause());
    check_pause = t.CheckPause() ? 1 : 0;  // paused by itself, so this waits
    return common::Status();
  });
  auto done = NewCompletion();
  task->OnComplete = done->Sink(done);
  ASSERT_TRUE(s_->Submit(task));
  // Once this wait is noted the job is blocked inside CheckPause, so the Cancel below has to wake
  // it and not merely be seen on entry.
  ASSERT_TRUE(log_->Await(SchedulerWait::kResume, 1, "self-paused"));
  ASSERT_TRUE(s_->Cancel("self-paused"));
  ASSERT_TRUE(done->AwaitCalls());
  EXPECT_EQ(check_pause.load(), 0);
}

// A job that pauses itself and returns: the worker holds the task until Resume or Cancel.
TEST_F(TaskCancelTest, TaskPausedWhenItsJobReturnsEndsByResumeOrCancel) {
  for (const bool cancel : {false, true}) {
    const std::string id = cancel ? "self-paused-cancelled" : "self-paused-resumed";
    std::atomic<int> second_try{-1};
    auto done = NewCompletion();
    auto task = MakeTask(id, [&](const common::ContextPtr&, Task& t) {
      EXPECT_TRUE(t.TryPause());
      // A task that is already paused cannot be paused again, so this gives 0.
      second_try = t.TryPause() ? 1 : 0;
      return common::Status();
    });
    task->OnComplete = done->Sink(done);
    ASSERT_TRUE(s_->Submit(task));
    // The worker found the task paused once its job returned and waits instead of ending it.
    ASSERT_TRUE(log_->Await(SchedulerWait::kPausedEnd, 1, id)) << id;
    EXPECT_EQ(second_try.load(), 0);
    EXPECT_EQ(task->Status(), kStatusPaused) << id;
    // The job has returned, but a paused task is not at its end yet, so nothing is reported.
    EXPECT_EQ(done->Calls(), 0) << id;

    // Both passes share one scheduler and its counters keep growing: the second pass starts with
    // "completed" at 1 from the first. Hence the differences below.
    const auto completed_before = Stat("completed");
    const auto cancelled_before = Stat("cancelled");
    ASSERT_TRUE(cancel ? s_->Cancel(id) : s_->Resume(id));
    ASSERT_TRUE(done->AwaitCalls()) << id;
    EXPECT_EQ(task->Status(), cancel ? kStatusCancelled : kStatusCompleted) << id;
    EXPECT_EQ(Stat("completed") - completed_before, cancel ? 0 : 1) << id;
    EXPECT_EQ(Stat("cancelled") - cancelled_before, cancel ? 1 : 0) << id;
  }
}

TEST_F(TaskCancelTest, CheckPauseWaitsForResume) {
  std::atomic<bool> passed{false};
  std::atomic<int> check_pause{-1};
  auto paused_gate = std::make_shared<Gate>();
  auto started = std::make_shared<Signal>();
  auto task = MakeTask("cooperative", [&, paused_gate](const common::ContextPtr&, Task& t) {
    EXPECT_TRUE(t.CheckPause());  // not paused: at once
    started->Raise();
    paused_gate->Wait();
    check_pause = t.CheckPause() ? 1 : 0;
    passed = true;
    return common::Status();
  });
  auto done = NewCompletion();
  task->OnComplete = done->Sink(done);
  ASSERT_TRUE(s_->Submit(task));
  ASSERT_TRUE(started->Await());
  ASSERT_TRUE(s_->Pause("cooperative"));
  EXPECT_EQ(ErrorText(s_->Pause("cooperative")), "只有运行中的任务可以暂停");
  paused_gate->Open();
  // The first CheckPause found the task unpaused and did not block, so the first wait noted for
  // this task is that of the second call.
  ASSERT_TRUE(log_->Await(SchedulerWait::kResume, 1, "cooperative"));
  // The flag is set only after CheckPause returns, so false shows that the job is still held
  // there.
  EXPECT_FALSE(passed);
  ASSERT_TRUE(s_->Resume("cooperative"));
  EXPECT_EQ(ErrorText(s_->Resume("cooperative")), "只有暂停的任务可以恢复");
  ASSERT_TRUE(done->AwaitCalls());
  EXPECT_EQ(task->Status(), kStatusCompleted);
  EXPECT_EQ(check_pause.load(), 1);
}

// The task is never paused here. WaitForResume blocks all the same, where CheckPause would return
// at once, and the token alone ends it.
TEST_F(TaskCancelTest, WaitForResumeEndsFalseWhenTheTokenFires) {
  std::atomic<int> resumed{-1};
  auto task = MakeTask("waits", [&](const common::ContextPtr&, Task& t) {
    resumed = t.WaitForResume() ? 1 : 0;
    return common::Status();
  });
  auto done = NewCompletion();
  task->OnComplete = done->Sink(done);
  ASSERT_TRUE(s_->Submit(task));
  ASSERT_TRUE(log_->Await(SchedulerWait::kResume, 1, "waits"));
  ASSERT_TRUE(s_->Cancel("waits"));
  ASSERT_TRUE(done->AwaitCalls());
  EXPECT_EQ(resumed.load(), 0);
}

TEST_F(TaskCancelTest, StateErrors) {
  auto blocker = RunBlocker("blocker");
  // Shared by two tasks, so two calls mean that both "pending" and "failing" have been reported.
  auto ended = NewCompletion();
  auto pending = MakeTask("pending", Succeed());
  pending->OnComplete = ended->Sink(ended);
  ASSERT_TRUE(s_->Submit(pending));
  // The blocker holds the only worker, so this task is certain to be pending still.
  EXPECT_EQ(ErrorText(s_->Pause("pending")), "只有运行中的任务可以暂停");
  EXPECT_EQ(ErrorText(s_->Resume("pending")), "只有暂停的任务可以恢复");
  EXPECT_EQ(ErrorText(s_->Resume("blocker")), "只有暂停的任务可以恢复");
  gate_->Open();

  auto failing = MakeTask("failing", [](const common::ContextPtr&, Task&) {
    return common::Status(common::Fail("x"));
  });
  failing->OnComplete = ended->Sink(ended);
  ASSERT_TRUE(s_->Submit(failing));
  // The worker may reach this task before Cancel does, so the result of Cancel is ignored.
  // Completed or cancelled, the task has ended, which is all the loop below needs.
  auto cancelled = MakeTask("cancelled", Succeed());
  ASSERT_TRUE(s_->Submit(cancelled));
  (void)s_->Cancel("cancelled");
  ASSERT_TRUE(ended->AwaitCalls(2));
  EXPECT_EQ(pending->Status(), kStatusCompleted);
  EXPECT_EQ(failing->Status(), kStatusFailed);
  // Ended tasks can still be looked up by ID: the errors speak of their state and not of an
  // unknown task.
  for (const std::string id : {"pending", "failing", "cancelled"}) {
    EXPECT_EQ(ErrorText(s_->Cancel(id)), "任务已结束，无法取消") << id;
    EXPECT_EQ(ErrorText(s_->Pause(id)), "只有运行中的任务可以暂停") << id;
  }

  // Every lookup by identifier names the unknown one.
  const std::string want = "任务不存在: nope";
  EXPECT_EQ(ErrorText(s_->Cancel("nope")), want);
  EXPECT_EQ(ErrorText(s_->Pause("nope")), want);
  EXPECT_EQ(ErrorText(s_->Resume("nope")), want);
  auto status = s_->GetStatus("nope");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), want);
  EXPECT_TRUE(status.error().Is(common::ErrorCode::kNotFound));
  auto progress = s_->GetProgress("nope");
  ASSERT_FALSE(progress);
  EXPECT_EQ(progress.error().message(), want);
}

// Many tasks ending every way at once: each reports completion exactly once and the counters
// add up.
TEST(TaskSchedulerMixTest, OnCompleteExactlyOncePerTask) {
  constexpr int kTasks = 300;
  // Declared before the scheduler so that its stop, which waits for the workers, runs first.
  std::vector<std::atomic<int>> calls(kTasks);
  Signal reported;
  SchedulerTimings timings = FastTimings();
  timings.submit_wait = 10s;  // 300 tasks pass a queue of 100: a slow build must not time out
  auto s = NewTaskScheduler(4, 8, timings, common::SystemClock());
  ASSERT_TRUE(s->Start());
  std::vector<TaskPtr> tasks;
  // The remainder of i by 4 picks the ending, 75 tasks each: success, a returned failure, an
  // exception, and a job that runs until its token fires.
  for (int i = 0; i < kTasks; ++i) {
    auto task = MakeTask("mix-" + std::to_string(i), [i](const common::ContextPtr& ctx, Task& t) {
      switch (i % 4) {
        case 0:
          return common::Status();
        case 1:
          return common::Status(common::Fail("failed"));
        case 2:
          // An exception must end only this task, which still owes one report like the others, and
          // leave the worker able to take the next.
          throw std::runtime_error("crash");
        // Nothing resumes this job, so once it has paused itself only Cancel gets it out of
        // CheckPause and the loop.
        default:
          // Runs until cancelled, pausing itself on the way.
          (void)t.TryPause();
          while (!ctx->WaitFor(std::chrono::milliseconds(1))) (void)t.CheckPause();
          return common::Status();
      }
    });
    task->OnComplete = [&calls, &reported, i](const std::any&,
                                              const std::optional<common::Error>&) {
      // Counted before the raise, so a report that the test has seen through the signal is already
      // in calls.
      ++calls[i];
      reported.Raise();
    };
    tasks.push_back(task);
    ASSERT_TRUE(s->Submit(task));
    // The jobs with remainder 3 would hold the workers for good if they were not cancelled. Every
    // seventh task adds others in whatever state they are in: task 28 would succeed by itself and
    // may be pending, running or done, so a refusal is ignored.
    if (i % 4 == 3 || i % 7 == 0) (void)s->Cancel(task->ID);
  }
  ASSERT_TRUE(reported.Await(kTasks));
  // The stop waits for every worker, so a second, wrong report would have come by now.
  ASSERT_TRUE(s->Stop());
  // The signal's total alone could hide one task reported twice and another not at all, so the
  // counts are checked task by task.
  for (int i = 0; i < kTasks; ++i) EXPECT_EQ(calls[i].load(), 1) << i;
  auto stats = s->GetStats();
  EXPECT_EQ(stats.at("submitted"), kTasks);
  // How the tasks divide among the three counters depends on timing; only their sum is fixed. It
  // would miss 300 if a cancelled task were also counted by the way its job ended.
  EXPECT_EQ(stats.at("completed") + stats.at("failed") + stats.at("cancelled"), kTasks);
  EXPECT_EQ(stats.at("running"), 0);
  EXPECT_EQ(stats.at("pending"), 0);
}

}  // namespace
}  // namespace veltrane::core
