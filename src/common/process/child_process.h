// The one door to child processes: a run with an argument vector and no shell, its own process
// group, stdin from /dev/null, none of our descriptors, captured output and a deadline that ends
// the whole group. Processes that outlive a run are remembered as (pid, group, start time) and
// are ended only while all three still match, so a reused pid is never hit.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/time.h"

namespace veltrane::common::process {

// One process we started (or that a process we started started), as the kernel knows it.
struct ProcessRecord {
  pid_t pid = 0;
  pid_t pgid = 0;
  std::uint64_t start_time = 0;  // clock ticks since boot, field 22 of /proc/<pid>/stat

  friend bool operator==(const ProcessRecord&, const ProcessRecord&) = default;
};

struct Command {
  // argv[0] is the program: an absolute or relative path, or a name looked up on PATH.
  std::vector<std::string> argv;
  Duration timeout{0};  // zero or less: no limit
  // "NAME=value" entries that replace or add to the environment the child inherits.
  std::vector<std::string> environment{};
  // Descriptors of ours that the child gets as 3, 4, ... in this order (the far ends of pipes
  // a caller talks to it over); every other descriptor above 2 stays closed in the child. The
  // caller keeps them and closes its copies once the child runs.
  std::vector<int> child_fds{};
  // Called on the running thread as soon as the child runs, before the run is waited for: a
  // caller that talks to the child from another thread may end it early with EndProcess.
  std::function<void(const ProcessRecord&)> on_start{};
};

struct RunResult {
  std::string stdout_text;
  std::string stderr_text;
  // Absent on exit status 0; otherwise one of these texts: "exit status 3", "signal: killed",
  // "fork/exec /x: no such file or directory".
  std::optional<Error> error;
  bool timed_out = false;  // our deadline fired and the group was killed
  int exit_code = -1;      // -1 when not started or ended by a signal
  pid_t pid = 0;           // 0 when not started
  Duration duration{0};
  // Members of the run's group still alive after the leader ended; candidates for clean-up.
  std::vector<ProcessRecord> survivors;
};

class ChildProcess {
 public:
  virtual ~ChildProcess() = default;

  // Runs to the end, or to the deadline; never throws.
  virtual RunResult RunCommand(const Command& command) = 0;
  // True when the recorded process is alive with the same group and start time.
  virtual bool StillRuns(const ProcessRecord& record) = 0;
  // Ends the recorded process and its group when StillRuns holds; true when it ended one.
  virtual bool EndProcess(const ProcessRecord& record) = 0;
};

// The Linux implementation, shared by the whole program.
ChildProcess& SystemChildProcess();

// Kills every live run's group and every verified leftover; for shut-down.
void EndAllChildren();
// For shut-down: while set, every run fails at once without starting anything ("fork/exec
// <path>: operation canceled"), so a retry after EndAllChildren leaves nothing behind.
void SetRefuseNewChildren(bool refuse);
bool NewChildrenRefused();
// On SIGINT and SIGTERM: EndAllChildren, then the signal's default action. A child in its own
// group no longer gets the terminal's Ctrl-C, so without this a conversion outlives us.
void InstallTerminationHandler();

// The path of an executable regular file (any execute bit): a name with "/" is checked as it
// stands, one without is searched on PATH, relative results skipped; "" when not found.
std::string LookPath(std::string_view name);
// The path of the running executable; "" when it cannot be read.
std::string ExecutablePath();
// The folder of the running executable; "" when it cannot be read.
std::string ExecutableDir();
// This process's id.
pid_t ProcessId();
// Whether this process runs with the effective user id of root.
bool RunsAsRoot();
// The arguments joined by single blanks, for logs only.
std::string JoinCommandLine(const std::vector<std::string>& argv);

}  // namespace veltrane::common::process
