// The kept printing browser against stand-ins on its pipe: shell scripts that answer as a
// browser would up to a point and then break off, and a real browser where one is installed.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/env.h"
#include "common/file_url.h"
#include "service/convert/printing_browser.h"
#include "testing/process_end.h"
#include "testing/scratch_dir.h"

namespace veltrane::service {
namespace {

using namespace std::chrono_literals;
using veltrane::testing::EndsWithin;
using veltrane::testing::Exists;
using veltrane::testing::ReadText;
using veltrane::testing::ScratchDir;
using veltrane::testing::WriteText;

// Answers for the stand-ins, each ended by NUL as on the real pipe: the version for the start
// and a tab for the first command of a print.
const std::string kVersion = R"(printf '{"id":1,"result":{"product":"Stand-in"}}\0' >&4; )";
const std::string kTab = R"(printf '{"id":2,"result":{"targetId":"T1"}}\0' >&4; )";

class PrintingBrowserTest : public ::testing::Test {
 protected:
  // A stand-in browser: writes its pid, then runs `body` with the pipe at 3 and 4.
  PrintingBrowser::Launch StandIn(const std::string& body) {
    const std::string script = dir_ / "browser";
    WriteText(script, "#!/bin/sh\necho $$ > '" + pid_file_ + "'\n" + body + "\n", true);
    return {{script}, {}, 3s};
  }
  pid_t StandInPid() const { return static_cast<pid_t>(std::stoi(ReadText(pid_file_))); }

  ScratchDir dir_{"printing_browser"};
  std::string pid_file_ = dir_ / "pid";
  std::string pdf_ = dir_ / "out/part.pdf";
};

TEST_F(PrintingBrowserTest, StartFailsWhenTheBrowserEndsOrStaysSilent) {
  struct Case {
    const char* name;
    std::string body;
    bool deadline;
  };
  const Case cases[] = {
      {"ends at once", "exit 3", false},
      {"never answers", "sleep 1000", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto t0 = std::chrono::steady_clock::now();
    auto browser = PrintingBrowser::Start(common::SystemEnv(), StandIn(c.body));
    // The silent browser sleeps 1000 s: only a start that waits for it comes near this.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 100s);
    ASSERT_FALSE(browser);
    EXPECT_EQ(browser.error().Is(common::ErrorCode::kDeadlineExceeded), c.deadline) << browser.error().message();
    EXPECT_TRUE(EndsWithin(StandInPid(), 60s));
  }
}

// Whatever way a browser breaks off mid-print, the print fails at once with the cause, leaves
// no PDF and no process, and the browser is not used again.
TEST_F(PrintingBrowserTest, BrokenPrintFailsCleanly) {
  struct Case {
    const char* name;
    std::string body;
    std::string message;
    bool deadline;
  };
  const Case cases[] = {
      {"ends mid-print", kVersion + kTab + "exit 3", "浏览器已关闭DevTools管道", false},
      {"protocol error", kVersion + R"(printf '{"id":2,"error":{"code":-32000,"message":"no tabs"}}\0' >&4; sleep 1000)",
       "Target.createTarget: no tabs", false},
      {"not JSON", kVersion + R"(printf 'garbage\0' >&4; sleep 1000)", "Target.createTarget: 浏览器的应答不是JSON对象",
       false},
      {"hangs", kVersion + kTab + "sleep 1000", "等待浏览器应答超时", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto browser = PrintingBrowser::Start(common::SystemEnv(), StandIn(c.body));
    ASSERT_TRUE(browser) << browser.error().message();
    const auto t0 = std::chrono::steady_clock::now();
    auto printed = (*browser)->Print(common::FileURL(dir_ / "page.html"), pdf_, t0 + 1500ms);
    // Only a print that waits for the browser's 1000 s comes near this.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 100s);
    ASSERT_FALSE(printed);
    EXPECT_EQ(printed.error().message(), c.message);
    EXPECT_EQ(printed.error().Is(common::ErrorCode::kDeadlineExceeded), c.deadline);
    EXPECT_FALSE((*browser)->Usable());
    EXPECT_TRUE(EndsWithin(StandInPid(), 60s));
    EXPECT_FALSE(Exists(pdf_));
    EXPECT_FALSE((*browser)->Print(common::FileURL(dir_ / "page.html"), pdf_, t0 + 10s));
  }
}

// A real browser prints two pages one after the other in one process, each into its own file.
TEST_F(PrintingBrowserTest, RealBrowserPrintsPageAfterPage) {
  const std::string chromium = "/usr/bin/chromium";
  if (!Exists(chromium) || std::system("command -v pdftotext >/dev/null") != 0) GTEST_SKIP() << "no browser";
  std::vector<std::string> argv = {chromium, "--headless=new", "--disable-gpu"};
  if (::geteuid() == 0) argv.push_back("--no-sandbox");
  argv.push_back("--user-data-dir=" + dir_ / "profile");
  auto browser = PrintingBrowser::Start(common::SystemEnv(), {argv, {}, 120s});
  ASSERT_TRUE(browser) << browser.error().message();
  for (const std::string marker : {"FIRSTPAGEMARK", "SECONDPAGEMARK"}) {
    SCOPED_TRACE(marker);
    const std::string page = dir_ / (marker + ".html");
    WriteText(page, "<html><body><p>" + marker + "</p><p>表格与页眉</p></body></html>");
    const std::string pdf = dir_ / (marker + ".pdf");
    auto printed = (*browser)->Print(common::FileURL(page), pdf, std::chrono::steady_clock::now() + 120s);
    ASSERT_TRUE(printed) << printed.error().message();
    ASSERT_EQ(std::system(("pdftotext '" + pdf + "' '" + pdf + ".txt'").c_str()), 0);
    EXPECT_NE(ReadText(pdf + ".txt").find(marker), std::string::npos);
  }
  EXPECT_TRUE((*browser)->Usable());
  (*browser)->Close();
}

}  // namespace
}  // namespace veltrane::service
