// The LibreOffice conversion family against a fake soffice: a C++ stand-in for the runner, or a
// script where a real process group is what is tested.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "common/clock.h"
#include "common/file_url.h"
#include "common/temp_dir.h"
#include "common/process/child_process.h"
#include "service/convert/delayed_removal.h"
#include "service/convert/html_converter.h"
#include "fake_tools.h"
#include "test_support.h"
#include "testing/process_end.h"
#include "testing/result_matchers.h"

namespace veltrane::service {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace proc = common::process;

// Checks HtmlConverter's preview, format and PDF conversions by the command line soffice is given
// and by what is left on disk. Most tests use a FakeRunner whose callback plays soffice: it reads
// the arguments, writes a page where they point and returns a RunResult. Tests about real
// processes run a shell script from Fake instead, and read its log with Runs. The fixture moves
// the temporary folder into its scratch folder, so TempEntries can tell whether a conversion left
// anything behind. Sources are written first, and the project folder must exist before a preview
// is asked for.
class HtmlConverterTest : public ::testing::Test {
 protected:
  // Previews go into existing project folders only, so the usual one is there from the start.
  HtmlConverterTest() : tmp_override_(tmp_ / "sys tmp") {
    // The blank in the name is wanted: work folders lie below it, so each profile URL built there
    // has something to encode.
    fs::create_directories(tmp_ / "sys tmp");
    fs::create_directories(tmp_ / "proj");
    // The project folder with a non-ASCII name, for the test of such paths.
    fs::create_directories(tmp_ / "项目");
  }

  // The script is written as executable and logs into log_, which Runs reads back. In the body,
  // $out, $stem and $ext are already set.
  std::string Fake(const std::string& body, const std::string& name = "soffice") {
    const std::string path = tmp_ / ("bin/" + name);
    WriteText(path, FakeSofficeScript(log_, body), true);
    return path;
  }
  // Knows only the runs of scripts made by Fake; those of a FakeRunner are kept by the runner
  // itself.
  std::vector<std::vector<std::string>> Runs() { return LoggedRuns(log_); }
  // A converter whose soffice is `runner`; the launcher's path need not exist.
  HtmlConverter Over(FakeRunner& runner, std::optional<std::string> chromium = std::nullopt) {
    return HtmlConverter(envs_.For(runner), removals_, tmp_ / "bin/soffice", FastTiming(), std::move(chromium));
  }
  // Work folders are removed after a delay, so the pending removals are drained first. Without
  // that, a folder already due to go could still be listed and fail the test.
  std::vector<std::string> TempEntries() {
    removals_->Drain();
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp_ / "sys tmp")) names.push_back(e.path().filename().string());
    return names;
  }

  // The order of the members matters: the override and the log path are built from tmp_, so it
  // comes first and is destroyed last, after the remover that may still have folders to delete in
  // it.
  ScratchDir tmp_{"conv"};
  TempDirOverride tmp_override_;
  std::string log_ = tmp_ / "argv.log";
  RunnerEnvs envs_;
  // Shared by the converters of a test, so one Drain covers the leftovers of them all.
  std::shared_ptr<DelayedRemover> removals_ = std::make_shared<DelayedRemover>(common::SystemEnv());
};

TEST_F(HtmlConverterTest, WithoutLibreOfficeNothingRuns) {
  HtmlConverter conv(common::SystemEnv(), removals_, "", FastTiming(), "");
  WriteText(tmp_ / "a.docx", "x");
  EXPECT_FALSE(conv.IsAvailable());
  EXPECT_EQ(conv.ConvertToHtml(tmp_ / "a.docx", "doc_1", tmp_ / "p", {}).error().message(), "LibreOffice不可用");
  EXPECT_EQ(conv.ConvertToFormat(tmp_ / "a.docx", tmp_ / "o", "docx:MS Word 2007 XML", "h.docx").error().message(),
            "LibreOffice不可用");
  // a.html was never written. The answer is still that no tool is available, so this is found out
  // before the source is looked at.
  EXPECT_EQ(conv.ConvertToPdf(tmp_ / "a.html", tmp_ / "o").error().message(),
            "Chromium和LibreOffice均不可用，无法生成PDF报告");
  // A refused conversion does not even make the folder for the preview.
  EXPECT_FALSE(Exists(tmp_ / "p/html"));
}

TEST_F(HtmlConverterTest, ValidPreviewIsReusedWithoutARun) {
  FakeRunner runner([](const std::vector<std::string>& argv) { return WritePage(argv, kFakePage); });
  HtmlConverter conv = Over(runner);
  const std::string doc = tmp_ / "a.docx", proj = tmp_ / "proj";
  WriteText(doc, "x");
  struct Case {
    const char* name;
    bool assets, html_newer;
    std::size_t runs;
  };
  // A page counts as valid when its assets folder is there and it is newer than the source. In
  // "older" the page is 20 s old and the source 10 s, so the source has changed since and one run
  // follows.
  const Case cases[] = {{"valid", true, true, 0}, {"no assets", false, true, 1}, {"older", true, false, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(proj);
    // The runner counts over all cases, so each case compares with the count before it.
    const std::size_t before = runner.Runs().size();
    WriteText(proj + "/html/doc_1.html", "<p>old</p>");
    if (c.assets) fs::create_directories(proj + "/html/doc_1_assets");
    const auto now = fs::file_time_type::clock::now();
    // Both times are set by hand, since files written one right after the other could get equal
    // times.
    fs::last_write_time(doc, now - 10s);
    fs::last_write_time(proj + "/html/doc_1.html", c.html_newer ? now : now - 20s);
    auto r = conv.ConvertToHtml(doc, "doc_1", proj, {});
    ASSERT_OK(r);
    EXPECT_EQ(*r, proj + "/html/doc_1.html");
    EXPECT_EQ(runner.Runs().size() - before, c.runs);
  }
}

TEST_F(HtmlConverterTest, CacheHitDoesNotWaitForARunningConversion) {
  // The slow run is held open until the cache hit has returned.
  std::promise<void> release;
  // A shared future, because the callback has to be copyable and a plain future is not.
  std::shared_future<void> released = release.get_future().share();
  FakeRunner runner([released](const std::vector<std::string>& argv) {
    released.wait();
    return WritePage(argv, kFakePage);
  });
  HtmlConverter conv = Over(runner);
  WriteText(tmp_ / "slow.docx", "x");
  WriteText(tmp_ / "done.docx", "x");
  // Dates the source back, so that the page written next is surely newer and makes a valid
  // preview.
  fs::last_write_time(tmp_ / "done.docx", fs::file_time_type::clock::now() - 10s);
  WriteText(tmp_ / "proj/html/doc_done.html", "<p>done</p>");
  fs::create_directories(tmp_ / "proj/html/doc_done_assets");
  std::thread slow([&] { EXPECT_TRUE(conv.ConvertToHtml(tmp_ / "slow.docx", "doc_slow", tmp_ / "proj", {})); });
  // The held run must be under way before the cache hit is asked for, or the test would show
  // nothing.
  const bool running = runner.WaitRunning(1);
  auto hit = std::async(std::launch::async,
                        [&] { return conv.ConvertToHtml(tmp_ / "done.docx", "doc_done", tmp_ / "proj", {}); });
  // Only a hit that waits for the held run comes near this.
  const bool answered = hit.wait_for(60s) == std::future_status::ready;
  // Has to come before the join: the slow conversion cannot end until its run is released.
  release.set_value();
  slow.join();
  // Asserted only after the join. An ASSERT that returned earlier would destroy a thread still
  // joinable, which ends the whole program.
  ASSERT_TRUE(running);
  EXPECT_TRUE(answered) << "the cache hit waited for the running conversion";
  EXPECT_TRUE(hit.get());
}

TEST_F(HtmlConverterTest, ArgumentsAreAbsoluteAndTheProfileUrlIsEncoded) {
  FakeRunner runner([](const std::vector<std::string>& argv) { return WritePage(argv, kFakePage); });
  HtmlConverter conv = Over(runner);
  // Blanks, "#", "%", "?" and a leading "-" all reach soffice as one absolute path.
  const std::string odd_dir = tmp_ / "a b#c%20?d";
  WriteText(odd_dir + "/-report.XLSX", "x");
  WriteText(odd_dir + "/a.docx", "x");
  WriteText(odd_dir + "/noext", "x");
  const std::string cwd = fs::current_path();
  // A relative name is resolved against the working folder. It is put back before anything is
  // asserted, so a failure does not leave the later tests in the wrong place.
  fs::current_path(odd_dir);
  auto r = conv.ConvertToHtml("-report.XLSX", "doc_7", tmp_ / "proj", {});
  fs::current_path(cwd);
  ASSERT_OK(r);
  ASSERT_TRUE(conv.ConvertToHtml(odd_dir + "/a.docx", "doc_8", tmp_ / "proj", {}));
  ASSERT_TRUE(conv.ConvertToHtml(odd_dir + "/noext", "doc_9", tmp_ / "proj", {}));

  const auto runs = runner.Runs();
  ASSERT_EQ(runs.size(), 3u);
  // Each run works in its private folder, on a copy of the source named after the document.
  const std::string work = tmp_ / "sys tmp/vt_convert_doc_7";
  const std::string profile = "-env:UserInstallation=" + common::FileURL(work + "/profile");
  // Makes sure the expected URL really has an encoded blank, so the comparison below tests the
  // encoding.
  EXPECT_NE(profile.find("sys%20tmp"), std::string::npos);
  EXPECT_EQ(runs[0][1], profile);
  // The arguments after the launcher (0) and the profile (1). The format is thus at index 4, the
  // output folder at 6 and the source at 7, the numbers used in this file's other checks.
  const std::vector<std::string> rest = {"--headless", "--convert-to", "html", "--outdir", work + "/html",
                                         work + "/doc_7.XLSX"};
  EXPECT_EQ(std::vector<std::string>(runs[0].begin() + 2, runs[0].end()), rest);
  EXPECT_EQ(runs[0][0], tmp_ / "bin/soffice");
  // The filter depends on the source's extension: .XLSX, in capitals here, gets plain "html",
  // while .docx and a name without extension get "html:HTML".
  EXPECT_EQ(runs[1][4], "html:HTML");
  EXPECT_EQ(runs[2][4], "html:HTML");
  // The raw output was renamed to the document's identifier and the profile goes afterwards.
  EXPECT_TRUE(Exists(tmp_ / "proj/html/doc_7.html"));
  EXPECT_FALSE(Exists(tmp_ / "proj/html/-report.html"));
  EXPECT_TRUE(Exists(tmp_ / "proj/html/doc_7_assets"));
  EXPECT_TRUE(TempEntries().empty());
}

// soffice takes its output folder as a URL of its own making: a ";" ends the path and "%" with
// two hex digits is decoded. A scratch folder (in the data folder) spelt so still converts.
TEST_F(HtmlConverterTest, OutputFolderThatSofficeMisreadsStillGetsTheOutput) {
  // Reads the three names below thus: "da;ta" ends at "da", "da%41ta" becomes "daAta" since 41 is
  // the code of "A", and "da%4" stays as it is, because the "%4" is followed by the slash and not
  // by a second hex digit.
  const auto as_soffice_reads = [](std::string dir) {
    dir = dir.substr(0, dir.find(';'));
    std::string out;
    for (std::size_t i = 0; i < dir.size(); ++i) {
      if (dir[i] == '%' && i + 2 < dir.size() && std::isxdigit(static_cast<unsigned char>(dir[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(dir[i + 2]))) {
        out += static_cast<char>(std::stoi(dir.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += dir[i];
      }
    }
    return out;
  };
  FakeRunner runner([&](const std::vector<std::string>& argv) {
    SofficeArgs a(argv);
    a.outdir = as_soffice_reads(a.outdir);
    // A folder it does not find ends the run without output, as soffice does.
    if (!fs::is_directory(a.outdir)) return WritePage({"soffice", "--outdir", tmp_ / "lost", a.src}, kFakePage);
    // Reached only if the folder as soffice reads it exists, so the converter must have seen to
    // that before the run.
    WriteText(a.Output(), kFakePage);
    return WritePage(argv, kFakePage);
  });
  FakeEnv& env = envs_.For(runner);
  HtmlConverter conv(env, removals_, tmp_ / "bin/soffice", FastTiming());
  WriteText(tmp_ / "a.docx", "x");
  int n = 0;
  for (const char* name : {"da;ta", "da%41ta", "da%4"}) {
    SCOPED_TRACE(name);
    const std::string scratch = tmp_ / (std::string(name) + "/tmp");
    fs::create_directories(scratch);
    env.SetScratchRoot(scratch);
    // Each pass needs its own identifier and target name. With the same ones it would find the
    // preview and the target of the pass before and prove nothing about its own folder.
    ++n;
    auto html = conv.ConvertToHtml(tmp_ / "a.docx", "doc_" + std::to_string(n), tmp_ / "proj", {});
    auto docx = conv.ConvertToFormat(tmp_ / "a.docx", tmp_ / "out", "odt:writer8", std::to_string(n) + ".odt");
    env.SetScratchRoot("");
    ASSERT_OK(html);
    ASSERT_OK(docx);
    EXPECT_EQ(ReadText(*docx), kFakePage);
    EXPECT_TRUE(TempEntries().empty()) << "the plain folder soffice wrote into is gone";
  }
}

TEST_F(HtmlConverterTest, NonAsciiPathsAreConvertedFromAPrivateCopy) {
  // soffice is given an ASCII copy only.
  FakeRunner runner([](const std::vector<std::string>& argv) {
    const SofficeArgs a(argv);
    // Any path with non-ASCII characters ends the run with an error, so a conversion that succeeds
    // has used the private copy.
    if (containsNonASCII(a.src)) return FailedRun(9);
    // soffice puts pictures beside the page. The converter has to move this one into the assets
    // folder and change the page's link to it, from pic.png to doc_5_assets/pic.png.
    WriteText(a.outdir + "/pic.png", "P");
    return WritePage(argv, "<p>第一段</p><img src=\"pic.png\">");
  });
  HtmlConverter conv = Over(runner);
  const std::string doc = tmp_ / "投标/报价.docx", proj = tmp_ / "项目";
  WriteText(doc, "bytes");
  document::Document d;
  d.ID = "doc_5";
  d.Content = "第一段";
  // Parsed from the same text as the page holds, so the converter can match the two and mark the
  // <p> with the paragraph's ID.
  const auto paragraphs = document::ParagraphParser("\n").ParseParagraphs(d).Paragraphs;
  auto r = conv.ConvertToHtml(doc, "doc_5", proj, paragraphs);
  ASSERT_OK(r);
  EXPECT_EQ(*r, proj + "/html/doc_5.html");
  const auto runs = runner.Runs();
  ASSERT_EQ(runs.size(), 1u);
  const std::string work = tmp_ / "sys tmp/vt_convert_doc_5";
  EXPECT_EQ(runs[0].back(), work + "/doc_5.docx");
  EXPECT_EQ(runs[0][6], work + "/html");
  EXPECT_EQ(ReadText(proj + "/html/doc_5.html"),
            "<p data-paragraph-id=\"" + paragraphs[0].ID + "\">第一段</p><img src=\"doc_5_assets/pic.png\">");
  EXPECT_EQ(ReadText(proj + "/html/doc_5_assets/pic.png"), "P");
  struct stat st{};
  // Looks at the work folder before TempEntries below, whose drain removes it. The copy of the
  // document lies there, so no one but the owner may enter.
  ASSERT_EQ(::stat(work.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(TempEntries().empty());
}

TEST_F(HtmlConverterTest, FailedRunsAreRetriedWithGrowingWaits) {
  using proc::RunResult;
  struct Case {
    const char* name;
    RunResult run;
    std::string message;
  };
  // Both outputs are filled and have blanks around them: the message must take standard error over
  // standard output, and trim it to "Error: busy".
  RunResult two_outputs = FailedRun(2, " Error: busy ");
  two_outputs.stdout_text = " some out ";
  RunResult only_out = FailedRun(4);
  only_out.stdout_text = "only-out";
  // Has no error set, which is what makes a run count as ended well. The missing file is then
  // noticed by the check of the output.
  RunResult silent_success;
  silent_success.pid = 4242;
  silent_success.exit_code = 0;
  const Case cases[] = {
      {"silent failure", FailedRun(1),
       "LibreOffice转换失败(重试3次): LibreOffice转换失败: exit status 1, detail: (无输出，可能是LibreOffice实例冲突)"},
      {"stderr wins", two_outputs,
       "LibreOffice转换失败(重试3次): LibreOffice转换失败: exit status 2, detail: Error: busy"},
      {"stdout only", only_out, "LibreOffice转换失败(重试3次): LibreOffice转换失败: exit status 4, detail: only-out"},
      // Exit 0 without output: the output check decides, and no retry follows.
      {"exit 0", silent_success, "LibreOffice未生成输出文件: 期望 doc_1.html, 目录内容: []"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tmp_ / "proj");
    fs::create_directories(tmp_ / "proj");
    FakeRunner runner([&](const std::vector<std::string>&) { return c.run; });
    // Waits move this clock forward instead of taking real time, so they can be measured exactly.
    common::ManualClock clock;
    ConverterTiming timing = FastTiming();
    // With a unit of 2 s the two waits are 2 s and 4 s, which gives the 6 s expected below.
    timing.retry_wait_unit = 2s;
    HtmlConverter conv(envs_.For(runner, clock), removals_, tmp_ / "bin/soffice", timing, "");
    WriteText(tmp_ / "a.docx", "x");
    const auto t0 = clock.SteadyNow();
    auto r = conv.ConvertToHtml(tmp_ / "a.docx", "doc_1", tmp_ / "proj", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
    const bool retried = c.run.error.has_value();
    EXPECT_EQ(runner.Runs().size(), retried ? 3u : 1u);
    // Waits of one and two units before the second and the third attempt.
    EXPECT_EQ(clock.SteadyNow() - t0, retried ? common::Duration(6s) : common::Duration(0s));
    EXPECT_FALSE(Exists(tmp_ / "proj/html/doc_1.html"));
    EXPECT_TRUE(TempEntries().empty());
  }
}

// Previews of different documents run at once up to the converter's limit, each in its own
// profile; runs of one document never overlap, and every page holds its own document's text.
TEST_F(HtmlConverterTest, DifferentDocumentsConvertAtOnceUpToTheLimit) {
  constexpr int kLimit = 3;
  std::mutex mu;
  std::set<std::string> profiles, busy_docs;
  bool overlap = false;
  // The callback has to ask the very runner it belongs to, which does not exist yet when the
  // lambda is written. The pointer is set below, before the first conversion.
  FakeRunner* self = nullptr;
  std::atomic<bool> reached{false};
  // Of the first three runs the third ends first, so a result handed over by order of ending would
  // reach the wrong document.
  ReversedEnds ends(kLimit);
  FakeRunner runner([&](const std::vector<std::string>& argv) {
    const SofficeArgs a(argv);
    const std::string doc = fs::path(a.src).stem().string();
    {
      std::lock_guard lock(mu);
      profiles.insert(argv[1]);
      // The insert fails if the document is already in the set, which means that another run of it
      // has not ended yet.
      overlap = overlap || !busy_docs.insert(doc).second;
    }
    // Holds the first runs open until the limit is reached, so the count is not left to chance;
    // then they end in the reverse of the order they began.
    if (!reached) reached = self->WaitRunning(kLimit, 60s);
    // The document is taken off the busy set inside the last step, so it counts as busy for as
    // long as its run is held.
    return ends.End([&] {
      const auto r = WritePage(argv, "<p>" + ReadText(a.src) + "</p>");
      std::lock_guard lock(mu);
      busy_docs.erase(doc);
      return r;
    });
  });
  self = &runner;
  ConverterTiming timing = FastTiming();
  timing.max_parallel_runs = kLimit;
  HtmlConverter conv(envs_.For(runner), removals_, tmp_ / "bin/soffice", timing, "");
  constexpr int kDocs = 8;
  for (int i = 0; i < kDocs; ++i) WriteText(tmp_ / ("in/" + std::to_string(i) + ".docx"), "text " + std::to_string(i));
  {
    // Two callers for every document: the later one waits for the earlier one's run, or finds
    // its page made.
    std::vector<std::jthread> threads;
    // Sixteen callers for eight documents: k = 3 and k = 11 both ask for document 3. The threads
    // are joined at the end of the block, so the checks after it see finished conversions.
    for (int k = 0; k < 2 * kDocs; ++k)
      threads.emplace_back([&, i = k % kDocs] {
        auto r = conv.ConvertToHtml(tmp_ / ("in/" + std::to_string(i) + ".docx"), "doc_" + std::to_string(i),
                                    tmp_ / "proj", {});
        EXPECT_OK(r);
      });
  }
  // Equal, not just at most: more would break the limit, and fewer would mean that runs waited for
  // each other without need.
  EXPECT_EQ(runner.Peak(), kLimit);
  EXPECT_FALSE(overlap) << "two runs of one document at once";
  EXPECT_EQ(profiles.size(), static_cast<std::size_t>(kDocs));  // one per document's work folder
  for (int i = 0; i < kDocs; ++i)
    EXPECT_EQ(ReadText(tmp_ / ("proj/html/doc_" + std::to_string(i) + ".html")), "<p>text " + std::to_string(i) + "</p>");
  EXPECT_TRUE(TempEntries().empty());
}

// LibreOffice's text formats cannot load a PDF: its preview ends as it always did, with no page,
// but without a run.
TEST_F(HtmlConverterTest, PdfSourceGivesNoPreviewWithoutARun) {
  FakeRunner runner([](const std::vector<std::string>& argv) { return WritePage(argv, "<p>x</p>"); });
  HtmlConverter conv(envs_.For(runner), removals_, tmp_ / "bin/soffice", FastTiming(), "");
  // The contents decide, not the name: the second file is a PDF called .docx. The third has the
  // PDF mark at offset 2 and not at the start, so it is no PDF and must be converted.
  WriteText(tmp_ / "in/bid.pdf", "%PDF-1.4\n");
  WriteText(tmp_ / "in/named-as-word.docx", "%PDF-1.7\n");
  WriteText(tmp_ / "in/pdf-like.docx", "PK%PDF");
  for (const char* id : {"bid", "named-as-word"}) {
    SCOPED_TRACE(id);
    const std::string src = tmp_ / (std::string("in/") + (std::string(id) == "bid" ? "bid.pdf" : "named-as-word.docx"));
    auto r = conv.ConvertToHtml(src, id, tmp_ / "proj", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "LibreOffice未生成输出文件: 期望 " + std::string(id) + ".html, 目录内容: []");
    // The message is the same as for a run that wrote nothing, so the error code is what tells a
    // caller that the format cannot be loaded.
    EXPECT_TRUE(r.error().Is(common::ErrorCode::kUnsupportedFormat));
    EXPECT_FALSE(Exists(tmp_ / ("proj/html/" + std::string(id) + ".html")));
  }
  EXPECT_TRUE(runner.Runs().empty());
  EXPECT_TRUE(conv.ConvertToHtml(tmp_ / "in/pdf-like.docx", "doc_2", tmp_ / "proj", {}));
  EXPECT_EQ(runner.Runs().size(), 1u);
}

// A launcher that cannot be executed fails every document as it did, but is started once, and
// no attempt waits for a retry.
TEST_F(HtmlConverterTest, UnexecutableLauncherIsTriedOnce) {
  const std::string link = tmp_ / "bin/soffice";
  fs::create_directories(tmp_ / "bin");
  // A link to nothing: the launcher's path is there, but starting it fails.
  fs::create_symlink(tmp_ / "gone/soffice", link);
  const std::string start_failure = "fork/exec " + link + ": no such file or directory";
  FakeRunner fake([&](const std::vector<std::string>&) {
    proc::RunResult r;
    // No process came into being, so there is no pid, and kNotFound marks the failure as one of
    // the start. A retry could not help, unlike after a run that ended badly.
    r.error = common::Error(start_failure, common::ErrorCode::kNotFound);
    return r;
  });
  const std::string detail = "LibreOffice转换失败: " + start_failure + ", detail: (LibreOffice未能启动，请检查其安装)";
  WriteText(tmp_ / "in/a.docx", "x");
  WriteText(tmp_ / "in/report.html", "<p>x</p>");
  struct Runner {
    const char* name;
    proc::ChildProcess& runner;
  };
  // The same checks against the fake and against the real runner, so the made-up start failure is
  // shown to have the form of the real one.
  for (const Runner& which : {Runner{"fake", fake}, Runner{"system", common::SystemEnv().processes()}}) {
    SCOPED_TRACE(which.name);
    common::ManualClock clock;
    const auto t0 = clock.SteadyNow();
    HtmlConverter conv(envs_.For(which.runner, clock), removals_, link, FastTiming(), "");
    // The converter counts as available although its launcher cannot start; that comes out with
    // the first conversion.
    EXPECT_TRUE(conv.IsAvailable());
    for (const char* id : {"doc_1", "doc_2", "doc_3"}) {
      auto r = conv.ConvertToHtml(tmp_ / "in/a.docx", id, tmp_ / "proj", {});
      ASSERT_FALSE(r);
      // The text still speaks of three attempts although there was one start at most, so what the
      // user reads does not change.
      EXPECT_EQ(r.error().message(), "LibreOffice转换失败(重试3次): " + detail);
    }
    auto f = conv.ConvertToFormat(tmp_ / "in/a.docx", tmp_ / "out", "docx:MS Word 2007 XML", "h.docx");
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().message(), "LibreOffice格式转换失败(重试3次): " + detail);
    auto p = conv.ConvertToPdf(tmp_ / "in/report.html", tmp_ / "out");
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message(), "未找到Chromium浏览器；LibreOffice PDF转换失败(重试2次): " + detail);
    EXPECT_EQ(clock.SteadyNow(), t0) << "waited for a retry";
  }
  // Three previews, one format conversion and one PDF make five conversions on the fake, and still
  // a single start.
  EXPECT_EQ(fake.Runs().size(), 1u);
  EXPECT_TRUE(TempEntries().empty());
}

TEST_F(HtmlConverterTest, TimeLimitKillsTheRunWithItsChildrenButNoOneElse) {
  // A process of the same name that this converter did not start must survive everything.
  const std::string other = tmp_ / "other/soffice";
  WriteText(other, "#!/bin/sh\nexec sleep 60\n", true);
  // The script replaces itself with sleep, so the pid stays that of the child. If the exec fails,
  // _exit ends the child at once, without running the rest of the tests a second time.
  const pid_t bystander = ::fork();
  if (bystander == 0) {
    ::execl(other.c_str(), other.c_str(), nullptr);
    ::_exit(127);
  }
  ConverterTiming t = FastTiming();
  t.timeout = 400ms;
  // Each run notes the pid of a background sleep and then sleeps itself, so it can end only by the
  // time limit, and the test knows which grandchildren have to go with it.
  HtmlConverter conv(common::SystemEnv(), removals_, Fake("sleep 1000 & echo $! >> '" + tmp_.path() + "/grandchildren'; sleep 1000"), t);
  WriteText(tmp_ / "a.docx", "x");
  auto r = conv.ConvertToHtml(tmp_ / "a.docx", "doc_1", tmp_ / "proj", {});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("signal: killed"), std::string::npos) << r.error().message();
  EXPECT_TRUE(r.error().Is(common::ErrorCode::kDeadlineExceeded));
  // A run cut off by the time limit is tried again like any other failed one: three attempts of
  // 400 ms each.
  EXPECT_EQ(Runs().size(), 3u);
  const std::string pids = ReadText(tmp_ / "grandchildren");
  std::size_t killed = 0;
  for (std::size_t pos = 0; pos < pids.size();) {
    // echo ends each pid with a newline, so the search always finds one.
    const std::size_t nl = pids.find('\n', pos);
    const pid_t g = std::stoi(pids.substr(pos, nl - pos));
    EXPECT_TRUE(veltrane::testing::EndsWithin(g, 60s)) << "grandchild " << g << " survived";
    ++killed;
    pos = nl + 1;
  }
  // Guards the loop above, which would pass without checking anything if the file were empty.
  EXPECT_EQ(killed, 3u);
  // With WNOHANG the call gives 0 while the child still runs, and its pid once it has ended.
  EXPECT_EQ(::waitpid(bystander, nullptr, WNOHANG), 0) << "the bystander was ended";
  ::kill(bystander, SIGKILL);
  ::waitpid(bystander, nullptr, 0);
}

TEST_F(HtmlConverterTest, LeftoversOfOurRunsAreEndedBeforeTheNextConversion) {
  // The script ends well but leaves a sleep behind. Its output goes to /dev/null, so it keeps none
  // of the script's own streams open.
  HtmlConverter conv(common::SystemEnv(), removals_, Fake("sleep 60 >/dev/null 2>&1 & echo $! > '" + tmp_.path() + "/leftover'\n" + kWriteOutput),
                     FastTiming());
  WriteText(tmp_ / "old.doc", "x");
  ASSERT_TRUE(conv.ConvertToFormat(tmp_ / "old.doc", tmp_ / "out", "docx:MS Word 2007 XML", "h1.docx"));
  // Must be read now, since the second run writes its own leftover's pid over this one.
  const pid_t first = std::stoi(ReadText(tmp_ / "leftover"));
  // Still running after the first conversion has returned, which shows that it is the second one
  // that ends it.
  EXPECT_TRUE(Alive(first));
  ASSERT_TRUE(conv.ConvertToFormat(tmp_ / "old.doc", tmp_ / "out", "docx:MS Word 2007 XML", "h2.docx"));
  EXPECT_TRUE(veltrane::testing::EndsWithin(first, 60s)) << "the first run's leftover still runs";
  ::kill(std::stoi(ReadText(tmp_ / "leftover")), SIGKILL);
}

TEST_F(HtmlConverterTest, FormatConversionPlacesOrKeepsTheTarget) {
  FakeRunner runner([](const std::vector<std::string>& argv) { return WritePage(argv, kFakePage); });
  HtmlConverter conv = Over(runner);
  WriteText(tmp_ / "in/old.doc", "x");
  auto r = conv.ConvertToFormat(tmp_ / "in/old.doc", tmp_ / "out", "docx:MS Word 2007 XML", "h.docx");
  ASSERT_OK(r);
  EXPECT_EQ(*r, tmp_ / "out/h.docx");
  // soffice names its result after the source; only the name asked for may show up in the target
  // folder.
  EXPECT_FALSE(Exists(tmp_ / "out/old.docx"));
  EXPECT_EQ(runner.Runs()[0][4], "docx:MS Word 2007 XML");

  // An existing target does not spare the run: this conversion is the second one logged, which is
  // why the next is Runs()[2]. The new output is dropped and the file keeps "cached".
  WriteText(tmp_ / "out/h.docx", "cached");
  r = conv.ConvertToFormat(tmp_ / "in/old.doc", tmp_ / "out", "docx:MS Word 2007 XML", "h.docx");
  ASSERT_TRUE(r);
  EXPECT_EQ(ReadText(*r), "cached");
  EXPECT_FALSE(Exists(tmp_ / "out/old.docx"));

  // A non-ASCII source goes through a private copy named src_<ns>.
  WriteText(tmp_ / "in/旧.doc", "x");
  r = conv.ConvertToFormat(tmp_ / "in/旧.doc", tmp_ / "out", "docx:MS Word 2007 XML", "k.docx");
  ASSERT_OK(r);
  EXPECT_TRUE(std::regex_match(fs::path(runner.Runs()[2].back()).filename().string(), std::regex("src_[0-9]+\\.doc")));
  EXPECT_TRUE(Exists(tmp_ / "out/k.docx"));

  // A run that ends well without writing anything.
  FakeRunner quiet([](const std::vector<std::string>&) {
    common::process::RunResult ok;
    ok.pid = 4242;
    ok.exit_code = 0;
    return ok;
  });
  HtmlConverter silent = Over(quiet);
  r = silent.ConvertToFormat(tmp_ / "in/old.doc", tmp_ / "out", "xlsx:Calc MS Excel 2007 XML", "x.xlsx");
  ASSERT_FALSE(r);
  // The message names the file expected in the work folder, src_<digits>.xlsx, so an ASCII source
  // is converted from a copy as well. The list of the folder's contents is cut off before
  // matching, because the pattern covers the first part only.
  EXPECT_TRUE(std::regex_match(r.error().message().substr(0, r.error().message().find(", 目录内容")),
                               std::regex("LibreOffice未生成输出文件: 期望 src_[0-9]+\\.xlsx")))
      << r.error().message();
  EXPECT_TRUE(TempEntries().empty());
}

// Two converters (as two importing processes have) working at once on same-named files of one
// project: each preview holds its own document's text and picture, and no output meets another.
TEST_F(HtmlConverterTest, SameNamedFilesConvertedAtOnceKeepTheirOwnPreviews) {
  // Each run waits for the other converter's run to have started, so the two are under way at
  // once; runs start in pairs, one pair for each kind of conversion.
  FakeRunner* self = nullptr;
  FakeRunner runner([&self](const std::vector<std::string>& argv) {
    const SofficeArgs a(argv);
    const std::size_t started = self->Runs().size();
    // Rounds the number of started runs, its own included, up to an even one: runs 1 and 2 wait
    // for 2, runs 3 and 4 for 4. With an odd number of runs the last would wait for a partner that
    // never comes.
    self->WaitStarted((started + 1) / 2 * 2);
    const std::string who = ReadText(a.src);
    // Both runs write a picture of the same name but with their own text, so a mix-up shows in the
    // contents.
    WriteText(a.outdir + "/pic.png", who);
    return WritePage(argv, "<p>" + who + "</p><img src=\"pic.png\">");
  });
  self = &runner;
  HtmlConverter first = Over(runner);
  HtmlConverter second = Over(runner);
  const std::string proj = tmp_ / "proj";
  for (const char* who : {"alpha", "beta"}) WriteText(tmp_ / (std::string(who) + "/bid.docx"), who);
  for (const std::string kind : {"html", "docx"}) {
    SCOPED_TRACE(kind);
    // Declared outside the block, whose end joins both threads, so the results are complete when
    // they are read.
    common::Result<std::string> a, b;
    {
      std::jthread ta([&] {
        a = kind == "html" ? first.ConvertToHtml(tmp_ / "alpha/bid.docx", "doc_a", proj, {})
                           : first.ConvertToFormat(tmp_ / "alpha/bid.docx", proj + "/legacy", "docx", "a.docx");
      });
      std::jthread tb([&] {
        b = kind == "html" ? second.ConvertToHtml(tmp_ / "beta/bid.docx", "doc_b", proj, {})
                           : second.ConvertToFormat(tmp_ / "beta/bid.docx", proj + "/legacy", "docx", "b.docx");
      });
    }
    ASSERT_OK(a);
    ASSERT_OK(b);
    if (kind == "html") {
      EXPECT_EQ(ReadText(*a), "<p>alpha</p><img src=\"doc_a_assets/pic.png\">");
      EXPECT_EQ(ReadText(*b), "<p>beta</p><img src=\"doc_b_assets/pic.png\">");
      EXPECT_EQ(ReadText(proj + "/html/doc_a_assets/pic.png"), "alpha");
      EXPECT_EQ(ReadText(proj + "/html/doc_b_assets/pic.png"), "beta");
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(proj + "/html")) names.push_back(e.path().filename());
      std::sort(names.begin(), names.end());
      // The full list of the folder: neither a bid.html under the shared source name nor a working
      // file may be left.
      EXPECT_EQ(names, (std::vector<std::string>{"doc_a.html", "doc_a_assets", "doc_b.html", "doc_b_assets"}));
    } else {
      // A format conversion hands the output on as it is: the link to the picture is not changed,
      // as it is for a preview.
      EXPECT_EQ(ReadText(*a), "<p>alpha</p><img src=\"pic.png\">");
      EXPECT_EQ(ReadText(*b), "<p>beta</p><img src=\"pic.png\">");
      EXPECT_FALSE(Exists(proj + "/legacy/bid.docx"));
    }
  }
  EXPECT_TRUE(TempEntries().empty());
}

// A project deleted while its document was being converted stays deleted: the result, its
// pictures and its folders are not placed, and the conversion reports the failure.
TEST_F(HtmlConverterTest, ConversionOfADeletedProjectLeavesNoProjectFolder) {
  const std::string proj = tmp_ / "proj";
  FakeRunner runner([&proj](const std::vector<std::string>& argv) {
    // Deletes the project in the middle of the conversion. The output goes to the work folder
    // outside it, so the run itself ends well and it is the placing that has to fail.
    fs::remove_all(proj);
    const auto r = WritePage(argv, kFakePage);
    WriteText(SofficeArgs(argv).outdir + "/pic.png", "x");
    return r;
  });
  HtmlConverter conv = Over(runner);
  WriteText(tmp_ / "in/bid.docx", "x");
  struct Case {
    const char* name;
    std::function<common::Result<std::string>()> run;
  };
  const Case cases[] = {
      {"preview", [&] { return conv.ConvertToHtml(tmp_ / "in/bid.docx", "doc_1", proj, {}); }},
      {"format", [&] { return conv.ConvertToFormat(tmp_ / "in/bid.docx", proj + "/converted", "docx", "d.docx"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before left no project, so each one starts by making it anew, with the target
    // folder of the format conversion.
    fs::create_directories(proj + "/converted");
    const auto r = c.run();
    // The text after << is evaluated only when the check fails, so *r is read only if there is a
    // value.
    EXPECT_FALSE(r) << *r;
    EXPECT_FALSE(Exists(proj));
  }
  // Nor is a project folder made for a conversion that starts after the deletion.
  EXPECT_FALSE(conv.ConvertToHtml(tmp_ / "in/bid.docx", "doc_1", proj, {}));
  EXPECT_FALSE(conv.ConvertToFormat(tmp_ / "in/bid.docx", proj + "/converted", "docx", "d.docx"));
  EXPECT_FALSE(Exists(proj));
  EXPECT_TRUE(TempEntries().empty());
}

// Every run, whichever path made its profile, starts from one that says the set-up is done:
// an empty profile costs LibreOffice seconds of self-tests at each start.
TEST_F(HtmlConverterTest, EveryRunStartsFromAProfileMarkedAsSetUp) {
  FakeRunner runner([](const std::vector<std::string>& argv) {
    std::string prof = argv[1].substr(std::string("-env:UserInstallation=file://").size());
    // Decodes blanks only, for the one in "sys tmp"; a path with other encoded characters would
    // need more.
    for (std::size_t at = prof.find("%20"); at != std::string::npos; at = prof.find("%20", at)) prof.replace(at, 3, " ");
    // The check happens while soffice would be starting, so the mark must be in the profile before
    // the run and cannot be added afterwards.
    if (ReadText(prof + "/user/registrymodifications.xcu").find("ooSetupLastVersion") == std::string::npos) {
      return FailedRun(7);
    }
    return WritePage(argv, kFakePage);
  });
  HtmlConverter conv = Over(runner, "");
  WriteText(tmp_ / "in/a.docx", "x");
  WriteText(tmp_ / "in/投标.docx", "x");
  WriteText(tmp_ / "in/old.doc", "x");
  WriteText(tmp_ / "in/report.html", "<p>x</p>");
  const struct {
    const char* name;
    std::function<common::Result<std::string>()> convert;
  } cases[] = {
      {"preview", [&] { return conv.ConvertToHtml(tmp_ / "in/a.docx", "doc_1", tmp_ / "proj", {}); }},
      {"preview of a non-ASCII path", [&] { return conv.ConvertToHtml(tmp_ / "in/投标.docx", "doc_2", tmp_ / "proj", {}); }},
      {"format", [&] { return conv.ConvertToFormat(tmp_ / "in/old.doc", tmp_ / "out", "docx:MS Word 2007 XML", "h.docx"); }},
      {"pdf", [&] { return conv.ConvertToPdf(tmp_ / "in/report.html", tmp_ / "out"); }},
  };
  for (const auto& c : cases) {
    const auto r = c.convert();
    EXPECT_OK(r) << c.name;
  }
  // One run for each case. A first attempt that failed on an empty profile and was saved by a
  // retry would give more and be caught here.
  EXPECT_EQ(runner.Runs().size(), std::size(cases));
  EXPECT_TRUE(TempEntries().empty());
}

TEST_F(HtmlConverterTest, DocumentIdentifiersThatLeaveTheFolderAreRefused) {
  FakeRunner runner([](const std::vector<std::string>& argv) { return WritePage(argv, kFakePage); });
  HtmlConverter conv = Over(runner);
  WriteText(tmp_ / "a.docx", "x");
  // The identifier becomes part of file names, so separators of both kinds and the dot names must
  // not pass. The last entry gives its length, because without it the string would end at the NUL
  // and be a plain, valid "a".
  for (const std::string& id : std::vector<std::string>{"", ".", "..", "../x", "a/b", "a\\b", std::string("a\0b", 3)}) {
    auto r = conv.ConvertToHtml(tmp_ / "a.docx", id, tmp_ / "proj", {});
    ASSERT_FALSE(r) << id;
    EXPECT_TRUE(r.error().Is(common::ErrorCode::kInvalidArgument));
  }
  EXPECT_TRUE(runner.Runs().empty());
  // The refusal comes before anything is made, even the html folder.
  EXPECT_TRUE(fs::is_empty(tmp_ / "proj"));
}

TEST(DetectLibreOfficeTest, WorkingFolderComesBeforeTheStandardPlaces) {
  ScratchDir tmp("detect");
  WriteText(tmp / "assets/libreoffice/program/soffice", "#!/bin/sh\n", true);
  const std::string cwd = fs::current_path();
  // The search looks at the working folder, so the test moves there, and moves back before the
  // check so that a failure cannot affect other tests. The path found must be absolute to stay
  // valid after that.
  fs::current_path(tmp.path());
  const std::string found = detectLibreOfficePath();
  fs::current_path(cwd);
  EXPECT_EQ(found, tmp / "assets/libreoffice/program/soffice");
}

TEST(ConverterHelpersTest, TruncateAndNonAscii) {
  EXPECT_EQ(truncateString("abc", 3), "abc");
  // The limit counts the kept text only: three characters stay and the note is added to them, so
  // the result is longer than the limit.
  EXPECT_EQ(truncateString("abcd", 3), "abc...(truncated)");
  // 0x80 is the lowest byte value outside ASCII, and alone it is not valid UTF-8; it must be
  // noticed all the same.
  EXPECT_TRUE(containsNonASCII("a\x80"));
  EXPECT_FALSE(containsNonASCII("plain/path with blanks"));
}

}  // namespace
}  // namespace veltrane::service
