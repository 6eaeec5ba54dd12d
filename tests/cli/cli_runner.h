// Runs the built program as a child process with its own environment and working folder and
// collects its standard output, standard error and exit status.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/file_util.h"
#include "testing/scratch_test.h"

extern char** environ;

namespace veltrane::cli::testing {

struct Outcome {
  int status = -1;  // -1: not started, or ended by a signal
  int signal = 0;   // the signal that ended it
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string cwd;                         // "" keeps the test's own
  std::map<std::string, std::string> env;  // replaces or adds these variables
  std::string capture_dir = "/tmp";        // where the streams are caught
};

// One started run; Wait() collects it. The streams go to <capture_dir>/<tag>.out and .err.
class Child {
 public:
  Child(const std::vector<std::string>& args, const RunOptions& opts, const std::string& tag = "run",
        const std::string& binary = VELTRANE_BINARY)
      : out_path_(opts.capture_dir + "/" + tag + ".out"), err_path_(opts.capture_dir + "/" + tag + ".err") {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!opts.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, opts.cwd.c_str());
    std::vector<std::string> argv_s{binary};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s;
    for (const auto& [k, v] : opts.env) env_s.push_back(k + "=" + v);
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      if (opts.env.contains(std::string(entry.substr(0, entry.find('='))))) continue;
      env_s.emplace_back(entry);
    }
    std::vector<char*> env;
    for (auto& e : env_s) env.push_back(e.data());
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
    o.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
    o.out = common::ReadFile(out_path_).value_or("");
    o.err = common::ReadFile(err_path_).value_or("");
    return o;
  }

  // Removes the caught streams.
  void Discard() const {
    (void)::unlink(out_path_.c_str());
    (void)::unlink(err_path_.c_str());
  }

 private:
  std::string out_path_;
  std::string err_path_;
  pid_t pid_ = 0;
};

inline Outcome RunProgram(const std::vector<std::string>& args, const RunOptions& opts) {
  Child child(args, opts, ".run");
  Outcome o = child.Wait();
  child.Discard();
  return o;
}

// A scratch folder of the test's own, removed at the end. The program runs in <dir>/work over
// the data folder <dir>/data, with TMPDIR at <dir>/tmp and its streams caught in <dir>/cap, so
// whatever it writes outside the data folder shows up in the scratch folder.
class ScratchTest : public veltrane::testing::ScratchTest {
 protected:
  ScratchTest() : veltrane::testing::ScratchTest("cli") {}
  void SetUp() override {
    veltrane::testing::ScratchTest::SetUp();
    work_ = dir_ + "/work";
    data_ = dir_ + "/data";
    for (const char* sub : {"/work", "/cap", "/tmp"}) ASSERT_TRUE(common::MkdirAll(dir_ + sub));
    opts_.cwd = work_;
    opts_.env["VELTRANE_DATA"] = data_;
    opts_.env["TMPDIR"] = dir_ + "/tmp";
    opts_.capture_dir = dir_ + "/cap";
  }

  Outcome Run(const std::vector<std::string>& args) const { return RunProgram(args, opts_); }

  std::string work_, data_;
  RunOptions opts_;
};

}  // namespace veltrane::cli::testing
