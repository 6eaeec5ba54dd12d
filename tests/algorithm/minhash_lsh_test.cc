/*
 * Tests for short signatures that stand for a document's set of tokens, and for the index that
 * finds documents with similar ones. A signature holds, for each seed, the smallest hash over the
 * tokens; the index cuts it into bands of rows and files the document in one bucket per band, so
 * two documents meet when a whole band agrees. The tests go from the hash through the signature to
 * the buckets, and end by holding the vectorised kernels against the scalar one.
 */
#include <algorithm>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "algorithm/lsh_index.h"
#include "algorithm/fnv.h"
#include "algorithm/minhash.h"
#include "algorithm/minhash_kernels.h"

namespace veltrane::algorithm {
namespace {

// The start of each minimum, and so the value left in the signature of a document without tokens.
constexpr std::uint64_t kAllSet = std::numeric_limits<std::uint64_t>::max();

std::vector<Token> TokensOf(const std::vector<std::string>& texts) {
  std::vector<Token> out;
  for (std::size_t i = 0; i < texts.size(); ++i) out.push_back(Token{texts[i], static_cast<int>(i), 1.0});
  return out;
}

// Pins the hash to fixed values; the loop in the next test takes its expectation from HashWithSeed
// itself and would not notice a change there.
TEST(MinHashTest, SeededHashReferenceValues) {
  EXPECT_EQ(MinHash::HashWithSeed("abc", 0), 0xab20dcdb6214056bULL);
  EXPECT_EQ(MinHash::HashWithSeed("abc", 1), 0xb60b96e484addb6cULL);
}

TEST(MinHashTest, ComputeTakesTheMinimumPerSeed) {
  const std::vector<std::uint64_t> seeds{0, 1, 0xdeadbeefULL};
  const MinHash mh(seeds);
  ASSERT_EQ(mh.K(), 3);

  const std::vector<std::string> texts{"abc", "bcd", "甲乙丙", "abc", "bcd"};
  const MinHashSignature sig = mh.Compute(TokensOf(texts));
  ASSERT_EQ(sig.K, 3);
  ASSERT_EQ(sig.Signatures.size(), 3u);
  for (std::size_t j = 0; j < seeds.size(); ++j) {
    std::uint64_t want = kAllSet;
    for (const auto& t : texts) want = std::min(want, MinHash::HashWithSeed(t, seeds[j]));
    EXPECT_EQ(sig.Signatures[j], want) << j;
  }
  const std::vector<std::string> one{"abc"};
  EXPECT_EQ(mh.Compute(TokensOf(one)).Signatures[0], 0xab20dcdb6214056bULL);
  // Repeats and order change nothing.
  const std::vector<std::string> reordered{"甲乙丙", "bcd", "abc"};
  EXPECT_EQ(mh.Compute(TokensOf(reordered)).Signatures, sig.Signatures);

  const MinHashSignature empty = mh.Compute({});
  EXPECT_EQ(empty.K, 3);
  EXPECT_EQ(empty.Signatures, std::vector<std::uint64_t>(3, kAllSet));
}

TEST(MinHashTest, ProcessSeedsAreDrawnPerInstanceFromAnyThread) {
  EXPECT_EQ(NewMinHash(0).K(), 128);
  EXPECT_EQ(NewMinHash(-1).K(), 128);
  EXPECT_EQ(NewMinHash(5).K(), 5);

  std::vector<std::vector<std::uint64_t>> drawn(4);
  std::vector<std::thread> threads;
  for (auto& d : drawn) threads.emplace_back([&d] { d = NewMinHash(64).Seeds(); });
  for (auto& t : threads) t.join();
  std::set<std::uint64_t> all;
  for (const auto& d : drawn) all.insert(d.begin(), d.end());
  EXPECT_EQ(all.size(), 4u * 64u);  // no two draws handed out the same value
}

// The size is read before the move: braces evaluate left to right, so reading it inside them would
// find an emptied vector and K would be 0.
MinHashSignature Signature(std::vector<std::uint64_t> values) {
  const int k = static_cast<int>(values.size());
  return MinHashSignature{std::move(values), k};
}

TEST(LSHIndexTest, BucketsOfAnEmptyDocument) {
  LSHIndex index = NewLSHIndex(16, 8);
  // Without tokens the seeds do not matter: all 128 values stay all-set, so the 16 bands of 8 are
  // alike and share one hash. Only the band number in front keeps their buckets apart.
  const MinHashSignature empty = MinHash(std::vector<std::uint64_t>(128, 7)).Compute({});
  index.Add("d1", empty);
  index.Add("d1", empty);  // a second Add files nothing twice
  const auto buckets = index.Buckets();
  ASSERT_EQ(buckets.size(), 16u);
  for (int b = 0; b < 16; ++b) {
    const auto it = buckets.find("band" + std::to_string(b) + "-84cc4da0e20ecde5");
    ASSERT_NE(it, buckets.end()) << b;
    EXPECT_EQ(it->second, std::vector<std::string>{"d1"});
  }
  EXPECT_EQ(index.QueryCandidates(empty), std::vector<std::string>{"d1"});

  const LSHStats s = index.GetStats();
  EXPECT_EQ(s.BucketCount, 16);
  EXPECT_EQ(s.DocumentCount, 1);
  EXPECT_EQ(s.AverageBucketSize, 1.0);
  EXPECT_EQ(s.MaxBucketSize, 1);
  EXPECT_EQ(s.Bands, 16);
  EXPECT_EQ(s.Rows, 8);
}

TEST(LSHIndexTest, DefaultsAndBandsPastTheSignature) {
  const LSHIndex defaults = NewLSHIndex(0, -3);
  EXPECT_EQ(defaults.Bands(), 16);
  EXPECT_EQ(defaults.Rows(), 8);
  EXPECT_EQ(defaults.GetStats().AverageBucketSize, 0.0);

  // With 8 values only band 0 covers any; the others hash no bytes at all.
  const LSHIndex index(16, 8);
  const MinHashSignature sig = Signature(std::vector<std::uint64_t>(8, 1));
  // cbf29ce484222325 is the FNV-1a offset basis, the hash of no bytes. Band 1 would begin at index
  // 8, just past the eight values held.
  EXPECT_EQ(index.ComputeBucketKey(1, sig), "cbf29ce484222325");
  EXPECT_EQ(index.ComputeBucketKey(15, sig), "cbf29ce484222325");
  EXPECT_NE(index.ComputeBucketKey(0, sig), "cbf29ce484222325");
  // A K larger than the values held reads only the values.
  MinHashSignature lying = sig;
  lying.K = 1000;
  EXPECT_EQ(index.ComputeBucketKey(0, lying), index.ComputeBucketKey(0, sig));
}

TEST(LSHIndexTest, DocumentsSharingOneBandAreCandidates) {
  // Band 1 covers the values at index 2 and 3, so a and b meet on 3, 4. b also has 9, 9 in bands
  // 0, 2 and 3, yet these are three buckets because the band is part of the key: 4 for a, 3 more
  // for b and 4 for c make 11.
  LSHIndex index(4, 2);
  index.Add("a", Signature({1, 2, 3, 4, 5, 6, 7, 8}));
  index.Add("b", Signature({9, 9, 3, 4, 9, 9, 9, 9}));    // band 1 equal to a's
  index.Add("c", Signature({10, 11, 12, 13, 14, 15, 16, 17}));
  auto got = index.QueryCandidates(Signature({1, 2, 3, 4, 5, 6, 7, 8}));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(index.QueryCandidates(Signature({0, 0, 0, 0, 0, 0, 0, 0})), std::vector<std::string>{});

  const LSHStats s = index.GetStats();
  EXPECT_EQ(s.BucketCount, 11);  // 12 filings, one bucket shared
  EXPECT_EQ(s.DocumentCount, 3);
  EXPECT_EQ(s.MaxBucketSize, 2);
  EXPECT_EQ(s.AverageBucketSize, 12.0 / 11);
}

TEST(LSHIndexTest, ConcurrentAddsAndQueries) {
  LSHIndex index(16, 8);
  // One signature for all 400 documents sends each Add to the same 16 buckets, where the threads
  // collide most. A query in between sees some part of the 400; the full number is expected only
  // after the join.
  const MinHashSignature shared = Signature(std::vector<std::uint64_t>(128, 42));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) index.Add("d" + std::to_string(t * 100 + i), shared);
    });
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) ASSERT_LE(index.QueryCandidates(shared).size(), 400u);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(index.QueryCandidates(shared).size(), 400u);
  EXPECT_EQ(index.GetStats().MaxBucketSize, 400);
}

}  // namespace
}  // namespace veltrane::algorithm

namespace veltrane::algorithm {
namespace {

// Each instruction-set kernel must give the scalar kernel's minima, for seed counts that fill
// whole vector groups and ones that leave a tail.
TEST(MinHashTest, KernelsAgree) {
  std::mt19937_64 rng(5);
  // A small alphabet and lengths past the kernels' prefix rows, with repeats, in text order and
  // sorted so that neighbours share beginnings.
  std::vector<std::string> owned{""};
  for (int i = 0; i < 300; ++i) {
    std::string t;
    // The index stays below 4, so the literal's closing zero is never picked. The texts need not
    // be valid UTF-8, since the hash runs over bytes.
    for (int len = static_cast<int>(rng() % 80); len > 0; --len) t.push_back("ab\xE4\xB8"[rng() % 4]);
    owned.push_back(t);
    if (i % 7 == 0) owned.push_back(t);
  }
  std::vector<std::string> sorted = owned;
  std::sort(sorted.begin(), sorted.end());
  for (const std::vector<std::string>* order : {&owned, &sorted}) {
    const std::vector<std::string_view> texts(order->begin(), order->end());
    const detail::MinHashKernel kernels[] = {detail::MinHashKernelAvx2(), detail::MinHashKernelAvx512(),
                                             detail::BestMinHashKernel()};
    // AVX2 holds 4 and AVX-512 holds 8 values of 64 bits: 130 seeds leave 2 over for both, and 1
    // and 7 do not even fill a group of 8.
    for (std::size_t k : {1u, 7u, 32u, 64u, 100u, 128u, 130u}) {
      std::vector<std::uint64_t> states(k);
      for (auto& s : states) s = rng();
      std::vector<std::uint64_t> want(k, kAllSet);
      // The scalar kernel is first checked against hashing each text on its own; only then does
      // its result serve as the reference for the others.
      detail::MinHashKernelScalar(texts, states.data(), want.data(), k);
      for (std::size_t j = 0; j < k; ++j) {
        std::uint64_t m = kAllSet;
        for (auto t : texts) m = std::min(m, Fnv1a64(t, states[j]));
        ASSERT_EQ(want[j], m);
      }
      for (detail::MinHashKernel kernel : kernels) {
        if (kernel == nullptr) continue;  // not on this processor
        std::vector<std::uint64_t> got(k, kAllSet);
        kernel(texts, states.data(), got.data(), k);
        EXPECT_EQ(got, want) << k;
      }
    }
  }
}

}  // namespace
}  // namespace veltrane::algorithm
