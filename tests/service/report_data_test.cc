/*
 * Pins how compared pairs turn into the record that a report is drawn from. The first tests fill a
 * request with made-up pairs, run it through prepareReportData or calculateExtendedStatistics and
 * compare order, counts and means with figures worked out by hand; several then change a switch on
 * the same request and prepare it again, so a setting stays in force until it is reassigned. The
 * later tests follow pictures: PngOf makes one in memory, it is shrunk directly or looked up in a
 * document's list or an encrypted folder, and the outcome is read from the data URLs.
 */
#include "service/report/report_data.h"
#include "service/report/report_thumbnails.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "common/file_util.h"
#include "imagecheck/codec/picture.h"
#include "report_test_util.h"
#include "storage/crypto.h"

namespace veltrane::service {
namespace {

using testing::Block;
using testing::Pair;
namespace codec = imagecheck::codec;

// Keeps the order of the report's rows, so one vector comparison checks both which pairs were kept
// and how they were sorted.
std::vector<double> Similarities(const ReportData& d) {
  std::vector<double> out;
  for (const auto& item : d.Results) out.push_back(item.Similarity);
  return out;
}

TEST(ReportDataTest, FilterOrderAndStrictRiskLevels) {
  GenerateReportRequest req;
  for (double s : {0.3, 0.81, 0.8, 0.5, 0.9, 0.5}) req.Results.push_back(Pair("a", "b", s));
  // The limit also decides the order. At 0 or below, the pairs stay as given; at 0.5 the pairs at
  // or over the limit are kept, highest first, so 0.3 goes and both 0.5 stay. A boundary belongs
  // to the lower level: 0.81 and 0.9 are high, 0.8 is medium, 0.5 is low, hence 2, 1, 2. The
  // counts cover kept pairs, so a limit of 0.95 gives three zeros.
  struct Case {
    double min;
    std::vector<double> order;
    std::int64_t high, medium, low;
  } cases[] = {
      {0, {0.3, 0.81, 0.8, 0.5, 0.9, 0.5}, 2, 1, 3},
      {-1, {0.3, 0.81, 0.8, 0.5, 0.9, 0.5}, 2, 1, 3},
      {0.5, {0.9, 0.81, 0.8, 0.5, 0.5}, 2, 1, 2},
      {0.95, {}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.min);
    req.MinSimilarity = c.min;
    ReportData d = prepareReportData(req, {}, common::SystemClock());
    EXPECT_EQ(Similarities(d), c.order);
    EXPECT_EQ(d.TotalPairs, static_cast<std::int64_t>(c.order.size()));
    EXPECT_EQ(d.HighRiskCount, c.high);
    EXPECT_EQ(d.MediumRiskCount, c.medium);
    EXPECT_EQ(d.LowRiskCount, c.low);
  }
  EXPECT_EQ(risk::Of(0.8), kRiskMedium);
  EXPECT_EQ(risk::Of(0.5), kRiskLow);
  EXPECT_EQ(risk::Of(0.81), kRiskHigh);
  // MinSimilarity is still 0.95 from the last case, so this report keeps no pair and must have an
  // identifier all the same.
  EXPECT_TRUE(prepareReportData(req, {}, common::SystemClock()).ReportID.starts_with("rpt_"));
}

TEST(ReportDataTest, StatisticsOfEmptyAndThreePairs) {
  // Without pairs the minimum is 1 while the maximum is 0; a minimum above the maximum therefore
  // means that nothing was measured.
  ReportStatistics empty = calculateExtendedStatistics({});
  EXPECT_EQ(empty.AvgSimilarity, 0);
  EXPECT_EQ(empty.MaxSimilarity, 0);
  EXPECT_EQ(empty.MinSimilarity, 1);
  EXPECT_EQ(empty.DocumentCount, 0);
  EXPECT_EQ(empty.AvgImageSimilarity, 0);

  // Each document stands in two pairs but counts once, hence 3. The text mean divides by all three
  // pairs, 0.3 / 3 = 0.1, while the property mean divides by the two pairs that have a value, (0.5
  // + 0.7) / 2 = 0.6.
  std::vector<ComparisonResult> rs = {Pair("A", "B", 0.2), Pair("A", "C", 0.6), Pair("B", "C", 0.4)};
  rs[0].ImageSimilarity = 0.9;  // the image and property means skip zeros
  rs[1].MetaSimilarity = 0.5;
  rs[2].MetaSimilarity = 0.7;
  rs[0].TextSimilarity = 0.3;
  for (auto& r : rs) r.TotalMatchWords = 10;
  ReportStatistics s = calculateExtendedStatistics(rs);
  EXPECT_EQ(s.DocumentCount, 3);
  EXPECT_DOUBLE_EQ(s.AvgSimilarity, 0.4);
  EXPECT_EQ(s.MaxSimilarity, 0.6);
  EXPECT_EQ(s.MinSimilarity, 0.2);
  EXPECT_EQ(s.TotalMatchWords, 30);
  EXPECT_DOUBLE_EQ(s.AvgTextSimilarity, 0.1);
  EXPECT_DOUBLE_EQ(s.AvgImageSimilarity, 0.9);
  EXPECT_DOUBLE_EQ(s.AvgMetaSimilarity, 0.6);
}

TEST(ReportDataTest, TextDetailsSourcesAndTenderFiltering) {
  ComparisonResult both = Pair("a", "b", 0.6);
  both.TextMatches = {Block("text one", "text uno", 0.9), Block("tender", "tender", 1, 0, true)};
  both.ParagraphMatches = {Block("para ab", "para ac", 0.73, 0), Block("para x", "para x", 0.5, 0.95, true)};
  // Has passages but no paragraph matches, so its passages must also serve as the report's
  // duplicated paragraphs.
  ComparisonResult text_only = Pair("c", "d", 0.7);
  text_only.TextMatches = {Block("only", "onl", 0.8)};

  GenerateReportRequest req;
  req.IncludeTextDetails = true;
  req.Results = {both, text_only};
  ReportData d = prepareReportData(req, {}, common::SystemClock());
  ASSERT_EQ(d.Results.size(), 2u);
  const auto& first = d.Results[0];
  ASSERT_EQ(first.TextMatches.size(), 2u);
  EXPECT_EQ(first.TextMatches[0].LeftText, "text one");
  ASSERT_EQ(first.DuplicateParagraphs.size(), 2u);
  EXPECT_EQ(first.DuplicateParagraphs[0].LeftText, "para ab");
  EXPECT_EQ(first.DuplicateParagraphs[0].Similarity, 0.73);  // paragraph similarity 0
  // A paragraph similarity that is set wins over the block's own, 0.95 over 0.5; the 0 of the
  // block before counts as not set and gives way to 0.73.
  EXPECT_EQ(first.DuplicateParagraphs[1].Similarity, 0.95);
  EXPECT_EQ(first.DuplicateParagraphs[0].LeftHighlighted,
            R"(<span class="hl-equal">para a</span><span class="hl-left-only">b</span>)");
  EXPECT_EQ(first.DuplicateParagraphs[0].RightHighlighted,
            R"(<span class="hl-equal">para a</span><span class="hl-right-only">c</span>)");
  const auto& second = d.Results[1];
  ASSERT_EQ(second.TextMatches.size(), 1u);
  ASSERT_EQ(second.DuplicateParagraphs.size(), 1u);
  EXPECT_EQ(second.DuplicateParagraphs[0].LeftText, "only");

  // Leaving out tender blocks shortens both lists by one and must not touch the pair's score,
  // which stays 0.6.
  req.FilterBiddingParagraphs = true;
  ReportData filtered = prepareReportData(req, {}, common::SystemClock());
  EXPECT_EQ(filtered.Results[0].TextMatches.size(), 1u);
  EXPECT_EQ(filtered.Results[0].DuplicateParagraphs.size(), 1u);
  EXPECT_EQ(filtered.Results[0].Similarity, 0.6);

  req.IncludeTextDetails = false;
  ReportData plain = prepareReportData(req, {}, common::SystemClock());
  EXPECT_TRUE(plain.Results[0].TextMatches.empty());
  EXPECT_TRUE(plain.Results[0].DuplicateParagraphs.empty());
}

TEST(ReportDataTest, TenderAndPropertySummaries) {
  ComparisonResult filtered = Pair("a", "b", 0.3);
  filtered.BiddingFilterEnabled = true;
  filtered.OriginalSimilarity = 0.85;
  filtered.BiddingFilteredMatchWords = 40;
  filtered.BiddingFilteredBlocks = 2;
  filtered.MetadataAnomaly = true;
  ComparisonResult other = Pair("a", "c", 0.5);
  other.BiddingFilteredMatchWords = 99;  // not counted: its filter did not run
  other.MetadataResult = std::make_shared<check::MetadataCheckResult>();
  other.MetadataResult->Matches.push_back({"author", std::string("张三"), std::string("张三"), true, 1, 0.2, "完全一致"});

  GenerateReportRequest req;
  req.Results = {filtered, other};
  ReportData off = prepareReportData(req, {}, common::SystemClock());
  EXPECT_FALSE(off.BiddingFilterEnabled);
  EXPECT_FALSE(off.MetadataCheckEnabled);
  EXPECT_EQ(off.OriginalAvgSimilarity, 0);
  EXPECT_EQ(off.BiddingFilteredTotalWords, 40);  // the sums ignore the switches
  EXPECT_EQ(off.BiddingFilteredTotalBlocks, 2);
  EXPECT_EQ(off.MetadataAnomalyCount, 1);
  EXPECT_TRUE(off.Results[1].MetadataMatches.empty());

  req.IncludeBiddingStats = true;
  req.IncludeMetadataDetails = true;
  ReportData on = prepareReportData(req, {}, common::SystemClock());
  EXPECT_TRUE(on.BiddingFilterEnabled);
  // Only the pair whose filter ran enters the two averages: 0.85 before and 0.3 after, not the 0.4
  // that the mean of both pairs would give.
  EXPECT_EQ(on.OriginalAvgSimilarity, 0.85);
  EXPECT_EQ(on.FilteredAvgSimilarity, 0.3);
  EXPECT_TRUE(on.MetadataCheckEnabled);
  ASSERT_EQ(on.Results[1].MetadataMatches.size(), 1u);
  EXPECT_EQ(on.Results[1].MetadataMatches[0].Value1, "张三");
  EXPECT_EQ(on.Results[1].MetadataMatches[0].Weight, 0.2);

  // The tender summary needs a kept result whose filter ran.
  req.Results = {other};
  EXPECT_FALSE(prepareReportData(req, {}, common::SystemClock()).BiddingFilterEnabled);
}

TEST(ReportDataTest, AttributeValueTexts) {
  struct Case {
    check::MetadataValue value;
    std::string text;
  } cases[] = {
      {std::monostate{}, ""},
      {common::Time(), ""},
      {common::Time::FromUnix(1700000000, 0, 8 * 3600), "2023-11-15 06:13:20"},
      {std::string("<b>x</b>"), "<b>x</b>"},
      {std::int64_t{-42}, "-42"},
  };
  // An unset value and a zero time both give empty text. A time is written in its own offset:
  // 1700000000 is 22:13:20 UTC on 14 November 2023, and eight hours more make it 06:13:20 the next
  // day. Markup passes through as it is, because escaping belongs to the page writer.
  for (const Case& c : cases) EXPECT_EQ(formatAttributeValue(c.value), c.text);
}

std::string PngOf(int w, int h) {
  codec::Picture p = codec::NewPicture(w, h);
  for (auto& b : p.pixels) b = 200;
  auto png = codec::EncodePng(p);
  EXPECT_TRUE(png.has_value());
  return png ? *png : std::string();
}

// A PNG whose header announces a huge picture, with a valid header checksum.
std::string PngBomb() {
  // Starts from a real 4 by 4 picture and rewrites its header alone, so that the announced size,
  // 3.6 billion pixels, is what the thumbnail maker has to refuse.
  std::string png = PngOf(4, 4);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xff);
  };
  put32(16, 60000);  // IHDR width
  put32(20, 60000);  // IHDR height
  // A PNG checksum covers the chunk's type and data but not its length: 4 bytes of type from
  // offset 12 and 13 bytes of header make 17, and the sum is stored behind them at 29. Left stale,
  // it could get the file refused before its size was looked at.
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17);
  put32(29, static_cast<std::uint32_t>(crc));
  return png;
}

TEST(ReportDataTest, ThumbnailSizes) {
  struct Case {
    int w, h, tw, th;
  } cases[] = {{1000, 333, 200, 66}, {300, 400, 150, 200}, {300, 300, 200, 200}, {150, 100, 150, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
    // The longer side comes down to 200 and the other follows, rounded down: 333 * 200 / 1000 =
    // 66.6 gives 66. A picture already within the limit, 150 by 100, is not enlarged.
    auto t = reportGenerateThumbnail(PngOf(c.w, c.h), "png", kThumbnailMaxSide);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->width, c.tw);
    EXPECT_EQ(t->height, c.th);
    auto decoded = codec::DecodeConfig(t->bytes);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, c.tw);
    EXPECT_EQ(decoded->height, c.th);
  }
  EXPECT_FALSE(reportGenerateThumbnail("not a picture", "png", 200).has_value());
  // A header far past the pixel limit is refused before any pixel memory is taken.
  EXPECT_FALSE(reportGenerateThumbnail(PngBomb(), "png", 200).has_value());
}

class ReportImageTest : public testing::ReportTempDirTest {};

TEST_F(ReportImageTest, DataUrlsFromDocumentsAndStoredFiles) {
  const std::string png = PngOf(300, 100);
  const auto crypto = storage::InitImageCrypto("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const auto other = storage::InitImageCrypto("ff0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  // Stored pictures are found by document and picture identifier, "R" and "img9" here. The tests
  // below pass no pictures for the right document, so its side can be filled from this folder
  // alone.
  ASSERT_TRUE(common::WriteFile(dir_ + "/R_img9.dat", crypto->EncryptImage(png).value()).has_value());
  ASSERT_TRUE(common::WriteFile(dir_ + "/R_junk.dat", "garbage").has_value());
  const StoredImageFolder stored{&common::SystemEnv(), dir_, crypto};

  std::vector<document::Image> left = {{"img1", 1, {}, "", "", "png"}, {"img1", 1, {}, "", png, "jpg"},
                                       {"img2", 1, {}, "", png, "JPG"}};
  struct Case {
    std::string left_id, right_id, right_format;
    StoredImageFolder images;
    std::string left_thumb_mime, left_full_mime, right_thumb_mime, right_full_mime;
  } cases[] = {
      // The later image with the same identifier wins; "jpg" makes a JPEG thumbnail.
      {"img1", "img9", "png", stored, "image/jpeg", "image/jpeg", "image/png", "image/png"},
      // Capitals are no JPEG: PNG for both.
      {"img2", "img9", "gif", stored, "image/png", "image/png", "image/png", "image/gif"},
      // Without a data folder only the documents' own bytes count.
      {"img1", "img9", "png", {}, "image/jpeg", "image/jpeg", "", ""},
      // Undecodable stored bytes keep the full picture but get no thumbnail.
      {"img1", "junk", "png", stored, "image/jpeg", "image/jpeg", "", "image/png"},
      {"missing", "missing", "png", stored, "", "", "", ""},
      // Another store's key opens nothing: the file stays sealed and gets no thumbnail.
      {"img1", "img9", "png", {&common::SystemEnv(), dir_, other}, "image/jpeg", "image/jpeg", "", "image/png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left_id + " " + c.right_id + " " + c.images.dir);
    imagecheck::ImageMatch m{"L", c.left_id, 3, "png", "R", c.right_id, 5, c.right_format, 4, 0.92};
    ReportThumbnails thumbnails;
    ImageMatchDetail d = buildImageMatchDetail(left, {}, c.images, m, thumbnails);
    // Cuts out what stands between "data:", five characters, and the semicolon; for a PNG the
    // semicolon is at 14, which leaves the 9 characters of image/png.
    auto mime = [](const std::string& url) {
      return url.empty() ? std::string() : url.substr(5, url.find(';') - 5);
    };
    EXPECT_EQ(mime(d.LeftImageData), c.left_thumb_mime);
    EXPECT_EQ(mime(d.LeftOriginalData), c.left_full_mime);
    EXPECT_EQ(mime(d.RightImageData), c.right_thumb_mime);
    EXPECT_EQ(mime(d.RightOriginalData), c.right_full_mime);
    EXPECT_EQ(d.LeftPage, 3);
    EXPECT_EQ(d.RightPage, 5);
    EXPECT_EQ(d.Similarity, 0.92);
    if (!c.left_thumb_mime.empty()) {
      EXPECT_EQ(d.LeftWidth, 200);
      EXPECT_EQ(d.LeftHeight, 66);
    }
  }
  ReportThumbnails thumbnails;
  // The stored file is encrypted, yet the full picture must come back byte for byte: opened, but
  // not encoded anew.
  ImageMatchDetail full =
      buildImageMatchDetail(left, {}, stored, {"L", "img1", 1, "png", "R", "img9", 1, "png", 0, 1}, thumbnails);
  EXPECT_EQ(full.RightOriginalData, makeDataURL("image/png", png));
}

}  // namespace
}  // namespace veltrane::service
