// The result of one compared document pair, as the comparison makes it and the reports, the
// result table and the command line read it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "check/metadata_check.h"
#include "check/text_check_types.h"
#include "document/model.h"
#include "imagecheck/image_check_engine.h"
#include "service/compare/kept_matches.h"

namespace veltrane::service {

// How the image weight of 0.2 takes part in a pair's similarity: weighing the image similarity
// when the pair shares a picture that is not the tender's (and only where that raises the
// score), and given to the text when no picture counts, the image check switched off included,
// so that a copy whose pictures were left out, replaced or not compared can reach a high risk.
enum class ImageWeight { kPictures, kToText };


struct ComparisonResult {
  std::string LeftDocID;
  std::string RightDocID;
  std::string LeftDocName;
  std::string RightDocName;
  document::DocumentPtr LeftDoc;
  document::DocumentPtr RightDoc;
  double Similarity = 0;
  double TextSimilarity = 0;
  double ImageSimilarity = 0;
  double MetaSimilarity = 0;
  // How the pictures took part in `Similarity`; the tender filter weighs its rescore alike.
  ImageWeight ImageWeighting = ImageWeight::kPictures;
  // Kept packed: a comparison keeps every pair's matches for as long as they may be asked for.
  KeptTextMatches TextMatches;
  KeptTextMatches ParagraphMatches;
  KeptNumericMatches NumericMatches;
  std::vector<imagecheck::ImageMatch> ImageMatches;
  int TotalMatchWords = 0;
  int TotalImageMatches = 0;
  double OriginalSimilarity = 0;
  int BiddingFilteredMatchWords = 0;
  int BiddingFilteredBlocks = 0;
  bool BiddingFilterEnabled = false;
  std::shared_ptr<check::MetadataCheckResult> MetadataResult;
  bool MetadataAnomaly = false;
  std::vector<std::string> MatchedAttributes;
};

}  // namespace veltrane::service
