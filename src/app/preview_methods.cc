// The document viewer's back end: both documents of a compared pair as paragraphs with their
// matched paragraphs marked, where each preview page loads, and the ordered matched pairs.

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "app/face_methods.h"
#include "app/records.gen.h"
#include "check/passage_words.h"
#include "common/file_util.h"
#include "common/filepath.h"
#include "document/paragraph.h"
#include "service/project_layout.h"

namespace veltrane::app {
namespace {

using common::JsonWriter;
using common::Status;
using service::ComparisonResult;

// 200 × 1024 × 1024 bytes. A page of exactly this size is still offered; only a larger one is
// turned down.
constexpr std::int64_t kMaxHtmlBytes = 209'715'200;

log::LoggerPtr PreviewLog(const App& app) { return app.logger()->WithCategory("DOC_PREVIEW"); }

// The paragraphs of one side that hold matched words: every paragraph a passage spans, none
// that only lends it a closing mark or a line break.
std::vector<std::string> collectHighlightParagraphIDs(bool left, const ComparisonResult& r,
                                                      const std::vector<document::Paragraph>& paragraphs) {
  // The vector keeps the order of first appearance, text matches before paragraph matches, while
  // the set keeps an id from being listed twice.
  std::vector<std::string> ids;
  std::set<std::string> seen;
  for (const auto* blocks : {&r.TextMatches, &r.ParagraphMatches}) {
    for (const auto& b : *blocks) {
      // Position and text must come from the same side, the one the paragraphs were parsed from;
      // mixed, they would describe a passage that this document does not hold.
      const auto held = check::ParagraphsHolding(paragraphs, left ? b.LeftPos : b.RightPos,
                                                 left ? b.LeftText : b.RightText);
      for (const document::Paragraph* p : held) {
        if (seen.insert(p->ID).second) ids.push_back(p->ID);
      }
    }
  }
  return ids;
}

// Picks the folder in which a document's preview page is looked for. The service's data directory
// serves when no project is open or the project's directory cannot be resolved.
std::string getProjectDirForDoc(const App& app) {
  std::string project;
  {
    // The lock covers only the copy of the id. The directory lookup runs after it is released, so
    // it does not hold up a call that opens or closes a project.
    std::shared_lock lock(app.stateMu);
    project = app.currentProjectID;
  }
  if (!project.empty()) {
    if (auto dir = app.projectService->GetProjectDir(project)) return *dir;
  }
  return app.docService->GetDataDir();
}

// Gives whether a preview page can be loaded and, if so, its address. An unavailable page is no
// error: the address stays empty and the viewer has the paragraphs to show.
std::pair<bool, std::string> checkHtmlAvailable(const App& app, const document::Document& doc) {
  const std::string folder = getProjectDirForDoc(app);
  if (folder.empty()) return {false, ""};
  const std::string path = service::PreviewPagePath(folder, doc.ID);
  const auto st = common::Stat(path);
  // A failed Stat of whatever kind counts as no page, not just a missing file.
  if (!st) {
    PreviewLog(app)->InfoWithFields("HTML文件不存在，降级为纯文本", {{"docID", doc.ID}, {"path", path}});
    return {false, ""};
  }
  if (st->size > kMaxHtmlBytes) {
    PreviewLog(app)->WarnWithFields("HTML文件过大，降级为纯文本", {{"docID", doc.ID}, {"size", st->size}});
    return {false, ""};
  }
  // The address carries no folder. The local page handler supplies it from htmlServeState, which
  // OpenProject points at the project's preview folder.
  return {true, "/local-html/" + doc.ID + ".html"};
}

// One side of the dual preview: what its record borrows lives here until the answer is written.
struct PreviewSide {
  // Borrowed, not copied: the comparison result that owns the document has to outlive this side.
  const document::Document& doc;
  document::DocumentParagraphs paragraphs;
  std::vector<std::string> ids;
  std::pair<bool, std::string> html;

  // Members are initialised in the order they are declared, and ids is computed from paragraphs.
  // Moving ids above paragraphs in the struct would read a member that does not exist yet.
  PreviewSide(const App& app, const document::Document& d, bool left, const ComparisonResult& r)
      : doc(d),
        paragraphs(document::ParagraphParser("\n").ParseParagraphs(d)),
        ids(collectHighlightParagraphIDs(left, r, paragraphs.Paragraphs)),
        html(checkHtmlAvailable(app, d)) {}

  // htmlContent stays empty because the HTML is loaded from htmlFileUrl. totalChars comes from the
  // paragraphs just parsed, while totalPages comes from the document's metadata.
  wire::DocumentPreviewData Record(const App& app) const {
    return {.docId = doc.ID,
            .docName = doc.Name,
            .docPath = doc.Path,
            .format = doc.Format,
            .totalChars = paragraphs.TotalChars,
            .totalPages = doc.Metadata.PageCount,
            .paragraphs = ParagraphList(app, paragraphs),
            .highlightIds = ids,
            .htmlAvailable = html.first,
            .htmlFileUrl = html.second,
            .htmlContent = ""};
  }
};

struct MatchPairItem {
  std::string leftParagraphId;
  std::int64_t leftPageNo = 0;
  std::string rightParagraphId;
  std::int64_t rightPageNo = 0;
  double similarity = 0;
  std::int64_t matchWords = 0;
};

// Reduces the paragraph matches to one entry for each pair of left and right paragraphs, in left
// page order. The positions in this list are what ChooseFocus returns.
std::vector<MatchPairItem> buildMatchPairs(const ComparisonResult& r) {
  std::vector<MatchPairItem> pairs;
  std::set<std::string> seen;
  for (const auto& b : r.ParagraphMatches) {
    // A block without a paragraph on both sides gives the viewer nothing to jump between.
    if (b.LeftParagraphID.empty() || b.RightParagraphID.empty()) continue;
    // The first block of a pair supplies its figures; later ones are dropped, not added up. The
    // colon keeps different pairs apart: without it "a" with "bc" and "ab" with "c" would give the
    // same key.
    if (!seen.insert(b.LeftParagraphID + ":" + b.RightParagraphID).second) continue;
    // The figure the block's card and the report show: a block found by the n-gram runs has no
    // paragraph similarity of its own.
    const double similarity = b.ParagraphSimilarity != 0 ? b.ParagraphSimilarity : b.Similarity;
    pairs.push_back({b.LeftParagraphID, b.LeftPage, b.RightParagraphID, b.RightPage, similarity, b.MatchWords});
  }
  // Pages compare as numbers, ids as text. The sort is stable, so pairs sharing the left paragraph
  // keep the order of the matches.
  std::stable_sort(pairs.begin(), pairs.end(), [](const MatchPairItem& a, const MatchPairItem& b) {
    if (a.leftPageNo != b.leftPageNo) return a.leftPageNo < b.leftPageNo;
    return a.leftParagraphId < b.leftParagraphId;
  });
  return pairs;
}

// Finds the pair to show first. A usable index wins, then both paragraph ids together, then the
// left id, then the right id if no left one was given. When nothing fits, or the list is empty,
// the answer is 0.
std::int64_t ChooseFocus(const std::vector<MatchPairItem>& pairs, std::int64_t index, const std::string& left,
                         const std::string& right) {
  const auto n = static_cast<std::int64_t>(pairs.size());
  // Index 0 is not taken as a choice, so that ids sent with it still count. With five pairs, 3 is
  // returned at once, while 0, 5 and -1 go on to the ids.
  if (index >= 1 && index < n) return index;
  if (!left.empty()) {
    if (!right.empty()) {
      for (std::int64_t i = 0; i < n; ++i) {
        if (pairs[i].leftParagraphId == left && pairs[i].rightParagraphId == right) return i;
      }
    }
    // Without an exact pair, the first pair of the left paragraph is the nearest match.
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
  // Points at an object that task's result list holds by pointer, so moving the PairRow leaves it
  // valid, but it must not be used once task is gone.
  const ComparisonResult* row = nullptr;
};

common::Result<PairRow> Pair(const App& app, const std::string& taskID, std::int64_t index) {
  auto results = app.checkService->GetResults(taskID, 0);
  if (!results) return common::FailWrap("获取查重结果失败", results.error());
  // The sign is tested before the cast below, which would turn -1 into a huge position.
  if (index < 0 || index >= static_cast<std::int64_t>(results->Results.size())) {
    return common::Fail(fmt::format("无效的比对索引: {}", index));
  }
  // The results are moved first and the row is then taken from their new home, since the old list
  // has been emptied by the move.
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
    // Both documents are needed, as the next lines dereference them without a further test.
    if (!c.LeftDoc || !c.RightDoc) return common::Fail("文档信息不完整");
    // The sides are named locals because their records borrow from them until WriteJson has
    // finished.
    const PreviewSide left(app, *c.LeftDoc, true, c);
    const PreviewSide right(app, *c.RightDoc, false, c);
    const auto pairs = buildMatchPairs(c);
    // The pairs are handed over as a function that emits them one by one, so no second list of
    // wire records is built. It captures pairs by reference, which holds because the writing ends
    // before this handler returns.
    WriteJson(w, wire::DualDocumentPreviewResponse{
                     .leftDoc = left.Record(app),
                     .rightDoc = right.Record(app),
                     .matchPairs = [&pairs](const auto& emit) {
                       for (const auto& p : pairs) {
                         emit(wire::MatchPairDTO{.leftParagraphId = p.leftParagraphId,
                                                 .leftPageNo = p.leftPageNo,
                                                 .rightParagraphId = p.rightParagraphId,
                                                 .rightPageNo = p.rightPageNo,
                                                 .similarity = p.similarity,
                                                 .matchWords = p.matchWords});
                       }
                     },
                     .focusMatchIndex = ChooseFocus(pairs, focus, focusLeft, focusRight)});
    return {};
  });

  // The one-sided form gives neither pairs nor an HTML address; instead it tells where the wanted
  // paragraph stands in the list.
  r.Add("GetDocumentPreview", 1, [&app](const Args& a, JsonWriter& w) -> Status {
    wire::DocumentPreviewRequest req;
    if (auto s = wire::Decode(a.at(0), req); !s) return s;
    // A new field fails here until it is mapped.
    const auto& [taskID, index, side, focusID] = req;
    auto pair = Pair(app, taskID, index);
    if (!pair) return std::unexpected(pair.error());
    const ComparisonResult& c = *pair->row;
    // A side the page left out reads as the empty word, which names no side either.
    if (!side) return common::Fail("无效的文档侧: ");
    const bool left = *side == DocSide::kLeft;
    const document::DocumentPtr& doc = left ? c.LeftDoc : c.RightDoc;
    if (!doc) return common::Fail("文档信息不完整");
    const auto paragraphs = document::ParagraphParser("\n").ParseParagraphs(*doc);
    // Stays -1 when no paragraph was asked for or its id is not among those parsed; neither case
    // fails the call.
    std::int64_t focusIndex = -1;
    if (!focusID.empty()) {
      for (std::size_t i = 0; i < paragraphs.Paragraphs.size(); ++i) {
        if (paragraphs.Paragraphs[i].ID == focusID) {
          focusIndex = static_cast<std::int64_t>(i);
          break;
        }
      }
    }
    WriteJson(w, wire::DocumentPreviewResponse{.docId = doc->ID,
                                               .docName = doc->Name,
                                               .docPath = doc->Path,
                                               .format = doc->Format,
                                               .totalChars = paragraphs.TotalChars,
                                               .totalPages = doc->Metadata.PageCount,
                                               .paragraphs = ParagraphList(app, paragraphs),
                                               .highlightIds = collectHighlightParagraphIDs(left, c, paragraphs.Paragraphs),
                                               .focusIndex = focusIndex});
    return {};
  });
}

}  // namespace veltrane::app
