/*
 * Drives ArchiveProcessor from an archive on disk to documents grouped by bidder, and checks
 * grouping, counts, errors and the life of the extraction folder. The fixture registers a fake
 * reader for DOCX and PDF, so a few signature bytes can stand for such files, while text files go
 * through the processor's own reader and keep real content. An import unpacks into a folder under
 * base/veltrane: after a failure that folder must be gone, after a success it stays until cleanup
 * is called. Documents come in the sorted order of the folder walk, which the tests rely on when
 * they use an index.
 */
#include "parser/archive/archive_processor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <map>

#include "common/file_util.h"
#include "common/filepath.h"
#include "testing/archive_builder.h"
#include "testing/result_matchers.h"
#include "testing/scratch_dir.h"

namespace veltrane::parser {
namespace {

using testing::ArchiveEntry;
using testing::ScratchDir;
using testing::WriteArchive;
namespace fp = common::filepath;

// A ZIP signature with filler behind it: enough for type detection, by which a .docx name makes it
// DOCX, but not an archive that can be opened.
const std::string kPk = std::string("PK\x03\x04", 4) + std::string(16, '\x01');
const std::string kPdf = std::string("%PDF-1.4\n\x01\x02", 11);
// The 8-byte signature of OLE compound files, the container of old .doc files, plus filler.
const std::string kOle = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(8, '\x02');

// Stands in for a real reader: succeeds unless the file name contains "BAD".
class FakeParser : public Parser {
 public:
  common::Result<document::Document> Parse(const std::string& path) override {
    // The search covers the whole path and is case-sensitive, so "BAD" in a folder name would make
    // the file fail as well.
    if (path.find("BAD") != std::string::npos) return common::Fail("broken file");
    document::Document doc;
    doc.Name = fp::Base(path);
    doc.Path = path;
    doc.Format = "fake";
    doc.Status = document::kParseStatusDone;
    return doc;
  }
  // Reports success without calling the handler.
  common::Status ParseStream(const std::string&, const ChunkHandler&) override { return {}; }
  common::Result<document::Document> ParseWithOptions(const std::string& path,
                                                      const ParseOptions&) override {
    return Parse(path);
  }
  std::vector<std::string> SupportedFormats() const override { return {"docx"}; }
  // Names docx alone, though the fixture registers the class for PDF too; y.pdf is still imported,
  // so the registered type decides which reader is used.
  bool Supports(const std::string& f) const override { return f == "docx"; }
};

class ArchiveProcessorTest : public ::testing::Test {
 protected:
  ArchiveProcessorTest() : processor(NewArchiveProcessor(base.path(), ParseOptions{}, common::SystemClock())) {
    processor.RegisterParser(kFileTypeDocx, std::make_shared<FakeParser>());
    processor.RegisterParser(kFileTypePdf, std::make_shared<FakeParser>());
  }

  // The archive's name matters: the extraction folder is expected to start with "bids_".
  common::Result<ArchiveResult> Run(const std::vector<ArchiveEntry>& entries) {
    std::string path = input.File("bids.zip");
    WriteArchive(path, entries);
    return processor.Process(path);
  }

  // Names of each bidder's documents, by bidder.
  static std::map<std::string, std::vector<std::string>> Names(const ArchiveResult& r) {
    // A bidder gets a key only through a document, so one without documents would not show up
    // here.
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& b : r.Bidders) {
      for (const auto& d : b.Documents) out[b.ID].push_back(d->Name);
    }
    return out;
  }

  // base must be declared before processor: members are built in this order, and the constructor
  // passes base.path() to the processor.
  ScratchDir base;
  ScratchDir input;
  ArchiveProcessor processor;
};

// Seven entries give four documents: the nested ZIP, the empty text file and the picture are left
// out and not counted as errors, and C, which holds nothing else, is no bidder. A file at the root
// goes to "default".
TEST_F(ArchiveProcessorTest, GroupsByTopFolderInSortedWalkOrder) {
  auto r = Run({{"B/z.txt", "bidder b text"},
                {"A/x.docx", kPk},
                {"A/sub/y.pdf", kPdf},
                {"A/nested.zip", kPk},
                {"A/empty.txt", ""},
                {"C/picture.png", "\x89PNG\r\n\x1a\n"},
                {"readme.txt", "read me first"}});
  ASSERT_OK(r);
  // y.pdf comes first because the walk sorts "sub" before "x.docx".
  std::map<std::string, std::vector<std::string>> want = {
      {"A", {"y.pdf", "x.docx"}}, {"B", {"z.txt"}}, {"default", {"readme.txt"}}};
  EXPECT_EQ(Names(*r), want);
  EXPECT_EQ(r->TotalFiles, 4);
  EXPECT_EQ(r->SuccessCount, 4);
  EXPECT_EQ(r->ErrorCount, 0);
  ASSERT_EQ(r->Documents.size(), 4u);
  for (const auto& b : r->Bidders) {
    EXPECT_EQ(b.Name, b.ID);
    EXPECT_FALSE(b.IsMerged);
    for (const auto& d : b.Documents) {
      EXPECT_EQ(d->BidderID, b.ID);
      EXPECT_EQ(d->Path.rfind(b.SourcePath + "/", 0), 0u) << d->Path;
      EXPECT_TRUE(common::ReadFile(d->Path)) << "readable after the import: " << d->Path;
    }
  }
  const std::string folder = r->Bidders[0].SourcePath;
  // One folder per import, directly under base/veltrane, whichever bidder is asked.
  EXPECT_EQ(fp::Dir(folder), fp::Join({base.path(), "veltrane"}));
  EXPECT_EQ(fp::Base(folder).rfind("bids_", 0), 0u) << folder;
  struct stat st;
  ASSERT_EQ(::stat(fp::Dir(folder).c_str(), &st), 0);
  // 077 covers all rights of group and others; none may be set.
  EXPECT_EQ(st.st_mode & 077, 0u) << "the shared base folder is private";
  ArchiveProcessor::cleanup(folder);
  EXPECT_FALSE(common::PathExists(folder)) << "removed before cleanup returns";
  // cleanup removes the import's own folder but leaves the shared parent.
  EXPECT_TRUE(common::IsDirectory(fp::Dir(folder)));
}

// The three files run through three settings of the legacy hook: none, failing and converting. A
// file that cannot be read becomes an error document; the import as a whole still succeeds.
TEST_F(ArchiveProcessorTest, ErrorDocumentsAndLegacyFiles) {
  std::vector<ArchiveEntry> entries = {
      {"A/old.doc", kOle}, {"A/BAD.DOCX", kPk}, {"A/good.docx", kPk}};

  // Without a hook: the LibreOffice message; the rejected file keeps its extension's case.
  auto r = Run(entries);
  ASSERT_OK(r);
  ASSERT_EQ(r->Documents.size(), 3u);
  // Upper-case letters sort before lower-case ones, so the order is BAD.DOCX, good.docx, old.doc,
  // and index 2 below is the legacy file.
  const auto& rejected = *r->Documents[0];
  EXPECT_EQ(rejected.Name, "BAD.DOCX");
  EXPECT_EQ(rejected.Format, "DOCX");
  EXPECT_EQ(rejected.Status, document::kParseStatusError);
  EXPECT_EQ(rejected.ErrorMsg, "broken file");
  // An error document still carries the file's size, here 20 bytes.
  EXPECT_EQ(rejected.Size, static_cast<std::int64_t>(kPk.size()));
  EXPECT_EQ(rejected.BidderID, "A");
  EXPECT_EQ(r->Documents[2]->ErrorMsg,
            "压缩包内的 .doc 旧版格式文件需要 LibreOffice 组件支持，请解压后单独导入或另存为 .docx/.xlsx");
  EXPECT_EQ(r->Documents[2]->Format, "doc");
  EXPECT_EQ(r->TotalFiles, 3);
  EXPECT_EQ(r->SuccessCount, 1);
  EXPECT_EQ(r->ErrorCount, 2);

  // A failing hook: its message.
  processor.SetLegacyNormalizer(
      [](const std::string&) -> common::Result<std::string> { return common::Fail("转换失败"); });
  r = Run(entries);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Documents[2]->ErrorMsg, "转换失败");
  EXPECT_EQ(r->ErrorCount, 2);

  // A converting hook: read as DOCX, reported under the archive file's name and path.
  std::string converted = input.File("converted.docx");
  testing::WriteBytes(converted, kPk);
  // Records the path the hook receives, so the document's Path can be compared with the original
  // file and not with the converted one.
  std::string seen;
  processor.SetLegacyNormalizer([&](const std::string& p) -> common::Result<std::string> {
    seen = p;
    return converted;
  });
  r = Run(entries);
  ASSERT_TRUE(r);
  const auto& legacy = *r->Documents[2];
  EXPECT_EQ(legacy.Status, document::kParseStatusDone);
  EXPECT_EQ(legacy.Format, "doc");
  EXPECT_EQ(legacy.Name, "old.doc");
  EXPECT_EQ(legacy.Path, seen);
  EXPECT_EQ(fp::Dir(legacy.Path), fp::Join({r->Bidders[0].SourcePath, "A"}));
  // Only BAD.DOCX still fails.
  EXPECT_EQ(r->ErrorCount, 1);
}

// An archive with nothing to import is a success with an empty result, not an error.
TEST_F(ArchiveProcessorTest, NoSupportedFileGivesEmptyResult) {
  auto r = Run({{"A/picture.png", "\x89PNG\r\n\x1a\n"}, {"inner.zip", kPk}});
  ASSERT_OK(r);
  EXPECT_TRUE(r->Bidders.empty());
  EXPECT_TRUE(r->Documents.empty());
  EXPECT_EQ(r->TotalFiles, 0);
  EXPECT_EQ(r->ErrorCount, 0);
}

// The three failures come at different stages: the type is known but not an archive, the type
// cannot be detected, and the archive cannot be opened.
TEST_F(ArchiveProcessorTest, WholeArchiveFailures) {
  std::string docx = input.File("tender.docx");
  testing::WriteBytes(docx, kPk);
  auto r = processor.Process(docx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "不支持的压缩包格式: docx");

  r = processor.Process(input.File("missing.zip"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("检测文件类型失败: ", 0), 0u) << r.error().message();

  std::string broken = input.File("broken.zip");
  // The signature is enough to be detected as ZIP, so the failure comes later, from the extractor,
  // and carries two prefixes: one for the import step, one for the open.
  testing::WriteBytes(broken, kPk);
  r = processor.Process(broken);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("解压ZIP文件失败: 打开ZIP文件失败: ", 0), 0u)
      << r.error().message();
}

// Covers a climbing and an absolute name for ZIP and RAR 4, and an absolute one for RAR 5.
TEST_F(ArchiveProcessorTest, RejectedArchiveLeavesNothingBehind) {
  using Writer = void (*)(const std::string&, const std::vector<ArchiveEntry>&);
  struct Case {
    const char* file;
    Writer write;
    std::string name;  // the entry that is refused, after a good one
    const char* prefix;
  };
  const Writer zip = WriteArchive;
  const Writer rar4 = testing::WriteRar4;
  const Writer rar5 = testing::WriteRar5;
  const Case cases[] = {
      {"up.zip", zip, "../a.docx", "解压ZIP文件失败: "},
      {"abs.zip", zip, "/tmp/bid/a.docx", "解压ZIP文件失败: "},
      {"up.rar", rar4, "A/../../a.txt", "解压RAR文件失败: "},
      {"abs.rar", rar4, "/tmp/bid/a.txt", "解压RAR文件失败: "},
      {"abs5.rar", rar5, "/tmp/bid/a.txt", "解压RAR文件失败: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string archive = input.File(c.file);
    c.write(archive, {{"A/a.txt", "first file"}, {c.name, "outside"}});
    auto r = processor.Process(archive);
    ASSERT_FALSE(r);
    // The parentheses join the literal with the std::string first; prefix is a plain pointer and
    // can be added only to a string.
    EXPECT_EQ(r.error().message(), c.prefix + ("非法文件路径: " + c.name));
    std::string veltrane = fp::Join({base.path(), "veltrane"});
    // The shared veltrane folder itself remains, but must be empty.
    EXPECT_TRUE(std::filesystem::is_empty(veltrane)) << "the extraction folder is removed before the failure returns";
  }
}

// The same grouping as for ZIP, with the root file under "default".
TEST_F(ArchiveProcessorTest, RarArchivesAreImportedAlike) {
  std::string rar = input.File("bids.rar");
  testing::WriteRar4(rar, {{"A/a.txt", "bidder a text"}, {"top.txt", "root text"}});
  auto r = processor.Process(rar);
  ASSERT_OK(r);
  std::map<std::string, std::vector<std::string>> want = {{"A", {"a.txt"}},
                                                          {"default", {"top.txt"}}};
  EXPECT_EQ(Names(*r), want);
  EXPECT_EQ(r->SuccessCount, 2);

}

TEST_F(ArchiveProcessorTest, GbkNamesBecomeUtf8BidderNames) {
  using Writer = void (*)(const std::string&, const std::vector<ArchiveEntry>&);
  // "甲公司" and "乙公司" in GBK, as Chinese-locale tools store them (no UTF-8 flag, no
  // Unicode name), beside a folder named in UTF-8.
  const std::string jia = "\xBC\xD7\xB9\xAB\xCB\xBE", yi = "\xD2\xD2\xB9\xAB\xCB\xBE";
  struct Case {
    const char* file;
    Writer write;
  };
  // Both formats run through the same entries and must give the same names.
  const Case cases[] = {{"bids.zip", WriteArchive}, {"bids.rar", testing::WriteRar4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string archive = input.File(c.file);
    // The first company has a folder entry of its own, the second is known only from its file's
    // path. The last folder is already UTF-8 and must not be decoded as GBK, so the encoding
    // cannot be assumed for the archive as a whole.
    c.write(archive, {{jia + "/", ""},
                      {jia + "/" + jia + ".txt", "bidder one text"},
                      {yi + "/" + yi + ".txt", "bidder two text"},
                      {"丙公司/c.txt", "utf8 named folder"}});
    auto r = processor.Process(archive);
    ASSERT_OK(r);
    std::map<std::string, std::vector<std::string>> want = {
        {"甲公司", {"甲公司.txt"}}, {"乙公司", {"乙公司.txt"}}, {"丙公司", {"c.txt"}}};
    EXPECT_EQ(Names(*r), want);
  }
}

// Entries that land on one path (a name stored twice, as Python's zipfile and RAR tools write
// it, or one name in GBK and in UTF-8) are all kept: the later one beside the earlier under a
// name of its own, its document saying so; a name that is already taken literally is passed.
TEST_F(ArchiveProcessorTest, EntriesOnOnePathAreAllKeptAndTheClashNamed) {
  using Writer = void (*)(const std::string&, const std::vector<ArchiveEntry>&);
  const std::string dongfang_gbk = "\xB6\xAB\xB7\xBD\xB9\xAB\xCB\xBE";
  struct Case {
    const char* file;
    Writer write;
    std::vector<ArchiveEntry> entries;
    std::string bidder;
    // Each document of the bidder, in walk order: its name, its text and the warning it carries.
    std::vector<std::array<std::string, 3>> want;
  };
  const std::string renamed = "压缩包中有同名条目 ";
  // The repeated name is not adjacent to its first use, so a comparison with the previous entry
  // alone would miss it.
  const std::vector<ArchiveEntry> twice = {{"bidderA/bid.txt", "甲投标文件第一份"},
                                           {"bidderB/bid.txt", "乙投标文件"},
                                           {"bidderA/bid.txt", "甲投标文件第二份"}};
  // The first entry keeps the plain name and has no warning. The renamed one is listed first
  // because a space sorts before a dot.
  const std::vector<std::array<std::string, 3>> kept_twice = {
      {"bid (2).txt", "甲投标文件第二份", renamed + "bidderA/bid.txt，此文件另存为 bid (2).txt"},
      {"bid.txt", "甲投标文件第一份", ""}};
  // In "encodings.zip" the GBK name decodes to the same folder as the UTF-8 one, so the clash
  // exists only after decoding. In "taken.zip" the third entry cannot become "bid (2).txt", which
  // is stored as a real name, and moves on to "bid (3).txt"; the literal "(2)" file carries no
  // warning.
  const std::vector<Case> cases = {
      {"twice.zip", testing::WriteZipAsGiven, twice, "bidderA", kept_twice},
      {"twice5.rar", testing::WriteRar5, twice, "bidderA", kept_twice},
      {"twice4.rar", testing::WriteRar4, twice, "bidderA", kept_twice},
      {"encodings.zip",
       testing::WriteZipAsGiven,
       {{dongfang_gbk + "/bid.txt", "东方公司投标文件"},
        {"东方公司/bid.txt", "东方公司补充文件"},
        {"bidderB/bid.txt", "乙投标文件"}},
       "东方公司",
       {{"bid (2).txt", "东方公司补充文件", renamed + "东方公司/bid.txt，此文件另存为 bid (2).txt"},
        {"bid.txt", "东方公司投标文件", ""}}},
      {"taken.zip",
       testing::WriteZipAsGiven,
       {{"A/bid.txt", "第一份"}, {"A/bid (2).txt", "第二份"}, {"A/bid.txt", "第三份"}, {"B/bid.txt", "乙"}},
       "A",
       {{"bid (2).txt", "第二份", ""},
        {"bid (3).txt", "第三份", renamed + "A/bid.txt，此文件另存为 bid (3).txt"},
        {"bid.txt", "第一份", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string archive = input.File(c.file);
    c.write(archive, c.entries);
    auto r = processor.Process(archive);
    ASSERT_OK(r);
    // Each entry must count, which proves that no clash overwrote or dropped a file: 4 of 4 in
    // "taken.zip", 3 of 3 in the others.
    EXPECT_EQ(r->TotalFiles, static_cast<std::int64_t>(c.entries.size()));
    EXPECT_EQ(r->SuccessCount, r->TotalFiles);
    // Points into r->Bidders, so it is valid only while r lives, that is, within this pass of the
    // loop.
    const document::Bidder* bidder = nullptr;
    for (const auto& b : r->Bidders) {
      if (b.ID == c.bidder) bidder = &b;
    }
    ASSERT_NE(bidder, nullptr);
    // Must stop the test on a mismatch, since the loop below indexes Documents by the size of
    // want.
    ASSERT_EQ(bidder->Documents.size(), c.want.size());
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      const document::Document& d = *bidder->Documents[i];
      EXPECT_EQ(d.Name, c.want[i][0]);
      // The text shows that the renamed document holds the later entry's content and the two were
      // not swapped.
      EXPECT_NE(d.GetTextContent().find(c.want[i][1]), std::string::npos) << d.GetTextContent();
      EXPECT_EQ(d.Warnings, c.want[i][2].empty() ? std::vector<std::string>{} : std::vector<std::string>{c.want[i][2]});
    }
  }
}

// One byte of an entry's data changed after packing: the entry fails its checksum, and the
// archive is refused with the entry's name and the reason instead of imported altered.
TEST_F(ArchiveProcessorTest, DamagedEntryIsRefusedWithItsNameAndReason) {
  using Writer = void (*)(const std::string&, const std::vector<ArchiveEntry>&);
  struct Case {
    const char* file;
    Writer write;
    const char* prefix;
  };
  const Case cases[] = {
      {"bids.zip", WriteArchive, "解压ZIP文件失败: 解压文件失败 B/投标文件.txt: "},
      {"bids4.rar", testing::WriteRar4, "解压RAR文件失败: 解压文件失败 B/投标文件.txt: "},
      {"bids5.rar", testing::WriteRar5, "解压RAR文件失败: 解压文件失败 B/投标文件.txt: "},
  };
  const std::string text = "投标报价为人民币壹佰贰拾叁万元整，工期180日历天。";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string archive = input.File(c.file);
    c.write(archive, {{"A/a.txt", "bidder a text"}, {"B/投标文件.txt", text}});
    auto bytes = common::ReadFile(archive);
    ASSERT_TRUE(bytes.has_value());
    // ZIP stores the text deflated; its packed bytes follow the name in the local header.
    const std::string name = "投标文件.txt";
    // The stored RAR text is found as it is. In the ZIP the search fails, and the first match of
    // the name is the local header, because the central directory stands at the end.
    std::size_t at = bytes->find(text);
    if (at == std::string::npos) at = bytes->find(name) + name.size();
    // For RAR the byte at offset 3 is the first of the second character, as each of these
    // characters takes three bytes in UTF-8. The headers stay intact, so the archive still opens
    // and only the data check can fail.
    ASSERT_LT(at, bytes->size());
    (*bytes)[at + 3] ^= 0x01;
    testing::WriteBytes(archive, *bytes);
    auto r = processor.Process(archive);
    ASSERT_FALSE(r) << "a damaged entry is imported";
    // Compared in full: the three formats must give the same reason, and the prefix names the
    // damaged entry, not the good one before it.
    EXPECT_EQ(r.error().message(), c.prefix + std::string("CRC error"));
    EXPECT_TRUE(std::filesystem::is_empty(fp::Join({base.path(), "veltrane"})));
  }
}

}  // namespace
}  // namespace veltrane::parser
