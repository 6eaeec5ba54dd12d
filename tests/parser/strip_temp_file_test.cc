// The file a property removal writes through: cut short by a dying process it leaves nothing
// beside the document; finished, it takes the document's place.
#include "parser/strip/temp_file.h"

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/file_util.h"
#include "testing/scratch_dir.h"

namespace veltrane::parser::strip {
namespace {

TEST(StripTempFileTest, ARewriteCutShortLeavesNothingBesideTheDocument) {
  const veltrane::testing::ScratchDir dir("strip_tmp");
  const std::string doc = dir / "投标文件.docx";
  ASSERT_TRUE(common::WriteFile(doc, "original"));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto tmp = TempFile::Create(dir.path());
    if (!tmp || !tmp->Write("half a rewrite")) ::_exit(2);
    ::_exit(0);  // killed before the rename
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto names = common::ListDir(dir.path());
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, std::vector<std::string>{"投标文件.docx"});

  auto tmp = TempFile::Create(dir.path());
  ASSERT_TRUE(tmp);
  ASSERT_TRUE(tmp->Write("cleaned"));
  ASSERT_TRUE(tmp->Close());
  ASSERT_TRUE(tmp->RenameTo(doc));
  EXPECT_EQ(*common::ReadFile(doc), "cleaned");
  names = common::ListDir(dir.path());
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, std::vector<std::string>{"投标文件.docx"});
}

}  // namespace
}  // namespace veltrane::parser::strip
