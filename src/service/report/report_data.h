// What a report shows: the request a caller builds and the record the report page is made
// from, with the steps that assemble it from a comparison's kept results.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/metadata_check.h"
#include "check/passage_text.h"
#include "common/clock.h"
#include "common/time.h"
#include "document/model.h"
#include "imagecheck/codec/picture.h"
#include "service/compare/comparison_result.h"
#include "service/compare/comparison_types.h"
#include "service/compare/risk_level.h"
#include "service/report/report_results.h"
#include "service/stored_images.h"

namespace veltrane::service {

class ReportThumbnails;

// A report of one pair of documents or of the whole comparison.
enum class ReportType : std::uint8_t {
  kReportTypeProject,  // "project"
  kReportTypePair,     // "pair"
};
using enum ReportType;

std::string_view ToString(ReportType type);
std::optional<ReportType> ParseReportType(std::string_view text);

enum class ReportFormat : std::uint8_t {
  kReportFormatHtml,  // "html"
  kReportFormatPdf,   // "pdf"
};
using enum ReportFormat;

// The word is also the report file's extension.
std::string_view ToString(ReportFormat format);
std::optional<ReportFormat> ParseReportFormat(std::string_view text);

struct ReportCheckConfig {
  int MinMatchWords = 0;
  double SimilarityThreshold = 0;
  int NGramSize = 0;
  bool EnableBiddingFilter = false;
  bool EnableMetadataCheck = false;
  bool EnableImageCheck = false;
};

struct GenerateReportRequest {
  std::string TaskID;
  std::string ProjectID;
  std::string ProjectName;
  service::ReportType ReportType = kReportTypeProject;
  service::ReportFormat Format = kReportFormatHtml;
  ReportResults Results;
  double MinSimilarity = 0;
  std::string LeftDocID;
  std::string RightDocID;
  bool IncludeTextDetails = false;
  bool IncludeImageDetails = false;
  bool IncludeMetadataDetails = false;
  bool IncludeBiddingStats = false;
  bool FilterBiddingParagraphs = false;
  std::string ProjectDescription;
  int BiddingDocCount = 0;
  int TenderDocCount = 0;
  std::optional<ComparisonMode> CheckMode;  // none: the page leaves the cell empty
  ReportCheckConfig CheckConfig;
  int PairsNotCompared = 0;  // of the comparison, for a project report
  std::vector<NotComparedFile> NotCompared;
};

struct MatchDetail {
  std::string LeftText;
  std::string RightText;
  double Similarity = 0;
  std::int64_t MatchWords = 0;
  std::int64_t LeftPage = 0;
  std::int64_t RightPage = 0;
  bool FilteredByBidding = false;
};

struct DuplicateParagraphInfo {
  std::int64_t LeftParagraphIdx = 0;
  std::int64_t RightParagraphIdx = 0;
  std::int64_t LeftPage = 0;
  std::int64_t RightPage = 0;
  double Similarity = 0;
  std::int64_t MatchWords = 0;
  // Stretches of the documents' texts, as the comparison found them (not copies).
  check::PassageText LeftText;
  check::PassageText RightText;
  std::string LeftHighlighted;   // diff spans, inserted into the page as they are
  std::string RightHighlighted;
  bool FilteredByBidding = false;
  double BiddingCoverageRatio = 0;
  std::vector<std::string> BiddingMatchedDocNames;
  std::string BiddingMatchedText;
  double SharedByMostBidsRatio = 0;  // share of the passage that most of the compared bids hold
};

struct ImageMatchDetail {
  std::int64_t LeftPage = 0;
  std::int64_t RightPage = 0;
  double Similarity = 0;
  std::int64_t HashDistance = 0;
  std::string LeftImageData;  // thumbnail data URLs; empty when the picture was not had
  std::string RightImageData;
  std::string LeftOriginalData;
  std::string RightOriginalData;
  std::string LeftFormat;
  std::string RightFormat;
  std::int64_t LeftWidth = 0;
  std::int64_t LeftHeight = 0;
  std::int64_t RightWidth = 0;
  std::int64_t RightHeight = 0;
  bool FilteredByBidding = false;  // a tender picture, out of the image similarity
};

struct NumericMatchDetail {
  std::string Signature;
  std::string Category;
  std::string LeftText;
  std::string RightText;
  std::int64_t LeftPage = 0;
  std::int64_t RightPage = 0;
  std::string LeftParagraphID;
  std::string RightParagraphID;
  std::int64_t LeftParagraphIdx = 0;
  std::int64_t RightParagraphIdx = 0;
  bool FilteredByBidding = false;  // the figure stands in a tender document
};

struct MetadataMatchDetail {
  std::string Attribute;
  std::string Value1;
  std::string Value2;
  double Similarity = 0;
  bool IsMatch = false;
  double Weight = 0;
  std::string Note;
};

struct ReportResultItem {
  std::string LeftDocID;
  std::string LeftDocName;
  std::string RightDocID;
  std::string RightDocName;
  double Similarity = 0;
  double TextSimilarity = 0;
  double ImageSimilarity = 0;
  double MetaSimilarity = 0;
  std::int64_t MatchWords = 0;
  std::int64_t ImageMatchCount = 0;
  service::RiskLevel RiskLevel = kRiskLow;
  std::vector<MatchDetail> TextMatches;
  std::vector<DuplicateParagraphInfo> DuplicateParagraphs;
  std::vector<ImageMatchDetail> ImageMatches;
  std::vector<NumericMatchDetail> NumericMatches;
  double OriginalSimilarity = 0;
  std::int64_t BiddingFilteredMatchWords = 0;
  std::int64_t BiddingFilteredBlocks = 0;
  bool BiddingFilterEnabled = false;
  bool MetadataAnomaly = false;
  std::vector<std::string> MatchedAttributes;
  std::vector<MetadataMatchDetail> MetadataMatches;
};

struct ReportStatistics {
  double AvgSimilarity = 0;
  double MaxSimilarity = 0;
  double MinSimilarity = 0;
  std::int64_t TotalMatchWords = 0;
  std::int64_t DocumentCount = 0;
  double AvgTextSimilarity = 0;
  double AvgImageSimilarity = 0;
  double AvgMetaSimilarity = 0;
};

struct ReportData {
  std::string ReportID;
  service::ReportType ReportType = kReportTypeProject;
  std::string ProjectID;
  std::string ProjectName;
  common::Time GeneratedAt;
  std::int64_t TotalPairs = 0;
  std::int64_t PairsNotCompared = 0;
  std::int64_t HighRiskCount = 0;
  std::int64_t MediumRiskCount = 0;
  std::int64_t LowRiskCount = 0;
  std::vector<ReportResultItem> Results;
  ReportStatistics Statistics;
  std::string ProjectDescription;
  int BiddingDocCount = 0;
  int TenderDocCount = 0;
  std::optional<ComparisonMode> CheckMode;  // none: the page leaves the cell empty
  ReportCheckConfig CheckConfig;
  bool BiddingFilterEnabled = false;
  double OriginalAvgSimilarity = 0;
  double FilteredAvgSimilarity = 0;
  std::int64_t BiddingFilteredTotalWords = 0;
  std::int64_t BiddingFilteredTotalBlocks = 0;
  bool MetadataCheckEnabled = false;
  std::int64_t MetadataAnomalyCount = 0;
  std::vector<NotComparedFile> NotCompared;
};

// The longer side of a report thumbnail.
inline constexpr int kThumbnailMaxSide = 200;

// `images` are the project's stored pictures, no folder when no data folder is known;
// `GeneratedAt` is read from `clock`.
ReportData prepareReportData(const GenerateReportRequest& request, const StoredImageFolder& images,
                             common::Clock& clock);

// How much of a result buildReportItem copies.
enum class ReportItemParts {
  kFull,                     // everything the request asks for
  kDetailsWithoutHighlight,  // the same, but the paragraphs' highlighted forms left empty
  kRow,                      // the summary row only: names, scores, counts, risk
};
// The record of the kept results (see keptResults) with rows only, no details: what a report
// written one pair at a time starts from.
ReportData prepareReportSummary(const GenerateReportRequest& request, const std::vector<const ComparisonResult*>& kept,
                                common::Clock& clock);
// The pictures' thumbnails come from `thumbnails`, which one report's items share.
ReportResultItem buildReportItem(const ComparisonResult& result, const GenerateReportRequest& request,
                                 const StoredImageFolder& images, ReportItemParts parts, ReportThumbnails& thumbnails);
// The results a report keeps, in report order, without copying them.
std::vector<const ComparisonResult*> keptResults(const ReportResults& results, double minSimilarity);
std::vector<const ComparisonResult*> keptResults(const std::vector<ComparisonResult>& results, double minSimilarity);

// All results unchanged when the minimum is 0 or less; otherwise those at or above it,
// highest first (equal similarities keep their order).
std::vector<ComparisonResult> filterResults(const std::vector<ComparisonResult>& results, double minSimilarity);
ReportStatistics calculateExtendedStatistics(const std::vector<ComparisonResult>& results);
std::int64_t countMetadataAnomalies(const std::vector<ComparisonResult>& results);
std::int64_t sumBiddingFilteredWords(const std::vector<ComparisonResult>& results);
std::int64_t sumBiddingFilteredBlocks(const std::vector<ComparisonResult>& results);
// `highlight` false leaves LeftHighlighted and RightHighlighted empty.
std::vector<DuplicateParagraphInfo> buildDuplicateParagraphs(const ComparisonResult& result, bool highlight = true);
std::string formatAttributeValue(const check::MetadataValue& value);

using ImagesByID = std::map<std::string, const document::Image*>;

ImageMatchDetail buildImageMatchDetail(const std::vector<document::Image>& leftImages,
                                       const std::vector<document::Image>& rightImages,
                                       const StoredImageFolder& stored, const imagecheck::ImageMatch& match,
                                       ReportThumbnails& thumbnails);

struct LoadedImage {
  std::string bytes;
  std::string format;
};
// From the document's own list, else from its stored image file (ReadStoredImage).
std::optional<LoadedImage> loadMatchImage(const ImagesByID& imagesByID, const std::string& docID,
                                          const std::string& imageID, const std::string& format,
                                          const StoredImageFolder& images);

struct Thumbnail {
  std::string bytes;
  std::string mime;  // "image/jpeg" or "image/png"
  int width = 0;
  int height = 0;
};
// Nothing when the picture cannot be decoded (a header above the codec's pixel limit
// included) or encoded.
std::optional<Thumbnail> reportGenerateThumbnail(std::string_view bytes, const std::string& format, int maxSide);

// JPEG at quality 80 for "jpg" and "jpeg" (exactly, lower case), PNG for anything else.
std::optional<Thumbnail> reportEncodeImage(const imagecheck::codec::Picture& picture, const std::string& format);

// "data:<mime>;base64,<bytes>".
std::string makeDataURL(std::string_view mime, std::string_view bytes);
// The MIME type of a stored picture's format, "image/png" for anything unknown.
std::string mimeTypeOfFormat(std::string_view format);

// "rpt_", the Unix time in nanoseconds and a random part (NewRecordId).
std::string generateReportID();

}  // namespace veltrane::service
