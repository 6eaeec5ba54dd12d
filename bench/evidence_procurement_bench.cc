// The figures of the drawn procurements (a ring of three bids among five; twelve bids with
// couples sharing passages and a byte copy) for draws 1-6 and 11-13 in every form: the lowest
// copying and the highest clean pair, the margin, the risk of the ring and the copy, the shared
// passages found, the pairs scored and the clean pairs scored on times far apart. The test
// asserts on draws 1-3; further draws show how the figures move on fresh ones. On draws 21 and 22
// the passage lot is also compared with the image check and with the property check off.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "testing/bid_form_cases.h"
#include "testing/evidence_procurement.h"
#include "testing/scratch_dir.h"

namespace {

namespace pt = veltrane::testing;

void BM_EvidenceDraw(benchmark::State& state) {
  const auto seed = static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) {
    const pt::ScratchDir dir("evidence_bench");
    const auto draw = pt::WriteEvidenceDraw(dir.path(), seed);
    if (!draw) {
      state.SkipWithError("LibreOffice is not installed or did not convert the bids");
      return;
    }
    for (const pt::FormCase& form : pt::kFormCases) {
      for (const pt::EvidenceLot* lot : {&draw->ring, &draw->passages}) {
        const auto run = pt::RunEvidenceLot(*lot, form.forms);
        if (!run) {
          state.SkipWithError("the comparison did not complete");
          return;
        }
        std::fputs(pt::Describe(seed, form.name, *lot, pt::MeasureLot(*lot, *run)).c_str(), stdout);
      }
    }
  }
}
BENCHMARK(BM_EvidenceDraw)->DenseRange(1, 6)->DenseRange(11, 13)->Iterations(1)->Unit(benchmark::kSecond);

// The passage lot of fresh draws compared with every check on, the image check off and the
// property check off: the byte copy's score and the highest clean pair's, in every form.
void BM_SwitchedOffChecks(benchmark::State& state) {
  const auto seed = static_cast<std::uint64_t>(state.range(0));
  const struct {
    const char* name;
    pt::CheckSwitches checks;
  } switches[] = {{"every check on", {}},
                  {"image check off", {.images = false, .properties = true}},
                  {"property check off", {.images = true, .properties = false}}};
  for (auto _ : state) {
    const pt::ScratchDir dir("switches_bench");
    const auto draw = pt::WriteEvidenceDraw(dir.path(), seed);
    if (!draw) {
      state.SkipWithError("LibreOffice is not installed or did not convert the bids");
      return;
    }
    for (const pt::FormCase& form : pt::kFormCases) {
      for (const auto& s : switches) {
        const auto run = pt::RunEvidenceLot(draw->passages, form.forms, s.checks);
        if (!run) {
          state.SkipWithError("the comparison did not complete");
          return;
        }
        const pt::LotFigures f = pt::MeasureLot(draw->passages, *run);
        std::printf("draw %llu %-5s %-18s byte copy %.4f  highest clean %.4f (%s)\n",
                    static_cast<unsigned long long>(seed), form.name, s.name, f.lowest_copy, f.highest_clean,
                    f.clean_pair.c_str());
      }
    }
  }
}
BENCHMARK(BM_SwitchedOffChecks)->Arg(21)->Arg(22)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
