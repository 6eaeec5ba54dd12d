// Fake soffice and browser scripts: they log their arguments and act as the test tells them.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "service/html_converter.h"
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

inline ConverterTiming FastTiming() {
  ConverterTiming t;
  t.timeout = std::chrono::seconds(20);
  t.retry_wait_unit = std::chrono::milliseconds(100);
  t.orphan_wait = std::chrono::milliseconds(10);
  t.removal_delay = std::chrono::milliseconds(100);
  t.browser_removal_delay = std::chrono::milliseconds(100);
  return t;
}

// Points the system's temporary folder at a scratch folder for the life of the object.
class TempDirOverride {
 public:
  explicit TempDirOverride(const std::string& dir) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  ~TempDirOverride() {
    if (old_.empty()) ::unsetenv("TMPDIR");
    else ::setenv("TMPDIR", old_.c_str(), 1);
  }

 private:
  std::string old_;
};

}  // namespace veltrane::service::testing
