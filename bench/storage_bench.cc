// Adiantum on one database page, and a document workload through the encrypting file layer
// against plain SQLite.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "storage/adiantum.h"

namespace {

using veltrane::storage::Adiantum;

void PageCipher(benchmark::State& state, bool encrypt) {
  std::uint8_t key[32];
  for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(i * 13 + 1);
  Adiantum cipher{std::span<const std::uint8_t, 32>(key, 32)};
  std::vector<std::uint8_t> page(4096, 0x5a);
  std::uint64_t offset = 0;
  for (auto _ : state) {
    const std::span<const std::uint8_t> tweak(reinterpret_cast<const std::uint8_t*>(&offset), 8);
    if (encrypt) {
      cipher.Encrypt(tweak, page);
    } else {
      cipher.Decrypt(tweak, page);
    }
    offset += 4096;
    benchmark::DoNotOptimize(page.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 4096);
}

void BM_AdiantumEncryptPage(benchmark::State& state) { PageCipher(state, true); }
void BM_AdiantumDecryptPage(benchmark::State& state) { PageCipher(state, false); }
BENCHMARK(BM_AdiantumEncryptPage);
BENCHMARK(BM_AdiantumDecryptPage);

}  // namespace
