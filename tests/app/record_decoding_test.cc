// The records the page sends, decoded through the generated tables: a value of the wrong kind is
// refused with the text the page has always shown, for plain fields, nested records, lists of
// records and maps alike.

#include "face_fixture.h"

namespace veltrane::app {
namespace {

class RecordDecodingTest : public testing::FaceTest {};

TEST_F(RecordDecodingTest, WrongKindsAreRefusedWithTheirTexts) {
  struct Case {
    const char* method;
    const char* args;
    const char* want;
  };
  const Case cases[] = {
      {"SaveProject", R"([{"config":{"ngramSize":1.5}}])", "json: cannot unmarshal number into field ProjectConfigDTO.ngramSize"},
      {"SaveProject", R"([{"name":7}])", "json: cannot unmarshal number into field ProjectDTO.name"},
      {"SaveProject", R"(["p"])", "SaveProject: 参数「project」应为对象（ProjectDTO），收到文本"},
      {"OpenFileDialog", R"([{"filters":{}}])", "json: cannot unmarshal object into Go value of type []FileFilter"},
      {"OpenFileDialog", R"([{"filters":[{"pattern":1}]}])", "json: cannot unmarshal number into field FileFilter.pattern"},
      {"OpenFileDialog", R"([{"allowMultiple":"yes"}])", "json: cannot unmarshal string into field OpenFileDialogOptions.allowMultiple"},
      {"SelectDirectoryDialog", R"([{"title":[]}])", "json: cannot unmarshal array into field SelectDirectoryDialogOptions.title"},
      {"SetMetadataCheckConfig", R"([{"checkItems":[]}])", "json: cannot unmarshal array into Go value of type map[string]bool"},
      {"SetMetadataCheckConfig", R"([{"weights":{"author":"1"}}])", "json: cannot unmarshal string into map[string]float64"},
      {"SetBiddingFilterConfig", R"([{"coverageThreshold":true}])", "json: cannot unmarshal bool into field BiddingFilterConfigDTO.coverageThreshold"},
      {"StartComparison", R"([{"wordThreshold":"11"}])", "json: cannot unmarshal string into field ComparisonConfigDTO.wordThreshold"},
      {"GetComparisonTextMatches", R"([{"page":1.5}])", "json: cannot unmarshal number into field GetTextMatchesRequest.page"},
      {"GetComparisonDetail", R"([{"showBiddingFiltered":1}])", "json: cannot unmarshal number into field GetComparisonDetailRequest.showBiddingFiltered"},
      {"GetImageMatches", R"([{"sortBy":0}])", "json: cannot unmarshal number into field GetImageMatchesRequest.sortBy"},
      {"GetDualDocumentPreview", R"([{"focusMatchIndex":"0"}])", "json: cannot unmarshal string into field DualDocumentPreviewRequest.focusMatchIndex"},
      {"GetDocumentPreview", R"([{"docSide":1}])", "json: cannot unmarshal number into field DocumentPreviewRequest.docSide"},
      {"ExportReport", R"([{"includeTextDetails":"true"}])", "json: cannot unmarshal string into field ExportReportRequest.includeTextDetails"},
      {"StripFileMetadata", R"([{"files":"a.docx"}])", "json: cannot unmarshal string into field StripFileMetadataOptionsDTO.files"},
      {"SaveSystemConfig", R"([{"maxStorage":"1"}])", "json: cannot unmarshal string into field SystemConfigDTO.maxStorage"},
  };
  for (const Case& c : cases) EXPECT_EQ(Call(c.method, c.args), std::string("rejected: ") + c.want) << c.method << " " << c.args;
}

// Plain arguments of the wrong kind, and texts the page cannot have meant (half a UTF-16 pair),
// are refused in the user's language, naming the parameter as the page's bindings name it.
TEST_F(RecordDecodingTest, PlainArgumentsAreRefusedByName) {
  const std::string surrogate = "含有无法识别的字符（不完整的 Unicode 字符），请删除后重试";
  const struct {
    const char* method;
    std::string args;
    std::string want;
  } cases[] = {
      {"CreateProject", R"([1,""])", "CreateProject: 参数「name」应为文本，收到数字"},
      {"CreateProject", R"(["a",{}])", "CreateProject: 参数「description」应为文本，收到对象"},
      {"CreateProject", R"(["\ud800x",""])", "CreateProject: 参数「name」" + surrogate},
      {"CreateProject", R"(["a,\"b]","x\udc00"])", "CreateProject: 参数「description」" + surrogate},
      {"CreateProject", R"(["\ud83d","\ude00"])", "CreateProject: 参数「name」" + surrogate},
      {"GetRecentLogs", R"(["5"])", "GetRecentLogs: 参数「limit」应为整数，收到文本"},
      {"GetRecentLogs", R"([2.5])", "GetRecentLogs: 参数「limit」应为整数，收到数字"},
      {"LoadTenderDocuments", R"(["a.docx"])", "LoadTenderDocuments: 参数「filePaths」应为文本列表，收到文本"},
      {"LoadTenderDocuments", R"([["a.docx",7]])", "LoadTenderDocuments: 参数「filePaths」应为文本列表，第 2 项是数字"},
      {"OpenFileDialog", R"([true])", "OpenFileDialog: 参数「options」应为对象（OpenFileDialogOptions），收到布尔值"},
  };
  for (const auto& c : cases) EXPECT_EQ(Call(c.method, c.args), "rejected: " + c.want) << c.method << " " << c.args;

  // A whole pair is a character like any other.
  const Json made = CallJson("CreateProject", R"(["\ud83d\ude00 项目",""])");
  EXPECT_EQ(made.value("name", ""), "\xf0\x9f\x98\x80 项目");
}

// Keys match exactly first and then without regard to case, and null keeps the zero value, for
// nested records as for the outer one.
TEST_F(RecordDecodingTest, NestedRecordsReadKeysAsTheOuterOne) {
  const std::string id = OpenNewProject("甲");
  ASSERT_EQ(Call("SaveProject",
                 Json::array({{{"id", id},
                               {"NAME", "乙"},
                               {"config", {{"TextCheckEnabled", true}, {"ngramSize", nullptr}, {"similarityThreshold", 0.7}}}}})
                     .dump()),
            "null");
  const Json p = CallJson("OpenProject", Json::array({id}).dump());
  EXPECT_EQ(p["name"], "乙");
  EXPECT_EQ(p["config"].dump(),
            R"({"textCheckEnabled":true,"imageCheckEnabled":false,"similarityThreshold":0.7,"ngramSize":0})");
}

}  // namespace
}  // namespace veltrane::app
