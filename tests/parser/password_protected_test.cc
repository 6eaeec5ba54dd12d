// Files that open only with their password: each reader says so, and says what the user can
// do, instead of calling them damaged.
#include <gtest/gtest.h>

#include <functional>

#include "parser/docx_parser.h"
#include "parser/pdf/pdf_parser.h"
#include "parser/xlsx_parser.h"
#include "testing/compound_file_builder.h"
#include "testing/pdf_builder.h"
#include "testing/result_matchers.h"
#include "testing/scratch_dir.h"

namespace veltrane::parser {
namespace {

using testing::ScratchDir;

common::Result<document::Document> ReadAs(const std::string& kind, const std::string& path) {
  const ParseOptions all{true, true, 0, 0};
  if (kind == "docx") return NewDocxParser(all, common::SystemClock()).Parse(path);
  if (kind == "xlsx") return NewXLSXParser(common::SystemClock()).Parse(path);
  return PDFParser(all, common::SystemClock()).Parse(path);
}

std::string LockedPdf(const std::string& path) {
  testing::PdfBuilder b;
  b.AddPage(testing::TextContent({"Sealed bid"}));
  b.Write(path, testing::PdfEncryption::kUserPassword);  // as qpdf --encrypt user owner 256 writes it
  return path;
}

TEST(PasswordProtectedTest, EveryReaderAsksForTheUnprotectedCopy) {
  ScratchDir dir;
  struct Case {
    const char* kind;
    std::string path;
  };
  testing::WriteBytes(dir.File("投标文件.docx"), testing::EncryptedOfficeFile());
  testing::WriteBytes(dir.File("报价表.xlsx"), testing::EncryptedOfficeFile());
  const Case cases[] = {
      {"docx", dir.File("投标文件.docx")},
      {"xlsx", dir.File("报价表.xlsx")},
      {"pdf", LockedPdf(dir.File("商务标.pdf"))},
  };
  for (const Case& c : cases) {
    auto doc = ReadAs(c.kind, c.path);
    ASSERT_FALSE(doc) << c.kind;
    EXPECT_TRUE(doc.error().Is(common::ErrorCode::kPasswordProtected)) << c.kind;
    EXPECT_EQ(doc.error().message(), "文件受密码保护，请去除密码后重新导入") << c.kind;
  }
}

TEST(PasswordProtectedTest, OtherCompoundFilesAreStillNoPackage) {
  ScratchDir dir;
  // A Word 97 document renamed .docx, and a container with only half of the encryption streams.
  testing::WriteBytes(dir.File("old.docx"),
                      testing::CompoundFile({{"WordDocument", std::string(600, 'w')}, {"1Table", std::string(80, 't')}}));
  testing::WriteBytes(dir.File("half.xlsx"), testing::CompoundFile({{"EncryptionInfo", std::string(100, 'i')}}));
  auto docx = ReadAs("docx", dir.File("old.docx"));
  ASSERT_FALSE(docx);
  EXPECT_EQ(docx.error().message(), "无法读取DOCX文件: 文件已损坏或不是DOCX文件: zip: not a valid zip file");
  auto xlsx = ReadAs("xlsx", dir.File("half.xlsx"));
  ASSERT_FALSE(xlsx);
  EXPECT_FALSE(xlsx.error().Is(common::ErrorCode::kPasswordProtected)) << xlsx.error().message();
}

}  // namespace
}  // namespace veltrane::parser
