// CheckByDocIDs between two documents of 200 indexed pictures each.
#include <benchmark/benchmark.h>

#include <random>

#include "imagecheck/image_check_engine.h"

namespace {

using veltrane::imagecheck::ImageHash;
using veltrane::imagecheck::ImageHashEntry;

// Bundles near one of a few "originals", so that many pairs are doubtful and ask for the
// profile correlation, as pictures of one bid family do.
ImageHash Bundle(std::mt19937_64& rng, const ImageHash& base) {
  ImageHash h = base;
  // Flips `bits` randomly drawn positions. A position drawn twice is flipped back, so 14 draws
  // change at most 14 bits, and 12 if one position repeats. Two bundles of the same original thus
  // differ by at most 28 bits in each hash.
  auto flip = [&rng](std::uint64_t& v, int bits) {
    for (int i = 0; i < bits; ++i) v ^= std::uint64_t{1} << (rng() % 64);
  };
  flip(h.AHash, 14);
  flip(h.PHash, 14);
  flip(h.DHash, 14);
  flip(h.WHash, 14);
  for (auto& r : h.RotPHash) flip(r, 14);
  flip(h.CenterPHash, 14);
  flip(h.EdgePHash, 14);
  for (auto& v : h.RowProfile) v += static_cast<double>(rng() % 5);
  for (auto& v : h.ColProfile) v += static_cast<double>(rng() % 5);
  return h;
}

void BM_CheckByDocIDs200x200(benchmark::State& state) {
  auto engine =
      veltrane::imagecheck::NewImageCheckEngine(veltrane::imagecheck::DefaultImageCheckConfig());
  // The fixed seed gives the same hashes in every run, so times and match counts can be compared
  // between runs.
  std::mt19937_64 rng(42);
  std::vector<ImageHash> originals(8);
  for (ImageHash& o : originals) {
    o.AHash = rng();
    o.PHash = rng();
    o.DHash = rng();
    o.WHash = rng();
    o.RotPHash = {rng(), rng(), rng()};
    o.CenterPHash = rng();
    o.EdgePHash = rng();
    o.RowProfile.resize(32);
    o.ColProfile.resize(32);
    for (auto& v : o.RowProfile) v = static_cast<double>(rng() % 300);
    for (auto& v : o.ColProfile) v = static_cast<double>(rng() % 300);
  }
  for (const char* doc : {"left", "right"}) {
    for (int i = 0; i < 200; ++i) {
      ImageHashEntry e;
      e.DocID = doc;
      e.OrigID = "img" + std::to_string(i);
      e.ImageID = std::string(doc) + "_" + e.OrigID;
      // Picture i comes from original i % 8, which gives each original 25 pictures per document.
      // Of the 200 * 200 = 40,000 cross pairs, 8 * 25 * 25 = 5,000 share an original.
      e.Hash = Bundle(rng, originals[static_cast<std::size_t>(i) % originals.size()]);
      // A fresh random number per entry, so equal MD5 values could arise only by chance.
      e.MD5 = std::to_string(rng());
      engine.Index->Add(std::move(e));
    }
  }
  int matches = 0;
  for (auto _ : state) {
    auto result = engine.CheckByDocIDs("left", "right");
    matches = result.TotalMatches;
    benchmark::DoNotOptimize(result);
  }
  // Taken from the last iteration; a changed count shows that the engine now decides differently,
  // not just faster or slower.
  state.counters["matches"] = matches;
}
BENCHMARK(BM_CheckByDocIDs200x200)->Unit(benchmark::kMillisecond);

}  // namespace
