// What a pair's score counts: the characters of the left text that its listed passages rest on,
// each once, without white space and without what is known to be no evidence (tender text, text
// that most bids hold).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "algorithm/ngram_tokenizer.h"
#include "check/text_check_types.h"

namespace veltrane::check {

// The left-text stretches a block rests on: its shared runs when it carries them, else its
// whole left passage.
std::vector<CharSpan> LeftSpans(const TextMatchBlock& block);

// Characters of `text` that lie in at least one span, are not white space and are not marked
// kLeftOut in `excluded` (one mark per character of the text; shorter or empty: nothing excluded).
std::int64_t CountEvidence(std::span<const CharSpan> spans, std::u32string_view text,
                           std::span<const std::uint8_t> excluded = {});

// Characters of `text` that are not white space.
std::int64_t NonBlankChars(std::u32string_view text);

// What a text counts for when a score divides by its length: its non-blank characters less
// those taken out of the score (`taken_out`, one mark per character: kLeftOut is out), and never
// less than a tenth of them, so that a bid made almost only of tender text is not scored on
// its last few characters.
std::int64_t RemainingChars(std::u32string_view text, std::span<const std::uint8_t> taken_out);

// The runs whose non-blank characters the listed blocks do not all cover, so that the passages
// a score counts can be the passages the pair lists. Positions are positions in `left_text`.
std::vector<TextMatchBlock> UncoveredRuns(const std::vector<TextMatchBlock>& listed,
                                          const std::vector<TextMatchBlock>& runs, std::u32string_view left_text);

// The runs cut at their line breaks into one piece per paragraph, consecutive lines shorter
// than `min_words` characters kept together as one piece, pieces shorter than that left out;
// a run whose two sides break differently, or that has no line of that length, stays whole.
// Pages and paragraphs of the pieces are left to the caller.
std::vector<TextMatchBlock> SplitAtLineBreaks(const std::vector<TextMatchBlock>& runs, int min_words);

// A text as runs are compared across documents: normalised as the matcher normalises, without
// white space, each kept character with its place in the text.
struct RunText {
  std::u32string keys;
  std::vector<int> at;
};
RunText MakeRunText(std::string_view text, const algorithm::NGramTokenizer& tokenizer);

// The hash of every window of `length` consecutive keys, in order.
std::vector<std::uint64_t> WindowHashes(std::u32string_view keys, int length);

// Fewer bids than this never make text "held by most": two or three bidders copying from each
// other are collusion to find, not common form text.
inline constexpr std::size_t kMostBidsMinimum = 4;

// Text held by most bids is no evidence only where no ring of copying bids can explain it: a
// stock phrase of about one sentence (a Chinese sentence of a bid runs 20 to 40 characters), or
// a run so many bids hold that no ring does. Longer runs that most of a few bids share count:
// three copies of one bid among four are a ring, not form text.
inline constexpr std::int64_t kStockPhraseChars = 40;
inline constexpr std::size_t kTooManyForARing = 10;

// The marks of MostHeldMarks.
inline constexpr std::uint8_t kLeftOut = 1;  // held by most, and no evidence
inline constexpr std::uint8_t kCounted = 2;  // held by most, labelled so, and still evidence

// For each text, one mark per character: the character lies on a run of at least `length`
// non-blank characters that more than half of the texts, and at least kMostBidsMinimum of
// them, hold. It is kLeftOut when its stretch of such characters is a stock phrase or at least
// kTooManyForARing texts hold it, else kCounted. Nothing is marked among fewer texts.
std::vector<std::vector<std::uint8_t>> MostHeldMarks(const std::vector<std::string>& texts, int length,
                                                     const algorithm::NGramTokenizer& tokenizer);

}  // namespace veltrane::check
