/*
 * Builds one synthetic procurement, runs it through the real comparison service and shapes the
 * outcome for a report. MakeBidSet turns generated texts into documents with pictures and
 * properties, and fills an image engine under the same document ids. CompareBids feeds documents
 * and engine to a service that it starts, waits for and closes within the call. RunProcurement
 * joins the two, and ProcurementReportRequest takes the copied results from there. The `bids`
 * count given to RunProcurement must be given again for the report, since a run does not carry it.
 */
#include "testing/bid_set.h"

#include <algorithm>
#include <chrono>

#include "check/text_check_engine.h"
#include "core/task_scheduler.h"
#include "imagecheck/codec/picture.h"
#include "service/compare/check_service.h"
#include "testing/pictures.h"

namespace veltrane::testing {
namespace {

document::Image ProcurementPicture(const std::string& id, std::uint32_t seed, int page, int width) {
  document::Image image;
  image.ID = id;
  image.PageNo = page;
  image.Format = "png";
  image.Data = imagecheck::codec::EncodePng(Textured(width, width * 3 / 4, seed)).value();
  return image;
}

}  // namespace

BidSet MakeBidSet(int bids, int bid_chars, int tender_chars, int picture_width) {
  BidSet c;
  const ProcurementTexts texts = MakeProcurementTexts(bids, bid_chars, tender_chars);
  auto tender = std::make_shared<document::Document>(Paged("tender_doc", texts.tender));
  tender->Name = "招标文件.docx";
  // The type names run against the English: kDocTypeBidding marks the tender document and
  // kDocTypeTender, below, a bid.
  tender->Type = document::kDocTypeBidding;
  tender->Format = "docx";
  c.tender = tender;

  c.images = std::make_shared<imagecheck::ImageCheckEngine>(
      imagecheck::NewImageCheckEngine(imagecheck::DefaultImageCheckConfig()));
  for (int i = 0; i < bids; ++i) {
    const bool colludes = ProcurementTexts::Colludes(i);
    const std::string id = "bid_" + std::to_string(100 + i);
    auto d = std::make_shared<document::Document>(Paged(id, texts.bids[static_cast<std::size_t>(i)]));
    d->Name = "投标文件" + std::to_string(i) + ".docx";
    d->Type = document::kDocTypeTender;
    d->Format = "docx";
    d->Size = static_cast<std::int64_t>(d->GetTextContent().size() + 20000 + 997 * i);
    // Bids of a couple share an author but not a company: 0 and 1 get number 0, 2 and 3 get number
    // 1, while bid 4 has an author of its own.
    d->Metadata.Author = colludes ? "张工" + std::to_string(i / 2) : "作者" + std::to_string(i);
    d->Metadata.Company = "公司" + std::to_string(i);
    d->Metadata.Application = "Microsoft Office Word";
    d->Metadata.PageCount = static_cast<std::int64_t>(d->Pages.size());
    d->Metadata.WordCount = bid_chars;
    d->Metadata.ImageCount = 4;
    const auto u = static_cast<std::uint32_t>(i);
    // The document holds its pictures as a reader gives them, so that a report shows them.
    const int w = picture_width;
    // Seeds decide which pictures agree. The form has seed 1 in every bid; the logo has 10 for
    // bids 0 and 1, 11 for 2 and 3, and 104 for bid 4; bid 1 draws its own two from 1002 and 1003.
    d->Images = {ProcurementPicture("form", 1, 2, w), ProcurementPicture("logo", colludes ? 10 + u / 2 : 100 + u, 1, w),
                 ProcurementPicture("own1", 1000 + 2 * u, 5, w), ProcurementPicture("own2", 1001 + 2 * u, 9, w)};
    (void)c.images->AddImages(id, d->Images);
    c.bids.push_back(std::move(d));
  }
  return c;
}

// The project id is ignored, so all held documents count as one project; no match is an empty
// list, not a failure.
common::Result<std::vector<document::DocumentPtr>> BidSetSource::GetByProject(const std::string&,
                                                                             const std::string& type) {
  std::vector<document::DocumentPtr> out;
  for (const auto& d : docs_) {
    if (document::DocTypeText(d->Type) == type) out.push_back(d);
  }
  return out;
}

common::Result<document::DocumentPtr> BidSetSource::GetByID(const std::string& id) {
  for (const auto& d : docs_) {
    if (d->ID == id) return d;
  }
  return common::Fail("文档不存在", common::ErrorCode::kNotFound);
}

// Takes off the property share, then divides by the text weight. Under kPictures, with properties
// 0.5, pictures 0.6 and an overall 0.455, the rest is 0.38 and (0.38 - 0.12) / 0.65 gives 0.4,
// below the pictures, so it stands. An overall 0.755 leaves 0.68, which would give 0.86, above the
// pictures; the text then held their 0.2 as well, and 0.68 / 0.85 gives 0.8.
double ScoredText(const service::ComparisonResult& r) {
  using service::ImageWeight;
  const double meta_weight = r.MetaSimilarity == 0.0 ? 0.0 : 0.15;
  const double text_weight = (r.MetaSimilarity == 0.0 ? 0.8 : 0.65) + (r.ImageWeighting == ImageWeight::kToText ? 0.2 : 0.0);
  const double rest = r.Similarity - meta_weight * r.MetaSimilarity;
  if (r.ImageWeighting != ImageWeight::kPictures) return rest / text_weight;
  // The image weight weighed the pictures where they scored above the text, else the text.
  const double with_pictures = (rest - 0.2 * r.ImageSimilarity) / text_weight;
  return with_pictures <= r.ImageSimilarity ? with_pictures : rest / (text_weight + 0.2);
}

std::optional<ProcurementRun> CompareBids(const std::vector<document::DocumentPtr>& docs,
                                          std::shared_ptr<imagecheck::ImageCheckEngine> images,
                                          CheckSwitches checks) {
  auto scheduler = core::NewTaskScheduler(4, 4, {}, common::SystemClock());
  if (!scheduler->Start()) return std::nullopt;
  service::CheckService service(std::make_shared<const check::TextCheckEngine>(check::DefaultTextCheckConfig()),
                                scheduler, common::SystemClock());
  service.SetImageCheckEngine(std::move(images));
  service.SetBiddingFilterService(service::NewBiddingFilterService(std::make_shared<BidSetSource>(docs)));

  service::StartComparisonRequest req;
  req.Config.Mode = service::kModeManyToMany;
  req.Config.MinMatchWords = 11;
  req.Config.NGramSize = 3;
  req.Config.SimilarityThreshold = 0.5;
  req.Config.EnableBiddingFilter = true;
  req.Config.EnableImageCheck = checks.images;
  req.Config.ImageUseProjectionConfirm = true;
  req.Config.EnableMetadataCheck = checks.properties;
  req.Docs = docs;
  std::optional<ProcurementRun> run;
  if (auto id = service.StartComparison(req)) {
    // Ten minutes for every twenty documents: a procurement of 80 bids takes more than ten on a
    // busy machine.
    const auto limit = std::chrono::minutes(10) * static_cast<int>(std::max<std::size_t>(1, docs.size() / 20));
    (void)service.WaitForEnd(*id, limit);
    // The outcome of the wait is dropped, so the status read here tells completion from a timeout
    // or a failure; anything but completed leaves `run` empty.
    auto st = service.GetTaskStatus(*id);
    const std::string status = st ? std::string(service::ToString(*st)) : "gone";
    if (status == "completed") {
      if (auto rec = service.GetResults(*id, 0)) {
        run.emplace();
        run->taskID = *id;
        run->config = req.Config;
        run->pairsNotCompared = rec->PairsNotCompared;
        // Copied by value, so the results outlive the service closed below.
        for (const auto& r : rec->Results) run->results.push_back(*r);
      }
    }
  }
  service.Close();
  (void)scheduler->Stop();
  return run;
}

std::optional<ProcurementRun> RunProcurement(int bids, int bid_chars, int picture_width) {
  const BidSet set = MakeBidSet(bids, bid_chars, 40000, picture_width);
  std::vector<document::DocumentPtr> docs = set.bids;
  docs.push_back(set.tender);  // the comparison drops it
  return CompareBids(docs, set.images);
}

service::GenerateReportRequest ProcurementReportRequest(const ProcurementRun& run, int bids) {
  service::GenerateReportRequest req;
  req.TaskID = run.taskID;
  req.ProjectID = "bench_project";
  req.ProjectName = "基准项目";
  req.ReportType = service::kReportTypeProject;
  req.Format = service::kReportFormatHtml;
  req.IncludeTextDetails = req.IncludeImageDetails = req.IncludeMetadataDetails = req.IncludeBiddingStats = true;
  req.CheckMode = run.config.Mode;
  req.BiddingDocCount = 1;
  req.TenderDocCount = bids;
  req.Results = run.results;
  return req;
}

}  // namespace veltrane::testing
