// Character-level difference of two texts and its highlighted HTML, one side at a time.
// Characters are code points; an invalid byte is one U+FFFD.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veltrane::service {

enum class diffSegmentType : int { kEqual = 0, kLeftOnly = 1, kRightOnly = 2 };

struct diffSegment {
  diffSegmentType typ = diffSegmentType::kEqual;
  std::string text;

  bool operator==(const diffSegment&) const = default;
};

// Texts longer than this (either side) skip the full table.
inline constexpr std::size_t kDiffTableLimit = 5000;
// On the long-text road the middles get a table only up to this length each.
inline constexpr std::size_t kDiffGreedyMiddleLimit = 2000;

// & < > " ' as entities, ampersands first.
std::string htmlEscapeString(std::string_view s);

// The segments, in text order, that turn left into right.
std::vector<diffSegment> computeDiffSegments(std::string_view left, std::string_view right);

// Common prefix and suffix, with the table only for short middles.
std::vector<diffSegment> computeDiffGreedy(std::u32string_view left, std::u32string_view right);

// One side ("left" or "right") of already computed segments as spans.
std::string renderDiffSegmentsHTML(const std::vector<diffSegment>& segments, std::string_view side);

// One side of the difference of left and right as spans of "hl-equal", "hl-left-only" and
// "hl-right-only".
std::string renderDiffHighlightHTML(std::string_view left, std::string_view right, std::string_view side);

// Both sides from one difference: the form a report uses for every paragraph pair.
struct DiffHighlight {
  std::string left;
  std::string right;
};
DiffHighlight renderDiffHighlightBoth(std::string_view left, std::string_view right);

}  // namespace veltrane::service
