// The pair text check on bid-like Chinese documents of 150,000 to 600,000 characters, and the
// ordinary road on two 40,000-character documents. Prints time and peak heap per size.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "check/text_check_engine.h"
#include "common/utf8.h"

namespace {

// Heap in use and its high-water mark, counted by the global allocation functions below.
std::atomic<std::int64_t> g_heap{0};
std::atomic<std::int64_t> g_peak{0};

void Count(void* p) {
  if (!p) return;
  const auto now = g_heap.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p))) +
                   static_cast<std::int64_t>(malloc_usable_size(p));
  std::int64_t peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

// The replaced allocation functions pair malloc with free; GCC cannot see that through inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (!p) throw std::bad_alloc();
  Count(p);
  return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
  if (!p) return;
  g_heap.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using veltrane::check::DefaultTextCheckConfig;
using veltrane::check::TextCheckEngine;
using veltrane::document::Document;
using veltrane::document::Page;

// Deterministic generator of bid documents: boilerplate words, figures, dates, the odd table of
// contents line and a few long paragraphs.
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

Document Paged(const std::string& id, const std::vector<std::string>& paras) {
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

// Two bids of about `chars` characters each that share about 30 % of their paragraphs, two
// thirds of those verbatim and one third with small edits.
std::pair<Document, Document> BidPair(int chars) {
  BidGenerator gen(static_cast<std::uint64_t>(chars));
  std::vector<std::string> left, right;
  int left_chars = 0;
  while (left_chars < chars) {
    left.push_back(gen.Paragraph());
    left_chars += static_cast<int>(veltrane::common::RuneCount(left.back())) + 1;
  }
  for (const std::string& p : left) {
    const int roll = gen.Below(100);
    if (roll < 20) {
      right.push_back(p);
    } else if (roll < 30) {
      right.push_back(gen.Edit(p));
    } else {
      right.push_back(gen.Paragraph());
    }
  }
  return {Paged("left", left), Paged("right", right)};
}

void Report(benchmark::State& state, const Document& l, const Document& r, std::int64_t peak) {
  struct rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["chars"] = static_cast<double>(veltrane::common::RuneCount(l.GetTextContent()));
  state.counters["paragraphs"] = static_cast<double>(
      veltrane::document::ParagraphParser("\n").ParseParagraphs(l).Paragraphs.size());
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
  state.counters["max_rss_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
  (void)r;
}

void BM_CheckBidPair(benchmark::State& state) {
  const auto [left, right] = BidPair(static_cast<int>(state.range(0)));
  const TextCheckEngine engine(DefaultTextCheckConfig());
  std::int64_t peak = 0;
  std::size_t blocks = 0;
  for (auto _ : state) {
    const std::int64_t base = g_heap.load();
    g_peak.store(base);
    auto result = engine.Check(left, right);
    peak = std::max(peak, g_peak.load() - base);
    blocks = result.ParagraphMatchBlocks.size();
    benchmark::DoNotOptimize(result);
  }
  Report(state, left, right, peak);
  state.counters["blocks"] = static_cast<double>(blocks);
}
BENCHMARK(BM_CheckBidPair)->Arg(150000)->Arg(300000)->Arg(600000)->Unit(benchmark::kMillisecond);

void BM_ParagraphMatchesOnly(benchmark::State& state) {
  const auto [left, right] = BidPair(static_cast<int>(state.range(0)));
  const TextCheckEngine engine(DefaultTextCheckConfig());
  std::int64_t peak = 0;
  for (auto _ : state) {
    const std::int64_t base = g_heap.load();
    g_peak.store(base);
    auto blocks = engine.CheckParagraphMatchesOnly(left, right);
    peak = std::max(peak, g_peak.load() - base);
    benchmark::DoNotOptimize(blocks);
  }
  Report(state, left, right, peak);
}
BENCHMARK(BM_ParagraphMatchesOnly)->Arg(600000)->Unit(benchmark::kMillisecond);

// Both documents prepared once, as a comparison that meets them in many pairs would.
void BM_CheckPreparedPair(benchmark::State& state) {
  const auto [left, right] = BidPair(static_cast<int>(state.range(0)));
  const TextCheckEngine engine(DefaultTextCheckConfig());
  const auto l = engine.Prepare(left);
  const auto r = engine.Prepare(right);
  std::int64_t peak = 0;
  for (auto _ : state) {
    const std::int64_t base = g_heap.load();
    g_peak.store(base);
    auto result = engine.Check(*l, *r);
    peak = std::max(peak, g_peak.load() - base);
    benchmark::DoNotOptimize(result);
  }
  Report(state, left, right, peak);
}
BENCHMARK(BM_CheckPreparedPair)->Arg(600000)->Unit(benchmark::kMillisecond);

// The ordinary road (n-gram matcher, merge, remap) on two 40,000-character documents.
void BM_CheckOrdinaryRoad(benchmark::State& state) {
  const auto [left, right] = BidPair(40000);
  const TextCheckEngine engine(DefaultTextCheckConfig());
  std::int64_t peak = 0;
  std::size_t blocks = 0;
  for (auto _ : state) {
    const std::int64_t base = g_heap.load();
    g_peak.store(base);
    auto result = engine.Check(left, right);
    peak = std::max(peak, g_peak.load() - base);
    blocks = result.MatchBlocks.size();
    benchmark::DoNotOptimize(result);
  }
  Report(state, left, right, peak);
  state.counters["blocks"] = static_cast<double>(blocks);
}
BENCHMARK(BM_CheckOrdinaryRoad)->Unit(benchmark::kMillisecond);

}  // namespace
