/*
 * Makes report files from comparison results and keeps track of them. GenerateReport picks the
 * kept pairs, builds their summary rows and hands both to writeReport, which writes an interactive
 * HTML page or goes through the PDF steps: print pages in a temporary folder, convert them, join
 * the parts and copy the result to the report path. Details of a pair are built only when the page
 * writer asks for them. PDF runs wait for one semaphore, so a service makes one at a time. The key
 * index is separate and optional: its failures are logged and do not undo work on the files.
 */
#include "service/report/report_service.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "common/clock.h"
#include "common/env.h"
#include "common/file.h"
#include "common/file_util.h"
#include "common/filepath.h"
#include "common/hash.h"
#include "common/temp_dir.h"
#include "common/value_format.h"
#include "log/logger.h"
#include "parser/pdf/pdf_join.h"
#include "service/project_layout.h"
#include "service/report/report_file_out.h"
#include "service/report/report_html.h"
#include "service/report/report_thumbnails.h"
#include "service/stored_images.h"

namespace veltrane::service {
namespace {

log::LoggerPtr ReportLogger(const std::string& projectID) {
  return log::GetProjectLogger(projectID)->WithCategory("REPORT");
}

using common::MsSince;

// Prints the parts of one page, up to `atOnce` at a time, and gives their PDFs in the parts'
// order. After a failure no further part is started; the failure of the earliest part is given.
common::Result<std::vector<std::string>> PrintParts(ReportPdfConverter& converter, const std::vector<std::string>& pages,
                                                    const std::string& outDir, int atOnce) {
  // One slot per part, made before the threads start. Each part number is claimed once, so a slot
  // has a single writer and needs no lock.
  std::vector<std::optional<common::Result<std::string>>> printed(pages.size());
  std::atomic<std::size_t> nextPart{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    // Taking the number and advancing the counter is one atomic step, so no two threads print the
    // same part. Prints already running when another fails are left to finish.
    for (std::size_t i = nextPart++; i < pages.size() && !failed; i = nextPart++) {
      auto pdf = converter.ConvertPartToPdf(pages[i], outDir);
      if (!pdf) failed = true;
      // A part is no longer needed once printed, and a large report's parts add up.
      (void)common::RemoveFile(pages[i], common::IfMissing::kSucceed);
      printed[i] = std::move(pdf);
    }
  };
  {
    std::vector<std::jthread> workers;
    // The upper bound is the number of parts, so `pages` must not be empty: clamp needs its lower
    // bound of 1 to be no greater than the upper one. An `atOnce` of zero or less counts as 1.
    const auto n = std::clamp<std::size_t>(static_cast<std::size_t>(std::max(atOnce, 1)), 1, pages.size());
    // The calling thread works too, so only n - 1 threads are started. Leaving the block joins
    // them, which is why EndParts and the reading of the slots come after it.
    for (std::size_t k = 1; k < n; ++k) workers.emplace_back(work);
    work();
  }
  converter.EndParts();
  std::vector<std::string> pdfs;
  // An empty slot exists only when some part failed, and that part's slot holds the error. The
  // loop therefore cannot return a shortened list as a success. With five parts of which the
  // second fails, the first PDF is collected and then the second's error is returned.
  for (auto& part : printed) {
    if (!part) continue;  // not started after a failure
    if (!*part) return std::unexpected(part->error());
    pdfs.push_back(std::move(**part));
  }
  return pdfs;
}

// A private folder in the process's scratch folder, removed when this goes out of scope.
class TempDir {
 public:
  static common::Result<TempDir> Make(common::Env& env, const std::string& pattern) {
    auto made = env.MakeUniqueDir(env.ScratchRoot(), pattern);
    if (!made) return std::unexpected(made.error());
    return TempDir(env, std::move(*made));
  }
  // The source's path is cleared explicitly because a moved-from string may keep its value, and
  // its destructor would then remove the folder the new object owns.
  TempDir(TempDir&& other) noexcept : env_(other.env_), path_(std::move(other.path_)) { other.path_.clear(); }
  TempDir& operator=(TempDir&&) = delete;
  ~TempDir() {
    if (!path_.empty()) (void)env_.RemoveAll(path_);
  }
  const std::string& path() const { return path_; }

 private:
  TempDir(common::Env& env, std::string p) : env_(env), path_(std::move(p)) {}
  common::Env& env_;
  std::string path_;
};

// The details of the kept results, made one pair at a time as the page asks for them; each
// picture's thumbnail is made once for all of them.
class ReportItemDetails {
 public:
  // `kept` and `request` are held by reference, so both must outlive this object. The images
  // folder is taken over by value.
  ReportItemDetails(const std::vector<const ComparisonResult*>& kept, const GenerateReportRequest& request,
                    StoredImageFolder images, ReportItemParts parts, ThumbnailMaker makeThumbnail)
      : kept_(kept), request_(request), images_(std::move(images)), parts_(parts),
        thumbnails_(std::move(makeThumbnail)) {}
  ReportItemSource Source() {
    // The function captures this object, which must stay in place while the page is written. The
    // returned reference is to the single current item, which the next call overwrites; that keeps
    // one pair's details in memory instead of every pair's.
    return [this](std::size_t i) -> const ReportResultItem& {
      current_ = buildReportItem(*kept_[i], request_, images_, parts_, thumbnails_);
      return current_;
    };
  }

 private:
  const std::vector<const ComparisonResult*>& kept_;
  const GenerateReportRequest& request_;
  StoredImageFolder images_;
  ReportItemParts parts_;
  ReportThumbnails thumbnails_;
  ReportResultItem current_;
};

// Copies the printed PDF to the report path a piece at a time: a report of thousands of pages
// runs to hundreds of MB, which need not stand in memory. The report appears whole or not at all.
common::Status CopyPdfToReport(common::Env& env, const std::string& pdf, const std::string& reportPath) {
  auto in = common::File::Open(pdf, common::File::kReadOnly);
  if (!in) return common::FailWrap("读取PDF文件失败", in.error());
  auto out = ReportFileOut::Open(env, reportPath, ReportFileOut::Mode::kAtomic);
  if (!out) return common::FailWrap("写入最终PDF报告失败", out.error());
  std::string buffer(std::size_t{1} << 20, '\0');
  for (;;) {
    auto n = in->Read(buffer.data(), buffer.size());
    if (!n) return common::FailWrap("读取PDF文件失败", n.error());
    // A read of zero bytes is the end of the file. A PDF of 2.5 MiB takes at least three reads
    // with the 1 MiB buffer before it.
    if (*n == 0) break;
    if (auto st = out->Write(std::string_view(buffer.data(), *n)); !st) return common::FailWrap("写入最终PDF报告失败", st.error());
  }
  if (auto st = out->Commit(); !st) return common::FailWrap("写入最终PDF报告失败", st.error());
  return {};
}

// Gives the token back on every way out of the scope. It must be created only after the semaphore
// was acquired, or it would release a token that nobody took.
struct SemaphoreRelease {
  std::binary_semaphore& sem;
  ~SemaphoreRelease() { sem.release(); }
};

}  // namespace

// Replaces the characters that Windows forbids in file names, path separators among them, one for
// one. "a/b:c" becomes "a_b_c". The bytes of UTF-8 characters beyond ASCII match none of the cases
// and stay as they are.
std::string sanitizeFilenamePart(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    switch (c) {
      case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
        c = '_';
        break;
      default:
        break;
    }
  }
  return out;
}

// Gives an empty tag for a full report and otherwise the first 8 hex digits of a hash over the
// settings, so that reports of one task with different settings get separate file names. A new
// setting that changes the content belongs in both the condition and the hashed string. Changing
// the string's form changes the names of later reports.
std::string reportSettingsTag(const GenerateReportRequest& r) {
  const bool full = r.MinSimilarity == 0 && r.IncludeTextDetails && r.IncludeImageDetails && r.IncludeMetadataDetails &&
                    r.IncludeBiddingStats && !r.FilterBiddingParagraphs;
  if (full) return "";
  const std::string settings =
      fmt::format("min={};text={};image={};meta={};stats={};filter={}", common::FormatFloat(r.MinSimilarity),
                  r.IncludeTextDetails, r.IncludeImageDetails, r.IncludeMetadataDetails, r.IncludeBiddingStats,
                  r.FilterBiddingParagraphs);
  return common::Sha256Hex(settings).substr(0, 8);
}

common::Result<ReportFormat> RequestedReportFormat(std::string_view format) {
  if (auto known = ParseReportFormat(format)) return *known;
  return common::Fail(fmt::format("不支持的报告格式: {}", format), common::ErrorCode::kUnsupportedFormat);
}

// The same request gives the same name, so a repeated run replaces its earlier report. With task
// "t1" and documents "a" and "b" the name starts with "report_t1_a_b"; if either document is
// missing, it starts with "report_t1_project". The settings tag and the format's extension follow.
std::string generateFilename(const GenerateReportRequest& r) {
  std::string task = sanitizeFilenamePart(r.TaskID);
  const std::string tag = reportSettingsTag(r);
  const std::string suffix = (tag.empty() ? "" : "_" + tag) + "." + std::string(ToString(r.Format));
  if (!r.LeftDocID.empty() && !r.RightDocID.empty()) {
    return "report_" + task + "_" + sanitizeFilenamePart(r.LeftDocID) + "_" + sanitizeFilenamePart(r.RightDocID) +
           suffix;
  }
  return "report_" + task + "_project" + suffix;
}

ReportService::ReportService(common::Env& env, std::string outputDir, std::shared_ptr<storage::ReportStore> reportStore,
                             std::shared_ptr<ReportPdfConverter> converter, ReportDataDirs dirs,
                             std::shared_ptr<const storage::ImageCrypto> imageCrypto)
    : env_(env),
      outputDir_(std::move(outputDir)),
      dataDir_(std::move(dirs.dataDir)),
      pictureDataDir_(std::move(dirs.pictureDataDir)),
      htmlConverter_(std::move(converter)),
      imageCrypto_(std::move(imageCrypto)),
      reportStore_(std::move(reportStore)) {}

// A null converter is replaced by one made here. A null report store is allowed and turns the key
// index off: the methods that use it then do nothing or find nothing.
std::unique_ptr<ReportService> NewReportService(common::Env& env, const std::string& outputDir,
                                                std::shared_ptr<storage::ReportStore> reportStore,
                                                std::shared_ptr<ReportPdfConverter> converter, ReportDataDirs dirs,
                                                std::shared_ptr<const storage::ImageCrypto> imageCrypto) {
  // A converter of its own removes its work folders on a remover of its own, drained when the
  // service goes.
  if (!converter) converter = NewReportPdfConverter(env, std::make_shared<DelayedRemover>(env));
  return std::make_unique<ReportService>(env, outputDir, std::move(reportStore), std::move(converter),
                                         std::move(dirs), std::move(imageCrypto));
}

// Reports go into the project's own folder when both the data folder and the project are known,
// otherwise into the common output folder. Writing, listing and deleting all ask here, so they
// agree on the place.
std::string ReportService::reportDir(const std::string& projectID) const {
  if (!dataDir_.empty() && !projectID.empty()) return ProjectReportDir(ProjectDir(dataDir_, projectID));
  return outputDir_;
}

std::string ReportService::GetReportPath(const std::string& projectID, const std::string& fileName) const {
  return common::filepath::Join({reportDir(projectID), fileName});
}

StoredImageFolder ReportService::storedImages(const std::string& projectID) const {
  // The separate picture folder serves a service without a data folder: its reports go to the
  // common output folder, yet pictures can still be looked up by project.
  return {&env_, StoredImagesDir(dataDir_.empty() ? pictureDataDir_ : dataDir_, projectID), imageCrypto_};
}

ReportData ReportService::prepareReportData(const GenerateReportRequest& request) const {
  // The qualifier is needed, because inside the class the plain name would find this one-argument
  // method and hide the free function.
  return service::prepareReportData(request, storedImages(request.ProjectID), env_.clock());
}

common::Result<std::string> ReportService::GenerateReport(const GenerateReportRequest& request) {
  auto logger = ReportLogger(request.ProjectID);
  logger->InfoWithFields("生成报告开始", {{"taskID", request.TaskID},
                                          {"projectID", request.ProjectID},
                                          {"projectName", request.ProjectName},
                                          {"format", ToString(request.Format)},
                                          {"resultCount", static_cast<std::int64_t>(request.Results.size())}});
  const common::Stopwatch start;

  // The rows only: each pair's details are made while the page is written, one at a time.
  const std::vector<const ComparisonResult*> kept = keptResults(request.Results, request.MinSimilarity);
  // Row i and kept[i] must stand for the same pair, since the page asks for details by row number.
  // `kept` holds pointers, so the results must stay alive and unchanged until the page is written.
  const ReportData rows = prepareReportSummary(request, kept, env_.clock());
  std::string dir = reportDir(request.ProjectID);
  std::string path = common::filepath::Join({dir, generateFilename(request)});
  if (auto st = env_.MkdirAll(dir, 0755); !st) return common::FailWrap("创建输出目录失败", st.error());
  // Removing the old report first means that nobody picks up an outdated file under this name
  // while the new one is made. A failure is only logged, because the new report is renamed over
  // the old path anyway.
  if (auto st = common::RemoveFile(path, common::IfMissing::kSucceed); !st) {
    logger->Warnf("删除旧报告文件失败（将尝试覆盖写入）: {}", st.error().message());
  }
  if (auto st = writeReport(rows, kept, request.Format, path, request); !st) {
    logger->ErrorWithFields("生成报告文件失败",
                            {{"taskID", request.TaskID}, {"format", ToString(request.Format)}, {"error", st.error()}});
    return common::FailWrap("生成报告失败", st.error());
  }
  logger->InfoWithFields("生成报告成功", {{"taskID", request.TaskID},
                                          {"format", ToString(request.Format)},
                                          {"outputPath", path},
                                          {"duration_ms", MsSince(start)}});
  // The key index is not touched here. To find the report by key later, RegisterReport has to be
  // called with this path.
  return path;
}

// Both GenerateReport and ExportResults end here. HTML is written straight to the path, and any
// other format takes the PDF route, so a new format needs a branch of its own.
common::Status ReportService::writeReport(const ReportData& rows, const std::vector<const ComparisonResult*>& kept,
                                          ReportFormat format, const std::string& path,
                                          const GenerateReportRequest& request) {
  if (format == kReportFormatHtml) {
    // The page draws the paragraphs' highlights itself, from the texts.
    ReportItemDetails details(kept, request, storedImages(request.ProjectID),
                              ReportItemParts::kDetailsWithoutHighlight, thumbnailMaker_);
    // Written beside and renamed into place: a kill or a full disk never leaves a half report.
    return writeReportFile(env_, rows, details.Source(), ReportPageForm::kInteractive, path,
                           ReportFileOut::Mode::kAtomic);
  }
  return generatePDFReport(rows, kept, path, request);
}

common::Status ReportService::generatePDFReport(const ReportData& rows, const std::vector<const ComparisonResult*>& kept,
                                                const std::string& reportPath, const GenerateReportRequest& request) {
  // The local copy of the pointer keeps the converter alive until the print is over.
  std::shared_ptr<ReportPdfConverter> converter = htmlConverter_;
  // Checked before queueing, so that a request that cannot succeed fails at once and does not wait
  // for the token.
  if (!CanPrintPdf()) return common::Fail("Chromium和LibreOffice均不可用，无法生成PDF报告");
  // The semaphore has a single token, so a second PDF request waits here up to the queue timeout.
  // On a timeout no token was taken, which is why the releasing object is created only below this
  // branch.
  if (!pdfSem_.try_acquire_for(pdfQueueTimeout_)) {
    ReportLogger(request.ProjectID)
        ->WarnWithFields("PDF生成排队超时，当前有其他PDF任务正在执行",
                         {{"taskID", request.TaskID}, {"projectID", request.ProjectID}});
    return common::Fail("PDF生成排队超时，当前有其他PDF任务正在执行，请稍后重试", common::ErrorCode::kDeadlineExceeded);
  }
  SemaphoreRelease release{pdfSem_};
  ReportLogger(request.ProjectID)->InfoWithFields("获取PDF生成信号量，开始生成", {{"taskID", request.TaskID}});

  // Declared after the token so that the folder goes before the token is given back.
  auto tmp = TempDir::Make(env_, "vt_report_pdf_");
  if (!tmp) return common::FailWrap("创建临时报告目录失败", tmp.error());
  // The printed form: every pair's details are in the markup, for a printer that runs no script.
  ReportItemDetails details(kept, request, storedImages(request.ProjectID), ReportItemParts::kFull, thumbnailMaker_);
  auto pages = writePrintFiles(env_, rows, details.Source(), tmp->path(), pdfPartBytes_);
  if (!pages) return common::FailWrap("渲染PDF源HTML失败", pages.error());
  const bool inParts = pages->size() > 1;
  // The converter is told the size at which parts are cut, to estimate the memory of one print. In
  // pdfPartsAtOnce a 4 MiB part counts as about 2.75 GB; with 16 GiB available, half of it holds 3
  // such prints, so 8 cores still give 3 at once.
  const int atOnce = inParts ? converter->PartsAtOnce(pdfPartBytes_) : 1;
  if (inParts) {
    ReportLogger(request.ProjectID)
        ->InfoWithFields("PDF源HTML分段打印", {{"taskID", request.TaskID},
                                               {"parts", pages->size()},
                                               {"atOnce", atOnce}});
  }
  common::Result<std::vector<std::string>> printed;
  if (inParts) {
    // A page that stayed whole is converted by the plain call, outside PrintParts, so EndParts is
    // not needed for it.
    printed = PrintParts(*converter, *pages, tmp->path(), atOnce);
  } else if (auto pdf = converter->ConvertToPdf(pages->front(), tmp->path()); pdf) {
    printed = std::vector<std::string>{std::move(*pdf)};
  } else {
    printed = std::unexpected(pdf.error());
  }
  if (!printed) {
    ReportLogger(request.ProjectID)
        ->ErrorWithFields("PDF转换失败", {{"projectID", request.ProjectID}, {"error", printed.error()}});
    return common::FailWrap("生成PDF报告失败", printed.error());
  }
  const std::vector<std::string>& pdfs = *printed;
  // There is at least one PDF here: a single page gave one, and PrintParts succeeds only when
  // every part was printed. For several parts this value is replaced by the joined file.
  std::string joined = pdfs.front();
  if (inParts) {
    // The joined file lies in the temporary folder and is removed with it, so it has to be copied
    // out before this method returns.
    joined = common::filepath::Join({tmp->path(), "report-joined.pdf"});
    if (auto st = parser::pdf::JoinPdfFiles(pdfs, joined); !st) {
      ReportLogger(request.ProjectID)
          ->ErrorWithFields("PDF转换失败", {{"projectID", request.ProjectID}, {"error", st.error()}});
      return common::FailWrap("生成PDF报告失败", st.error());
    }
  }
  return CopyPdfToReport(env_, joined, reportPath);
}

// Exports with the request's default settings and no project, to a path chosen by the caller. An
// unknown format is refused before any work. Unlike GenerateReport, this method does not create
// the folder or remove an old file itself.
common::Status ReportService::ExportResults(const std::vector<ComparisonResult>& results, const std::string& format,
                                            const std::string& outputPath) {
  const auto known = ParseReportFormat(format);
  if (!known) return common::Fail("不支持的格式: " + format, common::ErrorCode::kUnsupportedFormat);
  GenerateReportRequest request;
  request.Format = *known;
  const std::vector<const ComparisonResult*> kept = keptResults(results, request.MinSimilarity);
  const ReportData rows = prepareReportSummary(request, kept, env_.clock());
  return writeReport(rows, kept, *known, outputPath, request);
}

// Saving the entry is best effort: the report already exists, so a failure is logged and not
// returned. Without a key, a path or a store nothing happens.
void ReportService::RegisterReport(const std::string& key, const std::string& filePath, const std::string& taskID,
                                   const std::string& projectID, const std::string& format) {
  if (key.empty() || filePath.empty() || !reportStore_) return;
  if (auto st = reportStore_->Save({key, filePath, taskID, projectID, format}); !st) {
    ReportLogger(projectID)->Warnf("保存报告索引失败（不影响报告生成）: {}", st.error().message());
  }
}

// An empty string stands for an unknown key, a failed lookup and a report whose file is gone; only
// the failed lookup is logged.
std::string ReportService::GetReportByKey(const std::string& key) {
  if (key.empty() || !reportStore_) return "";
  auto path = reportStore_->Get(key);
  if (!path) {
    log::GetLogger()->WithCategory("REPORT")->Warnf("查询报告索引失败: {}", path.error().message());
    return "";
  }
  if (path->empty()) return "";
  // The entry is dropped only when the file is known to be missing. After another error, such as
  // denied access, the file may still be there, so the entry stays and the path is returned.
  if (auto info = env_.Stat(*path); !info && info.error().code() == common::ErrorCode::kNotFound) {
    (void)reportStore_->DeleteByKey(key);
    return "";
  }
  return *path;
}

common::Result<std::vector<ReportInfo>> ReportService::GetReportList(const std::string& projectID) const {
  std::string dir = reportDir(projectID);
  std::vector<ReportInfo> out;
  auto names = env_.ListDir(dir);
  if (!names) {
    // A folder that does not exist yet means that no report was made, which gives an empty list
    // and not an error.
    if (names.error().code() == common::ErrorCode::kNotFound) return out;
    return std::unexpected(names.error());
  }
  for (const std::string& name : *names) {
    if (name.starts_with(".")) continue;  // a report still being written
    std::string path = common::filepath::Join({dir, name});
    const auto st = env_.Stat(path);
    // A file can vanish between the listing and this call, so one that cannot be examined is
    // skipped and the rest are still listed.
    if (!st || st->kind == common::FileKind::kDirectory) continue;
    ReportInfo info;
    info.Filename = name;
    std::string ext = common::filepath::Ext(name);
    // The extension comes with its dot, which is cut off: ".pdf" gives "pdf". A name without an
    // extension gets an empty format.
    info.Format = ext.empty() ? "" : ext.substr(1);
    info.Size = st->size;
    info.CreatedAt = st->modified.Local();
    info.Path = path;
    out.push_back(std::move(info));
  }
  // Newest first. Files with equal times keep the order in which the folder listed them.
  std::stable_sort(out.begin(), out.end(), [](const ReportInfo& a, const ReportInfo& b) { return a.CreatedAt > b.CreatedAt; });
  return out;
}

common::Status ReportService::DeleteReport(const std::string& projectID, const std::string& fileName) {
  // The name must be a single file name, because it is joined to the report folder and the result
  // is deleted. Separators, colons and the dot names could lead out of that folder, and a NUL
  // would end the path early in system calls. Names from generateFilename pass, as the parts taken
  // from ids were sanitized.
  if (fileName.empty() || fileName == "." || fileName == ".." || fileName.find_first_of("/\\:") != std::string::npos ||
      fileName.find('\0') != std::string::npos) {
    return common::FailWrap("删除报告文件失败",
                            common::Error("不是报告文件名: " + fileName, common::ErrorCode::kInvalidArgument));
  }
  std::string path = common::filepath::Join({reportDir(projectID), fileName});
  // A missing file is reported as an error here, unlike in GenerateReport, so the caller learns
  // that nothing was deleted.
  if (auto st = common::RemoveFile(path, common::IfMissing::kFail); !st) return common::FailWrap("删除报告文件失败", st.error());
  if (reportStore_) {
    // The index is cleaned after the file is gone, by the same joined path that GenerateReport
    // returns. If this fails, the entry left behind is removed when GetReportByKey next meets it
    // and finds no file.
    if (auto st = reportStore_->DeleteByPath(path); !st) {
      ReportLogger(projectID)->Warnf("清理报告索引失败（不影响文件删除）: {}", st.error().message());
    }
  }
  return {};
}

// Removes the project's index entries only; the report files are not touched here. An empty
// project does nothing, so entries saved without a project are not swept away by accident.
void ReportService::DeleteByProject(const std::string& projectID) {
  if (projectID.empty() || !reportStore_) return;
  if (auto st = reportStore_->DeleteByProject(projectID); !st) {
    ReportLogger(projectID)->Warnf("清理项目报告索引失败: {}", st.error().message());
  }
}

}  // namespace veltrane::service
