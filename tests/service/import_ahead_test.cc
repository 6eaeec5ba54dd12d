// Imports queued ahead of their caller: several documents parse and convert at once while the
// caller takes their results, and passes on their progress, in the order it gave them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/import/import_ahead.h"
#include "fake_tools.h"
#include "import_test_support.h"
#include "testing/result_matchers.h"

namespace veltrane::service {
namespace {

using namespace testing;
using namespace std::chrono_literals;

TEST(RunAheadTest, StartsAheadAndFinishesInOrder) {
  struct Case {
    const char* name;
    std::size_t count, ahead;
    std::size_t stop_start_at, stop_finish_at;  // count: never
    std::string want;                           // s<i> started, f<i> finished
  };
  const Case cases[] = {
      {"two ahead", 5, 2, 5, 5, "s0 s1 s2 f0 s3 f1 s4 f2 f3 f4"},
      {"none ahead", 3, 0, 3, 3, "s0 f0 s1 f1 s2 f2"},
      {"more ahead than items", 3, 10, 3, 3, "s0 s1 s2 f0 f1 f2"},
      {"a start that stops the starting", 5, 1, 0, 5, "s0 f0"},
      {"stops later", 5, 1, 2, 5, "s0 s1 f0 s2 f1 f2"},
      {"a finish that stops", 5, 1, 5, 1, "s0 s1 f0 s2 f1"},
      {"nothing", 0, 2, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string log;
    auto note = [&](char what, std::size_t i) { log += (log.empty() ? "" : " ") + std::string(1, what) + std::to_string(i); };
    RunAhead(
        c.count, c.ahead, [&](std::size_t i) { note('s', i); return i != c.stop_start_at; },
        [&](std::size_t i) { note('f', i); return i != c.stop_finish_at; });
    EXPECT_EQ(log, c.want);
  }
}

TEST(HeldProgressTest, HoldsUntilReleasedThenPassesThrough) {
  std::vector<int> seen;
  auto held = HeldProgress::Make([&](const std::string&, int percent, const std::string&, std::int64_t, std::int64_t) {
    seen.push_back(percent);
  });
  auto cb = held->Callback();
  cb("a", 1, "", 0, 0);
  cb("a", 2, "", 0, 0);
  EXPECT_TRUE(seen.empty());
  held->Release();
  cb("a", 3, "", 0, 0);
  held.reset();
  cb("a", 4, "", 0, 0);  // the callback keeps what it needs
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));
}

// The service with a converter whose runs take differing times, imported as the command line and
// the desktop import: queued ahead, waited for in order.
class ImportAheadTest : public ImportTest {
 protected:
  void UseRunner(int limit) {
    ConverterTiming timing = FastTiming();
    timing.max_parallel_runs = limit;
    service_->SetHtmlConverter(std::make_shared<HtmlConverter>(envs_.For(runner_), removals_, scratch_ / "bin/soffice", timing, ""));
  }
  // One document's lines per import, in the order the caller was handed them.
  struct Outcome {
    std::vector<std::string> names, statuses;
    std::vector<std::string> progress;  // "<file>:<percent>"
  };
  Outcome ImportInOrder(const std::vector<std::string>& paths) {
    Outcome out;
    std::mutex mu;
    std::vector<common::Result<document::Document>> imported(paths.size(), common::Fail(""));
    std::vector<std::shared_ptr<HeldProgress>> held(paths.size());
    RunAhead(
        paths.size(), 3,
        [&](std::size_t i) {
          const std::string name = std::filesystem::path(paths[i]).filename();
          held[i] = HeldProgress::Make([&out, &mu, name](const std::string&, int percent, const std::string&,
                                                         std::int64_t, std::int64_t) {
            std::lock_guard lock(mu);
            out.progress.push_back(name + ":" + std::to_string(percent));
          });
          imported[i] = Import(paths[i], held[i]->Callback());
          return true;
        },
        [&](std::size_t i) {
          held[i]->Release();
          auto done = Wait(imported[i]->ID);
          std::lock_guard lock(mu);
          out.names.push_back(done ? (*done)->Name : imported[i]->Name);
          out.statuses.push_back(done ? std::string(document::ParseStatusText((*done)->Status)) : done.error().message());
          return true;
        });
    WaitIdle();
    return out;
  }

  // The first three conversions end in the reverse of the order they began.
  ReversedEnds ends_{3};
  FakeRunner runner_{[this](const std::vector<std::string>& argv) {
    return ends_.End([&] { return WritePage(argv, "<p>page</p>"); });
  }};
};

TEST_F(ImportAheadTest, ResultsAndProgressKeepTheirOrderWhileConversionsRunAtOnce) {
  UseRunner(4);
  std::vector<std::string> paths;
  for (int i = 0; i < 8; ++i) {
    paths.push_back(scratch_ / ("in/bid" + std::to_string(i) + ".docx"));
    WriteDocx(paths.back(), {"投标文件 " + std::to_string(i)});
  }
  const Outcome out = ImportInOrder(paths);
  std::vector<std::string> want_names;
  for (int i = 0; i < 8; ++i) want_names.push_back("bid" + std::to_string(i) + ".docx");
  EXPECT_EQ(out.names, want_names);
  EXPECT_EQ(out.statuses, std::vector<std::string>(8, "done"));
  EXPECT_GT(runner_.Peak(), 1) << "the conversions ran one at a time";
  EXPECT_LE(runner_.Peak(), 4);
  // Each document's reports together, the documents in the order given.
  std::vector<std::string> order;
  for (const std::string& p : out.progress) {
    const std::string name = p.substr(0, p.find(':'));
    if (order.empty() || order.back() != name) order.push_back(name);
  }
  EXPECT_EQ(order, want_names);
  // Stored in the order given (the store lists the newest first), each with its own preview.
  auto stored = service_->GetDocuments(project_, document::kDocTypeTender);
  ASSERT_TRUE(stored);
  std::vector<std::string> stored_names;
  for (const auto& d : *stored) {
    stored_names.push_back(d->Name);
    EXPECT_TRUE(Exists(projectDir() + "/html/" + d->ID + ".html")) << d->Name;
  }
  EXPECT_EQ(stored_names, std::vector<std::string>(want_names.rbegin(), want_names.rend()));
}

// A failed preview leaves its document parsed without a page; the others keep theirs. A PDF is
// parsed with no run at all.
TEST_F(ImportAheadTest, FailingConversionAndPdfAmongGoodOnes) {
  FakeRunner runner([](const std::vector<std::string>& argv) {
    if (ReadText(SofficeArgs(argv).src).find("坏") != std::string::npos) return FailedRun(1, "Error: crashed");
    return WritePage(argv, "<p>page</p>");
  });
  ConverterTiming timing = FastTiming();
  timing.retry_wait_unit = 0s;
  common::ManualClock clock;
  service_->SetHtmlConverter(std::make_shared<HtmlConverter>(envs_.For(runner, clock), removals_, scratch_ / "bin/soffice", timing, ""));
  std::vector<std::string> paths;
  for (const char* name : {"a", "b"}) WriteDocx(scratch_ / ("in/" + std::string(name) + ".docx"), {std::string("内容") + name});
  WriteText(scratch_ / "in/坏.txt", "坏的内容\n");
  for (const char* name : {"a.docx", "坏.txt", "b.docx"}) paths.push_back(scratch_ / ("in/" + std::string(name)));
  paths.push_back(std::string(VELTRANE_SOURCE_DIR) + "/samples/bid_c.pdf");
  const Outcome out = ImportInOrder(paths);
  EXPECT_EQ(out.names, (std::vector<std::string>{"a.docx", "坏.txt", "b.docx", "bid_c.pdf"}));
  EXPECT_EQ(out.statuses, std::vector<std::string>(4, "done"));
  auto stored = service_->GetDocuments(project_, document::kDocTypeTender);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 4u);
  for (const auto& d : *stored) {
    const bool has_page = d->Name == "a.docx" || d->Name == "b.docx";
    EXPECT_EQ(Exists(projectDir() + "/html/" + d->ID + ".html"), has_page) << d->Name;
  }
  // Three documents for LibreOffice, the failing one three times; none for the PDF.
  EXPECT_EQ(runner.Runs().size(), 5u);
}

// Documents removed while several conversions run, one in its run and one waiting for a place:
// neither is saved back, and the others finish.
TEST_F(ImportAheadTest, RemovalWhileSeveralConvert) {
  std::latch release(1);
  FakeRunner runner([&](const std::vector<std::string>& argv) {
    release.wait();
    return WritePage(argv, "<p>page</p>");
  });
  ConverterTiming timing = FastTiming();
  timing.max_parallel_runs = 2;
  service_->SetHtmlConverter(std::make_shared<HtmlConverter>(envs_.For(runner), removals_, scratch_ / "bin/soffice", timing, ""));
  std::vector<document::Document> docs;
  for (int i = 0; i < 4; ++i) {
    const std::string path = scratch_ / ("in/d" + std::to_string(i) + ".docx");
    WriteDocx(path, {"段落" + std::to_string(i)});
    auto d = Import(path);
    ASSERT_OK(d);
    docs.push_back(*d);
  }
  ASSERT_TRUE(runner.WaitRunning(2));
  EXPECT_EQ(runner.Runs().size(), 2u);
  const std::string running_id = std::filesystem::path(SofficeArgs(runner.Runs()[0]).src).stem();
  std::string waiting_id;
  for (const auto& d : docs) {
    const bool runs = d.ID == running_id || d.ID == std::filesystem::path(SofficeArgs(runner.Runs()[1]).src).stem();
    if (!runs) waiting_id = d.ID;
  }
  ASSERT_TRUE(service_->RemoveDocument(running_id));
  ASSERT_TRUE(service_->RemoveDocument(waiting_id));
  release.count_down();
  WaitIdle();
  for (const auto& d : docs) {
    auto got = service_->GetDocument(d.ID);
    const bool removed = d.ID == running_id || d.ID == waiting_id;
    EXPECT_EQ(!got || !*got, removed) << d.Name;
    if (!removed) {
      ASSERT_TRUE(got && *got);
      EXPECT_EQ((*got)->Status, document::kParseStatusDone);
    }
  }
}

}  // namespace
}  // namespace veltrane::service
