// The steps of a text check, for the tests that pin their rules; the program itself goes
// through TextCheckEngine's public checks only.
#pragma once

#include "check/text_check_engine.h"

namespace veltrane::check {

class TextCheckSteps : public TextCheckEngine {
 public:
  using TextCheckEngine::TextCheckEngine;

  using TextCheckEngine::buildNumericBlocks;
  using TextCheckEngine::calculateCrossParagraphMatches;
  using TextCheckEngine::calculatePageNumbers;
  using TextCheckEngine::calculateParagraphInfo;
  using TextCheckEngine::checkEditDistance;
  using TextCheckEngine::checkSimHash;
  using TextCheckEngine::extendMatch;
  using TextCheckEngine::findLCSBlocks;
  using TextCheckEngine::findLCSBlocksForParagraphs;
  using TextCheckEngine::findLCSBlocksWithThreshold;
  using TextCheckEngine::findMatchBlocks;
  using TextCheckEngine::generateFullTextMatchBlocks;
  using TextCheckEngine::mergeOverlappingBlocks;
  using TextCheckEngine::remapToOriginalText;
  using TextCheckEngine::tokensToText;
};

}  // namespace veltrane::check
