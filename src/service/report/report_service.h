// The one report service of the process: where report files go and what they are called,
// HTML and PDF reports (one PDF at a time), the report index and the report folders' files.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <semaphore>
#include <string>
#include <vector>

#include "common/env.h"
#include "common/error.h"
#include "common/time.h"
#include "service/convert/delayed_removal.h"
#include "service/report/report_data.h"
#include "service/report/report_thumbnails.h"
#include "storage/stores.h"

namespace veltrane::service {

class HtmlConverter;

// What a PDF report needs of the HTML converter: whether it has a printer, and printing.
class ReportPdfConverter {
 public:
  virtual ~ReportPdfConverter() = default;
  // A browser or LibreOffice is there to print with.
  virtual bool IsAvailable() const = 0;
  // The path of the PDF written into `outDir`.
  virtual common::Result<std::string> ConvertToPdf(const std::string& htmlPath, const std::string& outDir) = 0;
  // One part of a report printed in parts: as ConvertToPdf, but other parts of the same report
  // may be printed at the same time (each into its own file of the same folder).
  virtual common::Result<std::string> ConvertPartToPdf(const std::string& htmlPath, const std::string& outDir) {
    return ConvertToPdf(htmlPath, outDir);
  }
  // How many parts of at most `partBytes` may be printed at once.
  virtual int PartsAtOnce(std::size_t /*partBytes*/) const { return 1; }
  // After the last part of a report: a printer that kept anything from part to part (a
  // browser) lets it go.
  virtual void EndParts() {}
};

// The format a face's request names; any other word is refused with "不支持的报告格式: %s"
// (kUnsupportedFormat), where the report would have been written.
common::Result<ReportFormat> RequestedReportFormat(std::string_view format);

struct ReportInfo {
  std::string Filename;
  std::string Format;  // the extension without the dot, whatever the file is
  std::int64_t Size = 0;
  common::Time CreatedAt;  // the file's modification time
  std::string Path;
};

// The data folder a report service works in besides its own output folder; both may be empty.
struct ReportDataDirs {
  // Reports of a project go to the project's own folder there (the desktop's); SetDataDir
  // replaces it.
  std::string dataDir = {};
  // Where the stored pictures of the projects lie, for a service without a data folder (whose
  // reports go to the global folder): reports then still show the matched pictures.
  std::string pictureDataDir = {};
};

class ReportService {
 public:
  // `reportStore` may be null: the index operations then do nothing. Stored pictures are
  // opened with `imageCrypto` (none: read as they lie). Its temporary folders come from `env`.
  ReportService(common::Env& env, std::string outputDir, std::shared_ptr<storage::ReportStore> reportStore,
                std::shared_ptr<ReportPdfConverter> converter, ReportDataDirs dirs = {},
                std::shared_ptr<const storage::ImageCrypto> imageCrypto = nullptr);

  void SetDataDir(const std::string& dir) { dataDir_ = dir; }
  void SetHtmlConverter(std::shared_ptr<ReportPdfConverter> converter) { htmlConverter_ = std::move(converter); }
  // A browser or LibreOffice is there to print a PDF report with.
  bool CanPrintPdf() const { return htmlConverter_ && htmlConverter_->IsAvailable(); }
  // How long a PDF report waits for its turn; 300 s unless a test shortens it.
  void SetPdfQueueTimeout(std::chrono::milliseconds timeout) { pdfQueueTimeout_ = timeout; }
  // How much of the printed page one printer run takes at most; a larger page is printed in
  // parts that are joined afterwards.
  void SetPdfPartBytes(std::size_t bytes) { pdfPartBytes_ = bytes; }
  // What makes the pictures' thumbnails, once a picture a report; reportGenerateThumbnail
  // unless a test counts them.
  void SetThumbnailMaker(ThumbnailMaker make) { thumbnailMaker_ = std::move(make); }

  common::Result<std::string> GenerateReport(const GenerateReportRequest& request);
  common::Status ExportResults(const std::vector<ComparisonResult>& results, const std::string& format,
                               const std::string& outputPath);

  ReportData prepareReportData(const GenerateReportRequest& request) const;

  std::string reportDir(const std::string& projectID) const;
  std::string GetReportDir(const std::string& projectID) const { return reportDir(projectID); }
  std::string GetReportPath(const std::string& projectID, const std::string& fileName) const;

  void RegisterReport(const std::string& key, const std::string& filePath, const std::string& taskID,
                      const std::string& projectID, const std::string& format);
  std::string GetReportByKey(const std::string& key);
  common::Result<std::vector<ReportInfo>> GetReportList(const std::string& projectID) const;
  common::Status DeleteReport(const std::string& projectID, const std::string& fileName);
  void DeleteByProject(const std::string& projectID);

 private:
  // `rows` is the summary record of `kept`; the details are made pair by pair while writing.
  common::Status writeReport(const ReportData& rows, const std::vector<const ComparisonResult*>& kept,
                             ReportFormat format, const std::string& path, const GenerateReportRequest& request);
  common::Status generatePDFReport(const ReportData& rows, const std::vector<const ComparisonResult*>& kept,
                                   const std::string& reportPath, const GenerateReportRequest& request);
  StoredImageFolder storedImages(const std::string& projectID) const;

  common::Env& env_;
  std::string outputDir_;
  std::string dataDir_;
  const std::string pictureDataDir_;
  std::shared_ptr<ReportPdfConverter> htmlConverter_;
  std::shared_ptr<const storage::ImageCrypto> imageCrypto_;
  std::shared_ptr<storage::ReportStore> reportStore_;
  std::binary_semaphore pdfSem_{1};
  std::chrono::milliseconds pdfQueueTimeout_{std::chrono::seconds(300)};
  // The browser's memory grows with the page it lays out (about 10 GB for a 23 MB page), and
  // its time about in proportion: parts of 2 MB take about 8 s each and fit several at once.
  std::size_t pdfPartBytes_ = std::size_t{2} << 20;
  ThumbnailMaker thumbnailMaker_ = reportGenerateThumbnail;
};

// How many printer runs over parts of `partBytes` fit at once: at most one per core, and within
// half of the memory available (at least one).
int pdfPartsAtOnce(int cores, std::uint64_t availableBytes, std::size_t partBytes);

// The product's converter: LibreOffice found by the usual discovery, a 120 s time-out; its work
// folders go to `removals`.
std::shared_ptr<ReportPdfConverter> NewReportPdfConverter(common::Env& env, std::shared_ptr<DelayedRemover> removals);
// The same over a given converter.
std::shared_ptr<ReportPdfConverter> NewReportPdfConverter(std::unique_ptr<HtmlConverter> converter);

// The global report folder is <dataDir>/reports; without a converter the service makes its own
// with NewReportPdfConverter.
std::unique_ptr<ReportService> NewReportService(common::Env& env, const std::string& outputDir,
                                                std::shared_ptr<storage::ReportStore> reportStore,
                                                std::shared_ptr<ReportPdfConverter> converter = nullptr,
                                                ReportDataDirs dirs = {},
                                                std::shared_ptr<const storage::ImageCrypto> imageCrypto = nullptr);

// Each of < > : " / \ | ? * becomes "_".
std::string sanitizeFilenamePart(std::string_view s);
// Eight hex digits that tell apart the choices of an export that shape a report's content
// (minimum similarity, included parts, tender paragraphs left out); empty for a full report
// (everything included, nothing left out), the form the command line writes. The printed
// check settings describe the comparison, which the task in the name already fixes.
std::string reportSettingsTag(const GenerateReportRequest& request);
// "report_<task>_<left>_<right>.<format>" for a pair, else "report_<task>_project.<format>",
// with "_<settings tag>" before the dot when the tag is not empty: a report made with other
// settings never replaces one made earlier, and the same report made again does.
std::string generateFilename(const GenerateReportRequest& request);

}  // namespace veltrane::service
