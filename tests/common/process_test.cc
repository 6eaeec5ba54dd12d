// The child-process door against real /bin/sh children.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "common/file_url.h"
#include "common/process/child_process.h"
#include "common/temp_dir.h"
#include "testing/process_end.h"
#include "testing/scratch_dir.h"

namespace veltrane::common::process {
namespace {

using namespace std::chrono_literals;
using veltrane::testing::EndsWithin;

RunResult Sh(const std::string& script, Duration timeout = Duration(0)) {
  return SystemChildProcess().RunCommand({{"/bin/sh", "-c", script}, timeout});
}

bool Alive(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
}

// A failed run reads "exit status N", "signal: <name>" or "fork/exec <path>: <reason>".
TEST(ChildProcessTest, ExitStatesReadAsStatusSignalOrStartFailure) {
  struct Case {
    std::vector<std::string> argv;
    std::string error;  // "" for success
    std::string out, err;
  };
  const Case cases[] = {
      {{"/bin/sh", "-c", "echo out; echo err >&2"}, "", "out\n", "err\n"},
      {{"/bin/sh", "-c", "echo partial; exit 3"}, "exit status 3", "partial\n", ""},
      {{"/bin/sh", "-c", "kill -TERM $$"}, "signal: terminated", "", ""},
      {{"/nonexistent/soffice", "--headless"}, "fork/exec /nonexistent/soffice: no such file or directory", "", ""},
      {{"sh", "-c", "echo found on PATH"}, "", "found on PATH\n", ""},
  };
  for (const auto& c : cases) {
    const RunResult r = SystemChildProcess().RunCommand({c.argv, Duration(0)});
    SCOPED_TRACE(c.argv.back());
    EXPECT_EQ(r.error ? r.error->message() : "", c.error);
    EXPECT_EQ(r.stdout_text, c.out);
    EXPECT_EQ(r.stderr_text, c.err);
    EXPECT_FALSE(r.timed_out);
  }
}

TEST(ChildProcessTest, ChildGetsNullStdinItsOwnGroupAndNoneOfOurDescriptors) {
  // Plain open() and pipe() leave the descriptors inheritable; the child must still not see them.
  const int leaky = ::open("/dev/zero", O_RDONLY);
  int leaky_pipe[2];
  ASSERT_EQ(::pipe(leaky_pipe), 0);
  // The listing goes to stderr from a subshell: a pipe or a redirection in the shell itself would
  // leave it holding an extra descriptor while ls looks.
  const RunResult r = Sh("cat; (ls /proc/$$/fd >&2); cut -d' ' -f5 /proc/$$/stat");
  ::close(leaky);
  ::close(leaky_pipe[0]);
  ::close(leaky_pipe[1]);
  ASSERT_FALSE(r.error) << r.error->message();
  EXPECT_EQ(r.stderr_text, "0\n1\n2\n");
  EXPECT_EQ(r.stdout_text, std::to_string(r.pid) + "\n");
  EXPECT_NE(::getpgrp(), r.pid);
}

// A caller that talks to its child over pipes hands their far ends over as 3 and 4; still no
// other descriptor of ours reaches the child.
TEST(ChildProcessTest, HandedDescriptorsArriveAsThreeAndFourOnly) {
  int to_child[2], from_child[2];
  ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
  const int leaky = ::open("/dev/zero", O_RDONLY);
  ASSERT_EQ(::write(to_child[1], "hello\n", 6), 6);
  ::close(to_child[1]);
  Command command{{"/bin/sh", "-c", "(ls /proc/$$/fd >&2); tr a-z A-Z <&3 >&4"}, 10s};
  command.child_fds = {to_child[0], from_child[1]};
  const RunResult r = SystemChildProcess().RunCommand(command);
  ::close(leaky);
  ::close(to_child[0]);
  ::close(from_child[1]);
  char buf[16] = {};
  const ssize_t n = ::read(from_child[0], buf, sizeof buf);
  ::close(from_child[0]);
  ASSERT_FALSE(r.error) << r.error->message();
  EXPECT_EQ(r.stderr_text, "0\n1\n2\n3\n4\n");
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "HELLO\n");
}

// The start hands over the child's record, with which another part of the caller ends the run
// long before its deadline.
TEST(ChildProcessTest, RecordGivenAtStartEndsTheRunEarly) {
  ProcessRecord started;
  Command command{{"/bin/sh", "-c", "sleep 1000 & sleep 1000"}, 60s};
  command.on_start = [&](const ProcessRecord& record) {
    started = record;
    EXPECT_TRUE(SystemChildProcess().EndProcess(record));
  };
  const RunResult r = SystemChildProcess().RunCommand(command);
  EXPECT_EQ(started.pid, r.pid);
  EXPECT_EQ(started.pgid, r.pid);
  EXPECT_FALSE(r.timed_out) << "ended by its deadline, not by the record";
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->message(), "signal: killed");
  EXPECT_TRUE(r.survivors.empty());
}

TEST(ChildProcessTest, DeadlineKillsTheWholeGroup) {
  const auto t0 = std::chrono::steady_clock::now();
  const RunResult r = Sh("sleep 1000 & echo $!; sleep 1000", 300ms);
  // Only a run held open by the grandchild's pipe comes near its 1000 s.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 100s);
  EXPECT_TRUE(r.timed_out);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->message(), "signal: killed");
  const pid_t grandchild = std::stoi(r.stdout_text);
  EXPECT_TRUE(EndsWithin(grandchild, 60s)) << "grandchild " << grandchild << " outlived the deadline";
  EXPECT_TRUE(r.survivors.empty());
}

TEST(ChildProcessTest, DescendantOutsideTheGroupCannotHoldTheRunOpen) {
  // setsid leaves the group and keeps our stdout pipe: the run ends with the leader, while the
  // escaped process still runs. A run held open would end at its deadline with an error.
  const RunResult r = Sh("setsid sleep 1000 & echo $!", 120s);
  EXPECT_FALSE(r.error);
  const pid_t escaped = std::stoi(r.stdout_text);
  EXPECT_TRUE(Alive(escaped));
  EXPECT_TRUE(r.survivors.empty());
  ::kill(escaped, SIGKILL);
}

TEST(ChildProcessTest, LeftoversAreEndedOnlyWhileTheirRecordStillMatches) {
  const RunResult r = Sh("sleep 30 >/dev/null 2>&1 & exit 0");
  ASSERT_FALSE(r.error);
  ASSERT_EQ(r.survivors.size(), 1u);
  const ProcessRecord rec = r.survivors[0];
  EXPECT_EQ(rec.pgid, r.pid);
  EXPECT_TRUE(SystemChildProcess().StillRuns(rec));

  // The same pid with another start time stands for a reused pid: it must be left alone.
  ProcessRecord stale = rec;
  stale.start_time += 1;
  EXPECT_FALSE(SystemChildProcess().StillRuns(stale));
  EXPECT_FALSE(SystemChildProcess().EndProcess(stale));
  EXPECT_TRUE(Alive(rec.pid));

  EXPECT_TRUE(SystemChildProcess().EndProcess(rec));
  EXPECT_TRUE(EndsWithin(rec.pid, 60s));
  EXPECT_FALSE(SystemChildProcess().StillRuns(rec));
  EXPECT_FALSE(SystemChildProcess().EndProcess(rec));
}

TEST(ChildProcessTest, ShutDownEndsLiveRunsAndLeftovers) {
  const RunResult left = Sh("sleep 30 >/dev/null 2>&1 & exit 0");
  ASSERT_EQ(left.survivors.size(), 1u);
  // The running child says it is up through a FIFO, opened here first so that its write neither
  // blocks nor goes unread.
  const veltrane::testing::ScratchDir scratch("shut_down");
  const std::string fifo = scratch / "up";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int up = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(up, 0);
  RunResult running;
  std::thread t([&] { running = Sh("echo up > '" + fifo + "'; exec sleep 30"); });
  pollfd ready{up, POLLIN, 0};
  EXPECT_EQ(::poll(&ready, 1, 60000), 1) << "the child never came up";
  ::close(up);
  // A run enters the live list under the lock the shut-down takes, so this finds it.
  EndAllChildren();
  t.join();
  ASSERT_TRUE(running.error);
  EXPECT_EQ(running.error->message(), "signal: killed");
  EXPECT_TRUE(EndsWithin(left.survivors[0].pid, 60s));
}

// While a shut-down refuses children, a run fails at once without starting anything.
TEST(ChildProcessTest, RefusedRunsStartNothingUntilAllowedAgain) {
  SetRefuseNewChildren(true);
  EXPECT_TRUE(NewChildrenRefused());
  const RunResult refused = Sh("exit 0");
  SetRefuseNewChildren(false);
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->message(), "fork/exec /bin/sh: operation canceled");
  EXPECT_TRUE(refused.error->Is(common::ErrorCode::kCancelled));
  EXPECT_EQ(refused.pid, 0);
  EXPECT_FALSE(NewChildrenRefused());
  EXPECT_FALSE(Sh("exit 0").error);
}

TEST(ChildProcessDeathTest, TerminationSignalEndsRunningChildrenFirst) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const veltrane::testing::ScratchDir scratch("sigterm",
                                              veltrane::testing::ScratchDir::Sharing::kWithDeathTestChild);
  const std::string pid_file = scratch / "pid";
  EXPECT_EXIT(
      {
        InstallTerminationHandler();
        std::thread([&] { Sh("sleep 1000 & echo $! > '" + pid_file + "'; sleep 1000"); }).detach();
        while (std::ifstream(pid_file).peek() == std::ifstream::traits_type::eof())
          std::this_thread::sleep_for(10ms);
        ::kill(::getpid(), SIGTERM);
        for (;;) std::this_thread::sleep_for(1s);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  std::ifstream in(pid_file);
  pid_t grandchild = 0;
  ASSERT_TRUE(in >> grandchild);
  EXPECT_TRUE(EndsWithin(grandchild, 60s)) << "the child's group outlived our SIGTERM";
}

TEST(ChildProcessTest, LookPathFindsExecutablesOnly) {
  const std::string sh = LookPath("sh");
  EXPECT_TRUE(sh.starts_with("/") && sh.ends_with("/sh")) << sh;
  EXPECT_EQ(LookPath("no-such-program-xyz"), "");
  const veltrane::testing::ScratchDir scratch("look_path");
  const std::string plain = scratch / "plain";
  std::ofstream(plain) << "#!/bin/sh\n";
  ::chmod(plain.c_str(), 0644);
  EXPECT_EQ(LookPath(plain), "");  // not executable
  ::chmod(plain.c_str(), 0755);
  EXPECT_EQ(LookPath(plain), plain);
  EXPECT_FALSE(ExecutableDir().empty());
}

TEST(FileUrlTest, PathsArePercentEncoded) {
  struct Case {
    std::string path, url;
  };
  const Case cases[] = {
      {"/tmp/vt_lo_profile_fmt_1", "file:///tmp/vt_lo_profile_fmt_1"},
      {"/tmp/a b/#1/100%/?x", "file:///tmp/a%20b/%231/100%25/%3Fx"},
      {"/数据/-x~y", "file:///%E6%95%B0%E6%8D%AE/-x~y"},
  };
  for (const auto& c : cases) EXPECT_EQ(FileURL(c.path), c.url);
}

TEST(TempDirTest, PrivateFolderRefusesLinksAndForeignModes) {
  const veltrane::testing::ScratchDir scratch("private");
  const std::string base = scratch / "private";
  ASSERT_TRUE(MakePrivateDir(base));
  struct stat st{};
  ASSERT_EQ(::stat(base.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(MakePrivateDir(base));  // our own folder is taken again

  const std::string link = base + "/link";
  ASSERT_EQ(::symlink(base.c_str(), link.c_str()), 0);
  EXPECT_FALSE(MakePrivateDir(link));
  const std::string open = base + "/open";
  ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  EXPECT_FALSE(MakePrivateDir(open));
}

}  // namespace
}  // namespace veltrane::common::process
