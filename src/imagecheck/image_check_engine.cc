/*
 * Finds duplicate or similar pictures by comparing hashes kept in an index. AddImage turns encoded
 * bytes into an entry: header check, decode, size rules, hashes, MD5, then the index. The checks
 * on whole documents read those entries and send each pair through a similarity score and then
 * isSimilar, which makes the final decision. Config steers both halves, and the Index is held by
 * shared pointer, so a change made through one holder is seen by the others.
 */
#include "imagecheck/image_check_engine.h"

#include "common/hash.h"
#include "imagecheck/codec/picture.h"
#include "log/logger.h"

namespace veltrane::imagecheck {

ImageCheckConfig DefaultImageCheckConfig() { return ImageCheckConfig{}; }

// A null index is replaced with a fresh one, so the methods can use Index without testing it.
ImageCheckEngine::ImageCheckEngine(ImageCheckConfig config, std::shared_ptr<ImageHashIndex> index)
    : Config(std::move(config)), Index(index ? std::move(index) : NewImageHashIndex()) {}

ImageCheckEngine NewImageCheckEngine(ImageCheckConfig config) {
  return ImageCheckEngine(std::move(config), NewImageHashIndex());
}

namespace {

// Only the side limit comes from the config; the default bound on total pixels stays in force.
// With MaxImageSize at 10000, a 9000 x 9000 picture passes the side test but its 81 million pixels
// exceed the 50 million bound, so Decode fails.
codec::DecodeLimits LimitsFor(const ImageCheckConfig& config) {
  codec::DecodeLimits limits;
  if (config.MaxImageSize > 0) limits.max_side = config.MaxImageSize;
  return limits;
}

}  // namespace

// A picture outside the size rules is skipped with a success status, while one that cannot be read
// or hashed returns an error. Callers therefore cannot take success to mean that an entry was
// added.
common::Status ImageCheckEngine::AddImage(const std::string& doc_id, const document::Image& image) {
  auto logger = log::GetLogger();
  auto decode_failed = [&](const common::Error& error) {
    logger->Debugf("[IMAGE] 图片解码失败: docID={}, imageID={}, format={}, dataSize={}, error={}",
                   doc_id, image.ID, image.Format, image.Data.size(), error.message());
    return std::unexpected(error);
  };
  // Logs the size and applies both limits; true when the picture is to be indexed.
  auto within_limits = [&](int width, int height) {
    logger->Debugf("[IMAGE] 图片信息: docID={}, imageID={}, format={}, size={}x{}", doc_id,
                   image.ID, image.Format, width, height);
    // One short side is enough to skip the picture: with a minimum of 50, 200 x 30 is out and 50 x
    // 50 stays in.
    if (width < Config.MinImageSize || height < Config.MinImageSize) {
      logger->Debugf("[IMAGE] 图片太小被跳过: docID={}, imageID={}, size={}x{}, minSize={}", doc_id,
                     image.ID, width, height, Config.MinImageSize);
      return false;
    }
    if (width > Config.MaxImageSize || height > Config.MaxImageSize) {
      logger->Debugf("[IMAGE] 图片太大被跳过: docID={}, imageID={}, size={}x{}, maxSize={}", doc_id,
                     image.ID, width, height, Config.MaxImageSize);
      return false;
    }
    return true;
  };

  // The header is read first: a picture that it shows to be too large is passed over as the
  // size rule says, without its pixels ever being allocated.
  auto info = codec::DecodeConfig(image.Data);
  if (!info) return decode_failed(info.error());
  // Only the upper limit is tested on the header, since that is the case where decoding is costly.
  // The call to within_limits is there for its log lines; its answer is already known.
  if (info->width > Config.MaxImageSize || info->height > Config.MaxImageSize) {
    (void)within_limits(info->width, info->height);
    return {};
  }
  auto picture = codec::Decode(image.Data, LimitsFor(Config));
  if (!picture) return decode_failed(picture.error());
  const int width = picture->width, height = picture->height;
  // Repeats the rules on the decoded size, which is the one stored in the entry, and applies the
  // minimum for the first time.
  if (!within_limits(width, height)) return {};

  ImageHashEntry entry;
  if (auto ok = entry.Hash.Calculate(*picture); !ok) {
    logger->Debugf("[IMAGE] 图片哈希计算失败: docID={}, imageID={}, error={}", doc_id, image.ID,
                   ok.error().message());
    return std::unexpected(ok.error());
  }
  entry.DocID = doc_id;
  entry.PageNo = image.PageNo;
  // Prefixing the document keeps equal image IDs from different documents apart: "3" in document
  // "a" becomes "a_3". OrigID keeps the plain ID for the match reports.
  entry.ImageID = doc_id + "_" + image.ID;
  entry.OrigID = image.ID;
  entry.Format = image.Format;
  entry.Width = width;
  entry.Height = height;
  // Taken over the encoded bytes, not the pixels, so the same picture saved in another format gets
  // a different MD5 and has to be found by its hashes.
  entry.MD5 = common::Md5Hex(image.Data);
  // Copied before the entry is moved away, because the log line below still needs it.
  const std::string key = entry.ImageID;
  Index->Add(std::move(entry));
  logger->Debugf("[IMAGE] 图片已添加到索引: docID={}, imageID={}, uniqueID={}, size={}x{}", doc_id,
                 image.ID, key, width, height);
  return {};
}

// One bad image does not stop the batch: its error has been logged by AddImage and is dropped
// here, and the method itself reports success.
common::Status ImageCheckEngine::AddImages(const std::string& doc_id,
                                           const std::vector<document::Image>& images,
                                           const ImageProgressFunc& progress) {
  const int before = Index->Size();
  const int total = static_cast<int>(images.size());
  for (int i = 0; i < total; ++i) {
    // Progress is reported for skipped pictures but not for failed ones. If the second of three
    // fails, the calls are (1, 3) and (3, 3), so a caller may never see the total reached when the
    // last one fails.
    if (AddImage(doc_id, images[static_cast<std::size_t>(i)]) && progress) progress(i + 1, total);
  }
  // Measured by the growth of the index, because AddImage's status does not tell indexed from
  // skipped. Failed images land in the skipped count as well.
  const int indexed = Index->Size() - before;
  log::GetLogger()->Debugf(
      "[IMAGE] AddImages完成: docID={}, totalImages={}, indexedImages={}, skippedImages={}", doc_id,
      total, indexed, total - indexed);
  return {};
}

// The type "all" takes the combined score, which is also given the candidate bound; any other
// value names a single hash type to compare by.
double ImageCheckEngine::similarityByConfig(const ImageHash& a, const ImageHash& b) const {
  return Config.HashType == "all" ? a.ConfirmedSimilarity(b, Config.ProjectionCandidate)
                                  : a.SimilarityByType(b, Config.HashType);
}

// Equal MD5s settle the pair at distance 0 and similarity 1.0 without touching the hashes. The
// test for an empty MD5 stops two entries that lack one from passing as exact duplicates.
ImageCheckEngine::Comparison ImageCheckEngine::compareHashes(const ImageHashEntry& a,
                                                             const ImageHashEntry& b,
                                                             bool log) const {
  if (!a.MD5.empty() && a.MD5 == b.MD5) {
    if (log)
      log::GetLogger()->Debugf("[IMAGE] MD5预筛选命中(精确重复): {} vs {}", a.ImageID, b.ImageID);
    return {0, 1.0};
  }
  return {a.Hash.HashDistance(b.Hash), similarityByConfig(a.Hash, b.Hash)};
}

bool ImageCheckEngine::isSimilar(const ImageHash& a, const ImageHash& b, double similarity) const {
  return isSimilar(a, b, similarity, Config.SimilarityThreshold);
}

// Decides in steps. With a threshold of 0.9 and a candidate bound of 0.7, a score of 0.92 matches
// at once and 0.6 is rejected at once. A score of 0.8 gets a second chance through the projection
// profiles, if UseProjectionConfirm is on and the detail rule below does not close the case.
bool ImageCheckEngine::isSimilar(const ImageHash& a, const ImageHash& b, double similarity,
                                 double threshold) const {
  if (similarity >= threshold) return true;
  if (!Config.UseProjectionConfirm || similarity < Config.ProjectionCandidate) return false;
  // Where the details have been compared they have had the last word: the profiles, which
  // two screens of one layout share, must not overrule them.
  if (Config.HashType == "all" && !a.Detail.Empty() && !b.Detail.Empty()) return false;
  // Only borderline pairs get here, and the profile score is held against its own threshold, not
  // the one passed in.
  return a.ProjectionSimilarity(b) >= Config.ProjectionThreshold;
}

ImageHashEntryPtr ImageCheckEngine::getImageHash(const std::string& key) const {
  return Index->Get(key);
}

namespace {

// Averages over the matches alone, not over all compared pairs: scores of 1.0 and 0.9 give 0.95.
// With no match it returns early, which leaves Similarity at its initial value and avoids dividing
// by zero.
void Finish(ImageCheckResult& result) {
  result.TotalMatches = static_cast<int>(result.MatchImages.size());
  if (result.MatchImages.empty()) return;
  double sum = 0;
  for (const ImageMatch& m : result.MatchImages) sum += m.Similarity;
  result.Similarity = sum / static_cast<double>(result.MatchImages.size());
}

}  // namespace

// Compares every image of one document with every image of the other, so 30 against 40 means 1200
// comparisons. One image may appear in several matches, and TotalMatches counts pairs, not
// distinct images.
ImageCheckResult ImageCheckEngine::CheckByDocIDs(const std::string& doc_id1,
                                                 const std::string& doc_id2) const {
  auto logger = log::GetLogger();
  const auto left = Index->GetByDocID(doc_id1);
  const auto right = Index->GetByDocID(doc_id2);
  logger->Debugf("[IMAGE] CheckByDocIDs: docID1={}, images1={}, docID2={}, images2={}", doc_id1,
                 left.size(), doc_id2, right.size());
  ImageCheckResult result;
  for (const ImageHashEntryPtr& a : left) {
    for (const ImageHashEntryPtr& b : right) {
      // The returned similarity is passed on to isSimilar, so an MD5 hit arrives there as 1.0.
      const Comparison c = compareHashes(*a, *b, true);
      logger->Debugf("[IMAGE] 图片比对: {}({}) vs {}({}), similarity={:.4f}, threshold={:.2f}",
                     a->OrigID, doc_id1, b->OrigID, doc_id2, c.similarity,
                     Config.SimilarityThreshold);
      if (!isSimilar(a->Hash, b->Hash, c.similarity)) continue;
      result.MatchImages.push_back(ImageMatch{doc_id1, a->OrigID, a->PageNo, a->Format, doc_id2,
                                              b->OrigID, b->PageNo, b->Format, c.distance,
                                              c.similarity});
    }
  }
  Finish(result);
  logger->Debugf("[IMAGE] CheckByDocIDs结果: matches={}, avgSimilarity={:.4f}", result.TotalMatches,
                 result.Similarity);
  return result;
}

// Runs the comparison on the engine that WithConfig returns; this method is const and leaves its
// own Config as it is.
ImageCheckResult ImageCheckEngine::CheckByDocIDs(const std::string& doc_id1,
                                                 const std::string& doc_id2,
                                                 const ImageCheckConfig& config) const {
  return WithConfig(config).CheckByDocIDs(doc_id1, doc_id2);
}

int ImageCheckEngine::GetIndexSize() const { return Index->Size(); }

// Empties the shared index itself, so any other holder of the same index loses its entries too.
void ImageCheckEngine::Clear() { Index->Clear(); }

ImageCheckResult ImageCheckEngine::Check(const std::string& doc_id1,
                                         const std::vector<document::Image>& images1,
                                         const std::string& doc_id2,
                                         const std::vector<document::Image>& images2) const {
  ImageCheckResult result;
  for (const document::Image& image1 : images1) {
    const ImageHashEntryPtr a = getImageHash(image1.ID);
    if (!a) continue;
    for (const document::Image& image2 : images2) {
      const ImageHashEntryPtr b = getImageHash(image2.ID);
      if (!b) continue;
      // Runs without the MD5 log line, unlike CheckByDocIDs.
      const Comparison c = compareHashes(*a, *b, false);
      if (!isSimilar(a->Hash, b->Hash, c.similarity)) continue;
      // The document IDs, page numbers and formats in the match are those passed in by the caller,
      // not those stored in the entries.
      result.MatchImages.push_back(ImageMatch{doc_id1, image1.ID, image1.PageNo, image1.Format,
                                              doc_id2, image2.ID, image2.PageNo, image2.Format,
                                              c.distance, c.similarity});
    }
  }
  Finish(result);
  return result;
}

// Wraps the image in a one-element vector, which copies it, encoded data included.
ImageCheckResult ImageCheckEngine::CheckOneToMany(
    const std::string& doc_id1, const document::Image& image, const std::string& doc_id2,
    const std::vector<document::Image>& images2) const {
  return Check(doc_id1, {image}, doc_id2, images2);
}

ImageCheckResult ImageCheckEngine::CheckManyToMany(
    const std::string& doc_id1, const std::vector<document::Image>& images1,
    const std::string& doc_id2, const std::vector<document::Image>& images2) const {
  return Check(doc_id1, images1, doc_id2, images2);
}

common::Result<ImageHash> ImageCheckEngine::bundleOf(const document::Image& image) const {
  if (const ImageHashEntryPtr entry = getImageHash(image.ID)) return entry->Hash;
  // Decodes under the same limits as AddImage, but the hash is handed back without being added to
  // the index. The minimum size is not applied on this path.
  auto picture = codec::Decode(image.Data, LimitsFor(Config));
  if (!picture) return std::unexpected(picture.error());
  ImageHash hash;
  if (auto ok = hash.Calculate(*picture); !ok) return std::unexpected(ok.error());
  return hash;
}

// Applies no threshold: the match is returned however low its similarity, and the caller must
// judge the score. The document IDs stay empty because none are given, and a failure on either
// image ends the call with that error.
common::Result<ImageMatch> ImageCheckEngine::CheckOneToOne(const document::Image& image1,
                                                           const document::Image& image2) const {
  auto a = bundleOf(image1);
  if (!a) return std::unexpected(a.error());
  auto b = bundleOf(image2);
  if (!b) return std::unexpected(b.error());
  return ImageMatch{
      "",        image1.ID,     image1.PageNo, image1.Format,       "",
      image2.ID, image2.PageNo, image2.Format, a->HashDistance(*b), similarityByConfig(*a, *b)};
}

// The threshold argument replaces Config.SimilarityThreshold for the direct test only. The
// projection step still follows Config, so a pair scoring below the argument can be returned.
std::vector<ImageMatch> ImageCheckEngine::FindSimilarImages(const document::Image& image,
                                                            double threshold) const {
  std::vector<ImageMatch> out;
  const ImageHashEntryPtr self = getImageHash(image.ID);
  if (!self) return out;
  for (const ImageHashEntryPtr& other : Index->GetAll()) {
    // The index holds the image itself too, and it would otherwise come back as its own best
    // match.
    if (other->ImageID == self->ImageID) continue;
    // Goes straight to the hashes, with no MD5 shortcut, so byte-identical files are scored like
    // any other pair.
    const double similarity = similarityByConfig(self->Hash, other->Hash);
    if (!isSimilar(self->Hash, other->Hash, similarity, threshold)) continue;
    out.push_back(ImageMatch{"", image.ID, image.PageNo, image.Format, other->DocID, other->OrigID,
                             other->PageNo, other->Format, self->Hash.HashDistance(other->Hash),
                             similarity});
  }
  return out;
}

}  // namespace veltrane::imagecheck
