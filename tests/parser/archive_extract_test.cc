/*
 * Runs ExtractZip and ExtractRar on archives built on the spot, then checks both the returned
 * error text and what is on disk. The ZIP tests share a fixture that packs entries in one scratch
 * folder and extracts into a dest folder inside a second one, so a name that climbs out of dest
 * would land beside it, where a test can look. The RAR test rewrites one archive file step by step
 * and reuses its dest. Messages are compared in full, or by prefix where a further reason follows
 * the colon.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/file_util.h"
#include "common/filepath.h"
#include "parser/archive/archive_processor.h"
#include "testing/archive_builder.h"
#include "testing/result_matchers.h"
#include "testing/scratch_dir.h"

namespace veltrane::parser {
namespace {

using testing::ArchiveEntry;
using testing::ScratchDir;
using testing::WriteArchive;
namespace fp = common::filepath;

class ExtractZipTest : public ::testing::Test {
 protected:
  // Packs the entries into in.zip and extracts that file with the given limits. Repeated calls
  // within one test reuse both the archive path and dest, so files from an earlier call may still
  // lie there.
  common::Result<std::vector<RenamedEntry>> Extract(const std::vector<ArchiveEntry>& entries,
                                                    const ArchiveLimits& limits = {}) {
    std::string path = input.File("in.zip");
    WriteArchive(path, entries);
    return ExtractZip(path, dest(), limits);
  }
  std::string dest() const { return out.File("dest"); }

  ScratchDir input;
  ScratchDir out;
};

// Each name is refused because it leads above dest, resolves to dest itself ("./", "sub/..",
// "a/../"), or starts like an absolute or drive path, with either slash.
TEST_F(ExtractZipTest, NamesThatLeaveOrHitTheDestinationFail) {
  for (std::string name : {"../x.txt", "a/../../x.txt", "./", "sub/..", "a/../", "/x.txt",
                           "/tmp/bid/a.docx", "\\tmp\\a.docx", "C:/bids/a.docx", "c:x.txt"}) {
    SCOPED_TRACE(name);
    auto s = Extract({{"ok.txt", "kept"}, {name, "data"}});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "非法文件路径: " + name);
    // dest is out/dest, so "../x.txt" and "a/../../x.txt" would both end up as out/x.txt.
    EXPECT_FALSE(common::PathExists(out.File("x.txt")));
  }
}

// On POSIX a backslash is an ordinary character, so "..\\..\\win.txt" is one file name and climbs
// nowhere. A colon is refused as a drive prefix at the start of the whole name, but not inside a
// later component.
TEST_F(ExtractZipTest, BackslashAndColonInsideANameStayInside) {
  ASSERT_TRUE(Extract({{"..\\..\\win.txt", "b"}, {"A/c:d.txt", "c"}}));
  EXPECT_TRUE(common::PathExists(fp::Join({dest(), "..\\..\\win.txt"})));
  EXPECT_TRUE(common::PathExists(fp::Join({dest(), "A", "c:d.txt"})));
}

// The special bits are setuid 04000, setgid 02000 and sticky 01000, which the mask 07000 covers
// together: 06755 carries the first two, 01777 the last. A skipped entry must not stop the entries
// after it.
TEST_F(ExtractZipTest, LinksAndDevicesAreNotWrittenAndSpecialBitsDropped) {
  auto s = Extract({{"A/link.txt", "/etc/passwd", S_IFLNK | 0777},
                    {"A/fifo", "", S_IFIFO | 0644},
                    {"A/tool.sh", "#!/bin/sh\n", S_IFREG | 06755},
                    {"A/dir/", "", S_IFDIR | 01777},
                    {"A/dir/after.txt", "still imported"}});
  ASSERT_OK(s);
  struct stat st;
  // lstat looks at the name itself without following it, so a failure proves that not even a link
  // was created there.
  EXPECT_NE(::lstat(fp::Join({dest(), "A", "link.txt"}).c_str(), &st), 0);
  EXPECT_NE(::lstat(fp::Join({dest(), "A", "fifo"}).c_str(), &st), 0);
  ASSERT_EQ(::lstat(fp::Join({dest(), "A", "tool.sh"}).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07000, 0u);
  ASSERT_EQ(::lstat(fp::Join({dest(), "A", "dir"}).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07000, 0u);
  EXPECT_TRUE(common::PathExists(fp::Join({dest(), "A", "dir", "after.txt"})));
}

// Each case goes just over one cap and expects the message of that cap, with the entry named where
// one entry is to blame.
TEST_F(ExtractZipTest, CapsEndABombWithAClearError) {
  // Deflate shrinks 4 MiB of zeros to a few KB, roughly 1000 to 1, far over the ratio of 200.
  const std::string zeros(4 << 20, '\0');
  struct Case {
    const char* what;
    std::vector<ArchiveEntry> entries;
    ArchiveLimits limits;
    std::string message;
  };
  ArchiveLimits fewEntries;
  fewEntries.MaxEntries = 3;
  ArchiveLimits smallEntry;
  smallEntry.MaxEntryBytes = 100;
  ArchiveLimits smallTotal;
  // a.txt uses 100 of the 150 bytes; b.txt would bring the total to 200, so the error names b.txt
  // although its own size is allowed.
  smallTotal.MaxTotalBytes = 150;
  std::vector<ArchiveEntry> many;
  for (int i = 0; i < 5; ++i) many.push_back({"e" + std::to_string(i) + ".txt", "x"});
  std::vector<Case> cases = {
      {"entry count", many, fewEntries, "压缩包条目过多: 超过 3 个"},
      {"one entry", {{"a.txt", std::string(101, 'a')}}, smallEntry,
       "解压文件失败 a.txt: 单个文件解压后超过 100 字节"},
      {"all entries", {{"a.txt", std::string(100, 'a')}, {"b.txt", std::string(100, 'b')}},
       smallTotal, "解压文件失败 b.txt: 解压总量超过 150 字节"},
      {"ratio", {{"zeros.bin", zeros}}, {}, "解压文件失败 zeros.bin: 压缩比超过 200 倍"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = Extract(c.entries, c.limits);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), c.message);
  }
  // Under the default caps the same small entry passes: the ratio is not checked below the floor.
  EXPECT_TRUE(Extract({{"a.txt", std::string(101, 'a')}}));
}

TEST_F(ExtractZipTest, DamagedEntryDataFails) {
  std::string path = input.File("in.zip");
  std::string body(4096, 'q');
  WriteArchive(path, {{"a.txt", body}});
  auto bytes = common::ReadFile(path);
  ASSERT_TRUE(bytes);
  // Corrupt the compressed stream just after the local header (30 bytes + name).
  for (std::size_t i = 30 + 5; i < 30 + 5 + 8 && i < bytes->size(); ++i) (*bytes)[i] ^= 0x5A;
  testing::WriteBytes(path, *bytes);
  auto s = ExtractZip(path, dest(), {});
  ASSERT_FALSE(s);
  // rfind with position 0 matches only at the start, which makes it a prefix test; the reason
  // after the colon is left open.
  EXPECT_EQ(s.error().message().rfind("解压文件失败 a.txt: ", 0), 0u) << s.error().message();
}

}  // namespace
}  // namespace veltrane::parser

namespace veltrane::parser {
namespace {

TEST(ExtractRarTest, WritesPlainFilesInsideAndRejectsEscapes) {
  ScratchDir dir;
  std::string rar = dir.File("in.rar");
  std::string dest = dir.File("dest");
  // The setuid script must arrive as a plain file without its special bits, and the link must be
  // left out without failing the archive.
  testing::WriteRar4(rar, {{"A/", ""},
                           {"A/a.txt", "stored text"},
                           {"A/tool.sh", "#!/bin/sh\n", S_IFREG | 06755},
                           {"A/link", "/etc/passwd", S_IFLNK | 0777}});
  auto s = ExtractRar(rar, dest, {});
  ASSERT_OK(s);
  EXPECT_EQ(common::ReadFile(fp::Join({dest, "A", "a.txt"})).value_or(""), "stored text");
  struct stat st;
  ASSERT_EQ(::lstat(fp::Join({dest, "A", "tool.sh"}).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07000, 0u);
  EXPECT_NE(::lstat(fp::Join({dest, "A", "link"}).c_str(), &st), 0);

  for (std::string name : {"../evil.txt", "/tmp/bid/evil.txt"}) {
    testing::WriteRar4(rar, {{name, "outside"}});
    s = ExtractRar(rar, dest, {});
    ASSERT_FALSE(s) << name;
    EXPECT_EQ(s.error().message(), "非法文件路径: " + name);
    EXPECT_FALSE(common::PathExists(dir.File("evil.txt")));
    // An absolute name must be refused, not re-rooted: dest/tmp would exist if the leading slash
    // were merely stripped.
    EXPECT_FALSE(common::PathExists(fp::Join({dest, "tmp"})));
  }

  ArchiveLimits small;
  // "more than five" is 14 bytes, so this one entry breaks the cap of 5.
  small.MaxEntryBytes = 5;
  testing::WriteRar4(rar, {{"big.txt", "more than five"}});
  s = ExtractRar(rar, dest, small);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "解压文件失败 big.txt: 单个文件解压后超过 5 字节");

  // Cut inside the first file header: the archive opens, its next entry cannot be read.
  testing::WriteRar4(rar, {{"a.txt", "text"}});
  auto bytes = common::ReadFile(rar);
  ASSERT_TRUE(bytes);
  // 7 bytes of signature, 13 of main header, then 12 of the 37 bytes (32 + 5 for the name) that
  // the file header of a.txt needs.
  testing::WriteBytes(rar, bytes->substr(0, 7 + 13 + 12));
  s = ExtractRar(rar, dest, {});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message().rfind("读取RAR文件失败: ", 0), 0u) << s.error().message();

  // No main header follows the signature, so the failure comes from opening the archive and
  // carries a different prefix from the cut header above.
  testing::WriteBytes(rar, "Rar!\x1a\x07\x00");
  s = ExtractRar(rar, dest, {});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message().rfind("打开RAR文件失败: ", 0), 0u) << s.error().message();
}

}  // namespace
}  // namespace veltrane::parser
