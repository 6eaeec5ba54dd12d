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
      {"SaveProject", R"(["p"])", "json: cannot unmarshal string into value of type ProjectDTO"},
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
