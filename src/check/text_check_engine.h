// The text engine: shared passages, paired paragraphs and shared figures of two documents.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "algorithm/ngram_tokenizer.h"
#include "algorithm/numeric/extractor.h"
#include "algorithm/simhash.h"
#include "algorithm/edit_distance.h"
#include "check/text_check_types.h"
#include "document/model.h"
#include "document/paragraph.h"

namespace veltrane::check {

// Texts above this many characters skip the quadratic comparisons of the edit road.
inline constexpr int kLargeTextChars = 50000;
// The n-gram matcher compares token lists of at most this many tokens at a time; longer lists
// are cut into windows of this size that overlap by kMatchWindowOverlap tokens, so a passage
// that crosses a window's end is found whole in the next window or merged from its parts.
inline constexpr std::size_t kMaxMatchTokens = 50000;
inline constexpr std::size_t kMatchWindowOverlap = 5000;

// A paragraph that takes part in pairing.
struct paraInfo {
  std::size_t para = 0;    // position in the DocumentParagraphs it came from
  std::string content;     // trimmed
  std::u32string runes;    // characters of content
  std::u32string keys;     // characters of content without white space: what pairing compares
  int startPos = 0;        // document position of content's first character
  std::uint64_t simhash = 0;
  bool tokenized = false;
};

struct candidate {
  std::size_t right = 0;  // position in the right paraInfo list
  double simhashSim = 0;
  int distance = 0;       // SimHash distance behind simhashSim, when both sides were tokenized
};

struct commonSubstring {
  int leftPos = 0;
  int rightPos = 0;
  int length = 0;
};

// What the n-gram matcher looks up in one token list: an id per token (equal ids for equal
// texts), a key per run of `seed` consecutive tokens, and the run starts ordered by key, then
// by start.
struct TokenSeeds {
  std::size_t seed = 0;
  std::vector<std::uint64_t> ids;
  std::vector<std::uint64_t> keys;
  std::vector<std::uint32_t> order;
  std::vector<std::uint32_t> slotOf;  // a start's place in order
  // Open addressing from a key to the first slot of its starts in order (kNoSlot: empty).
  std::vector<std::uint64_t> tableKeys;
  std::vector<std::uint32_t> tableSlots;
  static constexpr std::uint32_t kNoSlot = 0xFFFFFFFFu;
  // The first slot of the key's starts, or kNoSlot when no run has it.
  std::uint32_t FirstSlot(std::uint64_t key) const;
};

// Characters between two byte marks of a prepared text.
inline constexpr std::size_t kByteMarkStep = 64;

// What a check needs of one document, computed once so that a comparison that meets the same
// document in many pairs prepares it once. Immutable once made; share it between threads.
class PreparedText {
 public:
  const std::string& Text() const { return *text_; }
  int CharCount() const { return static_cast<int>(runes_.size()); }
  const document::DocumentParagraphs& Paragraphs() const { return paragraphs_; }
  std::u32string_view Runes() const { return runes_; }
  std::int64_t NonBlankChars() const { return nonBlank_; }
  // The non-blank characters a score divides by: without the text most bids hold that is no
  // evidence (RemainingChars).
  std::int64_t ScoredChars() const { return scored_; }
  // One flag per character: text that most bids of the comparison hold (empty: none).
  std::span<const std::uint8_t> MostHeld() const {
    return mostHeld_ ? std::span<const std::uint8_t>(*mostHeld_) : std::span<const std::uint8_t>();
  }

 private:
  friend class TextCheckEngine;
  PreparedText(const document::Document& doc, const document::ParagraphParser& parser);

  // Settings-independent. The text is shared with the passages found in it.
  std::shared_ptr<const std::string> text_;
  std::vector<std::size_t> byteMarks_;  // byte offset of every kByteMarkStep-th character
  std::u32string runes_;
  std::int64_t nonBlank_ = 0;  // characters that are not white space
  std::int64_t scored_ = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> mostHeld_;
  document::DocumentParagraphs paragraphs_;
  // The paragraphs' identifiers one after another, shared with the passages that name them.
  std::shared_ptr<const std::string> paragraphIDs_;
  std::vector<std::size_t> paragraphIDAt_;
  document::PageLocator pages_;
  std::vector<algorithm::numeric::NumericExpr> numbers_;

  // Made under the window size and minimum length recorded here.
  int windowSize_ = 0;
  int minMatchWords_ = 0;
  std::vector<paraInfo> paraInfos_;
  std::uint64_t simhash_ = 0;   // of the whole text's tokens
  std::chrono::nanoseconds hashTime_{0};  // spent tokenizing and hashing the whole text
  algorithm::TokenList tokens_;
  std::vector<int> map_;
  TokenSeeds seeds_;
};

struct DocPair {
  const document::Document* Doc1 = nullptr;
  const document::Document* Doc2 = nullptr;
};

struct BatchCheckResult {
  std::string DocID1;
  std::string DocID2;
  TextComparisonResult Result;
  std::string Error;  // always empty: a check does not fail
};

// Only reads itself while checking, so any number of threads may check pairs on one engine;
// UpdateConfig must not run meanwhile.
class TextCheckEngine {
 public:
  explicit TextCheckEngine(TextCheckConfig config);

  TextCheckConfig Config;

  void UpdateConfig(const TextCheckConfig& config);

  // Whole pair check; the error of the original interface is always empty, so there is none.
  TextComparisonResult Check(const document::Document& left, const document::Document& right) const;
  // The same under the settings of one comparison, leaving this engine's settings alone.
  TextComparisonResult Check(const document::Document& left, const document::Document& right,
                             const TextCheckConfig& config) const;
  TextComparisonResult Check(const PreparedText& left, const PreparedText& right) const;

  std::vector<TextMatchBlock> CheckParagraphMatchesOnly(const document::Document& left,
                                                        const document::Document& right) const;
  std::vector<TextMatchBlock> CheckParagraphMatchesOnly(const document::Document& left,
                                                        const document::Document& right,
                                                        const TextCheckConfig& config) const;
  std::vector<TextMatchBlock> CheckParagraphMatchesOnly(const PreparedText& left,
                                                        const PreparedText& right) const;

  NumericComparisonResult CheckNumeric(const document::Document& left, const document::Document& right) const;
  std::vector<BatchCheckResult> CheckMultiple(std::span<const DocPair> pairs) const;

  // A document's prepared form under this engine's settings. A form prepared under other
  // settings is still accepted by Check; its settings-bound parts are then made again.
  std::shared_ptr<const PreparedText> Prepare(const document::Document& doc) const;
  // The same with the flags of the characters most bids of the comparison hold, which count as
  // no evidence.
  std::shared_ptr<const PreparedText> Prepare(const document::Document& doc,
                                              std::shared_ptr<const std::vector<std::uint8_t>> most_held) const;

 protected:
  // The steps of a check; check/text_check_engine_internal.h opens them to the tests that pin
  // their rules.
  std::vector<TextMatchBlock> calculateCrossParagraphMatches(const document::DocumentParagraphs& left,
                                                             const document::DocumentParagraphs& right) const;
  std::vector<TextMatchBlock> findLCSBlocks(std::string_view left, std::string_view right) const;
  std::vector<TextMatchBlock> findLCSBlocksForParagraphs(std::string_view left, std::string_view right,
                                                         int left_start, int right_start,
                                                         double similarity) const;
  std::vector<TextMatchBlock> findLCSBlocksWithThreshold(std::string_view left, std::string_view right,
                                                         int min_length, double similarity) const;
  std::vector<TextMatchBlock> generateFullTextMatchBlocks(std::string_view left, std::string_view right,
                                                          double similarity) const;
  std::pair<std::vector<TextMatchBlock>, double> checkEditDistance(std::string_view left,
                                                                   std::string_view right) const;
  std::pair<std::vector<TextMatchBlock>, double> checkSimHash(std::span<const algorithm::Token> left,
                                                              std::span<const algorithm::Token> right) const;
  std::vector<TextMatchBlock> findMatchBlocks(std::span<const algorithm::Token> left,
                                              std::span<const algorithm::Token> right) const;
  TextMatchBlock extendMatch(std::span<const algorithm::Token> left, std::span<const algorithm::Token> right,
                             int i, int j) const;
  std::vector<NumericMatchBlock> buildNumericBlocks(std::span<const algorithm::numeric::NumericExpr> left,
                                                    std::span<const algorithm::numeric::NumericExpr> right,
                                                    const document::Document& left_doc,
                                                    const document::Document& right_doc) const;

  static std::string tokensToText(std::span<const algorithm::Token> tokens);
  static std::vector<TextMatchBlock> mergeOverlappingBlocks(std::vector<TextMatchBlock> blocks);
  static void remapToOriginalText(std::vector<TextMatchBlock>& blocks, std::string_view left_text,
                                  std::string_view right_text, std::span<const int> left_map,
                                  std::span<const int> right_map);
  static void calculatePageNumbers(std::vector<TextMatchBlock>& blocks, const document::Document& left,
                                   const document::Document& right);
  static void calculateParagraphInfo(std::vector<TextMatchBlock>& blocks,
                                     const document::DocumentParagraphs& left,
                                     const document::DocumentParagraphs& right);

 private:
  std::vector<paraInfo> buildParaInfos(const document::DocumentParagraphs& paras) const;
  void prepareForSettings(PreparedText& p) const;
  bool preparedForSettings(const PreparedText& p) const;

  // Pairing over prepared paragraph records.
  std::vector<TextMatchBlock> pairParagraphs(const document::DocumentParagraphs& left_paras,
                                             const std::vector<paraInfo>& left,
                                             const document::DocumentParagraphs& right_paras,
                                             const std::vector<paraInfo>& right) const;
  std::vector<TextMatchBlock> paragraphBlocks(std::u32string_view left, std::u32string_view right,
                                              int left_start, int right_start, double similarity) const;
  // The blocks of an accepted paragraph pair: only the runs the two paragraphs share.
  std::vector<TextMatchBlock> pairRunBlocks(std::u32string_view left, std::u32string_view right, int left_start,
                                            int right_start) const;

  // The matcher over whole token lists, window by window.
  std::size_t seedLength() const;
  TokenSeeds buildSeeds(std::span<const algorithm::Token> tokens) const;
  std::vector<TextMatchBlock> matchTokens(std::span<const algorithm::Token> left, const TokenSeeds& left_seeds,
                                          std::span<const algorithm::Token> right,
                                          const TokenSeeds& right_seeds) const;

  TextComparisonResult checkPrepared(const PreparedText& left, const PreparedText& right) const;
  // Points the blocks' texts and paragraph identifiers into the two documents' shared texts.
  static void ShareTexts(std::vector<TextMatchBlock>& blocks, const PreparedText& left, const PreparedText& right);
  static void ShareTexts(std::vector<NumericMatchBlock>& blocks, const PreparedText& left, const PreparedText& right);
  std::vector<NumericMatchBlock> numericBlocks(const PreparedText& left, const PreparedText& right) const;

  algorithm::NGramTokenizer tokenizer;
  algorithm::SimHash simhash;
  document::ParagraphParser paraParser;
  algorithm::numeric::Extractor numericExtractor;
  algorithm::EditDistance check;
};

TextCheckEngine NewTextCheckEngine(TextCheckConfig config);

// White-space characters at the start of the text.
int countLeadingWhitespace(std::string_view text);

// The page of every character of the document's text.
std::vector<int> buildPageMap(const document::Document& doc);

// The common-substring core: the maximal runs of at least max(k, 1) equal characters, longest
// first, without a run whose left range lies inside one kept before it. Ties go to the smaller
// left start, then the smaller right start.
std::vector<commonSubstring> findCommonSubstrings(std::u32string_view left, std::u32string_view right, int k);

// The characters of a text that are not white space, each with its index in the text: readers
// set blanks and line breaks differently for the same words, so texts are compared on these.
struct BlankFreeText {
  std::u32string keys;
  std::vector<int> at;
};
BlankFreeText WithoutBlanks(std::u32string_view text);

}  // namespace veltrane::check
