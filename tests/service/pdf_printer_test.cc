// PDF printing with a fake browser and a fake soffice: C++ stand-ins for the runner, and browser
// scripts where the real runner's deadline and output are what is tested.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "common/file_url.h"
#include "common/utf8.h"
#include "service/convert/delayed_removal.h"
#include "service/convert/html_converter.h"
#include "service/report/report_service.h"
#include "fake_tools.h"
#include "test_support.h"
#include "testing/process_end.h"
#include "testing/result_matchers.h"

namespace veltrane::service {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A browser script that logs its arguments; $pdf is the --print-to-pdf path.
std::string FakeBrowser(const std::string& path, const std::string& log, const std::string& body) {
  WriteText(path,
            "#!/bin/sh\n"
            "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log + "'; done\n"
            "echo --- >> '" + log + "'\n"
            "for a in \"$@\"; do case \"$a\" in --print-to-pdf=*) pdf=\"${a#--print-to-pdf=}\";; esac; done\n" +
                body + "\n",
            true);
  return path;
}

class PdfPrinterTest : public ::testing::Test {
 protected:
  PdfPrinterTest() : tmp_override_(tmp_ / "sys tmp") {
    fs::create_directories(tmp_ / "sys tmp");
    WriteText(page_, "<html><body><p>Report</p></body></html>");
  }
  // One runner for both programs, as the converter has: runs of the browser go to `browser`,
  // the others to `soffice`.
  FakeRunner::Handler Programs(FakeRunner::Handler browser, FakeRunner::Handler soffice) const {
    return [browser, soffice, path = browser_](const std::vector<std::string>& argv) {
      return argv[0] == path ? browser(argv) : soffice(argv);
    };
  }
  // The runs of one program; a browser's without the program itself, as the script logged them.
  std::vector<std::vector<std::string>> BrowserRuns(const FakeRunner& runner) const {
    std::vector<std::vector<std::string>> out;
    for (const auto& argv : runner.Runs())
      if (argv[0] == browser_) out.emplace_back(argv.begin() + 1, argv.end());
    return out;
  }
  std::vector<std::vector<std::string>> SofficeRuns(const FakeRunner& runner) const {
    std::vector<std::vector<std::string>> out;
    for (const auto& argv : runner.Runs())
      if (argv[0] == soffice_) out.push_back(argv);
    return out;
  }
  void ExpectTempEmpty() {
    removals_->Drain();
    EXPECT_TRUE(fs::is_empty(tmp_ / "sys tmp"));
  }

  ScratchDir tmp_{"pdf"};
  TempDirOverride tmp_override_;
  std::string page_ = tmp_ / "D/report.html";
  std::string browser_log_ = tmp_ / "browser.log";
  std::string browser_ = tmp_ / "bin/chrome", soffice_ = tmp_ / "bin/soffice";
  RunnerEnvs envs_;
  std::shared_ptr<DelayedRemover> removals_ = std::make_shared<DelayedRemover>(common::SystemEnv());
};

// The --print-to-pdf path of a browser's command line.
std::string PrintTarget(const std::vector<std::string>& argv) {
  for (const auto& a : argv)
    if (a.starts_with("--print-to-pdf=")) return a.substr(std::string("--print-to-pdf=").size());
  return "";
}

// A run that ended with exit status 0.
common::process::RunResult Finished() {
  common::process::RunResult r;
  r.pid = 4242;
  r.exit_code = 0;
  return r;
}

// What a browser that no one answers ends with: our deadline fired and the group was killed.
common::process::RunResult TimedOut() {
  common::process::RunResult r;
  r.pid = 4242;
  r.timed_out = true;
  r.error = common::Error("signal: killed");
  return r;
}

common::process::RunResult NoProgram(const std::vector<std::string>& argv) {
  ADD_FAILURE() << "unexpected run of " << argv[0];
  return FailedRun(127);
}

// A PDF report needs one printer, whichever: a browser alone prints where LibreOffice is missing.
TEST_F(PdfPrinterTest, ReportsHaveAPrinterWithEitherProgram) {
  struct Case {
    bool libreOffice;
    bool browser;
    bool printer;
  };
  const Case cases[] = {{false, false, false}, {false, true, true}, {true, false, true}, {true, true, true}};
  FakeRunner runner(NoProgram);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "libreOffice=" << c.libreOffice << " browser=" << c.browser);
    auto conv = std::make_unique<HtmlConverter>(envs_.For(runner), removals_, c.libreOffice ? soffice_ : "", FastTiming(),
                                                c.browser ? browser_ : "");
    EXPECT_EQ(NewReportPdfConverter(std::move(conv))->IsAvailable(), c.printer);
  }
}

TEST_F(PdfPrinterTest, BrowserPrintsWithTheExpectedArguments) {
  WriteText(tmp_ / "D/report.pdf", "old");
  // The old PDF must be gone before the browser runs.
  FakeRunner runner(Programs(
      [](const std::vector<std::string>& argv) {
        const std::string pdf = PrintTarget(argv);
        if (Exists(pdf)) return FailedRun(3);
        WriteText(pdf, "%PDF-1.4");
        return Finished();
      },
      NoProgram));
  HtmlConverter conv(envs_.For(runner), removals_, "", FastTiming(), browser_);
  auto r = conv.ConvertToPdf(page_, tmp_ / "D");
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(*r, tmp_ / "D/report.pdf");
  EXPECT_EQ(ReadText(*r), "%PDF-1.4");

  const auto runs = BrowserRuns(runner);
  ASSERT_EQ(runs.size(), 1u);
  std::vector<std::string> expected = {"--headless=new", "--disable-gpu", "--disable-extensions",
                                       "--disable-dev-shm-usage", "--disable-pdf-tagging"};
  if (::geteuid() == 0) expected.push_back("--no-sandbox");
  expected.insert(expected.end(), {"--host-resolver-rules=MAP * ~NOTFOUND", "--disable-background-networking",
                                   "--disable-component-update", "--disable-sync", "--no-first-run", "--no-pings"});
  ASSERT_EQ(runs[0].size(), expected.size() + 4);
  EXPECT_EQ(std::vector<std::string>(runs[0].begin(), runs[0].begin() + expected.size()), expected);
  const auto rest = std::vector<std::string>(runs[0].begin() + expected.size(), runs[0].end());
  EXPECT_TRUE(rest[0].starts_with("--user-data-dir=" + tmp_ / "sys tmp/vt_chromium_profile_")) << rest[0];
  EXPECT_EQ(rest[1], "--print-to-pdf=" + tmp_ / "D/report.pdf");
  EXPECT_EQ(rest[2], "--no-pdf-header-footer");
  EXPECT_EQ(rest[3], common::FileURL(page_));
  ExpectTempEmpty();
}

// A listener on 127.0.0.1 that counts the connections made to it and answers none; it stops
// when it goes out of scope.
class ConnectionCounter {
 public:
  ConnectionCounter() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "no loopback listener";
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        ++count_;
        ::close(c);
      }
    });
  }
  ~ConnectionCounter() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }
  int count() const { return count_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> count_{0};
  std::thread thread_;
};

// The page of a report is made of bidders' text; whatever it names elsewhere, by address or
// by name, the browser printing it asks no one.
TEST_F(PdfPrinterTest, RealBrowserPrintsWithoutReachingAnyone) {
  const std::string chromium = detectChromiumPath();
  if (chromium.empty()) GTEST_SKIP() << "no browser installed";
  ConnectionCounter server;
  const std::string at = "127.0.0.1:" + std::to_string(server.port());
  const std::string by_name = "localhost:" + std::to_string(server.port());
  WriteText(page_, "<html><head><link rel=\"stylesheet\" href=\"http://" + at + "/s.css\">"
                   "<style>body { background: url(http://" + by_name + "/b.png) }</style></head>"
                   "<body><p>Report</p><img src=\"http://" + at + "/a.png\"><img src=\"https://" + by_name +
                   "/c.png\"><iframe src=\"http://" + at + "/f.html\"></iframe></body></html>");
  // A real browser: on a busy machine its start alone outlasts the stand-ins' 20 s.
  ConverterTiming timing = FastTiming();
  timing.timeout = std::chrono::minutes(3);
  HtmlConverter conv(common::SystemEnv(), removals_, "", timing, chromium);
  auto r = conv.ConvertToPdf(page_, tmp_ / "D");
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(ReadText(*r).substr(0, 5), "%PDF-");
  EXPECT_EQ(server.count(), 0);
}

// A fixed time-out killed the print of any report of more than a few pairs.
TEST_F(PdfPrinterTest, BigPageGetsTheLongerTimeout) {
  // A browser slower than the base time-out still prints a page of over 1 MB.
  std::string big = "<html><body>";
  while (big.size() < (std::size_t{1} << 20) + 1000) big += "<p>重复段落的文本</p>";
  WriteText(page_, big + "</body></html>");
  ConverterTiming t = FastTiming();
  t.timeout = 200ms;
  t.print_time_per_mb = 20s;
  HtmlConverter conv(common::SystemEnv(), removals_, "", t, FakeBrowser(tmp_ / "bin/chromium", browser_log_, "sleep 1; printf '%%PDF-1.4' > \"$pdf\""));
  auto r = conv.ConvertToPdf(page_, tmp_ / "D");
  ASSERT_OK(r);
  EXPECT_EQ(ReadText(*r), "%PDF-1.4");
  ExpectTempEmpty();
}

// The parts of one page go to the browser at once, each with a profile of its own; whole
// pages are printed one at a time.
TEST_F(PdfPrinterTest, PartsPrintAtOnceWholePagesOneAtATime) {
  WriteText(tmp_ / "D/report-2.html", "<html><body><p>Part 2</p></body></html>");
  struct Case {
    const char* name;
    bool parts;
    int peak;
  };
  for (const Case& c : {Case{"parts", true, 2}, Case{"whole pages", false, 1}}) {
    SCOPED_TRACE(c.name);
    FakeRunner* self = nullptr;
    FakeRunner runner(Programs(
        [&self, &c](const std::vector<std::string>& argv) {
          if (PrintTarget(argv).empty()) return FailedRun(1);  // no remote-debugging pipe here
          // Prints that may overlap wait for each other however late the second starts; one at a
          // time, the first gives the second a moment to start beside it.
          self->WaitRunning(2, c.peak > 1 ? std::chrono::milliseconds(60s) : std::chrono::milliseconds(300ms));
          WriteText(PrintTarget(argv), "%PDF-1.4");
          return Finished();
        },
        NoProgram));
    self = &runner;
    HtmlConverter conv(envs_.For(runner), removals_, "", FastTiming(), browser_);
    auto print = [&](const std::string& page) {
      return c.parts ? conv.ConvertPartToPdf(page, tmp_ / "D") : conv.ConvertToPdf(page, tmp_ / "D");
    };
    // A browser that does not answer on the pipe prints the parts from its command line: the
    // first part finds that out, the later ones go there at once.
    if (c.parts) {
      WriteText(tmp_ / "D/report-0.html", "<html><body><p>Part 0</p></body></html>");
      ASSERT_THAT(print(tmp_ / "D/report-0.html"), IsOk());
    }
    auto second = std::async(std::launch::async, print, tmp_ / "D/report-2.html");
    auto first = print(page_);
    ASSERT_THAT(first, IsOk());
    ASSERT_THAT(second.get(), IsOk());
    EXPECT_EQ(runner.Peak(), c.peak);
    auto runs = BrowserRuns(runner);
    std::erase_if(runs, [](const auto& argv) { return PrintTarget(argv).empty(); });
    if (c.parts) runs.erase(runs.begin());
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_NE(runs[0][runs[0].size() - 4], runs[1][runs[1].size() - 4]) << "a profile folder each";
  }
  ExpectTempEmpty();
}

// The parts of a page go to one browser that stays for the next part: two parts, one start,
// and each part's PDF holds its own text. The browser is gone once the parts are done.
TEST_F(PdfPrinterTest, RealBrowserPrintsAPagesPartsInOneProcess) {
  const std::string chromium = detectChromiumPath();
  if (chromium.empty() || std::system("command -v pdftotext >/dev/null") != 0) GTEST_SKIP() << "no browser";
  const std::string starts = tmp_ / "starts.log";
  const std::string wrapper = tmp_ / "bin/chromium";
  WriteText(wrapper, "#!/bin/sh\necho $$ >> '" + starts + "'\nexec '" + chromium + "' \"$@\"\n", true);
  ConverterTiming timing = FastTiming();
  timing.timeout = std::chrono::minutes(3);
  HtmlConverter conv(common::SystemEnv(), removals_, "", timing, wrapper);
  for (const std::string marker : {"PARTONEMARKER", "PARTTWOMARKER"}) {
    SCOPED_TRACE(marker);
    const std::string page = tmp_ / ("D/" + marker + ".html");
    WriteText(page, "<html><body><table><tr><td>" + marker + "</td><td>投标文件</td></tr></table></body></html>");
    auto r = conv.ConvertPartToPdf(page, tmp_ / "D");
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(*r, tmp_ / ("D/" + marker + ".pdf"));
    ASSERT_EQ(std::system(("pdftotext '" + *r + "' '" + *r + ".txt'").c_str()), 0);
    EXPECT_THAT(ReadText(*r + ".txt"), ::testing::HasSubstr(marker));
  }
  const std::string pids = ReadText(starts);
  ASSERT_EQ(CountOf(pids, "\n"), 1u) << pids;
  conv.EndPartPrints();
  EXPECT_TRUE(veltrane::testing::EndsWithin(static_cast<pid_t>(std::stoi(pids)), 60s));
  ExpectTempEmpty();
}

// A part that outlasts its time-out ends its browser and goes to LibreOffice, as a hung
// command-line print did.
TEST_F(PdfPrinterTest, PartOverItsTimeOutEndsTheBrowserAndGoesToLibreOffice) {
  const std::string pid_file = tmp_ / "browser.pid";
  const std::string browser = tmp_ / "bin/chromium";
  // Answers the start and the new tab, then nothing.
  WriteText(browser,
            "#!/bin/sh\necho $$ > '" + pid_file + "'\n"
            R"(printf '{"id":1,"result":{}}\0{"id":2,"result":{"targetId":"T"}}\0' >&4; sleep 1000)" "\n",
            true);
  // Writes a PDF where LibreOffice would: <outdir>/<page stem>.pdf.
  WriteText(soffice_,
            "#!/bin/sh\nwhile [ $# -gt 1 ]; do [ \"$1\" = --outdir ] && out=\"$2\"; shift; done\n"
            "printf '%%PDF-lo' > \"$out/$(basename \"$1\" .html).pdf\"\n",
            true);
  ConverterTiming timing = FastTiming();
  timing.timeout = 1500ms;
  HtmlConverter conv(common::SystemEnv(), removals_, soffice_, timing, browser);
  const auto t0 = std::chrono::steady_clock::now();
  auto r = conv.ConvertPartToPdf(page_, tmp_ / "D");
  // The browser sleeps 1000 s: only a print that waits for it comes near this.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 100s);
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(ReadText(*r), "%PDF-lo");
  EXPECT_TRUE(veltrane::testing::EndsWithin(static_cast<pid_t>(std::stoi(ReadText(pid_file))), 60s));
  conv.EndPartPrints();
  ExpectTempEmpty();
}

TEST_F(PdfPrinterTest, FailingBrowserFallsBackToLibreOffice) {
  struct Case {
    const char* name;
    common::process::RunResult browser;
  };
  const Case cases[] = {
      {"exit 0 without a PDF", Finished()},
      {"exit 1", FailedRun(1, "Running as root without --no-sandbox is not supported\n")},
      {"hangs", TimedOut()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(tmp_ / "D/report.pdf");
    FakeRunner runner(Programs([&c](const std::vector<std::string>&) { return c.browser; },
                               [](const std::vector<std::string>& argv) { return WritePage(argv, "%PDF-lo"); }));
    HtmlConverter conv(envs_.For(runner), removals_, soffice_, FastTiming(), browser_);
    auto r = conv.ConvertToPdf(page_, tmp_ / "D");
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(ReadText(tmp_ / "D/report.pdf"), "%PDF-lo");
    const auto runs = SofficeRuns(runner);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0][4], "pdf");
    EXPECT_EQ(runs[0].back(), page_);
  }
  ExpectTempEmpty();
}

TEST_F(PdfPrinterTest, ChromiumErrorsNameTheCause) {
  ConverterTiming t = FastTiming();
  t.timeout = 1500ms;
  HtmlConverter conv(common::SystemEnv(), removals_, "", t);
  struct Case {
    std::string body, message;
  };
  const Case cases[] = {
      {"sleep 1000", "Chromium转换超时(1.5s): signal: killed"},
      {"echo '  bad flag  ' >&2; exit 1", "Chromium转换失败: exit status 1 (stderr: bad flag)"},
      {"echo " + std::string(300, 'x') + "; exit 2",
       "Chromium转换失败: exit status 2 (stderr: " + std::string(200, 'x') + "...(truncated))"},
      {"touch \"$(dirname \"$pdf\")/other.txt\"", "Chromium未生成PDF输出文件, 目录内容: [other.txt report.html]"},
  };
  for (const auto& c : cases) {
    auto r = conv.convertToPdfByChromium(page_, tmp_ / "D", FakeBrowser(tmp_ / "bin/chromium", browser_log_, c.body));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
  }
  ExpectTempEmpty();
}

// A run that never started: what the runner gives for a program it cannot execute.
common::process::RunResult NotStarted(const std::string& program, const char* reason) {
  common::process::RunResult r;
  r.error = common::Error("fork/exec " + program + ": " + reason, common::ErrorCode::kNotFound);
  return r;
}

// When no printer prints, the error names each one tried and why it failed, in its own words;
// the guess at a LibreOffice conflict stands only where LibreOffice ran and exited unheard.
TEST_F(PdfPrinterTest, FailureNamesEachPrinterAndWhy) {
  common::process::RunResult aborted = FailedRun(134,
      "/usr/bin/chromium: 9: [: 1: unexpected operator\n"
      "[9:9:1217/174734.04:FATAL:chrome/browser/process_singleton_posix.cc:315] Socket path too long: /t/S.\n"
      "[1217/174734.18:ERROR:crashpad/file_io_posix.cc:145] open /sys/x: No such file or directory (2)");
  aborted.error = common::Error("signal: aborted");
  aborted.exit_code = -1;
  common::process::RunResult killed = TimedOut();
  killed.error = common::Error("signal: killed");
  const std::string lo = "LibreOffice PDF转换失败(重试2次): LibreOffice转换失败: ";
  struct Case {
    const char* name;
    bool browser, libreOffice;
    common::process::RunResult browserRun, sofficeRun;
    std::string message;
    std::size_t sofficeRuns;
  };
  const Case cases[] = {
      {"browser not started, LibreOffice exits unheard", true, true, NotStarted(browser_, "permission denied"),
       FailedRun(1),
       "Chromium无法启动(" + browser_ + "): fork/exec " + browser_ + ": permission denied；" + lo +
           "exit status 1, detail: (无输出，可能是LibreOffice实例冲突)",
       2},
      {"browser aborts, LibreOffice not started", true, true, aborted, NotStarted(soffice_, "no such file or directory"),
       "Chromium转换失败: signal: aborted (stderr: Socket path too long: /t/S.)；" + lo + "fork/exec " + soffice_ +
           ": no such file or directory, detail: (LibreOffice未能启动，请检查其安装)",
       1},
      {"both time out", true, true, TimedOut(), killed,
       "Chromium转换超时(20s): signal: killed；" + lo + "signal: killed, detail: (无输出，超过时间限制被终止)", 2},
      {"browser fails, no LibreOffice", true, false, FailedRun(1, "bad flag"), FailedRun(1),
       "Chromium转换失败: exit status 1 (stderr: bad flag)；未找到LibreOffice，无法改用LibreOffice打印", 0},
      {"no browser, LibreOffice says why", false, true, {}, FailedRun(77, "Error: source file could not be loaded"),
       "未找到Chromium浏览器；" + lo + "exit status 77, detail: Error: source file could not be loaded", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRunner runner(Programs([&c](const std::vector<std::string>&) { return c.browserRun; },
                               [&c](const std::vector<std::string>&) { return c.sofficeRun; }));
    HtmlConverter conv(envs_.For(runner), removals_, c.libreOffice ? soffice_ : "", FastTiming(),
                       c.browser ? browser_ : "");
    auto r = conv.ConvertToPdf(page_, tmp_ / "D");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(SofficeRuns(runner).size(), c.sofficeRuns);
  }
  ExpectTempEmpty();
}

// The browser keeps its singleton socket below its TMPDIR, and a socket path has at most 107
// bytes: its scratch and profile folder lie in the system's temporary folder, whatever the
// path of the data folder that holds our own scratch folder.
TEST_F(PdfPrinterTest, BrowserFoldersAreShortWhateverTheDataFolder) {
  const std::string scratch = tmp_ / (std::string(150, 'd') + "/tmp/4242_abcdef");
  fs::create_directories(scratch);
  const std::string tmpLog = tmp_ / "tmpdir.log";
  // Aborts as the browser does when the socket would not fit, and otherwise prints.
  const std::string body =
      "echo \"$TMPDIR\" >> '" + tmpLog + "'\n"
      "sock=\"$TMPDIR/.org.chromium.Chromium.XXXXXX/SingletonSocket\"\n"
      "if [ ${#sock} -gt 107 ]; then echo \"[1:1:FATAL:process_singleton_posix.cc:315] Socket path too long: $sock\" >&2; exit 134; fi\n"
      "printf '%%PDF-browser' > \"$pdf\"";
  WriteText(soffice_,
            "#!/bin/sh\nwhile [ $# -gt 1 ]; do [ \"$1\" = --outdir ] && out=\"$2\"; shift; done\n"
            "printf '%%PDF-lo' > \"$out/$(basename \"$1\" .html).pdf\"\n",
            true);
  const std::string nonAscii = tmp_ / "报告/report.html";
  WriteText(nonAscii, "<p>报告</p>");
  for (const std::string& page : {page_, nonAscii}) {
    SCOPED_TRACE(page);
    fs::remove(tmpLog);
    veltrane::testing::FakeEnv env(common::SystemClock());
    env.SetScratchRoot(scratch);
    HtmlConverter conv(env, removals_, soffice_, FastTiming(), FakeBrowser(tmp_ / "bin/chromium", browser_log_, body));
    auto r = conv.ConvertToPdf(page, tmp_ / "D");
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(ReadText(*r), "%PDF-browser");
    const std::string tmpdir(common::TrimSpace(ReadText(tmpLog)));
    EXPECT_TRUE(tmpdir.starts_with(tmp_ / "sys tmp/vt_chromium_")) << tmpdir;
    EXPECT_EQ(ReadText(browser_log_).find(scratch), std::string::npos);
    removals_->Drain();
    EXPECT_FALSE(Exists(tmpdir));
  }
  ExpectTempEmpty();
}

TEST_F(PdfPrinterTest, NonAsciiPagesArePrintedFromAPrivateCopy) {
  const std::string page = tmp_ / "报告/report.html";
  WriteText(page, "<p>报告</p>");
  FakeRunner runner(Programs(
      [](const std::vector<std::string>& argv) {
        WriteText(PrintTarget(argv), "P");
        return Finished();
      },
      [](const std::vector<std::string>& argv) { return WritePage(argv, "L"); }));
  HtmlConverter conv(envs_.For(runner), removals_, "", FastTiming(), browser_);
  auto r = conv.ConvertToPdf(page, tmp_ / "输出");
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(*r, tmp_ / "输出/report.pdf");
  EXPECT_EQ(ReadText(*r), "P");
  const auto runs = BrowserRuns(runner);
  ASSERT_EQ(runs.size(), 1u);
  const std::string url = runs[0].back();
  EXPECT_TRUE(url.starts_with(common::FileURL(tmp_ / "sys tmp/vt_chromium_pdf_"))) << url;
  for (const auto& a : runs[0]) EXPECT_FALSE(containsNonASCII(a)) << a;
  ExpectTempEmpty();

  HtmlConverter lo(envs_.For(runner), removals_, soffice_, FastTiming(), "");
  r = lo.ConvertToPdf(page, tmp_ / "输出2");
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(ReadText(tmp_ / "输出2/report.pdf"), "L");
  const auto lo_runs = SofficeRuns(runner);
  ASSERT_EQ(lo_runs.size(), 1u);
  for (const auto& a : lo_runs[0]) EXPECT_FALSE(containsNonASCII(a)) << a;
  ExpectTempEmpty();
}

TEST_F(PdfPrinterTest, LibreOfficeBranchRetriesOnceAndReportsMissingOutput) {
  FakeRunner failing([](const std::vector<std::string>&) { return FailedRun(5); });
  HtmlConverter fails(envs_.For(failing), removals_, soffice_, FastTiming(), "");
  auto r = fails.ConvertToPdf(page_, tmp_ / "D");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "未找到Chromium浏览器；LibreOffice PDF转换失败(重试2次): LibreOffice转换失败: exit status 5, detail: "
            "(无输出，可能是LibreOffice实例冲突)");
  EXPECT_EQ(failing.Runs().size(), 2u);

  FakeRunner quiet([](const std::vector<std::string>&) { return Finished(); });
  HtmlConverter silent(envs_.For(quiet), removals_, soffice_, FastTiming(), "");
  r = silent.ConvertToPdf(page_, tmp_ / "D");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "未找到Chromium浏览器；LibreOffice未生成PDF输出文件: 期望 report.pdf, 目录内容: [report.html]");
  ExpectTempEmpty();
}

}  // namespace
}  // namespace veltrane::service
