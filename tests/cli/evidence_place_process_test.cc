// Where `check run` says a copied passage stands, for documents that LibreOffice wrote: the
// paragraph that holds its words (not the one whose closing mark it carries along), the page of
// a printed PDF, and the paragraph of the preview page that shows it. The comparison reads the
// documents back from the store, as every face does.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_runner.h"
#include "common/file_util.h"
#include "common/utf8.h"
#include "service/convert/html_converter.h"
#include "testing/bid_files.h"
#include "testing/docx_builder.h"

namespace veltrane::cli {
namespace {

using testing::Outcome;
namespace vt = veltrane::testing;

// Sentences of n different CJK characters, drawn from a seeded generator: no two of them share
// a run that a comparison would report.
std::string Sentence(std::uint64_t& state, int n) {
  std::u32string s;
  for (int i = 0; i < n; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    s.push_back(0x4E00 + 0x100 + static_cast<char32_t>((state >> 33) % 6000));
  }
  return common::EncodeUtf8(s) + "。";
}

// The passage both bids hold, with a markup character among its first words, where the preview
// page writes it as "&lt;".
const std::string kShared =
    "压力<0.5兆帕时我方针对本项目的地质条件编制了专项降水方案，采用轻型井点与明排相结合的方式，"
    "保证基坑开挖期间地下水位始终低于开挖面零点五米以下。";

class EvidencePlaceTest : public testing::ScratchTest {
 protected:
  // The text match of the one result whose left or right text holds `passage`.
  static const nlohmann::json* MatchHolding(const nlohmann::json& run, const std::string& passage) {
    for (const auto& r : run["results"]) {
      for (const auto& m : r["textMatches"]) {
        if (m["leftText"].get<std::string>().find(passage) != std::string::npos) return &m;
      }
    }
    return nullptr;
  }

  // The paragraph identifiers of the preview page elements whose text holds `passage`, as the
  // page writes it.
  std::vector<std::string> PreviewIdsHolding(const std::string& passage) const {
    std::vector<std::string> ids;
    const std::regex tagged("<(p|h[1-6]|li)[^>]* data-paragraph-id=\"([0-9a-f]+)\"[^>]*>([\\s\\S]*?)</\\1>");
    for (const auto& e : std::filesystem::recursive_directory_iterator(data_)) {
      if (e.path().extension() != ".html" || e.path().string().find("/reports/") != std::string::npos) continue;
      const std::string html = common::ReadFile(e.path().string()).value_or("");
      for (auto it = std::sregex_iterator(html.begin(), html.end(), tagged); it != std::sregex_iterator(); ++it) {
        const std::string text = std::regex_replace((*it)[3].str(), std::regex("<[^>]*>|\\s+"), "");
        if (text.find(passage) != std::string::npos) ids.push_back((*it)[2].str());
      }
    }
    return ids;
  }
};

// Two DOCX that share only their paragraph 5 and 2 (from 0), every paragraph closing with "。":
// the match takes the "。\n" before it along on both sides, and still names 5 and 2.
TEST_F(EvidencePlaceTest, ASharedParagraphIsNamedOnBothSidesSlow) {
  if (!service::IsLibreOfficeAvailable()) GTEST_SKIP() << "the DOCX are written by LibreOffice";
  std::uint64_t seed = 71;
  // Written as web pages of one paragraph a line, which LibreOffice saves as body-text paragraphs.
  auto page = [&](int paragraphs, int shared_at) {
    std::string html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>";
    for (int i = 0; i < paragraphs; ++i) html += "<p>" + vt::XmlEscaped(i == shared_at ? kShared : Sentence(seed, 40)) + "</p>";
    return html + "</body></html>";
  };
  ASSERT_TRUE(common::WriteFile(dir_ + "/bid_a.html", page(8, 5)));
  ASSERT_TRUE(common::WriteFile(dir_ + "/bid_b.html", page(5, 2)));
  ASSERT_TRUE(vt::ConvertWithLibreOffice(dir_, {"bid_a.html", "bid_b.html"}, "docx:\"MS Word 2007 XML\"", dir_ + "/docx"));

  const Outcome o = Run({"check", "run", "--files", dir_ + "/docx/bid_a.docx," + dir_ + "/docx/bid_b.docx",
                         "--no-report"});
  ASSERT_EQ(o.status, 0) << o.err;
  const auto run = nlohmann::json::parse(o.out);
  const nlohmann::json* m = MatchHolding(run, kShared);
  ASSERT_NE(m, nullptr) << o.out;
  const bool a_left = run["results"][0]["leftFile"]["name"] == "bid_a.docx";
  EXPECT_EQ((*m)["leftParagraphIdx"], a_left ? 5 : 2) << *m;
  EXPECT_EQ((*m)["rightParagraphIdx"], a_left ? 2 : 5) << *m;

  // The preview page marks the element that shows the passage with that paragraph, and only it.
  std::vector<std::string> expected{(*m)["leftParagraphId"], (*m)["rightParagraphId"]};
  std::vector<std::string> tagged = PreviewIdsHolding(kShared.substr(0, kShared.find('<')) + "&lt;0.5兆帕时");
  std::sort(expected.begin(), expected.end());
  std::sort(tagged.begin(), tagged.end());
  EXPECT_EQ(tagged, expected);
}

// A PDF print of eight pages whose page 7 holds the passage another bid copied: the match says
// page 7 in the result and in the report, though the comparison read the PDF back from the store.
TEST_F(EvidencePlaceTest, APdfMatchNamesThePageItStandsOnSlow) {
  if (!service::IsLibreOfficeAvailable()) GTEST_SKIP() << "the PDF is printed by LibreOffice";
  std::uint64_t seed = 72;
  std::string body;
  for (int page = 1; page <= 8; ++page) {
    if (page > 1) body += "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>";
    for (int k = 0; k < 3; ++k) body += vt::PlainParagraph(Sentence(seed, 50));
    if (page == 7) body += vt::PlainParagraph(kShared);
  }
  vt::WriteDocxPackage(dir_ + "/printed.docx", {.body = body, .media = {}, .app = "", .creator = ""});
  ASSERT_TRUE(vt::ConvertWithLibreOffice(dir_, {"printed.docx"}, "pdf", dir_ + "/pdf"));
  std::string other;
  for (int k = 0; k < 4; ++k) other += (k == 2 ? kShared : Sentence(seed, 50)) + "\n";
  ASSERT_TRUE(common::WriteFile(dir_ + "/other.txt", other));

  const Outcome o = Run({"check", "run", "--files", dir_ + "/pdf/printed.pdf," + dir_ + "/other.txt"});
  ASSERT_EQ(o.status, 0) << o.err;
  const auto run = nlohmann::json::parse(o.out);
  const nlohmann::json* m = MatchHolding(run, "专项降水方案");
  ASSERT_NE(m, nullptr) << o.out;
  const bool pdf_left = run["results"][0]["leftFile"]["name"] == "printed.pdf";
  EXPECT_EQ((*m)[pdf_left ? "leftPage" : "rightPage"], 7) << *m;
  EXPECT_EQ((*m)[pdf_left ? "rightPage" : "leftPage"], 1) << "a plain text is one page";

  const std::string report = common::ReadFile(run["reportPath"].get<std::string>()).value_or("");
  const std::regex place(std::string(pdf_left ? "左文档段落" : "右文档段落") + "[^<]*? P7<");
  EXPECT_TRUE(std::regex_search(report, place)) << "the report does not place the passage on page 7";
}

}  // namespace
}  // namespace veltrane::cli
