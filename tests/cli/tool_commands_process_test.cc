// The file-only document commands run as the built program: property removal over a mixed
// list (one entry per piece; any file not written fails the command) and the HTML conversion's
// refusals and its output in the fixed temporary folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/file_util.h"
#include "cli_runner.h"
#include "testing/small_tmpfs.h"
#include "service/convert/html_converter.h"

namespace veltrane::cli {
namespace {

using testing::Outcome;

// Taken from the source folder set at build time, so the samples are found whatever folder the
// test binary runs in.
const std::string kSamples = std::string(VELTRANE_SOURCE_DIR) + "/samples";

// Asks the shell, whose exit status is 0 only when the name resolves. The name goes in unquoted,
// so pass plain literals only.
bool HaveProgram(const char* name) {
  const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// One property as exiftool reads it ("" when absent); paths here are our own plain names.
std::string ExifTag(const std::string& path, const std::string& tag) {
  // Three -s options make exiftool print the bare value without the tag's name. The single quotes
  // hold only while the path has no quote of its own.
  const std::string cmd = "exiftool -s -s -s -" + tag + " '" + path + "' 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  // Not "", which callers read as an absent property: a pipe that cannot be opened must not pass
  // for a cleaned file.
  if (p == nullptr) return "?";
  std::string out;
  // A value longer than 255 bytes arrives in several reads, which the loop joins.
  char buf[256];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  ::pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Names directly inside the folder, not below it. A set, since the iterator's order is
// unspecified. A folder that is not there throws, which fails the test.
std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

class ToolCommandsTest : public testing::ScratchTest {
 protected:
  // An ASSERT here leaves only this helper: the test is marked failed but runs on without its
  // file.
  void Copy(const std::string& from, const std::string& to) {
    auto data = common::ReadFile(from);
    ASSERT_TRUE(data) << from;
    ASSERT_TRUE(common::WriteFile(work_ + "/" + to, *data));
  }
};

// One run meets cleanable files, an unsupported type, a missing file and, where qpdf is installed,
// an encrypted PDF; later runs build on the files this one leaves.
TEST_F(ToolCommandsTest, StripMetadataGivesOneEntryPerPieceAndFailsForFilesNotWritten) {
  Copy(kSamples + "/bid_a.docx", "bid.docx");
  Copy(kSamples + "/bid_c.pdf", "c.pdf");
  ASSERT_TRUE(common::WriteFile(work_ + "/notes.txt", "备忘"));
  // Blanks around a piece are dropped and so is the empty piece between the two commas: this text
  // gives four pieces, hence four results, in this order.
  std::string pieces = "bid.docx, c.pdf ,,notes.txt,missing.docx";
  const bool have_qpdf = HaveProgram("qpdf");
  if (have_qpdf) {
    // User password u, owner password o, 256-bit key. The file comes from c.pdf, so only its
    // encryption can explain the different result.
    const std::string cmd = "qpdf --encrypt u o 256 -- '" + work_ + "/c.pdf' '" + work_ + "/enc.pdf'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    pieces += ",enc.pdf";
  }

  // The paths are relative, and the program gives them back as they were spelled, so the results
  // below can be compared with fixed text.
  const Outcome o = Run({"document", "strip-metadata", "--input", pieces, "--output-dir", "out"});
  ASSERT_EQ(o.status, 1) << o.err;
  const auto j = nlohmann::json::parse(o.out);
  EXPECT_EQ(j["success"], false);
  // notes.txt and missing.docx make two; enc.pdf is the third when qpdf could make it.
  EXPECT_NE(o.err.find(fmt::format("错误: {} 个文件未能清理\n", have_qpdf ? 3 : 2)), std::string::npos) << o.err;
  const auto& r = j["results"];
  ASSERT_EQ(r.size(), have_qpdf ? 5u : 4u);
  // Compares the complete set of names, so a field added to or lost from a cleaned entry fails
  // here.
  std::set<std::string> keys;
  for (const auto& [k, v] : r[0].items()) keys.insert(k);
  EXPECT_EQ(keys, (std::set<std::string>{"afterSize", "beforeSize", "file", "output", "removedProps"}));
  EXPECT_EQ(r[0]["file"], "bid.docx");
  EXPECT_EQ(r[0]["output"], "out/bid_cleaned.docx");
  EXPECT_EQ(r[0]["removedProps"][0], "核心属性");
  EXPECT_EQ(r[1]["file"], "c.pdf");
  EXPECT_EQ(r[1]["output"], "out/c_cleaned.pdf");
  // Compared as a whole object: a failed piece carries its name and reason and nothing else, in
  // particular no output path.
  EXPECT_EQ(r[2], nlohmann::json::parse(R"({"error":"不支持的文件格式，仅支持 docx/xlsx/pdf","file":"notes.txt"})"));
  EXPECT_EQ(r[3], nlohmann::json::parse(
                      R"({"error":"无法读取原文件: stat missing.docx: no such file or directory","file":"missing.docx"})"));
  if (have_qpdf) {
    EXPECT_EQ(r[4], nlohmann::json::parse(R"({"error":"加密PDF，无法清理","file":"enc.pdf"})"));
  }
  // Each failure is also logged by name on stderr, apart from the closing count, so the JSON on
  // stdout stays parseable.
  EXPECT_NE(o.err.find("[ERROR] [CLI] 清理失败 notes.txt: 不支持的文件格式"), std::string::npos) << o.err;

  // Only the cleaned copies were written, and only into the output folder.
  std::set<std::string> expected{"bid.docx", "c.pdf", "notes.txt", "out"};
  if (have_qpdf) expected.insert("enc.pdf");
  EXPECT_EQ(Entries(work_), expected);
  EXPECT_EQ(Entries(work_ + "/out"), (std::set<std::string>{"bid_cleaned.docx", "c_cleaned.pdf"}));

  // The source is read first: it shows that the sample did carry the property, without which an
  // empty value in the copy would prove nothing. It also shows that the source kept it.
  if (HaveProgram("exiftool")) {
    EXPECT_EQ(ExifTag(work_ + "/bid.docx", "Creator"), "陈志远");
    EXPECT_EQ(ExifTag(work_ + "/out/bid_cleaned.docx", "Creator"), "");
    EXPECT_EQ(ExifTag(work_ + "/out/bid_cleaned.docx", "LastModifiedBy"), "");
    EXPECT_EQ(ExifTag(work_ + "/c.pdf", "Author"), "刘晓燕");
    EXPECT_EQ(ExifTag(work_ + "/out/c_cleaned.pdf", "Author"), "");
  }

  // A taken name moves on to the next number; a link to nothing counts as taken.
  ASSERT_EQ(::symlink("/nonexistent", (work_ + "/out/bid_cleaned(1).docx").c_str()), 0);
  // The first run left bid_cleaned.docx and the link above holds (1), so (2) is the first free
  // name. A check that follows links would find (1) free and write through it.
  const Outcome again = Run({"document", "strip-metadata", "--input", "bid.docx", "--output-dir", "out"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(nlohmann::json::parse(again.out)["results"][0]["output"], "out/bid_cleaned(2).docx");
  EXPECT_EQ(nlohmann::json::parse(again.out)["success"], true);

  // With both options given, --overwrite wins: the result names the source itself and the output
  // folder is not used.
  const Outcome over = Run({"document", "strip-metadata", "--input", "bid.docx", "--overwrite", "--output-dir", "out"});
  ASSERT_EQ(over.status, 0) << over.err;
  EXPECT_EQ(nlohmann::json::parse(over.out)["results"][0]["output"], "bid.docx");
  if (HaveProgram("exiftool")) {
    EXPECT_EQ(ExifTag(work_ + "/bid.docx", "Creator"), "");
  }
}

// A file named twice (the same path, another spelling of it, a link to it) is cleaned once and
// the repeat listed with its reason; a copy with the same bytes is a file of its own.
TEST_F(ToolCommandsTest, StripMetadataCleansAFileNamedTwiceOnce) {
  Copy(kSamples + "/bid_a.docx", "bid.docx");
  Copy(kSamples + "/bid_a.docx", "copy.docx");
  // The target is relative, so it resolves from the link's own folder, where bid.docx lies.
  ASSERT_EQ(::symlink("bid.docx", (work_ + "/link.docx").c_str()), 0);
  const Outcome o = Run({"document", "strip-metadata", "--input", "bid.docx,./bid.docx,link.docx,copy.docx,bid.docx",
                         "--output-dir", "out"});
  // A repeat is not a failure: the command still succeeds, though three of the five pieces were
  // skipped.
  ASSERT_EQ(o.status, 0) << o.err;
  const auto j = nlohmann::json::parse(o.out);
  EXPECT_EQ(j["success"], true);
  const auto& r = j["results"];
  ASSERT_EQ(r.size(), 5u) << r;
  EXPECT_EQ(r[0]["output"], "out/bid_cleaned.docx");
  // The reason names the spelling that came first in the list, whichever spelling the repeat used.
  const std::string reason = "与 bid.docx 是同一个文件，只取一次";
  EXPECT_EQ(r[1], (nlohmann::json{{"file", "./bid.docx"}, {"skipped", reason}}));
  EXPECT_EQ(r[2], (nlohmann::json{{"file", "link.docx"}, {"skipped", reason}}));
  EXPECT_EQ(r[3]["output"], "out/copy_cleaned.docx");
  EXPECT_EQ(r[4], (nlohmann::json{{"file", "bid.docx"}, {"skipped", reason}}));
  // Two outputs for five pieces. Had a repeat been cleaned again, a numbered bid_cleaned(1).docx
  // would stand here too.
  EXPECT_EQ(Entries(work_ + "/out"), (std::set<std::string>{"bid_cleaned.docx", "copy_cleaned.docx"}));
}

// A full disk where the copies go: no file is written, each is a failure that names the full
// disk, and the command fails. A real small disk: the cleaner writes its copies past any env.
TEST_F(ToolCommandsTest, StripMetadataOnAFullDiskFails) {
  veltrane::testing::SmallTmpfs disk(256 * 1024);
  VELTRANE_SKIP_UNLESS_MOUNTED(disk);
  Copy(kSamples + "/bid_a.docx", "bid.docx");
  Copy(kSamples + "/bid_c.pdf", "c.pdf");
  const std::string out = disk.path() + "/out";
  // Made before the disk is filled, since a new folder may need space too; the failures below then
  // come from writing the copies. The sources stay in the work folder, where they can still be
  // read.
  ASSERT_TRUE(common::MkdirAll(out));
  disk.Fill();

  const Outcome o = Run({"document", "strip-metadata", "--input", "bid.docx,c.pdf", "--output-dir", out});
  EXPECT_EQ(o.status, 1) << o.err;
  // Parses without throwing: broken output gives a discarded value, which the next check reports
  // together with the raw text.
  const auto j = nlohmann::json::parse(o.out, nullptr, false);
  ASSERT_TRUE(j.is_object()) << o.out;
  EXPECT_EQ(j["success"], false);
  ASSERT_EQ(j["results"].size(), 2u);
  for (const auto& entry : j["results"]) {
    EXPECT_FALSE(entry.contains("output")) << entry;
    // The default "" turns a missing error field into a plain failed check instead of an
    // exception.
    EXPECT_NE(entry.value("error", "").find("磁盘空间不足"), std::string::npos) << entry;
  }
  EXPECT_NE(o.err.find("错误: 2 个文件未能清理\n"), std::string::npos) << o.err;
}

// No --input at all is a usage error, while an --input holding only blanks and commas is an empty
// list, which succeeds.
TEST_F(ToolCommandsTest, StripMetadataListsWithoutPieces) {
  const Outcome none = Run({"document", "strip-metadata"});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("错误: 待处理文件不能为空，请使用 --input 参数\n"), std::string::npos) << none.err;
  const Outcome blanks = Run({"document", "strip-metadata", "--input", " , ,"});
  ASSERT_EQ(blanks.status, 0) << blanks.err;
  // Compared byte for byte: an empty list is written as null, not [], with two-space indents and a
  // closing line end.
  EXPECT_EQ(blanks.out, "{\n  \"results\": null,\n  \"success\": true\n}\n");
}

TEST_F(ToolCommandsTest, ConvertHtmlRefusals) {
  Copy(kSamples + "/bid_a.docx", "bid.docx");
  // err holds the message alone; the loop adds the prefix and the line end, so text trailing the
  // message fails too.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // ".." has no separator and so needs refusing in its own right, apart from "../x".
  const std::vector<Case> cases = {
      {{"document", "convert-html"}, "文件路径不能为空，请使用 --path 参数"},
      {{"document", "convert-html", "--path", "missing.docx"}, "文件不存在: missing.docx"},
      {{"document", "convert-html", "--path", "bid.docx", "--doc-id", "../x"},
       "无效的文档ID: ../x（只能是不含路径分隔符的名称）"},
      {{"document", "convert-html", "--path", "bid.docx", "--doc-id", ".."}, "无效的文档ID: ..（只能是不含路径分隔符的名称）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome o = Run(c.args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("错误: " + c.err + "\n"), std::string::npos) << o.err;
  }
  // A refusal comes before any folder is made: neither the work folder nor the temporary folder
  // gains an entry.
  EXPECT_EQ(Entries(work_), (std::set<std::string>{"bid.docx"}));
  EXPECT_TRUE(Entries(dir_ + "/tmp").empty());
}

// The fixed folder in the shared temporary folder is used only when it is a private folder of
// ours; then the page lands in its "html" folder under a generated name.
TEST_F(ToolCommandsTest, ConvertHtmlFixedFolderSlow) {
  if (!service::IsLibreOfficeAvailable()) GTEST_SKIP() << "LibreOffice is not installed";
  Copy(kSamples + "/bid_a.docx", "bid.docx");
  const std::string fixed = dir_ + "/tmp/veltrane_html_test";
  ASSERT_TRUE(common::MkdirAll(dir_ + "/elsewhere"));
  // The first of two bad states: a link in place of the folder. Following it would put the page in
  // elsewhere, which must stay empty.
  ASSERT_EQ(::symlink((dir_ + "/elsewhere").c_str(), fixed.c_str()), 0);
  Outcome o = Run({"document", "convert-html", "--path", "bid.docx"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("错误: 创建输出目录失败: mkdir " + fixed + ": exists and is not a private folder of ours"),
            std::string::npos)
      << o.err;
  EXPECT_TRUE(Entries(dir_ + "/elsewhere").empty());

  ASSERT_EQ(::unlink(fixed.c_str()), 0);
  ASSERT_EQ(::mkdir(fixed.c_str(), 0777), 0);
  // mkdir's mode is cut by the umask (0777 under 022 gives 0755), so chmod sets the open mode for
  // certain.
  ASSERT_EQ(::chmod(fixed.c_str(), 0777), 0);
  o = Run({"document", "convert-html", "--path", "bid.docx"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("not a private folder of ours"), std::string::npos) << o.err;

  // rmdir takes only an empty folder, so this also shows that the refused run left nothing in it.
  // The next run must make the folder itself.
  ASSERT_EQ(::rmdir(fixed.c_str()), 0);
  o = Run({"document", "convert-html", "--path", "bid.docx"});
  ASSERT_EQ(o.status, 0) << o.err;
  const auto j = nlohmann::json::parse(o.out);
  const std::string id = j["docID"];
  EXPECT_TRUE(std::regex_match(id, std::regex("htmltest_[0-9]+"))) << id;
  EXPECT_EQ(j["htmlPath"], fixed + "/html/" + id + ".html");
  EXPECT_TRUE(common::PathExists(j["htmlPath"].get<std::string>()));
  EXPECT_GT(j["htmlSize"].get<std::int64_t>(), 0);
  EXPECT_EQ(j["hasParagraphIds"], false);
  EXPECT_EQ(j["sourcePath"], "bid.docx");
  EXPECT_EQ(j["success"], true);
  // Six fields are checked by name above; the size catches one added or dropped among the rest.
  EXPECT_EQ(j.size(), 9u);
  const auto html = common::ReadFile(j["htmlPath"].get<std::string>()).value_or("");
  EXPECT_NE(html.find("华辰照明工程有限公司"), std::string::npos);
  struct stat st{};
  ASSERT_EQ(::lstat(fixed.c_str(), &st), 0);
  // No bits for group or others: 0700 leaves 0, while 0755 would leave 055. lstat looks at the
  // entry itself, so a link would not pass for its target.
  EXPECT_EQ(st.st_mode & 077, 0u);
  // The conversion succeeds without paragraph ids; stderr says why hasParagraphIds is false.
  EXPECT_NE(o.err.find("段ID注入需要文档解析"), std::string::npos) << o.err;
}

}  // namespace
}  // namespace veltrane::cli
