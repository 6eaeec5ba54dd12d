// The bench generator's procurement compared through the real comparison service: a tender
// document and n bids of 100,000 characters that copy parts of it, with pictures and
// properties, and the request of its full project report. Shared by the report's browser test
// and the report benches, so both look at the same report.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../bench/bid_corpus.h"
#include "../imagecheck/test_pictures.h"
#include "check/text_check_engine.h"
#include "core/task_scheduler.h"
#include "imagecheck/codec/picture.h"
#include "imagecheck/image_check_engine.h"
#include "service/compare/bidding_filter.h"
#include "service/compare/check_service.h"
#include "service/report/report_data.h"

namespace veltrane::service::testing {

// Owns its data outright: the results are held by value, so a run stays usable after the service
// and scheduler that produced it have shut down.
struct ProcurementRun {
  std::string taskID;
  ComparisonConfig config;
  std::vector<ComparisonResult> results;
};

// Stands in for document storage with a fixed in-memory list. The vector is a copy taken at
// construction, so documents added to the caller's list later are not found here, though the
// documents themselves are shared.
class ProcurementSource : public BiddingDocSource {
 public:
  explicit ProcurementSource(std::vector<document::DocumentPtr> docs) : docs_(std::move(docs)) {}
  // The project ID is ignored: the type text alone selects documents. No match gives a successful
  // empty list, unlike GetByID, which fails with kNotFound.
  common::Result<std::vector<document::DocumentPtr>> GetByProject(const std::string&, const std::string& type) override {
    std::vector<document::DocumentPtr> out;
    for (const auto& d : docs_) {
      if (document::DocTypeText(d->Type) == type) out.push_back(d);
    }
    return out;
  }
  common::Result<document::DocumentPtr> GetByID(const std::string& id) override {
    for (const auto& d : docs_) {
      if (d->ID == id) return d;
    }
    return common::Fail("文档不存在", common::ErrorCode::kNotFound);
  }

 private:
  std::vector<document::DocumentPtr> docs_;
};

// The seed determines the content and the ID is only a label, so bids reusing the IDs "form" and
// "logo" can still hold different pictures.
inline document::Image ProcurementPicture(const std::string& id, std::uint32_t seed, int page) {
  document::Image image;
  image.ID = id;
  image.PageNo = page;
  image.Format = "png";
  image.Data = imagecheck::codec::EncodePng(imagecheck::fixtures::Textured(160, 120, seed)).value();
  return image;
}

// Every bid carries the tender's form picture, the two bids of a couple a shared logo, and
// each bid two pictures of its own. Nothing when the comparison does not complete.
inline std::optional<ProcurementRun> RunProcurement(int bids, int bid_chars = 100000) {
  const bench::ProcurementTexts texts = bench::MakeProcurementTexts(bids, bid_chars, 40000);
  auto tender = std::make_shared<document::Document>(bench::Paged("tender_doc", texts.tender));
  tender->Name = "招标文件.docx";
  // The type names run opposite to the variable names: kDocTypeBidding marks the tender document,
  // and kDocTypeTender marks the bids below.
  tender->Type = document::kDocTypeBidding;
  tender->Format = "docx";
  auto images = std::make_shared<imagecheck::ImageCheckEngine>(
      imagecheck::NewImageCheckEngine(imagecheck::DefaultImageCheckConfig()));
  std::vector<document::DocumentPtr> docs;
  for (int i = 0; i < bids; ++i) {
    const bool colludes = bench::ProcurementTexts::Colludes(i);
    // Starting at 100 keeps the number at three digits for up to 900 bids, so the IDs sort as text
    // in bid order.
    const std::string id = "bid_" + std::to_string(100 + i);
    auto d = std::make_shared<document::Document>(bench::Paged(id, texts.bids[static_cast<std::size_t>(i)]));
    d->Name = "投标文件" + std::to_string(i) + ".docx";
    d->Type = document::kDocTypeTender;
    d->Format = "docx";
    d->Size = static_cast<std::int64_t>(d->GetTextContent().size() + 20000 + 997 * i);
    // Integer division pairs the colluding bids: 2 and 3 both give 1 and share an author, while
    // other bids get an author numbered by their own index.
    d->Metadata.Author = colludes ? "张工" + std::to_string(i / 2) : "作者" + std::to_string(i);
    d->Metadata.Company = "公司" + std::to_string(i);
    d->Metadata.Application = "Microsoft Office Word";
    d->Metadata.PageCount = static_cast<std::int64_t>(d->Pages.size());
    d->Metadata.WordCount = bid_chars;
    // Has to agree with the four pictures registered below.
    d->Metadata.ImageCount = 4;
    // Seeds decide which pictures match. Form is 1 for every bid; colluding bids 2 and 3 both get
    // logo seed 11, while a non-colluding bid 4 would get 104. Own pictures take two consecutive
    // seeds, 1006 and 1007 for bid 3. Below 180 bids the logo ranges do not meet.
    const auto u = static_cast<std::uint32_t>(i);
    (void)images->AddImages(id, {ProcurementPicture("form", 1, 2),
                                 ProcurementPicture("logo", colludes ? 10 + u / 2 : 100 + u, 1),
                                 ProcurementPicture("own1", 1000 + 2 * u, 5), ProcurementPicture("own2", 1001 + 2 * u, 9)});
    docs.push_back(std::move(d));
  }
  docs.push_back(tender);  // the comparison drops it

  auto scheduler = core::NewTaskScheduler(4, 4);
  if (!scheduler->Start()) return std::nullopt;
  CheckService service(std::make_shared<const check::TextCheckEngine>(check::DefaultTextCheckConfig()), scheduler);
  service.SetImageCheckEngine(images);
  // Built after the tender was appended, because the source copies the list and the filter could
  // not find the tender otherwise.
  service.SetBiddingFilterService(NewBiddingFilterService(std::make_shared<ProcurementSource>(docs)));

  StartComparisonRequest req;
  req.Config.Mode = kModeManyToMany;
  req.Config.MinMatchWords = 11;
  req.Config.NGramSize = 3;
  req.Config.SimilarityThreshold = 0.5;
  // The bidding filter and image check switched on here use the filter service and the filled
  // picture engine attached above.
  req.Config.EnableBiddingFilter = true;
  req.Config.EnableImageCheck = true;
  req.Config.ImageUseProjectionConfirm = true;
  req.Config.EnableMetadataCheck = true;
  req.Docs = docs;
  std::optional<ProcurementRun> run;
  // The comparison is polled through its task ID. A failed start skips this block and leaves the
  // run empty, but still reaches the shutdown below.
  if (auto id = service.StartComparison(req)) {
    std::string status;
    for (;;) {
      // A failed status lookup becomes "gone", which ends the loop instead of polling forever and
      // yields no run.
      status = service.GetTaskStatus(*id).value_or("gone");
      if (status != "pending" && status != "running") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (status == "completed") {
      if (auto rec = service.GetResults(*id, 0)) {
        run.emplace();
        run->taskID = *id;
        run->config = req.Config;
        for (const auto& r : rec->Results) run->results.push_back(*r);
      }
    }
  }
  // The service closes before the scheduler it was given stops. The results were already copied
  // into the run by then.
  service.Close();
  (void)scheduler->Stop();
  return run;
}

// The project report of the run with every detail, as the desktop asks for it.
inline GenerateReportRequest ProcurementReportRequest(const ProcurementRun& run, int bids) {
  GenerateReportRequest req;
  req.TaskID = run.taskID;
  req.ProjectID = "bench_project";
  req.ProjectName = "基准项目";
  req.ReportType = "project";
  req.Format = "html";
  req.IncludeTextDetails = req.IncludeImageDetails = req.IncludeMetadataDetails = req.IncludeBiddingStats = true;
  req.CheckMode = run.config.Mode;
  // RunProcurement adds exactly one tender document. As with the types, the bids are counted under
  // TenderDocCount.
  req.BiddingDocCount = 1;
  req.TenderDocCount = bids;
  // Copied, so one run can serve several requests.
  req.Results = run.results;
  return req;
}

}  // namespace veltrane::service::testing
