// Files the reading user may not open. Root reads everything, so as root the readers run in a
// child process that has dropped to an unprivileged user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "parser/docx_parser.h"
#include "parser/txt_parser.h"
#include "parser/xlsx_parser.h"
#include "testing/docx_builder.h"
#include "testing/scratch_dir.h"
#include "testing/zip_builder.h"

namespace veltrane::parser {
namespace {

// Runs `check` as an unprivileged user when we are root; true when it held.
bool RunUnprivileged(const std::function<bool()>& check) {
  if (::geteuid() != 0) return check();
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(PermissionTest, UnreadableFilesGiveTheReadersErrors) {
  testing::ScratchDir dir;
  ::chmod(dir.path().c_str(), 0755);
  struct Case {
    std::string name;
    std::function<std::string(const std::string&)> read;  // the error text
    std::string want_prefix;
  };
  const Case cases[] = {
      {"a.docx",
       [](const std::string& p) {
         return NewDocxParser({true, true, 0, 0}, common::SystemClock()).Parse(p).error().message();
       },
       "无法读取DOCX文件: open "},
      {"a.txt", [](const std::string& p) { return NewTxtParser({}, common::SystemClock()).Parse(p).error().message(); },
       "检测文件编码失败: open "},
      {"a.xlsx", [](const std::string& p) { return NewXLSXParser(common::SystemClock()).Parse(p).error().message(); },
       "failed to open xlsx file: open "},
  };
  for (const auto& c : cases) {
    std::string path = dir.File(c.name);
    testing::WriteZip(path, testing::MinimalDocx(testing::Para("x")));
    ::chmod(path.c_str(), 0);
    std::string want = c.want_prefix + path + ": permission denied";
    EXPECT_TRUE(RunUnprivileged([&] { return c.read(path) == want; }))
        << c.name << " should fail with " << want;
  }
}

}  // namespace
}  // namespace veltrane::parser
