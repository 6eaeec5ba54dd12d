// The pairs a report covers. They are the comparison's own results, shared rather than copied:
// a large task's results run to gigabytes, and a copy for the report would double its memory.
// A result handed in by value (tests, a one-off export) is held by the list alone.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "service/compare/comparison_types.h"

namespace veltrane::service {

class ReportResults {
  using Items = std::vector<ComparisonResultPtr>;

 public:
  // Walks the results themselves, not their pointers.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = ComparisonResult;
    using difference_type = std::ptrdiff_t;
    using pointer = const ComparisonResult*;
    using reference = const ComparisonResult&;

    const_iterator() = default;
    explicit const_iterator(Items::const_iterator at) : at_(at) {}
    reference operator*() const { return **at_; }
    pointer operator->() const { return at_->get(); }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) { return const_iterator(at_++); }
    bool operator==(const const_iterator&) const = default;

   private:
    Items::const_iterator at_;
  };

  ReportResults() = default;
  ReportResults(std::initializer_list<ComparisonResult> results) {
    for (const ComparisonResult& r : results) push_back(r);
  }
  ReportResults(const std::vector<ComparisonResult>& results) {  // NOLINT: a vector stands for its copy
    reserve(results.size());
    for (const ComparisonResult& r : results) push_back(r);
  }

  void push_back(ComparisonResultPtr shared) { items_.push_back(std::move(shared)); }
  void push_back(ComparisonResult own) { items_.push_back(std::make_shared<ComparisonResult>(std::move(own))); }
  void reserve(std::size_t n) { items_.reserve(n); }
  void clear() { items_.clear(); }

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const ComparisonResult& operator[](std::size_t i) const { return *items_[i]; }
  // Changing a result gives the list a copy of its own, so the comparison's stays as it was.
  ComparisonResult& operator[](std::size_t i) {
    auto own = std::make_shared<ComparisonResult>(*items_[i]);
    ComparisonResult& result = *own;
    items_[i] = std::move(own);
    return result;
  }
  const_iterator begin() const { return const_iterator(items_.begin()); }
  const_iterator end() const { return const_iterator(items_.end()); }

 private:
  Items items_;
};

}  // namespace veltrane::service
