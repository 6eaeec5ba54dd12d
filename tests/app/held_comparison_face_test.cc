// Comparisons through the registry over a check service whose pair scoring a test can hold
// or change: cancelling while pairs are scored, a pair whose documents are gone, exporting
// while the comparison runs, progress that comes after the window closed, and progress paced by
// a test clock.
#include <algorithm>
#include <condition_variable>
#include <mutex>

#include <gmock/gmock.h>

#include "check/text_check_engine.h"
#include "face_fixture.h"

namespace veltrane::app {
namespace {

using namespace std::chrono_literals;
using ::testing::Not;
using ::testing::StartsWith;
using testing::kShared;

// The real scoring, with a door in front of it that a test closes and opens, and a change
// applied to every scored pair.
class HeldChecks : public service::CheckService {
 public:
  using CheckService::CheckService;

  // Applied to the finished result, after the real scoring, so a test can alter what the service
  // stores without faking the comparison. It is read without the mutex, so set it before the
  // comparison starts; left unset, results pass through as scored.
  std::function<void(service::ComparisonResult&)> change;

  // Closes the door and starts counting arrivals afresh.
  void Hold() {
    std::lock_guard lock(mu_);
    held_ = true;
    // Without this reset, arrivals from an earlier comparison would satisfy the next WaitArrived
    // at once, before any pair of the new one is held.
    arrived_ = 0;
  }
  void Release() {
    std::lock_guard lock(mu_);
    held_ = false;
    // Held pairs and WaitArrived share one condition variable, so everyone is woken and each
    // checks its own predicate.
    cv_.notify_all();
  }
  // True once `n` pairs have reached the door.
  bool WaitArrived(int n) {
    std::unique_lock lock(mu_);
    // The cap turns a comparison that never reaches the door into a failed assertion instead of a
    // hang. The test is "at least n", since more pairs may arrive before the waiter looks.
    return cv_.wait_for(lock, 30s, [&] { return arrived_ >= n; });
  }

  // Each pair is counted, waits while the door is closed, and is then scored by the base class. An
  // open door lets it straight through.
  service::ComparisonResult compare(const document::DocumentPtr& l, const document::DocumentPtr& r,
                                    const service::ComparisonConfig& c, const service::comparisonSettings& s,
                                    const service::comparisonContext* ctx) const override {
    {
      // The inner block drops the lock before the scoring, so pairs are not scored one at a time
      // and Hold or Release need not wait for one.
      std::unique_lock lock(mu_);
      // Counted before the wait: WaitArrived(1) returns while that pair is still held, which is
      // what lets a test act in the middle of a comparison.
      ++arrived_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return !held_; });
    }
    auto out = CheckService::compare(l, r, c, s, ctx);
    if (change) change(out);
    return out;
  }

 private:
  // Mutable because compare is const in the base class and still has to lock, count and wait.
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable int arrived_ = 0;
  bool held_ = false;
};

// Swaps the App's check service for a HeldChecks that shares the runtime's scheduler, image
// engine, filter service and recall settings. Calls through the registry thus take their usual
// path, and the door and the change hook are the only differences in scoring.
class HeldComparisonFaceTest : public testing::FaceTest {
 protected:
  void SetUp() override {
    FaceTest::SetUp();
    // The base SetUp has to come first, as it makes the runtime and the App used here. The clock
    // is handed over in the constructor, so onTestClock_ must have its value before this point.
    checks_ = std::make_shared<HeldChecks>(
        std::make_shared<const check::TextCheckEngine>(check::NewTextCheckEngine(check::DefaultTextCheckConfig())),
        runtime_->scheduler, onTestClock_ ? wired_->env().manual_clock() : common::SystemClock());
    checks_->SetImageCheckEngine(runtime_->imageEngine);
    checks_->SetBiddingFilterService(runtime_->biddingFilterService);
    checks_->SetRecallConfig(runtime_->checkService->GetRecallConfig());
    // Done before a test starts any comparison, so each task belongs to the held service and can
    // be asked about through checks_ as well.
    app_->checkService = checks_;
  }
  // Runs after a failed ASSERT too, when the door may still be closed; releasing an open door
  // changes nothing.
  void TearDown() override {
    // The scheduler's stop waits for a held pair; the service outlives the runtime's tasks.
    checks_->Release();
    FaceTest::TearDown();
    checks_->Close();
  }

  // `n` bids sharing a passage in the open project; their rows.
  Json ImportBids(int n) {
    // Every bid carries kShared, so each pair has a passage to match, while the numbered first and
    // last lines keep the files different. Under N:N, n bids make n*(n-1)/2 pairs: 2 bids give 1
    // and 4 give 6.
    OpenNewProject();
    Json paths = Json::array();
    for (int i = 0; i < n; ++i) {
      paths.push_back(WriteFile("bid" + std::to_string(i) + ".txt",
                                "第" + std::to_string(i) + "家公司投标书。\n" + kShared + "\n结尾" + std::to_string(i) + "。\n"));
    }
    // The outer array is the argument list; its one argument is the list of paths.
    Json rows = CallJson("LoadTenderDocuments", Json::array({paths}).dump());
    EXPECT_EQ(rows.size(), static_cast<std::size_t>(n));
    return rows;
  }
  // Returns the task's identifier without waiting for the comparison, so it can be called with the
  // door closed. A rejected start fails the test and gives an empty identifier.
  std::string Start() {
    auto started = registry_.Call("StartComparison", R"([{"mode":"N:N","wordThreshold":10}])");
    EXPECT_TRUE(started.has_value()) << started.error();
    return started ? Json::parse(*started).get<std::string>() : "";
  }
  // The task's events, in order.
  std::vector<std::pair<std::string, Json>> Events(const std::string& task) const {
    // The shell records the events of all tasks together, so they are sorted out by the taskId in
    // the payload. The name is checked first, since other events need not carry that field.
    std::vector<std::pair<std::string, Json>> out;
    for (const auto& [name, payload] : shell_.events()) {
      if (!name.starts_with("comparison:")) continue;
      Json j = Json::parse(payload);
      if (j["taskId"] == task) out.emplace_back(name, std::move(j));
    }
    return out;
  }
  // Waits for the task's closing event; false after a minute.
  bool WaitClosed(const std::string& task) {
    // Searches backwards for the task's newest event and accepts it only if it is the closing one.
    // A cancelled task closes with the same event name, so callers read the outcome from the
    // payload or the status.
    return shell_.WaitForEvents([&](const testing::RecordingShell::Events& all) {
      for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (!it->first.starts_with("comparison:") || Json::parse(it->second)["taskId"] != task) continue;
        return it->first == "comparison:completed";
      }
      return false;
    });
  }

  std::shared_ptr<HeldChecks> checks_;
  // The service runs on the test's clock rather than the machine's.
  bool onTestClock_ = false;
};

// Sets the flag before the base SetUp, which chooses the service's clock from it; set later, it
// would have no effect.
class HeldOnTestClockTest : public HeldComparisonFaceTest {
 protected:
  void SetUp() override {
    onTestClock_ = true;
    HeldComparisonFaceTest::SetUp();
  }
};

// Cancels at two moments, then runs the same bids to the end to show that the cancelled runs left
// nothing in the way.
TEST_F(HeldComparisonFaceTest, ACancelledComparisonKeepsNoPairAndTheNextOneRuns) {
  ImportBids(4);
  struct Case {
    const char* moment;
    int arrivedBeforeCancel;
  };
  for (const Case c : {Case{"at once after the start", 0}, Case{"while pairs are scored", 1}}) {
    SCOPED_TRACE(c.moment);
    // Closed before the start in both cases, so no pair can be finished before the cancellation.
    // With no arrival awaited, the cancel may even come before the first pair reaches the door.
    checks_->Hold();
    const std::string task = Start();
    if (c.arrivedBeforeCancel > 0) {
      ASSERT_TRUE(checks_->WaitArrived(c.arrivedBeforeCancel));
    }
    EXPECT_EQ(Call("CancelComparison", Json::array({task}).dump()), "null");
    // Opened after the cancel, so a held pair is scored once the task is already cancelled; the
    // empty result list below shows that its score is thrown away.
    checks_->Release();
    ASSERT_TRUE(WaitClosed(task));

    EXPECT_EQ(CallJson("GetComparisonStatus", Json::array({task}).dump())["status"], "cancelled");
    Json results = CallJson("GetComparisonResults", Json::array({task}).dump());
    EXPECT_EQ(results["results"], Json::array()) << "a cancelled run adds none of its pairs";
    EXPECT_EQ(results["summary"]["highSimilarity"], 0);
    EXPECT_THAT(Call("GetComparisonDetail", Json::array({{{"taskId", task}, {"comparisonIndex", 0}}}).dump()),
                StartsWith("rejected: 无效的比对索引: 0"));

    const auto events = Events(task);
    ASSERT_GE(events.size(), 2u);
    // The last two events are a progress event with the final status and then the closing event.
    EXPECT_EQ(events[events.size() - 2].second["status"], "cancelled");
    // Comparing the whole text means that an additional key, such as an error, fails the test as
    // well as a wrong value.
    EXPECT_EQ(events.back().second.dump(), Json({{"taskId", task}, {"success", false}, {"duration", 0}}).dump())
        << "no error text for a cancellation";
    EXPECT_EQ(Call("CancelComparison", Json::array({task}).dump()), "rejected: 任务已结束，无法取消");
  }

  const std::string next = Start();
  ASSERT_TRUE(WaitClosed(next));
  EXPECT_EQ(Events(next).back().second["success"], true);
  Json results = CallJson("GetComparisonResults", Json::array({next}).dump());
  // Four bids under N:N: 4*3/2 = 6 pairs, each with a row of its own.
  EXPECT_EQ(results["totalPairs"], 6);
  ASSERT_EQ(results["results"].size(), 6u);
  for (std::size_t i = 0; i < results["results"].size(); ++i) {
    const Json& row = results["results"][i];
    EXPECT_FALSE(row["leftFile"]["name"].get<std::string>().empty());
    EXPECT_GT(row["rightFile"]["words"].get<int>(), 0);
    const Json request = {{"taskId", next}, {"comparisonIndex", i}, {"page", 1}, {"pageSize", 20}};
    const Json page = CallJson("GetComparisonTextMatches", Json::array({request}).dump());
    EXPECT_GT(page["total"].get<int>(), 0) << row.dump();
  }
}

TEST_F(HeldComparisonFaceTest, APairWithoutItsRightDocument) {
  ImportBids(2);
  // Takes the document away after scoring, so the matches and the similarity are real and only the
  // right side's content is gone.
  checks_->change = [](service::ComparisonResult& r) { r.RightDoc.reset(); };
  const std::string task = Start();
  ASSERT_TRUE(WaitClosed(task));
  const Json row0 = {{"taskId", task}, {"comparisonIndex", 0}};

  struct Case {
    std::string method;
    Json request;
  };
  Json right = row0;
  right["docSide"] = "right";
  // These three need the right document itself and refuse with the same text.
  for (const Case& c : {Case{"GetComparisonDetail", row0}, Case{"GetDualDocumentPreview", row0},
                        Case{"GetDocumentPreview", right}}) {
    EXPECT_EQ(Call(c.method, Json::array({c.request}).dump()), "rejected: 文档信息不完整") << c.method;
  }

  // What needs only the record or the other side still answers.
  Json left = row0;
  left["docSide"] = "left";
  EXPECT_FALSE(CallJson("GetDocumentPreview", Json::array({left}).dump())["paragraphs"].empty());
  Json results = CallJson("GetComparisonResults", Json::array({task}).dump());
  ASSERT_EQ(results["results"].size(), 1u);
  const Json& pair = results["results"][0];
  // Either bid may be on the right, so the pattern takes both names.
  EXPECT_THAT(pair["rightFile"]["name"].get<std::string>(), ::testing::MatchesRegex("bid[01][.]txt"))
      << "the name stays with the pair";
  // The word count is read from the document, unlike the name, so it falls to zero here while the
  // left side keeps its own.
  EXPECT_EQ(pair["rightFile"]["words"], 0);
  EXPECT_GT(pair["leftFile"]["words"].get<int>(), 0);
  EXPECT_EQ(CallJson("GetImageMatches", Json::array({row0}).dump())["total"], 0);
  EXPECT_TRUE(CallJson("GetMetadataComparison", Json::array({task, 0}).dump()).contains("similarity"));
  EXPECT_TRUE(CallJson("GetBiddingFilterStats", Json::array({task, 0}).dump()).contains("filterEnabled"));
  Json exported = CallJson("ExportReport", Json::array({{{"taskId", task}}}).dump());
  EXPECT_TRUE(exported["success"]) << exported.dump();
}

TEST_F(HeldComparisonFaceTest, ADocumentRemovedAfterTheComparisonStaysInItsPairs) {
  ImportBids(2);
  const std::string task = Start();
  ASSERT_TRUE(WaitClosed(task));
  // Taken from the finished pair, because the side a bid lands on is not fixed by the order of
  // import.
  const Json right = CallJson("GetComparisonResults", Json::array({task}).dump())["results"][0]["rightDocId"];
  EXPECT_EQ(Call("RemoveDocument", Json::array({right}).dump()), "null");
  EXPECT_EQ(CallJson("GetDocumentList", "[]").size(), 1u);
  Json detail = CallJson("GetComparisonDetail", Json::array({{{"taskId", task}, {"comparisonIndex", 0}}}).dump());
  EXPECT_EQ(detail["rightDoc"]["docId"], right);
  EXPECT_FALSE(detail["rightDoc"]["paragraphs"].empty()) << "the comparison keeps its own copy";
}

TEST_F(HeldComparisonFaceTest, ExportWaitsForTheComparisonToEnd) {
  ImportBids(2);
  checks_->Hold();
  const std::string task = Start();
  // Two bids make one pair, so holding it is enough to keep the whole comparison unfinished during
  // the calls below.
  ASSERT_TRUE(checks_->WaitArrived(1));
  EXPECT_EQ(Call("ExportReport", Json::array({{{"taskId", task}}}).dump()),
            "rejected: 查重尚未完成，请在比对结束后导出报告");
  // Asking for a report that does not exist yet is answered with success false, where exporting
  // too early is rejected.
  EXPECT_EQ(CallJson("GetTaskReport", Json::array({task, "", "", ""}).dump())["success"], false);
  EXPECT_EQ(Call("GetReportList", "[]"), "[]") << "nothing was written";
  checks_->Release();
  ASSERT_TRUE(WaitClosed(task));
  Json exported = CallJson("ExportReport", Json::array({{{"taskId", task}}}).dump());
  EXPECT_TRUE(exported["success"]) << exported.dump();
  // After the export the task's report is the very file that was just written.
  EXPECT_EQ(CallJson("GetTaskReport", Json::array({task, "", "", ""}).dump())["filePath"], exported["filePath"]);
}

TEST_F(HeldComparisonFaceTest, ProgressAfterTheWindowClosedIsDroppedAndNeedsNoApp) {
  ImportBids(2);
  checks_->Hold();
  const std::string task = Start();
  ASSERT_TRUE(checks_->WaitArrived(1));
  registry_.Shutdown();
  // Counted after the shutdown and before the door opens, so any event the progress thread still
  // got through would raise the number.
  const std::size_t sent = shell_.events().size();
  // The progress thread holds what it reads; the bound object may go before it ends.
  registry_.SetLifecycle(nullptr, nullptr);
  // TearDown shuts the registry down again when the App no longer exists, which is why the
  // lifecycle is cleared first.
  app_.reset();
  checks_->Release();
  // Asks the service directly, since the App that would answer through the registry is gone.
  auto status = [&] {
    auto st = checks_->GetTaskStatus(task);
    return st ? std::string(service::ToString(*st)) : std::string();
  };
  // The thread ends only after it saw the task completed and tried to send its last events.
  ASSERT_TRUE(WaitProgressEnded(task));
  ASSERT_EQ(status(), "completed");
  EXPECT_EQ(shell_.events().size(), sent);
}

// The progress of a running comparison is paced by the test's clock and leaves it where the
// test put it, so the results an earlier comparison keeps for half an hour stay however long
// the next one runs.
TEST_F(HeldOnTestClockTest, ProgressTicksWithTheClockAndDoesNotMoveIt) {
  ImportBids(2);
  const std::string first = Start();
  ASSERT_TRUE(WaitProgressEnded(first));
  // Kept as text, so that later calls can be compared with it in full, while the second task runs
  // and after it.
  const std::string kept = Call("GetComparisonResults", Json::array({first}).dump());
  ASSERT_THAT(kept, Not(StartsWith("rejected")));

  common::ManualClock& clock = wired_->env().manual_clock();
  const auto start = clock.SteadyNow();
  // Counts those already waiting on the clock before the second comparison starts; one more than
  // this means its progress thread has gone to sleep.
  const std::size_t idle = clock.Waiters();
  checks_->Hold();
  const std::string second = Start();
  ASSERT_TRUE(checks_->WaitArrived(1));
  // How far the clock stands from where the test last put it, in milliseconds.
  auto movedBy = [&](std::chrono::milliseconds put) {
    // Zero when the clock stands exactly where the test put it. After three ticks the expected
    // place is start plus 1500 ms.
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.SteadyNow() - start - put).count();
  };
  EXPECT_TRUE(clock.AwaitWaiters(idle + 1)) << "the progress thread waits for its first tick";
  EXPECT_EQ(Call("GetComparisonResults", Json::array({first}).dump()), kept);
  ASSERT_EQ(movedBy(0ms), 0) << "only the test moves its clock";
  // The pair is held and no tick has passed, so nothing may have been sent yet.
  EXPECT_TRUE(Events(second).empty());
  auto progressSent = [&](std::size_t n) {
    return shell_.WaitForEvents([&](const testing::RecordingShell::Events& all) {
      return std::ranges::count_if(all, [&](const auto& e) {
               return e.first == "comparison:progress" && Json::parse(e.second)["taskId"] == second;
             }) >= static_cast<std::ptrdiff_t>(n);
    });
  };
  for (std::size_t tick = 1; tick <= 3; ++tick) {
    // Each round advances one tick, waits for its event, then waits until the thread sleeps again.
    // Advancing earlier could move the clock before the thread has set its next wait, and the
    // count of one event per tick would no longer hold.
    clock.Advance(500ms);
    ASSERT_TRUE(progressSent(tick)) << "tick " << tick;
    ASSERT_TRUE(clock.AwaitWaiters(idle + 1)) << "tick " << tick;
  }
  EXPECT_EQ(movedBy(1500ms), 0);
  auto events = Events(second);
  // Exactly one event for each of the three ticks, none in between.
  ASSERT_EQ(events.size(), 3u);
  for (const auto& [name, payload] : events) {
    EXPECT_EQ(name, "comparison:progress");
    EXPECT_NE(payload["status"], "completed");
  }

  checks_->Release();
  ASSERT_TRUE(WaitClosed(second)) << "the end is sent without waiting for a tick";
  events = Events(second);
  // The three ticks, a progress event with the final status, and the closing event. The clock was
  // not advanced for the last two.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[3].second["status"], "completed");
  EXPECT_EQ(events[4].first, "comparison:completed");
  EXPECT_EQ(movedBy(1500ms), 0);
  EXPECT_EQ(Call("GetComparisonResults", Json::array({first}).dump()), kept);
}

}  // namespace
}  // namespace veltrane::app
