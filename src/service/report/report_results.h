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

  // A copied list shares the comparison's results and copies its own ones, so a change to one
  // list never shows in the other.
  ReportResults(const ReportResults& other) : owned_(other.owned_) {
    items_.reserve(other.items_.size());
    for (std::size_t i = 0; i < other.items_.size(); ++i) {
      items_.push_back(owned_[i] ? std::make_shared<ComparisonResult>(*other.items_[i]) : other.items_[i]);
    }
  }
  ReportResults& operator=(const ReportResults& other) {
    if (this != &other) *this = ReportResults(other);
    return *this;
  }
  ReportResults(ReportResults&&) = default;
  ReportResults& operator=(ReportResults&&) = default;

  void push_back(ComparisonResultPtr shared) {
    items_.push_back(std::move(shared));
    owned_.push_back(false);
  }
  void push_back(ComparisonResult own) {
    items_.push_back(std::make_shared<ComparisonResult>(std::move(own)));
    owned_.push_back(true);
  }
  void reserve(std::size_t n) {
    items_.reserve(n);
    owned_.reserve(n);
  }
  void clear() {
    items_.clear();
    owned_.clear();
  }

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const ComparisonResult& operator[](std::size_t i) const { return *items_[i]; }
  // Changing a result gives the list a copy of its own the first time, so the comparison's stays
  // as it was; later changes reach that same copy.
  ComparisonResult& operator[](std::size_t i) {
    if (!owned_[i]) {
      items_[i] = std::make_shared<ComparisonResult>(*items_[i]);
      owned_[i] = true;
    }
    // The list made this one itself, as a mutable object.
    return const_cast<ComparisonResult&>(*items_[i]);
  }
  const_iterator begin() const { return const_iterator(items_.begin()); }
  const_iterator end() const { return const_iterator(items_.end()); }

 private:
  Items items_;
  std::vector<bool> owned_;  // made by the list from a value or by a change, not shared
};

}  // namespace veltrane::service
