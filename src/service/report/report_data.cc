/*
 * Turns a comparison's results into the record a report page is made from. Both entry points build
 * the header, counts and averages from one list of kept results, then add one item per kept result
 * in the same order. That list holds pointers, so the results must outlive the call that uses it.
 * The summary entry point stops at the row fields, while the full one goes on to texts, pictures
 * and properties as the request's flags ask. Pictures are read from the document or its stored
 * file, shrunk, and turned into data URLs, with thumbnails shared across the report's items.
 */
#include "service/report/report_data.h"

#include <algorithm>
#include <set>
#include <type_traits>
#include <variant>

#include "common/id.h"
#include "common/json_writer.h"
#include "service/compare/char_diff.h"
#include "service/compare/risk_level.h"
#include "service/report/report_thumbnails.h"
#include "service/stored_images.h"

namespace veltrane::service {
namespace codec = imagecheck::codec;

namespace {

// The braces fill MatchDetail by position, so this list must follow the order of its fields. Both
// texts become strings of their own here, unlike those in DuplicateParagraphInfo.
MatchDetail ToMatchDetail(const check::TextMatchBlock& b) {
  return {b.LeftText, b.RightText, b.Similarity, b.MatchWords, b.LeftPage, b.RightPage, b.FilteredByBidding};
}

// Works on any item type with a FilteredByBidding flag and keeps the remaining items in their
// order.
template <typename T>
void DropBiddingEntries(std::vector<T>& items) {
  std::erase_if(items, [](const T& item) { return item.FilteredByBidding; });
}

}  // namespace

std::string generateReportID() { return common::NewRecordId("rpt"); }

std::string_view ToString(ReportType type) { return type == kReportTypePair ? "pair" : "project"; }

// Compares against ToString, so the words are spelled in one place. The match is exact: "pair" is
// found, "Pair" and an empty text give nothing. A new report type has to join this list as well as
// ToString.
std::optional<ReportType> ParseReportType(std::string_view text) {
  for (ReportType type : {kReportTypeProject, kReportTypePair}) {
    if (ToString(type) == text) return type;
  }
  return std::nullopt;
}

std::string_view ToString(ReportFormat format) { return format == kReportFormatPdf ? "pdf" : "html"; }

// Same scheme as ParseReportType: the text must equal one of ToString's words, and anything else
// gives nothing rather than a default.
std::optional<ReportFormat> ParseReportFormat(std::string_view text) {
  for (ReportFormat format : {kReportFormatHtml, kReportFormatPdf}) {
    if (ToString(format) == text) return format;
  }
  return std::nullopt;
}

// Fills the row fields first, then the details that `parts` and the request's Include flags allow.
// An item's lists stay empty when their flag is off, and the page leaves out a section whose list
// is empty.
ReportResultItem buildReportItem(const ComparisonResult& r, const GenerateReportRequest& req,
                                 const StoredImageFolder& images, ReportItemParts parts, ReportThumbnails& thumbnails) {
  ReportResultItem item;
  item.LeftDocID = r.LeftDocID;
  item.LeftDocName = r.LeftDocName;
  item.RightDocID = r.RightDocID;
  item.RightDocName = r.RightDocName;
  item.Similarity = r.Similarity;
  item.TextSimilarity = r.TextSimilarity;
  item.ImageSimilarity = r.ImageSimilarity;
  item.MetaSimilarity = r.MetaSimilarity;
  item.MatchWords = r.TotalMatchWords;
  item.ImageMatchCount = r.TotalImageMatches;
  item.OriginalSimilarity = r.OriginalSimilarity;
  item.BiddingFilteredMatchWords = r.BiddingFilteredMatchWords;
  item.BiddingFilteredBlocks = r.BiddingFilteredBlocks;
  item.BiddingFilterEnabled = r.BiddingFilterEnabled;
  item.MetadataAnomaly = r.MetadataAnomaly;
  item.MatchedAttributes = r.MatchedAttributes;

  // The risk follows the similarity after filtering, not OriginalSimilarity. ReportHeader tallies
  // with the same call, so the counts agree with the rows' badges.
  item.RiskLevel = risk::Of(r.Similarity);
  // Leaving here means a row touches neither `images` nor `thumbnails`, which is why
  // prepareReportSummary can pass empty ones.
  if (parts == ReportItemParts::kRow) return item;
  if (req.IncludeImageDetails) {
    // A named empty list lets both branches below yield a reference, so a document's pictures are
    // not copied. A result without its document then finds nothing in the list, and loadMatchImage
    // turns to the stored file.
    static const std::vector<document::Image> kNoImages;
    const auto& left = r.LeftDoc ? r.LeftDoc->Images : kNoImages;
    const auto& right = r.RightDoc ? r.RightDoc->Images : kNoImages;
    for (const auto& m : r.ImageMatches)
      item.ImageMatches.push_back(buildImageMatchDetail(left, right, images, m, thumbnails));
  }
  if (req.IncludeTextDetails) {
    // Shared figures come under the text flag; they have no flag of their own in the request.
    for (const auto& n : r.NumericMatches) {
      item.NumericMatches.push_back({n.Signature, n.Category, n.LeftText, n.RightText, n.LeftPage, n.RightPage,
                                     n.LeftParagraphID, n.RightParagraphID, n.LeftParagraphIdx,
                                     n.RightParagraphIdx, n.FilteredByBidding});
    }
    // Text matches come first here and paragraph matches stand in when there are none;
    // buildDuplicateParagraphs prefers them the other way round. With three text matches and no
    // paragraph matches, both lists get the same three passages.
    const auto& source = r.TextMatches.empty() ? r.ParagraphMatches : r.TextMatches;
    for (const auto& b : source) item.TextMatches.push_back(ToMatchDetail(b));
    item.DuplicateParagraphs = buildDuplicateParagraphs(r, parts != ReportItemParts::kDetailsWithoutHighlight);
  }
  // Removes tender passages from these two lists. Flagged figures and pictures stay and are
  // labelled on the page, and the scores and counts copied above do not change.
  if (req.FilterBiddingParagraphs) {
    DropBiddingEntries(item.TextMatches);
    DropBiddingEntries(item.DuplicateParagraphs);
  }
  if (req.IncludeMetadataDetails && r.MetadataResult) {
    for (const auto& m : r.MetadataResult->Matches) {
      item.MetadataMatches.push_back({m.Attribute, formatAttributeValue(m.Value1), formatAttributeValue(m.Value2),
                                      m.Similarity, m.IsMatch, m.Weight, m.Note});
    }
  }
  return item;
}


namespace {

using KeptList = std::vector<const ComparisonResult*>;

// Borrows the addresses of the elements, so the vector must stay alive and unresized while the
// list is in use.
KeptList Pointers(const std::vector<ComparisonResult>& results) {
  KeptList out;
  out.reserve(results.size());
  for (const auto& r : results) out.push_back(&r);
  return out;
}

// Text similarity is averaged over all pairs, but image and property similarity only over pairs
// where they are above 0. For 0, 0.4 and 0.8 the text average is 0.4 and the image average 0.6.
ReportStatistics StatisticsOf(const KeptList& results) {
  ReportStatistics s;
  // Starts at the top of the 0 to 1 scale so that the first lower score replaces it. With no
  // results it is returned as 1, while the other fields stay 0.
  s.MinSimilarity = 1;
  if (results.empty()) return s;
  double sum = 0, text_sum = 0, image_sum = 0, meta_sum = 0;
  int image_n = 0, meta_n = 0;
  // A document takes part in several pairs, so the IDs go through a set: pairs A-B, A-C and B-C
  // count three documents, not six.
  std::set<std::string> docs;
  for (const ComparisonResult* p : results) {
    const ComparisonResult& r = *p;
    sum += r.Similarity;
    text_sum += r.TextSimilarity;
    if (r.Similarity > s.MaxSimilarity) s.MaxSimilarity = r.Similarity;
    if (r.Similarity < s.MinSimilarity) s.MinSimilarity = r.Similarity;
    s.TotalMatchWords += r.TotalMatchWords;
    docs.insert(r.LeftDocID);
    docs.insert(r.RightDocID);
    if (r.ImageSimilarity > 0) {
      image_sum += r.ImageSimilarity;
      ++image_n;
    }
    if (r.MetaSimilarity > 0) {
      meta_sum += r.MetaSimilarity;
      ++meta_n;
    }
  }
  const double n = static_cast<double>(results.size());
  s.AvgSimilarity = sum / n;
  s.AvgTextSimilarity = text_sum / n;
  s.AvgImageSimilarity = image_n > 0 ? image_sum / image_n : 0;
  s.AvgMetaSimilarity = meta_n > 0 ? meta_sum / meta_n : 0;
  s.DocumentCount = static_cast<std::int64_t>(docs.size());
  return s;
}

// Counts pairs, not properties: a pair with several odd properties adds one.
std::int64_t AnomaliesOf(const KeptList& results) {
  return std::count_if(results.begin(), results.end(), [](const ComparisonResult* r) { return r->MetadataAnomaly; });
}

// A pair compared without the filter adds nothing, whatever its BiddingFilteredMatchWords holds.
// FilteredBlocksOf follows the same rule.
std::int64_t FilteredWordsOf(const KeptList& results) {
  std::int64_t sum = 0;
  for (const ComparisonResult* r : results) {
    if (r->BiddingFilterEnabled) sum += r->BiddingFilteredMatchWords;
  }
  return sum;
}

std::int64_t FilteredBlocksOf(const KeptList& results) {
  std::int64_t sum = 0;
  for (const ComparisonResult* r : results) {
    if (r->BiddingFilterEnabled) sum += r->BiddingFilteredBlocks;
  }
  return sum;
}

}  // namespace

namespace {

// One body for both containers of results. A minimum of 0 or less keeps everything in the given
// order. With 0.5, the scores 0.4, 0.5, 0.7 become 0.7, 0.5; a NaN score fails the comparison and
// is dropped, so it does not reach the sort.
template <typename Results>
KeptList KeptOf(const Results& results, double minSimilarity) {
  KeptList kept;
  for (const ComparisonResult& r : results) {
    if (minSimilarity <= 0 || r.Similarity >= minSimilarity) kept.push_back(&r);
  }
  if (minSimilarity > 0) {
    // Stable, so that pairs with equal scores keep their order and the same input gives the same
    // report.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const ComparisonResult* a, const ComparisonResult* b) { return a->Similarity > b->Similarity; });
  }
  return kept;
}

}  // namespace

std::vector<const ComparisonResult*> keptResults(const ReportResults& results, double minSimilarity) {
  return KeptOf(results, minSimilarity);
}

std::vector<const ComparisonResult*> keptResults(const std::vector<ComparisonResult>& results, double minSimilarity) {
  return KeptOf(results, minSimilarity);
}

// Returns copies, for callers that need results of their own; keptResults gives the same selection
// as pointers.
std::vector<ComparisonResult> filterResults(const std::vector<ComparisonResult>& results, double minSimilarity) {
  if (minSimilarity <= 0) return results;
  std::vector<ComparisonResult> out;
  for (const ComparisonResult* r : keptResults(results, minSimilarity)) out.push_back(*r);
  return out;
}

// This and the three functions below wrap the vector in pointers, so that a plain list and a
// report's kept list go through the same arithmetic.
ReportStatistics calculateExtendedStatistics(const std::vector<ComparisonResult>& results) {
  return StatisticsOf(Pointers(results));
}

std::int64_t countMetadataAnomalies(const std::vector<ComparisonResult>& results) {
  return AnomaliesOf(Pointers(results));
}

std::int64_t sumBiddingFilteredWords(const std::vector<ComparisonResult>& results) {
  return FilteredWordsOf(Pointers(results));
}

std::int64_t sumBiddingFilteredBlocks(const std::vector<ComparisonResult>& results) {
  return FilteredBlocksOf(Pointers(results));
}

std::vector<DuplicateParagraphInfo> buildDuplicateParagraphs(const ComparisonResult& result, bool highlight) {
  const auto& source = result.ParagraphMatches.empty() ? result.TextMatches : result.ParagraphMatches;
  std::vector<DuplicateParagraphInfo> out;
  out.reserve(source.size());
  for (const auto& b : source) {
    DuplicateParagraphInfo d;
    // A paragraph score of 0 is read as not set, and the block's own score takes its place: 0 with
    // a block score of 0.83 gives 0.83.
    d.Similarity = b.ParagraphSimilarity != 0 ? b.ParagraphSimilarity : b.Similarity;
    if (highlight) {
      // One difference serves both sides.
      DiffHighlight hl = renderDiffHighlightBoth(b.LeftText, b.RightText);
      d.LeftHighlighted = std::move(hl.left);
      d.RightHighlighted = std::move(hl.right);
    }
    d.LeftParagraphIdx = b.LeftParagraphIdx;
    d.RightParagraphIdx = b.RightParagraphIdx;
    d.LeftPage = b.LeftPage;
    d.RightPage = b.RightPage;
    d.MatchWords = b.MatchWords;
    // These remain stretches of the documents' texts, so the texts must live as long as the
    // returned list.
    d.LeftText = b.LeftText;
    d.RightText = b.RightText;
    d.FilteredByBidding = b.FilteredByBidding;
    d.BiddingCoverageRatio = b.BiddingCoverageRatio;
    d.BiddingMatchedDocNames = b.BiddingMatchedDocNames;
    d.BiddingMatchedText = b.BiddingMatchedText;
    d.SharedByMostBidsRatio = b.SharedByMostBidsRatio;
    out.push_back(std::move(d));
  }
  return out;
}

// Chooses the text by the type the value holds at run time; a missing value gives an empty cell.
std::string formatAttributeValue(const check::MetadataValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "";
        } else if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return std::to_string(v);
        } else {
          // The last branch takes whatever type is left, which must offer IsZero and
          // FormatDateTime. A new alternative without them stops the build here. A zero time is
          // shown as empty, not as a date.
          return v.IsZero() ? std::string() : v.FormatDateTime();
        }
      },
      value);
}

// Matches the format exactly and in lower case. "jpg" and "jpeg" share one type, since the
// registered name is image/jpeg.
std::string mimeTypeOfFormat(std::string_view format) {
  if (format == "jpg" || format == "jpeg") return "image/jpeg";
  if (format == "png") return "image/png";
  if (format == "gif") return "image/gif";
  if (format == "bmp") return "image/bmp";
  if (format == "webp") return "image/webp";
  return "image/png";
}

// With "image/png" and the three bytes "abc" the result is "data:image/png;base64,YWJj". The cast
// only changes how the bytes are viewed, as the encoder takes unsigned ones.
std::string makeDataURL(std::string_view mime, std::string_view bytes) {
  std::string out = "data:";
  out += mime;
  out += ";base64,";
  out += common::Base64Encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return out;
}

std::optional<LoadedImage> loadMatchImage(const ImagesByID& imagesByID, const std::string& docID,
                                          const std::string& imageID, const std::string& format,
                                          const StoredImageFolder& images) {
  // An entry with no bytes counts as missing, so the stored file is tried next. Bytes from the
  // document go with the format recorded there, while bytes from the file take the caller's
  // `format`.
  if (auto it = imagesByID.find(imageID); it != imagesByID.end() && !it->second->Data.empty()) {
    return LoadedImage{it->second->Data, it->second->Format};
  }
  auto bytes = ReadStoredImage(images, docID, imageID);
  if (!bytes) return std::nullopt;
  return LoadedImage{std::move(*bytes), format};
}

// The size reported is that of the picture passed in, which for a shrunk picture is the
// thumbnail's and not the original's.
std::optional<Thumbnail> reportEncodeImage(const codec::Picture& picture, const std::string& format) {
  if (format == "jpg" || format == "jpeg") {
    auto jpeg = codec::EncodeJpeg(picture, 80);
    if (!jpeg) return std::nullopt;
    return Thumbnail{std::move(*jpeg), "image/jpeg", picture.width, picture.height};
  }
  auto png = codec::EncodePng(picture);
  if (!png) return std::nullopt;
  return Thumbnail{std::move(*png), "image/png", picture.width, picture.height};
}

std::optional<Thumbnail> reportGenerateThumbnail(std::string_view bytes, const std::string& format, int maxSide) {
  // The codec refuses headers above its pixel limit before taking any memory.
  auto decoded = codec::Decode(bytes);
  if (!decoded) return std::nullopt;
  const codec::Picture& src = *decoded;
  // 64-bit sizes keep the products below, such as height times maxSide, from overflowing an int.
  const std::int64_t w = src.width, h = src.height;
  // A picture that already fits is encoded again at its own size, never enlarged.
  if (w <= maxSide && h <= maxSide) return reportEncodeImage(src, format);
  std::int64_t tw, th;
  // The longer side becomes maxSide and the other follows in whole-number division. At 200, a
  // picture of 800 x 600 gives a height of 600 * 200 / 800 = 150. A square takes the second branch
  // and comes out 200 x 200.
  if (h < w) {
    tw = maxSide;
    th = h * maxSide / w;
  } else {
    th = maxSide;
    tw = w * maxSide / h;
  }
  // A sliver such as 1000 x 2 has no height left at this size: no thumbnail.
  if (tw <= 0 || th <= 0) return std::nullopt;
  codec::Picture dst = codec::NewPicture(static_cast<int>(tw), static_cast<int>(th));
  for (std::int64_t y = 0; y < th; ++y) {
    for (std::int64_t x = 0; x < tw; ++x) {
      // Takes the nearest source pixel without blending. As x stays below tw, x * w / tw stays
      // below w: for 800 shrunk to 200, the last column 199 reads source column 796.
      const std::uint8_t* s = src.At(static_cast<int>(x * w / tw), static_cast<int>(y * h / th));
      // A pixel is four bytes.
      std::copy(s, s + 4, dst.At(static_cast<int>(x), static_cast<int>(y)));
    }
  }
  return reportEncodeImage(dst, format);
}

// Prepares both sides of a match through one helper, so left and right follow the same rules for
// missing pictures.
ImageMatchDetail buildImageMatchDetail(const std::vector<document::Image>& leftImages,
                                       const std::vector<document::Image>& rightImages,
                                       const StoredImageFolder& stored, const imagecheck::ImageMatch& match,
                                       ReportThumbnails& thumbnails) {
  // The map points into the image list it was given, so it is valid just for the calls below.
  auto index = [](const std::vector<document::Image>& images) {
    ImagesByID byID;
    for (const auto& img : images) byID[img.ID] = &img;  // a later image replaces an earlier one
    return byID;
  };
  ImageMatchDetail d;
  d.LeftPage = match.LeftPageNo;
  d.RightPage = match.RightPageNo;
  d.Similarity = match.Similarity;
  d.HashDistance = match.HashDistance;
  d.FilteredByBidding = match.FilteredByBidding;
  d.LeftFormat = match.LeftFormat;
  d.RightFormat = match.RightFormat;

  auto fill = [&](const ImagesByID& byID, const std::string& docID, const std::string& imageID,
                  const std::string& format, std::string& thumb, std::string& original, std::int64_t& width,
                  std::int64_t& height) {
    // A picture that cannot be had leaves its data and sizes at their defaults, and the page then
    // shows the words for no picture.
    auto loaded = loadMatchImage(byID, docID, imageID, format, stored);
    if (!loaded) return;
    original = makeDataURL(mimeTypeOfFormat(loaded->format), loaded->bytes);
    // The original is set before this, so a picture that cannot be shrunk still has its original
    // data but no thumbnail and sizes of 0. Width and height describe the thumbnail.
    if (const auto& t = thumbnails.Of(docID, imageID, *loaded)) {
      thumb = t->dataURL;
      width = t->width;
      height = t->height;
    }
  };
  fill(index(leftImages), match.LeftDocID, match.LeftImageID, match.LeftFormat, d.LeftImageData,
       d.LeftOriginalData, d.LeftWidth, d.LeftHeight);
  fill(index(rightImages), match.RightDocID, match.RightImageID, match.RightFormat, d.RightImageData,
       d.RightOriginalData, d.RightWidth, d.RightHeight);
  return d;
}

namespace {

// Everything but the rows: header, counts, statistics and summary sums of the kept results.
ReportData ReportHeader(const GenerateReportRequest& request, const KeptList& kept, common::Time now) {
  ReportData data;
  data.ReportID = generateReportID();
  data.ReportType = request.ReportType;
  data.ProjectID = request.ProjectID;
  data.ProjectName = request.ProjectName;
  data.GeneratedAt = now;
  // Counts the kept pairs, so pairs below the request's minimum are not in this total or in the
  // sums that follow.
  data.TotalPairs = static_cast<std::int64_t>(kept.size());
  // The number belongs to the whole comparison, so a report on one pair shows 0.
  data.PairsNotCompared = request.ReportType == kReportTypeProject ? request.PairsNotCompared : 0;
  data.ProjectDescription = request.ProjectDescription;
  data.NotCompared = request.NotCompared;
  data.BiddingDocCount = request.BiddingDocCount;
  data.TenderDocCount = request.TenderDocCount;
  data.CheckMode = request.CheckMode;
  data.CheckConfig = request.CheckConfig;

  // A section needs both: the request asks for it and at least one kept result carries its data.
  const bool any_filtered = std::any_of(kept.begin(), kept.end(), [](auto* r) { return r->BiddingFilterEnabled; });
  const bool any_metadata = std::any_of(kept.begin(), kept.end(), [](auto* r) { return r->MetadataResult != nullptr; });
  data.BiddingFilterEnabled = request.IncludeBiddingStats && any_filtered;
  data.MetadataCheckEnabled = request.IncludeMetadataDetails && any_metadata;

  // Each pair falls in exactly one class, so the three counts add up to TotalPairs.
  for (const ComparisonResult* r : kept) {
    const RiskLevel risk = risk::Of(r->Similarity);
    if (risk == kRiskHigh) {
      ++data.HighRiskCount;
    } else if (risk == kRiskMedium) {
      ++data.MediumRiskCount;
    } else {
      ++data.LowRiskCount;
    }
  }

  data.Statistics = StatisticsOf(kept);
  data.MetadataAnomalyCount = AnomaliesOf(kept);
  data.BiddingFilteredTotalWords = FilteredWordsOf(kept);
  data.BiddingFilteredTotalBlocks = FilteredBlocksOf(kept);
  // The flag implies at least one filtered pair, so n is not 0 in the divisions. Unfiltered pairs
  // are left out of both averages: 0.6 lowered to 0.4 and 0.8 lowered to 0.6 give 0.7 and 0.5,
  // which may differ from Statistics.AvgSimilarity.
  if (data.BiddingFilterEnabled) {
    double original = 0, filtered = 0;
    int n = 0;
    for (const ComparisonResult* r : kept) {
      if (!r->BiddingFilterEnabled) continue;
      original += r->OriginalSimilarity;
      filtered += r->Similarity;
      ++n;
    }
    data.OriginalAvgSimilarity = original / n;
    data.FilteredAvgSimilarity = filtered / n;
  }
  return data;
}

ReportData PrepareWith(const GenerateReportRequest& request, const StoredImageFolder& images, ReportItemParts parts,
                       common::Time now) {
  const KeptList kept = keptResults(request.Results, request.MinSimilarity);
  ReportData data = ReportHeader(request, kept, now);
  data.Results.reserve(kept.size());
  // One table for the whole report, so that items showing the same picture can share its
  // thumbnail.
  ReportThumbnails thumbnails;
  for (const ComparisonResult* r : kept) data.Results.push_back(buildReportItem(*r, request, images, parts, thumbnails));
  return data;
}

}  // namespace

ReportData prepareReportData(const GenerateReportRequest& request, const StoredImageFolder& images,
                             common::Clock& clock) {
  return PrepareWith(request, images, ReportItemParts::kFull, clock.Now());
}

// Uses `kept` as it comes and does not apply MinSimilarity itself. Row i describes kept[i], so a
// source of details for this record must answer index i with the same result.
ReportData prepareReportSummary(const GenerateReportRequest& request, const std::vector<const ComparisonResult*>& kept,
                                common::Clock& clock) {
  ReportData data = ReportHeader(request, kept, clock.Now());
  data.Results.reserve(kept.size());
  ReportThumbnails none;  // rows make no thumbnails
  for (const ComparisonResult* r : kept) {
    data.Results.push_back(buildReportItem(*r, request, {}, ReportItemParts::kRow, none));
  }
  return data;
}

}  // namespace veltrane::service
