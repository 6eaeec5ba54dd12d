// The records the page sends, decoded through the generated tables: a value of the wrong kind is
// refused in the user's language, naming the argument, the field inside it and what it takes, for
// plain fields, nested records, lists of records and maps alike.

#include "face_fixture.h"

namespace veltrane::app {
namespace {

class RecordDecodingTest : public testing::FaceTest {};

// What the bridge answers for a text holding half a UTF-16 pair, after the argument's name.
const std::string kLoneSurrogate = "含有无法识别的字符（不完整的 Unicode 字符），请删除后重试";

// A call and the refusal it is answered with.
struct Refusal {
  const char* method;
  std::string args;
  std::string want;
};

TEST_F(RecordDecodingTest, WrongKindsAreRefusedByArgumentAndField) {
  struct Case {
    const char* method;
    const char* args;
    const char* want;
  };
  const Case cases[] = {
      {"SaveProject", R"([{"config":{"ngramSize":1.5}}])", "SaveProject: 参数「project」的字段「config.ngramSize」应为整数，收到数字"},
      {"SaveProject", R"([{"name":7}])", "SaveProject: 参数「project」的字段「name」应为文本，收到数字"},
      {"SaveProject", R"([{"CONFIG":{"NgramSize":"3"}}])", "SaveProject: 参数「project」的字段「config.ngramSize」应为整数，收到文本"},
      {"SaveProject", R"(["p"])", "SaveProject: 参数「project」应为对象（ProjectDTO），收到文本"},
      {"OpenFileDialog", R"([{"filters":{}}])", "OpenFileDialog: 参数「options」的字段「filters」应为列表（FileFilter 对象），收到对象"},
      {"OpenFileDialog", R"([{"filters":[null,{"pattern":1}]}])", "OpenFileDialog: 参数「options」的字段「filters」第 2 项的「pattern」应为文本，收到数字"},
      {"OpenFileDialog", R"([{"filters":["*.docx"]}])", "OpenFileDialog: 参数「options」的字段「filters」第 1 项应为对象（FileFilter），收到文本"},
      {"OpenFileDialog", R"([{"allowMultiple":"yes"}])", "OpenFileDialog: 参数「options」的字段「allowMultiple」应为布尔值，收到文本"},
      {"SelectDirectoryDialog", R"([{"title":[]}])", "SelectDirectoryDialog: 参数「options」的字段「title」应为文本，收到列表"},
      {"SetMetadataCheckConfig", R"([{"checkItems":[]}])", "SetMetadataCheckConfig: 参数「config」的字段「checkItems」应为对象（值为布尔值），收到列表"},
      {"SetMetadataCheckConfig", R"([{"weights":{"author":"1"}}])", "SetMetadataCheckConfig: 参数「config」的字段「weights.author」应为数字，收到文本"},
      {"SetBiddingFilterConfig", R"([{"coverageThreshold":true}])", "SetBiddingFilterConfig: 参数「config」的字段「coverageThreshold」应为数字，收到布尔值"},
      {"StartComparison", R"([{"wordThreshold":"11"}])", "StartComparison: 参数「config」的字段「wordThreshold」应为整数，收到文本"},
      {"StartComparison", R"([{"mode":3}])", "StartComparison: 参数「config」的字段「mode」应为文本，收到数字"},
      {"GetComparisonTextMatches", R"([{"page":1.5}])", "GetComparisonTextMatches: 参数「request」的字段「page」应为整数，收到数字"},
      {"GetComparisonTextMatches", R"([{"page":18446744073709551615}])", "GetComparisonTextMatches: 参数「request」的字段「page」应为整数，收到数字"},
      {"GetComparisonDetail", R"([{"showBiddingFiltered":1}])", "GetComparisonDetail: 参数「request」的字段「showBiddingFiltered」应为布尔值，收到数字"},
      {"GetImageMatches", R"([{"sortBy":0}])", "GetImageMatches: 参数「request」的字段「sortBy」应为文本，收到数字"},
      {"GetDualDocumentPreview", R"([{"focusMatchIndex":"0"}])", "GetDualDocumentPreview: 参数「request」的字段「focusMatchIndex」应为整数，收到文本"},
      {"GetDocumentPreview", R"([{"docSide":1}])", "GetDocumentPreview: 参数「request」的字段「docSide」应为文本，收到数字"},
      {"ExportReport", R"([{"includeTextDetails":"true"}])", "ExportReport: 参数「request」的字段「includeTextDetails」应为布尔值，收到文本"},
      {"StripFileMetadata", R"([{"files":"a.docx"}])", "StripFileMetadata: 参数「options」的字段「files」应为文本列表，收到文本"},
      {"StripFileMetadata", R"([{"files":["a.docx",{}]}])", "StripFileMetadata: 参数「options」的字段「files」第 2 项应为文本，收到对象"},
      {"SaveSystemConfig", R"([{"maxStorage":"1"}])", "SaveSystemConfig: 参数「config」的字段「maxStorage」应为整数，收到文本"},
  };
  for (const Case& c : cases) EXPECT_EQ(Call(c.method, c.args), std::string("rejected: ") + c.want) << c.method << " " << c.args;
}

// Numbers the window's controls never send are refused as the command line refuses its options,
// and a pair index left out (or null, as JSON writes NaN) is no pair: nothing is stored or
// answered for them. Values at the ends of the ranges are taken.
TEST_F(RecordDecodingTest, NumbersOutsideTheirRangesAndMissingPairIndexesAreRefused) {
  const Refusal refused[] = {
      {"SaveSystemConfig", R"([{"defaultSimilarityThreshold":-5}])",
       "SaveSystemConfig: 参数「config」的字段「defaultSimilarityThreshold」应为 0 到 1 之间的数字，收到 -5"},
      {"SaveSystemConfig", R"([{"defaultSimilarityThreshold":1e308}])",
       "SaveSystemConfig: 参数「config」的字段「defaultSimilarityThreshold」应为 0 到 1 之间的数字，收到 1e+308"},
      {"SaveSystemConfig", R"([{"defaultMinMatchWords":10001}])",
       "SaveSystemConfig: 参数「config」的字段「defaultMinMatchWords」应为 1 到 10000 之间的整数，收到 10001"},
      {"SaveSystemConfig", R"([{"NGRAMSIZE":0}])",
       "SaveSystemConfig: 参数「config」的字段「ngramSize」应为 1 到 10 之间的整数，收到 0"},
      {"StartComparison", R"([{"paragraphThreshold":-1}])",
       "StartComparison: 参数「config」的字段「paragraphThreshold」应为 0 到 100 之间的整数，收到 -1"},
      {"StartComparison", R"([{"wordThreshold":1000000000000}])",
       "StartComparison: 参数「config」的字段「wordThreshold」应为 1 到 10000 之间的整数，收到 1000000000000"},
      {"StartComparison", R"([{"similarityThreshold":1.5}])",
       "StartComparison: 参数「config」的字段「similarityThreshold」应为 0 到 1 之间的数字，收到 1.5"},
      {"StartComparison", R"([{"imageSimilarityThreshold":-0.1}])",
       "StartComparison: 参数「config」的字段「imageSimilarityThreshold」应为 0 到 1 之间的数字，收到 -0.1"},
      {"GetComparisonTextMatches", R"([{"taskId":"t","page":1}])",
       "GetComparisonTextMatches: 参数「request」的字段「comparisonIndex」不能省略，应为整数"},
      {"GetComparisonDetail", R"([{"taskId":"t","comparisonIndex":null}])",
       "GetComparisonDetail: 参数「request」的字段「comparisonIndex」不能省略，应为整数"},
      {"GetComparisonDetail", R"([null])", "GetComparisonDetail: 参数「request」的字段「comparisonIndex」不能省略，应为整数"},
      {"GetImageMatches", R"([{"taskId":"t"}])", "GetImageMatches: 参数「request」的字段「comparisonIndex」不能省略，应为整数"},
      {"GetDualDocumentPreview", R"([{"taskId":"t"}])",
       "GetDualDocumentPreview: 参数「request」的字段「comparisonIndex」不能省略，应为整数"},
      {"GetDocumentPreview", R"([{"taskId":"t","docSide":"left"}])",
       "GetDocumentPreview: 参数「request」的字段「comparisonIndex」不能省略，应为整数"},
  };
  const SystemConfigDTO before = app_->GetSystemConfig();
  for (const auto& c : refused) EXPECT_EQ(Call(c.method, c.args), "rejected: " + c.want) << c.method << " " << c.args;
  EXPECT_EQ(app_->GetSystemConfig(), before) << "a refused setting was stored";

  EXPECT_EQ(Call("SaveSystemConfig", R"([{"defaultSimilarityThreshold":1,"defaultMinMatchWords":10000,"ngramSize":1}])"), "null");
  EXPECT_EQ(app_->GetSystemConfig().defaultSimilarityThreshold, 1);
  EXPECT_EQ(app_->GetSystemConfig().defaultMinMatchWords, 10000);
  // Past the argument checks, these reach the methods themselves.
  EXPECT_EQ(Call("StartComparison", R"([{"paragraphThreshold":100,"wordThreshold":1,"similarityThreshold":0,"imageSimilarityThreshold":1}])"),
            "rejected: 未打开项目");
  EXPECT_EQ(Call("GetComparisonDetail", R"([{"taskId":"t","comparisonIndex":0}])"), "rejected: 获取查重结果失败: 任务不存在: t");
}

// A text inside a record that holds half a UTF-16 pair is named by its argument and field.
TEST_F(RecordDecodingTest, LoneSurrogatesInsideRecordsAreNamedByField) {
  const Refusal cases[] = {
      {"SaveProject", R"([{"id":"p","name":"\ud800"}])", "SaveProject: 参数「project」的字段「name」" + kLoneSurrogate},
      {"SaveProject", R"([{"name":"a,{\"b\":[1]}","config":{"x":"\"","ngramSize":3,"y":"\udfff"}}])",
       "SaveProject: 参数「project」的字段「config.y」" + kLoneSurrogate},
      {"OpenFileDialog", R"([{"filters":[{"pattern":"*.doc"},{"displayName":"\ud83d文档"}]}])",
       "OpenFileDialog: 参数「options」的字段「filters」第 2 项的「displayName」" + kLoneSurrogate},
      {"StripFileMetadata", R"([{"files":["a.docx","\udc00.docx"]}])", "StripFileMetadata: 参数「options」的字段「files」第 2 项" + kLoneSurrogate},
      {"SaveProject", R"([{"\ud800":"x"}])", "SaveProject: 参数「project」" + kLoneSurrogate},
  };
  for (const auto& c : cases) EXPECT_EQ(Call(c.method, c.args), "rejected: " + c.want) << c.method << " " << c.args;
}

// Plain arguments of the wrong kind, and texts the page cannot have meant (half a UTF-16 pair),
// are refused in the user's language, naming the parameter as the page's bindings name it.
TEST_F(RecordDecodingTest, PlainArgumentsAreRefusedByName) {
  const Refusal cases[] = {
      {"CreateProject", R"([1,""])", "CreateProject: 参数「name」应为文本，收到数字"},
      {"CreateProject", R"(["a",{}])", "CreateProject: 参数「description」应为文本，收到对象"},
      {"CreateProject", R"(["\ud800x",""])", "CreateProject: 参数「name」" + kLoneSurrogate},
      {"CreateProject", R"(["a,\"b]","x\udc00"])", "CreateProject: 参数「description」" + kLoneSurrogate},
      {"CreateProject", R"(["\ud83d","\ude00"])", "CreateProject: 参数「name」" + kLoneSurrogate},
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

// Keys match exactly first and then without regard to case, null keeps the zero value and keys
// of no field are left unread, for nested records as for the outer one.
TEST_F(RecordDecodingTest, NestedRecordsReadKeysAsTheOuterOne) {
  const std::string id = OpenNewProject("甲");
  ASSERT_EQ(Call("SaveProject",
                 Json::array({{{"id", id},
                               {"NAME", "乙"},
                               {"tags", {1, 2}},  // no field of the record: not read, whatever it holds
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
