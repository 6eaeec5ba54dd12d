// How much a page asks of the text library before it is drawn: a small file can draw one form
// object thousands of times, or nest forms deeply, and the library then works for minutes and
// gigabytes on one page. Pages past these bounds are refused before they are drawn.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <qpdf/QPDFPageObjectHelper.hh>

namespace veltrane::parser::pdf {

struct PageWorkLimits {
  int maxFormDepth = 12;                          // forms drawn inside forms
  std::uint64_t maxFormDraws = 10'000;            // times one form is drawn on the page
  std::uint64_t maxOperators = 2'000'000;         // drawing operators, the forms' counted as drawn
  std::uint64_t maxTextBytes = std::uint64_t{4} << 20;  // bytes of the strings the page shows
};

// Why the page's drawing is over the limits ("表单对象嵌套超过 12 层" and the like); empty when it
// fits. Content that cannot be read counts as nothing: the text library judges it.
std::optional<std::string> PageWorkOverLimits(QPDFPageObjectHelper& page, const PageWorkLimits& limits = {});

}  // namespace veltrane::parser::pdf
