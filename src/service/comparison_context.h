// The per-comparison cache behind compare: built before the pairs are scored, then only read.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "check/text_check_engine.h"
#include "service/check_service.h"

namespace veltrane::service {

struct PreparedDoc {
  std::shared_ptr<const check::PreparedText> text;
  std::uint64_t fingerprint = 0;  // the pre-filter's SimHash of the whole text
  int chars = 0;
  bool hasText = false;
};

struct comparisonContext {
  std::unique_ptr<check::TextCheckEngine> engine;  // built with the comparison's text settings
  std::unordered_map<const document::Document*, PreparedDoc> prepared;

  const PreparedDoc* find(const document::Document* doc) const {
    auto it = prepared.find(doc);
    return it == prepared.end() ? nullptr : &it->second;
  }
};

// The pre-filter's fingerprint: n-grams of the configured size, 64-bit SimHash.
std::uint64_t prefilterFingerprint(const std::string& text, int ngram_size);

}  // namespace veltrane::service
