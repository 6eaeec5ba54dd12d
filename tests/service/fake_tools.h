// Fake soffice and browser scripts: they log their arguments and act as the test tells them.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/process/child_process.h"
#include "service/convert/html_converter.h"
#include "testing/fake_env.h"
#include "test_support.h"

namespace veltrane::service::testing {

// Shell that parses soffice's arguments into $out (the --outdir), $fmt, $src, $stem and $ext
// (the extension of the format) and logs every argument on its own line, runs ending in "---".
inline std::string FakeSofficeScript(const std::string& log, const std::string& body) {
  return "#!/bin/sh\n"
         "printf '%s\\n' \"$0\" >> '" + log + "'\n"
         "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log + "'; done\n"
         "echo --- >> '" + log + "'\n"
         "prev=''; for a in \"$@\"; do\n"
         "  [ \"$prev\" = --outdir ] && out=\"$a\"; [ \"$prev\" = --convert-to ] && fmt=\"$a\"\n"
         "  prev=\"$a\"; src=\"$a\"\n"
         "done\n"
         "name=$(basename \"$src\"); stem=\"${name%.*}\"; ext=\"${fmt%%:*}\"\n" +
         body + "\n";
}

inline constexpr const char* kFakePage = "<html><body><p>Hello world</p></body></html>";
inline const char* kWriteOutput = "printf '<html><body><p>Hello world</p></body></html>' > \"$out/$stem.$ext\"";

// The logged runs, each a list of arguments.
inline std::vector<std::vector<std::string>> LoggedRuns(const std::string& log) {
  std::vector<std::vector<std::string>> runs(1);
  const std::string text = ReadText(log);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    const std::string line = text.substr(pos, nl - pos);
    if (line == "---") runs.emplace_back();
    else runs.back().push_back(line);
    pos = nl + 1;
  }
  runs.pop_back();
  return runs;
}

// Alive and not a zombie: in a container nobody may reap the orphans we killed.
inline bool Alive(pid_t pid) {
  const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

// What a soffice command line asks for: the --outdir, the --convert-to and the source (last).
struct SofficeArgs {
  std::string outdir, format, src;
  explicit SofficeArgs(const std::vector<std::string>& argv) {
    for (std::size_t i = 1; i < argv.size(); ++i) {
      if (argv[i - 1] == "--outdir") outdir = argv[i];
      if (argv[i - 1] == "--convert-to") format = argv[i];
    }
    if (!argv.empty()) src = argv.back();
  }
  // Where soffice writes its result: <outdir>/<source stem>.<format before ":">.
  std::string Output() const {
    std::string name = src.substr(src.find_last_of('/') + 1);
    if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
    return outdir + "/" + name + "." + format.substr(0, format.find(':'));
  }
};

using FakeRunner = veltrane::testing::FakeRunner;

// A finished run that wrote `page` where soffice puts its result.
inline common::process::RunResult WritePage(const std::vector<std::string>& argv, const std::string& page) {
  WriteText(SofficeArgs(argv).Output(), page);
  common::process::RunResult r;
  r.pid = 4242;
  r.exit_code = 0;
  r.duration = std::chrono::seconds(3);
  return r;
}

// A run that ended with `exit status <code>`, having written `err` on its standard error.
inline common::process::RunResult FailedRun(int code, const std::string& err = "") {
  common::process::RunResult r;
  r.pid = 4242;
  r.exit_code = code;
  r.stderr_text = err;
  r.error = common::Error("exit status " + std::to_string(code));
  return r;
}

// Makes the first `n` runs end in the reverse of the order they began: each is held until all
// of those that began after it have ended. A converter that never has them all under way at
// once is let go after `limit`, so that its test fails on what it checks instead of hanging.
class ReversedEnds {
 public:
  explicit ReversedEnds(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10))
      : ended_(n, false), limit_(limit) {}

  // Runs `finish`, the run's last step, once the run's turn to end has come.
  common::process::RunResult End(const std::function<common::process::RunResult()>& finish) {
    std::unique_lock lock(mu_);
    const std::size_t index = started_++;
    if (index < ended_.size()) {
      const auto later = ended_.begin() + static_cast<std::ptrdiff_t>(index) + 1;
      cv_.wait_for(lock, limit_, [&] { return std::all_of(later, ended_.end(), [](bool e) { return e; }); });
    }
    lock.unlock();
    auto r = finish();
    lock.lock();
    if (index < ended_.size()) ended_[index] = true;
    cv_.notify_all();
    return r;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<bool> ended_;
  std::size_t started_ = 0;
  std::chrono::milliseconds limit_;
};

inline ConverterTiming FastTiming() {
  ConverterTiming t;
  t.timeout = std::chrono::seconds(20);
  t.retry_wait_unit = std::chrono::milliseconds(100);
  t.orphan_wait = std::chrono::milliseconds(10);
  t.removal_delay = std::chrono::milliseconds(100);
  t.browser_removal_delay = std::chrono::milliseconds(100);
  return t;
}

}  // namespace veltrane::service::testing
