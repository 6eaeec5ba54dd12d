// Cost of one log call: filtered out by the level, and written to the ring, two files and stderr.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "log/logger.h"
#include "testing/scratch_dir.h"

namespace veltrane::log {
namespace {

// The written case needs the global files; stderr goes to /dev/null so that the echo is paid
// for without flooding the terminal.
LoggerPtr WritingLogger() {
  static LoggerPtr view = [] {
    static const veltrane::testing::ScratchDir dir("logger_bench");
    if (!InitLogger(dir.path())) std::abort();
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    ::close(null);
    return GetLogger()->WithCategory("BENCH");
  }();
  return view;
}

void BM_FilteredDebug(benchmark::State& state) {
  auto log = GetLogger()->WithCategory("BENCH");
  for (auto _ : state) log->Debug("解析段落");
}
BENCHMARK(BM_FilteredDebug);

void BM_FilteredDebugWithFields(benchmark::State& state) {
  auto log = GetLogger()->WithCategory("BENCH");
  const Fields fields = {{"docID", "doc_1"}, {"count", 42}};
  for (auto _ : state) log->DebugWithFields("解析段落", fields);
}
BENCHMARK(BM_FilteredDebugWithFields);

void BM_FilteredDebugf(benchmark::State& state) {
  auto log = GetLogger()->WithCategory("BENCH");
  int i = 0;
  for (auto _ : state) log->Debugf("段落 {} 共 {} 字", ++i, 1234.5);
}
BENCHMARK(BM_FilteredDebugf);

void BM_FilteredGlobalDebugf(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) Debugf("段落 {} 共 {} 字", ++i, 1234.5);
}
BENCHMARK(BM_FilteredGlobalDebugf);

void BM_WrittenInfo(benchmark::State& state) {
  auto log = WritingLogger();
  for (auto _ : state) log->Info("比对完成");
}
BENCHMARK(BM_WrittenInfo);

void BM_WrittenInfoWithPathsAndFields(benchmark::State& state) {
  auto log = WritingLogger();
  const Fields fields = {{"projectID", "proj_1734567890123456789"},
                         {"docName", "某某公司投标文件.docx"},
                         {"error", "打开 /home/用户/数据/proj_1/docs/技术标.docx: permission denied"},
                         {"duration_ms", 1532}};
  for (auto _ : state) {
    log->WarnWithFields("导入文档失败: /home/用户/数据/proj_1/docs/技术标.docx", fields);
  }
}
BENCHMARK(BM_WrittenInfoWithPathsAndFields);

}  // namespace
}  // namespace veltrane::log
