// How much a file asks of the text library before it is drawn: a small file can draw one form
// object thousands of times, nest forms deeply, or do so on every one of many pages, and the
// library then works for minutes and gigabytes. Pages past the per-page bounds, and a file past
// the bounds for all its pages together, are refused before anything is drawn.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace veltrane::parser::pdf {

class PdfFile;

struct PageWorkLimits {
  int maxFormDepth = 12;                          // forms drawn inside forms
  std::uint64_t maxFormDraws = 10'000;            // times one form is drawn on the page
  std::uint64_t maxOperators = 2'000'000;         // drawing operators, the forms' counted as drawn
  std::uint64_t maxTextBytes = std::uint64_t{4} << 20;  // bytes of the strings the page shows
  // The same counts over all pages: about a hundred times what a long, dense bid asks.
  std::uint64_t maxDocumentOperators = 40'000'000;
  std::uint64_t maxDocumentTextBytes = std::uint64_t{32} << 20;
};

// What measuring the file found: which pages to draw (a page whose content inflates past the
// size cap is not drawn and has no text), or the refusal ("第3页内容过于复杂（表单对象嵌套超过
// 12 层），已拒绝解析" and the like).
struct FileWork {
  std::vector<bool> draw;
  std::optional<std::string> refusal;
  bool cancelled = false;
};

// Decodes each page's content once and counts it (each form once for the whole file);
// `cancelled`, asked before each page, stops the walk.
FileWork MeasureFileWork(const PdfFile& file, const std::function<bool()>& cancelled = nullptr,
                         const PageWorkLimits& limits = {});

}  // namespace veltrane::parser::pdf
