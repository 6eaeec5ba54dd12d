// Errors, identifiers, digests and file helpers.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "common/error.h"
#include "common/file_util.h"
#include "common/hash.h"
#include "common/id.h"
#include "testing/scratch_dir.h"

namespace veltrane::common {
namespace {

// Wrap puts its text and ": " before the cause's message. It is given no code of its own, so Is
// must find kNotFound through the cause.
TEST(ErrorTest, WrapKeepsTheChainAndIdentity) {
  const Error cause("项目不存在: p1", ErrorCode::kNotFound);
  const Error wrapped = Error::Wrap("删除项目失败", cause);
  EXPECT_EQ(wrapped.message(), "删除项目失败: 项目不存在: p1");
  EXPECT_TRUE(wrapped.Is(ErrorCode::kNotFound));
  EXPECT_FALSE(wrapped.Is(ErrorCode::kCancelled));
  ASSERT_NE(wrapped.cause(), nullptr);
  EXPECT_EQ(wrapped.cause()->message(), "项目不存在: p1");
}

// "<operation> <path>: <reason in lower case>", and the reason's kind is kept.
TEST(ErrorTest, OsErrorsReadOperationPathAndReason) {
  const Error e = OsError("mkdir", "/x/y", EACCES);
  EXPECT_EQ(e.message(), "mkdir /x/y: permission denied");
  EXPECT_TRUE(e.Is(ErrorCode::kPermissionDenied));
  EXPECT_TRUE(OsError("open", "f", ENOENT).Is(ErrorCode::kNotFound));
}

TEST(IdTest, TimeIdsStrictlyIncreaseAcrossThreads) {
  // One vector per thread, so the threads need no lock here; they are read only after the joins.
  std::vector<std::int64_t> seen[4];
  std::vector<std::thread> threads;
  for (auto& out : seen) {
    threads.emplace_back([&out] {
      for (int i = 0; i < 5000; ++i) out.push_back(UniqueUnixNano());
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::int64_t> all;
  for (const auto& out : seen) {
    for (std::size_t i = 1; i < out.size(); ++i) ASSERT_LT(out[i - 1], out[i]);
    all.insert(out.begin(), out.end());
  }
  // 4 threads times 5000 calls: a set drops duplicates, so 20000 entries mean no two threads were
  // given the same value.
  EXPECT_EQ(all.size(), 20000u);
  EXPECT_EQ(NewTimeId("doc").rfind("doc_", 0), 0u);
}

// Record identifiers carry a random part after the time, so that two made at the same time in
// two runs differ; identifiers stored before it are still taken for what they are.
TEST(IdTest, RecordIdsCarryARandomPartAndOldFormsStayValid) {
  const std::string a = NewRecordId("doc"), b = NewRecordId("doc");
  EXPECT_NE(a, b);
  // Comparing from the last '_' leaves the time out, since differing times alone would satisfy the
  // check above.
  EXPECT_NE(a.substr(a.rfind('_')), b.substr(b.rfind('_')));
  struct Case {
    std::string id;
    bool valid;
  };
  // The random part may be absent, as in the second row, but once its '_' is there it must be
  // exactly 12 lower-case hex digits: 11 digits, upper case or nothing fail. The last row shows
  // that trailing text is refused too, which keeps path steps out of an identifier.
  const Case cases[] = {
      {a, true},
      {"doc_1734250000123456789", true},
      {"doc_1734250000123456789_0123456789ab", true},
      {"doc_1734250000123456789_0123456789AB", false},
      {"doc_1734250000123456789_0123456789a", false},
      {"doc_1734250000123456789_", false},
      {"doc__0123456789ab", false},
      {"proj_1734250000123456789_0123456789ab", false},
      {"doc_1734250000123456789_0123456789ab/..", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsRecordId(c.id, "doc"), c.valid) << c.id;
  EXPECT_TRUE(std::regex_match(a, std::regex("doc_[0-9]{1,19}_[0-9a-f]{12}"))) << a;
}

TEST(IdTest, UuidV4Form) {
  const std::string u = NewUuidV4();
  ASSERT_EQ(u.size(), 36u);
  EXPECT_EQ(u[8], '-');
  // In the 36-character form, index 14 holds the version digit and index 19 the variant, whose top
  // bits 10 allow only 8, 9, a or b.
  EXPECT_EQ(u[14], '4');
  EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos);
  EXPECT_NE(NewUuidV4(), u);
  // The argument counts bytes, and each byte gives two digits.
  EXPECT_EQ(RandomHex(6).size(), 12u);
}

TEST(HashTest, KnownDigests) {
  EXPECT_EQ(Md5Hex("doc_1_para_0"), "de6ec69d7f69bbf3d68be75373a40de1");
  // Empty input is valid and has a digest of its own.
  EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(FileUtilTest, MkdirAllWriteReadRemove) {
  const veltrane::testing::ScratchDir scratch("fileutil");
  const std::string& base = scratch.path();
  const std::string deep = base + "/a/b/c";
  ASSERT_TRUE(MkdirAll(deep));
  ASSERT_TRUE(MkdirAll(deep));  // an existing folder is fine
  const std::string file = deep + "/f.txt";
  ASSERT_TRUE(WriteFile(file, "hello"));
  EXPECT_EQ(*ReadFile(file), "hello");
  ASSERT_TRUE(WriteFileAtomic(file, "again", 0600));
  EXPECT_EQ(*ReadFile(file), "again");
  struct stat st{};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The mask drops the file type bits. The mode must be the one passed to WriteFileAtomic, even
  // though the file already existed.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto on_file = MkdirAll(file + "/sub");
  ASSERT_FALSE(on_file);
  // The message names the file that blocks the way, not the longer path that was asked for.
  EXPECT_EQ(on_file.error().message(), "mkdir " + file + ": not a directory");
  EXPECT_TRUE(ReadFile(base + "/missing").error().Is(ErrorCode::kNotFound));
  // This removes the scratch folder itself, so it has to come after the other checks.
  ASSERT_TRUE(RemoveAll(base));
  EXPECT_FALSE(PathExists(base));
  EXPECT_TRUE(RemoveAll(base));  // a missing path succeeds
}

}  // namespace
}  // namespace veltrane::common
