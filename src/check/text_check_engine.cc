/*
 * Compares documents and reports shared passages, paired paragraphs, shared numbers and one
 * similarity. A document is first turned into a PreparedText with its decoded text, paragraphs,
 * pages, tokens and hash, which can serve many comparisons. The parts that depend on window size
 * and minimum match length carry those settings and are redone on copies when they differ from the
 * engine's. checkPrepared then chooses edit comparison or n-gram matching, places the blocks in
 * the documents, adds paragraph pairs and uncovered runs, and settles the similarity. Last, block
 * texts and identifiers are pointed into the documents' shared strings.
 */
#include "check/text_check_engine.h"

#include <algorithm>
#include <bit>
#include <chrono>

#include "check/block_placement.h"
#include "check/evidence.h"
#include "common/clock.h"
#include "common/value_format.h"
#include "common/utf8.h"
#include "log/logger.h"

namespace veltrane::check {
namespace {

// For a paragraph pair, MatchWords is the sum of its shared runs, so two long paragraphs with
// little in common are dropped here although their whole texts are shown.
void KeepLongEnough(std::vector<TextMatchBlock>& blocks, int min_words) {
  std::erase_if(blocks, [&](const TextMatchBlock& b) { return b.MatchWords < min_words; });
}

// The share of equal bits: 16 differing bits of 64 give 0.75. The 64 must stay equal to the hash
// width the engine's constructor sets.
double HashSimilarity(std::uint64_t a, std::uint64_t b) {
  return 1 - static_cast<double>(std::popcount(a ^ b)) / 64;
}

// The byte offset of characters 0, kByteMarkStep, 2 * kByteMarkStep, ... of a text, counted as
// the decoder counts them (an invalid byte is one character).
std::vector<std::size_t> ByteMarks(std::string_view text) {
  std::vector<std::size_t> marks;
  std::size_t chars = 0;
  for (std::size_t at = 0; at < text.size(); at += common::DecodeRune(text, at).size, ++chars) {
    // The mark is set before the character is decoded, so a text that is not empty has one for
    // character 0, and a text of exactly kByteMarkStep characters gets no second one.
    if (chars % kByteMarkStep == 0) marks.push_back(at);
  }
  return marks;
}

// The byte offset of character `pos` of the text, or npos when the text has no such character.
std::size_t ByteOf(std::string_view text, std::span<const std::size_t> marks, int pos) {
  if (pos < 0) return std::string_view::npos;
  const auto mark = static_cast<std::size_t>(pos) / kByteMarkStep;
  if (mark >= marks.size()) return std::string_view::npos;
  // Starting at the last mark at or before pos leaves fewer than kByteMarkStep characters to
  // decode, however long the text. The marks must come from ByteMarks on this same text.
  std::size_t at = marks[mark];
  for (std::size_t c = mark * kByteMarkStep; c < static_cast<std::size_t>(pos); ++c) {
    if (at >= text.size()) return std::string_view::npos;
    at += common::DecodeRune(text, at).size;
  }
  // A pos equal to the character count ends up behind the last byte and gives npos too.
  return at < text.size() ? at : std::string_view::npos;
}

// One side of a block points into its document's text when it is the stretch that starts at
// the block's position; a text of any other making keeps its own copy.
void ShareSide(PassageText& side, int pos, const std::shared_ptr<const std::string>& text,
               std::span<const std::size_t> marks) {
  if (side.empty() || side.SharesSource(text)) return;
  const std::size_t at = ByteOf(*text, marks, pos);
  if (at == std::string_view::npos) return;
  // Comparing the bytes makes sure that sharing changes where a text is held and not what it says.
  // substr stops at the end of the document, so a side longer than what is left there compares
  // unequal and keeps its copy.
  if (std::string_view(*text).substr(at, side.size()) != side.view()) return;
  side = PassageText(text, at, side.size());
}

// A block's paragraph identifier points into the document's shared identifiers when it is the
// identifier of the paragraph at the block's paragraph index.
void ShareID(PassageText& id, int index, const std::vector<document::Paragraph>& paras,
             const std::shared_ptr<const std::string>& ids, std::span<const std::size_t> at) {
  if (id.empty() || id.SharesSource(ids) || index < 0 || static_cast<std::size_t>(index) >= paras.size() ||
      static_cast<std::size_t>(index) >= at.size()) {
    return;
  }
  if (paras[static_cast<std::size_t>(index)].ID != id.view()) return;
  // The joined identifiers have no separators, so the size of the matching identifier is what ends
  // the stretch.
  id = PassageText(ids, at[static_cast<std::size_t>(index)], id.size());
}

// Non-blank characters of the left text that the blocks rest on, over the scored characters of
// the longer text: what is taken out of the count is taken out of the length too.
double EvidenceShare(const std::vector<TextMatchBlock>& blocks, const PreparedText& left, const PreparedText& right) {
  // With 300 counted characters and scored lengths of 1000 and 1200 the result is 300 / 1200 =
  // 0.25. When neither text has scored characters the result is 0, which also avoids dividing by
  // zero.
  const std::int64_t longer = std::max(left.ScoredChars(), right.ScoredChars());
  if (longer <= 0) return 0;
  std::vector<CharSpan> spans;
  for (const TextMatchBlock& b : blocks) {
    for (const CharSpan& s : LeftSpans(b)) spans.push_back(s);
  }
  const std::int64_t counted = CountEvidence(spans, left.Runes(), left.MostHeld());
  return std::min(1.0, static_cast<double>(counted) / static_cast<double>(longer));
}

}  // namespace

// ParagraphThreshold is a percentage: 85 gives 0.85. Zero or a negative value hands the choice to
// SimilarityThreshold, which is already a fraction.
double TextCheckConfig::PassageThreshold() const {
  const double t = static_cast<double>(ParagraphThreshold) / 100.0;
  return t > 0 ? t : SimilarityThreshold;
}

TextCheckConfig DefaultTextCheckConfig() { return TextCheckConfig{}; }

namespace {

// The matcher's windows run across white space, so that blanks never decide a match; blocks
// are mapped back onto the document text afterwards.
algorithm::NGramTokenizer MatchTokenizer(int n) {
  algorithm::NGramTokenizer t = algorithm::NewNGramTokenizer(n);
  t.DropBlanks = true;
  return t;
}

}  // namespace

// The tokenizer reads the member Config, since the parameter has been moved from by then. This
// works only while Config is declared before tokenizer in the class, because members are
// initialised in declaration order.
TextCheckEngine::TextCheckEngine(TextCheckConfig config)
    : Config(std::move(config)),
      tokenizer(MatchTokenizer(Config.NGramSize)),
      simhash(64),
      paraParser("\n") {}

TextCheckEngine NewTextCheckEngine(TextCheckConfig config) { return TextCheckEngine(std::move(config)); }

void TextCheckEngine::UpdateConfig(const TextCheckConfig& config) {
  // Compared before Config is overwritten, as the old size is gone afterwards. Texts prepared
  // earlier need no notice of the change: preparedForSettings finds them out of date at their next
  // comparison.
  const bool new_window = config.NGramSize != Config.NGramSize;
  Config = config;
  if (new_window) tokenizer = MatchTokenizer(Config.NGramSize);
}

// Fills only what does not depend on the engine's settings; prepareForSettings must run before the
// text is compared. The initialisers build on text_, runes_ and nonBlank_, so those members have
// to be declared ahead of the ones made from them.
PreparedText::PreparedText(const document::Document& doc, const document::ParagraphParser& parser)
    : text_(std::make_shared<const std::string>(doc.GetTextContent())),
      byteMarks_(ByteMarks(*text_)),
      runes_(common::DecodeUtf8(*text_)),
      nonBlank_(check::NonBlankChars(runes_)),
      scored_(nonBlank_),
      paragraphs_(parser.ParseParagraphs(doc)),
      pages_(doc) {
  std::string ids;
  paragraphIDAt_.reserve(paragraphs_.Paragraphs.size());
  for (const document::Paragraph& p : paragraphs_.Paragraphs) {
    // The offset is taken before the identifier is appended: "p1" and "p23" become "p1p23" with
    // offsets 0 and 2. The entries stay parallel to the paragraph list, which ShareID relies on
    // when it uses one index for both.
    paragraphIDAt_.push_back(ids.size());
    ids += p.ID;
  }
  paragraphIDs_ = std::make_shared<const std::string>(std::move(ids));
}

// The window size shapes the tokens, and the minimum length decides which paragraphs
// buildParaInfos keeps. The paragraph threshold and the choice of algorithm are read during a
// comparison, so changing them leaves a prepared text usable.
bool TextCheckEngine::preparedForSettings(const PreparedText& p) const {
  return p.windowSize_ == tokenizer.N && p.minMatchWords_ == Config.MinMatchWords;
}

void TextCheckEngine::prepareForSettings(PreparedText& p) const {
  p.windowSize_ = tokenizer.N;
  p.minMatchWords_ = Config.MinMatchWords;
  p.paraInfos_ = buildParaInfos(p.paragraphs_);
  // The time kept covers tokenizing and hashing, not the paragraph data above or the seeds below;
  // checkPrepared logs it for large texts.
  const common::Stopwatch start;
  algorithm::MappedTokens mt = tokenizer.TokenizeWithMapping(*p.text_);
  p.tokens_ = std::move(mt.Tokens);
  p.map_ = std::move(mt.Map);
  p.simhash_ = simhash.Calculate(p.tokens_);
  p.hashTime_ = start.Elapsed();
  // Seeds are built from the stored tokens, so this has to follow the move into tokens_.
  p.seeds_ = buildSeeds(p.tokens_);
}

std::shared_ptr<const PreparedText> TextCheckEngine::Prepare(const document::Document& doc) const {
  return Prepare(doc, nullptr);
}

std::shared_ptr<const PreparedText> TextCheckEngine::Prepare(
    const document::Document& doc, std::shared_ptr<const std::vector<std::uint8_t>> most_held) const {
  std::shared_ptr<PreparedText> p(new PreparedText(doc, paraParser));
  p->mostHeld_ = std::move(most_held);
  // Replaces the plain non-blank count set by the constructor, and needs mostHeld_ in place first.
  // EvidenceShare later divides by this length.
  p->scored_ = RemainingChars(p->runes_, p->MostHeld());
  if (!p->text_->empty()) p->numbers_ = numericExtractor.Extract(*p->text_);
  prepareForSettings(*p);
  return p;
}

TextComparisonResult TextCheckEngine::Check(const document::Document& left,
                                            const document::Document& right) const {
  // Tested before preparing, so that an empty document does not cost the other one its tokenizing
  // and hashing.
  if (left.GetTextContent().empty() || right.GetTextContent().empty()) return {};
  return checkPrepared(*Prepare(left), *Prepare(right));
}

TextComparisonResult TextCheckEngine::Check(const document::Document& left, const document::Document& right,
                                            const TextCheckConfig& config) const {
  return TextCheckEngine(config).Check(left, right);
}

TextComparisonResult TextCheckEngine::Check(const PreparedText& left, const PreparedText& right) const {
  if (preparedForSettings(left) && preparedForSettings(right)) return checkPrepared(left, right);
  // The prepared texts are const and may be in use by other comparisons, so outdated parts are
  // redone on copies. Both sides must end up with the same window size, or equal passages would
  // not give equal tokens.
  PreparedText l = left;
  PreparedText r = right;
  if (!preparedForSettings(l)) prepareForSettings(l);
  if (!preparedForSettings(r)) prepareForSettings(r);
  return checkPrepared(l, r);
}

std::vector<TextMatchBlock> TextCheckEngine::CheckParagraphMatchesOnly(const document::Document& left,
                                                                       const document::Document& right) const {
  if (left.GetTextContent().empty() || right.GetTextContent().empty()) return {};
  // This road reads no tokens or seeds of the whole texts, so it parses the paragraphs directly
  // instead of calling Prepare.
  const document::DocumentParagraphs lp = paraParser.ParseParagraphs(left);
  const document::DocumentParagraphs rp = paraParser.ParseParagraphs(right);
  std::vector<TextMatchBlock> blocks = calculateCrossParagraphMatches(lp, rp);
  KeepLongEnough(blocks, Config.MinMatchWords);
  return blocks;
}

std::vector<TextMatchBlock> TextCheckEngine::CheckParagraphMatchesOnly(const document::Document& left,
                                                                       const document::Document& right,
                                                                       const TextCheckConfig& config) const {
  return TextCheckEngine(config).CheckParagraphMatchesOnly(left, right);
}

std::vector<TextMatchBlock> TextCheckEngine::CheckParagraphMatchesOnly(const PreparedText& left,
                                                                       const PreparedText& right) const {
  if (left.text_->empty() || right.text_->empty()) return {};
  std::vector<paraInfo> own_left;
  std::vector<paraInfo> own_right;
  // The assignment yields own_left itself, so li refers to a vector that outlives this statement,
  // and nothing is copied when the prepared data fits. Tokens are not redone, since pairing does
  // not read them.
  const auto& li = preparedForSettings(left) ? left.paraInfos_ : (own_left = buildParaInfos(left.paragraphs_));
  const auto& ri = preparedForSettings(right) ? right.paraInfos_ : (own_right = buildParaInfos(right.paragraphs_));
  std::vector<TextMatchBlock> blocks = pairParagraphs(left.paragraphs_, li, right.paragraphs_, ri);
  KeepLongEnough(blocks, Config.MinMatchWords);
  return blocks;
}

std::pair<std::vector<TextMatchBlock>, double> TextCheckEngine::checkEditDistance(std::string_view left,
                                                                                  std::string_view right) const {
  // The similarity leaves blanks out, while the blocks are searched in the texts as they stand.
  // That is why checkPrepared maps positions back only on the n-gram road.
  const BlankFreeText l = WithoutBlanks(common::DecodeUtf8(left));
  const BlankFreeText r = WithoutBlanks(common::DecodeUtf8(right));
  return {findLCSBlocks(left, right), check.SimilarityRunes(l.keys, r.keys)};
}

// Every pair is searched for shared passages over its whole texts, whatever their size and
// however far apart their SimHashes lie: the n-gram matcher, window by window, beyond the size
// of the edit road. Paragraph pairing adds the passages of paired paragraphs.
void TextCheckEngine::ShareTexts(std::vector<TextMatchBlock>& blocks, const PreparedText& left,
                                 const PreparedText& right) {
  for (TextMatchBlock& b : blocks) {
    ShareSide(b.LeftText, b.LeftPos, left.text_, left.byteMarks_);
    ShareSide(b.RightText, b.RightPos, right.text_, right.byteMarks_);
    ShareID(b.LeftParagraphID, b.LeftParagraphIdx, left.paragraphs_.Paragraphs, left.paragraphIDs_,
            left.paragraphIDAt_);
    ShareID(b.RightParagraphID, b.RightParagraphIdx, right.paragraphs_.Paragraphs, right.paragraphIDs_,
            right.paragraphIDAt_);
  }
}

void TextCheckEngine::ShareTexts(std::vector<NumericMatchBlock>& blocks, const PreparedText& left,
                                 const PreparedText& right) {
  // Only the paragraph identifiers are shared for numeric blocks; their other fields stay
  // untouched.
  for (NumericMatchBlock& b : blocks) {
    ShareID(b.LeftParagraphID, b.LeftParagraphIdx, left.paragraphs_.Paragraphs, left.paragraphIDs_,
            left.paragraphIDAt_);
    ShareID(b.RightParagraphID, b.RightParagraphIdx, right.paragraphs_.Paragraphs, right.paragraphIDs_,
            right.paragraphIDAt_);
  }
}

// Both texts must already be prepared for this engine's settings; the Check overloads see to that,
// and it is not tested here.
TextComparisonResult TextCheckEngine::checkPrepared(const PreparedText& left, const PreparedText& right) const {
  TextComparisonResult result;
  if (left.text_->empty() || right.text_->empty()) return result;
  const int c1 = left.CharCount();
  const int c2 = right.CharCount();
  // One long side is enough, and it overrides the configured algorithm, even "edit".
  const bool large = c1 > kLargeTextChars || c2 > kLargeTextChars;
  const bool debug = log::GetLogger()->Enabled(log::LogLevel::Debug);
  if (large && debug) {
    log::Debugf("[CHECK] 大文档路径: runeLen1={}, runeLen2={}, SimHash相似度={:.4f}, 耗时={}", c1, c2,
                HashSimilarity(left.simhash_, right.simhash_),
                common::FormatDuration(left.hashTime_ + right.hashTime_));
  }

  bool edit;
  if (large) {
    edit = false;  // the edit road's comparisons grow with the product of the lengths
  } else if (Config.Algorithm == "edit") {
    edit = true;
  } else if (Config.Algorithm == "simhash") {
    edit = false;
  } else {
    // Any other setting decides by the mean length, rounded down: 300 and 690 characters give 495
    // and take the edit road, 400 and 700 give 550 and take the n-gram road.
    edit = (c1 + c2) / 2 < 500;
  }
  std::vector<TextMatchBlock> blocks;
  double sim;
  if (edit) {
    std::tie(blocks, sim) = checkEditDistance(*left.text_, *right.text_);
  } else {
    blocks = matchTokens(left.tokens_, left.seeds_, right.tokens_, right.seeds_);
    sim = blocks.empty() ? 0 : HashSimilarity(left.simhash_, right.simhash_);
  }
  // Filtering comes before the fallback below, which therefore also runs when blocks were found
  // but all of them were too short.
  KeepLongEnough(blocks, Config.MinMatchWords);
  if (edit && blocks.empty() && sim >= Config.SimilarityThreshold) {
    // Similar as a whole without a long shared run; these blocks are not filtered by length.
    blocks = generateFullTextMatchBlocks(*left.text_, *right.text_, sim);
  }
  blocks = mergeOverlappingBlocks(std::move(blocks));
  // Pages and paragraphs are looked up by document position, so n-gram blocks must leave their
  // blank-free positions before the next two calls.
  if (!edit) RemapBlocks(blocks, left.runes_, right.runes_, left.map_, right.map_);
  SetPages(blocks, left.pages_, c1, right.pages_, c2);
  SetParagraphs(blocks, left.paragraphs_.Paragraphs, right.paragraphs_.Paragraphs);
  result.MatchBlocks = std::move(blocks);

  const common::Stopwatch pairing_start;
  // Pairing runs on both roads and searches the paragraphs independently of the blocks found
  // above.
  result.ParagraphMatchBlocks = pairParagraphs(left.paragraphs_, left.paraInfos_, right.paragraphs_, right.paraInfos_);
  KeepLongEnough(result.ParagraphMatchBlocks, Config.MinMatchWords);
  if (large && debug) {
    log::Debugf("[CHECK] 段落级匹配完成: {}个匹配块, 耗时={}", result.ParagraphMatchBlocks.size(),
                common::FormatDuration(pairing_start.Elapsed()));
  }
  // The pair lists every passage it counts: whole-text runs outside the paired paragraphs join
  // the paragraph list, which the detail and the reports show.
  {
    std::vector<TextMatchBlock> pieces = UncoveredRuns(
        result.ParagraphMatchBlocks, SplitAtLineBreaks(result.MatchBlocks, Config.MinMatchWords), left.runes_);
    // The pieces are cut anew from the whole-text blocks, so each needs the page and paragraph of
    // its own position.
    SetPages(pieces, left.pages_, c1, right.pages_, c2);
    SetParagraphs(pieces, left.paragraphs_.Paragraphs, right.paragraphs_.Paragraphs);
    // They go behind the paragraph pairs, so the order by similarity that pairParagraphs set holds
    // only for the front of the list.
    for (TextMatchBlock& piece : pieces) result.ParagraphMatchBlocks.push_back(std::move(piece));
  }
  // This has to wait until the pieces have joined the list, or their characters would be missing
  // from the share. The edit road keeps its own value unless that is exactly 0: a similarity of
  // 0.2 stays 0.2 even when paragraphs are shared.
  if (!edit) {
    // The share of the longer text that the listed passages cover, blanks left out on both
    // sides: whole-text likeness is no evidence of copying.
    sim = EvidenceShare(result.ParagraphMatchBlocks, left, right);
  } else if (sim == 0 && !result.ParagraphMatchBlocks.empty()) {
    // Shared paragraphs are evidence too when the texts are otherwise unlike.
    sim = EvidenceShare(result.ParagraphMatchBlocks, left, right);
  }
  // Without such a mask the ratio keeps its initial value in both lists. The mask is read by left
  // character position, so only the left spans of a block matter.
  if (!left.MostHeld().empty()) {
    for (auto* list : {&result.MatchBlocks, &result.ParagraphMatchBlocks}) {
      for (TextMatchBlock& b : *list) {
        // A block's spans do not overlap one another.
        std::int64_t all = 0;
        std::int64_t held = 0;
        const auto most_held = left.MostHeld();
        for (const CharSpan& sp : LeftSpans(b)) {
          // Clipping to the text keeps the index valid for spans that reach beyond it. A character
          // past the end of the mask still counts in the total, but not as held.
          for (int c = std::max(sp.from, 0); c < sp.to && c < c1; ++c) {
            const auto at = static_cast<std::size_t>(c);
            if (common::IsSpace(left.runes_[at])) continue;
            ++all;
            if (at < most_held.size() && most_held[at] != 0) ++held;
          }
        }
        // Blanks are in neither count: 30 held of 40 non-blank characters give 0.75. A block with
        // nothing but blanks gets 0.
        b.SharedByMostBidsRatio = all > 0 ? static_cast<double>(held) / static_cast<double>(all) : 0;
      }
    }
  }
  // Sharing looks texts up by position and identifiers by paragraph index, so it must follow every
  // step that sets or moves these.
  ShareTexts(result.MatchBlocks, left, right);
  ShareTexts(result.ParagraphMatchBlocks, left, right);
  result.Similarity = sim;
  // Counts the whole-text blocks only; paragraph pairs and added pieces are not in this number.
  result.TotalMatches = static_cast<int>(result.MatchBlocks.size());
  // Numbers are matched after the similarity is settled and have no influence on it.
  result.NumericBlocks = numericBlocks(left, right);
  ShareTexts(result.NumericBlocks, left, right);
  return result;
}

std::vector<NumericMatchBlock> TextCheckEngine::numericBlocks(const PreparedText& left,
                                                              const PreparedText& right) const {
  // Uses the numbers, pages and paragraphs kept in the prepared texts, whereas CheckNumeric
  // extracts the numbers again and hands over the documents themselves.
  std::vector<NumericMatchBlock> blocks = NumericBlocks(left.numbers_, right.numbers_);
  PlaceNumericBlocks(blocks, left.pages_, left.CharCount(), left.paragraphs_.Paragraphs, right.pages_,
                     right.CharCount(), right.paragraphs_.Paragraphs);
  return blocks;
}

NumericComparisonResult TextCheckEngine::CheckNumeric(const document::Document& left,
                                                      const document::Document& right) const {
  const std::string lt = left.GetTextContent();
  const std::string rt = right.GetTextContent();
  if (lt.empty() || rt.empty()) return {};
  const auto le = numericExtractor.Extract(lt);
  const auto re = numericExtractor.Extract(rt);
  NumericComparisonResult out;
  // Blocks and similarity rest on the same extracted numbers, so the two describe the same
  // comparison.
  out.Blocks = buildNumericBlocks(le, re, left, right);
  out.Similarity = algorithm::numeric::NumericSimilarity(le, re);
  return out;
}

std::vector<BatchCheckResult> TextCheckEngine::CheckMultiple(std::span<const DocPair> pairs) const {
  // Stands in for a null document and must outlive the references taken in the loop. Check returns
  // an empty result for it, so such a pair still gets its entry and the results keep the order of
  // the input.
  static const document::Document kEmpty;
  std::vector<BatchCheckResult> out;
  out.reserve(pairs.size());
  for (const DocPair& pair : pairs) {
    const document::Document& a = pair.Doc1 ? *pair.Doc1 : kEmpty;
    const document::Document& b = pair.Doc2 ? *pair.Doc2 : kEmpty;
    out.push_back(BatchCheckResult{a.ID, b.ID, Check(a, b), ""});
  }
  return out;
}

}  // namespace veltrane::check
