/*
 * Writes small files with chosen names and opening bytes into a scratch folder and checks which
 * kind the Detector reports for each. Detect reads the head of the file and weighs it against the
 * extension, then returns a type together with an optional error. Both can be filled at once,
 * because a file that cannot be read still gets the kind its extension names. FileTypeText and
 * FileTypeFromText translate between kinds and words, so the checks mostly compare words. The
 * lists of kinds are held to an exact order, not just to their contents.
 */
#include "parser/file_type.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/scratch_dir.h"

namespace veltrane::parser {
namespace {

using testing::ScratchDir;
using testing::WriteBytes;

// The length is passed because the bytes include NULs: built from the bare literal, the string
// would end after five bytes.
const std::string kZip("PK\x03\x04\x14\x00\x00\x00", 8);
const std::string kOleHead("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\x00\x00", 10);

// The result holds views, not copies, so the words behind them must outlive it.
std::vector<std::string_view> Words(const std::vector<FileType>& kinds) {
  std::vector<std::string_view> words;
  for (FileType k : kinds) words.push_back(FileTypeText(k));
  return words;
}

TEST(DetectorTest, KindByContentAndExtension) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string_view want;
  };
  const Case cases[] = {
      {"tender.DOCX", kZip, "docx"},
      {"sheet.xlsx", kZip, "xlsx"},
      {"bids.zip", kZip, "zip"},
      {"prices.xls", kOleHead, "xls"},
      {"old.doc", kOleHead, "doc"},
      {"bids.zip", "Rar!\x1A\x07\x01\x00", "rar"},  // the head decides for RAR
      {"bids.rar", kZip, "rar"},                    // the extension decides among ZIP kinds
      // A printable head is text, unless the name says DOCX, XLSX or PDF: that reader judges.
      {"notes.pdf", "plain ascii text\n", "pdf"},
      {"bid.DOCX", "not a zip at all", "docx"},
      {"sheet.xlsx", "a,b,c\n1,2,3\n", "xlsx"},
      {"notes.doc", "plain ascii text\n", "txt"},
      {"notes.csv", "plain ascii text\n", "txt"},
      {"scan.bin", "%PDF-1.7\n%\xE2\xE3", "pdf"},   // "%PDF" is a PDF whatever the name
      {"a.txt", "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97",
       "txt"},  // UTF-8 head: unknown, then extension
      {"a.dat", "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97", "unknown"},
      {"x.txt", "abc", "txt"},  // too short for the head
      {"archive.tar.gz", "\x1F\x8B\x08\x00\x00\x00\x00\x00", "unknown"},
      {"noext", "\x01\x02\x03\x04\x05", "unknown"},
  };
  ScratchDir dir;
  Detector d = NewDetector();
  for (const auto& c : cases) {
    std::string path = dir.File(c.name);
    // "bids.zip" occurs twice in this one folder, so writing has to replace the earlier bytes: the
    // same name must give zip first and rar later.
    WriteBytes(path, c.bytes);
    Detection got = d.Detect(path);
    EXPECT_FALSE(got.error.has_value()) << c.name;
    EXPECT_EQ(FileTypeText(got.type), c.want) << c.name;
  }
}

TEST(DetectorTest, DotInFolderNameIsNoExtension) {
  ScratchDir dir;
  ASSERT_EQ(::mkdir(dir.File("v1.docx").c_str(), 0755), 0);
  std::string path = dir.File("v1.docx/blob");
  WriteBytes(path, std::string("\x01\x02\x03\x04\x05\x06", 6));
  EXPECT_EQ(FileTypeText(NewDetector().Detect(path).type), "unknown");
  // No file is made for these two paths, so the answer rests on the path text alone. The folder's
  // ".docx" must not count with backslashes either.
  EXPECT_EQ(FileTypeText(NewDetector().detectByExtension("C:\\bids\\v1.docx\\blob")), "unknown");
  EXPECT_EQ(FileTypeText(NewDetector().detectByExtension("C:\\bids\\A.PDF")), "pdf");
}

TEST(DetectorTest, UnreadableFilesFailWithTheExtensionKind) {
  ScratchDir dir;
  Detector d;
  WriteBytes(dir.File("x.txt"), "");
  // Only the empty file is an error here; the three bytes "abc" in the table above are detected
  // without one. The file does open, so the message speaks of reading, not opening.
  Detection empty = d.Detect(dir.File("x.txt"));
  ASSERT_TRUE(empty.error.has_value());
  EXPECT_EQ(empty.error->message(), "无法读取文件头: EOF");
  EXPECT_EQ(FileTypeText(empty.type), "txt");

  Detection missing = d.Detect(dir.File("gone.pdf"));
  ASSERT_TRUE(missing.error.has_value());
  EXPECT_EQ(missing.error->message(),
            "无法打开文件: open " + dir.File("gone.pdf") + ": no such file or directory");
  EXPECT_EQ(FileTypeText(missing.type), "pdf");

  ASSERT_EQ(::mkdir(dir.File("folder.zip").c_str(), 0755), 0);
  // On POSIX a folder can be opened for reading and only the read fails, hence a different message
  // from the missing file's.
  Detection folder = d.Detect(dir.File("folder.zip"));
  ASSERT_TRUE(folder.error.has_value());
  EXPECT_EQ(folder.error->message(),
            "无法读取文件头: read " + dir.File("folder.zip") + ": is a directory");
}

TEST(DetectorTest, SupportedKinds) {
  Detector d;
  // A word names a supported kind when it is a kind's word and the detector supports it.
  auto supported = [&d](std::string_view word) {
    std::optional<FileType> kind = FileTypeFromText(word);
    // The && keeps an empty optional from being dereferenced. "rar" and "unknown" are words of
    // real kinds, so IsSupported turns them down; "DOCX" and "" already fail to give a kind.
    return kind && d.IsSupported(*kind);
  };
  for (const char* k : {"docx", "doc", "pdf", "xlsx", "xls", "txt", "zip"})
    EXPECT_TRUE(supported(k)) << k;
  for (const char* k : {"rar", "unknown", "DOCX", ""}) EXPECT_FALSE(supported(k)) << k;
  EXPECT_EQ(Words(d.GetSupportedFormats()),
            (std::vector<std::string_view>{"docx", "doc", "pdf", "xlsx", "xls", "txt", "zip"}));
  EXPECT_EQ(d.GetSupportedExtensions(),
            (std::vector<std::string>{".docx", ".doc", ".pdf", ".xlsx", ".xls", ".txt", ".zip"}));
}

// Words match exactly: letter case and surrounding spaces count, so a caller holding raw text has
// to normalise it before the lookup.
TEST(FileTypeTest, EveryKindRoundTripsThroughItsWordAndOtherWordsAreRefused) {
  const std::pair<FileType, std::string_view> words[] = {
      {kFileTypeDocx, "docx"}, {kFileTypeDoc, "doc"}, {kFileTypePdf, "pdf"},
      {kFileTypeXlsx, "xlsx"}, {kFileTypeXls, "xls"}, {kFileTypeTxt, "txt"},
      {kFileTypeZip, "zip"},   {kFileTypeRar, "rar"}, {kFileTypeUnknown, "unknown"},
  };
  for (const auto& [kind, word] : words) {
    EXPECT_EQ(FileTypeText(kind), word);
    EXPECT_EQ(FileTypeFromText(word), kind) << word;
  }
  // A failed archive entry's record holds its raw extension; no kind is read from it.
  for (const char* word : {"DOCX", "bin", "", " docx", "docx "})
    EXPECT_EQ(FileTypeFromText(word), std::nullopt) << word;
}

TEST(DetectorTest, ListedFormatsAreTheSupportedKindsInTheFacesOrder) {
  EXPECT_EQ(Words(Detector::ListedFormats()),
            (std::vector<std::string_view>{"docx", "doc", "pdf", "txt", "xlsx", "xls", "zip"}));
  std::vector<FileType> listed = Detector::ListedFormats();
  std::vector<FileType> supported = NewDetector().GetSupportedFormats();
  // With both end iterators given, a difference in length fails too, so a kind added to just one
  // of the lists, or listed twice in one, is caught here.
  EXPECT_TRUE(std::is_permutation(listed.begin(), listed.end(), supported.begin(), supported.end()));
}

}  // namespace
}  // namespace veltrane::parser
