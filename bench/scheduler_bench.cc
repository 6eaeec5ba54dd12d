// Scheduler overhead: how long an empty task waits between Submit and the start of its job,
// and how many empty tasks four workers get through.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "common/id.h"
#include "core/task_scheduler.h"

namespace veltrane::core {
namespace {

using Clock = std::chrono::steady_clock;

// One empty task at a time, so each measures an idle worker picking up new work.
void BM_SubmitToStartLatency(benchmark::State& state) {
  // The latency run and the throughput run use the same scheduler arguments, so their figures
  // describe one configuration.
  auto scheduler = NewTaskScheduler(4, 8, {}, common::SystemClock());
  if (!scheduler->Start()) {
    state.SkipWithError("start failed");
    return;
  }
  std::vector<double> latencies_us;
  // Zero means the job has not started yet; the job replaces it with its own clock reading.
  std::atomic<std::int64_t> started_ns{0};
  for (auto _ : state) {
    // The reset has to come before Submit. Done later, it could wipe out a start time already
    // stored, and the wait loop below would never end.
    started_ns.store(0, std::memory_order_relaxed);
    auto task = std::make_shared<Task>();
    task->ID = common::NewTimeId("task");
    task->Execute = [&started_ns](const common::ContextPtr&, Task&) -> common::Status {
      started_ns.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
      return {};
    };
    // Read after the task is built, so allocation and naming stay out of the latency.
    const auto submitted = Clock::now();
    if (!scheduler->Submit(task)) {
      state.SkipWithError("submit failed");
      break;
    }
    std::int64_t at = 0;
    // Spins without sleeping. The worker takes the end time itself, so a slow wake-up here does
    // not lengthen the result.
    while ((at = started_ns.load(std::memory_order_acquire)) == 0) {
    }
    // The stored number is a count of Clock ticks, so it becomes a Clock::duration again before
    // the subtraction. A gap of 0.000005 s is recorded as 5 us.
    const double seconds =
        std::chrono::duration<double>(Clock::duration(at) - submitted.time_since_epoch()).count();
    state.SetIterationTime(seconds);
    latencies_us.push_back(seconds * 1e6);
  }
  (void)scheduler->Stop();
  // Without a sample, the indexing below would read past the end.
  if (latencies_us.empty()) return;
  std::sort(latencies_us.begin(), latencies_us.end());
  // For 20000 sorted samples these are the entries at index 10000 and 19800.
  state.counters["median_us"] = latencies_us[latencies_us.size() / 2];
  state.counters["p99_us"] = latencies_us[latencies_us.size() * 99 / 100];
}
BENCHMARK(BM_SubmitToStartLatency)
    ->UseManualTime()
    ->Iterations(20000)
    ->Unit(benchmark::kMicrosecond);

void BM_Throughput100kEmptyTasks(benchmark::State& state) {
  constexpr int kTasks = 100'000;
  for (auto _ : state) {
    state.PauseTiming();
    auto scheduler = NewTaskScheduler(4, 8, {}, common::SystemClock());
    std::atomic<int> finished{0};
    (void)scheduler->Start();
    state.ResumeTiming();

    for (int i = 0; i < kTasks; ++i) {
      auto task = std::make_shared<Task>();
      task->ID = common::NewTimeId("task");  // as the services name their tasks
      task->Execute = [](const common::ContextPtr&, Task&) -> common::Status { return {}; };
      // Counting completions rather than starts keeps the clock running until every callback has
      // run.
      task->OnComplete = [&finished](const std::any&, const std::optional<common::Error>&) {
        finished.fetch_add(1, std::memory_order_relaxed);
      };
      if (!scheduler->Submit(task)) {
        state.SkipWithError("submit failed");
        return;
      }
    }
    while (finished.load(std::memory_order_relaxed) < kTasks) std::this_thread::yield();

    // Teardown is left out of the timing, as set-up was.
    state.PauseTiming();
    (void)scheduler->Stop();
    scheduler.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kTasks);
}
// Real time is needed because the work happens on worker threads, which this thread's CPU time
// would miss.
BENCHMARK(BM_Throughput100kEmptyTasks)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace veltrane::core
