// Runs the built program as a child with its own working folder and environment and captures
// both streams and the exit status.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_util.h"

extern char** environ;

namespace veltrane::cli::testing {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string cwd;                          // "" keeps the test's own
  std::map<std::string, std::string> env;   // replaces or adds these variables
  std::string capture_dir = "/tmp";         // where the streams are caught
};

inline Outcome RunProgram(const std::vector<std::string>& args, const RunOptions& opts) {
  const std::string out_path = opts.capture_dir + "/.stdout", err_path = opts.capture_dir + "/.stderr";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!opts.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, opts.cwd.c_str());
  std::vector<std::string> argv_s{VELTRANE_BINARY};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s;
  for (const auto& [k, v] : opts.env) env_s.push_back(k + "=" + v);
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string key(entry.substr(0, entry.find('=')));
    if (opts.env.contains(key)) continue;
    env_s.emplace_back(entry);
  }
  std::vector<char*> env;
  for (auto& e : env_s) env.push_back(e.data());
  env.push_back(nullptr);
  Outcome o;
  pid_t pid;
  const int spawned = posix_spawn(&pid, VELTRANE_BINARY, &fa, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&fa);
  if (spawned != 0) return o;
  int st = 0;
  ::waitpid(pid, &st, 0);
  o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  o.out = common::ReadFile(out_path).value_or("");
  o.err = common::ReadFile(err_path).value_or("");
  (void)::unlink(out_path.c_str());
  (void)::unlink(err_path.c_str());
  return o;
}

}  // namespace veltrane::cli::testing
