// The records the App methods answer with, against the records manifest the page's models are
// generated from: each record has the manifest's keys in its order (the optional ones may be
// left out) and values of its kinds, over a real comparison of two DOCX bids.

#include <fstream>
#include <set>

#include <gmock/gmock.h>

#include "face_fixture.h"
#include "testing/docx_builder.h"
#include "testing/pictures.h"

namespace veltrane::app {
namespace {

// Reads a manifest out of the source tree, so the tests hold the answers against the file as it
// stands in src/app. A missing or malformed file makes parse throw, which fails the test at once.
// The record fields are read from a JSON array further down, so their order survives even though
// nlohmann::json sorts the keys of objects.
nlohmann::json ReadManifest(const std::string& name) {
  std::ifstream in(std::string(VELTRANE_SOURCE_DIR) + "/src/app/" + name);
  return nlohmann::json::parse(in);
}

// Walks an answer and its manifest type together, going down through lists, maps and records, and
// adds one line to the caller's list for each mismatch instead of stopping at the first. The path
// grows on the way, as in "ListProjects[0].name", so that a line tells where the value sits.
class Shapes {
 public:
  Shapes() : m_(ReadManifest("records.json")) {}

  // What is wrong with `v` as a value of `type`, one line each; `type` as the manifest or the
  // method manifest writes it ("ProjectInfoDTO[] | null", "Record<string, string>", "number").
  void Check(const Json& v, std::string type, const std::string& at, std::vector<std::string>& out) {
    // The null suffix has to go first, as "ProjectInfoDTO[] | null" would not be seen as a list
    // while it is there. The 7 is the length of " | null".
    if (type.ends_with(" | null")) {
      if (v.is_null()) return;
      type.resize(type.size() - 7);
    }
    // Both manifests' spellings are brought to one form. "Record<string, string>" has 22
    // characters, 15 of them the prefix, so substr(15, 6) gives "string" and the type becomes
    // "map<string>".
    if (type.starts_with("Record<string, ")) type = "map<" + type.substr(15, type.size() - 16) + ">";
    if (type == "number") type = "float";
    // A shared name is replaced by its type once, after the rewrites above, so the shared entry
    // itself must already be written as the tests below expect it.
    if (type.starts_with("@")) type = m_["shared"][type.substr(1)]["type"];
    // Captures `type` by reference, so the message names the type after the rewriting above, not
    // as the caller passed it.
    const auto bad = [&] { out.push_back(fmt::format("{}: {} is no {}", at, v.dump().substr(0, 80), type)); };
    if (type.ends_with("[]")) {
      if (!v.is_array()) return bad();
      // An empty list passes without its item type being looked at, which is why the test also
      // asks afterwards which records were seen.
      for (std::size_t i = 0; i < v.size(); ++i) Check(v[i], type.substr(0, type.size() - 2), fmt::format("{}[{}]", at, i), out);
    } else if (type.starts_with("map<")) {
      if (!v.is_object()) return bad();
      for (const auto& [k, item] : v.items()) Check(item, type.substr(4, type.size() - 5), at + "." + k, out);
    } else if (type == "string") {
      if (!v.is_string()) bad();
    } else if (type == "bool") {
      if (!v.is_boolean()) bad();
    } else if (type == "int") {
      if (!v.is_number_integer()) bad();
    } else if (type == "float") {
      // Whole numbers pass here too, so a method result given as "number" takes 3 as well as 3.5.
      if (!v.is_number()) bad();
    } else if (type == "unknown") {
    } else if (m_["sets"].contains(type)) {
      // The lookup comes after contains() because operator[] on this non-const JSON would add a
      // null entry for an unknown name.
      const auto& texts = m_["sets"][type];
      if (!v.is_string() || std::find(texts.begin(), texts.end(), v) == texts.end()) bad();
    } else if (m_["records"].contains(type)) {
      if (!v.is_object()) return bad();
      // Noted only once the value is an object, so a null answer or an empty list does not count
      // as having shown the record.
      seen.insert(type);
      CheckRecord(v, type, at, out);
    } else {
      out.push_back(fmt::format("{}: the manifest has no type {}", at, type));
    }
  }

  std::set<std::string> seen;

 private:
  // Builds the key list the manifest allows for this value and compares it with the real one as a
  // whole, so a missing key, an extra key and a wrong order all show as one difference. For fields
  // id, name and "errorMsg?", the keys name, id are reported against id, name.
  void CheckRecord(const Json& v, const std::string& type, const std::string& at, std::vector<std::string>& out) {
    std::vector<std::string> want;
    std::vector<std::string> got;
    for (const auto& [k, item] : v.items()) got.push_back(k);
    for (const auto& f : m_["records"][type]["fields"]) {
      std::string key = f[0];
      const bool optional = key.ends_with("?");
      if (optional) key.pop_back();
      // An absent optional key is not wanted either, while a present one must still stand in its
      // manifest place.
      if (optional && !v.contains(key)) continue;
      want.push_back(key);
      // A required key that is absent stays in `want` and is reported as a key difference; its
      // value must not be read, since operator[] on a const object needs the key to exist.
      if (v.contains(key)) Check(v[key], f[1], at + "." + key, out);
    }
    if (got != want) {
      out.push_back(fmt::format("{} ({}): keys {} where the manifest has {}", at, type, Json(got).dump(), Json(want).dump()));
    }
  }

  nlohmann::json m_;
};

// Stands in both bids and holds an amount and a number of days, so that their comparison has text
// and numeric matches to answer with.
const char kSharedWithFigures[] =
    "本项目实施团队由具有十年以上行业经验的高级工程师组成，负责全部设备的安装调试与售后维护工作，"
    "合同总价为人民币1234567.89元，工期180日历天，确保系统稳定运行。";

class RecordShapesTest : public testing::FaceTest {
 protected:
  // A bid by one author with the shared passage and the shared picture.
  std::string Bid(const std::string& name, const std::string& own) {
    // Only the `own` paragraph differs between bids; the passage, picture, company and creator are
    // the same, which gives the text, image and metadata checks something to find.
    const std::string path = (root_ / "in" / name).string();
    std::filesystem::create_directories(root_ / "in");
    veltrane::testing::WriteDocxPackage(
        path, {.body = veltrane::testing::PlainParagraph(own) + veltrane::testing::PlainParagraph(kSharedWithFigures) +
                       "<w:p><w:r><w:drawing/></w:r></w:p>",
               .media = {veltrane::testing::Png(320, 240, 7)},
               .app = "<Company>同一公司</Company><Application>Microsoft Office Word</Application>",
               .creator = "张工",
               .core = ""});
    return path;
  }
};

// Runs a whole session in the order the methods depend on: a project is opened, documents are
// loaded, a comparison is run to its end, and then the reading methods are called on its results.
TEST_F(RecordShapesTest, AnswersHaveTheManifestsKeysInOrder) {
  const auto methods = ReadManifest("methods.json")["methods"];
  const auto resultOf = [&](const std::string& name) -> std::string {
    for (const auto& m : methods) {
      if (m["name"] == name) return m["result"];
    }
    ADD_FAILURE() << name << " is not in the method manifest";
    // "unknown" accepts any value in Check, so a method absent from the manifest is reported once,
    // by the failure above.
    return "unknown";
  };
  Shapes shapes;
  std::vector<std::string> problems;
  // Hands the answer back after checking it, so later calls can use the ids in it.
  const auto call = [&](const std::string& method, const Json& args) {
    Json got = CallJson(method, args.dump());
    shapes.Check(got, resultOf(method), method, problems);
    return got;
  };

  const std::string project = call("CreateProject", Json::array({"形状", "说明"}))["id"];
  call("OpenProject", Json::array({project}));
  call("LoadBiddingDocument", Json::array({WriteFile("tender.txt", "招标文件要求供应商提供完整的技术方案。\n")}));
  const Json docs = call("LoadTenderDocuments", Json::array({Json::array({Bid("a.docx", "甲公司投标书开头。"),
                                                                         Bid("b.docx", "乙公司投标书开头。")})}));
  ASSERT_EQ(docs.size(), 2u);
  const Json started = CallJson(
      "StartComparison",
      Json::array({{{"mode", "N:N"}, {"wordThreshold", 10}, {"enableImageCheck", true}, {"enableMetadataCheck", true}}})
          .dump());
  ASSERT_TRUE(started.is_string());
  const std::string task = started;
  // The comparison goes on after StartComparison has answered with the task id, so its results can
  // be asked for only once the progress has ended.
  ASSERT_TRUE(WaitProgressEnded(task));
  const Json pair = {{"taskId", task}, {"comparisonIndex", 0}};

  // ExportReport comes before GetReportList so that the list has a report in it; an empty one
  // would leave ReportInfo unseen.
  const std::vector<std::pair<std::string, Json>> calls = {
      {"GetSystemConfig", Json::array()},
      {"GetStorageStats", Json::array()},
      {"GetSupportedFormats", Json::array()},
      {"GetAppVersion", Json::array()},
      {"GetRecentLogs", Json::array({20})},
      {"GetLogsByCategory", Json::array({"CHECK", 20})},
      {"GetLogStats", Json::array()},
      {"ListProjects", Json::array()},
      {"GetDocumentList", Json::array()},
      {"DebugGetDocumentInfo", Json::array({docs[0]["id"]})},
      {"GetComparisonStatus", Json::array({task})},
      {"GetComparisonProgress", Json::array({task})},
      {"GetComparisonResults", Json::array({task})},
      {"GetComparisonTextMatches", Json::array({{{"taskId", task}, {"comparisonIndex", 0}, {"page", 1}, {"pageSize", 20}}})},
      {"GetComparisonDetail", Json::array({{{"taskId", task}, {"comparisonIndex", 0}, {"showBiddingFiltered", true}}})},
      {"GetBiddingFilterConfig", Json::array()},
      {"GetBiddingFilterStats", Json::array({task, 0})},
      {"GetMetadataCheckConfig", Json::array()},
      {"GetMetadataComparison", Json::array({task, 0})},
      {"GetImageMatches", Json::array({{{"taskId", task}, {"comparisonIndex", 0}, {"page", 1}, {"pageSize", 10}}})},
      {"GetDualDocumentPreview", Json::array({pair})},
      {"GetDocumentPreview", Json::array({{{"taskId", task}, {"comparisonIndex", 0}, {"docSide", "left"}}})},
      {"ExportReport", Json::array({{{"taskId", task}, {"format", "html"}}})},
      {"GetReportList", Json::array()},
      {"StripFileMetadata",
       Json::array({{{"files", Json::array({Bid("c.docx", "丙"), WriteFile("n.txt", "x")})},
                     {"outputDir", (root_ / "out").string()}}})},
  };
  for (const auto& [method, args] : calls) call(method, args);
  EXPECT_THAT(problems, ::testing::IsEmpty());

  // Records the answers above must have shown, so that none is left unchecked by accident.
  for (const char* name : {"SystemConfigDTO", "StorageStatsDTO", "LogEntryDTO", "LogStatsDTO", "ProjectDTO",
                           "ProjectConfigDTO", "ProjectInfoDTO", "DocumentDTO", "DebugDocumentInfo",
                           "ComparisonStatusDTO", "FileInfoDTO", "TextMatchDTO", "NumericMatchDTO", "ImageMatchDTO",
                           "FileComparisonDTO", "ComparisonSummaryDTO", "ComparisonResultDTO",
                           "GetTextMatchesResponse", "ParagraphDTO", "DocumentParagraphsDTO", "MetadataMatchDTO",
                           "MetadataCheckResultDTO", "MetadataCheckConfigDTO", "GetComparisonDetailResponse",
                           "BiddingFilterConfigDTO", "BiddingFilterStatsDTO", "ExportReportResponse", "ReportInfo",
                           "StripResultItemDTO", "StripResultDTO", "GetImageMatchesResponse", "DocumentPreviewData",
                           "MatchPairDTO", "DualDocumentPreviewResponse", "DocumentPreviewResponse"}) {
    EXPECT_TRUE(shapes.seen.contains(name)) << name << " was in no answer";
  }
}

}  // namespace
}  // namespace veltrane::app
