// The reasons a user reads for a document whose reading failed, from the texts the readers and
// the import store.
#include <gtest/gtest.h>

#include "app/parse_failure_reason.h"

namespace veltrane::app {
namespace {

TEST(ParseFailureReason, TellsTheUserWhatToDoInsteadOfTheReadersText) {
  // The reason depends on both the error text and the format. The encrypted and the damaged PDF
  // rows share a prefix, so encryption must be recognized before the general "damaged" answer. The
  // format picks the type named in the reason, and an empty one gives a reason without a type.
  // Paths and library wording from the error do not reach the user, while the message about old
  // .doc/.xls files passes through unchanged. An empty error gives an empty reason.
  const struct {
    const char* error;
    const char* format;
    const char* reason;
  } cases[] = {
      {"", "pdf", ""},
      {"检测PDF类型失败: 无法读取PDF文件: /tmp/veltrane-1/随机字节.pdf: unable to find trailer dictionary while recovering "
       "damaged file",
       "pdf", "文件已损坏或不是PDF文件"},
      {"DOCX解析失败: zip: not a valid zip file", "docx", "文件已损坏或不是Word（DOCX）文件"},
      {"failed to open xlsx file", "xlsx", "文件已损坏或不是Excel（XLSX）文件"},
      {"未找到格式解析器: zip", "zip", "压缩包不能作为单个文档导入，请先解压，再导入其中的文档"},
      {"未找到格式解析器: rar", "rar", "压缩包不能作为单个文档导入，请先解压，再导入其中的文档"},
      {"不支持的文件格式: wps", "wps", "不支持此文件格式（wps），请导入 DOCX、DOC、PDF、XLSX、XLS 或 TXT 文件"},
      {"检测PDF类型失败: poppler: 文件已加密", "pdf", "文件已加密，请先去除打开密码再导入"},
      {"文件受密码保护，请去除密码后重新导入", "docx", "文件已加密，请先去除打开密码再导入"},
      {"文件内容不是 UTF-8、GBK 或 UTF-16 编码的文本", "txt", "无法识别文本文件的编码，请另存为 UTF-8 或 GBK 编码后导入"},
      {"文件过大（上限 209715200 字节）", "txt", "文件过大，超出可读取的上限"},
      {"解析超时(10m0s)", "pdf", "解析超时：文件可能过大或已损坏，可重新导入再试"},
      {"程序关闭，解析未完成: cancelled", "docx", "程序关闭时解析未完成，请重新导入"},
      {"保存解析结果失败: database is locked", "docx", "处理文件时出错，请重新导入"},
      {"something unexpected", "", "文件已损坏或无法识别"},
      // Refused before any reading.
      {"文件为空", "txt", "文件为空（0 字节），没有可读取的内容"},
      {"文件不存在或无法读取", "docx", "文件不存在或无法读取，请确认文件仍在原处"},
      {"不是普通文件，无法导入: /in/文件夹.docx", "docx", "不是普通文件（文件夹或设备），无法导入"},
      {".doc/.xls 为旧版格式，需要内置 LibreOffice 组件支持。当前组件不可用，请将文件另存为 .docx/.xlsx 后重新导入", "doc",
       ".doc/.xls 为旧版格式，需要内置 LibreOffice 组件支持。当前组件不可用，请将文件另存为 .docx/.xlsx 后重新导入"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the streamed error identifies the
  // row.
  for (const auto& c : cases) EXPECT_EQ(ParseFailureReason(c.error, c.format), c.reason) << c.error;
}

}  // namespace
}  // namespace veltrane::app
