// Small document builders shared by the text engine tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "document/model.h"

namespace veltrane::check::testing {

inline document::Document Doc(std::string id, std::string content) {
  document::Document d;
  d.ID = std::move(id);
  d.Content = std::move(content);
  return d;
}

inline document::Document PagedDoc(std::string id, const std::vector<std::string>& pages) {
  document::Document d;
  d.ID = std::move(id);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    document::Page p;
    p.PageNo = static_cast<std::int64_t>(i + 1);
    p.Content = pages[i];
    d.Pages.push_back(std::move(p));
  }
  return d;
}

// n different CJK characters starting at `first` (none of them a stop character).
inline std::string Distinct(int n, char32_t first = 0x4E00 + 0x100) {
  std::u32string s;
  for (int i = 0; i < n; ++i) s.push_back(first + static_cast<char32_t>(i));
  return common::EncodeUtf8(s);
}

// Deterministic pseudo-random CJK text over an alphabet of `alphabet` characters.
inline std::string Random(std::uint64_t& state, int n, int alphabet = 2000, char32_t first = 0x4E00 + 0x100) {
  std::u32string s;
  for (int i = 0; i < n; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    s.push_back(first + static_cast<char32_t>((state >> 33) % static_cast<std::uint64_t>(alphabet)));
  }
  return common::EncodeUtf8(s);
}

inline int Chars(const std::string& s) { return static_cast<int>(common::RuneCount(s)); }

}  // namespace veltrane::check::testing
