// The document face through the registry over a real document service: imports that wait,
// their progress events, and the list, removal and diagnostic methods.
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <thread>

#include <gmock/gmock.h>

#include "common/utf8.h"

#include "app/face_methods.h"
#include "face_fixture.h"

namespace veltrane::app {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A ZIP whose entry names are stored byte for byte, without the UTF-8 flag when they are not
// UTF-8, as Chinese-locale archivers write them.
void WriteZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr);
  for (const auto& [name, data] : entries) {
    zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
    ASSERT_GE(zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_RAW), 0) << name;
  }
  ASSERT_EQ(zip_close(za), 0);
}

class DocumentFaceTest : public testing::FaceTest {
 protected:
  std::vector<Json> ImportEvents() const {
    std::vector<Json> out;
    for (const auto& [name, payload] : shell_.events()) {
      if (name == "document:import:progress") out.push_back(Json::parse(payload));
    }
    return out;
  }
  std::string Text(int words) {
    std::string s;
    for (int i = 0; i < words; ++i) s += "投标人承诺按期交付全部货物第" + std::to_string(i) + "项。\n";
    return s;
  }
};

TEST(BatchProgressTest, SharesOfTheBarTruncateInFloatingPoint) {
  struct Case {
    int percent, index, count, want;
  };
  const Case cases[] = {
      {58, 0, 1, 57}, {29, 0, 1, 28}, {57, 0, 1, 56}, {50, 0, 1, 50}, {100, 0, 1, 100},
      {50, 0, 3, 16}, {100, 0, 3, 33}, {0, 1, 3, 33}, {100, 2, 3, 100}, {58, 1, 2, 78},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MapBatchProgress(c.percent, c.index, c.count), c.want) << c.percent << " " << c.index << "/" << c.count;
  }
}

TEST_F(DocumentFaceTest, WithoutAnOpenProjectNothingIsImportedOrRemoved) {
  const std::string a = WriteFile("a.txt", Text(5));
  for (const auto& [method, args] : std::vector<std::pair<std::string, std::string>>{
           {"LoadBiddingDocument", Json::array({a}).dump()},
           {"LoadTenderDocuments", Json::array({Json::array({a})}).dump()},
           {"LoadTenderArchive", R"(["/x.zip"])"},
           {"GetDocumentList", "[]"},
           {"ClearAllDocuments", "[]"}}) {
    EXPECT_EQ(Call(method, args), "rejected: 未打开项目") << method;
  }
  EXPECT_TRUE(shell_.events().empty());
  EXPECT_THAT(Logged("DOCUMENT"), Contains("WARN 加载招标文件失败: 未打开项目"));
}

TEST_F(DocumentFaceTest, BatchImportSendsRisingProgressInItsShares) {
  OpenNewProject();
  EXPECT_EQ(Call("LoadTenderDocuments", "[[]]"), "null");
  EXPECT_TRUE(ImportEvents().empty());

  const std::vector<std::string> paths{WriteFile("a.txt", Text(20)), WriteFile("b.txt", Text(30)),
                                       WriteFile("c.txt", Text(40))};
  Json rows = CallJson("LoadTenderDocuments", Json::array({paths}).dump());
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& row : rows) {
    EXPECT_EQ(row["status"], "done");
    EXPECT_EQ(row["type"], "tender");
    EXPECT_FALSE(row.contains("errorMsg"));
    EXPECT_GT(row["wordCount"].get<int>(), 0);
  }
  EXPECT_EQ(rows[0]["name"], "a.txt");

  const auto events = ImportEvents();
  ASSERT_FALSE(events.empty());
  int last = 0;
  std::map<int, Json> closing;
  for (const auto& e : events) {
    const int p = e["progress"];
    EXPECT_GE(p, last) << e.dump();
    last = p;
    EXPECT_EQ(e["totalFiles"], 3);
    const int i = e["fileIndex"];
    EXPECT_LE(p, i == 2 ? 100 : (i * 100 + 100) / 3) << e.dump();
    EXPECT_NE(e["docId"], rows[i]["id"]) << "the event's identifier is made before the stored one";
    if (e["stage"] == "completed") closing[i] = e;
  }
  ASSERT_EQ(closing.size(), 3u);
  // The file's last event closes its share; the service's own "completed" may already have.
  EXPECT_EQ(closing[0]["progress"], 33);
  EXPECT_EQ(closing[0]["fileName"], "a.txt");
  EXPECT_EQ(closing[1]["progress"], 66);
  EXPECT_EQ(events.back()["progress"], 100);

  Json list = CallJson("GetDocumentList", "[]");
  EXPECT_EQ(list.size(), 3u);
  EXPECT_THAT(Logged("DOCUMENT"), Contains("INFO 加载投标文件完成"));
}

TEST_F(DocumentFaceTest, ARefusedLastFileIsSkippedAndTheBarStopsShort) {
  OpenNewProject();
  const std::vector<std::string> paths{WriteFile("a.txt", Text(10)), WriteFile("bad.xyz", "?")};
  Json rows = CallJson("LoadTenderDocuments", Json::array({paths}).dump());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["status"], "done");
  const auto events = ImportEvents();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["progress"], 50);
  EXPECT_THAT(Logged("DOCUMENT"), Contains("ERROR 导入投标文件失败"));
  EXPECT_EQ(CallJson("GetDocumentList", "[]").size(), 1u);
}

// A file the service refuses comes back as a row without an identifier, nothing stored, with the
// reason the user can act on, so the window can name it with its reason.
TEST_F(DocumentFaceTest, ARefusedFileComesBackWithItsReason) {
  OpenNewProject();
  std::filesystem::create_directories(root_ / "文件夹.docx");
  const struct {
    std::string path, reason;
  } cases[] = {
      {WriteFile("空文件.txt", ""), "文件为空（0 字节），没有可读取的内容"},
      {WriteFile("bad.xyz", "?"), "不支持此文件格式（xyz），请导入 DOCX、DOC、PDF、XLSX、XLS 或 TXT 文件"},
      {(root_ / "不在了.docx").string(), "文件不存在或无法读取，请确认文件仍在原处"},
      {(root_ / "文件夹.docx").string(), "不是普通文件（文件夹或设备），无法导入"},
  };
  Json paths = Json::array();
  for (const auto& c : cases) paths.push_back(c.path);
  Json rows = CallJson("LoadTenderDocuments", Json::array({paths}).dump());
  ASSERT_EQ(rows.size(), std::size(cases)) << rows.dump();
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    EXPECT_EQ(rows[k]["path"], cases[k].path);
    EXPECT_EQ(rows[k]["id"], "") << cases[k].path;
    EXPECT_EQ(rows[k]["status"], "error") << cases[k].path;
    EXPECT_EQ(rows[k].value("errorMsg", ""), cases[k].reason) << cases[k].path;
  }
  EXPECT_EQ(Call("GetDocumentList", "[]"), "null");
}

// A file with the bytes of a document already in the project, or of one chosen before it in the
// same call, is imported and names that document; files only alike in size are not named.
TEST_F(DocumentFaceTest, AFileWithTheBytesOfAnotherNamesIt) {
  OpenNewProject();
  const std::string text = Text(10);
  std::string other = text;
  other[other.size() - 2] = 'X';  // the same size, one byte apart
  const std::string a = WriteFile("bid_a.txt", text);
  ASSERT_EQ(CallJson("LoadTenderDocuments", Json::array({Json::array({a})}).dump())[0].count("duplicateOf"), 0u);
  const std::string copy = WriteFile("另一家.txt", text), near = WriteFile("近似.txt", other);
  const std::string nearCopy = WriteFile("近似副本.txt", other);
  Json rows = CallJson("LoadTenderDocuments", Json::array({Json::array({a, copy, near, nearCopy})}).dump());
  ASSERT_EQ(rows.size(), 4u) << rows.dump();
  const std::string want[] = {"bid_a.txt", "bid_a.txt", "", "近似.txt"};
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(rows[k].value("duplicateOf", ""), want[k]) << rows[k].dump();
    EXPECT_EQ(rows[k]["status"], "done") << rows[k].dump();
  }
  // Nothing is dropped: the user decides.
  EXPECT_EQ(CallJson("GetDocumentList", "[]").size(), 5u);
}

// Tender documents and bids repeat each other across the two imports: a bid chosen as the tender
// document names the bid, a bid with a tender document's bytes names the tender document as one.
TEST_F(DocumentFaceTest, TenderDocumentsAndBidsWithTheSameBytesNameEachOther) {
  OpenNewProject();
  const std::string text = Text(10);
  std::string other = text;
  other[other.size() - 2] = 'X';
  const std::string bid = WriteFile("投标甲.txt", text);
  ASSERT_EQ(CallJson("LoadTenderDocuments", Json::array({Json::array({bid})}).dump())[0].count("duplicateOf"), 0u);

  // The bid's own file, and a copy of it under another name, as the tender document.
  for (const std::string& path : {bid, WriteFile("招标文件.txt", text)}) {
    Json row = CallJson("LoadBiddingDocument", Json::array({path}).dump());
    EXPECT_EQ(row["type"], "bidding");
    EXPECT_EQ(row.value("duplicateOf", ""), "投标甲.txt") << row.dump();
  }
  const std::string tender = WriteFile("招标乙.txt", other);
  EXPECT_EQ(CallJson("LoadBiddingDocument", Json::array({tender}).dump()).value("duplicateOf", ""), "");
  Json rows = CallJson("LoadTenderDocuments", Json::array({Json::array({WriteFile("投标乙.txt", other)})}).dump());
  EXPECT_EQ(rows[0].value("duplicateOf", ""), "招标乙.txt（招标文件）") << rows.dump();
  EXPECT_EQ(CallJson("GetDocumentList", "[]").size(), 5u);
}

// The row says what a user can act on, not the reader's own text with the file's temporary path.
TEST_F(DocumentFaceTest, AFailedReadingShowsTheUsersReasonAndLogsTheReadersText) {
  OpenNewProject();
  const std::string pdf = WriteFile("随机字节.pdf", std::string("\x8f\x13random bytes, no PDF at all\x01\x02", 32));
  const std::string zip = WriteFile("投标.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  Json rows = CallJson("LoadTenderDocuments", Json::array({Json::array({pdf, zip})}).dump());
  std::map<std::string, std::string> reasons;
  for (const auto& r : rows) reasons[r.value("name", "")] = r.value("errorMsg", "");
  EXPECT_EQ(reasons["随机字节.pdf"], "文件已损坏或不是PDF文件") << rows.dump();
  EXPECT_EQ(reasons["投标.zip"], "压缩包不能作为单个文档导入，请先解压，再导入其中的文档") << rows.dump();
  Json listed = CallJson("GetDocumentList", "[]");
  for (const auto& r : listed) EXPECT_EQ(r.value("errorMsg", ""), reasons[r.value("name", "")]);
}

// An unfinished row is quiet while this process is going to parse it, and says what the user
// can do when nothing here parses it (another process recorded it, or left it behind).
TEST_F(DocumentFaceTest, AnUnfinishedRowSaysWhatToDoWhenNothingHereParsesIt) {
  const std::string project = OpenNewProject();
  CallJson("LoadTenderDocuments", Json::array({Json::array({WriteFile("done.txt", Text(5))})}).dump());
  auto recorded = app_->docService->RecordImport(
      {.ProjectID = project, .FilePath = WriteFile("recorded.txt", Text(5)), .DocType = document::kDocTypeTender});
  ASSERT_TRUE(recorded.has_value()) << recorded.error().message();
  for (const auto& [name, status] : {std::pair{"elsewhere.txt", document::kParseStatusPending},
                                     std::pair{"cut-off.txt", document::kParseStatusParsing}}) {
    document::Document d;
    d.ID = std::string("doc_") + name;
    d.Name = name;
    d.Path = WriteFile(name, Text(5));
    d.Type = document::kDocTypeTender;
    d.Format = "txt";
    d.Status = status;
    ASSERT_TRUE(runtime_->documentStore->Save(d, project).has_value());
  }
  EXPECT_FALSE(app_->docService->ParseTakenOn("doc_elsewhere.txt"));
  std::map<std::string, Json> rows;
  for (const auto& r : CallJson("GetDocumentList", "[]")) rows[r.value("name", "")] = r;
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows["done.txt"]["status"], "done");
  EXPECT_FALSE(rows["done.txt"].contains("errorMsg"));
  EXPECT_EQ(rows["recorded.txt"]["status"], "pending");
  EXPECT_FALSE(rows["recorded.txt"].contains("errorMsg")) << "its import is under way here";
  for (const char* name : {"elsewhere.txt", "cut-off.txt"}) {
    EXPECT_NE(rows[name]["status"], "error") << "the stored status is what is sent";
    EXPECT_THAT(rows[name].value("errorMsg", ""), StartsWith("本窗口未在解析此文档")) << rows[name].dump();
    EXPECT_THAT(rows[name].value("errorMsg", ""), HasSubstr("重新启动本程序")) << name;
  }
}

TEST_F(DocumentFaceTest, TenderDocumentImportAndItsRefusal) {
  OpenNewProject();
  Json row = CallJson("LoadBiddingDocument", Json::array({WriteFile("招标.txt", Text(10))}).dump());
  EXPECT_EQ(row["type"], "bidding");
  EXPECT_EQ(row["status"], "done");
  EXPECT_EQ(row["bidderName"], "");
  const auto events = ImportEvents();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["progress"], 100);
  EXPECT_EQ(events.back()["fileName"], "招标.txt");
  for (const auto& e : events) EXPECT_EQ(e["totalFiles"], 1);

  EXPECT_THAT(Call("LoadBiddingDocument", Json::array({WriteFile("x.xyz", "?")}).dump()), StartsWith("rejected: "));
  EXPECT_THAT(Call("LoadBiddingDocument", Json::array({(root_ / "missing.txt").string()}).dump()),
              StartsWith("rejected: "));
  EXPECT_THAT(Logged("DOCUMENT"), Contains("ERROR 加载招标文件失败"));
}

TEST_F(DocumentFaceTest, AFailedParseStillReturnsItsRowAndClosesTheBar) {
  OpenNewProject();
  // A ZIP header and nothing after it: taken for a DOCX, then the parse fails.
  Json row = CallJson("LoadBiddingDocument",
                      Json::array({WriteFile("broken.docx", std::string("PK\x03\x04\x14\x00\x00\x00", 8) + "junk")}).dump());
  EXPECT_EQ(row["status"], "error") << row.dump();
  EXPECT_EQ(row.value("errorMsg", ""), "文件已损坏或不是Word（DOCX）文件");
  EXPECT_EQ(ImportEvents().back()["stage"], "completed");
  EXPECT_EQ(ImportEvents().back()["progress"], 100);
}

TEST_F(DocumentFaceTest, ArchiveNamesInGbkComeOutReadable) {
  OpenNewProject();
  // 甲公司/投标文件.txt and 乙公司/商务标.txt in GBK; 丙公司/技术标.txt in UTF-8; a name that
  // is neither.
  const std::string jia = "\xBC\xD7\xB9\xAB\xCB\xBE", yi = "\xD2\xD2\xB9\xAB\xCB\xBE";
  const std::string path = (root_ / "in" / "bids.zip").string();
  std::filesystem::create_directories(root_ / "in");
  WriteZip(path, {{jia + "/\xCD\xB6\xB1\xEA\xCE\xC4\xBC\xFE.txt", Text(10)},
                  {yi + "/\xC9\xCC\xCE\xF1\xB1\xEA.txt", Text(12)},
                  {"丙公司/技术标.txt", Text(14)},
                  {"\xFF\xFE/\x80.txt", Text(16)}});
  Json rows = CallJson("LoadTenderArchive", Json::array({path}).dump());
  ASSERT_EQ(rows.size(), 4u) << rows.dump();
  std::set<std::string> names;
  for (const Json& row : rows) {
    const std::string name = row["name"], rowPath = row["path"];
    EXPECT_TRUE(common::IsValidUtf8(name) && common::IsValidUtf8(rowPath)) << row.dump();
    EXPECT_EQ(row["status"], "done") << row.dump();
    EXPECT_EQ(row["type"], "tender");
    EXPECT_FALSE(row["bidderId"].get<std::string>().empty());
    names.insert(name);
  }
  EXPECT_TRUE(names.contains("投标文件.txt")) << rows.dump();
  EXPECT_TRUE(names.contains("商务标.txt"));
  EXPECT_TRUE(names.contains("技术标.txt"));
  for (const Json& row : rows) {
    if (row["name"] == "投标文件.txt") {
      EXPECT_THAT(row["path"].get<std::string>(), HasSubstr("甲公司"));
    }
  }
  EXPECT_EQ(CallJson("GetDocumentList", "[]").size(), 4u);
  EXPECT_TRUE(ImportEvents().empty()) << "an archive import sends no progress";
  EXPECT_THAT(Logged("DOCUMENT"), Contains("INFO 加载投标压缩包完成"));
}

TEST_F(DocumentFaceTest, ArchiveRefusalsStoreNothing) {
  OpenNewProject();
  const std::string junk = WriteFile("junk.zip", "not an archive");
  for (const std::string& archive : {junk, (root_ / "missing.zip").string()}) {
    EXPECT_THAT(Call("LoadTenderArchive", Json::array({archive}).dump()), StartsWith("rejected: 处理压缩包失败: "))
        << archive;
  }
  EXPECT_EQ(Call("GetDocumentList", "[]"), "null");
  EXPECT_THAT(Logged("DOCUMENT"), Contains("ERROR 加载投标压缩包失败"));
}

TEST_F(DocumentFaceTest, PathsThatAreNotUtf8) {
  OpenNewProject();
  // 投标.txt as a GBK tool names it on the disk.
  const std::string path = WriteFile("\xCD\xB6\xB1\xEA.txt", Text(10));
  // The page's text is always UTF-8: a call that carries such bytes has them replaced, names
  // no file there is, and the file is skipped.
  Json rows = CallJson("LoadTenderDocuments", "[[\"" + path + "\"]]");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["id"], "");
  EXPECT_EQ(rows[0]["errorMsg"], "文件不存在或无法读取，请确认文件仍在原处");
  EXPECT_EQ(Call("GetDocumentList", "[]"), "null");
  EXPECT_THAT(Logged("DOCUMENT"), Contains("ERROR 导入投标文件失败"));
  // A dialog's answer of such a path reaches the page as valid text.
  shell_.QueueFiles(std::vector<std::string>{path});
  const std::string answer = Call("OpenFileDialog", "[{}]");
  EXPECT_TRUE(common::IsValidUtf8(answer)) << answer;
  EXPECT_THAT(answer, HasSubstr("\\ufffd"));
}

TEST_F(DocumentFaceTest, ADeletedOpenProjectTakesNoDocuments) {
  const std::string id = OpenNewProject();
  EXPECT_EQ(Call("DeleteProject", Json::array({id}).dump()), "null");
  const std::string a = WriteFile("a.txt", Text(10)), b = WriteFile("b.txt", Text(10));
  const std::string gone = "项目不存在: " + id;
  EXPECT_EQ(Call("LoadBiddingDocument", Json::array({a}).dump()), "rejected: " + gone);
  EXPECT_EQ(Call("LoadTenderDocuments", Json::array({Json::array({a, b})}).dump()), "rejected: " + gone);
  EXPECT_EQ(Call("GetDocumentList", "[]"), "rejected: " + gone);
  EXPECT_EQ(Call("StartComparison", "[{}]"), "rejected: " + gone);
  EXPECT_THAT(Logged("DOCUMENT"), Contains("WARN 加载招标文件失败: " + gone));
  EXPECT_EQ(Call("ListProjects", "[]"), "null");
}

TEST_F(DocumentFaceTest, OtherCallsAreAnsweredWhileAnImportWaits) {
  OpenNewProject();
  std::vector<std::string> paths;
  for (int i = 0; i < 4; ++i) paths.push_back(WriteFile("f" + std::to_string(i) + ".txt", Text(200)));
  // The import is held in its first progress event until the other calls have their answers.
  struct Hold {
    std::atomic<bool> taken{false};
    std::promise<void> reached, release;
  };
  auto hold = std::make_shared<Hold>();
  std::shared_future<void> released = hold->release.get_future().share();
  shell_.before_emit = [hold, released](std::string_view name) {
    if (name != "document:import:progress" || hold->taken.exchange(true)) return;
    hold->reached.set_value();
    released.wait();
  };
  std::thread import([&] { CallJson("LoadTenderDocuments", Json::array({paths}).dump()); });
  const bool importing = hold->reached.get_future().wait_for(std::chrono::minutes(1)) == std::future_status::ready;
  auto answers = std::async(std::launch::async, [&] {
    return std::pair(Call("GetDocumentList", "[]"), Call("GetSystemConfig", "[]"));
  });
  // Only calls that wait for the import come near this.
  const bool answered = answers.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
  hold->release.set_value();
  import.join();
  ASSERT_TRUE(importing) << "the import sent no progress";
  ASSERT_TRUE(answered) << "the calls waited for the import";
  const auto [list, config] = answers.get();
  EXPECT_NE(list.substr(0, 9), "rejected:");
  EXPECT_NE(config.substr(0, 9), "rejected:");
  EXPECT_EQ(CallJson("GetDocumentList", "[]").size(), 4u);
}

TEST_F(DocumentFaceTest, RemoveClearAndDiagnose) {
  OpenNewProject();
  const std::vector<std::string> paths{WriteFile("a.txt", Text(10)), WriteFile("b.txt", Text(10))};
  Json rows = CallJson("LoadTenderDocuments", Json::array({paths}).dump());
  ASSERT_EQ(rows.size(), 2u);
  const std::string id = rows[0]["id"];

  Json info = CallJson("DebugGetDocumentInfo", Json::array({id}).dump());
  EXPECT_EQ(info["docId"], id);
  EXPECT_EQ(info["colWordCount"], rows[0]["wordCount"]);
  EXPECT_EQ(info["jsonWordCount"], rows[0]["wordCount"]);
  EXPECT_EQ(info["dtoWordCount"], rows[0]["wordCount"]);
  EXPECT_LE(info["metadataJson"].get<std::string>().size(), 500u);
  // The three stored counts also go to the log, where they can be read after the window closed.
  const auto logged = app_->logger()->GetEntriesByCategory("DOCUMENT", 1);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].Message, "文档调试信息");
  const std::string words = "WC=" + std::to_string(rows[0]["wordCount"].get<long long>()) + " ";
  for (const char* key : {"columns", "json", "meta"}) {
    ASSERT_TRUE(logged[0].fields.contains(key)) << key;
    EXPECT_THAT(logged[0].fields.at(key).ToString(), StartsWith(words)) << key;
  }
  EXPECT_THAT(Call("DebugGetDocumentInfo", R"(["doc_none"])"), StartsWith("rejected: 查询原始元数据失败: "));

  EXPECT_EQ(Call("RemoveDocument", Json::array({id}).dump()), "null");
  EXPECT_EQ(CallJson("GetDocumentList", "[]").size(), 1u);
  EXPECT_THAT(Call("RemoveDocument", Json::array({id}).dump()), StartsWith("rejected: "));

  EXPECT_EQ(Call("ClearAllDocuments", "[]"), "null");
  EXPECT_EQ(Call("GetDocumentList", "[]"), "null");
  EXPECT_EQ(Call("ClearAllDocuments", "[]"), "null") << "an empty project clears too";
}

}  // namespace
}  // namespace veltrane::app
