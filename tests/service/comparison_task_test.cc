#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <optional>
#include <stdexcept>
#include <thread>

#include "core/task_scheduler.h"
#include "service/compare/check_service_internal.h"
#include "service/compare/start_comparison.h"
#include "service_test_support.h"

namespace veltrane::service {
namespace {

using namespace std::chrono_literals;
using testing::MakeDoc;

class ComparisonTask : public ::testing::Test {
 protected:
  void SetUp() override {
    scheduler = core::NewTaskScheduler(2, 4, {}, common::SystemClock());
    ASSERT_TRUE(scheduler->Start());
    service = std::make_shared<testing::HookedService>(testing::DefaultEngine(), scheduler, common::SystemClock());
  }
  void TearDown() override {
    (void)scheduler->Stop();
    service.reset();
  }

  std::vector<document::DocumentPtr> Docs(int n) {
    std::vector<document::DocumentPtr> out;
    for (int i = 0; i < n; ++i) out.push_back(MakeDoc("d" + std::to_string(i), testing::FillerText(i, 50)));
    return out;
  }

  std::string Start(std::vector<document::DocumentPtr> docs, ComparisonMode mode = kModeManyToMany) {
    StartComparisonRequest req;
    req.ProjectID = "";
    req.Config.Mode = mode;
    req.Docs = std::move(docs);
    auto id = service->StartComparison(req);
    EXPECT_TRUE(id.has_value());
    return id.value_or("");
  }

  std::string WaitEnd(const std::string& id) {
    if (!service->WaitForEnd(id, 120s)) return "timeout";
    auto st = service->GetTaskStatus(id);
    return st ? std::string(ToString(*st)) : "unknown";
  }

  void SetParallel(bool on) {
    auto rc = DefaultRecallConfig();
    rc.EnableParallelRefine = on;
    service->SetRecallConfig(rc);
  }

  std::shared_ptr<core::TaskScheduler> scheduler;
  std::shared_ptr<testing::HookedService> service;
};

// The configured concurrency is a floor: a machine with more cores uses them all.
TEST(PairWorkers, TheMachinesCoresWithTheConfiguredFloor) {
  struct Case {
    bool parallel;
    int concurrency;
    std::size_t items;
    unsigned cores;
    int expected;
  };
  const Case cases[] = {
      {true, 4, 1000, 8, 8},  {true, 4, 1000, 2, 4},  {true, 16, 1000, 8, 16}, {true, 4, 1000, 0, 4},
      {true, 4, 3, 8, 3},     {true, 4, 1, 8, 1},     {true, 4, 0, 8, 1},      {false, 4, 1000, 8, 1},
      {true, 1, 1000, 8, 1},  {true, 0, 1000, 8, 1},
  };
  for (const Case& c : cases) {
    RecallConfig cfg = DefaultRecallConfig();
    cfg.EnableParallelRefine = c.parallel;
    cfg.RefineConcurrency = c.concurrency;
    EXPECT_EQ(pairWorkers(cfg, c.items, c.cores), c.expected)
        << c.parallel << " " << c.concurrency << " " << c.items << " " << c.cores;
  }
}

TEST_F(ComparisonTask, NoPairsCompleteEmpty) {
  std::vector<std::vector<document::DocumentPtr>> sets = {
      {},
      Docs(1),
      {MakeDoc("t1", "招标", document::kDocTypeBidding), MakeDoc("t2", "招标", document::kDocTypeBidding)},
  };
  for (auto& docs : sets) {
    const auto id = Start(docs);
    ASSERT_EQ(WaitEnd(id), "completed");
    auto res = service->GetResults(id, 0);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->TotalPairs, 0);
    EXPECT_EQ(res->Progress, 100);
    EXPECT_TRUE(res->Results.empty());
  }
}

// A comparison that could pair nothing, or that would leave out bids whose text is not there
// yet, is refused before a record exists, with a message that names what is wrong.
TEST_F(ComparisonTask, RefusesAModeThatPairsNothingAndUnfinishedDocuments) {
  auto withStatus = [](document::DocumentPtr d, document::ParseStatus st) {
    d->Status = st;
    return d;
  };
  struct Case {
    std::string mode;
    std::vector<document::DocumentPtr> docs;
    std::vector<std::string> named;
  };
  const std::vector<Case> cases = {
      {"", Docs(3), {"比对模式不能为空"}},
      {"other", Docs(3), {"不支持的比对模式: other"}},
      {"n:n", Docs(3), {"不支持的比对模式: n:n"}},
      {"N:N",
       {withStatus(MakeDoc("a", "甲"), document::kParseStatusDone), withStatus(MakeDoc("b", "乙"), document::kParseStatusParsing),
        withStatus(MakeDoc("c", "丙"), document::kParseStatusPending)},
       {"尚未解析完成", "b.docx（parsing）", "c.docx（pending）"}},
      {"1:1",
       {withStatus(MakeDoc("t", "招标", document::kDocTypeBidding), document::kParseStatusParsing), Docs(2)[0], Docs(2)[1]},
       {"t.docx（parsing）"}},
  };
  for (const Case& c : cases) {
    // The faces read the mode's word before they ask the service.
    auto mode = CheckModeKnown(c.mode);
    StartComparisonRequest req;
    req.Config.Mode = mode.value_or(kModeManyToMany);
    req.Docs = c.docs;
    const common::Result<std::string> id =
        mode ? service->StartComparison(req) : common::Result<std::string>(std::unexpected(mode.error()));
    ASSERT_FALSE(id.has_value()) << c.mode;
    for (const auto& part : c.named) EXPECT_THAT(id.error().message(), ::testing::HasSubstr(part)) << c.mode;
    EXPECT_FALSE(id.error().message().find("a.docx") != std::string::npos) << id.error().message();
  }
  // A failed parse is finished: its document is left out and the others are compared.
  const auto id = Start({withStatus(MakeDoc("a", testing::FillerText(1, 50)), document::kParseStatusDone),
                         withStatus(MakeDoc("b", ""), document::kParseStatusError),
                         withStatus(MakeDoc("c", testing::FillerText(2, 50)), document::kParseStatusDone)});
  ASSERT_EQ(WaitEnd(id), "completed");
  EXPECT_EQ(service->GetResults(id, 0)->TotalPairs, 1);
}

TEST_F(ComparisonTask, RiskCountsAreStrictInBothRefinements) {
  const double sims[] = {0.81, 0.8, 0.5, 0.51, 0.9, 0.2};
  std::atomic<int> next{0};
  service->hook = [&](const auto& l, const auto& r) { return testing::Scored(l, r, sims[next++ % 6]); };
  for (bool parallel : {false, true}) {
    next = 0;
    SetParallel(parallel);
    const auto id = Start(Docs(4));  // 6 pairs
    ASSERT_EQ(WaitEnd(id), "completed");
    auto res = service->GetResults(id, 0);
    EXPECT_EQ(res->Results.size(), 6u);
    EXPECT_EQ(res->HighRiskCount, 2) << parallel;
    EXPECT_EQ(res->MediumRiskCount, 2) << parallel;
    EXPECT_EQ(service->GetResults(id, 0.8)->Results.size(), 3u);
    EXPECT_EQ(service->GetResults(id, -1)->Results.size(), 6u);
  }
}

TEST_F(ComparisonTask, CancelDuringSequentialRefinementKeepsTheScoredPairs) {
  SetParallel(false);
  std::atomic<int> calls{0};
  std::string id;
  std::latch started(1);
  service->hook = [&](const auto& l, const auto& r) {
    if (++calls == 3) {
      started.wait();
      EXPECT_TRUE(service->CancelComparison(id));
    }
    return testing::Scored(l, r, 0.1);
  };
  std::vector<document::DocumentPtr> docs = Docs(11);
  id = Start(std::vector<document::DocumentPtr>(docs.begin(), docs.begin() + 11), kModeOneToMany);  // 10 pairs
  started.count_down();
  ASSERT_EQ(WaitEnd(id), "cancelled");
  // The run notices the cancel at its next pair; what it left is read once its task is over,
  // which the scheduler's stop waits for.
  ASSERT_TRUE(scheduler->Stop());
  auto res = service->GetResults(id, 0);
  EXPECT_EQ(ToString(res->Status), "cancelled");
  EXPECT_EQ(res->Results.size(), 3u);
  EXPECT_NEAR(res->Progress, 30, 1e-9);
  EXPECT_EQ(core::ToString((*scheduler->GetStatus(id))->Status()), "cancelled");
}

TEST_F(ComparisonTask, AThrowingPairFailsSequentialAndIsDroppedInParallel) {
  service->hook = [&](const auto& l, const auto& r) {
    if (l->ID == "d0" && r->ID == "d2") throw std::runtime_error("boom");
    return testing::Scored(l, r, 0.3);
  };
  SetParallel(false);
  auto id = Start(Docs(4));
  EXPECT_EQ(WaitEnd(id), "failed");
  EXPECT_EQ(service->GetResults(id, 0)->Results.size(), 1u);  // (d0, d1) was added before

  SetParallel(true);
  id = Start(Docs(4));
  EXPECT_EQ(WaitEnd(id), "completed");
  auto res = service->GetResults(id, 0);
  EXPECT_EQ(res->TotalPairs, 6);
  EXPECT_EQ(res->Results.size(), 5u);
}

TEST_F(ComparisonTask, CancelWhileQueuedNeverRuns) {
  scheduler->SetMaxConcurrent(1);
  std::latch release(1);
  std::latch running(1);
  std::atomic<bool> entered{false};
  service->hook = [&](const auto& l, const auto& r) {
    if (!entered.exchange(true)) running.count_down();
    release.wait();
    return testing::Scored(l, r, 0.1);
  };
  SetParallel(false);
  const auto first = Start(Docs(2));
  running.wait();  // the first holds the only place, so the next one queues
  const auto queued = Start(Docs(3));
  const auto pending = service->GetTaskStatus(queued);
  if (!pending || ToString(*pending) != "pending") {
    release.count_down();
    GTEST_SKIP() << "the scheduler started the second task at once";
  }
  EXPECT_TRUE(service->CancelComparison(queued));
  release.count_down();
  EXPECT_EQ(WaitEnd(first), "completed");
  // Under a cap of one, tasks start in queue order: once one queued behind the cancelled one
  // has ended, a worker has taken the cancelled one.
  EXPECT_EQ(WaitEnd(Start(Docs(2))), "completed");
  auto res = service->GetResults(queued, 0);
  EXPECT_EQ(ToString(res->Status), "cancelled");
  EXPECT_EQ(res->TotalPairs, 0);
  EXPECT_TRUE(res->Results.empty());
  // A finished comparison cannot be cancelled and keeps its status.
  EXPECT_FALSE(service->CancelComparison(first));
  EXPECT_EQ(ToString(*service->GetTaskStatus(first)), "completed");
  auto unknown = service->CancelComparison("nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "任务不存在: nope");
}

// The real scheduler with seams around each task's body, on the worker (its record completed,
// its task not yet ended, once the body has returned), and before each cancel reaches it. The
// seams are copied into the task, so a worker never reaches back into a scheduler gone.
class SeamScheduler : public core::Scheduler {
 public:
  explicit SeamScheduler(std::shared_ptr<core::TaskScheduler> real) : real_(std::move(real)) {}

  std::function<void()> beforeRun;
  std::function<void()> afterRun;
  std::function<void()> onCancel;

  common::Result<std::string> Submit(const core::TaskPtr& task) override {
    task->Execute = [before = beforeRun, after = afterRun, body = task->Execute](const common::ContextPtr& ctx,
                                                                                core::Task& t) {
      if (before) before();
      auto st = body(ctx, t);
      if (after) after();
      return st;
    };
    return real_->Submit(task);
  }
  common::Status Cancel(const std::string& id) override {
    if (onCancel) onCancel();
    return real_->Cancel(id);
  }
  int GetMaxConcurrent() const override { return real_->GetMaxConcurrent(); }
  common::Result<double> GetProgress(const std::string& id) const override { return real_->GetProgress(id); }
  common::Result<core::TaskPtr> GetStatus(const std::string& id) const override { return real_->GetStatus(id); }
  int GetWorkerPoolSize() const override { return real_->GetWorkerPoolSize(); }
  bool IsRunning() const override { return real_->IsRunning(); }
  std::vector<core::TaskPtr> ListByProject(const std::string& p) const override { return real_->ListByProject(p); }
  std::vector<core::TaskPtr> ListPending() const override { return real_->ListPending(); }
  std::vector<core::TaskPtr> ListRunning() const override { return real_->ListRunning(); }
  common::Status Pause(const std::string& id) override { return real_->Pause(id); }
  common::Status Resume(const std::string& id) override { return real_->Resume(id); }
  void SetMaxConcurrent(int n) override { real_->SetMaxConcurrent(n); }
  void SetWorkerPoolSize(int n) override { real_->SetWorkerPoolSize(n); }
  common::Status Start() override { return real_->Start(); }
  common::Status Stop() override { return real_->Stop(); }

 private:
  std::shared_ptr<core::TaskScheduler> real_;
};

// A cancel that reaches a comparison as it completes finds nothing left to cancel: the record
// stays completed with its results, whether the completion came just before the cancel or
// while the scheduler was taking it.
TEST_F(ComparisonTask, ACancelAtCompletionLeavesTheComparisonCompleted) {
  enum class Gap { kCompletedBeforeCancel, kCompletedDuringCancel };
  for (Gap gap : {Gap::kCompletedBeforeCancel, Gap::kCompletedDuringCancel}) {
    SCOPED_TRACE(gap == Gap::kCompletedBeforeCancel ? "before the cancel" : "during the cancel");
    auto seams = std::make_shared<SeamScheduler>(scheduler);
    auto held = std::make_shared<testing::HookedService>(testing::DefaultEngine(), seams, common::SystemClock());
    held->hook = [](const auto& l, const auto& r) { return testing::Scored(l, r, 0.9); };
    // Shared with the worker, which may still be leaving the seam when the test goes on.
    struct Steps {
      std::latch go{1}, ran{1}, released{1}, exited{1};
      std::string id;
      std::optional<common::Status> cancelled;
    };
    auto steps = std::make_shared<Steps>();
    seams->beforeRun = [steps] { steps->go.wait(); };
    if (gap == Gap::kCompletedBeforeCancel) {
      seams->afterRun = [steps, service = held.get()] {
        steps->cancelled = service->CancelComparison(steps->id);
        steps->exited.count_down();
      };
    } else {
      // The body runs only once the cancel is at the scheduler, and its task ends after it.
      seams->afterRun = [steps] {
        steps->ran.count_down();
        steps->released.wait();
        steps->exited.count_down();
      };
      seams->onCancel = [steps] {
        steps->go.count_down();
        steps->ran.wait();
      };
    }
    StartComparisonRequest req;
    req.Config.Mode = kModeManyToMany;
    req.Docs = Docs(2);
    auto started = held->StartComparison(req);
    ASSERT_TRUE(started);
    steps->id = *started;
    if (gap == Gap::kCompletedBeforeCancel) {
      steps->go.count_down();
    } else {
      steps->cancelled = held->CancelComparison(steps->id);
      steps->released.count_down();
    }
    steps->exited.wait();
    ASSERT_TRUE(steps->cancelled.has_value());
    ASSERT_FALSE(*steps->cancelled);
    EXPECT_EQ(steps->cancelled->error().message(), "任务已结束，无法取消");
    auto res = held->GetResults(steps->id, 0);
    ASSERT_TRUE(res);
    EXPECT_EQ(ToString(res->Status), "completed");
    EXPECT_EQ(res->Results.size(), 1u);
    EXPECT_EQ(res->HighRiskCount, 1);
  }
}

TEST_F(ComparisonTask, RefusedSubmitLeavesNoRecord) {
  ASSERT_TRUE(scheduler->Stop());
  StartComparisonRequest req;
  req.Config.Mode = kModeManyToMany;
  auto id = service->StartComparison(req);
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().message().starts_with("提交查重任务失败: "));
}

TEST_F(ComparisonTask, RealScoringOfACopiedPair) {
  const std::string text = testing::FillerText(3, 600);
  std::vector<document::DocumentPtr> docs = {MakeDoc("a", text), MakeDoc("b", text), MakeDoc("c", "")};
  const auto id = Start(docs);
  ASSERT_EQ(WaitEnd(id), "completed");
  auto res = service->GetResults(id, 0);
  ASSERT_EQ(res->Results.size(), 3u);
  EXPECT_NEAR(res->Results[0]->TextSimilarity, 1.0, 1e-9);
  EXPECT_EQ(res->Results[1]->Similarity, 0);  // empty text
}

}  // namespace
}  // namespace veltrane::service
