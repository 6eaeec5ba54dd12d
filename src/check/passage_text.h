// The text of one side of a matched passage. A passage found in a document points into that
// document's text, which all passages of a comparison share, so that thousands of pairs do not
// each hold copies of the same copied paragraphs; any other text is held on its own.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

namespace veltrane::check {

class PassageText {
 public:
  PassageText() = default;
  PassageText(const char* text) : PassageText(std::string_view(text)) {}  // NOLINT: reads like a string
  explicit PassageText(std::string_view text) : PassageText(std::string(text)) {}
  explicit PassageText(std::string text);
  // The stretch [offset, offset + size) of a shared text, clipped to its end.
  PassageText(std::shared_ptr<const std::string> source, std::size_t offset, std::size_t size);

  PassageText& operator=(std::string text) { return *this = PassageText(std::move(text)); }
  PassageText& operator=(std::string_view text) { return *this = PassageText(text); }
  PassageText& operator=(const char* text) { return *this = PassageText(text); }

  std::string_view view() const noexcept {
    return source_ ? std::string_view(*source_).substr(offset_, size_) : std::string_view();
  }
  operator std::string_view() const noexcept { return view(); }  // NOLINT: reads like a string
  operator std::string() const { return std::string(view()); }    // NOLINT
  std::string str() const { return std::string(view()); }

  bool empty() const noexcept { return size_ == 0; }
  std::size_t size() const noexcept { return size_; }
  const char* data() const noexcept { return view().data(); }
  std::string_view::const_iterator begin() const noexcept { return view().begin(); }
  std::string_view::const_iterator end() const noexcept { return view().end(); }

  // The text it is a stretch of (none when empty), and where the stretch starts in it.
  const std::shared_ptr<const std::string>& source() const noexcept { return source_; }
  std::size_t offset() const noexcept { return offset_; }

  // Whether the text is a stretch of this shared text (and not a copy of its own).
  bool SharesSource(const std::shared_ptr<const std::string>& source) const noexcept {
    return source_ && source_ == source;
  }
  // Adds text at the end; the result is a text of its own unless the addition is what follows
  // the stretch in its shared text.
  void append(std::string_view more);

  friend bool operator==(const PassageText& a, const PassageText& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const PassageText& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const PassageText& a, const char* b) noexcept { return a.view() == std::string_view(b); }
  friend bool operator==(const PassageText& a, const std::string& b) noexcept { return a.view() == b; }
  friend std::string operator+(const PassageText& a, std::string_view b) { return a.str().append(b); }
  friend std::string operator+(std::string_view a, const PassageText& b) { return std::string(a).append(b.view()); }
  friend std::ostream& operator<<(std::ostream& os, const PassageText& t);

 private:
  std::shared_ptr<const std::string> source_;
  std::size_t offset_ = 0;
  std::size_t size_ = 0;
};

}  // namespace veltrane::check
