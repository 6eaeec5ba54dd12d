// The machine's side of the platform door (the temporary folders it makes), and the faults of
// the tests' fake, on which the full-disk tests rely.
#include "common/env.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "testing/fake_env.h"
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
    // The slash is 1, the prefix "vt_x_" 5 and the random ending 6, which mkdtemp puts in place of
    // the X's.
    EXPECT_EQ(made.size(), dir_.size() + 1 + 5 + 6);
    // Nobody else may list or write into it: it holds copies of bid documents.
    struct stat st{};
    ASSERT_EQ(::lstat(made.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // An exact match, so the owner's own rights are checked along with the absence of others'.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }

  // A missing parent is an error and is not created; the message shows the template as it was
  // passed, X's included.
  auto missing = env.MakeUniqueDir(dir_ + "/gone", "vt_x_");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "mkdtemp " + dir_ + "/gone/vt_x_XXXXXX: no such file or directory");
}

using veltrane::testing::FakeEnv;
using veltrane::testing::Fault;

// A fault hits its kind of call on its path or below it, and nothing else.
TEST_F(EnvTest, AFaultHitsItsKindOfCallUnderItsPathOnly) {
  // The fault is armed at one path while the call works below "in"; fails says whether the two
  // should meet.
  struct Case {
    const char* name;
    Fault fault;
    const char* under;  // below dir_
    std::function<Status(Env&, const std::string& dir)> call;
    bool fails;
  };
  const auto write = [](Env& env, const std::string& dir) { return env.WriteFile(dir + "/in/a", "data"); };
  const auto atomic = [](Env& env, const std::string& dir) { return env.WriteFileAtomic(dir + "/in/a", "data"); };
  const auto mkdirs = [](Env& env, const std::string& dir) { return env.MkdirAll(dir + "/in/new/deeper"); };
  const auto private_dir = [](Env& env, const std::string& dir) { return env.MakePrivateDir(dir + "/in/p"); };
  const auto unique_dir = [](Env& env, const std::string& dir) -> Status {
    if (auto made = env.MakeUniqueDir(dir + "/in", "vt_"); !made) return std::unexpected(made.error());
    return {};
  };
  // Builds a call for one mode. It returns the first failure, from opening, Append or Commit, so
  // one table row covers a fault at any stage. The mode is captured by value because the inner
  // lambda outlives this call.
  const auto streamed = [](WritableFile::Mode mode) {
    return [mode](Env& env, const std::string& dir) -> Status {
      auto file = env.NewWritableFile(dir + "/in/a", mode);
      if (!file) return std::unexpected(file.error());
      if (auto s = (*file)->Append("data"); !s) return s;
      return (*file)->Commit();
    };
  };
  const Case cases[] = {
      {"write", Fault::kWrite, "in", write, true},
      {"write elsewhere", Fault::kWrite, "out", write, false},
      {"write, a sibling's prefix", Fault::kWrite, "i", write, false},
      {"atomic write", Fault::kWrite, "in/a", atomic, true},
      {"sync of an atomic write", Fault::kSync, "in", atomic, true},
      {"sync of a plain write", Fault::kSync, "in", write, false},
      {"piece of a streamed file", Fault::kWrite, "in", streamed(WritableFile::Mode::kDirect), true},
      {"commit of an atomic streamed file", Fault::kSync, "in", streamed(WritableFile::Mode::kAtomic), true},
      {"commit of a direct streamed file", Fault::kSync, "in", streamed(WritableFile::Mode::kDirect), false},
      {"folders", Fault::kMakeDir, "in/new", mkdirs, true},
      {"folders, a write fault", Fault::kWrite, "in", mkdirs, false},
      {"private folder", Fault::kMakeDir, "in", private_dir, true},
      {"unique folder", Fault::kMakeDir, "in", unique_dir, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty "in", so no file or folder made by the case before it can
    // change the outcome.
    ASSERT_TRUE(RemoveAll(dir_ + "/in"));
    ASSERT_TRUE(MkdirAll(dir_ + "/in"));
    // A new fake each time: in the cases that should not fail the fault is never used up, and it
    // would otherwise hit a later case.
    FakeEnv env;
    // The path need not exist yet: "in/a" and "in/new" are armed before the call makes them.
    // Matching goes by whole path parts, so "i" does not cover "in".
    env.FailNext(c.fault, dir_ + "/" + c.under);
    const Status got = c.call(env, dir_);
    EXPECT_EQ(!got.has_value(), c.fails) << (got ? "" : got.error().message());
    if (!got) {
      EXPECT_NE(got.error().message().find("磁盘空间不足"), std::string::npos) << got.error().message();
    }
  }
}

// One turn by default, as many as asked, or until cleared; a failed write leaves the first half
// of its bytes, a failed atomic write leaves the file as it was, streamed or not.
TEST_F(EnvTest, AFaultLastsItsTurnsAndLeavesWhatAFullDiskLeaves) {
  const std::string file = dir_ + "/f";
  FakeEnv env;
  ASSERT_TRUE(env.WriteFile(file, "old"));
  // Armed on the folder, which covers the file in it. The first atomic write uses up the one turn,
  // so the same write succeeds right after.
  env.FailNext(Fault::kWrite, dir_);
  EXPECT_FALSE(env.WriteFileAtomic(file, "new bytes"));
  EXPECT_EQ(ReadFile(file).value_or(""), "old");
  EXPECT_TRUE(env.WriteFileAtomic(file, "new bytes"));

  // Two turns: both 8-byte writes fail, the first seen to leave 4 bytes, and the third goes
  // through.
  env.FailNext(Fault::kWrite, dir_, ENOSPC, 2);
  EXPECT_FALSE(env.WriteFile(file, "12345678"));
  EXPECT_EQ(ReadFile(file).value_or(""), "1234");
  EXPECT_FALSE(env.WriteFile(file, "12345678"));
  EXPECT_TRUE(env.WriteFile(file, "12345678"));

  env.FailNext(Fault::kWrite, dir_);
  {
    auto direct = env.NewWritableFile(file, WritableFile::Mode::kDirect);
    ASSERT_TRUE(direct);
    // Half of the 8 bytes are written, and the old content is already gone. The turn is then
    // spent, so Commit succeeds on the short file: callers must heed Append's result.
    EXPECT_FALSE((*direct)->Append("abcdefgh"));
    EXPECT_TRUE((*direct)->Commit());
  }
  EXPECT_EQ(ReadFile(file).value_or(""), "abcd");
  for (const Fault fault : {Fault::kWrite, Fault::kSync}) {
    env.FailNext(fault, dir_);
    auto atomic = env.NewWritableFile(file, WritableFile::Mode::kAtomic);
    ASSERT_TRUE(atomic);
    const Status appended = (*atomic)->Append("new bytes");
    // The write fault stops at Append and the sync fault at Commit, which runs only if Append
    // succeeded.
    EXPECT_FALSE(appended && (*atomic)->Commit());
    // Destroys the uncommitted file before looking: the folder must then hold "f" alone, with no
    // temporary file left behind.
    atomic->reset();
    EXPECT_EQ(ReadFile(file).value_or(""), "abcd");
    EXPECT_EQ(ListDir(dir_).value_or(std::vector<std::string>{}), std::vector<std::string>{"f"});
  }

  // Another error number, with no limit on turns: each of the three tries fails, until the faults
  // are cleared.
  env.FailNext(Fault::kMakeDir, dir_, EDQUOT, FakeEnv::kUntilCleared);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(env.MkdirAll(dir_ + "/d"));
  EXPECT_TRUE(env.MkdirAll(dir_)) << "a folder that is there needs no space";
  env.ClearFaults();
  EXPECT_TRUE(env.MkdirAll(dir_ + "/d"));
}

}  // namespace
}  // namespace veltrane::common
