// Cutting a text into blocks of at most a few hundred characters at natural breaks, and the
// SimHash of each block.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "algorithm/block_simhash_index.h"
#include "algorithm/ngram_tokenizer.h"
#include "algorithm/simhash.h"

namespace veltrane::algorithm {

struct BlockRange {
  int Start = 0;  // code points
  int End = 0;    // exclusive
};

// Ranges covering the text without gaps, each at most max_chars long (500 when below 1). A
// block ends after the last line break before its limit, else after the last sentence end
// (。！？.!?), else after the last clause end (；;，,), else at the limit.
std::vector<BlockRange> SplitBlocks(std::string_view text, int max_chars);
std::vector<BlockRange> SplitBlocks(std::u32string_view chars, int max_chars);

// The blocks of SplitBlocks numbered from 0, each hashed from its own characters. A null
// simhash means a 64-bit one, a null tokenizer one with N 3, Step 1 and stop filtering.
std::vector<BlockPtr> BuildBlocksFromText(const std::string& doc_id, std::string_view text,
                                          const SimHash* simhash, const NGramTokenizer* tokenizer,
                                          int max_chars);

}  // namespace veltrane::algorithm
