// Settings of the text engine and the records it returns.
#pragma once

#include <string>
#include <vector>

#include "check/passage_text.h"
#include "check/shared_strings.h"

namespace veltrane::check {

struct TextCheckConfig {
  int MinMatchWords = 11;        // shortest reported passage and shortest paired paragraph
  int FragmentCount = 60;        // carried along; nothing reads it
  double SimilarityThreshold = 0.5;
  int NGramSize = 3;             // below 1 means 3
  std::string Algorithm = "auto";  // "edit", "simhash" or anything else for the automatic choice
  int ParagraphThreshold = 60;   // percent

  // ParagraphThreshold / 100, or SimilarityThreshold when that is not above 0.
  double PassageThreshold() const;
  // The tokenizer's window length.
  int WindowSize() const { return NGramSize < 1 ? 3 : NGramSize; }
};

TextCheckConfig DefaultTextCheckConfig();

// One pair of matching passages. The engine fills the first thirteen fields; the tender-text
// filter fills the rest later. The texts read like strings; found in a comparison they point
// into the documents' texts instead of holding copies.
struct TextMatchBlock {
  int MatchWords = 0;
  PassageText LeftText;
  PassageText RightText;
  int LeftPos = 0;
  int RightPos = 0;
  int LeftPage = 0;
  int RightPage = 0;
  double Similarity = 0;
  int LeftParagraphIdx = 0;
  int RightParagraphIdx = 0;
  PassageText LeftParagraphID;
  PassageText RightParagraphID;
  double ParagraphSimilarity = 0;
  bool FilteredByBidding = false;
  double BiddingCoverageRatio = 0;
  int BiddingMatchedNGrams = 0;
  int BiddingTotalNGrams = 0;
  SharedStrings BiddingMatchedDocIDs;
  SharedStrings BiddingMatchedDocNames;
  PassageText BiddingMatchedText;  // shared by the blocks of one text within a comparison

  bool operator==(const TextMatchBlock&) const = default;
};

// A numeric expression found in both documents, built from the first occurrence on each side.
struct NumericMatchBlock {
  std::string Signature;
  std::string Category;
  int MatchWords = 0;
  std::string LeftText;
  std::string RightText;
  int LeftPos = 0;
  int RightPos = 0;
  int LeftPage = 0;
  int RightPage = 0;
  int LeftParagraphIdx = 0;
  int RightParagraphIdx = 0;
  PassageText LeftParagraphID;
  PassageText RightParagraphID;
  // Set by a comparison with tender documents: the signature stands in a tender document too.
  bool FilteredByBidding = false;

  bool operator==(const NumericMatchBlock&) const = default;
};

struct TextComparisonResult {
  double Similarity = 0;
  std::vector<TextMatchBlock> MatchBlocks;
  std::vector<TextMatchBlock> ParagraphMatchBlocks;
  int TotalMatches = 0;
  std::vector<NumericMatchBlock> NumericBlocks;

  bool operator==(const TextComparisonResult&) const = default;
};

struct NumericComparisonResult {
  double Similarity = 0;
  std::vector<NumericMatchBlock> Blocks;
};

}  // namespace veltrane::check
