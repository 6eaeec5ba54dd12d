/*
 * Keeps two maps under one lock: features to their postings, and document IDs to the stored
 * entries. Adding and removing walk an entry's feature list to reach the postings it touches.
 * Readers share the lock and hand out copies or shared pointers, so results stay valid after it is
 * released. Adding and removing leave the IDFs as they were; call CalculateIDF after a batch of
 * changes and before using them.
 */
#include "index/inverted_index.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace veltrane::index {

// For x = 10, three halvings give m = 1.25 and a = 3; b is 0.111, the series yields 0.2231, and
// adding 3 ln 2 gives 2.3026. Values below 1 are doubled instead, making a negative.
double LogApproximation(double x) {
  if (std::isnan(x) || x <= 0 || x == 1) return 0;
  if (std::isinf(x)) return x;  // halving would never reach [1, 2)
  int a = 0;
  double m = x;
  while (m >= 2) {
    m /= 2;
    ++a;
  }
  while (m < 1) {
    m *= 2;
    --a;
  }
  const double b = (m - 1) / (m + 1);
  const double b2 = b * b;
  return 2 * b * (1 + b2 * (1.0 / 3 + b2 * (1.0 / 5 + b2 / 7))) + a * 0.6931471805599453;
}

void InvertedIndex::AddEntry(std::shared_ptr<const IndexEntry> entry) {
  if (!entry) return;
  std::unique_lock lock(mu_);
  // Read before the entry is stored, so that adding a document again does not count it twice.
  const bool known = DocEntries.contains(entry->DocID);
  for (const FeatureEntry& f : entry->Features) {
    auto [it, fresh] = IndexMap.try_emplace(f.Text);
    InvertedList& list = it->second;
    if (fresh) list.Feature = f.Text;
    auto posting = std::find_if(list.Postings.begin(), list.Postings.end(),
                                [&](const Posting& p) { return p.DocID == entry->DocID; });
    if (posting != list.Postings.end()) {
      posting->TF = f.TF;
    } else {
      list.Postings.push_back(Posting{entry->DocID, {f.Position}, f.TF});
    }
  }
  if (!known) ++DocCount;
  // Comes last because the loop still reads the entry. std::move is only a cast, so DocID is still
  // readable in this statement.
  DocEntries[entry->DocID] = std::move(entry);
}

void InvertedIndex::RemoveEntry(const std::string& doc_id) {
  std::unique_lock lock(mu_);
  auto found = DocEntries.find(doc_id);
  if (found == DocEntries.end()) return;
  for (const FeatureEntry& f : found->second->Features) {
    auto it = IndexMap.find(f.Text);
    if (it == IndexMap.end()) continue;
    auto& postings = it->second.Postings;
    std::erase_if(postings, [&](const Posting& p) { return p.DocID == doc_id; });
    // Ends the life of the list that postings refers to; nothing may use the reference after this.
    if (postings.empty()) IndexMap.erase(it);
  }
  // The loop reads its features from this entry, so it can only go afterwards.
  DocEntries.erase(found);
  if (DocCount > 0) --DocCount;
}

void InvertedIndex::CalculateIDF() {
  std::unique_lock lock(mu_);
  if (DocCount == 0) return;
  const double n = static_cast<double>(DocCount);
  for (auto& [feature, list] : IndexMap) {
    if (list.Postings.empty()) continue;
    const double x = n / static_cast<double>(list.Postings.size());
    // With 8 documents and 2 postings this is about ln 4 = 1.386; a feature found in every
    // document gets 0.
    list.IDF = x <= 0 ? 0 : LogApproximation(x);
  }
}

std::optional<InvertedList> InvertedIndex::GetList(const std::string& feature) const {
  std::shared_lock lock(mu_);
  auto it = IndexMap.find(feature);
  if (it == IndexMap.end()) return std::nullopt;
  return it->second;
}

// The shared pointer keeps the entry alive for the caller even after RemoveEntry or Clear.
std::shared_ptr<const IndexEntry> InvertedIndex::GetEntry(const std::string& doc_id) const {
  std::shared_lock lock(mu_);
  auto it = DocEntries.find(doc_id);
  return it == DocEntries.end() ? nullptr : it->second;
}

int InvertedIndex::GetDocCount() const {
  std::shared_lock lock(mu_);
  return DocCount;
}

int InvertedIndex::GetFeatureCount() const {
  std::shared_lock lock(mu_);
  return static_cast<int>(IndexMap.size());
}

std::vector<std::string> InvertedIndex::GetAllFeatures() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> out;
  out.reserve(IndexMap.size());
  for (const auto& [feature, list] : IndexMap) out.push_back(feature);
  return out;
}

void InvertedIndex::Clear() {
  std::unique_lock lock(mu_);
  IndexMap.clear();
  DocEntries.clear();
  DocCount = 0;
}

}  // namespace veltrane::index
