// The progress heartbeat: tick percents, messages, and that no tick comes after its step.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <stdexcept>
#include <thread>

#include "service/import/document_service_internal.h"
#include "import_test_support.h"

namespace veltrane::service::internal {
namespace {

using namespace std::chrono_literals;

// Ticks only when the test lets one go; counts the heartbeat's waits, so a step can wait until
// a number of ticks has been reported.
class ManualPacer {
 public:
  HeartbeatPacer Pacer() {
    return [this](const std::stop_token& stop) {
      std::unique_lock lock(mu_);
      ++waits_;
      cv_.notify_all();
      cv_.wait(lock, stop, [this] { return released_ > 0; });
      if (stop.stop_requested()) return false;
      --released_;
      return true;
    };
  }
  // Lets `n` ticks go and waits until the heartbeat reported them and waits for the next.
  void Tick(int n) {
    std::unique_lock lock(mu_);
    const int target = waits_ + n;
    released_ += n;
    cv_.notify_all();
    cv_.wait(lock, [&] { return waits_ >= target; });
  }
  void Release(int n) {
    std::lock_guard lock(mu_);
    released_ += n;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  int waits_ = 0;
  int released_ = 0;
};

// Percents of the first ticks, with the elapsed time summed per tick as the heartbeat does.
std::vector<int> Ticks(int start, int end, double expected, int n) {
  std::vector<int> out;
  double elapsed = 0;
  for (int i = 0; i < n; ++i) {
    elapsed += 0.8;
    out.push_back(heartbeatPercent(start, end, elapsed, expected));
  }
  return out;
}

TEST(HeartbeatTest, TickPercentsStayInsideTheirStep) {
  struct Case {
    int start, end;
    double expected;
    std::vector<int> want;
  };
  const Case cases[] = {
      {8, 48, 8, {12, 16, 20, 24, 28, 32, 36, 40, 44, 47, 47, 47}},
      {72, 92, 10, {74, 76, 77, 79, 80, 82, 83, 85, 86, 88, 89, 91, 91}},
      // 0.8 summed ten times is just below 8: the tenth tick stays at 6.
      {2, 8, 10, {3, 3, 4, 4, 5, 5, 5, 6, 6, 6, 7, 7, 7}},
      {5, 6, 10, {5, 5, 5}},   // no room: lowered to end - 1, the start itself
      {40, 42, 0, {41, 41}},  // nothing expected: capped at once
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.start << "->" << c.end);
    EXPECT_EQ(Ticks(c.start, c.end, c.expected, static_cast<int>(c.want.size())), c.want);
  }
  EXPECT_EQ(expectedSeconds(0, 3, 8), 8);
  EXPECT_EQ(expectedSeconds(1572864, 3, 8), 12);  // 1.5 MiB: trunc(4.5) + 8
  EXPECT_EQ(expectedSeconds(1572864, 2, 10), 13);
}

TEST(HeartbeatTest, MessagesFollowTheShareOfTheExpectedTime) {
  struct Case {
    MessagePicker pick;
    double elapsed, expected;
    const char* want;
  };
  const Case cases[] = {
      {pickParsingMessage, 0.8, 10, "正在解析文档..."},
      {pickParsingMessage, 3.4, 10, "内容较多，持续解析中..."},
      {pickParsingMessage, 6.7, 10, "文档较大，即将完成解析..."},
      {pickConvertingLegacyMessage, 0.8, 0.5, "正在转换旧版 Office 格式..."},
      {pickConvertingLegacyMessage, 3.2, 10, "正在转换旧版 Office 格式（doc/xls）..."},
      {pickConvertingLegacyMessage, 4.0, 10, "旧版格式转换中，请稍候..."},
      {pickConvertingLegacyMessage, 8.0, 10, "格式转换即将完成..."},
      {pickConvertingHtmlMessage, 2.9, 10, "正在转换预览格式..."},
      {pickConvertingHtmlMessage, 3.0, 10, "正在生成文档预览，请稍候..."},
      {pickConvertingHtmlMessage, 7.0, 10, "预览转换即将完成..."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.pick(c.elapsed, c.expected), c.want) << c.elapsed << "/" << c.expected;
}

TEST(HeartbeatTest, TicksComeWhileTheStepRunsAndNeverAfter) {
  auto log = service::testing::ProgressLog::Make();
  ManualPacer pacer;
  auto status = runWithProgressHeartbeatDynamic(
      log->Callback(), "parsing", pickParsingMessage, 8, 48, 8,
      [&]() -> common::Status {
        pacer.Tick(2);
        return common::Fail("step failed");
      },
      pacer.Pacer());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "step failed");
  const auto ticks = log->All();
  ASSERT_EQ(ticks.size(), 2u);  // counted as 0.8 s and 1.6 s
  EXPECT_EQ(ticks[0].stage, "parsing");
  EXPECT_EQ(ticks[0].percent, 12);
  EXPECT_EQ(ticks[1].percent, 16);
  EXPECT_EQ(ticks[0].message, "正在解析文档...");
  EXPECT_EQ(ticks[1].words + ticks[1].images, 0);
  pacer.Release(3);
  EXPECT_EQ(log->All().size(), 2u);
}

TEST(HeartbeatTest, WithoutCallbackTheStepRunsAloneAndAThrowLeavesNoTicker) {
  std::thread::id ran;
  auto status = runWithProgressHeartbeatDynamic(nullptr, "parsing", pickParsingMessage, 8, 48, 8,
                                                [&]() -> common::Status {
                                                  ran = std::this_thread::get_id();
                                                  return {};
                                                }, {});
  EXPECT_TRUE(status);
  EXPECT_EQ(ran, std::this_thread::get_id());

  auto log = service::testing::ProgressLog::Make();
  ManualPacer pacer;
  EXPECT_THROW((void)runWithProgressHeartbeatDynamic(
                   log->Callback(), "converting_html", pickConvertingHtmlMessage, 72, 92, 10,
                   [&]() -> common::Status {
                     pacer.Tick(1);
                     throw std::runtime_error("boom");
                   },
                   pacer.Pacer()),
               std::runtime_error);
  const std::size_t seen = log->All().size();
  EXPECT_EQ(seen, 1u);
  pacer.Release(2);
  EXPECT_EQ(log->All().size(), seen);
}

}  // namespace
}  // namespace veltrane::service::internal
