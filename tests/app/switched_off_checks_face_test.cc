// A check switched off takes out its own evidence and nothing else, on both faces: the window's
// comparison methods and `check run` run as the built program, on Word-written DOCX bids with a
// tender, one bid a byte copy of another (its picture and properties with it) and two bids of
// other companies, one of them in the same city.
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/file_util.h"
#include "face_fixture.h"
#include "testing/bid_set.h"
#include "testing/docx_builder.h"
#include "testing/pictures.h"

namespace veltrane::app {
namespace {

namespace vt = veltrane::testing;

using PairKey = std::pair<std::string, std::string>;

struct Scored {
  double similarity = 0, text = 0, meta = 0;
  bool meta_compared = true;  // as the command line's JSON says; the window's rows do not say
};

struct Outcome {
  std::map<PairKey, Scored> pairs;
  int high = 0;
  std::string report;  // the command line's HTML report, when one was written
};

std::string Paragraphs(std::uint64_t seed, int chars) {
  vt::BidGenerator gen(seed);
  std::string body;
  for (int n = 0; n < chars;) {
    const std::string p = gen.Paragraph();
    n += static_cast<int>(common::RuneCount(p));
    body += vt::PlainParagraph(p);
  }
  return body;
}

Outcome Read(const Json& results) {
  Outcome out;
  for (const Json& r : results["results"]) {
    std::string a = r["leftFile"]["name"], b = r["rightFile"]["name"];
    out.pairs[{std::min(a, b), std::max(a, b)}] = {r["similarity"], r["textSimilarity"], r["metaSimilarity"],
                                                   r.value("metaCompared", true)};
  }
  out.high = results["summary"]["highSimilarity"];
  return out;
}

class SwitchedOffChecksFaceTest : public testing::FaceTest {
 protected:
  // A bid as Word writes it: its own paragraphs, two of the tender's, its own screenshot and
  // its author and company in the properties.
  std::string Bid(const std::string& name, std::uint64_t seed, const char* author, const char* company) {
    const std::string path = (root_ / "in" / name).string();
    std::filesystem::create_directories(root_ / "in");
    vt::WriteDocxPackage(path, {.body = Paragraphs(seed, 2500) + tender_quote_ + vt::InlinePicture(1, 320, 240) +
                                        Paragraphs(seed + 100, 1500),
                                .media = {vt::Png(320, 240, static_cast<int>(seed))},
                                .app = std::string("<Company>") + company +
                                       "</Company><Application>Microsoft Office Word</Application>",
                                .creator = author,
                                .header = "投标文件"});
    return path;
  }

  void SetUp() override {
    FaceTest::SetUp();
    const std::string tender_text = Paragraphs(7, 3000);
    tender_ = (root_ / "in" / "tender.docx").string();
    std::filesystem::create_directories(root_ / "in");
    vt::WriteDocxPackage(tender_, {.body = tender_text, .media = {}, .app = "", .creator = "", .header = "招标文件"});
    tender_quote_ = Paragraphs(7, 300);  // the tender's first paragraphs, as every bid quotes them
    bids_ = {Bid("bid_a.docx", 11, "张伟", "杭州云启科技有限公司"), (root_ / "in" / "bid_b.docx").string(),
             Bid("bid_c.docx", 12, "李娜", "杭州远航科技有限公司"), Bid("bid_d.docx", 13, "王芳", "深圳明德信息科技股份有限公司")};
    std::filesystem::copy_file(bids_[0], bids_[1]);  // a byte copy
  }

  Outcome Window(bool images, bool properties) {
    if (project_.empty()) {
      project_ = OpenNewProject();
      CallJson("LoadBiddingDocument", Json::array({tender_}).dump());
      EXPECT_EQ(CallJson("LoadTenderDocuments", Json::array({bids_}).dump()).size(), bids_.size());
    }
    Json config = {{"mode", "N:N"},          {"wordThreshold", 11},           {"similarityThreshold", 0.5},
                   {"enableImageCheck", images}, {"imageSimilarityThreshold", 0.8}, {"enableMetadataCheck", properties},
                   {"enableBiddingFilter", true}};
    const std::string task = CallJson("StartComparison", Json::array({config}).dump());
    EXPECT_TRUE(WaitProgressEnded(task));
    const Json results = CallJson("GetComparisonResults", Json::array({task}).dump());
    Outcome out = Read(results);
    // The detail's property comparison says as much as the row.
    for (std::size_t i = 0; i < results["results"].size(); ++i) {
      const Json meta = CallJson("GetMetadataComparison", Json::array({task, i}).dump());
      EXPECT_EQ(meta["similarity"], results["results"][i]["metaSimilarity"]);
      if (!properties) {
        EXPECT_EQ(meta["matches"], Json::array());
      }
    }
    return out;
  }

  Outcome CommandLine(bool images, bool properties) {
    std::string files;
    for (const auto& b : bids_) files += (files.empty() ? "" : ",") + b;
    const cli::testing::Outcome run = RunCommandLine(
        {"check", "run", "--bidding", tender_, "--files", files, std::string("--enable-image-check=") + (images ? "true" : "false"),
         std::string("--enable-metadata-check=") + (properties ? "true" : "false")},
        "cli" + std::to_string(runs_++));
    EXPECT_EQ(run.status, 0) << run.err;
    if (run.status != 0) return {};
    const Json line = Json::parse(run.out);
    Outcome out = Read(line);
    out.report = common::ReadFile(line.value("reportPath", "")).value_or("");
    return out;
  }

  std::string tender_, tender_quote_, project_;
  std::vector<std::string> bids_;
  int runs_ = 0;
};

TEST_F(SwitchedOffChecksFaceTest, ASwitchedOffCheckTakesOutItsOwnEvidenceOnBothFaces) {
  const PairKey copy{"bid_a.docx", "bid_b.docx"};
  struct Case {
    const char* name;
    bool images, properties;
  } cases[] = {
      {"every check on", true, true},
      {"the image check off", false, true},
      {"the property check off", true, false},
      {"both off", false, false},
  };
  for (const char* face : {"window", "check run"}) {
    std::map<PairKey, Scored> all_on;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(face) + ", " + c.name);
      const Outcome got = std::string(face) == "window" ? Window(c.images, c.properties) : CommandLine(c.images, c.properties);
      ASSERT_EQ(got.pairs.size(), 6u);
      if (c.images && c.properties) all_on = got.pairs;
      // The byte copy is "高" whichever check is off: the evidence switched off goes to the text
      // (the quoted tender text is all it does not score on).
      EXPECT_GT(got.pairs.at(copy).similarity, 0.99);
      EXPECT_EQ(got.high, 1);
      for (const auto& [pair, s] : got.pairs) {
        SCOPED_TRACE(pair.first + " / " + pair.second);
        if (!c.properties) {
          EXPECT_EQ(s.meta, 0);
          if (std::string(face) == "check run") {
            EXPECT_FALSE(s.meta_compared);
          }
        }
        if (pair == copy) continue;
        // Other companies, other authors: switching the property check off changes no clean
        // pair's score, nor does switching pictures no clean pair shares off.
        EXPECT_NEAR(s.similarity, all_on.at(pair).similarity, 1e-9);
        EXPECT_LT(s.similarity, 0.5);
      }
      if (std::string(face) == "check run") {
        const bool says_not_compared = got.report.find("文档属性未比对（属性查重已关闭）") != std::string::npos;
        EXPECT_EQ(says_not_compared, !c.properties);
        EXPECT_NE(got.report.find("比对结果汇总"), std::string::npos);
      }
    }
  }
}

}  // namespace
}  // namespace veltrane::app
