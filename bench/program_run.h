// Whole runs of the command-line program, or of another program, from a bench: where the
// program is, and one run with its output thrown away.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/filepath.h"

namespace veltrane::bench {

// The folder of the running bench program.
inline std::string BenchDir() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return ".";
  return common::filepath::Dir(std::string_view(buf, static_cast<std::size_t>(n)));
}

// VELTRANE_BIN, or "veltrane" in the build folder above the bench.
inline std::string VeltraneBinary() {
  if (const char* env = std::getenv("VELTRANE_BIN"); env != nullptr && *env != '\0') return env;
  return common::filepath::Join({BenchDir(), "..", "veltrane"});
}

struct ProgramRun {
  bool started = false;
  bool succeeded = false;  // exit status 0
  double cpu_ms = 0;       // the program's own work and that of its children it waited for
  double max_rss_mb = 0;   // the peak resident memory of the program or of a child it waited for
};

// Runs argv[0] (a path, not searched on PATH) with its output thrown away, or its standard
// output written to `stdout_path`, and waits for it.
inline ProgramRun RunCommand(std::vector<std::string> argv_s, const std::string& stdout_path = "/dev/null") {
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  ProgramRun run;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return run;
  run.started = true;
  int st = 0;
  struct rusage usage {};
  ::wait4(pid, &st, 0, &usage);
  run.succeeded = WIFEXITED(st) && WEXITSTATUS(st) == 0;
  run.cpu_ms = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  run.max_rss_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return run;
}

inline ProgramRun RunProgram(const std::vector<std::string>& args, const std::string& stdout_path = "/dev/null") {
  std::vector<std::string> argv{VeltraneBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(std::move(argv), stdout_path);
}

}  // namespace veltrane::bench
