// The window and the command line compare the same pairs for the same files and settings: the
// window's comparison methods over an opened project, and `check run` run as the built program,
// on fifteen plain-text bids that each quote some of the tender inside their own paragraphs,
// two of them sharing a passage as well.
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/utf8.h"
#include "face_fixture.h"

namespace veltrane::app {
namespace {

using Pairs = std::set<std::pair<std::string, std::string>>;

// `n` characters no other seed's text shares.
std::string Own(unsigned seed, int n) {
  std::mt19937 gen(seed);
  std::u32string out;
  for (int i = 0; i < n; ++i) out.push_back(static_cast<char32_t>(0x4F00 + gen() % 2000));
  return common::EncodeUtf8(out);
}

Pairs PairsOf(const Json& results) {
  Pairs out;
  for (const Json& r : results["results"]) {
    std::string a = r["leftFile"]["name"], b = r["rightFile"]["name"];
    out.emplace(std::min(a, b), std::max(a, b));
  }
  return out;
}

class FacesSamePairsTest : public testing::FaceTest {};

TEST_F(FacesSamePairsTest, TheWindowAndCheckRunCompareTheSamePairs) {
  constexpr int kBids = 15;
  std::vector<std::string> sentences;  // of the tender
  std::string tender;
  for (int k = 0; k < 9; ++k) {
    sentences.push_back(Own(900 + static_cast<unsigned>(k), 40));
    tender += sentences.back() + "\n";
  }
  const std::string shared = Own(800, 200);
  const std::string tender_path = WriteFile("tender.txt", tender);
  std::vector<std::string> bids;
  for (int i = 0; i < kBids; ++i) {
    std::string text;
    // Each paragraph quotes a tender sentence between lines of the bidder's own; bids of one
    // remainder by three quote the same sentences.
    for (int k = 0; k < 3; ++k) {
      const unsigned seed = 100 * static_cast<unsigned>(i) + static_cast<unsigned>(k);
      text += Own(seed, 150) + sentences[static_cast<std::size_t>(3 * k + i % 3)] + Own(seed + 50, 150) + "\n";
    }
    if (i == 4 || i == 9) text += shared + "\n";
    bids.push_back(WriteFile("bid" + std::to_string(i) + ".txt", text));
  }

  OpenNewProject();
  CallJson("LoadBiddingDocument", Json::array({tender_path}).dump());
  ASSERT_EQ(CallJson("LoadTenderDocuments", Json::array({bids}).dump()).size(), static_cast<std::size_t>(kBids));
  // The command line's defaults, as the window sends them.
  const std::string task = CallJson(
      "StartComparison",
      R"([{"mode":"N:N","wordThreshold":11,"similarityThreshold":0.5,"enableImageCheck":true,)"
      R"("imageSimilarityThreshold":0.8,"enableMetadataCheck":true,"enableBiddingFilter":true}])");
  ASSERT_TRUE(WaitProgressEnded(task));
  const Json window = CallJson("GetComparisonResults", Json::array({task}).dump());

  std::string files;
  for (const auto& b : bids) files += (files.empty() ? "" : ",") + b;
  const cli::testing::Outcome run =
      RunCommandLine({"check", "run", "--bidding", tender_path, "--files", files, "--no-report"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Json line = Json::parse(run.out);

  const Pairs listed = PairsOf(window);
  EXPECT_EQ(listed, PairsOf(line));
  EXPECT_TRUE(listed.contains({"bid4.txt", "bid9.txt"}));
  // What one face leaves out, both count alike.
  const int not_compared = window["summary"]["pairsNotCompared"];
  EXPECT_EQ(not_compared, line["summary"]["pairsNotCompared"]);
  EXPECT_EQ(static_cast<int>(listed.size()) + not_compared, kBids * (kBids - 1) / 2);
}

}  // namespace
}  // namespace veltrane::app
