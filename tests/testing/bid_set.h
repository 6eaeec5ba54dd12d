// Bid-like Chinese documents made from a fixed generator, shared by the tests and benches that
// need realistic bids: boilerplate words, figures, dates, table-of-contents lines, long
// paragraphs; and one procurement built from them, with pictures and properties, compared
// through the real comparison service.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "document/model.h"
#include "imagecheck/image_check_engine.h"
#include "service/compare/bidding_filter.h"
#include "service/compare/comparison_result.h"
#include "service/compare/comparison_types.h"
#include "service/report/report_data.h"

namespace veltrane::testing {

using document::Document;
using document::Page;

// Deterministic: the same seed gives the same paragraphs.
class BidGenerator {
 public:
  explicit BidGenerator(std::uint64_t seed) : state_(seed) {}

  std::uint64_t Next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return state_ >> 33;
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }

  std::string Paragraph() {
    static const char* const kWords[] = {
        "投标人", "招标文件", "技术方案", "项目经理", "质量保证", "施工组织设计", "安全文明施工", "进度计划",
        "售后服务", "设备清单", "响应", "满足", "要求", "本项目", "我公司", "承诺", "按照", "规范", "验收",
        "标准", "配置", "系统", "网络", "服务器", "存储", "运维", "培训", "人员", "资质", "证书", "合同",
        "付款", "交付", "工期", "保修", "备品备件", "应急预案", "风险控制", "数据安全", "接口", "功能",
        "性能", "指标", "测试", "部署", "监理", "材料", "检验", "现场", "管理制度", "负责", "组织", "实施",
        "保障", "措施", "方案", "优化", "质量", "环境", "职业健康", "节能", "环保", "文档", "评审"};
    static const char* const kMarks[] = {"，", "。", "；", "、", "：", "（一）", "1.", "2)"};
    const int kind = Below(100);
    if (kind < 3) return std::string("目录条目") + std::to_string(Below(99)) + std::string(40, '.') + std::to_string(Below(400));
    const int target = kind < 5 ? 400 + Below(600) : 12 + Below(72);
    std::string p;
    int chars = 0;
    while (chars < target) {
      const int pick = Below(100);
      std::string piece;
      if (pick < 70) {
        piece = kWords[Below(static_cast<int>(std::size(kWords)))];
      } else if (pick < 82) {
        piece = kMarks[Below(static_cast<int>(std::size(kMarks)))];
      } else if (pick < 88) {
        piece = std::to_string(1 + Below(500)) + (Below(2) ? "万元" : "天");
      } else if (pick < 91) {
        piece = "2024年" + std::to_string(1 + Below(12)) + "月" + std::to_string(1 + Below(28)) + "日";
      } else {
        // Rarer characters keep unrelated paragraphs apart, as real prose does.
        std::u32string rare;
        for (int i = 0; i < 2; ++i) rare.push_back(0x4E00 + static_cast<char32_t>(Below(6000)));
        piece = veltrane::common::EncodeUtf8(rare);
      }
      chars += static_cast<int>(veltrane::common::RuneCount(piece));
      p += piece;
    }
    return p;
  }

  // A few characters replaced, inserted or removed.
  std::string Edit(const std::string& para) {
    std::u32string r = veltrane::common::DecodeUtf8(para);
    const int edits = 1 + Below(3);
    for (int e = 0; e < edits && !r.empty(); ++e) {
      const auto at = static_cast<std::size_t>(Below(static_cast<int>(r.size())));
      switch (Below(3)) {
        case 0: r[at] = 0x4E00 + static_cast<char32_t>(Below(6000)); break;
        case 1: r.insert(r.begin() + static_cast<std::ptrdiff_t>(at), 0x4E00 + static_cast<char32_t>(Below(6000))); break;
        default: r.erase(at, 1); break;
      }
    }
    return veltrane::common::EncodeUtf8(r);
  }

 private:
  std::uint64_t state_;
};

// The texts of one procurement: a tender document of some 40,000 characters and bids of some
// 100,000 that each copy about 20 % of their paragraphs from it. Bids 0 and 1, and bids 2 and 3,
// also share about 10 % of paragraphs with each other, a third of them edited.
struct ProcurementTexts {
  std::vector<std::string> tender;
  std::vector<std::vector<std::string>> bids;
  static bool Colludes(int bid) { return bid < 4; }
};

inline ProcurementTexts MakeProcurementTexts(int bids, int bid_chars = 100000, int tender_chars = 40000) {
  auto runes = [](const std::string& s) { return static_cast<int>(veltrane::common::RuneCount(s)); };
  ProcurementTexts t;
  BidGenerator tender_gen(7);
  for (int chars = 0; chars < tender_chars;) {
    t.tender.push_back(tender_gen.Paragraph());
    chars += runes(t.tender.back()) + 1;
  }
  for (int i = 0; i < bids; ++i) {
    BidGenerator gen(1000 + static_cast<std::uint64_t>(i));
    BidGenerator couple(500 + static_cast<std::uint64_t>(i / 2));  // same stream for both of a couple
    std::vector<std::string> paras;
    for (int chars = 0; chars < bid_chars;) {
      const int roll = gen.Below(100);
      std::string p;
      if (roll < 20) {
        p = t.tender[static_cast<std::size_t>(gen.Below(static_cast<int>(t.tender.size())))];
      } else if (roll < 30 && ProcurementTexts::Colludes(i)) {
        p = couple.Paragraph();
        if (gen.Below(3) == 0) p = gen.Edit(p);
      } else {
        p = gen.Paragraph();
      }
      chars += runes(p) + 1;
      paras.push_back(std::move(p));
    }
    t.bids.push_back(std::move(paras));
  }
  return t;
}

// The paragraphs on pages of about 1,500 characters, as a bid's reader delivers them.
inline Document Paged(const std::string& id, const std::vector<std::string>& paras) {
  Document d;
  d.ID = id;
  Page page;
  int chars = 0;
  for (const std::string& p : paras) {
    if (!page.Content.empty()) page.Content += "\n";
    page.Content += p;
    chars += static_cast<int>(veltrane::common::RuneCount(p)) + 1;
    if (chars > 1500) {  // about a page of a bid
      page.PageNo = static_cast<std::int64_t>(d.Pages.size() + 1);
      d.Pages.push_back(std::move(page));
      page = Page{};
      chars = 0;
    }
  }
  if (!page.Content.empty()) {
    page.PageNo = static_cast<std::int64_t>(d.Pages.size() + 1);
    d.Pages.push_back(std::move(page));
  }
  return d;
}

// The documents of one procurement: the tender document, the bids of MakeProcurementTexts, and
// an image engine whose index holds the bids' pictures. Every bid carries the tender's form
// picture, the two bids of a couple a shared logo, and each bid two pictures of its own, each
// `picture_width` pixels wide and three quarters as high.
struct BidSet {
  document::DocumentPtr tender;
  std::vector<document::DocumentPtr> bids;
  std::shared_ptr<imagecheck::ImageCheckEngine> images;
};

BidSet MakeBidSet(int bids, int bid_chars = 100000, int tender_chars = 40000, int picture_width = 160);

// The tender filter's document reads over documents held in memory.
class BidSetSource : public service::BiddingDocSource {
 public:
  explicit BidSetSource(std::vector<document::DocumentPtr> docs) : docs_(std::move(docs)) {}
  common::Result<std::vector<document::DocumentPtr>> GetByProject(const std::string&, const std::string& type) override;
  common::Result<document::DocumentPtr> GetByID(const std::string& id) override;

 private:
  std::vector<document::DocumentPtr> docs_;
};

struct ProcurementRun {
  std::string taskID;
  service::ComparisonConfig config;
  std::vector<service::ComparisonResult> results;
  int pairsNotCompared = 0;
};

// The checks a drawn procurement is compared with; every one on unless a measurement turns one
// off.
struct CheckSwitches {
  bool images = true;
  bool properties = true;
};

// The text similarity a pair's overall similarity was weighed from, worked back from the weights
// of the scoring: what a copy's text alone gives it.
double ScoredText(const service::ComparisonResult& r);

// The documents compared many-to-many with every check on, through the real comparison
// service, the tender documents among them known to the project; `images` holds their
// pictures. Nothing when the comparison does not complete.
std::optional<ProcurementRun> CompareBids(const std::vector<document::DocumentPtr>& docs,
                                          std::shared_ptr<imagecheck::ImageCheckEngine> images,
                                          CheckSwitches checks = {});

// The bid set of `bids` bids compared many-to-many with every check on, through the real
// comparison service. Nothing when the comparison does not complete.
std::optional<ProcurementRun> RunProcurement(int bids, int bid_chars = 100000, int picture_width = 160);

// The project report of the run with every detail, as the desktop asks for it.
service::GenerateReportRequest ProcurementReportRequest(const ProcurementRun& run, int bids);

}  // namespace veltrane::testing
