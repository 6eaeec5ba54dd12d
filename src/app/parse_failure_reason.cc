/*
 * Turns a stored failure into a sentence for the user by testing it against known phrases from top
 * to bottom. The first hit wins, so the order of the tests is part of the result. A text that
 * matches nothing is worded from the document's format alone.
 */
#include "app/parse_failure_reason.h"

#include <array>
#include <cctype>

#include <fmt/format.h>

namespace veltrane::app {
namespace {

bool Has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string Upper(std::string_view s) {
  std::string out(s);
  // The cast matters: toupper is undefined for a negative char, which a UTF-8 byte can be.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool IsArchive(std::string_view format) { return format == "zip" || format == "rar" || format == "7z"; }

// What the reader was told the file is, as the user knows the kind.
std::string KindName(std::string_view format) {
  if (format == "docx" || format == "doc") return "Word（" + Upper(format) + "）";
  if (format == "xlsx" || format == "xls") return "Excel（" + Upper(format) + "）";
  if (format == "txt") return "文本";
  return Upper(format);
}

}  // namespace

std::string ParseFailureReason(std::string_view error, std::string_view format) {
  if (error.empty()) return {};
  // A file refused before any reading.
  if (error == "文件为空") return "文件为空（0 字节），没有可读取的内容";
  if (error == "文件不存在或无法读取") return "文件不存在或无法读取，请确认文件仍在原处";
  if (Has(error, "不是普通文件")) return "不是普通文件（文件夹或设备），无法导入";
  if (Has(error, "需要内置 LibreOffice")) return std::string(error);  // already in the user's words
  if (Has(error, "未找到格式解析器") || Has(error, "不支持的文件格式") || Has(error, "不支持的旧版格式")) {
    // Only this branch looks at the archive format; an archive whose failure speaks of encryption
    // gets the encryption answer below.
    if (IsArchive(format)) return "压缩包不能作为单个文档导入，请先解压，再导入其中的文档";
    return fmt::format("不支持此文件格式（{}），请导入 DOCX、DOC、PDF、XLSX、XLS 或 TXT 文件", format.empty() ? "未知" : format);
  }
  if (Has(error, "加密") || Has(error, "encrypted") || Has(error, "password") || Has(error, "密码")) {
    return "文件已加密，请先去除打开密码再导入";
  }
  if (Has(error, "程序关闭") || Has(error, "程序正在关闭")) return "程序关闭时解析未完成，请重新导入";
  if (Has(error, "超时")) return "解析超时：文件可能过大或已损坏，可重新导入再试";
  if (Has(error, "文件过大") || Has(error, "文本块过大") || Has(error, "out of memory")) {
    return "文件过大，超出可读取的上限";
  }
  if (Has(error, "不是 UTF-8、GBK 或 UTF-16")) return "无法识别文本文件的编码，请另存为 UTF-8 或 GBK 编码后导入";
  if (Has(error, "PDF文件没有页面")) return "PDF文件没有页面";
  // Our own storing went wrong, not the file: importing it again may well succeed.
  if (error.starts_with("保存") || error.starts_with("提交解析任务失败") || Has(error, "解析过程发生错误")) {
    return "处理文件时出错，请重新导入";
  }
  if (format.empty() || format == "unknown") return "文件已损坏或无法识别";
  // For "docx" this reads "文件已损坏或不是Word（DOCX）文件", for "pdf" it ends in "不是PDF文件".
  return fmt::format("文件已损坏或不是{}文件", KindName(format));
}

std::vector<service::NotComparedFile> InUsersWords(std::vector<service::NotComparedFile> files) {
  // The list was taken by value, so a caller that passes a copy keeps the stored reasons.
  for (service::NotComparedFile& f : files) f.Reason = ParseFailureReason(f.Reason, f.Format);
  return files;
}

}  // namespace veltrane::app
