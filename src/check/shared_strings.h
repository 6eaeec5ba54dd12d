// A list of strings that copies share: blocks of one text within a comparison name the same
// tender documents, and thousands of blocks then hold one list instead of a list each.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace veltrane::check {

class SharedStrings {
 public:
  using value_type = std::string;
  using const_iterator = std::vector<std::string>::const_iterator;
  using iterator = const_iterator;

  SharedStrings() = default;
  SharedStrings(std::vector<std::string> items)  // NOLINT: reads like the list it holds
      : items_(items.empty() ? nullptr : std::make_shared<const std::vector<std::string>>(std::move(items))) {}
  SharedStrings(std::initializer_list<std::string> items) : SharedStrings(std::vector<std::string>(items)) {}

  const std::vector<std::string>& get() const noexcept { return items_ ? *items_ : Empty(); }
  operator const std::vector<std::string>&() const noexcept { return get(); }  // NOLINT

  bool empty() const noexcept { return get().empty(); }
  std::size_t size() const noexcept { return get().size(); }
  const std::string& operator[](std::size_t i) const { return get()[i]; }
  const_iterator begin() const noexcept { return get().begin(); }
  const_iterator end() const noexcept { return get().end(); }

  friend bool operator==(const SharedStrings& a, const SharedStrings& b) { return a.get() == b.get(); }
  friend bool operator==(const SharedStrings& a, const std::vector<std::string>& b) { return a.get() == b; }

 private:
  static const std::vector<std::string>& Empty() {
    static const std::vector<std::string> empty;
    return empty;
  }
  std::shared_ptr<const std::vector<std::string>> items_;
};

}  // namespace veltrane::check
