#include "parser/reader_choice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/file_util.h"
#include "testing/docx_builder.h"
#include "testing/pdf_builder.h"
#include "testing/result_matchers.h"
#include "testing/scratch_dir.h"
#include "testing/zip_builder.h"

namespace veltrane::parser {
namespace {

TEST(ReaderChoiceTest, EachKindIsReadByItsReaderOrConvertedFirst) {
  struct Case {
    FileType kind;
    std::optional<FileType> readAs;
    bool legacy;
  };
  const Case cases[] = {
      {kFileTypeDocx, kFileTypeDocx, false},   {kFileTypeDoc, kFileTypeDocx, true},
      {kFileTypePdf, kFileTypePdf, false},     {kFileTypeXlsx, kFileTypeXlsx, false},
      {kFileTypeXls, kFileTypeXlsx, true},     {kFileTypeTxt, kFileTypeTxt, false},
      {kFileTypeZip, std::nullopt, false},     {kFileTypeRar, std::nullopt, false},
      {kFileTypeUnknown, std::nullopt, false},
  };
  for (const auto& c : cases) {
    const std::string word(FileTypeText(c.kind));
    EXPECT_EQ(ReaderKind(c.kind), c.readAs) << word;
    EXPECT_EQ(IsLegacyKind(c.kind), c.legacy) << word;
    // Only a kind read as itself has a reader of its own, and that reader reads its word.
    auto reader = NewReader(c.kind, ParseOptions{true, true, 0, 0, nullptr}, common::SystemClock());
    if (c.readAs == c.kind) {
      ASSERT_NE(reader, nullptr) << word;
      EXPECT_TRUE(reader->Supports(word)) << word;
    } else {
      EXPECT_EQ(reader, nullptr) << word;
    }
  }
  EXPECT_EQ(ReaderKinds(),
            (std::vector<FileType>{kFileTypeDocx, kFileTypePdf, kFileTypeXlsx, kFileTypeTxt}));
}

// A document is stamped with the time of its reading on the clock the reader was made with,
// whichever reader reads it.
TEST(ReaderChoiceTest, EveryReaderStampsItsDocumentByItsClock) {
  const testing::ScratchDir dir("reader_clock");
  const std::string fixtures = std::string(VELTRANE_SOURCE_DIR) + "/tests/fixtures/";
  ASSERT_OK(common::WriteFile(dir / "bid.txt", "投标书\n第一章 报价\n"));
  testing::PdfBuilder pdf;
  pdf.AddPage(testing::TextContent({"Bid of the first bidder"}));
  pdf.Write(dir / "bid.pdf");
  struct Case {
    FileType kind;
    std::string path;
  };
  const Case cases[] = {
      {kFileTypeDocx, fixtures + "python-docx.docx"},
      {kFileTypePdf, dir / "bid.pdf"},
      {kFileTypeXlsx, fixtures + "libreoffice.xlsx"},
      {kFileTypeTxt, dir / "bid.txt"},
  };
  common::ManualClock clock;
  for (const Case& c : cases) {
    const std::string word(FileTypeText(c.kind));
    clock.Advance(std::chrono::hours(1));
    auto reader = NewReader(c.kind, ParseOptions{true, true, 0, 0, nullptr}, clock);
    ASSERT_NE(reader, nullptr) << word;
    auto doc = reader->Parse(c.path);
    ASSERT_OK(doc) << word;
    EXPECT_EQ(doc->ParsedAt, clock.Now()) << word;
  }
}

// The import's road (kind from Detect, then that kind's reader): a file that is not what its
// name says, or whose main part does not parse, fails with the reason instead of giving a few
// stray characters of "text"; a text file stays a text file whatever its bytes.
TEST(ReaderChoiceTest, FilesThatAreNotWhatTheirNameSaysFailWithTheReason) {
  const testing::ScratchDir dir("not_what_it_says");
  auto replaced = [](testing::Entries e, const std::string& name, const std::string& data) {
    for (auto& [n, d] : e) {
      if (n == name) d = data;
    }
    return e;
  };
  testing::WriteZip(dir / "junk_main.docx", replaced(testing::MinimalDocx(""), "word/document.xml", "<<<not xml &&&"));
  testing::WriteZip(dir / "junk_book.xlsx",
                    replaced(testing::XlsxWorkbook("S", {{"a"}}), "xl/workbook.xml", "<<<not xml &&&"));
  testing::WriteZip(dir / "zip.xlsx", testing::MinimalDocx(testing::Para("a document, not a workbook")));
  struct Case {
    std::string name;
    std::string bytes;  // written as the file, unless empty
    std::string error;  // how the error begins; empty: read
  };
  const Case cases[] = {
      {"text.docx", "not a zip", "无法读取DOCX文件: 文件已损坏或不是DOCX文件: zip: not a valid zip file"},
      {"pk.docx", "PK\x03\x04 and nothing else", "无法读取DOCX文件: 文件已损坏或不是DOCX文件: zip: "},
      {"junk_main.docx", "", "无法读取DOCX文件: 文件已损坏或不是DOCX文件: word/document.xml: XML syntax error"},
      {"text.xlsx", "a,b\n1,2\n", "failed to open xlsx file: 文件已损坏或不是XLSX文件: zip: not a valid zip file"},
      {"junk_book.xlsx", "", "failed to parse workbook: 文件已损坏或不是XLSX文件: XML syntax error"},
      {"zip.xlsx", "", "failed to parse workbook: 文件已损坏或不是XLSX文件: xlsx: missing xl/workbook.xml"},
      {"text.pdf", "plain text, no pdf in here\n", "检测PDF类型失败: 无法读取PDF文件: "},
      {"body.pdf", "%PDF-1.4\nthis is no pdf body at all\n", "检测PDF类型失败: 无法读取PDF文件: "},
      {"notes.txt", "not a zip\n", ""},
  };
  const Detector detector = NewDetector();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / c.name;
    if (!c.bytes.empty()) {
      ASSERT_OK(common::WriteFile(path, c.bytes));
    }
    const Detection kind = detector.Detect(path);
    ASSERT_FALSE(kind.error.has_value());
    auto reader = NewReader(kind.type, ParseOptions{true, true, 0, 0, nullptr}, common::SystemClock());
    ASSERT_NE(reader, nullptr) << FileTypeText(kind.type);
    auto doc = reader->Parse(path);
    if (c.error.empty()) {
      ASSERT_OK(doc);
      EXPECT_EQ(document::ParseStatusText(doc->Status), "done");
      continue;
    }
    ASSERT_FALSE(doc.has_value()) << doc->Content;
    EXPECT_TRUE(doc.error().message().starts_with(c.error)) << doc.error().message();
  }
}

}  // namespace
}  // namespace veltrane::parser

namespace veltrane::parser {
namespace {

// The readers ask whether to go on between pieces of their work (a page, a megabyte of text)
// and stop at the first yes with their reason, whatever is left to read.
TEST(ReaderChoiceTest, ReadersStopWhenTheirReadIsCancelled) {
  testing::ScratchDir dir;
  testing::PdfBuilder pdf;
  for (const char* line : {"Alpha page", "Beta page", "Gamma page"}) pdf.AddPage(testing::TextContent({line}));
  pdf.Write(dir.File("three.pdf"));
  std::string text;
  while (text.size() < (std::size_t{3} << 20)) text += "投标人应按招标文件要求编制投标文件";
  ASSERT_TRUE(common::WriteFile(dir.File("one_paragraph.txt"), text));
  struct Case {
    FileType kind;
    std::string file;
  };
  const Case cases[] = {{kFileTypePdf, dir.File("three.pdf")}, {kFileTypeTxt, dir.File("one_paragraph.txt")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    int asked = 0;
    ParseOptions options{true, true, 0, 0, [&asked] { return ++asked > 1; }};
    auto read = NewReader(c.kind, options, common::SystemClock())->Parse(c.file);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code(), common::ErrorCode::kCancelled);
    EXPECT_EQ(read.error().message(), "解析已取消");
    EXPECT_EQ(asked, 2) << "stopped at the first yes";
    // Never asked to stop, the same reader reads the file.
    ASSERT_OK(NewReader(c.kind, ParseOptions{true, true, 0, 0, [] { return false; }}, common::SystemClock())->Parse(c.file));
  }
}

}  // namespace
}  // namespace veltrane::parser
