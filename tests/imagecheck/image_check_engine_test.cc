/*
 * Exercises the comparison engine from import to match list, and the hash index that holds its
 * entries. Generated pictures are encoded and imported; an accepted one becomes an entry under the
 * key document ID, underscore, picture ID, and comparisons work from those entries. Where a test
 * needs exact hashes or digests, it puts hand-made entries straight into the index, which bypasses
 * decoding, hashing and the size limits. Engines and indexes are local to their tests, so no
 * entries pass between them; the logger is shared, so the test that changes its level puts it
 * back.
 */
#include "imagecheck/image_check_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "common/hash.h"
#include "imagecheck/picture_ops.h"
#include "log/logger.h"
#include "testing/pictures.h"

namespace veltrane::imagecheck {
namespace {

using codec::Picture;
using document::Image;
using veltrane::testing::Img;
using veltrane::testing::PngOf;
using veltrane::testing::Textured;

// A valid PNG whose header announces another size; no pixels of that size exist.
std::string PngClaiming(std::uint32_t w, std::uint32_t h) {
  // The 4x4 picture supplies a well-formed file with header fields at fixed offsets: signature,
  // then length and type of the header chunk, then width at 16 and height at 20.
  std::string png = PngOf(Textured(4, 4, 1));
  auto put = [&png](std::size_t at, std::uint32_t v) {
    // High byte first: 60000 is 0x0000EA60, so i = 0 and 1 write 00, i = 2 writes EA and i = 3
    // writes 60.
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  put(16, w);
  put(20, h);
  // The chunk's checksum covers its type and its 13 data bytes, offsets 12 to 28, so it is
  // computed after both sizes are in place. With the old checksum a decoder could refuse the file
  // as damaged, and the case would no longer be about size.
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 12; i < 29; ++i) {
    crc ^= static_cast<unsigned char>(png[i]);
    // One bit of a reflected CRC-32: 0u - (crc & 1u) is all ones when the low bit is set and zero
    // otherwise, so the polynomial is applied only in the first case.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  put(29, ~crc);
  return png;
}

// The digest is empty unless a test passes one, which leaves the pair to be decided by its hashes.
ImageHashEntry Entry(std::string doc, std::string id, ImageHash hash, std::string md5 = "") {
  ImageHashEntry e;
  e.DocID = doc;
  e.OrigID = id;
  e.ImageID = doc + "_" + id;
  e.PageNo = 3;
  e.Format = "jpeg";
  e.Hash = std::move(hash);
  e.MD5 = std::move(md5);
  return e;
}

TEST(ImageCheckEngineTest, DefaultsAreThoseOfTheSettingsTable) {
  const ImageCheckConfig c = DefaultImageCheckConfig();
  EXPECT_EQ(c.SimilarityThreshold, 0.8);
  EXPECT_EQ(c.HashType, "all");
  EXPECT_EQ(c.MinImageSize, 100);
  EXPECT_EQ(c.MaxImageSize, 4096);
  EXPECT_TRUE(c.UseProjectionConfirm);
  EXPECT_EQ(c.ProjectionCandidate, 0.55);
  EXPECT_EQ(c.ProjectionThreshold, 0.9);
  EXPECT_EQ(NewImageCheckEngine(c).GetIndexSize(), 0);
}

TEST(ImageCheckEngineTest, SizeLimitsAreInclusive) {
  struct Case {
    const char* name;
    std::string data;
    bool indexed;
  };
  // One side outside 100 to 4096 is enough to be left out: 99x500 fails on width, 500x99 on
  // height, while 4096x100 sits on both limits at once. The last case announces pixels worth 14.4
  // GB at four bytes each but carries data for 4x4 only. It could not be decoded, so the success
  // expected below means that its size was judged from the header.
  const Case cases[] = {
      {"99x500", PngOf(Textured(99, 500, 1)), false},
      {"500x99", PngOf(Textured(500, 99, 1)), false},
      {"100x100", PngOf(Textured(100, 100, 1)), true},
      {"4096x100", PngOf(Textured(4096, 100, 1)), true},
      {"4097x10", PngOf(Textured(4097, 10, 1)), false},
      {"4097x200", PngOf(Textured(4097, 200, 1)), false},
      {"header 60000x60000", PngClaiming(60000, 60000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageCheckEngine engine = NewImageCheckEngine(DefaultImageCheckConfig());
    // A picture outside the limits is no error: the call succeeds and the index does not grow.
    EXPECT_TRUE(engine.AddImage("d", Img("i", c.data)).has_value());
    // Has to come before the second import, which adds the same picture under document e and would
    // raise the count to 2.
    EXPECT_EQ(engine.GetIndexSize(), c.indexed ? 1 : 0);
    int calls = 0;
    // A picture left out for its size still reports its progress, unlike one that cannot be
    // decoded.
    EXPECT_TRUE(engine.AddImages("e", {Img("i", c.data)}, [&](int, int) { ++calls; }).has_value());
    EXPECT_EQ(calls, 1);
  }
  // The same rule with other limits, both ends.
  ImageCheckConfig small = DefaultImageCheckConfig();
  small.MinImageSize = 10;
  small.MaxImageSize = 40;
  ImageCheckEngine engine = NewImageCheckEngine(small);
  // Only 10x10 and 40x40 lie within 10 to 40; 41 is too much as width and as height. The size
  // serves as picture ID, so the two that get in can be asked for by key.
  const std::pair<int, int> sizes[] = {{9, 20}, {10, 10}, {40, 40}, {41, 20}, {20, 41}};
  for (auto [w, h] : sizes)
    ASSERT_TRUE(engine.AddImage(
        "d", Img(std::to_string(w) + "x" + std::to_string(h), PngOf(Textured(w, h, 2)))));
  EXPECT_EQ(engine.GetIndexSize(), 2);
  EXPECT_NE(engine.Index->Get("d_10x10"), nullptr);
  EXPECT_NE(engine.Index->Get("d_40x40"), nullptr);
}

TEST(ImageCheckEngineTest, UndecodablePicturesAreLeftOutAndSkipTheirProgress) {
  ImageCheckEngine engine = NewImageCheckEngine(DefaultImageCheckConfig());
  const std::vector<Image> images = {Img("a", PngOf(Textured(120, 120, 1))),
                                     Img("b", "not a picture", 2, "emf"),
                                     Img("c", PngOf(Textured(150, 110, 2)), 3)};
  // Alone, a picture that cannot be decoded is an error; in the batch below the same picture drops
  // out and the batch still succeeds.
  EXPECT_FALSE(engine.AddImage("x", images[1]).has_value());
  std::vector<std::pair<int, int>> calls;
  EXPECT_TRUE(engine.AddImages("doc", images,
                               [&](int done, int total) { calls.emplace_back(done, total); }));
  // The first number is the place in the list, not the count of indexed pictures: a reports 1, b
  // nothing, c 3. A progress display has to cope with such jumps.
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{1, 3}, {3, 3}}));
  EXPECT_EQ(engine.GetIndexSize(), 2);
  EXPECT_TRUE(engine.AddImages("other", images).has_value());  // no progress function at all
  const auto entries = engine.Index->GetByDocID("doc");
  ASSERT_EQ(entries.size(), 2u);
  // The document's list has no gap for b, so c stands at position 1.
  EXPECT_EQ(entries[0]->ImageID, "doc_a");
  EXPECT_EQ(entries[0]->OrigID, "a");
  EXPECT_EQ(entries[1]->PageNo, 3);
  EXPECT_EQ(entries[1]->Width, 150);
  EXPECT_EQ(entries[1]->Height, 110);
  // The digest is taken over the encoded bytes, not the decoded pixels, so the same picture saved
  // in another format gets a different one.
  EXPECT_EQ(entries[1]->MD5, common::Md5Hex(images[2].Data));
  EXPECT_EQ(entries[1]->MD5.size(), 32u);
}

TEST(ImageCheckEngineTest, ByteIdenticalPicturesMatchWhateverTheirHashes) {
  ImageCheckEngine engine = NewImageCheckEngine(DefaultImageCheckConfig());
  ImageHash a, b;
  b.PHash = b.AHash = b.DHash = b.WHash = ~std::uint64_t{0};  // nothing in common
  engine.Index->Add(Entry("L", "p", a, "0123456789abcdef0123456789abcdef"));
  engine.Index->Add(Entry("R", "q", b, "0123456789abcdef0123456789abcdef"));
  // Has the hashes of q but no digest, so only its hashes could make it match, and they do not.
  engine.Index->Add(Entry("R", "r", b, ""));
  const ImageCheckResult r = engine.CheckByDocIDs("L", "R");
  ASSERT_EQ(r.TotalMatches, 1);
  EXPECT_EQ(r.MatchImages[0].Similarity, 1);
  // Reported as 0 although the perceptual hashes differ in all 64 bits: once the digests agree,
  // the hashes have no say in the result.
  EXPECT_EQ(r.MatchImages[0].HashDistance, 0);
  EXPECT_EQ(r.MatchImages[0].RightImageID, "q");
  // Taken over the accepted matches only, so the unmatched r does not lower it.
  EXPECT_EQ(r.Similarity, 1);
}

TEST(ImageCheckEngineTest, EveryAcceptedPairCounts) {
  ImageCheckEngine engine = NewImageCheckEngine(DefaultImageCheckConfig());
  const std::string logo = PngOf(Textured(160, 120, 9));
  ASSERT_TRUE(engine.AddImages("A", {Img("a1", logo, 1), Img("a2", logo, 2), Img("a3", logo, 5)}));
  // b2 is labelled jpeg though its bytes are PNG. The match repeats the label that came with the
  // picture and does not report what was decoded.
  ASSERT_TRUE(engine.AddImages("B", {Img("b1", logo, 4), Img("b2", logo, 7, "jpeg")}));
  const ImageCheckResult r = engine.CheckByDocIDs("A", "B");
  // 3 x 2 pairs, as a picture may match several others. They come as a1/b1, a1/b2, a2/b1 and so
  // on, which makes a3/b2 the last.
  ASSERT_EQ(r.TotalMatches, 6);
  EXPECT_EQ(r.Similarity, 1);
  const ImageMatch& last = r.MatchImages.back();
  EXPECT_EQ(last.LeftDocID, "A");
  EXPECT_EQ(last.LeftImageID, "a3");
  EXPECT_EQ(last.LeftPageNo, 5);
  EXPECT_EQ(last.RightDocID, "B");
  EXPECT_EQ(last.RightImageID, "b2");
  EXPECT_EQ(last.RightPageNo, 7);
  EXPECT_EQ(last.RightFormat, "jpeg");
  EXPECT_EQ(r.MatchImages[1].RightImageID, "b2");  // left order outside, right order inside
}

TEST(ImageCheckEngineTest, DocumentsWithoutIndexedPicturesGiveNothing) {
  ImageCheckEngine engine = NewImageCheckEngine(DefaultImageCheckConfig());
  // 50x50 is under the minimum of 100, so this import succeeds without leaving an entry. The
  // document must then behave like one that was never imported.
  ASSERT_TRUE(engine.AddImages("small", {Img("s", PngOf(Textured(50, 50, 1)))}));
  ASSERT_TRUE(engine.AddImages("big", {Img("b", PngOf(Textured(200, 200, 1)))}));
  for (const char* other : {"small", "never-seen"}) {
    const ImageCheckResult r = engine.CheckByDocIDs("big", other);
    EXPECT_EQ(r.Similarity, 0);
    EXPECT_EQ(r.TotalMatches, 0);
    EXPECT_TRUE(r.MatchImages.empty());
  }
}

// Profiles whose row correlation is 1 and whose column correlation is `col`.
void SetProfiles(ImageHash& a, ImageHash& b, double col) {
  std::vector<double> x(32), y(32);
  // Sums of squares, used below to bring y to the length of x. Both profiles have mean 0, y
  // because the distances from 15.5 average 8, so their correlation is simply the cosine of the
  // angle between them.
  double nx = 0, ny = 0;
  for (int i = 0; i < 32; ++i) {
    x[static_cast<std::size_t>(i)] = i - 15.5;                // odd around the middle
    y[static_cast<std::size_t>(i)] = std::abs(i - 15.5) - 8;  // even around it: orthogonal to x
    nx += x[static_cast<std::size_t>(i)] * x[static_cast<std::size_t>(i)];
    ny += y[static_cast<std::size_t>(i)] * y[static_cast<std::size_t>(i)];
  }
  // A part along x plus a part at right angles to it. With nx = 2728 and ny = 680 the factor
  // sqrt(nx / ny) is about 2.003 and makes y as long as x; the squares of the two weights add up
  // to 1, so mixed is as long as x too and correlates with it by col. For 0.84 the weights are
  // 0.84 and about 0.543.
  std::vector<double> mixed(32);
  for (std::size_t i = 0; i < 32; ++i)
    mixed[i] = col * x[i] + std::sqrt(1 - col * col) * y[i] * std::sqrt(nx / ny);
  a.RowProfile = b.RowProfile = x;
  a.ColProfile = x;
  b.ColProfile = mixed;
}

// Hash similarity falls into three zones: from 0.8 a pair matches outright, below 0.55 it is
// dropped, and in between the profiles decide, needing 0.9. 19 bits give 1 - 19/64 = 0.703, so
// projection 0.92 accepts and 0.85 rejects. 32 bits give 0.5, where even projection 1 does not
// help; 12 bits give 0.8125, where projection 0 does no harm.
TEST(ImageCheckEngineTest, ProjectionSecondOpinionForDoubtfulPairs) {
  struct Case {
    const char* name;
    int differing_bits;  // of the perceptual hashes: similarity 1 - bits / 64
    double col_correlation;
    bool projection_on;
    bool match;
  };
  const Case cases[] = {
      {"0.70 with projection 0.92", 19, 0.84, true, true},
      {"0.70 with projection 0.85", 19, 0.70, true, false},
      {"0.70 with the switch off", 19, 0.84, false, false},
      {"0.50 below the candidate level", 32, 1.0, true, false},
      {"0.81 above the threshold", 12, -1.0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageCheckConfig config = DefaultImageCheckConfig();
    // With one hash in use the similarity follows from the bit count alone; under the default the
    // other hashes would count as well.
    config.HashType = "phash";
    config.UseProjectionConfirm = c.projection_on;
    ImageCheckEngine engine = NewImageCheckEngine(config);
    ImageHash a, b;
    // Sets the lowest differing_bits bits, 0x7FFFF for 19, against zero on the other side. The
    // count must stay under 64, since a shift by the full width is undefined.
    b.PHash = (std::uint64_t{1} << c.differing_bits) - 1;
    SetProfiles(a, b, c.col_correlation);
    EXPECT_NEAR(a.ProjectionSimilarity(b), 0.5 + 0.5 * c.col_correlation, 1e-9);
    engine.Index->Add(Entry("L", "p", a));
    engine.Index->Add(Entry("R", "q", b));
    const ImageCheckResult r = engine.CheckByDocIDs("L", "R");
    ASSERT_EQ(r.TotalMatches, c.match ? 1 : 0);
    if (c.match) {
      // The profiles decide only whether the pair is accepted. A pair they rescue is listed with
      // its 0.703, so a match can carry a similarity below the threshold.
      EXPECT_DOUBLE_EQ(r.MatchImages[0].Similarity,
                       1 - c.differing_bits / 64.0);  // the hash similarity
      EXPECT_EQ(r.MatchImages[0].HashDistance, c.differing_bits);
    }
  }
}

TEST(ImageCheckEngineTest, CopiesMatchAndUnrelatedPicturesDoNot) {
  ImageCheckEngine engine = NewImageCheckEngine(DefaultImageCheckConfig());
  const Picture photo = Textured(400, 300, 21);
  ASSERT_TRUE(engine.AddImage("orig", Img("photo", PngOf(photo))));
  struct Case {
    const char* name;
    std::string data;
  };
  const Case copies[] = {
      {"resized", PngOf(ResizeLanczos(photo, 240, 180))},
      {"recompressed", codec::EncodeJpeg(photo, 70).value()},
      {"cropped", PngOf(CropImage(photo, 20, 15, 380, 285))},
      {"cropped on one side", PngOf(CropImage(photo, 40, 0, 400, 300))},
      {"enlarged", PngOf(ResizeLanczos(photo, 800, 600))},
  };
  for (const Case& c : copies) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(engine.AddImage(c.name, Img("copy", c.data)));
    // Only the two named documents are compared, so copies left in the index by earlier rounds do
    // not count.
    const ImageCheckResult r = engine.CheckByDocIDs("orig", c.name);
    ASSERT_EQ(r.TotalMatches, 1);
    // Differing digests show that the hashes made the match, not the shortcut for identical bytes.
    EXPECT_NE(engine.Index->Get(std::string(c.name) + "_copy")->MD5,
              engine.Index->Get("orig_photo")->MD5);
  }
  // Same generator and same size, only another seed, so nothing but the content can tell these
  // from the photo.
  for (std::uint32_t seed = 100; seed < 110; ++seed) {
    const std::string doc = "unrelated" + std::to_string(seed);
    ASSERT_TRUE(engine.AddImage(doc, Img("other", PngOf(Textured(400, 300, seed)))));
    EXPECT_EQ(engine.CheckByDocIDs("orig", doc).TotalMatches, 0) << seed;
  }
}

TEST(ImageCheckEngineTest, TurnedCopiesAreRecognisedThroughTheTurnedHashes) {
  const Picture photo = Textured(400, 300, 21);
  ImageHash original;
  ASSERT_TRUE(original.Calculate(photo));
  Picture turned = photo;
  for (int quarter = 1; quarter <= 3; ++quarter) {
    SCOPED_TRACE(quarter);
    // Turns the result of the round before, giving 90, 180 and 270 degrees in order.
    turned = Rotate90Clockwise(turned);
    ImageHash copy;
    ASSERT_TRUE(copy.Calculate(turned));
    // The plain hashes take a turned copy for another picture; the rotation similarity finds the
    // pairing of turned hashes that lines the two up.
    EXPECT_LT(original.Similarity(copy), 0.7);
    EXPECT_GE(original.RotationSimilarity(copy), 0.95);
    // With the turn found, the enhanced similarity is at least 0.6 + 0.4 * block similarity.
    EXPECT_GE(original.EnhancedSimilarity(copy), 0.6 * original.RotationSimilarity(copy) +
                                                     0.4 * original.BlockSimilarity(copy) - 1e-12);
    // Rotation similarity 0.95 brings 0.57, so the blocks have to bring another 0.21, which takes
    // a block similarity of about 0.53.
    EXPECT_GT(original.EnhancedSimilarity(copy), 0.78);
  }
}

TEST(ImageCheckEngineTest, PerComparisonSettingsLeaveTheSharedEngineUnchanged) {
  ImageCheckEngine shared = NewImageCheckEngine(DefaultImageCheckConfig());
  const Picture photo = Textured(400, 300, 21);
  ASSERT_TRUE(shared.AddImage("A", Img("p", PngOf(photo))));
  ImageCheckConfig strict = DefaultImageCheckConfig();
  // One differing bit of 64 already gives 0.984, so at 0.99 the perceptual hashes would have to be
  // equal.
  strict.SimilarityThreshold = 0.99;
  strict.UseProjectionConfirm = false;
  // The crop below is the same picture to the details (about 0.99); its perceptual hash alone
  // is far from that.
  strict.HashType = "phash";
  ImageCheckEngine copy = shared.WithConfig(strict);
  // The copy adds to the one index that the shared engine reads.
  ASSERT_TRUE(copy.AddImage("B", Img("q", PngOf(CropImage(photo, 20, 15, 380, 285)))));
  EXPECT_EQ(shared.GetIndexSize(), 2);
  EXPECT_EQ(shared.Index, copy.Index);

  EXPECT_EQ(shared.CheckByDocIDs("A", "B").TotalMatches, 1);
  // Settings passed here hold for this call only; the comparison is repeated with the engine's own
  // settings at the end to show that nothing stuck.
  EXPECT_EQ(shared.CheckByDocIDs("A", "B", strict).TotalMatches, 0);
  EXPECT_EQ(copy.CheckByDocIDs("A", "B").TotalMatches, 0);
  EXPECT_EQ(shared.Config.SimilarityThreshold, 0.8);
  EXPECT_TRUE(shared.Config.UseProjectionConfirm);
  EXPECT_EQ(shared.CheckByDocIDs("A", "B").TotalMatches, 1);
}

TEST(ImageCheckEngineTest, OtherComparisonModes) {
  ImageCheckEngine engine = NewImageCheckEngine(DefaultImageCheckConfig());
  const std::string photo = PngOf(Textured(200, 150, 8));
  const std::string other = PngOf(Textured(200, 150, 77));
  ASSERT_TRUE(engine.AddImages("A", {Img("x", photo)}));
  ASSERT_TRUE(engine.AddImages("B", {Img("y", photo, 2), Img("z", other, 3)}));

  // Check looks pictures up under their ID as a key; a picture not found is passed over.
  const ImageCheckResult r = engine.Check("left", {Img("A_x", ""), Img("missing", "")}, "right",
                                          {Img("B_y", "", 9, "gif"), Img("B_z", "")});
  ASSERT_EQ(r.TotalMatches, 1);
  // Document names come from the call, page and format from the pictures passed in. The entry for
  // y was imported with page 2, yet 9 and gif come back.
  EXPECT_EQ(r.MatchImages[0].LeftDocID, "left");
  EXPECT_EQ(r.MatchImages[0].RightImageID, "B_y");
  EXPECT_EQ(r.MatchImages[0].RightPageNo, 9);
  EXPECT_EQ(r.MatchImages[0].RightFormat, "gif");
  EXPECT_EQ(engine.CheckOneToMany("l", Img("A_x", ""), "r", {Img("B_y", "")}).TotalMatches, 1);
  EXPECT_EQ(engine.CheckManyToMany("l", {Img("A_x", "")}, "r", {Img("B_z", "")}).TotalMatches, 0);

  // One to one: from the index or from the bytes, no digest shortcut and no threshold.
  auto same = engine.CheckOneToOne(Img("A_x", ""), Img("free", photo));
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->Similarity, 1);
  EXPECT_EQ(same->LeftDocID, "");
  auto apart = engine.CheckOneToOne(Img("A_x", ""), Img("B_z", ""));
  ASSERT_TRUE(apart.has_value());
  // A low score is still an answer; no value comes back only when a picture has neither an entry
  // nor bytes that decode.
  EXPECT_LT(apart->Similarity, 0.8);
  EXPECT_FALSE(engine.CheckOneToOne(Img("A_x", ""), Img("bad", "garbage")).has_value());

  // Similar pictures anywhere in the index, the asking entry left out.
  EXPECT_TRUE(engine.FindSimilarImages(Img("unknown", ""), 0.5).empty());
  const auto found = engine.FindSimilarImages(Img("A_x", "", 4), 0.95);
  ASSERT_EQ(found.size(), 1u);
  // The left side repeats the question, with the key as ID. The right side comes from the entry
  // and carries its own ID y, not the key B_y.
  EXPECT_EQ(found[0].LeftImageID, "A_x");
  EXPECT_EQ(found[0].LeftPageNo, 4);
  EXPECT_EQ(found[0].RightDocID, "B");
  EXPECT_EQ(found[0].RightImageID, "y");
  // Threshold 0 lets every entry through: three in the index, less the asking one.
  EXPECT_EQ(engine.FindSimilarImages(Img("A_x", ""), 0.0).size(), 2u);

  engine.Clear();
  EXPECT_EQ(engine.GetIndexSize(), 0);
}

TEST(ImageCheckEngineTest, LogsItsStepsAsDebugEntries) {
  auto logger = log::GetLogger();
  const log::LogLevel level = logger->GetLevel();
  logger->SetLevel(log::LogLevel::Debug);
  // Older messages could otherwise satisfy the checks below.
  logger->ClearEntries();
  ImageCheckEngine engine = NewImageCheckEngine(DefaultImageCheckConfig());
  const std::string photo = PngOf(Textured(120, 120, 3));
  (void)engine.AddImages(
      "d1", {Img("a", photo), Img("b", "junk", 1, "emf"), Img("c", PngOf(Textured(20, 20, 1)))});
  (void)engine.AddImages("d2", {Img("a", photo)});
  (void)engine.CheckByDocIDs("d1", "d2");
  std::vector<std::string> messages;
  for (const log::LogEntry& e : logger->GetRecentEntries(0)) messages.push_back(e.Message);
  logger->SetLevel(level);
  // Compares whole messages, so a change of wording, field order or number of decimals in the
  // engine fails this test.
  auto has = [&](const std::string& text) {
    return std::find(messages.begin(), messages.end(), text) != messages.end();
  };
  // b cannot be decoded and c, at 20x20, is too small; both go into the one count of skipped
  // pictures.
  EXPECT_TRUE(
      has("[IMAGE] AddImages完成: docID=d1, totalImages=3, indexedImages=1, skippedImages=2"));
  EXPECT_TRUE(has("[IMAGE] 图片太小被跳过: docID=d1, imageID=c, size=20x20, minSize=100"));
  EXPECT_TRUE(has("[IMAGE] 图片已添加到索引: docID=d2, imageID=a, uniqueID=d2_a, size=120x120"));
  EXPECT_TRUE(has("[IMAGE] MD5预筛选命中(精确重复): d1_a vs d2_a"));
  EXPECT_TRUE(has("[IMAGE] 图片比对: a(d1) vs a(d2), similarity=1.0000, threshold=0.80"));
  EXPECT_TRUE(has("[IMAGE] CheckByDocIDs结果: matches=1, avgSimilarity=1.0000"));
  // Only the start is compared: dataSize is the 4 bytes of junk, and the error text after it is
  // left open.
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
    return m.starts_with(
        "[IMAGE] 图片解码失败: docID=d1, imageID=b, format=emf, dataSize=4, error=");
  }));
}

TEST(ImageCheckEngineTest, ImportsAndComparisonsRunTogether) {
  ImageCheckEngine engine = NewImageCheckEngine(DefaultImageCheckConfig());
  const std::string photo = PngOf(Textured(128, 128, 5));
  ASSERT_TRUE(engine.AddImages("base", {Img("p", photo)}));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while threads run. engine and photo are
    // captured by reference, which holds as all threads are joined before the test ends.
    threads.emplace_back([&engine, &photo, t] {
      for (int i = 0; i < 5; ++i)
        (void)engine.AddImages("doc" + std::to_string(t * 10 + i), {Img("p", photo)});
    });
    threads.emplace_back([&engine, t] {
      ImageCheckEngine own = engine.WithConfig(DefaultImageCheckConfig());
      for (int i = 0; i < 50; ++i) {
        const ImageCheckResult r =
            own.CheckByDocIDs("base", "doc" + std::to_string(t * 10 + i % 5));
        // The document may or may not have been imported yet, so 0 and 1 are both right.
        EXPECT_LE(r.TotalMatches, 1);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // base and 4 x 5 imported documents; doc34 is the last one of the fourth writer.
  EXPECT_EQ(engine.GetIndexSize(), 21);
  EXPECT_EQ(engine.CheckByDocIDs("base", "doc34").TotalMatches, 1);
}

TEST(ImageHashIndexTest, KeepsEntriesByKeyAndByDocument) {
  auto index = NewImageHashIndex();
  EXPECT_TRUE(index->GetByDocID("none").empty());
  EXPECT_FALSE(index->Remove("none_1"));
  EXPECT_EQ(index->RemoveByDocID("none"), 0);
  EXPECT_EQ(index->GetImageCountByDocID("none"), 0);

  index->Add(Entry("A", "1", {}));
  index->Add(Entry("A", "2", {}));
  index->Add(Entry("B", "1", {}));
  index->Add(Entry("A", "1", {}));  // the same key again: replaced, listed twice
  // Size counts keys, and four additions made three. The document's list counts additions, so A
  // has three pictures under two keys.
  EXPECT_EQ(index->Size(), 3);
  EXPECT_EQ(index->DocCount(), 2);
  EXPECT_EQ(index->GetImageCountByDocID("A"), 3);
  auto a = index->GetByDocID("A");
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0]->ImageID, "A_1");
  EXPECT_EQ(a[1]->ImageID, "A_2");
  EXPECT_EQ(a[2]->ImageID, "A_1");
  // Sorted so that the test does not depend on the order in which the index names its documents.
  auto ids = index->GetDocIDs();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(index->GetAll().size(), 3u);
  ASSERT_NE(index->Get("B_1"), nullptr);
  EXPECT_EQ(index->Get("B_2"), nullptr);

  EXPECT_TRUE(index->Remove("A_1"));  // every occurrence leaves the document's list
  EXPECT_EQ(index->GetImageCountByDocID("A"), 1);
  EXPECT_TRUE(index->Remove("A_2"));  // the emptied list goes
  EXPECT_EQ(index->DocCount(), 1);
  EXPECT_EQ(a[0]->ImageID, "A_1");  // lists handed out stay valid

  index->Add(Entry("C", "1", {}));
  index->Add(Entry("C", "2", {}));
  EXPECT_EQ(index->RemoveByDocID("C"), 2);
  EXPECT_EQ(index->DocCount(), 1);
  index->Clear();
  EXPECT_EQ(index->Size(), 0);
  EXPECT_EQ(index->DocCount(), 0);
}

}  // namespace
}  // namespace veltrane::imagecheck
