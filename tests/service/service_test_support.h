// Documents made in code and a service whose pair scoring a test can replace.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "check/text_check_engine.h"
#include "core/task_scheduler.h"
#include "common/utf8.h"
#include "service/compare/bidding_filter.h"
#include "service/compare/check_service.h"

namespace veltrane::service::testing {

inline document::DocumentPtr MakeDoc(std::string id, std::string text, document::DocType type = document::kDocTypeTender) {
  auto d = std::make_shared<document::Document>();
  d->ID = id;
  d->Name = id + ".docx";
  d->Type = type;
  d->Format = "docx";
  d->Content = std::move(text);
  return d;
}

// Deterministic filler text: `n` characters from a small alphabet of CJK characters, seeded.
inline std::string FillerText(unsigned seed, int n) {
  static const char* kChars[] = {"甲", "乙", "丙", "丁", "戊", "己", "庚", "辛", "壬", "癸", "子", "丑",
                                 "寅", "卯", "辰", "巳", "午", "未", "申", "酉", "戌", "亥", "天", "地",
                                 "玄", "黄", "宇", "宙", "洪", "荒", "日", "月"};
  std::string out;
  unsigned x = seed * 2654435761u + 1;
  for (int i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    out += kChars[(x >> 16) % 32];
    if (i % 40 == 39) out += "\n";
  }
  return out;
}

// `n` characters drawn from 2000 CJK characters by a seeded Mersenne twister, a line break
// after every 60: texts of different seeds share no run of more than a few characters.
inline std::string ProseText(unsigned seed, int n) {
  std::mt19937 gen(seed);
  std::u32string out;
  for (int i = 0; i < n; ++i) {
    out.push_back(static_cast<char32_t>(0x4F00 + gen() % 2000));
    if (i % 60 == 59) out.push_back(U'\n');
  }
  return common::EncodeUtf8(out);
}

class HookedService : public CheckService {
 public:
  using Hook = std::function<ComparisonResult(const document::DocumentPtr&, const document::DocumentPtr&)>;
  using CheckService::CheckService;

  Hook hook;

  ComparisonResult compare(const document::DocumentPtr& l, const document::DocumentPtr& r, const ComparisonConfig& c,
                           const comparisonSettings& s, const comparisonContext* ctx) const override {
    if (hook) return hook(l, r);
    return CheckService::compare(l, r, c, s, ctx);
  }
};

inline ComparisonResult Scored(const document::DocumentPtr& l, const document::DocumentPtr& r, double similarity) {
  ComparisonResult out;
  out.LeftDocID = l->ID;
  out.RightDocID = r->ID;
  out.LeftDocName = l->Name;
  out.RightDocName = r->Name;
  out.LeftDoc = l;
  out.RightDoc = r;
  out.Similarity = similarity;
  return out;
}

inline std::shared_ptr<const check::TextCheckEngine> DefaultEngine() {
  return std::make_shared<check::TextCheckEngine>(check::DefaultTextCheckConfig());
}

// The tender filter's document reads over documents held in memory; counts the project reads.
class MemoryDocSource : public BiddingDocSource {
 public:
  std::vector<document::DocumentPtr> docs;
  int projectReads = 0;

  common::Result<std::vector<document::DocumentPtr>> GetByProject(const std::string&, const std::string& type) override {
    ++projectReads;
    std::vector<document::DocumentPtr> out;
    for (const auto& d : docs) {
      if (document::DocTypeText(d->Type) == type) out.push_back(d);
    }
    return out;
  }
  common::Result<document::DocumentPtr> GetByID(const std::string& id) override {
    for (const auto& d : docs) {
      if (d->ID == id) return d;
    }
    return common::Fail("not found", common::ErrorCode::kNotFound);
  }
};

// `n` characters that are all distinct, from `from` on: no n-gram repeats.
inline std::string Distinct(int from, int n) {
  std::u32string r;
  for (int i = 0; i < n; ++i) r.push_back(static_cast<char32_t>(0x4E00 + from + i));
  return common::EncodeUtf8(r);
}

// The check service over the real text engine, and one comparison run to its end.
class ComparisonRun : public ::testing::Test {
 protected:
  void SetUp() override {
    scheduler = core::NewTaskScheduler(2, 4, {}, common::SystemClock());
    ASSERT_TRUE(scheduler->Start());
    service = NewCheckService(DefaultEngine(), scheduler, common::SystemClock());
  }
  void TearDown() override {
    service->Close();
    (void)scheduler->Stop();
  }

  CheckTaskResult Run(std::vector<document::DocumentPtr> docs, ComparisonConfig cfg) {
    StartComparisonRequest req;
    req.ProjectID = "p";
    req.Config = std::move(cfg);
    req.Docs = std::move(docs);
    auto id = service->StartComparison(req);
    EXPECT_TRUE(id.has_value());
    EXPECT_TRUE(service->WaitForEnd(*id, std::chrono::seconds(120))) << "the comparison did not end";
    auto res = service->GetResults(*id, 0);
    EXPECT_TRUE(res.has_value());
    EXPECT_EQ(ToString(res->Status), "completed");
    return res.value_or(CheckTaskResult{});
  }

  std::shared_ptr<core::TaskScheduler> scheduler;
  std::shared_ptr<CheckService> service;
};

}  // namespace veltrane::service::testing
