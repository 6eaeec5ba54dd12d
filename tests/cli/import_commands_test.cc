// Imports through the command line, run as child processes over real files: a tender
// document, bid documents with a bad piece among them, a bidders' archive, and the listing,
// removal and clearing of what was imported.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "common/file_util.h"
#include "testing/archive_builder.h"
#include "testing/docx_builder.h"
#include "testing/pictures.h"
#include "testing/process_end.h"

namespace veltrane::cli {
namespace {

using testing::Outcome;

const std::string kFixtures = std::string(VELTRANE_SOURCE_DIR) + "/tests/fixtures";

class ImportCommandsTest : public testing::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    if (HasFatalFailure()) return;
    const Outcome created = Run({"project", "create", "--name", "导入"});
    ASSERT_EQ(created.status, 0) << created.err;
    project_ = nlohmann::json::parse(created.out)["id"];
  }
  nlohmann::json RunJson(const std::vector<std::string>& args, std::string* err = nullptr) {
    const Outcome o = Run(args);
    EXPECT_EQ(o.status, 0) << ::testing::PrintToString(args) << o.err;
    if (err != nullptr) *err = o.err;
    return nlohmann::json::parse(o.out, nullptr, /*allow_exceptions=*/false);
  }

  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    EXPECT_TRUE(common::WriteFile(path, text));
    return path;
  }

  static std::set<std::string> Keys(const nlohmann::json& object) {
    std::set<std::string> keys;
    for (const auto& [k, v] : object.items()) keys.insert(k);
    return keys;
  }
  std::string project_;
};

const std::set<std::string> kDocumentKeys = {"format", "id",   "imageCount", "name", "pageCount",
                                             "path",   "size", "status",     "type", "wordCount"};

TEST_F(ImportCommandsTest, TenderDocumentIsWaitedForWithProgress) {
  const std::string path =
      Write("招标.txt", "第一章 总则\n本项目采购办公设备一批。\n投标人须提交报价。\n");
  std::string err;
  const nlohmann::json doc =
      RunJson({"document", "load-bidding", "--project", project_, "--path", path}, &err);
  ASSERT_TRUE(doc.is_object());
  EXPECT_EQ(Keys(doc), kDocumentKeys);
  EXPECT_EQ(doc["type"], "bidding");
  EXPECT_EQ(doc["status"], "done");
  EXPECT_EQ(doc["format"], "txt");
  EXPECT_EQ(doc["name"], "招标.txt");
  EXPECT_EQ(doc["path"], path);
  EXPECT_GT(doc["wordCount"].get<int>(), 0);
  EXPECT_NE(err.find("  [2%] started - 开始解析文档... (字数:0, 图片:0)\n"), std::string::npos)
      << err;
  EXPECT_NE(err.find("  [100%] completed - 导入完成 (字数:"), std::string::npos) << err;

  const nlohmann::json opened = RunJson({"project", "open", "--id", project_});
  EXPECT_EQ(opened["biddingDocCount"], 1);
  EXPECT_EQ(opened["tenderDocCount"], 0);
}

// One bad piece among good ones fails alone; the command still succeeds.
TEST_F(ImportCommandsTest, BidDocumentsWithABadPiece) {
  const std::string a = Write("a.txt", "投标人甲的报价为一百万元。\n");
  const std::string rar = Write("b.rar", "Rar!\x1a\x07\x00 not really");
  const std::string docx = kFixtures + "/python-docx.docx";
  std::string err;
  const nlohmann::json list = RunJson({"document", "load-tender", "--project", project_, "--paths",
                                       " " + a + ",," + docx + "," + rar},
                                      &err);
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0]["status"], "done");
  EXPECT_EQ(list[0]["path"], a);  // trimmed
  EXPECT_EQ(list[0]["type"], "tender");
  EXPECT_EQ(Keys(list[1]), (std::set<std::string>{"error", "path"}));
  EXPECT_EQ(list[1]["path"], "");
  EXPECT_TRUE(list[1]["error"].get<std::string>().starts_with("检测文件类型失败: ")) << list[1];
  EXPECT_EQ(list[2]["status"], "done");
  EXPECT_EQ(list[2]["format"], "docx");
  EXPECT_GT(list[2]["wordCount"].get<int>(), 0);
  EXPECT_EQ(list[3]["path"], rar);
  EXPECT_EQ(list[3]["error"], "不支持的文件格式: rar");
  EXPECT_NE(err.find("  [a.txt] [100%] completed - 导入完成\n"), std::string::npos) << err;
  EXPECT_NE(err.find("  [python-docx.docx] [2%] started - "), std::string::npos) << err;

  // Only the two imported documents are kept, newest first, each with its bidder field.
  const nlohmann::json docs = RunJson({"document", "list", "--project", project_});
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[0]["name"], "python-docx.docx");
  EXPECT_EQ(docs[0]["bidderId"], "");
  const Outcome table =
      Run({"document", "list", "--project", project_, "--type", "tender", "--output", "table"});
  EXPECT_EQ(std::count(table.out.begin(), table.out.end(), '\n'), 4);
  EXPECT_NE(table.out.find("  done\n"), std::string::npos) << table.out;
}

// A file named twice is imported once, the repeat listed in its place with its reason; a copy
// with the same bytes is a bid of its own.
TEST_F(ImportCommandsTest, AFileNamedTwiceIsImportedOnce) {
  const std::string a = Write("a.txt", "投标人甲的报价为一百万元。\n");
  const std::string copy = Write("copy.txt", "投标人甲的报价为一百万元。\n");
  const std::string link = dir_ + "/link.txt";
  ASSERT_EQ(::symlink(a.c_str(), link.c_str()), 0);
  const std::string missing = dir_ + "/missing.txt";
  const nlohmann::json list =
      RunJson({"document", "load-tender", "--project", project_, "--paths",
               a + "," + dir_ + "/./a.txt," + link + "," + copy + "," + missing + "," + dir_ + "//missing.txt"});
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.size(), 6u) << list;
  EXPECT_EQ(list[0]["status"], "done");
  EXPECT_EQ(list[1], (nlohmann::json{{"path", dir_ + "/./a.txt"}, {"error", "与 " + a + " 是同一个文件，只取一次"}}));
  EXPECT_EQ(list[2], (nlohmann::json{{"path", link}, {"error", "与 " + a + " 是同一个文件，只取一次"}}));
  EXPECT_EQ(list[3]["status"], "done");
  EXPECT_EQ(list[3]["name"], "copy.txt");
  EXPECT_NE(list[4].value("error", ""), "") << list[4];
  EXPECT_EQ(list[5], (nlohmann::json{{"path", dir_ + "//missing.txt"}, {"error", "与 " + missing + " 是同一个文件，只取一次"}}));
  EXPECT_EQ(RunJson({"document", "list", "--project", project_}).size(), 2u);
}

// A ".txt" of binary bytes is refused by the reader, and every command that imports or lists
// it prints its reason beside the status "error"; a failed document does not fail the command.
TEST_F(ImportCommandsTest, BinaryTextFileIsPrintedWithItsReason) {
  std::string binary(3000, '\0');
  std::uint32_t x = 40;
  for (char& c : binary) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  const std::string bin = Write("bin.txt", binary);
  const std::string good = Write("good.txt", "投标人甲的报价为一百万元。\n");
  const std::string reason = "检测文件编码失败: 文件内容不是 UTF-8、GBK 或 UTF-16 编码的文本";
  std::set<std::string> failed_keys = kDocumentKeys;
  failed_keys.insert("error");

  const nlohmann::json tender = RunJson({"document", "load-bidding", "--project", project_, "--path", bin});
  EXPECT_EQ(Keys(tender), failed_keys) << tender;
  EXPECT_EQ(tender["status"], "error");
  EXPECT_EQ(tender["error"], reason);

  const nlohmann::json bids =
      RunJson({"document", "load-tender", "--project", project_, "--paths", good + "," + bin});
  ASSERT_EQ(bids.size(), 2u);
  EXPECT_EQ(Keys(bids[0]), kDocumentKeys) << bids[0];
  EXPECT_EQ(bids[1]["status"], "error");
  EXPECT_EQ(bids[1]["error"], reason);

  const std::string zip = dir_ + "/bids.zip";
  veltrane::testing::WriteArchive(zip, {{"bidderA/a.txt", "甲公司投标文件，报价九十万元。\n", 0},
                                      {"bidderB/b.txt", binary, 0}});
  const nlohmann::json archive = RunJson({"document", "load-archive", "--project", project_, "--path", zip});
  EXPECT_EQ(archive["successCount"], 1);
  EXPECT_EQ(archive["errorCount"], 1);
  ASSERT_EQ(archive["documents"].size(), 2u);
  const nlohmann::json& b = archive["documents"][0]["name"] == "b.txt" ? archive["documents"][0]
                                                                       : archive["documents"][1];
  EXPECT_EQ(b["status"], "error") << archive;
  EXPECT_EQ(b["error"], reason);

  int listed_failures = 0;
  for (const auto& d : RunJson({"document", "list", "--project", project_})) {
    if (d["status"] != "error") continue;
    ++listed_failures;
    EXPECT_EQ(d["error"], reason) << d;
  }
  EXPECT_EQ(listed_failures, 3);
}

// A PDF and a workbook read to the end, and the data folder holds only what it should: an
// encrypted database, a private key ring and the day's log files.
TEST_F(ImportCommandsTest, PdfAndWorkbookAndTheDataFolderAfterwards) {
  const std::string pdf = std::string(VELTRANE_SOURCE_DIR) + "/samples/bid_c.pdf";
  const std::string xlsx = kFixtures + "/openpyxl.xlsx";
  const nlohmann::json list =
      RunJson({"document", "load-tender", "--project", project_, "--paths", pdf + "," + xlsx});
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["format"], "pdf");
  EXPECT_EQ(list[0]["status"], "done") << list[0];
  EXPECT_GT(list[0]["wordCount"].get<int>(), 0);
  EXPECT_EQ(list[1]["format"], "xlsx");
  EXPECT_EQ(list[1]["status"], "done") << list[1];

  const auto db = common::ReadFile(data_ + "/veltrane.db");
  ASSERT_TRUE(db.has_value());
  EXPECT_FALSE(db->starts_with("SQLite format 3")) << "the database is stored in the clear";
  EXPECT_EQ(db->find("openpyxl.xlsx"), std::string::npos) << "a document name is readable in the database";

  namespace fs = std::filesystem;
  const auto keyring = fs::status(data_ + "/keyring.bin");
  ASSERT_TRUE(fs::is_regular_file(keyring));
  EXPECT_EQ(keyring.permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  std::set<std::string> log_kinds;
  for (const auto& entry : fs::directory_iterator(data_ + "/logs")) {
    const std::string name = entry.path().filename().string();
    log_kinds.insert(name.substr(0, name.find('_')));
  }
  EXPECT_EQ(log_kinds, (std::set<std::string>{"all", "error", "info", "warn"}));
}

// LibreOffice misreads an output folder holding ";" or "%" with two hex digits, and its work
// folders lie in the data folder: a legacy file and a DOCX preview still convert there.
TEST_F(ImportCommandsTest, DataFolderThatLibreOfficeWouldMisreadStillConverts) {
  const std::string docx = dir_ + "/bid.docx";
  std::filesystem::copy_file(kFixtures + "/python-docx.docx", docx);
  const std::string make_doc = "soffice -env:UserInstallation=file://" + dir_ +
                               "/lo_profile --headless --convert-to doc --outdir " + dir_ + " " + docx +
                               " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make_doc.c_str()), 0);
  const std::string doc = dir_ + "/bid.doc";
  ASSERT_TRUE(common::PathExists(doc));
  for (const char* name : {"da;ta", "da%41ta"}) {
    SCOPED_TRACE(name);
    testing::RunOptions opts = opts_;
    opts.env["VELTRANE_DATA"] = dir_ + "/" + name;
    const Outcome created = testing::RunProgram({"project", "create", "--name", "转换"}, opts);
    ASSERT_EQ(created.status, 0) << created.err;
    const std::string project = nlohmann::json::parse(created.out)["id"];
    const Outcome imported =
        testing::RunProgram({"document", "load-tender", "--project", project, "--paths", doc + "," + docx}, opts);
    ASSERT_EQ(imported.status, 0) << imported.err;
    const nlohmann::json list = nlohmann::json::parse(imported.out);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["status"], "done") << list[0];
    EXPECT_EQ(list[1]["status"], "done") << list[1];
    const std::string preview = dir_ + "/" + name + "/" + project + "/html/" + list[1]["id"].get<std::string>() + ".html";
    EXPECT_TRUE(common::PathExists(preview)) << imported.err;
  }
}

TEST_F(ImportCommandsTest, ArchiveOfTwoBiddersThenRemoveAndClear) {
  const std::string zip = dir_ + "/bids.zip";
  veltrane::testing::WriteArchive(zip, {{"bidderC/", "", 0},
                                      {"bidderC/c.txt", "丙公司投标文件，报价九十万元。\n", 0},
                                      {"bidderD/", "", 0},
                                      {"bidderD/d.txt", "丁公司投标文件，报价九十五万元。\n", 0}});
  const nlohmann::json result =
      RunJson({"document", "load-archive", "--project", project_, "--path", zip});
  EXPECT_EQ(result["totalFiles"], 2);
  EXPECT_EQ(result["successCount"], 2);
  EXPECT_EQ(result["errorCount"], 0);
  ASSERT_EQ(result["documents"].size(), 2u);
  for (const auto& entry : result["documents"]) {
    EXPECT_EQ(Keys(entry), (std::set<std::string>{"id", "imageCount", "name", "pageCount", "status",
                                                  "wordCount"}));
    EXPECT_EQ(entry["status"], "done");
    EXPECT_GT(entry["wordCount"].get<int>(), 0);
  }

  const nlohmann::json docs = RunJson({"document", "list", "--project", project_});
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_NE(docs[0]["bidderId"], "");
  EXPECT_NE(docs[0]["bidderId"], docs[1]["bidderId"]);

  const std::string removed = result["documents"][0]["id"];
  EXPECT_EQ(
      RunJson({"document", "remove", "--id", removed}),
      nlohmann::json::parse(R"({"message":"文档 )" + removed + R"( 已移除","success":true})"));
  EXPECT_FALSE(common::PathExists(data_ + "/" + project_ + "/html/" + removed + ".html"));
  const Outcome again = Run({"document", "remove", "--id", removed});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("错误: 移除文档失败: "), std::string::npos) << again.err;
  EXPECT_EQ(again.out, "");

  EXPECT_EQ(RunJson({"document", "clear", "--project", project_}),
            nlohmann::json::parse(R"({"message":"已清除 1 个文档","removed":1,"success":true})"));
  EXPECT_EQ(Run({"document", "list", "--project", project_}).out, "[]\n");
  EXPECT_EQ(RunJson({"project", "stats", "--id", project_})["totalDocCount"], 0);
}

// A wait that gives up on a parse held in a slow conversion: the command prints the record as
// it stays ("error" with the reason, also in a later listing) and succeeds, and no conversion
// or its folder is left behind after the exit. The time-out comes from the settings file
// beside the program, so the program runs from a copy.
TEST_F(ImportCommandsTest, GivenUpWaitEndsTheConversionAtExit) {
  const std::string exe_dir = dir_ + "/exe";
  ASSERT_TRUE(common::MkdirAll(exe_dir + "/config", 0755));
  std::filesystem::copy_file(VELTRANE_BINARY, exe_dir + "/veltrane");
  ASSERT_TRUE(
      common::WriteFile(exe_dir + "/config/settings.json", R"({"parseTimeoutSeconds": 1})"));
  // A converter beside the program that takes longer than the wait.
  ASSERT_TRUE(common::MkdirAll(exe_dir + "/assets/libreoffice/program", 0755));
  ASSERT_TRUE(common::WriteFile(exe_dir + "/assets/libreoffice/program/soffice", "#!/bin/sh\nsleep 5\n", 0755));
  const std::string docx = dir_ + "/slow.docx";
  std::filesystem::copy_file(kFixtures + "/python-docx.docx", docx);

  const Outcome o =
      testing::Child({"document", "load-bidding", "--project", project_, "--path", docx}, opts_, "copy",
                     exe_dir + "/veltrane")
          .Wait();
  ASSERT_EQ(o.status, 0) << o.err;
  const auto doc = nlohmann::json::parse(o.out);
  EXPECT_EQ(doc["status"], "error");
  EXPECT_NE(o.err.find("[WARN] [CLI] 等待文档解析超时"), std::string::npos) << o.err;
  // What was printed is what the record kept after the process ended.
  const nlohmann::json listed = RunJson({"document", "list", "--project", project_});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], doc["id"]);
  EXPECT_EQ(listed[0]["status"], doc["status"]);
  EXPECT_EQ(listed[0]["wordCount"], doc["wordCount"]);

  const std::string work = "vt_convert_" + doc["id"].get<std::string>();
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    EXPECT_EQ(common::ReadFile(e.path().string() + "/cmdline").value_or("").find(work),
              std::string::npos);
  }
  EXPECT_FALSE(common::PathExists(dir_ + "/tmp/" + work));
}

// (parent, group, state) of a live process, from /proc/<pid>/stat.
struct ProcStat {
  pid_t ppid = 0, pgrp = 0;
  char state = '?';
};
bool ReadStat(const std::string& pid, ProcStat& st) {
  const std::string text = common::ReadFile("/proc/" + pid + "/stat").value_or("");
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  return std::sscanf(text.c_str() + close + 1, " %c %d %d", &st.state, &st.ppid, &st.pgrp) == 3;
}

// LibreOffice runs in a process group of its own, out of reach of the terminal's Ctrl-C; the
// program ends that group on its way out. The converter here is one that never ends by itself
// (the program takes it from its working folder first); it tells the test its process id
// through a named pipe once it runs.
TEST_F(ImportCommandsTest, InterruptEndsTheConversion) {
  const std::string started = dir_ + "/started";
  ASSERT_EQ(::mkfifo(started.c_str(), 0600), 0);
  // Open before the program starts, so that the converter's write finds its reader.
  const int fifo = ::open(started.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fifo, 0);
  ASSERT_TRUE(common::MkdirAll(work_ + "/assets/libreoffice/program", 0755));
  ASSERT_TRUE(common::WriteFile(work_ + "/assets/libreoffice/program/soffice",
                                "#!/bin/sh\necho $$ > '" + started + "'\nsleep 60\n", 0755));
  const std::string docx = dir_ + "/interrupted.docx";
  std::filesystem::copy_file(kFixtures + "/python-docx.docx", docx);
  testing::Child child({"document", "load-bidding", "--project", project_, "--path", docx}, opts_, "int");
  pollfd ready{fifo, POLLIN, 0};
  const bool seen = ::poll(&ready, 1, 30'000) == 1;
  char text[32] = {};
  const ssize_t got = seen ? ::read(fifo, text, sizeof text - 1) : -1;
  ::close(fifo);
  if (got <= 0) {
    ::kill(child.pid(), SIGKILL);
    FAIL() << "no conversion was seen to start";
  }
  ProcStat converter;
  ASSERT_TRUE(ReadStat(std::to_string(std::atoi(text)), converter));
  EXPECT_EQ(converter.ppid, child.pid());
  const pid_t group = converter.pgrp;
  EXPECT_NE(group, ::getpgid(child.pid())) << "the conversion shares the program's group";

  ASSERT_EQ(::kill(child.pid(), SIGINT), 0);
  const Outcome o = child.Wait();
  EXPECT_EQ(o.status, -1);  // ended by the signal
  EXPECT_EQ(o.out, "");
  // The program is gone, so the group gains no member: each one found must end.
  bool left = false;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    ProcStat st;
    if (!ReadStat(e.path().filename().string(), st) || st.pgrp != group || st.state == 'Z') continue;
    const pid_t member = std::stoi(e.path().filename().string());
    const bool ended = veltrane::testing::EndsWithin(member, std::chrono::seconds(60));
    EXPECT_TRUE(ended) << "process " << member << " of the conversion's group still runs";
    left = left || !ended;
  }
  if (left) ::kill(-group, SIGKILL);
}

// An archive without files: the counts are zero and "documents" is null, not [].
// An import into a well-formed identifier that names no project fails before anything is read.
TEST_F(ImportCommandsTest, ImportsIntoAMissingProjectFailBeforeReading) {
  const std::string missing = "proj_1700000000000000000_0123456789ab";
  const std::string a = Write("a.txt", "投标人甲的报价为一百万元。\n");
  const std::string zip = dir_ + "/bids.zip";
  veltrane::testing::WriteArchive(zip, {{"bidderA/", "", 0}, {"bidderA/a.txt", "甲公司投标文件。\n", 0}});
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"document", "load-bidding", "--project", missing, "--path", a},
           {"document", "load-tender", "--project", missing, "--paths", a},
           {"document", "load-archive", "--project", missing, "--path", zip},
       }) {
    SCOPED_TRACE(args[1]);
    const Outcome o = Run(args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("项目不存在: " + missing), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("FOREIGN KEY"), std::string::npos) << o.err;
  }
}

// A bid whose pictures cannot be stored (the pictures' folder is taken by a file) is listed
// with its bidder and reason, is not "done", and fails the command; the other bid is imported.
TEST_F(ImportCommandsTest, ArchiveFileWhosePicturesCannotBeStoredIsNamedAndFailsTheCommand) {
  ASSERT_TRUE(common::WriteFile(data_ + "/" + project_ + "/images", "not a folder"));
  const std::string docx = dir_ + "/pics.docx";
  veltrane::testing::WriteDocx(docx, {"投标函", "我方承诺按招标文件要求供货。"}, {veltrane::testing::Png(200, 150, 9)});
  auto bytes = common::ReadFile(docx);
  ASSERT_TRUE(bytes);
  const std::string zip = dir_ + "/bids.zip";
  veltrane::testing::WriteArchive(zip, {{"bidderA/", "", 0},
                                        {"bidderA/pics.docx", *bytes, 0},
                                        {"bidderB/", "", 0},
                                        {"bidderB/b.txt", "乙公司投标文件，报价九十五万元。\n", 0}});
  const Outcome o = Run({"document", "load-archive", "--project", project_, "--path", zip});
  EXPECT_EQ(o.status, 1) << o.err;
  const nlohmann::json result = nlohmann::json::parse(o.out, nullptr, false);
  ASSERT_TRUE(result.is_object()) << o.out;
  ASSERT_EQ(result["documents"].size(), 2u) << o.out;
  for (const auto& entry : result["documents"]) {
    SCOPED_TRACE(entry.dump());
    if (entry["name"] == "pics.docx") {
      EXPECT_EQ(entry["status"], "error");
      EXPECT_EQ(entry["bidder"], "bidderA");
      EXPECT_TRUE(entry["error"].get<std::string>().starts_with("保存图片文件失败: "));
    } else {
      EXPECT_EQ(entry["status"], "done");
    }
  }
  EXPECT_NE(o.err.find("bidderA/pics.docx: 保存图片文件失败"), std::string::npos) << o.err;
}

TEST_F(ImportCommandsTest, EmptyArchivePrintsNullDocuments) {
  const std::string zip = Write("empty.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  const Outcome o = Run({"document", "load-archive", "--project", project_, "--path", zip});
  ASSERT_EQ(o.status, 0) << o.err;
  const auto result = nlohmann::json::parse(o.out);
  EXPECT_TRUE(result["documents"].is_null());
  EXPECT_EQ(result["totalFiles"], 0);
}

// Scratch folders are the process's own: after each command nothing is left in the system's
// temporary folder, and under <data>/tmp only the shared lock file stays. A killed run's
// folder is swept by the next start.
TEST_F(ImportCommandsTest, NoScratchLeftAfterEachCommand) {
  const std::string no_docs = dir_ + "/pictures.zip";
  veltrane::testing::WriteArchive(no_docs, {{"bidderA/logo.png", "not a document", 0}});
  const std::string bomb = dir_ + "/bomb.zip";
  veltrane::testing::WriteEmptyEntries(bomb, 100001);
  ASSERT_TRUE(common::MkdirAll(data_ + "/tmp/4242_killed/veltrane/bid_1"));
  ASSERT_TRUE(common::WriteFile(data_ + "/tmp/4242_killed/veltrane/bid_1/a.docx", "left by a kill"));

  const auto entries = [](const std::string& dir) {
    std::vector<std::string> names;
    if (common::IsDirectory(dir)) {
      for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::vector<std::string>> commands = {
      {"document", "load-archive", "--project", project_, "--path", no_docs},
      {"document", "load-archive", "--project", project_, "--path", bomb},
      {"project", "list"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(::testing::PrintToString(args));
    (void)Run(args);
    EXPECT_EQ(entries(dir_ + "/tmp"), std::vector<std::string>{});
    EXPECT_EQ(entries(data_ + "/tmp"), std::vector<std::string>{".lock"});
  }
}

}  // namespace
}  // namespace veltrane::cli
