// The per-comparison cache behind compare: built before the pairs are scored, then only read.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "check/text_check_engine.h"
#include "service/compare/check_service.h"
#include "service/compare/tender_evidence.h"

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
  // Per bid, one flag per character of its text: text that most of the compared bids hold.
  std::unordered_map<const document::Document*, std::shared_ptr<const std::vector<std::uint8_t>>> mostHeld;
  // Per bid, the properties whose value most of the compared bids share.
  std::unordered_map<const document::Document*, std::set<std::string>> commonProperties;
  // Pairs not yet scored per document. Its prepared form is let go after its last pair, so that
  // a large comparison does not hold every document's working form to its end; the passages
  // found keep only the text they point into.
  std::unordered_map<const document::Document*, std::unique_ptr<std::atomic<int>>> pending;
  // The bids' pictures and figures that the tender documents hold too.
  TenderEvidence tender;

  const PreparedDoc* find(const document::Document* doc) const {
    auto it = prepared.find(doc);
    return it == prepared.end() ? nullptr : &it->second;
  }
  // Counts one pair of the document; before the pairs are scored.
  void expect(const document::Document* doc) {
    auto& n = pending[doc];
    if (!n) n = std::make_unique<std::atomic<int>>(0);
    ++*n;
  }
  // Called once for each side of every pair, scored or not; no pair of the document may be
  // scored after its last call.
  void scored(const document::Document* doc) {
    auto it = pending.find(doc);
    if (it == pending.end() || it->second->fetch_sub(1) != 1) return;
    auto at = prepared.find(doc);
    if (at != prepared.end()) at->second.text.reset();
  }
};

// The pre-filter's fingerprint: n-grams of the configured size, 64-bit SimHash.
std::uint64_t prefilterFingerprint(const std::string& text, int ngram_size);

}  // namespace veltrane::service
