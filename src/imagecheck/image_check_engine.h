// The image engine: pictures are decoded, filtered by size and hashed into the shared index at
// import; two documents are compared through their indexed bundles.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "document/model.h"
#include "imagecheck/image_hash_index.h"

namespace veltrane::imagecheck {

struct ImageCheckConfig {
  double SimilarityThreshold = 0.8;
  std::string HashType = "all";
  int MinImageSize = 100;
  int MaxImageSize = 4096;
  bool UseProjectionConfirm = true;
  double ProjectionCandidate = 0.55;
  double ProjectionThreshold = 0.9;
};

ImageCheckConfig DefaultImageCheckConfig();

struct ImageMatch {
  std::string LeftDocID;
  std::string LeftImageID;
  std::int64_t LeftPageNo = 0;
  std::string LeftFormat;
  std::string RightDocID;
  std::string RightImageID;
  std::int64_t RightPageNo = 0;
  std::string RightFormat;
  int HashDistance = 0;
  double Similarity = 0;
  // Set by a comparison with tender documents: one of the two pictures also matches a picture
  // of a tender document, so it is no evidence between the bids.
  bool FilteredByBidding = false;
};

struct ImageCheckResult {
  double Similarity = 0;
  std::vector<ImageMatch> MatchImages;
  int TotalMatches = 0;
};

// (pictures handled so far, total)
using ImageProgressFunc = std::function<void(int, int)>;

// What the import needs of the engine.
class ImageCheckEngineProvider {
 public:
  virtual ~ImageCheckEngineProvider() = default;
  virtual common::Status AddImages(const std::string& doc_id,
                                   const std::vector<document::Image>& images,
                                   const ImageProgressFunc& progress = nullptr) = 0;
};

// A value: copies share the one index, and a copy may carry other settings. Settings are read
// without a lock, so a shared engine's Config is never written; a comparison with settings of
// its own uses WithConfig or the overloads that take a config.
class ImageCheckEngine : public ImageCheckEngineProvider {
 public:
  ImageCheckEngine(ImageCheckConfig config, std::shared_ptr<ImageHashIndex> index);

  ImageCheckConfig Config;
  std::shared_ptr<ImageHashIndex> Index;

  ImageCheckEngine WithConfig(ImageCheckConfig config) const {
    return ImageCheckEngine(std::move(config), Index);
  }

  // Fails when the picture cannot be decoded or hashed; a picture outside the size limits is
  // passed over without error (one whose header is too large is never decoded).
  common::Status AddImage(const std::string& doc_id, const document::Image& image);
  // Always succeeds; calls progress after each picture that AddImage did not fail.
  common::Status AddImages(const std::string& doc_id, const std::vector<document::Image>& images,
                           const ImageProgressFunc& progress = nullptr) override;

  ImageCheckResult CheckByDocIDs(const std::string& doc_id1, const std::string& doc_id2) const;
  ImageCheckResult CheckByDocIDs(const std::string& doc_id1, const std::string& doc_id2,
                                 const ImageCheckConfig& config) const;

  int GetIndexSize() const;
  void Clear();

  // Further comparison modes. Pictures are looked up in the index under their ID taken as a key.
  ImageCheckResult Check(const std::string& doc_id1, const std::vector<document::Image>& images1,
                         const std::string& doc_id2,
                         const std::vector<document::Image>& images2) const;
  ImageCheckResult CheckOneToMany(const std::string& doc_id1, const document::Image& image,
                                  const std::string& doc_id2,
                                  const std::vector<document::Image>& images2) const;
  ImageCheckResult CheckManyToMany(const std::string& doc_id1,
                                   const std::vector<document::Image>& images1,
                                   const std::string& doc_id2,
                                   const std::vector<document::Image>& images2) const;
  common::Result<ImageMatch> CheckOneToOne(const document::Image& image1,
                                           const document::Image& image2) const;
  std::vector<ImageMatch> FindSimilarImages(const document::Image& image, double threshold) const;

 private:
  struct Comparison {
    int distance = 0;
    double similarity = 0;
  };
  Comparison compareHashes(const ImageHashEntry& a, const ImageHashEntry& b, bool log) const;
  double similarityByConfig(const ImageHash& a, const ImageHash& b) const;
  bool isSimilar(const ImageHash& a, const ImageHash& b, double similarity) const;
  bool isSimilar(const ImageHash& a, const ImageHash& b, double similarity,
                 double threshold) const;
  ImageHashEntryPtr getImageHash(const std::string& key) const;
  common::Result<ImageHash> bundleOf(const document::Image& image) const;
};

ImageCheckEngine NewImageCheckEngine(ImageCheckConfig config);

}  // namespace veltrane::imagecheck
