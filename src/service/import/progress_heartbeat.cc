// Keeps an import's reported percent moving while one long step runs.
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "service/import/document_service_internal.h"

namespace veltrane::service::internal {

namespace {
const char* ByRatio(double elapsed, double expected, double first, double second, const char* shortStep,
                    const char* early, const char* middle, const char* late) {
  if (expected < 1) return shortStep;
  const double ratio = elapsed / expected;
  if (ratio < first) return early;
  if (ratio < second) return middle;
  return late;
}
}  // namespace

std::string pickConvertingLegacyMessage(double elapsed, double expected) {
  return ByRatio(elapsed, expected, 0.33, 0.66, "正在转换旧版 Office 格式...", "正在转换旧版 Office 格式（doc/xls）...",
                 "旧版格式转换中，请稍候...", "格式转换即将完成...");
}

std::string pickParsingMessage(double elapsed, double expected) {
  return ByRatio(elapsed, expected, 0.33, 0.66, "正在解析文档...", "正在解析文档...", "内容较多，持续解析中...",
                 "文档较大，即将完成解析...");
}

std::string pickConvertingHtmlMessage(double elapsed, double expected) {
  return ByRatio(elapsed, expected, 0.3, 0.7, "正在转换预览格式...", "正在转换预览格式...", "正在生成文档预览，请稍候...",
                 "预览转换即将完成...");
}

int heartbeatPercent(int start, int end, double elapsed, double expected) {
  double fraction = elapsed / expected;
  if (!(fraction < 0.98)) fraction = 0.98;  // also a zero expectation
  const int span = end - start >= 2 ? end - start - 1 : 1;
  int percent = start + 1 + static_cast<int>(fraction * span);
  if (percent >= end) percent = end - 1;
  return percent;
}

int expectedSeconds(std::int64_t sizeBytes, int perMiB, int base) {
  const double mib = static_cast<double>(sizeBytes) / 1048576.0;
  return static_cast<int>(std::trunc(perMiB * mib)) + base;
}

HeartbeatPacer EveryInterval(common::Clock& clock, common::Duration tick) {
  struct Ticker {
    std::mutex mu;
    std::condition_variable_any cv;
    common::Clock::SteadyPoint next;
  };
  auto ticker = std::make_shared<Ticker>();
  ticker->next = clock.SteadyNow() + tick;
  return [ticker, tick, &clock](const std::stop_token& stop) {
    std::unique_lock lock(ticker->mu);
    if (clock.WaitUntil(ticker->cv, lock, stop, ticker->next, [&stop] { return stop.stop_requested(); })) return false;
    ticker->next += tick;
    // Like a ticker, ticks missed while a report was slow are not made up in a burst.
    if (const auto now = clock.SteadyNow(); ticker->next < now) ticker->next = now + tick;
    return true;
  };
}

common::Status runWithProgressHeartbeatDynamic(const ImportProgressCallback& progress, const std::string& stage,
                                               MessagePicker picker, int start, int end, int expectedSec,
                                               const std::function<common::Status()>& work, HeartbeatPacer pacer) {
  if (!progress || !pacer) return work();
  // Joined before this function returns, also when `work` throws, so every report of the
  // heartbeat comes before the step's own next report.
  std::jthread beat([&](std::stop_token stop) {
    // Counted per tick, not measured: the reported percent depends only on the tick number.
    double elapsed = 0;
    while (pacer(stop)) {
      elapsed += 0.8;
      const double expected = static_cast<double>(expectedSec);
      try {
        progress(stage, heartbeatPercent(start, end, elapsed, expected), picker(elapsed, expected), 0, 0);
      } catch (...) {
        // A failing callback must not end the program from this thread; the step goes on.
      }
    }
  });
  common::Status result = work();
  beat.request_stop();
  beat.join();
  return result;
}

}  // namespace veltrane::service::internal
