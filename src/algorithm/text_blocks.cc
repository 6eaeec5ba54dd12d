/*
 * Cuts decoded text into consecutive ranges at natural breaks and hashes each range as a block of
 * its document. SplitBlocks walks forward, asking FindSplitPoint for each end and starting the
 * next range there, so nothing is skipped or shared. BuildBlocksFromText encodes each range back
 * to UTF-8 for the tokenizer. Positions are code points throughout, not bytes.
 */
#include "algorithm/text_blocks.h"

#include <algorithm>

#include "common/utf8.h"

namespace veltrane::algorithm {
namespace {

constexpr bool IsSentenceEnd(char32_t c) {
  return c == U'。' || c == U'！' || c == U'？' || c == U'.' || c == U'!' || c == U'?';
}
constexpr bool IsClauseEnd(char32_t c) { return c == U'；' || c == U';' || c == U'，' || c == U','; }

// The end of the block that begins at start; the character at start is never a split point.
int FindSplitPoint(std::u32string_view chars, int start, int max_chars) {
  const int n = static_cast<int>(chars.size());
  // Added in 64 bits, because start plus a large max_chars may not fit an int.
  const int limit = static_cast<int>(std::min<long long>(static_cast<long long>(start) + max_chars, n));
  if (start >= limit) return start;
  // Each kind of break is sought backwards over the whole window before the next kind is tried.
  // With start 0 and max_chars 10, a line break at 3 wins over a 。 at 8, and the block ends at 4,
  // keeping the line break.
  for (int p = limit - 1; p > start; --p) {
    if (chars[p] == U'\n') return p + 1;
  }
  for (int p = limit - 1; p > start; --p) {
    if (IsSentenceEnd(chars[p])) return p + 1;
  }
  for (int p = limit - 1; p > start; --p) {
    if (IsClauseEnd(chars[p])) return p + 1;
  }
  return limit;
}

}  // namespace

std::vector<BlockRange> SplitBlocks(std::u32string_view chars, int max_chars) {
  if (max_chars < 1) max_chars = 500;
  const int n = static_cast<int>(chars.size());
  std::vector<BlockRange> out;
  if (n == 0) return out;
  // A text that fits stays whole even with line breaks inside; the tail of a longer text is still
  // cut at its breaks.
  if (n <= max_chars) {
    out.push_back({0, n});
    return out;
  }
  for (int start = 0; start < n;) {
    int end = FindSplitPoint(chars, start, max_chars);
    // The end must lie beyond start, or the loop would add empty ranges without finishing.
    if (end <= start) end = static_cast<int>(std::min<long long>(n, static_cast<long long>(start) + max_chars));
    out.push_back({start, end});
    start = end;
  }
  return out;
}

std::vector<BlockRange> SplitBlocks(std::string_view text, int max_chars) {
  return SplitBlocks(common::DecodeUtf8(text), max_chars);
}

std::vector<BlockPtr> BuildBlocksFromText(const std::string& doc_id, std::string_view text,
                                          const SimHash* simhash, const NGramTokenizer* tokenizer,
                                          int max_chars) {
  const SimHash default_simhash(64);
  const NGramTokenizer default_tokenizer = NewNGramTokenizer(3);
  if (simhash == nullptr) simhash = &default_simhash;
  if (tokenizer == nullptr) tokenizer = &default_tokenizer;

  const std::u32string chars = common::DecodeUtf8(text);
  const std::vector<BlockRange> ranges = SplitBlocks(chars, max_chars);
  std::vector<BlockPtr> out;
  out.reserve(ranges.size());
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const BlockRange& r = ranges[i];
    const std::string slice =
        common::EncodeUtf8(std::u32string_view(chars).substr(static_cast<std::size_t>(r.Start),
                                                             static_cast<std::size_t>(r.End - r.Start)));
    // The values are matched to fields by position, so their order must follow the declaration of
    // BlockSimHash; the last is the length in code points.
    out.push_back(std::make_shared<const BlockSimHash>(BlockSimHash{
        doc_id, static_cast<int>(i), r.Start, r.End, simhash->CalculateWithString(slice, *tokenizer),
        r.End - r.Start}));
  }
  return out;
}

}  // namespace veltrane::algorithm
