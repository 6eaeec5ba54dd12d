#include "service/compare/pair_scoring.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>

#include "algorithm/ngram_tokenizer.h"
#include "algorithm/simhash.h"
#include "common/clock.h"
#include "common/utf8.h"
#include "common/value_format.h"
#include "log/logger.h"
#include "service/compare/comparison_context.h"

namespace veltrane::service {

std::uint64_t prefilterFingerprint(const std::string& text, int ngram_size) {
  const auto tokenizer = algorithm::NewNGramTokenizer(ngram_size <= 0 ? 3 : ngram_size);
  const algorithm::SimHash simhash(64);
  return simhash.Calculate(tokenizer.Tokenize(text));
}

double weightedSimilarity(double text, double image, double meta, ImageWeight images) {
  auto weighed = [&](ImageWeight as) {
    double wText = as == ImageWeight::kToText ? 0.85 : 0.65;
    double wImage = as == ImageWeight::kPictures ? 0.2 : 0;
    double wMeta = 0.15;
    if (meta == 0.0) {
      wText += wMeta;
      wMeta = 0;
    }
    return text * wText + image * wImage + meta * wMeta;
  };
  double overall = weighed(images);
  // A shared picture is evidence besides the text: it may raise the score, never lower it
  // below what the same text and properties score without one.
  if (images == ImageWeight::kPictures) overall = std::max(overall, weighed(ImageWeight::kToText));
  if (std::isnan(overall)) return 0;
  return std::clamp(overall, 0.0, 1.0);
}

namespace {

// Whether a picture the pair shares counts: one matched that is not the tender's.
bool SharesPicture(const ComparisonResult& r) {
  return std::any_of(r.ImageMatches.begin(), r.ImageMatches.end(),
                     [](const imagecheck::ImageMatch& m) { return !m.FilteredByBidding; });
}

}  // namespace

PropertyOutcome ScoreProperties(const document::Document& left, const document::Document& right,
                                const ComparisonConfig& config,
                                const std::optional<check::MetadataCheckConfig>& settings,
                                const check::MetadataCheck* checker, const std::set<std::string>& common) {
  PropertyOutcome out;
  // Not compared: the properties give nothing and their weight goes to the text. Same formats,
  // sizes and page counts are what unrelated bids of one procurement have.
  if (!config.EnableMetadataCheck || !settings) return out;
  const check::MetadataCheck fallback(*settings);
  const check::MetadataCheck& use = checker ? *checker : fallback;
  auto r = std::make_shared<check::MetadataCheckResult>(use.Check(left.Metadata, right.Metadata, *settings, common));
  out.similarity = r->Similarity;
  out.anomaly = r->IsAnomaly;
  out.matched = r->MatchedAttributes;
  out.result = std::move(r);
  return out;
}

ComparisonResult ScorePair(const document::DocumentPtr& leftPtr, const document::DocumentPtr& rightPtr,
                           const ComparisonConfig& config, const comparisonSettings& settings,
                           const PairScorers& scorers, const comparisonContext* ctx) {
  const common::Stopwatch start;
  const document::Document& left = *leftPtr;
  const document::Document& right = *rightPtr;
  ComparisonResult r;
  r.LeftDocID = left.ID;
  r.RightDocID = right.ID;
  r.LeftDocName = left.Name;
  r.RightDocName = right.Name;
  r.LeftDoc = leftPtr;
  r.RightDoc = rightPtr;

  std::set<std::string> common;
  if (ctx != nullptr) {
    for (const document::Document* d : {&left, &right}) {
      auto it = ctx->commonProperties.find(d);
      if (it != ctx->commonProperties.end()) common.insert(it->second.begin(), it->second.end());
    }
  }
  auto meta = ScoreProperties(left, right, config, settings.metadata, scorers.properties, common);
  r.MetaSimilarity = meta.similarity;
  r.MetadataResult = std::move(meta.result);
  r.MetadataAnomaly = meta.anomaly;
  r.MatchedAttributes = std::move(meta.matched);

  const PreparedDoc* lp = ctx != nullptr ? ctx->find(&left) : nullptr;
  const PreparedDoc* rp = ctx != nullptr ? ctx->find(&right) : nullptr;
  const bool prepared = lp != nullptr && rp != nullptr && lp->text && rp->text;

  std::uint64_t lfp = 0;
  std::uint64_t rfp = 0;
  int lchars = 0;
  int rchars = 0;
  const common::Stopwatch hash_start;
  if (prepared) {
    if (!lp->hasText || !rp->hasText) return r;
    lfp = lp->fingerprint;
    rfp = rp->fingerprint;
    lchars = lp->chars;
    rchars = rp->chars;
  } else {
    const std::string ltext = left.GetTextContent();
    const std::string rtext = right.GetTextContent();
    if (ltext.empty() || rtext.empty()) return r;
    lfp = prefilterFingerprint(ltext, config.NGramSize);
    rfp = prefilterFingerprint(rtext, config.NGramSize);
    lchars = static_cast<int>(common::RuneCount(ltext));
    rchars = static_cast<int>(common::RuneCount(rtext));
  }
  const int distance = std::popcount(lfp ^ rfp);
  auto logger = log::GetLogger();
  if (logger->Enabled(log::LogLevel::Debug)) {
    logger->Debugf("[CHECK] compare SimHash预筛选: {} vs {}, 汉明距离={}, 文本长度={}/{}, Tokenize+SimHash耗时={}",
                   left.Name, right.Name, distance, lchars, rchars,
                   common::FormatDuration(hash_start.Elapsed()));
  }

  // Every pair gets the full text check: however far apart the fingerprints lie, two bids may
  // still share a copied passage, and the check searches the whole texts for one.
  auto text = prepared ? ctx->engine->Check(*lp->text, *rp->text) : scorers.text->Check(left, right, settings.text);
  r.TextSimilarity = text.Similarity;
  for (const auto& b : text.MatchBlocks) r.TotalMatchWords += b.MatchWords;
  r.TextMatches = text.MatchBlocks;
  r.ParagraphMatches = text.ParagraphMatchBlocks;
  if (ctx != nullptr && !ctx->tender.empty()) MarkTenderFigures(text.NumericBlocks, ctx->tender);
  r.NumericMatches = text.NumericBlocks;

  if (settings.imageEnabled && scorers.images != nullptr) {
    auto img = scorers.images->CheckByDocIDs(left.ID, right.ID, settings.image);
    r.ImageSimilarity = img.Similarity;
    r.ImageMatches = std::move(img.MatchImages);
    r.TotalImageMatches = img.TotalMatches;
  }
  if (ctx != nullptr && !ctx->tender.empty()) MarkTenderPictures(r, ctx->tender);
  // A picture one bid lacks, one that is not shared or one not compared hides no copy: where no
  // picture counts the image weight goes to the text.
  r.ImageWeighting = SharesPicture(r) ? ImageWeight::kPictures : ImageWeight::kToText;

  r.Similarity = weightedSimilarity(r.TextSimilarity, r.ImageSimilarity, r.MetaSimilarity, r.ImageWeighting);
  if (logger->Enabled(log::LogLevel::Debug)) {
    logger->Debugf(
        "[CHECK] compare完成: {} vs {}, 文本相似度={:.4f}, 图片相似度={:.4f}, 属性相似度={:.4f}, 综合相似度={:.4f}, "
        "匹配块={}, 图片匹配={}, 总耗时={}",
        left.Name, right.Name, r.TextSimilarity, r.ImageSimilarity, r.MetaSimilarity, r.Similarity,
        r.TextMatches.size() + r.ParagraphMatches.size(), r.TotalImageMatches,
        common::FormatDuration(start.Elapsed()));
  }
  return r;
}

}  // namespace veltrane::service
