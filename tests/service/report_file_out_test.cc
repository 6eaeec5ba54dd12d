// A report written piece by piece: cut short by a dying process it leaves nothing in the
// reports folder; committed, it takes the place of the report there before.
#include "service/report/report_file_out.h"

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/file_util.h"
#include "testing/scratch_dir.h"

namespace veltrane::service {
namespace {

TEST(ReportFileOutTest, AReportCutShortLeavesNothingAndACommittedOneReplacesTheOld) {
  const veltrane::testing::ScratchDir dir("report_out");
  const std::string path = dir / "report_task_1.html";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto out = ReportFileOut::Open(common::SystemEnv(), path, ReportFileOut::Mode::kAtomic);
    if (!out || !out->Write(std::string(3 << 20, 'x'))) ::_exit(2);
    ::_exit(0);  // killed half way: no destructors run
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto names = common::ListDir(dir.path());
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, std::vector<std::string>{}) << "a half report stayed behind";

  ASSERT_TRUE(common::WriteFile(path, "old"));
  {
    auto out = ReportFileOut::Open(common::SystemEnv(), path, ReportFileOut::Mode::kAtomic);
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->Write("<html>new</html>"));
    EXPECT_EQ(*common::ReadFile(path), "old");
    ASSERT_TRUE(out->Commit());
  }
  EXPECT_EQ(*common::ReadFile(path), "<html>new</html>");
  names = common::ListDir(dir.path());
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, std::vector<std::string>{"report_task_1.html"});
}

}  // namespace
}  // namespace veltrane::service
