/*
 * Builds, clips and extends stretches of reference-counted strings; an empty result holds no
 * source, and growing in place changes only the size.
 */
#include "check/passage_text.h"

#include <algorithm>
#include <ostream>

namespace veltrane::check {

PassageText::PassageText(std::string text) {
  if (text.empty()) return;
  size_ = text.size();
  source_ = std::make_shared<const std::string>(std::move(text));
}

PassageText::PassageText(std::shared_ptr<const std::string> source, std::size_t offset, std::size_t size) {
  if (!source || offset >= source->size() || size == 0) return;
  offset_ = offset;
  // Subtracting from the length keeps a huge size from wrapping around: offset 4 in 10 bytes
  // leaves at most 6.
  size_ = std::min(size, source->size() - offset);
  source_ = std::move(source);
}

void PassageText::append(std::string_view more) {
  if (more.empty()) return;
  if (source_ && offset_ + size_ + more.size() <= source_->size() &&
      std::string_view(*source_).substr(offset_ + size_, more.size()) == more) {
    size_ += more.size();
    return;
  }
  // The old text is copied before the assignment below releases its source.
  std::string joined(view());
  joined.append(more);
  *this = PassageText(std::move(joined));
}

std::ostream& operator<<(std::ostream& os, const PassageText& t) { return os << t.view(); }

}  // namespace veltrane::check
