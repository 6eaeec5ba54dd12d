// The "parse" task of one document: status, legacy conversion, reading, taking over the
// results, stored pictures, image index, preview and the final save, with its phases and
// progress reports.
#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "common/file_util.h"
#include "common/value_format.h"
#include "document/paragraph.h"
#include "parser/file_type.h"
#include "parser/reader_choice.h"
#include "service/import/document_service_internal.h"

namespace veltrane::service::internal {

namespace {


std::string DurationText(const common::Stopwatch& since) {
  return common::FormatDuration(since.Elapsed());
}

// The preview page of `doc`, read from `path`; the converter would make a missing project folder
// again, so that is a failure here.
common::Status ConvertPreview(HtmlConverter& converter, const std::string& path, const document::Document& doc,
                              const std::string& projectDir, const std::vector<document::Paragraph>& paragraphs) {
  if (!common::IsDirectory(projectDir))
    return common::Fail("项目目录不存在: " + projectDir, common::ErrorCode::kNotFound);
  auto page = converter.ConvertToHtml(path, doc.ID, projectDir, paragraphs);
  if (!page) return std::unexpected(page.error());
  return {};
}

}  // namespace

// What the reader could not read, and a bid that gave no words at all, stay with the done
// record: such a bid would otherwise be compared at 0 % with every other without anyone
// knowing why.
std::string readingNote(const DocumentServiceState& state, const std::string& projectID, const document::Document& doc) {
  std::vector<std::string> notes = doc.Warnings;
  if (doc.Metadata.WordCount == 0) notes.push_back(kNoWordsWarning);
  std::string joined;
  for (const std::string& note : notes) {
    ServiceLog(state, projectID, "PARSER")
        ->WarnWithFields("文档解析警告", {{"docID", doc.ID}, {"docName", doc.Name}, {"warning", note}});
    if (!joined.empty()) joined += "；";
    joined += note;
  }
  return joined;
}

namespace {

// One run of the pipeline: its document, where it reports and the last phase it recorded.
class PipelineRun {
 public:
  PipelineRun(const StatePtr& state, document::Document& doc, const std::string& projectID,
              const ImportProgressCallback& progress)
      : state_(*state), doc_(doc), projectID_(projectID), progress_(progress) {}

  common::Status Run();
  common::Status Recover(const std::string& failure);

 private:
  void Phase(const char* phase) {
    updateParsePhase(state_, projectID_, doc_.ID, phase, doc_.Name, phaseSince_);
    phaseSince_ = common::Stopwatch();
    lastPhase_ = phase;
  }
  void Report(const std::string& stage, int percent, const std::string& message, bool withCounts = false) const {
    if (!progress_) return;
    if (withCounts) progress_(stage, percent, message, words_, images_);
    else progress_(stage, percent, message, 0, 0);
  }
  log::LoggerPtr Log() const { return ServiceLog(state_, projectID_, "PARSER"); }
  // A removed record stays removed, and one whose parse was given up keeps its failure: the
  // task ends without another save. A removed record leaves none of the files this run made.
  bool Gone() const {
    if (state_.records.Abandoned(doc_.ID)) {
      Log()->InfoWithFields("文档解析已被放弃，解析任务停止", {{"docID", doc_.ID}, {"parsePhase", lastPhase_}});
      return true;
    }
    if (!recordGone(state_, doc_.ID)) return false;
    Dropped();
    return true;
  }
  void Dropped() const {
    Log()->InfoWithFields("文档已被移除，解析任务停止", {{"docID", doc_.ID}, {"parsePhase", lastPhase_}});
    removeDocumentFiles(state_, projectID_, doc_.ID);
  }
  // Stores the whole record; false when it was removed meanwhile (here or by another process),
  // or its parse given up, and nothing was written.
  bool Store(common::Status& saved) const {
    if (!state_.records.Write(doc_.ID, [&] { saved = state_.docStore->Update(doc_); })) return false;
    if (!saved && saved.error().Is(common::ErrorCode::kNotFound)) {
      Dropped();
      return false;
    }
    return true;
  }
  // Marks the record failed and stores it, unless it was removed meanwhile. During the
  // program's shut-down the failure may be the shut-down's own doing (a conversion ended): the
  // record is left for the next start, which parses it again. When the whole record cannot be
  // written (a full disk), the status and reason alone may still be.
  void SaveFailure(std::string message) {
    if (state_.closing) {
      leaveForNextStart(state_, projectID_, doc_.ID);
      return;
    }
    doc_.Status = document::kParseStatusError;
    doc_.ErrorMsg = std::move(message);
    if (Gone()) return;
    common::Status saved;
    if (!Store(saved) || saved) return;
    recordFailure(state_, projectID_, doc_.ID, doc_.ErrorMsg);
  }
  std::unique_ptr<parser::Parser> ReaderFor(std::optional<parser::FileType> kind);

  const DocumentServiceState& state_;
  document::Document& doc_;
  const std::string& projectID_;
  const ImportProgressCallback& progress_;
  common::Stopwatch phaseSince_;
  std::string lastPhase_;
  std::int64_t words_ = 0, images_ = 0;  // the parsed document's counts, once known
};

std::unique_ptr<parser::Parser> PipelineRun::ReaderFor(std::optional<parser::FileType> kind) {
  const std::optional<parser::FileType> readAs = kind ? parser::ReaderKind(*kind) : std::nullopt;
  if (!readAs) return nullptr;
  parser::ParseOptions options{true, true, 0, 0};
  // A parse whose wait was given up stops inside the reader, not only at its next step.
  options.Cancelled = [&records = state_.records, docID = doc_.ID] { return records.Abandoned(docID); };
  parser::ParseProgressCallback docxProgress;
  switch (*readAs) {
    case parser::kFileTypeTxt:
      Report("parsing", 8, "正在解析文本文件...");
      options.ExtractImages = false;
      break;
    case parser::kFileTypeXlsx:
      Report("parsing", 8, "正在解析Excel文档...");
      break;
    case parser::kFileTypePdf:
      Report("parsing", 8, "正在解析PDF文档...");
      break;
    case parser::kFileTypeDocx: {
      // The DOCX reader reports its own steps; a converted file has already used up to 8%.
      const bool legacy = parser::IsLegacyKind(*kind);
      docxProgress = [this, legacy](const std::string& stage, int percent, const std::string& message) {
        Report(stage, legacy ? percent * 40 / 100 + 8 : percent * 46 / 100 + 2, message);
      };
      break;
    }
    default:
      break;
  }
  return parser::NewReader(*readAs, options, *state_.clock, std::move(docxProgress));
}

common::Status PipelineRun::Run() {
  const common::Stopwatch start;
  auto L = Log();
  L->InfoWithFields("开始解析文档", {{"docID", doc_.ID},
                                     {"docName", doc_.Name},
                                     {"format", doc_.Format},
                                     {"filePath", doc_.Path},
                                     {"fileSize", doc_.Size}});
  if (Gone()) return {};

  Phase("updating_status");
  common::Status started;
  if (!state_.records.Write(doc_.ID, [&] { started = state_.docStore->UpdateStatus(doc_.ID, document::kParseStatusParsing, ""); }))
    return {};
  if (auto& s = started; !s) {
    L->ErrorWithFields("更新文档状态失败", {{"docID", doc_.ID}, {"error", s.error()}});
    return s;
  }
  doc_.Status = document::kParseStatusParsing;
  Report("started", 2, "开始解析文档...");

  // The record keeps its format as text; a word no kind has (an old failed entry's raw
  // extension) finds no reader below.
  const std::optional<parser::FileType> kind = parser::FileTypeFromText(doc_.Format);
  std::string readPath = doc_.Path;
  if (kind && parser::IsLegacyKind(*kind)) {
    Phase("converting_legacy");
    auto converted = normalizeLegacyFile(state_, doc_.Path, *kind, projectID_, progress_);
    if (!converted) {
      SaveFailure(converted.error().message());
      L->ErrorWithFields("旧版格式归一化失败", {{"docID", doc_.ID},
                                               {"docName", doc_.Name},
                                               {"format", doc_.Format},
                                               {"error", converted.error()}});
      return std::unexpected(converted.error());
    }
    readPath = *converted;
  }

  auto reader = ReaderFor(kind);
  if (!reader) {
    const std::string message = fmt::format("未找到格式解析器: {}", doc_.Format);
    SaveFailure(message);
    L->ErrorWithFields("未找到格式解析器", {{"docID", doc_.ID}, {"format", doc_.Format}});
    return common::Fail(message);
  }

  Phase("reading_file");
  const common::Stopwatch readStart;
  common::Result<document::Document> parsed = common::Fail("");
  if (parser::ReaderKind(*kind) == parser::kFileTypeDocx) {
    parsed = reader->Parse(readPath);
  } else {
    (void)runWithProgressHeartbeatDynamic(progress_, "parsing", pickParsingMessage, 8, 48,
                                          expectedSeconds(doc_.Size, 3, 8), [&]() -> common::Status {
                                            parsed = reader->Parse(readPath);
                                            return {};
                                          }, EveryInterval(*state_.clock, kHeartbeatTick));
  }
  if (!parsed && parsed.error().Is(common::ErrorCode::kCancelled) && Gone()) return {};
  if (!parsed) {
    SaveFailure(parsed.error().message());
    L->ErrorWithFields("解析文档失败", {{"docID", doc_.ID},
                                        {"docName", doc_.Name},
                                        {"format", doc_.Format},
                                        {"parseDuration", DurationText(readStart)},
                                        {"error", parsed.error()}});
    return common::FailWrap("解析文档失败", parsed.error());
  }
  words_ = parsed->Metadata.WordCount;
  images_ = static_cast<std::int64_t>(parsed->Images.size());
  L->InfoWithFields("文件解析完成", {{"docID", doc_.ID},
                                     {"docName", doc_.Name},
                                     {"format", doc_.Format},
                                     {"parseDuration", DurationText(readStart)},
                                     {"wordCount", words_},
                                     {"imageCount", images_}});
  if (kind != parser::kFileTypeDocx) Report("completed", 50, "解析完成");
  parsed->ID = doc_.ID;
  parsed->Name = doc_.Name;
  doc_.ErrorMsg = readingNote(state_, projectID_, *parsed);

  Phase("extracting_text");
  Report("updating_info", 52, "解析完成，正在更新文档信息...", true);
  doc_.Content = std::move(parsed->Content);
  doc_.Pages = std::move(parsed->Pages);

  Phase("extracting_metadata");
  doc_.Images = std::move(parsed->Images);
  doc_.Metadata = std::move(parsed->Metadata);
  doc_.ParsedAt = state_.clock->Now();
  Report("extracting_metadata", 55, "正在提取元数据...", true);

  if (Gone()) return {};
  if (auto stored = persistImages(state_, projectID_, doc_); !stored) {
    const common::Error failure = common::Error::Wrap("保存图片文件失败", stored.error(), common::ErrorCode::kNotSaved);
    SaveFailure(failure.message());
    return std::unexpected(failure);
  }
  // The text, counts and properties are kept before the slower index and preview steps.
  common::Status early;
  if (!Store(early)) return {};
  if (!early) L->WarnWithFields("提前保存文档文本失败", {{"docID", doc_.ID}, {"error", early.error()}});

  Phase("extracting_images");
  if (auto engine = state_.imageEngine(); engine && !doc_.Images.empty()) {
    Report("building_image_index", 58, "正在构建图片索引...", true);
    auto added = engine->AddImages(doc_.ID, doc_.Images, [this](int done, int total) {
      if (total <= 0) return;
      Report("building_image_index", std::min(58 + done * 12 / total, 70),
             fmt::format("正在构建图片索引 {}/{}...", done, total), true);
    });
    if (!added) {
      L->WarnWithFields("构建图片哈希索引失败", {{"docID", doc_.ID}, {"imageCount", images_}, {"error", added.error()}});
    } else {
      L->InfoWithFields("图片哈希索引构建完成", {{"docID", doc_.ID}, {"imageCount", images_}});
    }
  }

  Phase("building_index");
  doc_.Status = document::kParseStatusDone;
  doc_.ParsePhase.clear();

  Phase("converting_html");
  if (state_.converterAvailable()) {
    if (Gone()) return {};
    Report("converting_html", 72, "正在转换预览格式...", true);
    const auto paragraphs = document::ParagraphParser("\n").ParseParagraphs(doc_).Paragraphs;
    const common::Stopwatch htmlStart;
    const std::string projectDir = state_.projectDir(projectID_);
    auto converter = state_.converter();
    auto html = runWithProgressHeartbeatDynamic(
        progress_, "converting_html", pickConvertingHtmlMessage, 72, 92, expectedSeconds(doc_.Size, 2, 10),
        [&] { return ConvertPreview(*converter, readPath, doc_, projectDir, paragraphs); },
        EveryInterval(*state_.clock, kHeartbeatTick));
    // Removed while its page was made: the page must not stay without its record.
    if (Gone()) return {};
    if (!html && html.error().Is(common::ErrorCode::kUnsupportedFormat)) {
      L->InfoWithFields("该格式不生成HTML预览，预览时将使用纯文本", {{"docID", doc_.ID}, {"format", doc_.Format}});
    } else if (!html && state_.closing) {
      // Ended by the shut-down: the next start makes the whole document, preview included.
      leaveForNextStart(state_, projectID_, doc_.ID);
      return common::FailWrap("程序关闭，解析未完成", html.error(), common::ErrorCode::kCancelled);
    } else if (!html) {
      L->WarnWithFields("文档HTML预转换失败，预览时将降级为纯文本", {{"docID", doc_.ID},
                                                                     {"docName", doc_.Name},
                                                                     {"docPath", readPath},
                                                                     {"format", doc_.Format},
                                                                     {"projectID", projectID_},
                                                                     {"wordCount", words_},
                                                                     {"error", html.error()},
                                                                     {"htmlDuration", DurationText(htmlStart)}});
    } else {
      L->InfoWithFields("文档HTML预转换完成",
                        {{"docID", doc_.ID}, {"docName", doc_.Name}, {"htmlDuration", DurationText(htmlStart)}});
    }
  } else {
    L->InfoWithFields("LibreOffice不可用，跳过HTML预转换", {{"docID", doc_.ID}, {"docName", doc_.Name}});
  }

  Phase("saving");
  Report("saving", 95, "正在保存解析结果...", true);
  if (Gone()) return {};
  common::Status saved;
  if (!Store(saved)) return {};
  if (auto& s = saved; !s) {
    const common::Error failure = common::Error::Wrap("保存解析结果失败", s.error(), common::ErrorCode::kNotSaved);
    SaveFailure(failure.message());
    L->ErrorWithFields("保存解析结果失败", {{"docID", doc_.ID}, {"error", s.error()}});
    return std::unexpected(failure);
  }
  L->InfoWithFields("文档解析完成", {{"docID", doc_.ID},
                                     {"docName", doc_.Name},
                                     {"format", doc_.Format},
                                     {"wordCount", words_},
                                     {"pageCount", doc_.Metadata.PageCount},
                                     {"imageCount", images_},
                                     {"duration_ms", MsSince(start)}});
  Report("completed", 100, "导入完成", true);
  return {};
}

common::Status PipelineRun::Recover(const std::string& failure) {
  Log()->ErrorWithFields("解析文档时发生panic",
                         {{"docID", doc_.ID}, {"docName", doc_.Name}, {"parsePhase", lastPhase_}, {"panic", failure}});
  SaveFailure("解析过程发生错误: " + failure);
  return common::Fail("解析文档时发生panic: " + failure);
}

}  // namespace

void updateParsePhase(const DocumentServiceState& state, const std::string& projectID, const std::string& docID,
                      const std::string& phase, const std::string& docName, const common::Stopwatch& start) {
  auto L = ServiceLog(state, projectID, "PARSER");
  L->InfoWithFields("解析步骤完成", {{"docID", docID},
                                     {"docName", docName},
                                     {"parsePhase", phase},
                                     {"stepDuration", DurationText(start)}});
  common::Status s;
  (void)state.records.Write(docID, [&] { s = state.docStore->UpdateParsePhase(docID, phase); });
  if (!s)
    L->WarnWithFields("更新解析阶段失败", {{"docID", docID}, {"parsePhase", phase}, {"error", s.error()}});
}

common::Status parseDocumentWithProgress(const StatePtr& state, document::Document& doc, const std::string& projectID,
                                         const ImportProgressCallback& progress) {
  PipelineRun run(state, doc, projectID, progress);
  std::string failure;
  try {
    return run.Run();
  } catch (...) {
    failure = log::FailureText(std::current_exception());
  }
  try {
    return run.Recover(failure);
  } catch (...) {
    return common::Fail("解析文档时发生panic: " + failure);
  }
}

common::Status postProcessDocument(const StatePtr& state, document::Document& doc, const std::string& projectID) {
  auto L = ServiceLog(*state, projectID, "DOCUMENT");
  // A removed record leaves no page behind, made before or during its removal.
  auto gone = [&] {
    if (!recordGone(*state, doc.ID)) return false;
    L->InfoWithFields("文档已被移除，解析任务停止", {{"docID", doc.ID}});
    removeDocumentFiles(*state, projectID, doc.ID);
    return true;
  };
  if (auto converter = state->converter(); converter && converter->IsAvailable()) {
    if (gone()) return {};
    const std::string projectDir = state->projectDir(projectID);
    const auto paragraphs = document::ParagraphParser("\n").ParseParagraphs(doc).Paragraphs;
    const common::Status page = ConvertPreview(*converter, doc.Path, doc, projectDir, paragraphs);
    if (!page && page.error().Is(common::ErrorCode::kUnsupportedFormat)) {
      L->InfoWithFields("该格式不生成HTML预览，预览时将使用纯文本", {{"docID", doc.ID}, {"format", doc.Format}});
    } else if (!page) {
      L->WarnWithFields("文档HTML预转换失败，预览时将降级为纯文本", {{"docID", doc.ID},
                                                                     {"docName", doc.Name},
                                                                     {"docPath", doc.Path},
                                                                     {"format", doc.Format},
                                                                     {"projectID", projectID},
                                                                     {"error", page.error()}});
    }
  }
  if (gone()) return {};
  // The record was stored unfinished by the archive import; its preview step has run now.
  doc.Status = document::kParseStatusDone;
  doc.ParsePhase.clear();
  common::Status saved;
  if (!state->records.Write(doc.ID, [&] { saved = state->docStore->Update(doc); })) return {};
  if (!saved && saved.error().Is(common::ErrorCode::kNotFound)) {
    (void)gone();
    return {};
  }
  if (auto& s = saved; !s) {
    L->ErrorWithFields("保存文档后处理结果失败", {{"docID", doc.ID}, {"error", s.error()}});
    const common::Error failure = common::Error::Wrap("保存文档后处理结果失败", s.error(), common::ErrorCode::kNotSaved);
    if (!state->closing) {
      doc.Status = document::kParseStatusError;
      doc.ErrorMsg = failure.message();
      (void)state->records.Write(doc.ID, [&] { recordFailure(*state, projectID, doc.ID, doc.ErrorMsg); });
    }
    return std::unexpected(failure);
  }
  return {};
}

}  // namespace veltrane::service::internal
