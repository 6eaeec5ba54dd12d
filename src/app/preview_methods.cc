// The document viewer's back end: both documents of a compared pair as paragraphs with their
// matched paragraphs marked, where each preview page loads, and the ordered matched pairs.

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "app/face_methods.h"
#include "app/records.gen.h"
#include "common/file_util.h"
#include "common/filepath.h"
#include "document/paragraph.h"
#include "service/project_layout.h"

namespace veltrane::app {
namespace {

using common::JsonWriter;
using common::Status;
using service::ComparisonResult;

constexpr std::int64_t kMaxHtmlBytes = 209'715'200;

log::LoggerPtr PreviewLog(const App& app) { return app.logger()->WithCategory("DOC_PREVIEW"); }

std::vector<std::string> collectHighlightParagraphIDs(bool left, const ComparisonResult& r) {
  std::vector<std::string> ids;
  std::set<std::string> seen;
  for (const auto* blocks : {&r.TextMatches, &r.ParagraphMatches}) {
    for (const auto& b : *blocks) {
      const std::string& id = left ? b.LeftParagraphID : b.RightParagraphID;
      if (!id.empty() && seen.insert(id).second) ids.push_back(id);
    }
  }
  return ids;
}

std::string getProjectDirForDoc(const App& app) {
  std::string project;
  {
    std::shared_lock lock(app.stateMu);
    project = app.currentProjectID;
  }
  if (!project.empty()) {
    if (auto dir = app.projectService->GetProjectDir(project)) return *dir;
  }
  return app.docService->GetDataDir();
}

std::pair<bool, std::string> checkHtmlAvailable(const App& app, const document::Document& doc) {
  const std::string folder = getProjectDirForDoc(app);
  if (folder.empty()) return {false, ""};
  const std::string path = service::PreviewPagePath(folder, doc.ID);
  const auto st = common::Stat(path);
  if (!st) {
    PreviewLog(app)->InfoWithFields("HTML文件不存在，降级为纯文本", {{"docID", doc.ID}, {"path", path}});
    return {false, ""};
  }
  if (st->size > kMaxHtmlBytes) {
    PreviewLog(app)->WarnWithFields("HTML文件过大，降级为纯文本", {{"docID", doc.ID}, {"size", st->size}});
    return {false, ""};
  }
  return {true, "/local-html/" + doc.ID + ".html"};
}

void WriteIds(JsonWriter& w, const std::vector<std::string>& ids) {
  w.BeginArray();
  for (const auto& id : ids) w.String(id);
  w.EndArray();
}

void buildDocumentPreviewData(const App& app, JsonWriter& w, const document::Document& doc, bool left,
                              const ComparisonResult& r) {
  const auto paragraphs = document::ParagraphParser("\n").ParseParagraphs(doc);
  const auto ids = collectHighlightParagraphIDs(left, r);
  const auto [available, url] = checkHtmlAvailable(app, doc);
  w.BeginObject();
  w.Field("docId", doc.ID).Field("docName", doc.Name).Field("docPath", doc.Path).Field("format", doc.Format);
  w.Field("totalChars", paragraphs.TotalChars).Field("totalPages", doc.Metadata.PageCount);
  w.Key("paragraphs");
  WriteParagraphs(app, w, paragraphs);
  w.Key("highlightIds");
  WriteIds(w, ids);
  w.Field("htmlAvailable", available).Field("htmlFileUrl", url).Field("htmlContent", "");
  w.EndObject();
}

struct MatchPairItem {
  std::string leftParagraphId;
  std::int64_t leftPageNo = 0;
  std::string rightParagraphId;
  std::int64_t rightPageNo = 0;
  double similarity = 0;
  std::int64_t matchWords = 0;
};

std::vector<MatchPairItem> buildMatchPairs(const ComparisonResult& r) {
  std::vector<MatchPairItem> pairs;
  std::set<std::string> seen;
  for (const auto& b : r.ParagraphMatches) {
    if (b.LeftParagraphID.empty() || b.RightParagraphID.empty()) continue;
    if (!seen.insert(b.LeftParagraphID + ":" + b.RightParagraphID).second) continue;
    pairs.push_back({b.LeftParagraphID, b.LeftPage, b.RightParagraphID, b.RightPage, b.ParagraphSimilarity, b.MatchWords});
  }
  std::stable_sort(pairs.begin(), pairs.end(), [](const MatchPairItem& a, const MatchPairItem& b) {
    if (a.leftPageNo != b.leftPageNo) return a.leftPageNo < b.leftPageNo;
    return a.leftParagraphId < b.leftParagraphId;
  });
  return pairs;
}

std::int64_t ChooseFocus(const std::vector<MatchPairItem>& pairs, std::int64_t index, const std::string& left,
                         const std::string& right) {
  const auto n = static_cast<std::int64_t>(pairs.size());
  if (index >= 1 && index < n) return index;
  if (!left.empty()) {
    if (!right.empty()) {
      for (std::int64_t i = 0; i < n; ++i) {
        if (pairs[i].leftParagraphId == left && pairs[i].rightParagraphId == right) return i;
      }
    }
    for (std::int64_t i = 0; i < n; ++i) {
      if (pairs[i].leftParagraphId == left) return i;
    }
    return 0;
  }
  if (!right.empty()) {
    for (std::int64_t i = 0; i < n; ++i) {
      if (pairs[i].rightParagraphId == right) return i;
    }
  }
  return 0;
}

// The pair of a task's results; the row's documents are the record's own copies.
struct PairRow {
  service::CheckTaskResult task;
  const ComparisonResult* row = nullptr;
};

common::Result<PairRow> Pair(const App& app, const std::string& taskID, std::int64_t index) {
  auto results = app.checkService->GetResults(taskID, 0);
  if (!results) return common::FailWrap("获取查重结果失败", results.error());
  if (index < 0 || index >= static_cast<std::int64_t>(results->Results.size())) {
    return common::Fail(fmt::format("无效的比对索引: {}", index));
  }
  PairRow out{std::move(*results), nullptr};
  out.row = out.task.Results[static_cast<std::size_t>(index)].get();
  return out;
}

}  // namespace

void RegisterPreviewMethods(MethodRegistry& r, App& app) {
  r.Add("GetDualDocumentPreview", 1, [&app](const Args& a, JsonWriter& w) -> Status {
    wire::DualDocumentPreviewRequest req;
    if (auto s = wire::Decode(a.at(0), req); !s) return s;
    // A new field fails here until it is mapped.
    const auto& [taskID, index, focus, focusLeft, focusRight] = req;
    auto pair = Pair(app, taskID, index);
    if (!pair) return std::unexpected(pair.error());
    const ComparisonResult& c = *pair->row;
    if (!c.LeftDoc || !c.RightDoc) return common::Fail("文档信息不完整");
    w.BeginObject();
    w.Key("leftDoc");
    buildDocumentPreviewData(app, w, *c.LeftDoc, true, c);
    w.Key("rightDoc");
    buildDocumentPreviewData(app, w, *c.RightDoc, false, c);
    const auto pairs = buildMatchPairs(c);
    w.Key("matchPairs").BeginArray();
    for (const auto& p : pairs) {
      w.BeginObject();
      w.Field("leftParagraphId", p.leftParagraphId).Field("leftPageNo", p.leftPageNo);
      w.Field("rightParagraphId", p.rightParagraphId).Field("rightPageNo", p.rightPageNo);
      w.Field("similarity", p.similarity).Field("matchWords", p.matchWords);
      w.EndObject();
    }
    w.EndArray();
    w.Field("focusMatchIndex", ChooseFocus(pairs, focus, focusLeft, focusRight));
    w.EndObject();
    return {};
  });

  r.Add("GetDocumentPreview", 1, [&app](const Args& a, JsonWriter& w) -> Status {
    wire::DocumentPreviewRequest req;
    if (auto s = wire::Decode(a.at(0), req); !s) return s;
    // A new field fails here until it is mapped.
    const auto& [taskID, index, side, focusID] = req;
    auto pair = Pair(app, taskID, index);
    if (!pair) return std::unexpected(pair.error());
    const ComparisonResult& c = *pair->row;
    if (side != "left" && side != "right") return common::Fail("无效的文档侧: " + side);
    const bool left = side == "left";
    const document::DocumentPtr& doc = left ? c.LeftDoc : c.RightDoc;
    if (!doc) return common::Fail("文档信息不完整");
    const auto paragraphs = document::ParagraphParser("\n").ParseParagraphs(*doc);
    std::int64_t focusIndex = -1;
    if (!focusID.empty()) {
      for (std::size_t i = 0; i < paragraphs.Paragraphs.size(); ++i) {
        if (paragraphs.Paragraphs[i].ID == focusID) {
          focusIndex = static_cast<std::int64_t>(i);
          break;
        }
      }
    }
    w.BeginObject();
    w.Field("docId", doc->ID).Field("docName", doc->Name).Field("docPath", doc->Path).Field("format", doc->Format);
    w.Field("totalChars", paragraphs.TotalChars).Field("totalPages", doc->Metadata.PageCount);
    w.Key("paragraphs");
    WriteParagraphs(app, w, paragraphs);
    w.Key("highlightIds");
    WriteIds(w, collectHighlightParagraphIDs(left, c));
    w.Field("focusIndex", focusIndex);
    w.EndObject();
    return {};
  });
}

}  // namespace veltrane::app
