// The document face through the registry over a real document service: imports that wait,
// their progress events, and the list, removal and diagnostic methods.
#include <gmock/gmock.h>

#include "app/face_methods.h"
#include "face_fixture.h"

namespace veltrane::app {
namespace {

using ::testing::Contains;
using ::testing::StartsWith;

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
  ASSERT_EQ(rows.size(), 1u);
  const auto events = ImportEvents();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["progress"], 50);
  EXPECT_THAT(Logged("DOCUMENT"), Contains("ERROR 导入投标文件失败"));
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
  EXPECT_FALSE(row.value("errorMsg", "").empty());
  EXPECT_EQ(ImportEvents().back()["stage"], "completed");
  EXPECT_EQ(ImportEvents().back()["progress"], 100);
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
