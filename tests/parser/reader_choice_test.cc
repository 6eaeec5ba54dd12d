#include "parser/reader_choice.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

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
    auto reader = NewReader(c.kind, ParseOptions{true, true, 0, 0});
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

}  // namespace
}  // namespace veltrane::parser
