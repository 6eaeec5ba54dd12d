// Speed of the similarity primitives on synthetic Chinese text of realistic size.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "algorithm/edit_distance.h"
#include "algorithm/minhash.h"
#include "algorithm/minhash_kernels.h"
#include "algorithm/ngram_tokenizer.h"
#include "algorithm/numeric/extractor.h"
#include "algorithm/simhash.h"
#include "common/utf8.h"

namespace {

using namespace veltrane::algorithm;

// Words of one to four common ideographs drawn with a Zipf law, sentences ended by punctuation
// and now and then a line break: the repetition of real prose, not uniform noise.
class ProseGenerator {
 public:
  // The vocabulary is drawn first and from the same engine as the text, so a seed fixes both: two
  // generators with one seed and the same calls give identical prose.
  explicit ProseGenerator(unsigned seed) : rng_(seed) {
    std::uniform_int_distribution<int> len(1, 4), ch(0, 3499);
    for (int i = 0; i < 8000; ++i) {
      std::u32string w;
      // The draw covers U+4E00 to U+5BAB, where each character takes three bytes in UTF-8. The
      // length is drawn once, when the inner loop starts.
      for (int k = len(rng_); k > 0; --k) w.push_back(static_cast<char32_t>(0x4E00 + ch(rng_)));
      words_.push_back(veltrane::common::EncodeUtf8(w));
    }
    std::vector<double> weights;
    // Rank i weighs 1/i. The weights sum to about 9.56 and the distribution normalises them, so
    // the first word makes up about a tenth of all draws and the second half as many.
    for (int i = 1; i <= 8000; ++i) weights.push_back(1.0 / i);
    zipf_ = std::discrete_distribution<int>(weights.begin(), weights.end());
  }

  // At least `chars` code points of prose; `with_numbers` sprinkles dates, amounts and counts.
  std::string Text(std::size_t chars, bool with_numbers) {
    static const char* const kFigures[] = {"2024年3月5日", "1,234.5元", "0.57万元", "三个月", "15个工作日",
                                           "百分之五十", "¥500", "12.5%", "5人", "2024-03-05"};
    std::string out;
    std::size_t n = 0;
    std::uniform_int_distribution<int> sentence(6, 20), pick(0, 99);
    // The length is tested only between sentences, so the text can overshoot by most of a
    // sentence. Callers that need an exact size cut the result themselves.
    while (n < chars) {
      for (int w = sentence(rng_); w > 0; --w) {
        const std::string& word = words_[zipf_(rng_)];
        out += word;
        n += veltrane::common::RuneCount(word);
        // Without numbers the short circuit skips this draw, so the same seed gives different
        // prose in the two modes. With them, about 4 words in 100 are followed by a figure.
        if (with_numbers && pick(rng_) < 4) {
          // A draw from 0 to 99 modulo the ten figures favours none of them.
          const char* f = kFigures[pick(rng_) % std::size(kFigures)];
          out += f;
          n += veltrane::common::RuneCount(f);
        }
      }
      // Of 100 draws, 60 end in a comma, 35 in a full stop and 5 in a full stop with a line break.
      // The break is not counted in n, which therefore never exceeds the real length.
      const int end = pick(rng_);
      out += end < 60 ? "，" : end < 95 ? "。" : "。\n";
      ++n;
    }
    return out;
  }

  // Uniform ideographs: every trigram distinct, the worst case for MinHash.
  std::string Noise(std::size_t chars) {
    // About 8e12 trigrams are possible, so a repeat among 600,000 positions is unlikely.
    std::uniform_int_distribution<int> ch(0, 20000);
    std::u32string s;
    for (std::size_t i = 0; i < chars; ++i) s.push_back(static_cast<char32_t>(0x4E00 + ch(rng_)));
    return veltrane::common::EncodeUtf8(s);
  }

  // This hands out the generator's own engine, so draws made through it also change the text
  // produced afterwards.
  std::mt19937& rng() { return rng_; }

 private:
  std::mt19937 rng_;
  std::vector<std::string> words_;
  std::discrete_distribution<int> zipf_;
};

// Moves the cut forward over continuation bytes (10xxxxxx), so the result may be up to three bytes
// longer than asked: a cut at byte 1 of a three-byte character moves to byte 3. A shorter string
// comes back whole.
std::string Truncate(const std::string& s, std::size_t bytes) {
  // Cut at a character boundary.
  while (bytes < s.size() && (static_cast<unsigned char>(s[bytes]) & 0xC0) == 0x80) ++bytes;
  return s.substr(0, bytes);
}

void BM_TokenizeAndSimHash1MB(benchmark::State& state) {
  // 400,000 characters of three bytes are about 1.2 MB, enough for the cut at 1,048,576 bytes to
  // take effect.
  const std::string text = Truncate(ProseGenerator(1).Text(400000, false), 1 << 20);
  const NGramTokenizer tok = NewNGramTokenizer(3);
  const SimHash sh(64);
  for (auto _ : state) benchmark::DoNotOptimize(sh.CalculateWithString(text, tok));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TokenizeAndSimHash1MB)->Unit(benchmark::kMillisecond);

void BM_Tokenize1MB(benchmark::State& state) {
  // The same seed and size as in the benchmark above give the same text, so the difference between
  // the two times is the cost of hashing.
  const std::string text = Truncate(ProseGenerator(1).Text(400000, false), 1 << 20);
  const NGramTokenizer tok = NewNGramTokenizer(3);
  for (auto _ : state) benchmark::DoNotOptimize(tok.Tokenize(text).size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Tokenize1MB)->Unit(benchmark::kMillisecond);

void MinHashOf(benchmark::State& state, const std::string& text) {
  // Tokenizing stays outside the loop, so only Compute is timed.
  const TokenList tokens = NewNGramTokenizer(3).Tokenize(text);
  const MinHash mh = NewMinHash(128);
  for (auto _ : state) benchmark::DoNotOptimize(mh.Compute(tokens).Signatures.data());
  state.counters["tokens"] = static_cast<double>(tokens.size());
}

void BM_MinHash128Prose600k(benchmark::State& state) { MinHashOf(state, ProseGenerator(2).Text(600000, false)); }
BENCHMARK(BM_MinHash128Prose600k)->Unit(benchmark::kMillisecond);

void BM_MinHash128DistinctTrigrams600k(benchmark::State& state) { MinHashOf(state, ProseGenerator(3).Noise(600000)); }
BENCHMARK(BM_MinHash128DistinctTrigrams600k)->Unit(benchmark::kMillisecond);

// Compute with one kernel forced (0 scalar, 1 AVX2, 2 AVX-512), for processors without the
// best one; argument 3 picks the prose document, 4 the distinct trigrams.
void BM_MinHash128Kernel(benchmark::State& state) {
  // Seeds and lengths match the two MinHash benchmarks above, which keeps the times comparable.
  const std::string text =
      state.range(1) == 3 ? ProseGenerator(2).Text(600000, false) : ProseGenerator(3).Noise(600000);
  const TokenList tokens = NewNGramTokenizer(3).Tokenize(text);
  const detail::MinHashKernel kernels[] = {&detail::MinHashKernelScalar, detail::MinHashKernelAvx2(),
                                           detail::MinHashKernelAvx512()};
  const detail::MinHashKernel kernel = kernels[state.range(0)];
  // The scalar entry is the address of a function and cannot be null, so only the other two can
  // end here.
  if (kernel == nullptr) {
    state.SkipWithError("not supported by this processor");
    return;
  }
  std::vector<std::uint64_t> states(128, 0x9e3779b97f4a7c15ULL), mins(128);
  for (auto _ : state) {
    // Without this refill, later iterations would start from minima already found. The fill and
    // PrefixOrder both count in the measured time.
    std::fill(mins.begin(), mins.end(), ~0ULL);
    kernel(detail::PrefixOrder(tokens), states.data(), mins.data(), mins.size());
    benchmark::DoNotOptimize(mins.data());
  }
}
BENCHMARK(BM_MinHash128Kernel)->ArgsProduct({{0, 1, 2}, {3, 4}})->Unit(benchmark::kMillisecond);

void BM_EditDistance500(benchmark::State& state) {
  ProseGenerator gen(4);
  // Cutting after decoding gives exactly 500 characters, not 500 bytes.
  std::u32string a = veltrane::common::DecodeUtf8(gen.Text(500, false)).substr(0, 500);
  std::u32string b = a;
  // Positions may repeat, so about 48 distinct ones change on average. The replacement, U+6539,
  // lies outside the vocabulary's range, and the length stays equal, so the distance is at most
  // 50.
  for (int e = 0; e < 50; ++e) b[gen.rng()() % b.size()] = U'改';  // about a tenth changed
  const std::string sa = veltrane::common::EncodeUtf8(a), sb = veltrane::common::EncodeUtf8(b);
  const EditDistance ed;
  for (auto _ : state) benchmark::DoNotOptimize(ed.Calculate(sa, sb));
}
BENCHMARK(BM_EditDistance500)->Unit(benchmark::kMicrosecond);

void BM_EditDistance500TwoRows(benchmark::State& state) {
  // Seed, cut and edits repeat those of the benchmark above, so both measure the same pair, here
  // already decoded.
  ProseGenerator gen(4);
  const std::u32string a = veltrane::common::DecodeUtf8(gen.Text(500, false)).substr(0, 500);
  std::u32string b = a;
  for (int e = 0; e < 50; ++e) b[gen.rng()() % b.size()] = U'改';
  for (auto _ : state) benchmark::DoNotOptimize(LevenshteinTwoRows(a, b));
}
BENCHMARK(BM_EditDistance500TwoRows)->Unit(benchmark::kMicrosecond);

void BM_NumericExtract1MB(benchmark::State& state) {
  const std::string text = Truncate(ProseGenerator(5).Text(400000, true), 1 << 20);
  const numeric::Extractor ex;
  // Declared outside the loop so that the counter can report the last iteration's count.
  std::size_t found = 0;
  for (auto _ : state) {
    found = ex.Extract(text).size();
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["expressions"] = static_cast<double>(found);
}
BENCHMARK(BM_NumericExtract1MB)->Unit(benchmark::kMillisecond);

}  // namespace
