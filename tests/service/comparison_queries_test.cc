#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "common/clock.h"
#include "core/task_scheduler.h"
#include "service_test_support.h"

namespace veltrane::service {
namespace {

using namespace std::chrono_literals;
using testing::MakeDoc;

class ComparisonQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    scheduler = core::NewTaskScheduler(2, 4, {}, common::SystemClock());
    ASSERT_TRUE(scheduler->Start());
    service = std::make_shared<testing::HookedService>(testing::DefaultEngine(), scheduler, common::SystemClock());
    service->hook = [](const auto& l, const auto& r) {
      auto out = testing::Scored(l, r, 0.4);
      for (int i = 0; i < 45; ++i) {
        check::TextMatchBlock b;
        b.MatchWords = i + 1;
        out.TextMatches.push_back(b);
      }
      for (double s : {0.5, 0.9, 0.5}) {
        imagecheck::ImageMatch m;
        m.Similarity = s;
        m.LeftImageID = std::to_string(out.ImageMatches.size());
        out.ImageMatches.push_back(m);
      }
      return out;
    };
  }
  void TearDown() override {
    (void)scheduler->Stop();
    service.reset();
  }

  std::string RunOnePair() {
    StartComparisonRequest req;
    req.Config.Mode = kModeOneToOne;
    req.Docs = {MakeDoc("a", "x"), MakeDoc("b", "y")};
    auto id = *service->StartComparison(req);
    EXPECT_TRUE(service->WaitForEnd(id, 120s));
    EXPECT_EQ(ToString(*service->GetTaskStatus(id)), "completed");
    return id;
  }

  common::ManualClock clock;
  std::vector<std::unique_ptr<common::ManualClock>> clocks;  // outlive the services kept
  std::shared_ptr<core::TaskScheduler> scheduler;
  std::shared_ptr<testing::HookedService> service;
  std::vector<std::shared_ptr<testing::HookedService>> kept;  // outlive the scheduler's stop
};

TEST_F(ComparisonQueries, TextMatchPagesAreCorrectedNeverRefused) {
  const auto id = RunOnePair();
  struct Case {
    long long page, size;
    long long wantPage, wantSize, first;
    std::size_t count;
  } cases[] = {
      {3, 20, 3, 20, 41, 5},     {4, 20, 4, 20, 0, 0},        {0, 0, 1, 20, 1, 20},
      {-2, 0, 1, 20, 1, 20},     {1, 150, 1, 100, 1, 45},     {LLONG_MAX, 20, LLONG_MAX, 20, 0, 0},
      {LLONG_MAX, LLONG_MAX, LLONG_MAX, 100, 0, 0},
  };
  for (const auto& c : cases) {
    auto resp = service->GetComparisonTextMatches({id, 0, c.page, c.size});
    ASSERT_TRUE(resp.has_value());
    EXPECT_EQ(resp->Total, 45);
    EXPECT_EQ(resp->Page, c.wantPage);
    EXPECT_EQ(resp->PageSize, c.wantSize);
    EXPECT_EQ(resp->TotalPages, (45 + c.wantSize - 1) / c.wantSize);
    ASSERT_EQ(resp->TextMatches.size(), c.count) << c.page;
    if (c.count > 0) {
      EXPECT_EQ(resp->TextMatches[0].MatchWords, c.first);
    }
  }
  for (int bad : {-1, 1}) {
    auto resp = service->GetComparisonTextMatches({id, bad, 1, 20});
    ASSERT_FALSE(resp);
    EXPECT_EQ(resp.error().message(), "无效的比对索引: " + std::to_string(bad));
  }
  EXPECT_EQ(service->GetComparisonTextMatches({"x", 0, 1, 20}).error().message(), "任务不存在: x");
}

TEST_F(ComparisonQueries, ImagePagesSortStably) {
  const auto id = RunOnePair();
  struct Case {
    std::string sort;
    std::vector<std::string> order;
  } cases[] = {
      {"", {"1", "0", "2"}},
      {"similarity-desc", {"1", "0", "2"}},
      {"similarity-asc", {"0", "2", "1"}},
      {"similarity", {"0", "1", "2"}},
  };
  for (const auto& c : cases) {
    auto resp = service->GetImageMatches({id, 0, 1, 0, c.sort});
    ASSERT_TRUE(resp);
    std::vector<std::string> got;
    for (const auto& m : resp->ImageMatches) got.push_back(m.LeftImageID);
    EXPECT_EQ(got, c.order) << c.sort;
    EXPECT_EQ(resp->TotalPages, 1);
  }
}

TEST_F(ComparisonQueries, ProgressDetailCutsTowardZero) {
  const auto id = RunOnePair();
  auto d = service->GetProgressDetail(id);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->PairsDone, 1);
  EXPECT_EQ(d->TotalPairs, 1);
  EXPECT_FALSE(service->GetProgress("none"));
}

TEST_F(ComparisonQueries, RetentionRestartsOnResultQueriesOnly) {
  // The same pairs on a service whose retention runs on a clock the test moves.
  auto hook = service->hook;
  service = std::make_shared<testing::HookedService>(testing::DefaultEngine(), scheduler, clock);
  service->hook = hook;
  service->SetCleanupDelay(500ms);
  const auto polled = RunOnePair();
  const auto read = RunOnePair();
  clock.Advance(300ms);
  EXPECT_TRUE(service->GetTaskStatus(polled));
  EXPECT_TRUE(service->GetResults(read, 0));
  clock.Advance(350ms);  // past the first delay, within the restarted one
  EXPECT_FALSE(service->GetTaskStatus(polled)) << "status polling must not keep a record";
  EXPECT_TRUE(service->GetTaskStatus(read));
  clock.Advance(1400ms - 650ms);
  EXPECT_FALSE(service->GetTaskStatus(read));

  const auto kept = RunOnePair();
  service->Close();
  clock.Advance(600ms);
  EXPECT_TRUE(service->GetTaskStatus(kept));
  service->CleanupTask(kept);
  EXPECT_FALSE(service->GetTaskStatus(kept));
}

// The wait ends with the task, not at a poll or its deadline: on a clock the test moves, a held
// pair keeps it waiting until the time is up, and a wait under way ends at the pair's release
// or a cancel although the clock stands still. An unknown task has nothing to wait for.
TEST_F(ComparisonQueries, WaitForEndReturnsWhenTheTaskEnds) {
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
  };
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "completed");
    // A service and a clock of its own per case, kept until the scheduler has stopped: a
    // cancelled run still finishes its held pair after the wait ended.
    auto& own = *clocks.emplace_back(std::make_unique<common::ManualClock>());
    auto held = std::make_shared<testing::HookedService>(testing::DefaultEngine(), scheduler, own);
    kept.push_back(held);
    auto gate = std::make_shared<Gate>();
    held->hook = [gate, hook = service->hook](const auto& l, const auto& r) {
      std::unique_lock lock(gate->mu);
      gate->cv.wait(lock, [&] { return gate->open; });
      return hook(l, r);
    };
    StartComparisonRequest req;
    req.Config.Mode = kModeOneToOne;
    req.Docs = {MakeDoc("a", "x"), MakeDoc("b", "y")};
    const auto id = *held->StartComparison(req);
    {
      std::jthread mover([&] {
        EXPECT_TRUE(own.AwaitWaiters(1));
        own.Advance(50ms);
      });
      EXPECT_FALSE(held->WaitForEnd(id, 50ms));
    }
    std::promise<void> returned;
    bool forced = false;
    std::jthread ender([&] {
      EXPECT_TRUE(own.AwaitWaiters(1));
      if (cancel) {
        EXPECT_TRUE(held->CancelComparison(id));
      }
      {
        std::lock_guard lock(gate->mu);
        gate->open = true;
      }
      gate->cv.notify_all();
      // A wait that missed the end would sit until its deadline, which this clock never
      // reaches unless moved.
      if (returned.get_future().wait_for(10s) != std::future_status::ready) {
        forced = true;
        own.Advance(30s);
      }
    });
    EXPECT_TRUE(held->WaitForEnd(id, 30s));
    returned.set_value();
    ender.join();
    EXPECT_FALSE(forced) << "the wait did not end with the task";
    EXPECT_EQ(ToString(*held->GetTaskStatus(id)), cancel ? "cancelled" : "completed");
  }
  EXPECT_TRUE(service->WaitForEnd("none", 30s));
}

TEST_F(ComparisonQueries, QueriesRacingTheTimerNeverLoseARecordJustRead) {
  constexpr auto kDelay = 20ms;
  // Shortened once the run has ended and been looked at, which a loaded machine may not do
  // within the short delay; the first read below arms it.
  const auto id = RunOnePair();
  service->SetCleanupDelay(kDelay);
  // Reading continuously keeps the record however the reads fall against the firing. A read
  // that a loaded machine schedules later than the delay after the one before may rightly
  // find the record gone, so only reads well inside the delay are held to it.
  std::optional<std::chrono::steady_clock::time_point> last_read;
  int held = 0;
  const auto until = std::chrono::steady_clock::now() + 300ms;
  while (std::chrono::steady_clock::now() < until) {
    const auto before = std::chrono::steady_clock::now();
    const bool found = service->GetResults(id, 0).has_value();
    if (last_read && before - *last_read < kDelay / 2) {
      ASSERT_TRUE(found);
      ++held;
    } else if (!found) {
      break;
    }
    last_read = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(2ms);
  }
  if (held == 0) GTEST_SKIP() << "the machine was too loaded to read within the retention delay";
}

}  // namespace
}  // namespace veltrane::service
