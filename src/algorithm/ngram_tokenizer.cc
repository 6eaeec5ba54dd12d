/*
 * Cuts text into windows in two stages. Normalize makes one pass that drops, folds and copies
 * characters and records byte offsets and, on request, input indices and a running stop count,
 * then trims white space from the ends. Windows takes over that text, puts it under shared
 * ownership and slices views from it by offset, so no token copies text. The tokenizing methods
 * run both stages with the same FilterStop; the Preprocess methods need only the first.
 */
#include "algorithm/ngram_tokenizer.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "common/utf8.h"

namespace veltrane::algorithm {
namespace {

constexpr std::array<char32_t, 35> kStopWords = {
    U'的', U'是', U'了', U'在', U'和', U'与', U'或', U'及', U'等', U'之', U'于', U'而',
    U'以', U'为', U'被', U'将', U'把', U'从', U'到', U'对', U'向', U'由', U'因', U'故',
    U'但', U'也', U'就', U'都', U'要', U'能', U'会', U'可', U'应', U'需', U'须'};

// One bit per code point of the block that holds every stop character.
constexpr char32_t kStopBase = 0x4E00;
constexpr std::size_t kStopSpan = 0xA000 - kStopBase;
constexpr std::array<std::uint64_t, kStopSpan / 64> MakeStopBits() {
  std::array<std::uint64_t, kStopSpan / 64> bits{};
  // 的 is U+7684, 10372 past the base, so it sets bit 4 of word 162. A character outside the block
  // would index past the array, which constant evaluation rejects.
  for (char32_t c : kStopWords) bits[(c - kStopBase) / 64] |= std::uint64_t{1} << ((c - kStopBase) % 64);
  return bits;
}
constexpr auto kStopBits = MakeStopBits();

// Full-width and typographic punctuation folded to its ASCII partner; 0 when not folded.
constexpr char32_t FoldPunct(char32_t c) {
  switch (c) {
    case 0xFF0C: return U',';
    case 0x3002: return U'.';
    case 0xFF01: return U'!';
    case 0xFF1F: return U'?';
    case 0xFF1A: return U':';
    case 0xFF1B: return U';';
    case 0x201C: return U'"';
    case 0x201D: return U'"';
    case 0x2018: return U'\'';
    case 0x2019: return U'\'';
    case 0xFF08: return U'(';
    case 0xFF09: return U')';
    case 0x3010: return U'[';
    case 0x3011: return U']';
    case 0x300A: return U'<';
    case 0x300B: return U'>';
    default: return 0;
  }
}

constexpr bool IsDropped(char32_t c) {
  if (c == U'\n' || c == U'\r') return false;
  // A tab falls in this range, so it vanishes even without drop_blanks and its neighbours become
  // adjacent.
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  return c == 0x200B || c == 0x200C || c == 0x200D || c == 0xFEFF;
}

// The normalised text with what the windows need: the byte offset of every character plus an
// end sentinel, the optional map, and the optional running count of non-stop characters.
struct Normalized {
  std::string text;
  std::vector<int> offsets;
  std::vector<int> map;
  std::vector<int> nonstop;  // nonstop[i] = non-stop characters among the first i
};

Normalized Normalize(std::string_view in, bool want_map, bool want_stop, bool drop_blanks) {
  Normalized r;
  r.text.reserve(in.size());
  r.offsets.reserve(in.size() + 1);
  if (want_map) r.map.reserve(in.size());
  if (want_stop) {
    r.nonstop.reserve(in.size() + 1);
    r.nonstop.push_back(0);
  }
  int in_index = 0;
  int out_count = 0;
  int first_kept = -1;  // first character that is not white space
  int last_kept_end = 0;
  int nonstop = 0;
  // in_index advances in the loop header so that dropped characters, which leave through continue,
  // are still counted.
  for (std::size_t i = 0; i < in.size(); ++in_index) {
    const auto b = static_cast<unsigned char>(in[i]);
    char32_t c;
    std::size_t size;
    if (b < 0x80) {
      c = b;
      size = 1;
    } else {
      const common::DecodedRune d = common::DecodeRune(in, i);
      c = d.rune;
      size = d.size;
    }
    const std::size_t at = i;
    i += size;
    if (IsDropped(c) || (drop_blanks && common::IsSpace(c))) continue;
    r.offsets.push_back(static_cast<int>(r.text.size()));
    if (const char32_t folded = FoldPunct(c); folded != 0) {
      c = folded;
      r.text.push_back(static_cast<char>(c));
    } else if (size > 1 || b < 0x80) {
      r.text.append(in.substr(at, size));
    } else {
      // A single byte with the high bit set is no valid character; its replacement keeps it
      // counted as one.
      common::AppendUtf8(r.text, common::kReplacementChar);
    }
    if (want_map) r.map.push_back(in_index);
    if (want_stop) {
      if (!IsStopWord(c)) ++nonstop;
      r.nonstop.push_back(nonstop);
    }
    ++out_count;
    if (!common::IsSpace(c)) {
      if (first_kept < 0) first_kept = out_count - 1;
      last_kept_end = out_count;
    }
  }
  r.offsets.push_back(static_cast<int>(r.text.size()));

  if (first_kept < 0) {  // nothing but white space
    r.text.clear();
    r.offsets.assign(1, 0);
    r.map.clear();
    if (want_stop) r.nonstop.assign(1, 0);
    return r;
  }
  // With drop_blanks no white space gets this far, so this return is taken whenever a character
  // was kept.
  if (first_kept == 0 && last_kept_end == out_count) return r;

  // For two blanks, "ab" and a blank, the kept range is 2 to 4: offsets 2, 3, 4 become 0, 1, 2,
  // while the map stays 2, 3 because it points into the untrimmed input.
  const int b0 = r.offsets[first_kept];
  r.text = r.text.substr(b0, r.offsets[last_kept_end] - b0);
  std::vector<int> offsets(r.offsets.begin() + first_kept, r.offsets.begin() + last_kept_end + 1);
  for (int& o : offsets) o -= b0;
  r.offsets = std::move(offsets);
  if (want_map) r.map = std::vector<int>(r.map.begin() + first_kept, r.map.begin() + last_kept_end);
  if (want_stop) {
    const int base = r.nonstop[first_kept];
    std::vector<int> ns(r.nonstop.begin() + first_kept, r.nonstop.begin() + last_kept_end + 1);
    for (int& v : ns) v -= base;
    r.nonstop = std::move(ns);
  }
  return r;
}

// Moves the text out of nt, and needs nt.nonstop filled whenever filter_stop is set.
TokenList Windows(Normalized& nt, int n_chars, int step, bool filter_stop) {
  if (n_chars < 1) n_chars = 3;
  if (step < 1) step = 1;
  const int n = static_cast<int>(nt.offsets.size()) - 1;
  // The views are cut from the shared string, after the move: a short string may keep its
  // characters inside the object, so views into nt.text could dangle.
  auto text = std::make_shared<const std::string>(std::move(nt.text));
  std::vector<Token> tokens;
  if (n >= n_chars) {
    // An upper bound, before filtering: 10 characters with N 3 and Step 2 give 7 / 2 + 1 = 4
    // windows, at 0, 2, 4 and 6.
    tokens.reserve(static_cast<std::size_t>((n - n_chars) / step + 1));
    const char* base = text->data();
    for (int start = 0; start <= n - n_chars; start += step) {
      const int end = start + n_chars;
      // Equal counts at both ends mean no non-stop character in between. Blanks and punctuation
      // are non-stop, so 的, a blank and 了 make a window that is kept.
      if (filter_stop && nt.nonstop[end] == nt.nonstop[start]) continue;
      const int b = nt.offsets[start];
      tokens.push_back(Token{std::string_view(base + b, static_cast<std::size_t>(nt.offsets[end] - b)),
                             start, 1.0});
    }
  }
  return TokenList(std::move(text), std::move(tokens));
}

}  // namespace

bool IsStopWord(char32_t c) {
  // Tested before the subtraction, which is unsigned and would wrap for smaller values; the upper
  // test keeps the index inside the table.
  if (c < kStopBase || c >= kStopBase + kStopSpan) return false;
  const std::size_t i = c - kStopBase;
  return (kStopBits[i / 64] >> (i % 64)) & 1;
}

bool IsStopWord(std::string_view one_character) {
  if (one_character.empty()) return false;
  const common::DecodedRune d = common::DecodeRune(one_character, 0);
  return d.size == one_character.size() && IsStopWord(d.rune);
}

// Unlike the offsets in Normalized, these get no end sentinel: empty text gives an empty list.
std::vector<int> BuildRuneOffsets(std::string_view text) {
  std::vector<int> offsets;
  offsets.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    offsets.push_back(static_cast<int>(i));
    i += static_cast<unsigned char>(text[i]) < 0x80 ? 1 : common::DecodeRune(text, i).size;
  }
  return offsets;
}

NGramTokenizer NewNGramTokenizer(int n) {
  NGramTokenizer t;
  t.N = n < 1 ? 3 : n;
  return t;
}

TokenList NGramTokenizer::Tokenize(std::string_view text) const {
  Normalized nt = Normalize(text, false, FilterStop, DropBlanks);
  return Windows(nt, N, Step, FilterStop);
}

MappedTokens NGramTokenizer::TokenizeWithMapping(std::string_view text) const {
  Normalized nt = Normalize(text, true, FilterStop, DropBlanks);
  // A token at Position p begins at input character Map[p]. For a, tab, b, c with N 3 the map is
  // 0, 2, 3, so the one token "abc" spans four input characters.
  std::vector<int> map = std::move(nt.map);
  return MappedTokens{Windows(nt, N, Step, FilterStop), std::move(map)};
}

std::string NGramTokenizer::Preprocess(std::string_view text) const {
  return std::move(Normalize(text, false, false, DropBlanks).text);
}

MappedText NGramTokenizer::PreprocessWithMapping(std::string_view text) const {
  Normalized nt = Normalize(text, true, false, DropBlanks);
  return MappedText{std::move(nt.text), std::move(nt.map)};
}

}  // namespace veltrane::algorithm
