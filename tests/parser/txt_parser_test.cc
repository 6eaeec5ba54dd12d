#include "parser/txt_parser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "common/file_util.h"
#include "common/utf8.h"
#include "testing/result_matchers.h"
#include "testing/scratch_dir.h"
#include "testing/text.h"

namespace veltrane::parser {
namespace {

using testing::ScratchDir;
using testing::Encode;
using testing::WriteBytes;

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The UTF-16 bytes of a UTF-8 text, without a byte-order mark.
std::string Utf16(std::string_view text, bool big_endian) {
  std::string out;
  const auto unit = [&](char32_t u) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += big_endian ? hi : lo;
    out += big_endian ? lo : hi;
  };
  for (char32_t r : common::DecodeUtf8(text)) {
    if (r < 0x10000) {
      unit(r);
    } else {
      unit(0xD800 + ((r - 0x10000) >> 10));
      unit(0xDC00 + ((r - 0x10000) & 0x3FF));
    }
  }
  return out;
}

std::string Lines(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "line " + std::to_string(i) + (i < n ? "\n" : "");
  return s;
}

TEST(TxtParserTest, Encodings) {
  struct Case {
    const char* what;
    std::string bytes;
    TextEncoding encoding;
    std::string content;
  };
  const std::string gbk_zhongwen = "\xD6\xD0\xCE\xC4";  // 中文
  // A UTF-8 Chinese text whose 4096-byte sample ends inside a character.
  const std::string utf8_cut = "ab" + Repeat("中文", 700);
  std::string latin1 = Repeat("plain ascii words ", 40) + "caf\xE9 na\xEFve";
  const std::string chinese = "本工程采用分段施工、流水作业的方式，确保交通不中断。投标报价为人民币壹佰贰拾叁万元整。";
  const std::string mixed = "第二章 技术方案\n2.1 施工组织设计：工期 180 日历天，质保期 24 个月𠀋。\n";
  const std::string stray_controls = Repeat("第一章 总则，投标人须提交报价。\n", 10) + std::string(1, '\0') +
                                     Repeat("第二章 技术方案。\n", 10) + "\x1A";
  const Case cases[] = {
      {"UTF-8 without a mark", "纯文本 abc", TextEncoding::kUtf8, "纯文本 abc"},
      {"UTF-8 with a mark drops it",
       "\xEF\xBB\xBF"
       "abc",
       TextEncoding::kUtf8, "abc"},
      {"UTF-8 mark alone", "\xEF\xBB\xBF", TextEncoding::kUtf8, ""},
      {"UTF-16 LE",
       std::string("\xFF\xFE"
                   "a\0b\0\x2D\x4E",
                   8),
       TextEncoding::kUtf16Le, "ab中"},
      {"UTF-16 BE", std::string("\xFE\xFF\0a\x4E\x2D", 6), TextEncoding::kUtf16Be, "a中"},
      {"UTF-16 BE surrogate pair", std::string("\xFE\xFF\xD8\x40\xDC\x0B", 6),
       TextEncoding::kUtf16Be, "\U0002000B"},
      {"UTF-16 LE of odd length",
       std::string("\xFF\xFE"
                   "a\0b",
                   5),
       TextEncoding::kUtf16Le, "a\uFFFD"},
      {"UTF-16 LE lone surrogate",
       std::string("\xFF\xFE\x00\xD8"
                   "a\0",
                   6),
       TextEncoding::kUtf16Le, "\uFFFDa"},
      {"UTF-16 LE with a mark, Chinese text", "\xFF\xFE" + Utf16(chinese, false), TextEncoding::kUtf16Le,
       chinese},
      {"GBK", Repeat(gbk_zhongwen, 100), TextEncoding::kGbk, Repeat("中文", 100)},
      {"GBK with an invalid trail byte",
       Repeat(gbk_zhongwen, 20) + "\x81\x20"
                                  "x",
       TextEncoding::kGbk, Repeat("中文", 20) + "\uFFFD x"},
      {"mostly ASCII with Latin-1 letters: the letters are replaced", latin1, TextEncoding::kUtf8,
       common::ToValidUtf8(latin1)},
      {"UTF-8 cut at the sample's edge is still UTF-8", utf8_cut, TextEncoding::kUtf8, utf8_cut},
      {"empty file", "", TextEncoding::kUtf8, ""},
      {"UTF-16 LE without a mark, ASCII text", Utf16("line one\nline two\n", false), TextEncoding::kUtf16Le,
       "line one\nline two\n"},
      {"UTF-16 BE without a mark, ASCII text", Utf16("line one\nline two\n", true), TextEncoding::kUtf16Be,
       "line one\nline two\n"},
      {"UTF-16 LE without a mark, one short line", Utf16("ok\r\n", false), TextEncoding::kUtf16Le, "ok\r\n"},
      {"UTF-16 LE without a mark, Chinese text", Utf16(chinese, false), TextEncoding::kUtf16Le, chinese},
      {"UTF-16 BE without a mark, Chinese text", Utf16(chinese, true), TextEncoding::kUtf16Be, chinese},
      {"UTF-16 BE without a mark, mixed text past the sample", Utf16(Repeat(mixed, 60), true),
       TextEncoding::kUtf16Be, Repeat(mixed, 60)},
      {"UTF-16 LE without a mark, odd last byte", Utf16(mixed, false) + "\n", TextEncoding::kUtf16Le,
       mixed + "\uFFFD"},
      {"UTF-8 with a stray NUL and a DOS end mark stays UTF-8", stray_controls, TextEncoding::kUtf8,
       stray_controls},
  };
  ScratchDir dir;
  TxtParser p = NewTxtParser(ParseOptions{false, true, 0, 0, nullptr}, common::SystemClock());
  for (const auto& c : cases) {
    std::string path = dir.File("t.txt");
    WriteBytes(path, c.bytes);
    auto enc = TxtParser::detectEncoding(path);
    ASSERT_TRUE(enc.has_value()) << c.what;
    EXPECT_EQ(EncodingName(*enc), std::string(EncodingName(c.encoding))) << c.what;
    auto doc = p.Parse(path);
    ASSERT_OK(doc) << c.what;
    EXPECT_EQ(doc->Content, c.content) << c.what;
  }
}

// Reads the file whole and streamed: the encoding, a valid UTF-8 text as wanted, the same text
// streamed; the document for what else a case checks.
document::Document ExpectRead(const std::string& path, TextEncoding encoding, const std::string& content,
                              const char* what) {
  auto enc = TxtParser::detectEncoding(path);
  EXPECT_TRUE(enc.has_value()) << what << ": " << (enc ? "" : enc.error().message());
  if (enc) {
    EXPECT_STREQ(EncodingName(*enc), EncodingName(encoding)) << what;
  }
  auto doc = NewTxtParser({}, common::SystemClock()).Parse(path);
  EXPECT_TRUE(doc.has_value()) << what << ": " << (doc ? "" : doc.error().message());
  if (!doc) return {};
  EXPECT_TRUE(common::IsValidUtf8(doc->Content)) << what;
  EXPECT_EQ(doc->Content, content) << what;
  std::string streamed;
  auto st = NewTxtParser({}, common::SystemClock()).ParseStream(path, [&](const TextChunk& chunk) -> common::Status {
    streamed += chunk.Content;
    return {};
  });
  EXPECT_TRUE(st.has_value()) << what;
  EXPECT_EQ(streamed, content) << what;
  return std::move(*doc);
}

// Chinese text as bidders' editors save it in each code page: the reading that gives common
// Chinese wins, for short texts and for text mixed with Latin letters and figures too.
TEST(TxtParserTest, ChineseCodePages) {
  const std::string simplified =
      "第一章 投标须知\n一、本项目采用公开招标方式，投标人应当具备相应的资质和业绩。投标文件须在截止时间"
      "前递交，逾期送达的投标文件将被拒收。\n二、投标报价应包含设备、运输、安装、调试及培训等全部费用。\n";
  const std::string traditional =
      "第一章 投標須知\n一、本案採公開招標方式辦理，投標廠商應具備相關資格及實績。投標文件應於截止時間"
      "前送達，逾期送達者不予受理。\n二、投標價格應包含設備、運輸、安裝、測試及教育訓練等全部費用。\n";
  const std::string hong_kong = "物流服務署招標公告：石硤尾邨維修工程，承辦商須於截標日期前遞交標書。";
  const std::string rare = "南汉开国皇帝刘䶮，投标人名称中含有生僻字𠀋，均按原字填写。";
  std::string utf8_stray = simplified;
  utf8_stray.insert(30, "\xFF");
  utf8_stray.insert(90, "\xE4\xB8");
  struct Case {
    const char* what;
    std::string bytes;
    TextEncoding encoding;
    std::string content;
  };
  const Case cases[] = {
      {"GBK", Encode(simplified, "GBK"), TextEncoding::kGbk, simplified},
      {"Big5", Encode(traditional, "BIG5"), TextEncoding::kBig5, traditional},
      {"Big5 past the sample", Encode(Repeat(traditional, 30), "BIG5"), TextEncoding::kBig5,
       Repeat(traditional, 30)},
      {"GBK past the sample", Encode(Repeat(simplified, 30), "GBK"), TextEncoding::kGbk,
       Repeat(simplified, 30)},
      {"Big5 with Hong Kong characters", Encode(hong_kong, "BIG5-HKSCS"), TextEncoding::kBig5,
       hong_kong},
      {"GB18030 four-byte characters", Encode(rare, "GB18030"), TextEncoding::kGb18030, rare},
      {"GBK, short", Encode("投标文件", "GBK"), TextEncoding::kGbk, "投标文件"},
      {"Big5, short", Encode("投標文件", "BIG5"), TextEncoding::kBig5, "投標文件"},
      {"GBK, mixed with Latin", Encode("Lot 2 第2包: Bid bond RMB 50,000.00 元, valid 90 days.", "GBK"),
       TextEncoding::kGbk, "Lot 2 第2包: Bid bond RMB 50,000.00 元, valid 90 days."},
      {"Big5, mixed with Latin", Encode("Tender No. TW-2024-017 投標保證金 NT$ 1,250,000 元整", "BIG5"),
       TextEncoding::kBig5, "Tender No. TW-2024-017 投標保證金 NT$ 1,250,000 元整"},
      {"UTF-8 with stray bad bytes: the bytes are replaced", utf8_stray, TextEncoding::kUtf8,
       common::ToValidUtf8(utf8_stray)},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    const std::string path = dir.File("c.txt");
    WriteBytes(path, c.bytes);
    ExpectRead(path, c.encoding, c.content, c.what);
  }
}

// Passages of Debian's Chinese and Japanese manual pages (man, chfn, chage).
constexpr std::string_view kManPassage =
    "man 是系统的手册分页程序。指定给 man 的页选项通常是程序、工具或函数名。程序将显示每一个找到的相关手册页。"
    "如果指定了章节，man 将只在手册的指定章节搜索。\n";
constexpr std::string_view kChfnPassage =
    "chfn 是用來改變你的 finger 訊息。訊息是存放在 /etc/passwd 檔案中，並由 finger 程式來顯示你的訊息。"
    "命令會顯示四段訊息，這些訊息均可藉由命令列上指定。\n";
constexpr std::string_view kChagePassage =
    "chage は、パスワードを最後に更新してから、次に変更しなければならない期日までの日数を変更する。"
    "この情報は、ユーザがいつパスワードを変更しなければならないかを決めるために使われる。\n";

// Lines an editor writes at the head of a file: a title and version lines, ASCII only, past
// the head the encoding guess reads.
std::string AsciiHead() {
  std::string head;
  for (int i = 1; head.size() <= 4096; ++i) head += "Release notes, revision 1." + std::to_string(i) + " (2024-03-05)\n";
  return head;
}

// The encoding is the one that reads the whole file, not only its head; the stored text is
// valid UTF-8 whatever the bytes, and bytes no encoding reads are replaced and named.
TEST(TxtParserTest, TheWholeFileDecidesItsEncoding) {
  const std::string ascii = AsciiHead();
  const std::string man(kManPassage), chfn(kChfnPassage), chage(kChagePassage);
  const std::string man_head = Repeat(man, 30);  // GBK's two-byte forms alone, past the head
  // Text pasted from a web page: no-break spaces and a copyright sign, which GB18030 writes in
  // four bytes and GBK cannot.
  const std::string pasted = "版权所有\u00A0©\u00A02024，man\u00A0手册页。\n";
  std::string utf8_stray = ascii + man + "\xFF" "ok\n" + man + "\xE6\x89\n";
  const auto line_after_head = [&](int k) { return std::to_string(std::count(ascii.begin(), ascii.end(), '\n') + k); };
  struct Case {
    const char* what;
    std::string bytes;
    TextEncoding encoding;
    std::string content;
    std::string warning;  // "" for none
  };
  const Case cases[] = {
      {"ASCII lines, then GBK", Encode(ascii + man, "GBK"), TextEncoding::kGbk, ascii + man, ""},
      {"ASCII lines, then Big5", Encode(ascii + chfn, "BIG5"), TextEncoding::kBig5, ascii + chfn, ""},
      {"GBK, then GB18030's four-byte forms", Encode(man_head + pasted, "GB18030"), TextEncoding::kGb18030,
       man_head + pasted, ""},
      {"Shift-JIS", Encode(chage + chage, "SHIFT_JIS"), TextEncoding::kShiftJis, chage + chage, ""},
      {"UTF-8 with stray bytes past the head", utf8_stray, TextEncoding::kUtf8, common::ToValidUtf8(utf8_stray),
       "文件中有 3 处字节无法按 UTF-8 解码，已替换为 U+FFFD（第 " + line_after_head(2) + "、" + line_after_head(4) + " 行）"},
      {"ASCII with Latin-1 letters past the head", ascii + "caf\xE9 na\xEFve\n", TextEncoding::kUtf8,
       ascii + "caf\uFFFD na\uFFFDve\n",
       "文件中有 2 处字节无法按 UTF-8 解码，已替换为 U+FFFD（第 " + line_after_head(1) + " 行）"},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    const std::string path = dir.File("w.txt");
    WriteBytes(path, c.bytes);
    const document::Document doc = ExpectRead(path, c.encoding, c.content, c.what);
    EXPECT_EQ(doc.Warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning})
        << c.what;
  }

  // Text lines at the head, then bytes that no encoding reads: refused, with the reason.
  std::mt19937 random(68);
  std::string binary = ascii;
  for (int i = 0; i < 20000; ++i) binary += static_cast<char>(random() & 0xFF);
  WriteBytes(dir.File("b.txt"), binary);
  auto refused = NewTxtParser({}, common::SystemClock()).Parse(dir.File("b.txt"));
  ASSERT_FALSE(refused.has_value()) << refused->Content.substr(0, 40);
  EXPECT_TRUE(refused.error().message().starts_with("检测文件编码失败: 文件内容不是可识别编码的文本：按最接近的 "))
      << refused.error().message();
}

// Bytes that no supported encoding reads as text are refused, by the whole read and by the
// streaming read alike, instead of being compared as garbled text.
TEST(TxtParserTest, BytesThatAreNoTextAreRefused) {
  std::mt19937 random(40);
  const auto random_bytes = [&](std::size_t n) {
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(random() & 0xFF);
    return out;
  };
  std::string executable = std::string("\x7F" "ELF\x02\x01\x01", 7) + std::string(9, '\0');
  for (int i = 0; i < 200; ++i) {
    executable += std::string("\x02\0\x3E\0\x01\0\0\0", 8);
    executable += static_cast<char>(i);
    executable += std::string("\x10\x40\0\0\0\0\0", 7);
  }
  auto docx = common::ReadFile(std::string(VELTRANE_SOURCE_DIR) + "/tests/fixtures/python-docx.docx");
  ASSERT_TRUE(docx.has_value());
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"random bytes", random_bytes(6000)},
      {"a few random bytes", random_bytes(64)},
      {"an executable's head", executable},
      {"a DOCX package", *docx},
      {"NUL bytes only", std::string(100, '\0')},
  };
  ScratchDir dir;
  const std::string path = dir.File("b.txt");
  const std::string want = "检测文件编码失败: 文件内容不是 UTF-8、GBK 或 UTF-16 编码的文本";
  for (const auto& c : cases) {
    WriteBytes(path, c.bytes);
    auto doc = NewTxtParser({}, common::SystemClock()).Parse(path);
    ASSERT_FALSE(doc.has_value()) << c.what << " read as " << doc->Content.substr(0, 40);
    EXPECT_EQ(doc.error().message(), want) << c.what;
    auto streamed = NewTxtParser({}, common::SystemClock()).ParseStream(path, [](const TextChunk&) -> common::Status { return {}; });
    ASSERT_FALSE(streamed.has_value()) << c.what;
    EXPECT_EQ(streamed.error().message(), want) << c.what;
  }
}

TEST(TxtParserTest, GbkAcrossBlockEdges) {
  // 3000 GBK characters: pairs straddle every 4096-byte block boundary.
  std::string bytes = "x" + Repeat("\xD6\xD0\xCE\xC4", 1500);
  ScratchDir dir;
  WriteBytes(dir.File("g.txt"), bytes);
  auto doc = NewTxtParser({}, common::SystemClock()).Parse(dir.File("g.txt"));
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->Content, "x" + Repeat("中文", 1500));
}

TEST(TxtParserTest, DocumentFields) {
  ScratchDir dir;
  std::string path = dir.File("report.final.txt");
  std::string text = Lines(120) + "\n\n\n\n";
  WriteBytes(path, text);
  auto doc = NewTxtParser({}, common::SystemClock()).Parse(path);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->Name, "report.final.txt");
  EXPECT_EQ(doc->Path, path);
  EXPECT_EQ(doc->Format, "txt");
  EXPECT_EQ(document::ParseStatusText(doc->Status), "done");
  EXPECT_EQ(doc->Size, static_cast<std::int64_t>(text.size()));
  EXPECT_EQ(doc->Metadata.Title, "report.final");
  EXPECT_EQ(doc->Content, Lines(120) + "\n");  // the trailing blank run shrinks to one line
  EXPECT_EQ(doc->Metadata.WordCount, 240);
  EXPECT_TRUE(doc->Images.empty());
  ASSERT_EQ(doc->Pages.size(), 3u);
  EXPECT_EQ(doc->Pages[0].Content, Lines(50));
  EXPECT_EQ(doc->Pages[2].PageNo, 3);
  std::string joined;
  for (const auto& pg : doc->Pages) joined += (joined.empty() ? "" : "\n") + pg.Content;
  EXPECT_EQ(joined, doc->Content);
}

TEST(TxtParserTest, PageCountCountsBytes) {
  struct Case {
    std::size_t bytes;
    std::int64_t pages;
  };
  ScratchDir dir;
  for (const Case& c : {Case{0, 1}, Case{3000, 1}, Case{3001, 2}, Case{6001, 3}}) {
    WriteBytes(dir.File("p.txt"), std::string(c.bytes, 'x'));
    auto doc = NewTxtParser({}, common::SystemClock()).Parse(dir.File("p.txt"));
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(doc->Metadata.PageCount, c.pages) << c.bytes;
  }
  WriteBytes(dir.File("e.txt"), "");
  auto empty = NewTxtParser({}, common::SystemClock()).Parse(dir.File("e.txt"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->Metadata.WordCount, 0);
  ASSERT_EQ(empty->Pages.size(), 1u);
  EXPECT_EQ(empty->Pages[0].Content, "");
}

TEST(TxtParserTest, Streaming) {
  ScratchDir dir;
  std::string path = dir.File("s.txt");
  WriteBytes(path, Lines(120) + "\n");
  std::vector<TextChunk> chunks;
  auto st = NewTxtParser({}, common::SystemClock()).ParseStream(path, [&](const TextChunk& c) -> common::Status {
    chunks.push_back(c);
    return {};
  });
  ASSERT_TRUE(st.has_value());
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].PageNo, 1);
  EXPECT_EQ(chunks[2].PageNo, 3);
  EXPECT_EQ(chunks[0].Content, Lines(50) + "\n");
  EXPECT_EQ(std::count(chunks[2].Content.begin(), chunks[2].Content.end(), '\n'), 20);

  int calls = 0;
  auto stop = NewTxtParser({}, common::SystemClock()).ParseStream(path, [&](const TextChunk&) -> common::Status {
    ++calls;
    return common::Fail("enough");
  });
  ASSERT_FALSE(stop.has_value());
  EXPECT_EQ(stop.error().message(), "enough");
  EXPECT_EQ(calls, 1);
}

TEST(TxtParserTest, Refusals) {
  ScratchDir dir;
  ::mkdir(dir.File("d.txt").c_str(), 0755);
  auto folder = NewTxtParser({}, common::SystemClock()).Parse(dir.File("d.txt"));
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().message(),
            "检测文件编码失败: read " + dir.File("d.txt") + ": is a directory");

  auto missing = NewTxtParser({}, common::SystemClock()).Parse(dir.File("none.txt"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().message().starts_with("无法获取文件信息: stat "))
      << missing.error().message();

  WriteBytes(dir.File("big.txt"), std::string(10000, 'a'));
  TxtParser capped = NewTxtParser({}, common::SystemClock());
  capped.SetMaxFileSize(4096);
  auto big = capped.Parse(dir.File("big.txt"));
  ASSERT_FALSE(big.has_value());
  EXPECT_TRUE(big.error().message().starts_with("读取文件内容失败: 文件过大（上限 4096 字节）"))
      << big.error().message();

  // Streaming holds one chunk only; a "line" that never ends is refused at the same cap.
  auto endless = capped.ParseStream(dir.File("big.txt"),
                                    [](const TextChunk&) -> common::Status { return {}; });
  ASSERT_FALSE(endless.has_value());
  EXPECT_TRUE(endless.error().message().starts_with("文本块过大（上限 4096 字节）"))
      << endless.error().message();

  TxtParser p = NewTxtParser({}, common::SystemClock());
  EXPECT_TRUE(p.Supports("txt"));
  for (const char* f : {"TXT", ".txt", ""}) EXPECT_FALSE(p.Supports(f)) << f;
}

TEST(IsValidUtf8Test, Table) {
  struct Case {
    std::string s;
    bool full;
    bool want;
  };
  const Case cases[] = {
      {"abc", false, true},
      {"\xE4\xB8\xAD", false, true},
      {"\xE4\xB8", false, false},  // the file ends inside the character
      {"\xE4\xB8", true, true},    // the sample was cut there
      {"\xE4\x41", true, false},   // a wrong follower is wrong even at the edge
      {"\xC0\x80", false, false},
      {"\xED\xA0\x80", false, true},  // surrogates are not checked
      {"\xF5\x80\x80\x80", false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(isValidUTF8(c.s, c.full), c.want);
}

}  // namespace
}  // namespace veltrane::parser
