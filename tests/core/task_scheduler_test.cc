/*
 * Exercises the task scheduler through its public calls, from construction and the life cycle to
 * failures, lists, counters and the sharing of work between workers. Jobs run on worker threads,
 * so a test submits a task, waits for its OnComplete through a completion object and only then
 * reads the final state. A Gate keeps jobs running and a Signal tells that they have begun, which
 * holds the tables still while they are compared. Where a test depends on what idle workers do, a
 * WaitLog reports which wait they have reached, so no sleep has to be guessed. A stopped scheduler
 * cannot start again, so each test builds its own, while the logger's entries are shared by the
 * whole program.
 */
#include "core/task_scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <stdexcept>

#include "log/logger.h"
#include "scheduler_test_support.h"

namespace veltrane::core {
namespace {

using namespace veltrane::core::testing;

// A worker count below 1 becomes 4, and a cap below 1 becomes twice the corrected worker count:
// {0, 0} gives 4 and 8, {3, 0} gives 3 and 6. A valid cap is kept even when it is smaller than the
// pool, as in {2, 1}.
TEST(TaskSchedulerTest, ConstructionCorrectsWorkerCountAndCap) {
  struct Case {
    int workers, cap;
    int want_workers, want_cap;
  };
  for (const Case& c : {Case{0, 0, 4, 8}, Case{3, 0, 3, 6}, Case{-1, 5, 4, 5}, Case{2, 1, 2, 1}}) {
    auto s = NewTaskScheduler(c.workers, c.cap, {}, common::SystemClock());
    EXPECT_EQ(s->GetWorkerPoolSize(), c.want_workers) << c.workers << "," << c.cap;
    EXPECT_EQ(s->GetMaxConcurrent(), c.want_cap) << c.workers << "," << c.cap;
    EXPECT_FALSE(s->IsRunning());
  }
}

// The cap may change at any time, but the pool size is fixed by Start: 3 set before it holds, 7
// set after it is dropped without an error, while the cap still goes from 5 to 1.
TEST(TaskSchedulerTest, SettersIgnoreValuesBelowOneAndPoolSizeWhileRunning) {
  auto s = NewTaskScheduler(2, 2, FastTimings(), common::SystemClock());
  s->SetMaxConcurrent(0);
  s->SetMaxConcurrent(-3);
  s->SetWorkerPoolSize(0);
  EXPECT_EQ(s->GetMaxConcurrent(), 2);
  EXPECT_EQ(s->GetWorkerPoolSize(), 2);
  s->SetMaxConcurrent(5);
  s->SetWorkerPoolSize(3);
  ASSERT_TRUE(s->Start());
  s->SetWorkerPoolSize(7);
  s->SetMaxConcurrent(1);
  EXPECT_EQ(s->GetWorkerPoolSize(), 3);
  EXPECT_EQ(s->GetMaxConcurrent(), 1);
}

TEST(TaskSchedulerTest, LifecycleErrors) {
  auto s = NewTaskScheduler(1, 1, FastTimings(), common::SystemClock());
  // Compared as a whole map, so a counter that is added, renamed or left out fails the test as
  // surely as a wrong number.
  const std::map<std::string, std::int64_t> zero = {{"submitted", 0}, {"completed", 0},
                                                    {"failed", 0},    {"cancelled", 0},
                                                    {"running", 0},   {"pending", 0}};
  EXPECT_EQ(s->GetStats(), zero);

  // The running check comes before the task checks.
  auto before = s->Submit(nullptr);
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().message(), "调度器未运行");
  EXPECT_TRUE(before.error().Is(common::ErrorCode::kNotRunning));
  EXPECT_EQ(ErrorText(s->Stop()), "调度器未在运行");

  ASSERT_TRUE(s->Start());
  EXPECT_TRUE(s->IsRunning());
  EXPECT_EQ(ErrorText(s->Start()), "调度器已在运行中");
  ASSERT_TRUE(s->Stop());
  EXPECT_FALSE(s->IsRunning());

  // A stopped scheduler stays stopped: its queue is closed for good.
  EXPECT_EQ(ErrorText(s->Start()), "调度器已停止，无法重新启动");
  EXPECT_EQ(ErrorText(s->Stop()), "调度器未在运行");
  auto after = s->Submit(MakeTask("late", Succeed()));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().message(), "调度器未运行");
  EXPECT_FALSE(s->GetStatus("late"));
  // A refused Submit must not count: "submitted" is still 0 after the calls before Start and after
  // Stop.
  EXPECT_EQ(s->GetStats(), zero);
}

// The scheduler has to be running here, since otherwise the not-running error would hide the two
// task checks. Both refusals come before the task is entered in the table or counted.
TEST(TaskSchedulerTest, SubmitRejectsMissingTaskAndExecuteWithoutTrace) {
  auto s = NewTaskScheduler(1, 1, FastTimings(), common::SystemClock());
  ASSERT_TRUE(s->Start());
  auto none = s->Submit(nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "任务不能为空");

  auto task = MakeTask("no-exec", nullptr);
  auto no_exec = s->Submit(task);
  ASSERT_FALSE(no_exec);
  EXPECT_EQ(no_exec.error().message(), "任务执行函数不能为空");
  EXPECT_FALSE(s->GetStatus("no-exec"));
  EXPECT_EQ(s->GetStats().at("submitted"), 0);
}

TEST(TaskSchedulerTest, TaskRunsToCompletionWithProgressResultAndTimes) {
  // The cap of 0 is corrected to 4, twice the two workers.
  auto s = NewTaskScheduler(2, 0, FastTimings(), common::SystemClock());
  ASSERT_TRUE(s->Start());
  std::vector<double> reported;
  // The progress callback runs on a worker while the test thread reads the vector, so both sides
  // take this lock.
  std::mutex reported_mu;
  auto done = NewCompletion();

  auto task = MakeTask("", [](const common::ContextPtr& ctx, Task& t) -> common::Status {
    EXPECT_FALSE(ctx->Done());
    EXPECT_EQ(t.Status(), kStatusRunning);
    EXPECT_TRUE(t.StartedAt().has_value());
    // The job calls the same member that the submitter filled in, yet Progress() changes too,
    // although the submitter's callback only records the number. The call the job makes must
    // therefore both store the value and pass it on.
    t.OnProgress(37);
    EXPECT_EQ(t.Progress(), 37);
    t.SetResult(std::string("report"));
    return {};
  });
  task->OnProgress = [&](double p) {
    std::lock_guard lock(reported_mu);
    reported.push_back(p);
  };
  task->OnComplete = done->Sink(done);

  auto id = s->Submit(task);
  ASSERT_TRUE(id);
  // An empty identifier becomes a random UUID, written into the task and returned.
  EXPECT_TRUE(std::regex_match(
      *id, std::regex("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")))
      << *id;
  EXPECT_EQ(task->ID, *id);
  EXPECT_FALSE(task->CreatedAt().IsZero());

  // Everything below is read as soon as OnComplete has been called, so status, times, result and
  // counters must be final before the scheduler makes that call.
  ASSERT_TRUE(done->AwaitCalls());
  EXPECT_EQ(task->Status(), kStatusCompleted);
  // Completion sets exactly 100 whatever the job reported.
  EXPECT_EQ(task->Progress(), 100);
  EXPECT_EQ(*s->GetProgress(*id), 100);
  EXPECT_FALSE(task->Error());
  ASSERT_TRUE(task->StartedAt() && task->CompletedAt());
  // Not strictly less: two readings of the clock may be equal when the task starts or ends at
  // once.
  EXPECT_LE(task->CreatedAt(), *task->StartedAt());
  EXPECT_LE(*task->StartedAt(), *task->CompletedAt());
  EXPECT_FALSE(done->LastError());
  EXPECT_EQ(std::any_cast<std::string>(done->LastResult()), "report");
  {
    std::lock_guard lock(reported_mu);
    // Only the job's own 37 reaches the callback; the 100 set on completion is stored without
    // being reported.
    EXPECT_EQ(reported, std::vector<double>{37});
  }
  ASSERT_TRUE(s->GetStatus(*id));
  EXPECT_EQ(*s->GetStatus(*id), task);  // the shared task itself

  auto stats = s->GetStats();
  EXPECT_EQ(stats.at("submitted"), 1);
  EXPECT_EQ(stats.at("completed"), 1);
  EXPECT_EQ(stats.at("failed"), 0);
  EXPECT_EQ(stats.at("running"), 0);
  EXPECT_EQ(s->GetStats().at("pending"), 0);
}

// An error returned by the job is kept on the task and also handed to OnComplete, and the task
// counts as failed, not as completed.
TEST(TaskSchedulerTest, ErrorFromExecuteFailsTheTask) {
  auto s = NewTaskScheduler(1, 1, FastTimings(), common::SystemClock());
  ASSERT_TRUE(s->Start());
  auto done = NewCompletion();
  auto task = MakeTask("bad", [](const common::ContextPtr&, Task&) -> common::Status {
    return common::Fail("读取失败");
  });
  task->OnComplete = done->Sink(done);
  ASSERT_TRUE(s->Submit(task));
  ASSERT_TRUE(done->AwaitCalls());
  EXPECT_EQ(task->Status(), kStatusFailed);
  ASSERT_TRUE(task->Error());
  EXPECT_EQ(task->Error()->message(), "读取失败");
  ASSERT_TRUE(done->LastError());
  EXPECT_EQ(done->LastError()->message(), "读取失败");
  EXPECT_EQ(s->GetStats().at("failed"), 1);
  EXPECT_EQ(s->GetStats().at("completed"), 0);
}

// Entries of the crash message for one task.
std::vector<log::LogEntry> CrashEntries(const std::string& task_id) {
  std::vector<log::LogEntry> out;
  for (auto& e : log::GetLogger()->GetEntriesByCategory("SCHEDULER", 1000)) {
    auto it = e.fields.find("taskID");
    // The message is matched by its exact text, so rewording it in the scheduler leaves this list
    // empty. The end check must stay ahead of the dereference, as other entries of the category
    // may carry no taskID.
    if (e.Message == "任务执行时发生panic" && it != e.fields.end() &&
        it->second.ToString() == task_id) {
      out.push_back(e);
    }
  }
  return out;
}

TEST(TaskSchedulerTest, ExceptionOfAnyTypeBecomesFailureAndWorkerGoesOn) {
  struct Case {
    std::string id;
    std::function<void()> raise;
    std::string want_error;
  };
  // The error text depends on what was thrown: an exception derived from std::exception gives its
  // what(), a std::string gives itself, and any other type, such as the int 42, gives a fixed
  // text.
  const std::vector<Case> cases = {
      {"throws-runtime-error", [] { throw std::runtime_error("boom"); }, "任务执行panic: boom"},
      {"throws-string", [] { throw std::string("坏了"); }, "任务执行panic: 坏了"},
      {"throws-int", [] { throw 42; }, "任务执行panic: unknown exception"},
      {"throws-from-progress-callback", [] { throw std::out_of_range("page 9"); },
       "任务执行panic: page 9"},
  };
  log::GetLogger()->ClearEntries();  // the ring is shared by the whole test program
  // One worker, so the task after each crash runs on the worker that caught it.
  auto s = NewTaskScheduler(1, 1, FastTimings(), common::SystemClock());
  ASSERT_TRUE(s->Start());
  for (const Case& c : cases) {
    auto done = NewCompletion();
    auto task = MakeTask(c.id, [&c](const common::ContextPtr&, Task& t) -> common::Status {
      if (c.id == "throws-from-progress-callback") {
        t.OnProgress(10);  // the submitter's callback throws inside the run
      } else {
        c.raise();
      }
      return {};
    });
    task->Type = kTaskTypeCheck;
    // This callback is called from within the job, so its exception unwinds through the job and
    // must be handled like one the job threw itself.
    if (c.id == "throws-from-progress-callback") task->OnProgress = [&c](double) { c.raise(); };
    task->OnComplete = done->Sink(done);
    auto next_done = NewCompletion();
    auto next = MakeTask(c.id + "-next", Succeed());
    next->OnComplete = next_done->Sink(next_done);

    ASSERT_TRUE(s->Submit(task));
    ASSERT_TRUE(s->Submit(next));
    // With a single worker, the second task can end only after the crash of the first has been
    // dealt with, so the log entry looked up below is due by now.
    ASSERT_TRUE(done->AwaitCalls() && next_done->AwaitCalls()) << c.id;
    EXPECT_EQ(task->Status(), kStatusFailed) << c.id;
    ASSERT_TRUE(task->Error()) << c.id;
    EXPECT_EQ(task->Error()->message(), c.want_error);
    EXPECT_EQ(next->Status(), kStatusCompleted) << c.id;

    auto entries = CrashEntries(c.id);
    ASSERT_EQ(entries.size(), 1u) << c.id;
    EXPECT_EQ(entries[0].Level, "ERROR");
    EXPECT_EQ(entries[0].fields.at("taskType").ToString(), "check");
    // The log field holds the bare text, "boom" for instance, while the task's error puts the
    // prefix in front of it.
    EXPECT_EQ("任务执行panic: " + entries[0].fields.at("panic").ToString(), c.want_error);
    EXPECT_FALSE(entries[0].fields.at("stack").ToString().empty());
  }
  // Every case adds one crashed and one good task, so four cases give 4 failed and 4 completed.
  EXPECT_EQ(s->GetStats().at("failed"), static_cast<std::int64_t>(cases.size()));
  EXPECT_EQ(s->GetStats().at("completed"), static_cast<std::int64_t>(cases.size()));
}

// The status is settled before OnComplete runs, so an exception from the callback leaves the task
// completed. The second task shows that the only worker survived.
TEST(TaskSchedulerTest, ThrowingOnCompleteDoesNotStopTheWorker) {
  auto s = NewTaskScheduler(1, 1, FastTimings(), common::SystemClock());
  ASSERT_TRUE(s->Start());
  auto task = MakeTask("complete-throws", Succeed());
  task->OnComplete = [](const std::any&, const std::optional<common::Error>&) {
    throw std::logic_error("callback bug");
  };
  auto done = NewCompletion();
  auto next = MakeTask("after-complete-throws", Succeed());
  next->OnComplete = done->Sink(done);
  ASSERT_TRUE(s->Submit(task));
  ASSERT_TRUE(s->Submit(next));
  ASSERT_TRUE(done->AwaitCalls());
  EXPECT_EQ(task->Status(), kStatusCompleted);
}

TEST(TaskSchedulerTest, ListsAndStatsFollowTheTables) {
  auto s = NewTaskScheduler(1, 1, FastTimings(), common::SystemClock());
  ASSERT_TRUE(s->Start());
  auto gate = std::make_shared<Gate>();
  auto started = std::make_shared<Signal>();
  auto blocker = MakeTask("blocker", BlockOn(gate, started), "p1");
  auto waiting = MakeTask("waiting", Succeed(), "");
  auto other = MakeTask("other", Succeed(), "p2");
  auto other_done = NewCompletion();
  other->OnComplete = other_done->Sink(other_done);
  ASSERT_TRUE(s->Submit(blocker));
  // The blocker must occupy the only worker before the lists are read; until then it could itself
  // still be pending.
  ASSERT_TRUE(started->Await());
  ASSERT_TRUE(s->Submit(waiting));
  ASSERT_TRUE(s->Submit(other));

  // Sorted, so that the comparisons do not depend on the order in which the tables are walked.
  auto ids = [](std::vector<TaskPtr> tasks) {
    std::vector<std::string> out;
    for (auto& t : tasks) out.push_back(t->ID);
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(ids(s->ListRunning()), std::vector<std::string>{"blocker"});
  EXPECT_EQ(ids(s->ListPending()), (std::vector<std::string>{"other", "waiting"}));
  // An empty project is a value like any other: it selects tasks without a project, not all tasks.
  EXPECT_EQ(ids(s->ListByProject("")), std::vector<std::string>{"waiting"});
  EXPECT_EQ(ids(s->ListByProject("p1")), std::vector<std::string>{"blocker"});
  EXPECT_TRUE(s->ListByProject("P1").empty());
  auto stats = s->GetStats();
  EXPECT_EQ(stats.at("running"), 1);
  EXPECT_EQ(stats.at("pending"), 2);
  EXPECT_EQ(stats.at("submitted"), 3);

  gate->Open();
  // Waiting for the last task alone is enough only because the single worker takes tasks in the
  // order they were submitted.
  ASSERT_TRUE(other_done->AwaitCalls());
  EXPECT_EQ(other->Status(), kStatusCompleted);
  // Finished tasks stay in the task table.
  EXPECT_EQ(ids(s->ListByProject("p1")), std::vector<std::string>{"blocker"});
  EXPECT_TRUE(s->ListRunning().empty());
  EXPECT_TRUE(s->ListPending().empty());
}

TEST(TaskSchedulerTest, RunningCapLimitsConcurrentJobs) {
  auto log = std::make_shared<WaitLog>();
  auto s = NewLoggedScheduler(4, 8, log);
  s->SetMaxConcurrent(2);
  ASSERT_TRUE(s->Start());
  auto gate = std::make_shared<Gate>();
  auto done = NewCompletion();
  Signal started;
  std::atomic<int> now{0};
  std::atomic<int> peak{0};
  std::vector<TaskPtr> tasks;
  // Six tasks for four workers and a cap of 2: two run, two are held by the spare workers and two
  // stay in the queue.
  for (int i = 0; i < 6; ++i) {
    auto task = MakeTask("capped-" + std::to_string(i),
                         [&, gate](const common::ContextPtr&, Task&) -> common::Status {
                           const int n = ++now;
                           int p = peak.load();
                           // A failed exchange reloads p with the current peak, so the loop ends
                           // either when n is stored or when another job has recorded a value at
                           // least as high.
                           while (n > p && !peak.compare_exchange_weak(p, n)) {
                           }
                           // Raised after both counters are updated, so that two raises guarantee
                           // that now has reached 2.
                           started.Raise();
                           gate->Wait();
                           // Lowered while the job still occupies its place under the cap, so a
                           // job that takes the place over is never counted together with this
                           // one.
                           --now;
                           return {};
                         });
    task->OnComplete = done->Sink(done);
    tasks.push_back(task);
    ASSERT_TRUE(s->Submit(task));
  }
  // Two jobs run and the two spare workers have each found the cap full and hold a task: a
  // third job would have started by now.
  ASSERT_TRUE(started.Await(2));
  ASSERT_TRUE(log->AwaitTasks(SchedulerWait::kCap, 2));
  // A task held at the cap is not listed as running, although a worker already has it.
  EXPECT_EQ(s->ListRunning().size(), 2u);
  EXPECT_EQ(now.load(), 2);
  gate->Open();
  ASSERT_TRUE(done->AwaitCalls(6));
  for (const auto& t : tasks) EXPECT_EQ(t->Status(), kStatusCompleted) << t->ID;
  EXPECT_EQ(peak.load(), 2);
}

// Workers that sleep or spin between tasks must not leave queued work behind a busy one.
TEST(TaskSchedulerTest, IdleWorkersTakeNewTasksWhileOthersAreBusy) {
  auto log = std::make_shared<WaitLog>();
  auto s = NewLoggedScheduler(4, 8, log);
  ASSERT_TRUE(s->Start());
  auto gate = std::make_shared<Gate>();
  auto started = std::make_shared<Signal>();
  // Three of the four workers are blocked for the whole test, so everything submitted later
  // depends on the remaining one. The cap of 8 never interferes.
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(s->Submit(MakeTask("busy-" + std::to_string(i), BlockOn(gate, started))));
  ASSERT_TRUE(started->Await(3));
  // Back to back, and once the one free worker has gone to sleep on the empty queue.
  int sleeps_at_report = 0;
  for (const bool after_sleep : {false, false, false, true, true}) {
    if (after_sleep) {
      // Only a queue wait newer than the count noted in the last OnComplete will do; an older one
      // would not show that the worker has gone back to sleep since.
      ASSERT_TRUE(log->Await(SchedulerWait::kQueue, sleeps_at_report + 1));
    }
    auto done = NewCompletion();
    auto task = MakeTask("", Succeed());
    task->OnComplete = [&, sink = done->Sink(done)](const std::any& r,
                                                    const std::optional<common::Error>& e) {
      // On the worker, before it looks for the next task.
      sleeps_at_report = log->Count(SchedulerWait::kQueue);
      // Must come last: it releases the test thread, which then reads sleeps_at_report and leaves
      // the loop body whose locals this callback refers to.
      sink(r, e);
    };
    ASSERT_TRUE(s->Submit(task));
    ASSERT_TRUE(done->AwaitCalls()) << (after_sleep ? "after a sleep" : "back to back");
  }
  auto burst = NewCompletion();
  for (int i = 0; i < 50; ++i) {
    auto task = MakeTask("", Succeed());
    task->OnComplete = burst->Sink(burst);
    ASSERT_TRUE(s->Submit(task));
  }
  EXPECT_TRUE(burst->AwaitCalls(50));
  // Opened only after the burst, because freed workers would otherwise help with it and hide a
  // sleeping one.
  gate->Open();
}

// Tasks queued while some workers spin and others sleep: each blocking task needs a worker of
// its own, so all four run at once only if no queued task is left waiting for a wake-up.
TEST(TaskSchedulerTest, EveryFreeWorkerTakesQueuedWork) {
  // Which workers spin and which sleep differs from run to run, so one round could miss a lost
  // wake-up.
  for (int round = 0; round < 50; ++round) {
    auto s = NewTaskScheduler(4, 8, FastTimings(), common::SystemClock());
    ASSERT_TRUE(s->Start());
    auto gate = std::make_shared<Gate>();
    auto started = std::make_shared<Signal>();
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(s->Submit(MakeTask("", Succeed())));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(s->Submit(MakeTask("", BlockOn(gate, started))));
    // An expectation rather than an assertion, so that the gate still opens on failure and the
    // blocked jobs can end before the scheduler is destroyed at the end of the round.
    EXPECT_TRUE(started->Await(4)) << round;
    gate->Open();
  }
}

}  // namespace
}  // namespace veltrane::core
