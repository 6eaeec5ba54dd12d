// The legacy conversion's pure parts: the cache name and the error the user sees.
#include <gtest/gtest.h>

#include "common/hash.h"
#include "service/import/document_service_internal.h"
#include "test_support.h"

namespace veltrane::service::internal {
namespace {

// Checks three helpers without running a converter: the hash of a file's content, the lookup from
// a legacy type to its conversion target, and the mapping of a failed conversion to a message. The
// hash is 32 hex digits, the first 16 bytes of the SHA-256, and a missing file gives a failure
// instead. A type that needs no conversion, such as docx, has a null target.
TEST(LegacyNormalizeTest, CacheNameIsTheFirstHalfOfTheContentDigest) {
  service::testing::ScratchDir dir("legacy");
  const std::string content = std::string("\xD0\xCF\x11\xE0", 4) + "legacy body";
  service::testing::WriteText(dir / "a.doc", content);
  auto hash = fileContentHash16(common::SystemEnv(), dir / "a.doc");
  ASSERT_TRUE(hash);
  EXPECT_EQ(*hash, common::Sha256Hex(content).substr(0, 32));
  EXPECT_FALSE(fileContentHash16(common::SystemEnv(), dir / "missing.doc"));
  ASSERT_NE(legacyTarget(parser::kFileTypeDoc), nullptr);
  EXPECT_STREQ(legacyTarget(parser::kFileTypeDoc)->filter, "docx:MS Word 2007 XML");
  EXPECT_STREQ(legacyTarget(parser::kFileTypeXls)->targetExt, ".xlsx");
  EXPECT_EQ(legacyTarget(parser::kFileTypeDocx), nullptr);
}

TEST(LegacyNormalizeTest, EncryptionWordsBecomeOneMessageOtherFailuresKeepTheirCause) {
  struct Case {
    const char* cause;
    const char* format;
    const char* want;
  };
  // The words are found in any letter case, in English or Chinese, and anywhere in the cause, even
  // behind a converter's prefix.
  const Case cases[] = {
      {"LibreOffice转换失败: exit status 1, detail: PASSWORD required", "doc", "文件已加密，请解密后导入"},
      {"document is Encrypted", "xls", "文件已加密，请解密后导入"},
      {"文档已加密", "doc", "文件已加密，请解密后导入"},
      {"LibreOffice未生成输出文件", "xls", ".xls 旧版格式转换失败: LibreOffice未生成输出文件"},
  };
  for (const auto& c : cases) {
    const common::Error mapped = mapLegacyConvertError(common::Error(c.cause), c.format);
    EXPECT_EQ(mapped.message(), c.want);
    // Only the wrapped message, which starts with the dotted format, keeps the original error as
    // its cause; the encryption message carries none.
    EXPECT_EQ(mapped.cause() != nullptr, std::string(c.want).starts_with(".")) << c.cause;
  }
}

}  // namespace
}  // namespace veltrane::service::internal
