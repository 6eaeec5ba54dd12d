#include "parser/reader_choice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/file_util.h"
#include "testing/pdf_builder.h"
#include "testing/result_matchers.h"
#include "testing/scratch_dir.h"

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
    auto reader = NewReader(c.kind, ParseOptions{true, true, 0, 0}, common::SystemClock());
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
    auto reader = NewReader(c.kind, ParseOptions{true, true, 0, 0}, clock);
    ASSERT_NE(reader, nullptr) << word;
    auto doc = reader->Parse(c.path);
    ASSERT_OK(doc) << word;
    EXPECT_EQ(doc->ParsedAt, clock.Now()) << word;
  }
}

}  // namespace
}  // namespace veltrane::parser
