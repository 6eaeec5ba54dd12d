// The logger families: the ring, the daily files, the global, fallback and project loggers.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/file_util.h"
#include "common/filepath.h"
#include "common/json_writer.h"
#include "log/log_entry_json.h"
#include "log/logger.h"
#include "log/logger_family.h"
#include "log/logger_testing.h"
#include "testing/scratch_dir.h"
#include "testing/scratch_test.h"

namespace veltrane::log {
namespace {
// Counts how often it is formatted.
int g_formatted = 0;
// An empty argument type that only serves to make formatting observable through the specialisation
// below.
struct Tracked {};
}  // namespace
}  // namespace veltrane::log

// A specialisation has to stand outside veltrane::log and come before the first use that formats a
// Tracked, hence the namespace is closed here and opened again.
template <>
struct fmt::formatter<veltrane::log::Tracked> : fmt::formatter<std::string_view> {
  // Formatting is const, so the count is kept in a global; a test that reads it sets it to zero
  // first.
  auto format(const veltrane::log::Tracked&, format_context& ctx) const {
    ++veltrane::log::g_formatted;
    return fmt::formatter<std::string_view>::format("tracked", ctx);
  }
};

namespace veltrane::log {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kBom = "\xEF\xBB\xBF";

std::string Today() { return common::Time::Now().FormatCompactDate(); }

// A missing file reads as empty text. A check that something is absent therefore also holds when
// the file does not exist, so pair it with one that finds something.
std::string ReadOrEmpty(const std::string& path) {
  auto data = common::ReadFile(path);
  return data ? *data : "";
}

// The search moves on by one byte after a hit, so overlapping matches count too: "aa" occurs twice
// in "aaa".
int CountOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

// A logger family without files, for the ring.
LoggerPtr RingOnlyLogger(std::size_t size) {
  // Default writers leave the family without files, so entries go to the ring and to stderr only.
  return std::make_shared<Logger>(std::make_shared<LoggerFamily>(size, LoggerFamily::Writers{}, common::SystemClock()),
                                  "APP", LogLevel::Info);
}

// Each test starts with fresh process-wide state, its own data folder and stderr captured.
class LoggerTest : public veltrane::testing::ScratchTest {
 protected:
  LoggerTest() : ScratchTest("log") {}
  void SetUp() override {
    // Logging state belongs to the process, so loggers left by an earlier test would otherwise
    // serve this one and InitLogger would do nothing.
    testing::ResetLoggingForTest();
    ScratchTest::SetUp();
    ::testing::internal::CaptureStderr();
  }
  // The capture is ended first, even if the test never read it, because googletest allows only one
  // stderr capture at a time. Logging is reset while the scratch fixture still stands.
  void TearDown() override {
    (void)Stderr();
    testing::ResetLoggingForTest();
    ScratchTest::TearDown();
  }
  // What was written to stderr since the last call.
  std::string Stderr() {
    // The first call ends the capture. Later calls return empty text, and what is logged from then
    // on goes to the real stderr, so a test reads it once, after its last entry of interest.
    if (!capturing_) return "";
    const std::string out = ::testing::internal::GetCapturedStderr();
    capturing_ = false;
    return out;
  }
  // Gives <folder>/logs/<kind>_<date>.log. An empty folder means the test's data folder; project
  // tests pass the project's own.
  std::string LogFile(const std::string& kind, const std::string& dir = "") const {
    return common::filepath::Join({dir.empty() ? dir_ : dir, "logs", kind + "_" + Today() + ".log"});
  }

  bool capturing_ = true;
};

TEST_F(LoggerTest, InitOpensFourFilesWithMarkAndBannerAndRoutesByLevel) {
  ASSERT_TRUE(InitLogger(dir_));
  auto log = GetLogger()->WithCategory("CLI");
  // The default level drops debug entries, so this view has to be lowered before the first one.
  log->SetLevel(LogLevel::Debug);
  log->Debug("调试");
  log->Info("CLI模式启动");
  log->Warn("警告");
  log->Error("错误");

  for (const std::string kind : {"info", "warn", "error", "all"}) {
    const std::string text = ReadOrEmpty(LogFile(kind));
    // The banner starts with a line end, so the mark is followed by a blank line before the text.
    EXPECT_THAT(text, StartsWith(kBom + "\n=== 日志系统启动 [")) << kind;
    EXPECT_EQ(CountOf(text, kBom), 1) << kind;
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(=== 日志系统启动 \[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] ===\n)")));
  }
  const std::string info = ReadOrEmpty(LogFile("info"));
  EXPECT_TRUE(std::regex_search(
      info, std::regex(R"(\n\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \[INFO\] \[CLI\] CLI模式启动\n)")));
  // Debug entries have no file of their own and share the info file. Warnings and errors each go
  // to their own file, and the last file receives all four.
  EXPECT_THAT(info, HasSubstr("[DEBUG] [CLI] 调试\n"));
  EXPECT_THAT(info, Not(HasSubstr("警告")));
  EXPECT_THAT(ReadOrEmpty(LogFile("warn")), HasSubstr("[WARN] [CLI] 警告\n"));
  EXPECT_THAT(ReadOrEmpty(LogFile("warn")), Not(HasSubstr("错误")));
  EXPECT_THAT(ReadOrEmpty(LogFile("error")), HasSubstr("[ERROR] [CLI] 错误\n"));
  const std::string all = ReadOrEmpty(LogFile("all"));
  for (const char* m : {"调试", "CLI模式启动", "警告", "错误"}) EXPECT_THAT(all, HasSubstr(m));

  EXPECT_EQ(Stderr(), "[DEBUG] [CLI] 调试\n[INFO] [CLI] CLI模式启动\n[WARN] [CLI] 警告\n[ERROR] [CLI] 错误\n");
  // The banner is not an entry.
  EXPECT_EQ(GetRecentEntries(0).size(), 4u);

  struct stat st{};
  ASSERT_EQ(::stat(common::filepath::Join({dir_, "logs"}).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755 & ~umask(umask(0)));
}

TEST_F(LoggerTest, SecondInitIsANoOpAndASecondRunAppendsWithoutSecondMark) {
  ASSERT_TRUE(InitLogger(dir_));
  Info("第一次");
  const std::string other = dir_ + "/other";
  // Reported as success although the new folder is ignored: the next entry still lands in the
  // first one.
  ASSERT_TRUE(InitLogger(other));
  EXPECT_FALSE(common::PathExists(other));
  Info("仍在原处");

  // A second run of the program on the same day.
  testing::ResetLoggingForTest();
  // After the reset this acts as a new process that finds today's files already there. It must
  // append a second banner but no second mark, which belongs at the start of a file only.
  ASSERT_TRUE(InitLogger(dir_));
  Info("第二次");
  const std::string all = ReadOrEmpty(LogFile("all"));
  EXPECT_EQ(CountOf(all, kBom), 1);
  // A backward search limited to position 0 can only match at the very start.
  EXPECT_EQ(all.rfind(kBom, 0), 0u);
  EXPECT_EQ(CountOf(all, "=== 日志系统启动 ["), 2);
  EXPECT_THAT(all, HasSubstr("仍在原处"));
  EXPECT_LT(all.find("第一次"), all.find("第二次"));
}

TEST_F(LoggerTest, FilesAreMaskedWhileRingAndConsoleKeepTheRawText) {
  ASSERT_TRUE(InitLogger(dir_));
  const std::string raw = R"(打开 C:\Users\张三\投标\技术标.docx 失败)";
  GetLogger()->WarnWithFields(raw, {{"docName", "报价单.xlsx"}, {"projectName", "某医院"},
                                    {"path", "/home/李四/标书/商务标.pdf"}});
  // The fields come out by key, not in the order of the call. "docName" and "projectName" are
  // hidden because of their keys, while "path" keeps the last element of its value.
  const std::string warn = ReadOrEmpty(LogFile("warn"));
  EXPECT_THAT(warn, HasSubstr("[WARN] [APP] 打开 技术标.docx 失败  {docName=[文件名已脱敏].xlsx, "
                              "path=商务标.pdf, projectName=[名称已脱敏]}\n"));
  EXPECT_THAT(warn, Not(HasSubstr("张三")));
  EXPECT_THAT(warn, Not(HasSubstr("李四")));

  const auto entries = GetRecentEntries(1);
  ASSERT_EQ(entries.size(), 1u);
  // The ring holds the message and the field values as they were passed in, so masking has to work
  // on the text for the files and not on the entry.
  EXPECT_EQ(entries[0].Message, raw);
  EXPECT_EQ(entries[0].fields.at("docName").ToString(), "报价单.xlsx");
  EXPECT_EQ(Stderr(), "[WARN] [APP] " + raw + "\n");
}

TEST_F(LoggerTest, EntriesBelowTheLevelLeaveNoTrace) {
  ASSERT_TRUE(InitLogger(dir_));
  auto log = GetLogger()->WithCategory("CHECK");
  const std::string before = ReadOrEmpty(LogFile("all"));
  log->Debug("不应出现");
  log->DebugWithFields("不应出现", {{"a", 1}});
  g_formatted = 0;
  // The level is tested before formatting, so a filtered call costs no formatting, through a view
  // or through the free function.
  log->Debugf("{}", Tracked{});
  Debugf("{}", Tracked{});
  EXPECT_EQ(g_formatted, 0);
  EXPECT_TRUE(log->GetRecentEntries(0).empty());
  EXPECT_EQ(ReadOrEmpty(LogFile("all")), before);
  EXPECT_EQ(ReadOrEmpty(LogFile("info")), ReadOrEmpty(LogFile("warn")));
  log->Infof("{}", Tracked{});
  // One formatting serves the files, the ring and the console together.
  EXPECT_EQ(g_formatted, 1);
  // The capture has run since the start of the test, so an exact match also shows that none of the
  // debug calls was echoed.
  EXPECT_EQ(Stderr(), "[INFO] [CHECK] tracked\n");
}

TEST_F(LoggerTest, InitFailuresGiveTheirErrorsAndTheFallbackServes) {
  // The logs folder cannot be made: the data folder is a file.
  const std::string file = dir_ + "/plain";
  ASSERT_TRUE(common::WriteFile(file, "x"));
  auto made = InitLogger(file);
  ASSERT_FALSE(made);
  // The error names the data folder rather than the logs folder below it, because that is where
  // creation stops.
  EXPECT_EQ(made.error().message(), "mkdir " + file + ": not a directory");
  GetLogger()->Info("仍然记录");
  EXPECT_EQ(GetRecentEntries(0).size(), 1u);
  // Later calls do nothing, even after a failure.
  EXPECT_TRUE(InitLogger(dir_));
  EXPECT_FALSE(common::PathExists(dir_ + "/logs"));

  // A file cannot be opened: the warn file's name is taken by a folder.
  testing::ResetLoggingForTest();
  // A folder under the file's name makes the open fail for every user, where missing permissions
  // would not stop root.
  std::filesystem::create_directories(LogFile("warn"));
  auto opened = InitLogger(dir_);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "创建warn日志文件失败: open " + LogFile("warn") + ": is a directory");
  GetLogger()->Info("回退");
  EXPECT_EQ(GetRecentEntries(0).size(), 1u);
  // The logger must not be left half set up: the entry goes to the fallback ring and not to the
  // info file.
  EXPECT_EQ(CountOf(ReadOrEmpty(LogFile("info")), "回退"), 0);
}

TEST_F(LoggerTest, FallbackViewsKeepTheirRingAfterInit) {
  // A view stays bound to the family it was made from. InitLogger changes what GetLogger returns,
  // not the views handed out earlier, so this one keeps collecting in the fallback ring with its
  // two entries.
  auto early = GetLogger()->WithCategory("CONFIG");
  early->Info("早");
  ASSERT_TRUE(InitLogger(dir_));
  early->Info("仍在回退");
  GetLogger()->Info("全局");
  ASSERT_EQ(early->GetRecentEntries(0).size(), 2u);
  ASSERT_EQ(GetRecentEntries(0).size(), 1u);
  EXPECT_EQ(GetRecentEntries(0)[0].Message, "全局");
  EXPECT_THAT(ReadOrEmpty(LogFile("all")), Not(HasSubstr("仍在回退")));
}

TEST_F(LoggerTest, CloseKeepsTheRingButStopsTheFiles) {
  ASSERT_TRUE(InitLogger(dir_));
  auto log = GetLogger();
  log->Info("关闭前");
  EXPECT_TRUE(log->Close());
  log->Info("关闭后");
  // Closing affects the files alone; entries logged afterwards still reach the ring and stderr.
  EXPECT_EQ(log->GetRecentEntries(0).size(), 2u);
  EXPECT_THAT(ReadOrEmpty(LogFile("all")), HasSubstr("关闭前"));
  EXPECT_THAT(ReadOrEmpty(LogFile("all")), Not(HasSubstr("关闭后")));
  EXPECT_THAT(Stderr(), HasSubstr("关闭后"));
  // Closing again reports the closed files.
  EXPECT_FALSE(log->Close());
}

TEST_F(LoggerTest, ProjectLoggersWriteIntoTheProjectFolder) {
  ASSERT_TRUE(InitLogger(dir_));
  auto project = GetProjectLogger("proj_1");
  // Project loggers are cached by identifier, so a second request gives the same object.
  EXPECT_EQ(project, GetProjectLogger("proj_1"));
  EXPECT_EQ(project->Category(), "PROJECT");
  project->WithCategory("CHECK")->InfoWithFields("比对开始", {{"docName", "乙.docx"}});

  const std::string dir = common::filepath::Join({dir_, "proj_1"});
  const std::string info = ReadOrEmpty(LogFile("info", dir));
  // The project files carry the mark but no banner, so the first entry follows the mark directly.
  EXPECT_THAT(info, StartsWith(kBom + "["));
  EXPECT_THAT(info, HasSubstr("[INFO] [CHECK] 比对开始  {docName=[文件名已脱敏].docx}\n"));
  EXPECT_THAT(info, Not(HasSubstr("日志系统启动")));
  EXPECT_EQ(CountOf(ReadOrEmpty(LogFile("all", dir)), "比对开始"), 1);
  // Its own ring, apart from the global one.
  EXPECT_EQ(project->GetRecentEntries(0).size(), 1u);
  EXPECT_TRUE(GetRecentEntries(0).empty());
  EXPECT_THAT(ReadOrEmpty(LogFile("all")), Not(HasSubstr("比对开始")));

  // Closing also takes the logger out of the cache. The pointer held here remains usable but
  // writes to no file, and the next request builds a new logger that appends to the same files
  // without a second mark.
  CloseProjectLogger("proj_1");
  project->Info("关闭后");
  EXPECT_THAT(ReadOrEmpty(LogFile("all", dir)), Not(HasSubstr("关闭后")));
  auto reopened = GetProjectLogger("proj_1");
  EXPECT_NE(reopened, project);
  reopened->Info("重新打开");
  const std::string all = ReadOrEmpty(LogFile("all", dir));
  EXPECT_EQ(CountOf(all, kBom), 1);
  EXPECT_THAT(all, HasSubstr("重新打开"));

  CloseAllProjectLoggers();
  reopened->Info("全部关闭后");
  EXPECT_THAT(ReadOrEmpty(LogFile("all", dir)), Not(HasSubstr("全部关闭后")));
  // An empty identifier names no project and gives the global logger.
  EXPECT_EQ(GetProjectLogger(""), GetLogger());
}

TEST_F(LoggerTest, ProjectsWithoutTheirOwnFilesAreServedByTheGlobalLogger) {
  // Before InitLogger there is no data folder: the fallback serves, and stays cached.
  auto early = GetProjectLogger("proj_early");
  EXPECT_EQ(early, GetLogger());

  ASSERT_TRUE(InitLogger(dir_));
  // The project's folder name is taken by a file.
  ASSERT_TRUE(common::WriteFile(dir_ + "/proj_bad", "x"));
  // An identifier that would leave the data folder.
  for (const std::string id : {"proj_bad", "../escape", "a/b", ".."}) {
    EXPECT_EQ(GetProjectLogger(id), GetLogger()) << id;
    // These identifiers are served by the global logger, so closing them must leave its files
    // open; the last check of this test depends on that.
    CloseProjectLogger(id);
  }
  EXPECT_FALSE(common::PathExists(dir_ + "/../escape"));

  // The folder can be made but the warn file cannot: the info file opened first is closed again.
  std::filesystem::create_directories(LogFile("warn", dir_ + "/proj_half"));
  // Counts the process's open descriptors. The one used to list the folder is itself included, but
  // equally in both counts, so it cancels out.
  const auto open_files = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator());
  };
  const auto before = open_files();
  EXPECT_EQ(GetProjectLogger("proj_half"), GetLogger());
  // Shows that the failure came after the info file was opened; otherwise the equal descriptor
  // counts below would prove nothing.
  EXPECT_TRUE(common::PathExists(LogFile("info", dir_ + "/proj_half")));
  EXPECT_EQ(open_files(), before);
  CloseProjectLogger("proj_half");
  EXPECT_FALSE(common::PathExists(dir_ + "/a"));
  CloseProjectLogger("proj_early");
  CloseAllProjectLoggers();
  // The global files were not closed on the projects' behalf.
  GetLogger()->Info("全局仍可写");
  EXPECT_THAT(ReadOrEmpty(LogFile("all")), HasSubstr("全局仍可写"));
}

TEST(LoggerRingTest, KeepsTheNewestEntriesNewestFirst) {
  ::testing::internal::CaptureStderr();
  auto log = RingOnlyLogger(kRingSize);
  // Runs to 10000 inclusive, which is one entry more than the ring holds: m0 is overwritten and m1
  // is the oldest left.
  for (int i = 0; i <= 10000; ++i) log->Infof("m{}", i);
  (void)::testing::internal::GetCapturedStderr();

  // Zero, a negative number and more than the ring holds all ask for everything.
  for (int n : {0, -1, 20000}) {
    const auto all = log->GetRecentEntries(n);
    ASSERT_EQ(all.size(), 10000u) << n;
    EXPECT_EQ(all.front().Message, "m10000");
    EXPECT_EQ(all.back().Message, "m1");
  }
  const auto three = log->GetRecentEntries(3);
  ASSERT_EQ(three.size(), 3u);
  // Newest first: m10000, m9999, m9998.
  EXPECT_EQ(three[2].Message, "m9998");
}

TEST(LoggerRingTest, ViewsShareOneRingAndFilterByCategory) {
  ::testing::internal::CaptureStderr();
  auto root = RingOnlyLogger(kFallbackRingSize);
  auto check = root->WithCategory("CHECK");
  auto report = root->WithCategory("REPORT");
  check->Info("c1");
  report->Info("r1");
  check->Info("c2");
  report->Warn("r2");
  (void)::testing::internal::GetCapturedStderr();

  ASSERT_EQ(report->GetRecentEntries(0).size(), 4u);
  // A view does not filter by its own category: the newest entry here was written through the
  // report view.
  EXPECT_EQ(check->GetRecentEntries(1)[0].Message, "r2");
  // The filter is the argument, not the category of the view that is asked, and the result is
  // again newest first.
  const auto checks = report->GetEntriesByCategory("CHECK", 10);
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[0].Message, "c2");
  EXPECT_EQ(checks[1].Message, "c1");
  EXPECT_EQ(root->GetEntriesByCategory("CHECK", 1).size(), 1u);
  // Zero means none here, unlike in GetRecentEntries, where it means all.
  EXPECT_TRUE(root->GetEntriesByCategory("CHECK", 0).empty());
  EXPECT_TRUE(root->GetEntriesByCategory("check", 10).empty());
  EXPECT_TRUE(root->GetEntriesByCategory("NONE", 10).empty());
  EXPECT_EQ(report->GetRecentEntries(0)[0].Level, "WARN");

  // The ring is shared, so clearing it through one view empties it for the others.
  report->ClearEntries();
  EXPECT_TRUE(check->GetRecentEntries(0).empty());
}

TEST(LoggerRingTest, EachViewHasItsOwnLevelInheritedAtCreation) {
  ::testing::internal::CaptureStderr();
  auto root = RingOnlyLogger(kFallbackRingSize);
  root->SetLevel(LogLevel::Warn);
  // The level is copied when the view is made; from then on parent and child change independently.
  auto child = root->WithCategory("X");
  EXPECT_EQ(child->GetLevel(), LogLevel::Warn);
  child->SetLevel(LogLevel::Debug);
  EXPECT_EQ(root->GetLevel(), LogLevel::Warn);
  root->Info("filtered");
  // Only the view's own level decides, so a debug entry gets through although the root stands at
  // Warn.
  child->Debug("kept");
  const std::string echo = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(root->GetRecentEntries(0).size(), 1u);
  EXPECT_EQ(echo, "[DEBUG] [X] kept\n");
}

TEST(LoggerRingTest, ConcurrentWritersLoseNoEntryAndWriteWholeLines) {
  const veltrane::testing::ScratchDir scratch("log_ring");
  const std::string& dir = scratch.path();
  LoggerFamily::Writers writers;
  for (std::size_t i = 0; i < writers.size(); ++i) {
    // Each slot gets a numbered file, so that the slot can be told from the name: f3 is the one
    // that receives every entry.
    writers[i] = std::move(*internal::LogWriter::Open(dir + "/f" + std::to_string(i)));
  }
  auto root = std::make_shared<Logger>(std::make_shared<LoggerFamily>(kRingSize, std::move(writers), common::SystemClock()),
                                       "APP", LogLevel::Info);
  ::testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The counter is captured by value because the loop goes on changing it. The root may be
    // captured by reference since the threads are joined before it goes out of scope.
    threads.emplace_back([&root, t] {
      auto view = root->WithCategory("T" + std::to_string(t));
      // The padding exceeds the value limit, so each line also goes through the cut: 256
      // characters and the mark, as the pattern below expects.
      for (int i = 0; i < 500; ++i) view->InfoWithFields("并发", {{"i", i}, {"pad", std::string(300, 'p')}});
    });
  }
  for (auto& th : threads) th.join();
  (void)::testing::internal::GetCapturedStderr();
  // Four threads with 500 entries each stay well below the ring size, so a smaller number would
  // mean lost entries and not overwritten ones.
  EXPECT_EQ(root->GetRecentEntries(0).size(), 2000u);
  EXPECT_EQ(root->GetEntriesByCategory("T3", 10000).size(), 500u);
  ASSERT_TRUE(root->Close());
  const std::string all = ReadOrEmpty(dir + "/f3");
  const std::regex line(R"(\[[^\]]+\] \[INFO\] \[T\d\] 并发  \{i=\d+, pad=p{256}…\[已脱敏\]\})");
  int lines = 0;
  // Reading starts behind the mark, so the first line can match the pattern like the others.
  std::size_t start = kBom.size();
  for (std::size_t nl = all.find('\n', start); nl != std::string::npos; nl = all.find('\n', start)) {
    // The whole line has to match, so two entries mixed into each other would fail here even if
    // the number of lines were right.
    EXPECT_TRUE(std::regex_match(all.substr(start, nl - start), line));
    ++lines;
    start = nl + 1;
  }
  EXPECT_EQ(lines, 2000);
}

TEST_F(LoggerTest, LogPanicRecordsTheFailureStackAndThreads) {
  ASSERT_TRUE(InitLogger(dir_));
  // Returns after logging, unlike LogPanicAndExit, so the entry can be read back from the ring.
  GetLogger()->WithCategory("SCHEDULER")->LogPanic("index out of range");
  const auto entries = GetRecentEntries(1);
  ASSERT_EQ(entries.size(), 1u);
  const LogEntry& e = entries[0];
  EXPECT_EQ(e.Level, "ERROR");
  EXPECT_EQ(e.Message, "程序发生panic崩溃");
  EXPECT_EQ(e.fields.at("panic").ToString(), "index out of range");
  EXPECT_THAT(e.fields.at("stack").ToString(), HasSubstr("#0 "));
  // The number includes the calling thread, so it is at least 1.
  EXPECT_GE(std::stoi(e.fields.at("threads").ToString()), 1);
  EXPECT_THAT(ReadOrEmpty(LogFile("error")), HasSubstr("[ERROR] [SCHEDULER] 程序发生panic崩溃  {panic=index out of range, stack="));
}

TEST(LogPanicDeathTest, LogPanicAndExitEndsWithCodeOne) {
  // The threadsafe style starts the test program afresh for the child instead of going on in a
  // forked copy, which matters because other tests here start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // InitLogger is not called, so the fallback logger serves, and its stderr echo is what the
  // pattern matches. The brackets are escaped because the text is a regular expression.
  EXPECT_EXIT(GetLogger()->WithCategory("APP")->LogPanicAndExit("boom"), ::testing::ExitedWithCode(1),
              "\\[ERROR\\] \\[APP\\] 程序发生panic崩溃");
}

TEST_F(LoggerTest, CrashLogHasMarkHeaderAndStack) {
  std::thread([] {}).join();
  // Works without InitLogger and makes the logs folder itself.
  WriteCrashLog(dir_, "nil pointer dereference");
  std::vector<std::string> crashes;
  for (const auto& e : std::filesystem::directory_iterator(dir_ + "/logs")) {
    crashes.push_back(e.path().filename().string());
  }
  ASSERT_EQ(crashes.size(), 1u);
  EXPECT_TRUE(std::regex_match(crashes[0], std::regex(R"(crash_\d{8}_\d{6}\.log)")));
  const std::string text = ReadOrEmpty(dir_ + "/logs/" + crashes[0]);
  // An ordinary literal instead of a raw one, because the bytes of the mark need escapes; that is
  // why the backslashes of the pattern are doubled.
  EXPECT_TRUE(std::regex_search(
      text, std::regex("^\xEF\xBB\xBF=== 程序崩溃日志 ===\n时间: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\n"
                       "Panic: nil pointer dereference\nThreads: [1-9]\\d*\n\n=== 调用栈 ===\n#0 ")));

  // A folder that cannot be made is ignored.
  ASSERT_TRUE(common::WriteFile(dir_ + "/plain", "x"));
  WriteCrashLog(dir_ + "/plain", "x");
  EXPECT_FALSE(common::IsDirectory(dir_ + "/plain"));
}

TEST(FailureTextTest, TakesTheMessageOfWhatWasThrown) {
  // Throws its argument by value and asks for the text inside the handler, where current_exception
  // is set. Taking the argument by value turns a string literal into a const char*.
  auto text_of = [](auto thrown) {
    try {
      throw thrown;
    } catch (...) {
      return FailureText(std::current_exception());
    }
  };
  EXPECT_EQ(text_of(std::runtime_error("越界")), "越界");
  EXPECT_EQ(text_of(common::Error("打开失败")), "打开失败");
  EXPECT_EQ(text_of(std::string("text")), "text");
  EXPECT_EQ(text_of("literal"), "literal");
  // An integer carries no message, so a fixed text stands in for it; a null exception pointer
  // gives "<nil>" instead of being rethrown.
  EXPECT_EQ(text_of(42), "unknown exception");
  EXPECT_EQ(FailureText(nullptr), "<nil>");
}

TEST(LogEntryJsonTest, WritesKeysInOrderAndValuesByKind) {
  // Five nanoseconds are written with all nine digits. Without fields the "fields" key is left
  // out, and the invalid byte becomes an escaped replacement character.
  LogEntry e{common::Time::FromUnix(1741914307, 5, 8 * 3600), "INFO", "CLI", "消息\xff", {}};
  common::JsonWriter plain;
  WriteLogEntryJson(plain, e);
  EXPECT_EQ(plain.str(), R"({"timestamp":"2025-03-14T09:05:07.000000005+08:00","level":"INFO",)"
                         R"("category":"CLI","message":"消息\ufffd"})");

  // Given out of order on purpose, since the output is sorted by key. Numbers, booleans and lists
  // keep their JSON kind, and a duration is written in nanoseconds: 2 ms gives 2000000.
  e.fields = {{"b", std::vector<std::string>{"x"}}, {"a", 1.5}, {"n", -3}, {"ok", true},
              {"d", std::chrono::milliseconds(2)}, {"s", "t"}};
  common::JsonWriter full;
  WriteLogEntryJson(full, e);
  EXPECT_THAT(full.str(), HasSubstr(R"("fields":{"a":1.5,"b":["x"],"d":2000000,"n":-3,"ok":true,"s":"t"}})"));
}

}  // namespace
}  // namespace veltrane::log
