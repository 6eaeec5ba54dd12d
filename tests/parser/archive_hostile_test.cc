// Hostile archives through the whole import: each ends with a clear error or with the honest
// documents imported, and never writes outside the extraction folder, writes a link or a
// special bit, or puts more on disk than the caps allow.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "common/filepath.h"
#include "log/logger.h"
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
namespace fs = std::filesystem;

// An unusual name, so that finding it in /tmp or beside the scratch folder points to an escape and
// not to an unrelated file.
constexpr const char* kEvil = "veltrane-hostile-evil.txt";

// WriteArchive writes to a path, so the bytes take a detour through a scratch file before they can
// be nested as entry data.
std::string ZipBytes(const std::vector<ArchiveEntry>& entries) {
  ScratchDir dir;
  WriteArchive(dir.File("z.zip"), entries);
  return common::ReadFile(dir.File("z.zip")).value();
}

// 42.zip in small: layers of archives inside archives, which the import must not open.
void WriteNestedBomb(const std::string& path) {
  // 1 MiB of zeros, 16 times in each middle archive and 16 middle archives outside: 256 MiB if
  // every layer were opened. The outer archive itself holds 17 files, bid.txt and 16 ZIPs, which
  // is the maxFiles bound of its case.
  std::string inner = ZipBytes({{"zeros.bin", std::string(1 << 20, '\0')}});
  std::vector<ArchiveEntry> layer;
  for (int i = 0; i < 16; ++i) layer.push_back({"l" + std::to_string(i) + ".zip", inner});
  std::string middle = ZipBytes(layer);
  std::vector<ArchiveEntry> outer = {{"A/bid.txt", "bidder a offers 15000"}};
  for (int i = 0; i < 16; ++i) outer.push_back({"A/n" + std::to_string(i) + ".zip", middle});
  WriteArchive(path, outer);
}

// Totals over regular files only; folders are checked but not counted.
struct Outcome {
  std::int64_t files = 0;
  std::int64_t bytes = 0;
};

// Everything under the extraction folder is a plain file or folder without special bits.
Outcome CheckTree(const std::string& dest) {
  Outcome out;
  // The iterator does not descend into linked folders by default, and lstat reports a link as a
  // link, so a link anywhere in the tree fails the type check.
  for (const auto& e : fs::recursive_directory_iterator(dest)) {
    struct stat st;
    EXPECT_EQ(::lstat(e.path().c_str(), &st), 0) << e.path();
    EXPECT_TRUE(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) << e.path();
    EXPECT_EQ(st.st_mode & 07000, 0u) << e.path();
    if (S_ISREG(st.st_mode)) {
      ++out.files;
      out.bytes += st.st_size;
    }
  }
  return out;
}

// One row of the table. A non-empty error means that the import must fail, and then kept and
// maxFiles are not looked at.
struct HostileCase {
  const char* what;
  const char* file;  // the archive's name, whose extension the detector reads
  std::function<void(const std::string&)> write;
  ArchiveLimits limits;
  std::string error;  // how the error begins; empty when the import succeeds
  std::map<std::string, std::vector<std::string>> kept;  // bidder -> documents, on success
  std::int64_t maxFiles = -1;  // on success, files on disk at most (-1: no bound)
};

// Each case gets a fresh base folder, so whatever appears there comes from that import alone. The
// checks for escaped files run for failed and successful imports alike, before the two paths
// split.
TEST(ArchiveHostileTest, EveryCaseEndsCleanly) {
  ArchiveLimits noRatio;
  // A ratio of 2^40 is out of reach, so the total cap has to stop the archive. With entries of 8
  // MiB, 0.bin and 1.bin fit into 20 MiB and 2.bin would make 24, hence the error at A/2.bin.
  noRatio.MaxRatio = std::int64_t{1} << 40;
  noRatio.MaxTotalBytes = 20 << 20;
  const std::vector<HostileCase> cases = {
      {"nested bomb", "nested.zip", WriteNestedBomb, {}, "", {{"A", {"bid.txt"}}}, 17},
      {"overlapping entries, ratio cap", "overlap.zip",
       [](const std::string& p) { testing::WriteOverlapBomb(p, 64, 8 << 20); }, {},
       "解压ZIP文件失败: 解压文件失败 A/0.bin: 压缩比超过 200 倍", {}},
      {"overlapping entries, total cap", "overlap.zip",
       [](const std::string& p) { testing::WriteOverlapBomb(p, 64, 8 << 20); }, noRatio,
       "解压ZIP文件失败: 解压文件失败 A/2.bin: 解压总量超过 20971520 字节", {}},
      {"100,000 empty entries", "empty.zip",
       [](const std::string& p) { testing::WriteEmptyEntries(p, 100000); }, {},
       "解压ZIP文件失败: 压缩包条目过多: 超过 20000 个", {}},
      {"encrypted entry", "secret.zip",
       [](const std::string& p) {
         // The readable first entry does not save the import: one entry that cannot be decrypted
         // fails the whole archive.
         WriteArchive(p, {{"A/open.txt", "plain bid"},
                          {"A/secret.txt", "sealed bid", 0, "password"}});
       },
       {}, "解压ZIP文件失败: 解压文件失败 A/secret.txt: ", {}},
      {"links and setuid bits among documents", "mixed.zip",
       [](const std::string& p) {
         // The link is dropped and the rest imported, which leaves three files. b.txt is stored
         // with no permission bits at all and must still be readable, because its document is
         // expected to parse.
         WriteArchive(p, {{"A/a.txt", "bidder a text"},
                          {"A/passwd.txt", "/etc/passwd", S_IFLNK | 0777},
                          {"A/run.txt", "bidder a script", S_IFREG | 06755},
                          {"B/", "", S_IFDIR | 03777},
                          {"B/b.txt", "bidder b text", S_IFREG | 0}});
       },
       {}, "", {{"A", {"a.txt", "run.txt"}}, {"B", {"b.txt"}}}, 3},
      {"absolute name among documents", "absolute.zip",
       [](const std::string& p) {
         // Unlike a link, a bad name is not skipped: it refuses the archive, honest documents
         // included.
         WriteArchive(p, {{"A/a.txt", "bidder a text"}, {std::string("/tmp/") + kEvil, "absolute"}});
       },
       {}, std::string("解压ZIP文件失败: 非法文件路径: /tmp/") + kEvil, {}},
      {"RAR 5 name outside", "outside.rar",
       [](const std::string& p) {
         // Extraction goes to base/veltrane/<folder>, so three steps up lead to the parent of
         // base, the place checked below with fp::Dir.
         testing::WriteRar5(p, {{"A/a.txt", "bidder a text"},
                                {std::string("../../../") + kEvil, "outside"}});
       },
       {}, std::string("解压RAR文件失败: 非法文件路径: ../../../") + kEvil, {}},
      {"RAR 4 Unicode names, setuid bit", "names.rar",
       [](const std::string& p) {
         // The setuid file is kept as a document; CheckTree then requires that the bit is gone.
         testing::WriteRar4(p, {{"投标/甲公司.txt", "bidder text"},
                                {"B/setuid.txt", "bidder b", S_IFREG | 04755}});
       },
       {}, "", {{"投标", {"甲公司.txt"}}, {"B", {"setuid.txt"}}}, 2},
      {"RAR 5 UTF-8 names", "names5.rar",
       [](const std::string& p) {
         // The folder entry yields no document, so one file is the bound.
         testing::WriteRar5(p, {{"公司/", ""}, {"公司/乙.txt", "bidder text"}});
       },
       {}, "", {{"公司", {"乙.txt"}}}, 1},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir base;
    ScratchDir input;
    std::string archive = input.File(c.file);
    c.write(archive);
    ArchiveProcessor processor = NewArchiveProcessor(base.path(), ParseOptions{}, common::SystemClock());
    processor.SetLimits(c.limits);
    auto r = processor.Process(archive);

    std::string veltrane = fp::Join({base.path(), "veltrane"});
    std::vector<std::string> top;
    for (const auto& e : fs::directory_iterator(base.path())) top.push_back(e.path().filename());
    // A name that climbs two levels out of the extraction folder would show up here as a second
    // entry.
    EXPECT_EQ(top, std::vector<std::string>{"veltrane"});
    EXPECT_FALSE(fs::exists(fp::Join({fp::Dir(base.path()), kEvil})));
    EXPECT_FALSE(fs::exists(std::string("/tmp/") + kEvil));

    if (!c.error.empty()) {
      ASSERT_FALSE(r) << "the import should fail";
      EXPECT_EQ(r.error().message().rfind(c.error, 0), 0u) << r.error().message();
      // The partly filled extraction folder is gone before the failure returns.
      EXPECT_TRUE(fs::is_empty(veltrane));
      // r holds no value after a failure, so the checks below must not run.
      continue;
    }
    ASSERT_OK(r);
    std::map<std::string, std::vector<std::string>> names;
    for (const auto& b : r->Bidders) {
      for (const auto& d : b.Documents) {
        names[b.ID].push_back(d->Name);
        EXPECT_EQ(d->Status, document::kParseStatusDone) << d->Name << ": " << d->ErrorMsg;
      }
    }
    EXPECT_EQ(names, c.kept);
    ASSERT_FALSE(r->Bidders.empty());
    // SourcePath is the extraction folder that all bidders of one import share, so the first
    // bidder's path is enough for the check and for the cleanup.
    Outcome disk = CheckTree(r->Bidders.front().SourcePath);
    EXPECT_LE(disk.bytes, c.limits.MaxTotalBytes);
    if (c.maxFiles >= 0) {
      EXPECT_LE(disk.files, c.maxFiles);
    }
    // After a successful import the folder stays for the caller, who has to remove it.
    ArchiveProcessor::cleanup(r->Bidders.front().SourcePath);
    EXPECT_TRUE(fs::is_empty(veltrane));
  }
}

// kept.txt is missing from the expected map: an entry that is written must not cause a warning.
TEST(ArchiveHostileTest, SkippedEntriesAreLoggedWithNameAndReason) {
  ScratchDir dir;
  std::string zip = dir.File("in.zip");
  WriteArchive(zip, {{"logged/link.txt", "/etc/passwd", S_IFLNK | 0777},
                     {"logged/pipe", "", S_IFIFO | 0644},
                     {"logged/kept.txt", "text"}});
  ASSERT_TRUE(ExtractZip(zip, dir.File("dest"), {}));
  std::map<std::string, std::string> reasons;
  // The log is shared by the whole process, so entries of other tests can be among the last 50.
  // The "logged/" prefix picks out the ones caused here.
  for (const auto& e : log::GetRecentEntries(50)) {
    if (e.Category != "ARCHIVE" || e.Level != "WARN") continue;
    auto name = e.fields.find("entry");
    auto reason = e.fields.find("reason");
    if (name != e.fields.end() && reason != e.fields.end() &&
        name->second.ToString().rfind("logged/", 0) == 0) {
      reasons[name->second.ToString()] = reason->second.ToString();
    }
  }
  std::map<std::string, std::string> want = {{"logged/link.txt", "符号链接"},
                                               {"logged/pipe", "命名管道"}};
  EXPECT_EQ(reasons, want);
}

TEST(ArchiveHostileTest, RarRatioIsMeasuredOnTheBytesConsumed) {
  ScratchDir dir;
  std::string rar = dir.File("in.rar");
  // Stored data: what is written matches what is read from the archive, ratio about 1.
  testing::WriteRar5(rar, {{"big.bin", std::string(3 << 20, 'x')}});
  ArchiveLimits limits;
  // With no floor the ratio counts from the start, so the small limits below take effect. 3 MiB
  // written for about 3 MiB read stays within 1 but exceeds 0, which shows that the first success
  // was not due to a check left out.
  limits.RatioFloor = 0;
  limits.MaxRatio = 1;
  EXPECT_TRUE(ExtractRar(rar, dir.File("ok"), limits));
  limits.MaxRatio = 0;
  auto s = ExtractRar(rar, dir.File("over"), limits);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "解压文件失败 big.bin: 压缩比超过 0 倍");
}

}  // namespace
}  // namespace veltrane::parser
