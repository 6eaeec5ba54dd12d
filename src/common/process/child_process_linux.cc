// Linux implementation of the child-process door: posix_spawn with its own group, pipes polled
// against the deadline, a pidfd for the leader's end and /proc for the group's members.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "common/filepath.h"
#include "common/process/child_process.h"

extern char** environ;

namespace veltrane::common::process {
namespace {

using Clock = std::chrono::steady_clock;

// How long output is still read after the leader ended: a descendant that left the group
// (Chromium's crash handler does) may hold the pipes open.
constexpr auto kDrainAfterExit = std::chrono::seconds(1);
// How long a killed group is given to vanish before its members are listed.
constexpr auto kGroupSettle = std::chrono::milliseconds(300);

// The inherited environment with the command's entries in place of those of the same name.
// The pointers stay valid while `overrides` and the process environment are unchanged.
std::vector<char*> ChildEnvironment(const std::vector<std::string>& overrides) {
  std::vector<char*> envp;
  const auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view name = name_of(*e);
    bool replaced = false;
    for (const std::string& o : overrides) replaced = replaced || name_of(o) == name;
    if (!replaced) envp.push_back(*e);
  }
  for (const std::string& o : overrides) envp.push_back(const_cast<char*>(o.c_str()));
  envp.push_back(nullptr);
  return envp;
}

struct ProcStat {
  char state = '?';
  pid_t pgrp = 0;
  std::uint64_t start_time = 0;
};

std::optional<ProcStat> ReadProcStat(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[1024];
  ssize_t n;
  do {
    n = ::read(fd, buf, sizeof buf - 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  buf[n] = '\0';
  // The command name may hold blanks and parentheses: the fields start after the last ')'.
  const char* p = std::strrchr(buf, ')');
  if (p == nullptr) return std::nullopt;
  ++p;
  std::vector<std::string_view> fields;
  std::string_view rest(p);
  while (!rest.empty()) {
    const std::size_t b = rest.find_first_not_of(' ');
    if (b == std::string_view::npos) break;
    rest.remove_prefix(b);
    const std::size_t e = rest.find(' ');
    fields.push_back(rest.substr(0, e));
    if (e == std::string_view::npos) break;
    rest.remove_prefix(e);
  }
  // fields[0] is field 3 (state), fields[2] field 5 (pgrp), fields[19] field 22 (starttime).
  if (fields.size() < 20) return std::nullopt;
  ProcStat st;
  st.state = fields[0].empty() ? '?' : fields[0][0];
  st.pgrp = static_cast<pid_t>(std::strtol(std::string(fields[2]).c_str(), nullptr, 10));
  st.start_time = std::strtoull(std::string(fields[19]).c_str(), nullptr, 10);
  return st;
}

bool IsDead(char state) { return state == 'Z' || state == 'X' || state == 'x'; }

// Living members of a group other than `except`.
std::vector<ProcessRecord> GroupMembers(pid_t pgid, pid_t except) {
  std::vector<ProcessRecord> out;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    const char* name = e->d_name;
    if (*name < '1' || *name > '9') continue;
    char* end = nullptr;
    const long pid = std::strtol(name, &end, 10);
    if (*end != '\0' || pid == except) continue;
    const auto st = ReadProcStat(static_cast<pid_t>(pid));
    if (!st || st->pgrp != pgid || IsDead(st->state)) continue;
    out.push_back({static_cast<pid_t>(pid), pgid, st->start_time});
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
  return out;
}

int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int PidfdSendSignal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

// Groups whose leader we have not reaped yet (its pid, and so the group id, cannot be reused)
// and verified leftovers of earlier runs.
struct Registry {
  std::mutex mu;
  std::set<pid_t> live_groups;
  std::vector<ProcessRecord> leftovers;
  bool refusing = false;  // SetRefuseNewChildren
};
Registry& GetRegistry() {
  static Registry* r = new Registry();  // never destroyed: used from the signal watcher
  return *r;
}

std::string SignalText(int sig) {
  const char* s = ::strsignal(sig);
  std::string text = s != nullptr ? s : "signal " + std::to_string(sig);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

class LinuxChildProcess final : public ChildProcess {
 public:
  RunResult RunCommand(const Command& command) override;
  bool StillRuns(const ProcessRecord& record) override;
  bool EndProcess(const ProcessRecord& record) override;
};

RunResult LinuxChildProcess::RunCommand(const Command& command) {
  RunResult result;
  const auto started = Clock::now();
  if (command.argv.empty()) {
    result.error = Error("exec: no command", ErrorCode::kInvalidArgument);
    return result;
  }
  std::string path = command.argv[0];
  if (path.find('/') == std::string::npos) {
    path = LookPath(command.argv[0]);
    if (path.empty()) {
      result.error = Error("exec: \"" + command.argv[0] + "\": executable file not found in $PATH",
                           ErrorCode::kNotFound);
      return result;
    }
  }

  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    const int err = errno;
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      if (fd >= 0) ::close(fd);
    result.error = Error("fork/exec " + path + ": " + ErrnoText(err));
    return result;
  }

  // The descriptors handed over go to 3, 4, ... in the child; one that already sits in that
  // range is copied above it first, so that no dup2 overwrites another one's source.
  const int first_free = 3 + static_cast<int>(command.child_fds.size());
  std::vector<int> handed, copies;
  for (int fd : command.child_fds) {
    if (fd >= first_free) {
      handed.push_back(fd);
      continue;
    }
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, first_free);
    if (copy < 0) {
      const int err = errno;
      for (int c : copies) ::close(c);
      for (int p : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(p);
      result.error = Error("fork/exec " + path + ": " + ErrnoText(err));
      return result;
    }
    copies.push_back(copy);
    handed.push_back(copy);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  for (std::size_t i = 0; i < handed.size(); ++i)
    posix_spawn_file_actions_adddup2(&actions, handed[i], 3 + static_cast<int>(i));
  // Everything else of ours is closed, CLOEXEC or not: the database, the key ring, the logs.
  posix_spawn_file_actions_addclosefrom_np(&actions, first_free);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  std::vector<char*> argv;
  argv.reserve(command.argv.size() + 1);
  for (const auto& a : command.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp = ChildEnvironment(command.environment);

  pid_t pid = 0;
  int spawn_err;
  {
    // Registered under the same lock that the shut-down takes, so no group slips past it.
    std::lock_guard lock(GetRegistry().mu);
    if (GetRegistry().refusing) {
      spawn_err = ECANCELED;
    } else {
      spawn_err = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
      if (spawn_err == 0) GetRegistry().live_groups.insert(pid);
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  for (int c : copies) ::close(c);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (spawn_err != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    result.error = Error("fork/exec " + path + ": " + ErrnoText(spawn_err),
                         spawn_err == ENOENT      ? ErrorCode::kNotFound
                         : spawn_err == ECANCELED ? ErrorCode::kCancelled
                                                  : ErrorCode::kUnknown);
    result.duration = Clock::now() - started;
    return result;
  }
  result.pid = pid;

  int pidfd = PidfdOpen(pid);
  if (command.on_start) {
    // The leader is not reaped before this run ends, so its group and start time are its own.
    const auto st = ReadProcStat(pid);
    command.on_start({pid, pid, st ? st->start_time : 0});
  }
  int fds[2] = {out_pipe[0], err_pipe[0]};
  std::string* sinks[2] = {&result.stdout_text, &result.stderr_text};
  const bool limited = command.timeout.count() > 0;
  const auto deadline = started + command.timeout;
  bool leader_done = false;
  std::optional<Clock::time_point> drain_until;

  // With SIGCHLD ignored the kernel reaps the child itself: waitid then fails with ECHILD.
  bool reaped_by_kernel = false;
  auto leader_exited = [&] {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG) == 0) return info.si_pid == pid;
    if (errno == ECHILD) reaped_by_kernel = true;
    return reaped_by_kernel;
  };

  for (;;) {
    if (!leader_done && leader_exited()) {
      leader_done = true;
      drain_until = Clock::now() + kDrainAfterExit;
    }
    const bool pipes_open = fds[0] >= 0 || fds[1] >= 0;
    if (leader_done && (!pipes_open || Clock::now() >= *drain_until)) break;

    const auto now = Clock::now();
    if (!leader_done && limited && now >= deadline) {
      ::kill(-pid, SIGKILL);
      result.timed_out = true;
      siginfo_t info{};
      while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
        if (errno == EINTR) continue;
        reaped_by_kernel = errno == ECHILD;
        break;
      }
      leader_done = true;
      drain_until = Clock::now() + kDrainAfterExit;
      continue;
    }

    pollfd pfds[3];
    int n = 0;
    for (int i = 0; i < 2; ++i)
      if (fds[i] >= 0) pfds[n++] = {fds[i], POLLIN, 0};
    const bool watch_leader = !leader_done && pidfd >= 0;
    if (watch_leader) pfds[n++] = {pidfd, POLLIN, 0};

    auto wake = leader_done ? *drain_until : (limited ? deadline : now + std::chrono::hours(24));
    // Without a pidfd the leader's end is only seen by looking again.
    if (!leader_done && pidfd < 0) wake = std::min(wake, now + std::chrono::milliseconds(20));
    // With the pipes closed and no pidfd to watch, poll just sleeps until the next look.
    const auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count();
    const int rc = ::poll(pfds, static_cast<nfds_t>(n), static_cast<int>(std::clamp<long long>(wait_ms + 1, 0, 1 << 30)));
    if (rc < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (pfds[i].fd == pidfd || pfds[i].revents == 0) continue;
      const int slot = pfds[i].fd == fds[0] ? 0 : 1;
      char buf[65536];
      const ssize_t got = ::read(fds[slot], buf, sizeof buf);
      if (got > 0) {
        sinks[slot]->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(fds[slot]);
        fds[slot] = -1;
      }
    }
  }
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
  if (pidfd >= 0) ::close(pidfd);

  // The leader is a zombie now and still holds the group id: list the group, then reap.
  if (result.timed_out && !reaped_by_kernel) {
    const auto until = Clock::now() + kGroupSettle;
    while (!GroupMembers(pid, pid).empty() && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Once the kernel has reaped the leader its id may be reused: no group to look at then.
  if (!reaped_by_kernel) result.survivors = GroupMembers(pid, pid);
  int status = 0;
  while (!reaped_by_kernel && ::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      reaped_by_kernel = true;
      break;
    }
  }
  {
    std::lock_guard lock(GetRegistry().mu);
    GetRegistry().live_groups.erase(pid);
    auto& left = GetRegistry().leftovers;
    left.insert(left.end(), result.survivors.begin(), result.survivors.end());
  }
  result.duration = Clock::now() - started;

  if (reaped_by_kernel) {
    // The status is lost; only our own deadline is known.
    if (result.timed_out) result.error = Error("signal: killed", ErrorCode::kDeadlineExceeded);
  } else if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
    if (result.exit_code != 0) result.error = Error("exit status " + std::to_string(result.exit_code));
  } else if (WIFSIGNALED(status)) {
    std::string text = "signal: " + SignalText(WTERMSIG(status));
    if (WCOREDUMP(status)) text += " (core dumped)";
    result.error = Error(std::move(text), result.timed_out ? ErrorCode::kDeadlineExceeded : ErrorCode::kUnknown);
  }
  return result;
}

bool LinuxChildProcess::StillRuns(const ProcessRecord& record) {
  const auto st = ReadProcStat(record.pid);
  return st && !IsDead(st->state) && st->pgrp == record.pgid && st->start_time == record.start_time;
}

bool LinuxChildProcess::EndProcess(const ProcessRecord& record) {
  {
    std::lock_guard lock(GetRegistry().mu);
    std::erase(GetRegistry().leftovers, record);
  }
  // Holding a pidfd before checking makes the final signal reach exactly the checked process.
  const int pidfd = PidfdOpen(record.pid);
  if (!StillRuns(record)) {
    if (pidfd >= 0) ::close(pidfd);
    return false;
  }
  // A verified member holds the group, so the group id is still ours.
  ::kill(-record.pgid, SIGKILL);
  if (pidfd >= 0) {
    PidfdSendSignal(pidfd, SIGKILL);
    ::close(pidfd);
  } else {
    ::kill(record.pid, SIGKILL);
  }
  return true;
}

int g_signal_pipe[2] = {-1, -1};

void OnTerminationSignal(int sig) {
  const int saved = errno;
  const unsigned char b = static_cast<unsigned char>(sig);
  [[maybe_unused]] const ssize_t n = ::write(g_signal_pipe[1], &b, 1);
  errno = saved;
}

}  // namespace

ChildProcess& SystemChildProcess() {
  static LinuxChildProcess* instance = new LinuxChildProcess();
  return *instance;
}

void SetRefuseNewChildren(bool refuse) {
  std::lock_guard lock(GetRegistry().mu);
  GetRegistry().refusing = refuse;
}

bool NewChildrenRefused() {
  std::lock_guard lock(GetRegistry().mu);
  return GetRegistry().refusing;
}

void EndAllChildren() {
  std::vector<ProcessRecord> leftovers;
  {
    std::lock_guard lock(GetRegistry().mu);
    for (pid_t pgid : GetRegistry().live_groups) ::kill(-pgid, SIGKILL);
    leftovers = GetRegistry().leftovers;
  }
  for (const auto& r : leftovers) SystemChildProcess().EndProcess(r);
}

void InstallTerminationHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0) return;
    // The handler only writes a byte; the work that is not async-signal-safe runs here.
    std::thread([] {
      unsigned char sig = 0;
      for (;;) {
        const ssize_t n = ::read(g_signal_pipe[0], &sig, 1);
        if (n == 1) break;
        if (n < 0 && errno == EINTR) continue;
        return;
      }
      EndAllChildren();
      ::signal(sig, SIG_DFL);
      ::kill(::getpid(), sig);
    }).detach();
    struct sigaction sa{};
    sa.sa_handler = OnTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
  });
}

std::string LookPath(std::string_view name) {
  auto executable = [](const std::string& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
  };
  if (name.empty()) return "";
  if (name.find('/') != std::string_view::npos) return executable(std::string(name)) ? std::string(name) : "";
  const char* env = std::getenv("PATH");
  std::string_view path_list = env != nullptr ? env : "";
  for (;;) {
    const std::size_t colon = path_list.find(':');
    std::string_view dir = path_list.substr(0, colon);
    if (dir.empty()) dir = ".";
    const std::string candidate = filepath::Join({dir, name});
    if (filepath::IsAbs(candidate) && executable(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    path_list.remove_prefix(colon + 1);
  }
  return "";
}

std::string ExecutablePath() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
  return exe.string();
}

std::string ExecutableDir() {
  const std::string exe = ExecutablePath();
  return exe.empty() ? "" : filepath::Dir(exe);
}

pid_t ProcessId() { return ::getpid(); }

bool RunsAsRoot() { return ::geteuid() == 0; }

std::string JoinCommandLine(const std::vector<std::string>& argv) {
  std::string out;
  for (const auto& a : argv) {
    if (!out.empty()) out += ' ';
    out += a;
  }
  return out;
}

}  // namespace veltrane::common::process
