// Character n-grams of a normalised text: the unit that every text comparison counts in.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane::algorithm {

// One window of N characters of the normalised text.
struct Token {
  std::string_view Text;  // refers into the normalised text held by the TokenList
  int Position = 0;       // index, in code points, of the first character in the normalised text
  double Weight = 1.0;    // the token's vote in SimHash
};

// The tokens of one text together with the normalised text they refer into. Copies share the
// text, so a token stays valid as long as any copy of its list lives.
class TokenList {
 public:
  TokenList() = default;
  TokenList(std::shared_ptr<const std::string> text, std::vector<Token> tokens)
      : text_(std::move(text)), tokens_(std::move(tokens)) {}

  // The normalised text; empty for a default list.
  std::string_view text() const { return text_ ? std::string_view(*text_) : std::string_view(); }
  std::span<const Token> tokens() const { return tokens_; }
  operator std::span<const Token>() const { return tokens_; }

  std::size_t size() const { return tokens_.size(); }
  bool empty() const { return tokens_.empty(); }
  const Token& operator[](std::size_t i) const { return tokens_[i]; }
  auto begin() const { return tokens_.begin(); }
  auto end() const { return tokens_.end(); }

 private:
  std::shared_ptr<const std::string> text_;
  std::vector<Token> tokens_;
};

// A normalised text and, for each of its characters, the index of the input character
// (counting every input code point, dropped ones and invalid bytes included) it came from.
struct MappedText {
  std::string Text;
  std::vector<int> Map;
};

struct MappedTokens {
  TokenList Tokens;
  std::vector<int> Map;  // the map of the normalised text, as in MappedText
};

// True for the 35 single-character function words that a window may not consist of alone.
bool IsStopWord(char32_t c);
bool IsStopWord(std::string_view one_character);

// The byte offset of the start of every code point of `text`, in order.
std::vector<int> BuildRuneOffsets(std::string_view text);

// Settings only: tokenizing changes nothing, so one tokenizer may serve many threads as long as
// nobody changes its fields meanwhile.
struct NGramTokenizer {
  int N = 3;                // window length in characters
  int Step = 1;             // distance between the starts of two windows
  bool FilterStop = true;   // drop windows made of stop characters only
  // Leave white space out of the normalised text (the map still points into the input), so
  // that windows run across blanks and line breaks: readers set blanks and breaks differently
  // for the same words, and a window must not tell them apart.
  bool DropBlanks = false;

  // Tokens in increasing Position. An N or Step below 1 set directly on the fields is read as
  // 3 or 1, so a window never has zero length and the scan always advances.
  TokenList Tokenize(std::string_view text) const;
  MappedTokens TokenizeWithMapping(std::string_view text) const;

  // Normalisation: "\n" and "\r" stay, other controls and U+200B..U+200D, U+FEFF go,
  // full-width punctuation folds to ASCII, then white space is trimmed from both ends (or,
  // with DropBlanks, all white space goes).
  std::string Preprocess(std::string_view text) const;
  MappedText PreprocessWithMapping(std::string_view text) const;

  void SetStep(int step) {
    if (step > 0) Step = step;
  }
  void SetFilterStop(bool on) { FilterStop = on; }
};

// N = n, or 3 when n < 1; Step 1; stop filtering on.
NGramTokenizer NewNGramTokenizer(int n);

}  // namespace veltrane::algorithm
