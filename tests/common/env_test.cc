// The machine's side of the platform door: the temporary folders it makes.
#include "common/env.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "common/file_util.h"
#include "testing/scratch_test.h"

namespace veltrane::common {
namespace {

using EnvTest = testing::ScratchTest;

TEST_F(EnvTest, UniqueFoldersArePrivateNewAndNamedAfterTheirPrefix) {
  LinuxEnv env;
  auto first = env.MakeUniqueDir(dir_, "vt_x_");
  auto second = env.MakeUniqueDir(dir_, "vt_x_");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  for (const std::string& made : {*first, *second}) {
    SCOPED_TRACE(made);
    EXPECT_TRUE(made.starts_with(dir_ + "/vt_x_"));
    EXPECT_EQ(made.size(), dir_.size() + 1 + 5 + 6);
    // Nobody else may list or write into it: it holds copies of bid documents.
    struct stat st{};
    ASSERT_EQ(::lstat(made.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }

  auto missing = env.MakeUniqueDir(dir_ + "/gone", "vt_x_");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "mkdtemp " + dir_ + "/gone/vt_x_XXXXXX: no such file or directory");
}

}  // namespace
}  // namespace veltrane::common
