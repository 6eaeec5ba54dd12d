// Runs the built program as a child process with its own data folder and collects its
// standard output, standard error and exit status.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/file_util.h"

extern char** environ;

namespace veltrane::cli::testing {

struct Outcome {
  int status = -1;  // -1: not started, or ended by a signal
  std::string out;
  std::string err;
};

// One started run; Wait() collects it. Output goes to files in `scratch`, named by `tag`.
class Child {
 public:
  Child(const std::string& scratch, const std::string& tag, const std::string& data_dir,
        const std::vector<std::string>& args, const std::string& binary = VELTRANE_BINARY)
      : out_path_(scratch + "/" + tag + ".out"), err_path_(scratch + "/" + tag + ".err") {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> argv_s{binary};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string env_data = "VELTRANE_DATA=" + data_dir;
    std::vector<char*> env{env_data.data()};
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string_view(*e).starts_with("VELTRANE_DATA=")) continue;
      env.push_back(*e);
    }
    env.push_back(nullptr);
    if (posix_spawn(&pid_, binary.c_str(), &fa, nullptr, argv.data(), env.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&fa);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) (void)Wait();
  }

  pid_t pid() const { return pid_; }

  Outcome Wait() {
    Outcome o;
    if (pid_ <= 0) return o;
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = 0;
    o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    o.out = common::ReadFile(out_path_).value_or("");
    o.err = common::ReadFile(err_path_).value_or("");
    return o;
  }

 private:
  std::string out_path_;
  std::string err_path_;
  pid_t pid_ = 0;
};

inline Outcome RunCli(const std::string& scratch, const std::string& data_dir,
                      const std::vector<std::string>& args) {
  return Child(scratch, "run", data_dir, args).Wait();
}

}  // namespace veltrane::cli::testing
