// Hash bundle of a photograph-like picture of 1024 x 768, its resampling and the fine
// comparison of two such pictures.
#include <benchmark/benchmark.h>

#include "imagecheck/image_hash.h"
#include "imagecheck/picture_detail.h"
#include "imagecheck/picture_ops.h"
#include "testing/pictures.h"

namespace {

void BM_ImageHashCalculate(benchmark::State& state) {
  const auto picture = veltrane::testing::Textured(1024, 768, 11);
  for (auto _ : state) {
    veltrane::imagecheck::ImageHash hash;
    auto ok = hash.Calculate(picture);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(hash.PHash);
  }
}
BENCHMARK(BM_ImageHashCalculate)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {
void BM_Resize(benchmark::State& state) {
  const auto picture = veltrane::testing::Textured(1024, 768, 11);
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  for (auto _ : state) {
    auto out = veltrane::imagecheck::ResizeLanczos(picture, w, h);
    benchmark::DoNotOptimize(out.pixels.data());
  }
}
BENCHMARK(BM_Resize)
    ->Args({32, 32})
    ->Args({256, 192})
    ->Args({512, 384})
    ->Unit(benchmark::kMillisecond);
}  // namespace

namespace {
// The fine comparison that every pair at or above the candidate similarity goes through: a
// picture against a copy with 3 % cut off each side, so that the frames have to be aligned.
void BM_DetailSimilarity(benchmark::State& state) {
  using namespace veltrane::imagecheck;
  const auto picture = veltrane::testing::Textured(1024, 768, 11);
  const PictureDetail a = DetailOf(picture);
  const PictureDetail b = DetailOf(CropImage(picture, 30, 23, 994, 745));
  for (auto _ : state) benchmark::DoNotOptimize(DetailSimilarity(a, b));
}
BENCHMARK(BM_DetailSimilarity)->Unit(benchmark::kMicrosecond);
}  // namespace
