// Numeric expressions of a text (dates, amounts, counts, durations, percentages) reduced to
// signatures that ignore how the figure was written.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane::algorithm::numeric {

struct NumericExpr {
  std::string Category;  // "date", "amount", "count", "duration" or "percent"
  std::string Raw;       // the text from Start to End, valid UTF-8
  std::int64_t Value = 0;  // a date as yyyymmdd, an amount in 元, otherwise the number
  std::string Unit;      // "元", the canonical time unit, the counting word, or empty
  int Start = 0;         // code points into the text
  int End = 0;           // just after the last character

  // "DATE:20240305", "A:15000", "N:5人", "P:50", "D:3月".
  std::string Signature() const;
};

// Stateless; one instance may serve any number of threads.
class Extractor {
 public:
  // Expressions in increasing Start, never overlapping. Values that do not fit a signed 64-bit
  // integer saturate at its largest value.
  std::vector<NumericExpr> Extract(std::string_view text) const;
};

// Each signature with the first expression of the list that has it.
std::map<std::string, NumericExpr> Signatures(std::span<const NumericExpr> exprs);

// Jaccard similarity of the two signature sets; 0 when either list is empty.
double NumericSimilarity(std::span<const NumericExpr> a, std::span<const NumericExpr> b);

}  // namespace veltrane::algorithm::numeric
