// The path and descriptor calls: what they report for files, folders, links and missing paths.
#include "common/file.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "testing/result_matchers.h"
#include "testing/scratch_test.h"

namespace veltrane::common {
namespace {

// A folder holding a 5-byte file, a subfolder, a link to the file and a dangling link.
class FileTest : public testing::ScratchTest {
 protected:
  // The base SetUp runs first, since P builds its paths from dir_. A failed step ends SetUp by
  // ASSERT, and GoogleTest then skips the test body.
  void SetUp() override {
    ScratchTest::SetUp();
    ASSERT_TRUE(WriteFile(P("file"), "hello"));
    ASSERT_TRUE(MkdirAll(P("dir")));
    ASSERT_EQ(::symlink(P("file").c_str(), P("link").c_str()), 0);
    // symlink does not check its target, so this succeeds although "gone" is never made; following
    // the link then finds nothing.
    ASSERT_EQ(::symlink(P("gone").c_str(), P("dangling").c_str()), 0);
  }
  // Joins without cleaning, so a name such as "dir/../link" reaches the call under test as
  // written.
  std::string P(const std::string& name) const { return dir_ + "/" + name; }
};

// The error's text, or "" on success.
template <typename T>
std::string Text(const std::expected<T, Error>& r) {
  // Comparing this text with an expected string checks success and wording together, and a
  // mismatch prints the message itself.
  return r ? "" : r.error().message();
}

TEST_F(FileTest, StatAndLstatTellKindsAndFailures) {
  struct Case {
    std::string name;
    std::optional<FileKind> stat_kind, lstat_kind;  // nullopt: the call fails
    std::string reason;                             // of the failure
  };
  // "file/child" has a regular file where a folder must be, so the system reports ENOTDIR; a plain
  // missing name gives ENOENT.
  const Case cases[] = {
      {"file", FileKind::kRegular, FileKind::kRegular, ""},
      {"dir", FileKind::kDirectory, FileKind::kDirectory, ""},
      {"link", FileKind::kRegular, FileKind::kSymlink, ""},
      {"dangling", std::nullopt, FileKind::kSymlink, "no such file or directory"},
      {"missing", std::nullopt, std::nullopt, "no such file or directory"},
      {"file/child", std::nullopt, std::nullopt, "not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = P(c.name);
    // Each row goes through both calls. For "dangling", Stat follows the link and fails, while
    // Lstat describes the link itself and succeeds.
    for (const bool follow : {true, false}) {
      const auto info = follow ? Stat(path) : Lstat(path);
      const auto want = follow ? c.stat_kind : c.lstat_kind;
      if (!want) {
        EXPECT_EQ(Text(info), std::string(follow ? "stat " : "lstat ") + path + ": " + c.reason);
        // A failed result holds no value, so the kind check below must not be reached.
        continue;
      }
      ASSERT_OK(info);
      EXPECT_EQ(info->kind, *want);
    }
  }
  EXPECT_TRUE(Stat(P("missing")).error().Is(ErrorCode::kNotFound));
  // Stat follows the link, so the size is the 5 bytes of "hello" and not the length of the link's
  // target path.
  const auto file = Stat(P("link"));
  EXPECT_EQ(file->size, 5);
  // The system call supplies the reference time. Nanoseconds are compared too, so a Stat that kept
  // whole seconds only would not match a time with a fraction.
  struct stat st{};
  ASSERT_EQ(::stat(P("file").c_str(), &st), 0);
  EXPECT_EQ(file->modified, Time::FromUnix(st.st_mtim.tv_sec, static_cast<std::int32_t>(st.st_mtim.tv_nsec)));
}

TEST_F(FileTest, RemoveFileMakeDirAndRename) {
  struct Case {
    std::string what;
    Status result;
    std::string error;  // "" when it succeeds
    // Set only on rows that fail, because reading error() from a successful result is undefined.
    std::optional<ErrorCode> code = std::nullopt;
  };
  // The calls run here, in row order, while the array is being built; the loop below only compares
  // the stored results. Order matters: "file" is removed in the first row, so "link" already
  // dangles when the last row renames it. The folder row shows that kSucceed excuses a missing
  // path and no other failure.
  const Case cases[] = {
      {"remove a file", RemoveFile(P("file"), IfMissing::kFail), ""},
      {"remove a missing file", RemoveFile(P("missing"), IfMissing::kFail),
       "remove " + P("missing") + ": no such file or directory", ErrorCode::kNotFound},
      {"remove a missing file, allowed", RemoveFile(P("missing"), IfMissing::kSucceed), ""},
      {"remove a dangling link", RemoveFile(P("dangling"), IfMissing::kFail), ""},
      {"remove a folder", RemoveFile(P("dir"), IfMissing::kSucceed), "remove " + P("dir") + ": is a directory"},
      {"make a folder", MakeDir(P("new")), ""},
      {"make an existing folder", MakeDir(P("dir")), "mkdir " + P("dir") + ": file exists",
       ErrorCode::kAlreadyExists},
      {"make a folder in a missing one", MakeDir(P("missing/new")),
       "mkdir " + P("missing/new") + ": no such file or directory", ErrorCode::kNotFound},
      {"rename a missing file", Rename(P("missing"), P("to")), "rename " + P("to") + ": no such file or directory"},
      {"rename the link", Rename(P("link"), P("moved")), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Text(c.result), c.error);
    if (c.code) {
      EXPECT_TRUE(c.result.error().Is(*c.code));
    }
  }
  EXPECT_FALSE(PathExists(P("file")));
  EXPECT_FALSE(PathExists(P("dangling")));
  EXPECT_TRUE(IsDirectory(P("dir")));
  EXPECT_TRUE(IsDirectory(P("new")));
  // Lstat is needed, since the moved link's target was removed above and Stat would fail.
  EXPECT_EQ(Lstat(P("moved"))->kind, FileKind::kSymlink);
}

TEST_F(FileTest, ListDirGivesSortedNames) {
  ASSERT_TRUE(WriteFile(P("dir/b"), ""));
  ASSERT_TRUE(WriteFile(P("dir/.hidden"), ""));
  ASSERT_TRUE(MkdirAll(P("dir/a")));
  // Names sort by byte, so '.' (0x2e) comes before 'a' (0x61). Hidden names are listed, but "."
  // and ".." are not.
  EXPECT_EQ(*ListDir(P("dir")), (std::vector<std::string>{".hidden", "a", "b"}));
  // The children of "dir" are absent because the listing does not descend, and the dangling link
  // is listed like any other name.
  EXPECT_EQ(*ListDir(dir_), (std::vector<std::string>{"dangling", "dir", "file", "link"}));
  EXPECT_EQ(Text(ListDir(P("missing"))), "open " + P("missing") + ": no such file or directory");
  EXPECT_TRUE(ListDir(P("missing")).error().Is(ErrorCode::kNotFound));
  EXPECT_EQ(Text(ListDir(P("file"))), "open " + P("file") + ": not a directory");
}

TEST_F(FileTest, AccessChecksAndRealPath) {
  ASSERT_TRUE(WriteFile(P("tool"), "#!/bin/sh\n", 0755));
  struct Case {
    std::string name;
    bool executable, readable;
  };
  // Root may read anything but runs only what has an execute bit.
  const Case cases[] = {
      {"tool", true, true}, {"file", false, true}, {"link", false, true}, {"dangling", false, false},
      {"missing", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CanExecute(P(c.name)), c.executable);
    EXPECT_EQ(CanRead(P(c.name)), c.readable);
  }
  // The scratch folder's own path may pass through a link, so the expected path starts from its
  // resolved form.
  const auto real_base = RealPath(dir_);
  ASSERT_TRUE(real_base);
  EXPECT_EQ(*RealPath(P("dir/../link")), *real_base + "/file");
  EXPECT_EQ(Text(RealPath(P("dangling"))), "realpath " + P("dangling") + ": no such file or directory");
}

TEST_F(FileTest, OpenFlagsRefuseWhatTheyMust) {
  struct Case {
    std::string name;
    unsigned flags;
    std::string reason;  // "" when the open succeeds
  };
  // Refusing to follow a link is reported as ELOOP, hence the wording about too many levels. The
  // "dangling" row adds kCreate, where an open that followed the link would make "gone".
  const Case cases[] = {
      {"file", File::kReadOnly, ""},
      {"missing", File::kReadOnly, "no such file or directory"},
      {"link", File::kNoFollow, "too many levels of symbolic links"},
      {"dangling", File::kReadWrite | File::kCreate | File::kNoFollow, "too many levels of symbolic links"},
      {"dir", File::kDirectory | File::kNoFollow, ""},
      {"file", File::kDirectory, "not a directory"},
      {"fresh", File::kReadWrite | File::kCreate | File::kNoFollow, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The mode matters only when a file is created, which here is the "fresh" row.
    const auto f = File::Open(P(c.name), c.flags, 0600);
    EXPECT_EQ(Text(f), c.reason.empty() ? "" : "open " + P(c.name) + ": " + c.reason);
  }
  EXPECT_FALSE(PathExists(P("gone")));  // the dangling link's target was not made
  EXPECT_EQ(File::Open(P("dir"), File::kDirectory)->Info()->kind, FileKind::kDirectory);
}

TEST_F(FileTest, WrittenFileReadsBackAfterSyncAndClose) {
  auto f = File::CreateUnique(P(".out.tmp-XXXXXX"));
  ASSERT_OK(f);
  // The X's are a template to be filled in, so path() must differ from what was passed.
  EXPECT_NE(f->path(), P(".out.tmp-XXXXXX"));
  ASSERT_TRUE(f->Write("abc"));
  ASSERT_TRUE(f->Chmod(0644));
  ASSERT_TRUE(f->Sync());
  EXPECT_EQ(f->Info()->size, 3);
  ASSERT_TRUE(f->Close());
  EXPECT_FALSE(f->is_open());
  // path() stays usable after Close, which lets the file be reopened by name.
  EXPECT_EQ(*ReadFile(f->path()), "abc");
  EXPECT_EQ(Stat(f->path())->kind, FileKind::kRegular);

  auto in = File::Open(f->path(), File::kReadOnly);
  char buf[8];
  // The buffer has room for 8 bytes and the file holds 3, so the first read is short and the next
  // returns 0 for the end.
  EXPECT_EQ(*in->Read(buf, sizeof buf), 3u);
  EXPECT_EQ(*in->Read(buf, sizeof buf), 0u);
  EXPECT_EQ(Text(in->Write("x")), "write " + f->path() + ": bad file descriptor");
  // rfind from position 0 is a starts-with test; the rest of the message is left unchecked.
  EXPECT_EQ(Text(File::CreateUnique(P("missing/XXXXXX"))).rfind("open " + P("missing/"), 0), 0u);
}

// Log files are appended to by several writers, and probes read a file's end without moving on.
TEST_F(FileTest, AppendWritesGoToTheEndAndPositionedReadsLeaveThePlace) {
  auto w = File::Open(P("file"), File::kWriteOnly | File::kAppend);
  ASSERT_OK(w);
  ASSERT_TRUE(w->Write("!"));
  char buf[8];
  EXPECT_EQ(Text(w->Read(buf, sizeof buf)), "read " + P("file") + ": bad file descriptor");
  ASSERT_TRUE(w->Close());
  EXPECT_EQ(*ReadFile(P("file")), "hello!");

  auto in = File::Open(P("file"), File::kReadOnly);
  ASSERT_OK(in);
  // The arguments are buffer, count and offset: 3 bytes from offset 3 of the 6-byte "hello!" are
  // "lo!".
  EXPECT_EQ(*in->ReadAt(buf, 3, 3), 3u);
  EXPECT_EQ(std::string(buf, 3), "lo!");
  EXPECT_EQ(*in->ReadAt(buf, 3, 6), 0u);  // at the end
  EXPECT_EQ(*in->Read(buf, 2), 2u);       // the position is where it was
  EXPECT_EQ(std::string(buf, 2), "he");
}

TEST_F(FileTest, LockIsHeldUntilItsDescriptorCloses) {
  auto holder = File::Open(P("dir"), File::kDirectory);
  // A second, separate open of the same folder: the lock must keep the two descriptors apart even
  // within one process.
  auto other = File::Open(P("dir"), File::kDirectory);
  ASSERT_TRUE(holder && other);
  ASSERT_TRUE(holder->Lock());
  // The result has two layers: the outer says whether the call worked, the inner bool whether the
  // lock was taken. A busy lock is therefore a success holding false.
  const auto busy = other->TryLock();
  ASSERT_TRUE(busy);
  EXPECT_FALSE(*busy);
  ASSERT_TRUE(holder->Close());
  const auto free = other->TryLock();
  ASSERT_TRUE(free);
  EXPECT_TRUE(*free);
}

// A writer that dies before it is done leaves nothing in the folder; one that finishes replaces
// the old file in one step, and code that opens by name reaches the unnamed file meanwhile.
TEST_F(FileTest, AnUnpublishedFileIsNamedOnlyWhenWhole) {
  ASSERT_TRUE(MkdirAll(P("out")));
  // The child must leave through _exit; returning would run the rest of the test, and the
  // fixture's teardown, a second time. Status 2 tells the parent that the write itself failed, so
  // an empty folder cannot pass for that reason.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto file = File::CreateUnpublished(P("out"), "report.html");
    if (!file || !file->Write("<html>half")) ::_exit(2);
    ::_exit(0);  // killed before it is done: no destructors, no clean-up
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto names = ListDir(P("out"));
  ASSERT_TRUE(names);
  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(names->empty()) << names->front();

  ASSERT_TRUE(WriteFile(P("out/report.html"), "old"));
  auto file = File::CreateUnpublished(P("out"), "report.html");
  ASSERT_TRUE(file) << Text(file);
  ASSERT_TRUE(file->Write("new "));
  // This writes from the start of the same unnamed file, so the 5 bytes of "whole" cover the 4 of
  // "new ".
  ASSERT_TRUE(WriteFile(file->open_path(), "whole"));  // through a second descriptor, by name
  EXPECT_EQ(*ReadFile(P("out/report.html")), "old");
  ASSERT_TRUE(file->PublishAs(P("out/report.html"))) << "publish";
  ASSERT_TRUE(file->Close());
  EXPECT_EQ(*ReadFile(P("out/report.html")), "whole");
  names = ListDir(P("out"));
  ASSERT_TRUE(names);
  // Publishing replaced the old entry and left no temporary name beside it.
  EXPECT_EQ(*names, std::vector<std::string>{"report.html"});
}

}  // namespace
}  // namespace veltrane::common
