// The numeric scanner on arbitrary bytes: expressions in order, not overlapping, each Raw the
// text of its code-point range, and a similarity in [0, 1].
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "algorithm/numeric/extractor.h"
#include "common/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using veltrane::algorithm::numeric::Extractor;
  using veltrane::algorithm::numeric::NumericSimilarity;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  static const Extractor extractor;
  auto exprs = extractor.Extract(text);
  std::u32string runes = veltrane::common::DecodeUtf8(text);
  int last = 0;
  for (const auto& e : exprs) {
    if (e.Start < last || e.End <= e.Start || e.End > static_cast<int>(runes.size())) {
      std::abort();
    }
    if (!veltrane::common::IsValidUtf8(e.Raw)) std::abort();
    std::u32string range = runes.substr(static_cast<std::size_t>(e.Start),
                                        static_cast<std::size_t>(e.End - e.Start));
    if (veltrane::common::EncodeUtf8(range) != e.Raw) std::abort();
    (void)e.Signature();
    last = e.End;
  }
  // The second half against the whole: a similarity, never NaN.
  auto half = extractor.Extract(text.substr(size / 2));
  double s = NumericSimilarity(exprs, half);
  if (!(s >= 0.0 && s <= 1.0)) std::abort();
  return 0;
}
