// Inverted index from text features to the documents holding them, with term frequencies and
// inverse document frequencies.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/time.h"

namespace veltrane::index {

struct Posting {
  std::string DocID;
  std::vector<int> Positions;
  double TF = 0;
};

struct InvertedList {
  std::string Feature;
  double IDF = 0;  // 0 until CalculateIDF
  std::vector<Posting> Postings;  // in order of addition
};

struct FeatureEntry {
  std::string Text;
  int Position = 0;  // first position in the document
  double TF = 0;
};

struct IndexEntry {
  std::string DocID;
  std::vector<FeatureEntry> Features;  // each feature once
  std::uint64_t SimHash = 0;
  int WordCount = 0;
  common::Time UpdateTime;
};

// Every operation holds the index's read-write lock for its whole run.
class InvertedIndex {
 public:
  // Stores the entry (shared, not copied) under its DocID, replacing an earlier one; postings
  // of features that only the earlier entry listed stay. A null entry is ignored.
  void AddEntry(std::shared_ptr<const IndexEntry> entry);
  // Takes the document's postings out of the lists of its stored features and drops lists
  // left empty; nothing for a document not in the index.
  void RemoveEntry(const std::string& doc_id);
  // IDF = ln(DocCount / postings) for every list with postings; nothing on an empty index.
  void CalculateIDF();

  // A copy of the feature's list: the index goes on changing its own under the lock.
  std::optional<InvertedList> GetList(const std::string& feature) const;
  std::shared_ptr<const IndexEntry> GetEntry(const std::string& doc_id) const;
  int GetDocCount() const;
  int GetFeatureCount() const;
  std::vector<std::string> GetAllFeatures() const;  // in no defined order
  void Clear();

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, InvertedList> IndexMap;
  int DocCount = 0;
  std::unordered_map<std::string, std::shared_ptr<const IndexEntry>> DocEntries;
};

inline InvertedIndex NewInvertedIndex() { return InvertedIndex(); }

// Natural logarithm by the series 2b(1 + b²/3 + b⁴/5 + b⁶/7) with b = (m-1)/(m+1) over the
// mantissa m in [1, 2), plus the exponent times ln 2. 0 for x <= 0 and for x = 1.
double LogApproximation(double x);

}  // namespace veltrane::index
