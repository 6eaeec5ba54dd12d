// The file line: masking of paths and names, the cuts, the layout and the console echo.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/error.h"
#include "common/time.h"
#include "log/log_format.h"
#include "log/logger.h"

namespace veltrane::log::internal {
namespace {

using namespace std::string_literals;

TEST(MaskPathsTest, HidesEverythingButTheLastElement) {
  struct Case {
    std::string text;
    std::string want;
  };
  const std::vector<Case> cases = {
      {R"(打开 C:\Users\张三\投标\技术标.docx 失败)", "打开 技术标.docx 失败"},
      {"路径 d:/data/x/报价单.docx，已导入", "路径 报价单.docx，已导入"},
      {"E:/a.txt;F:\\b\\c.pdf", "a.txt;c.pdf"},
      {R"(保存到 D:\data\ 成功)", "保存到 [路径已脱敏] 成功"},
      {"读取 /home/u/data/report.pdf 完成", "读取 report.pdf 完成"},
      // Folder and file names in Chinese are hidden on this platform too.
      {"读取 /home/用户/投标/报价单.docx 完成", "读取 报价单.docx 完成"},
      {"打开\"/srv/项目 甲/文件.doc\"", "打开\"项目 甲/文件.doc\""},
      {"目录 /data/张三/ 为空", "目录 张三/ 为空"},
      // Ideographic spaces end a path as ASCII blanks do.
      {"复制 /a/甲.doc\u3000到\u3000/b/乙.doc", "复制 甲.doc\u3000到\u3000乙.doc"},
      {"url http://example.com/a/b ok", "url httb ok"},
      {"/single 与 /a/b 和 /c/./", "/single 与 b 和 [路径已脱敏]/"},
      {"no separators at all", "no separators at all"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskPaths(c.text), c.want) << c.text;
}

TEST(MaskFieldValueTest, NamesAreHiddenByKeyAndOtherValuesByPath) {
  struct Case {
    std::string key;
    std::string value;
    std::string want;
  };
  // Keys match whatever their case, but only as a whole: "docname2" passes its value through. File
  // name keys keep the last extension alone, so "archive.tar.gz" leaves ".gz", and the dot in the
  // folder "a.b" does not count as one. Name and path keys hide the whole value, even an empty
  // one. Under a key like "error" the value only goes through path masking.
  const std::vector<Case> cases = {
      {"docName", "报价单.xlsx", "[文件名已脱敏].xlsx"},
      {"docName", "readme", "[文件名已脱敏]"},
      {"FILENAME", "/tmp/a.b/报价单", "[文件名已脱敏]"},
      {"originalName", "archive.tar.gz", "[文件名已脱敏].gz"},
      {"projectName", "某某医院采购", "[名称已脱敏]"},
      {"filePath", "/x/y.doc", "[名称已脱敏]"},
      {"filePaths", "[a b]", "[名称已脱敏]"},
      {"name", "", "[名称已脱敏]"},
      {"Description", "说明", "[名称已脱敏]"},
      {"docPath", "C:\\a.doc", "[名称已脱敏]"},
      {"error", "打开 /home/用户/投标.docx: permission denied", "打开 投标.docx: permission denied"},
      {"docname2", "报价单.xlsx", "报价单.xlsx"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskFieldValue(c.key, c.value), c.want) << c.key;
}

TEST(CutTextTest, CutsAtTheLimitWithoutSplittingACharacter) {
  EXPECT_EQ(CutText(std::string(300, 'x'), 256), std::string(256, 'x') + "…[已脱敏]");
  // The limit is inclusive: exactly 256 bytes stay whole and get no mark.
  EXPECT_EQ(CutText(std::string(256, 'x'), 256), std::string(256, 'x'));
  // 86 characters of three bytes are 258 bytes; the 86th does not fit whole.
  std::string chinese;
  for (int i = 0; i < 86; ++i) chinese += "标";
  EXPECT_EQ(CutText(chinese, 256), chinese.substr(0, 255) + "…[已脱敏]");
}

// The instant carries its own offset, so the expected lines depend neither on the clock nor on the
// time zone of the machine.
LogEntry EntryAt(std::string message, Fields fields = {}) {
  // 2025-03-14 09:05:07 at +08:00.
  const common::Time t = common::Time::FromUnix(1741914307, 0, 8 * 3600);
  return LogEntry{t, "INFO", "APP", std::move(message), std::move(fields)};
}

TEST(FormatFileLineTest, LayoutWithSortedMaskedFields) {
  EXPECT_EQ(FormatFileLine(EntryAt("消息")), "[2025-03-14 09:05:07] [INFO] [APP] 消息\n");
  // Fields follow the message after two blanks and are ordered by key, whatever order they were
  // given in.
  EXPECT_EQ(FormatFileLine(EntryAt("消息", {{"b", 2}, {"a", 1}})),
            "[2025-03-14 09:05:07] [INFO] [APP] 消息  {a=1, b=2}\n");
  EXPECT_EQ(FormatFileLine(EntryAt(R"(导入 C:\投标\技术标.docx)",
                                   {{"docName", "报价单.xlsx"},
                                    {"dir", "/home/张三/投标/甲"},
                                    {"duration_ms", std::int64_t{12}}})),
            "[2025-03-14 09:05:07] [INFO] [APP] 导入 技术标.docx  "
            "{dir=甲, docName=[文件名已脱敏].xlsx, duration_ms=12}\n");
}

TEST(FormatFileLineTest, LongMessagesValuesAndLinesAreCut) {
  const std::string prefix = "[2025-03-14 09:05:07] [INFO] [APP] ";
  const std::string long_message(10000, 'm');
  // The line limit counts the 35 bytes of the prefix, so 8157 of the 10000 characters remain. The
  // mark and the line end come on top of the 8192 bytes.
  EXPECT_EQ(FormatFileLine(EntryAt(long_message)),
            (prefix + long_message.substr(0, 8192)).substr(0, 8192) + "…[已脱敏]\n");

  const std::string value(300, 'v');
  // A value is cut by itself, so its mark stands inside the braces and the line still closes
  // properly.
  EXPECT_EQ(FormatFileLine(EntryAt("m", {{"k", value}})),
            prefix + "m  {k=" + value.substr(0, 256) + "…[已脱敏]}\n");

  // Many fields, each under its own limit, make the line too long as a whole.
  Fields many;
  // Keys k100 to k199 have equal length, so text order is number order. Each field takes about 207
  // bytes with its separator, some 20700 in all, while each value stays under 256.
  for (int i = 0; i < 100; ++i) many.emplace("k" + std::to_string(100 + i), std::string(200, 'v'));
  const std::string line = FormatFileLine(EntryAt("m", many));
  const std::string suffix = "…[已脱敏]\n";
  ASSERT_EQ(line.size(), 8192 + suffix.size());
  EXPECT_EQ(line.substr(8192), suffix);
  // Seven characters after the prefix: "m", two blanks, the brace and "k10", the start of the
  // smallest key.
  EXPECT_EQ(line.substr(0, prefix.size() + 7), prefix + "m  {k10");
}

TEST(FormatFileLineTest, InvalidUtf8BecomesReplacementCharacters) {
  // Covers two bytes that never occur in UTF-8, a lead byte without its continuation in the key,
  // and a stray continuation byte in the value. Each bad byte gives one replacement character.
  const LogEntry entry = EntryAt("bad \xff\xfe end", {{"k\xc3", "v\x80"}});
  EXPECT_EQ(FormatFileLine(entry),
            "[2025-03-14 09:05:07] [INFO] [APP] bad \uFFFD\uFFFD end  {k\uFFFD=v\uFFFD}\n");
  LogEntry raw = EntryAt("打开 /home/张三/a.doc \xff");
  raw.Category = "CLI";
  raw.Level = "WARN";
  raw.fields = {{"k", 1}};
  // The console line has no time and no fields and keeps the path unmasked, but invalid bytes are
  // replaced there as well.
  EXPECT_EQ(FormatConsoleLine(raw), "[WARN] [CLI] 打开 /home/张三/a.doc \uFFFD\n");
}

// A name that carries terminal sequences or line ends is written as escapes: the file has one
// line per entry and nothing in it drives the terminal that shows it.
TEST(FormatFileLineTest, ControlCharactersAreEscaped) {
  // The line end is followed by a complete made-up entry; written raw, it would read as a second
  // entry in the file.
  const LogEntry entry = EntryAt("导入 a\x1b[2J\x07.pdf\r\n[2025-01-01 00:00:00] [INFO] [APP] 伪造", {{"k", "v\x1b]0;t\x07"}});
  EXPECT_EQ(FormatFileLine(entry),
            "[2025-03-14 09:05:07] [INFO] [APP] 导入 a\\x1b[2J\\x07.pdf\\r\\n[2025-01-01 00:00:00] [INFO] [APP] 伪造"
            "  {k=v\\x1b]0;t\\x07}\n");
  // The console line too, where a reversed name would show as another.
  LogEntry console = EntryAt("导入 a\x1b[2J\u202egpj.exe\r\n伪造");
  console.Category = "CLI";
  // U+202E reverses the display direction, so without the escape "gpj.exe" would be shown as
  // "exe.jpg".
  EXPECT_EQ(FormatConsoleLine(console), "[INFO] [CLI] 导入 a\\x1b[2J\\u202egpj.exe\\r\\n伪造\n");
}

TEST(FieldValueTest, TextFormsFollowTheValueKind) {
  struct Case {
    FieldValue value;
    std::string want;
  };
  // The largest 64-bit value shows that unsigned numbers do not pass through a signed type. A null
  // C string must be caught before it is turned into text, and gives "<nil>".
  const std::vector<Case> cases = {
      {FieldValue("text"), "text"},
      {FieldValue(-42), "-42"},
      {FieldValue(std::uint64_t{18446744073709551615ULL}), "18446744073709551615"},
      {FieldValue(0.85), "0.85"},
      {FieldValue(1e6), "1e+06"},
      {FieldValue(true), "true"},
      {FieldValue(std::vector<std::string>{"a", "b"}), "[a b]"},
      {FieldValue(std::chrono::milliseconds(1500)), "1.5s"},
      {FieldValue(common::Error("打开失败")), "打开失败"},
      {FieldValue(static_cast<const char*>(nullptr)), "<nil>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.ToString(), c.want);
}

TEST(LevelNameTest, UnknownValuesPrintUnknown) {
  EXPECT_EQ(LevelName(LogLevel::Debug), "DEBUG");
  EXPECT_EQ(LevelName(LogLevel::Error), "ERROR");
  // The cast makes a value outside the enumerators, which must still give a name.
  EXPECT_EQ(LevelName(static_cast<LogLevel>(7)), "UNKNOWN");
}

}  // namespace
}  // namespace veltrane::log::internal
