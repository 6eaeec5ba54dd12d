#include "service/compare/char_diff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltrane::service {
namespace {

constexpr auto E = diffSegmentType::kEqual;
constexpr auto L = diffSegmentType::kLeftOnly;
constexpr auto R = diffSegmentType::kRightOnly;

std::string Repeat(std::string_view unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

TEST(CharDiffTest, SegmentsAndBothRenderings) {
  struct Case {
    std::string left, right;
    std::vector<diffSegment> segments;
    std::string left_html, right_html;
  } cases[] = {
      {"", "", {}, "", ""},
      {"abc", "abc", {{E, "abc"}}, R"(<span class="hl-equal">abc</span>)",
       R"(<span class="hl-equal">abc</span>)"},
      {"", "abc", {{R, "abc"}}, "", R"(<span class="hl-right-only">abc</span>)"},
      {"abc", "", {{L, "abc"}}, R"(<span class="hl-left-only">abc</span>)", ""},
      // A substitution: the right-only character comes before the left-only one.
      {"ab", "ac", {{E, "a"}, {R, "c"}, {L, "b"}},
       R"(<span class="hl-equal">a</span><span class="hl-left-only">b</span>)",
       R"(<span class="hl-equal">a</span><span class="hl-right-only">c</span>)"},
      {"ab", "ba", {{R, "b"}, {E, "a"}, {L, "b"}},
       R"(<span class="hl-equal">a</span><span class="hl-left-only">b</span>)",
       R"(<span class="hl-right-only">b</span><span class="hl-equal">a</span>)"},
      // Trimming a common prefix first would give [E a, L a]; the table keeps left first.
      {"aa", "a", {{L, "a"}, {E, "a"}},
       R"(<span class="hl-left-only">a</span><span class="hl-equal">a</span>)",
       R"(<span class="hl-equal">a</span>)"},
      {"甲乙丙", "甲丁丙", {{E, "甲"}, {R, "丁"}, {L, "乙"}, {E, "丙"}},
       R"(<span class="hl-equal">甲</span><span class="hl-left-only">乙</span><span class="hl-equal">丙</span>)",
       R"(<span class="hl-equal">甲</span><span class="hl-right-only">丁</span><span class="hl-equal">丙</span>)"},
      {"<b>", "x", {{R, "x"}, {L, "<b>"}}, R"(<span class="hl-left-only">&lt;b&gt;</span>)",
       R"(<span class="hl-right-only">x</span>)"},
      {"\"'&", "", {{L, "\"'&"}}, R"(<span class="hl-left-only">&quot;&#39;&amp;</span>)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left + " | " + c.right);
    EXPECT_EQ(computeDiffSegments(c.left, c.right), c.segments);
    EXPECT_EQ(renderDiffHighlightHTML(c.left, c.right, "left"), c.left_html);
    EXPECT_EQ(renderDiffHighlightHTML(c.left, c.right, "right"), c.right_html);
    DiffHighlight both = renderDiffHighlightBoth(c.left, c.right);
    EXPECT_EQ(both.left, c.left_html);
    EXPECT_EQ(both.right, c.right_html);
  }
}

TEST(CharDiffTest, EscapeOrderAvoidsDoubleEscaping) {
  EXPECT_EQ(htmlEscapeString("&lt;<>\"'"), "&amp;lt;&lt;&gt;&quot;&#39;");
}

TEST(CharDiffTest, InvalidBytes) {
  // Equal inputs come back byte for byte; on the table road an invalid byte is one U+FFFD.
  std::string bad = "a\xff" "b";
  EXPECT_EQ(computeDiffSegments(bad, bad), (std::vector<diffSegment>{{E, bad}}));
  EXPECT_EQ(computeDiffSegments(bad, "ab"),
            (std::vector<diffSegment>{{E, "a"}, {L, "\xEF\xBF\xBD"}, {E, "b"}}));
}

TEST(CharDiffTest, TableRoadUpToFiveThousandCharacters) {
  // 5000 Chinese characters (15000 bytes) on each side with one substitution in the middle.
  std::string head = Repeat("中", 2500), tail = Repeat("文", 2499);
  std::string left = head + "甲" + tail, right = head + "乙" + tail;
  EXPECT_EQ(computeDiffSegments(left, right),
            (std::vector<diffSegment>{{E, head}, {R, "乙"}, {L, "甲"}, {E, tail}}));

  // The two roads differ on a repeated letter: the table takes the extra left "a" first, the
  // greedy road's prefix takes it last. 5000 characters is still the table.
  EXPECT_EQ(computeDiffSegments(Repeat("a", 5000), Repeat("a", 4999)),
            (std::vector<diffSegment>{{L, "a"}, {E, Repeat("a", 4999)}}));
  EXPECT_EQ(computeDiffSegments(Repeat("a", 5001), Repeat("a", 5000)),
            (std::vector<diffSegment>{{E, Repeat("a", 5000)}, {L, "a"}}));
  EXPECT_EQ(computeDiffSegments(Repeat("a", 10), Repeat("a", 5001)),
            (std::vector<diffSegment>{{E, Repeat("a", 10)}, {R, Repeat("a", 4991)}}));
}

TEST(CharDiffTest, GreedyRoadMiddles) {
  std::string prefix = Repeat("p", 3000), suffix = Repeat("s", 2900);
  {
    // A 100-character middle goes through the table: here "xa..." against "a...y".
    std::string lm = "x" + Repeat("a", 99), rm = Repeat("a", 99) + "y";
    auto got = computeDiffSegments(prefix + lm + suffix, prefix + rm + suffix);
    std::vector<diffSegment> want = {{E, prefix}};
    for (auto& seg : computeDiffSegments(lm, rm)) want.push_back(seg);
    want.push_back({E, suffix});
    EXPECT_EQ(got, want);
    EXPECT_EQ(want.size(), 5u);
  }
  {
    // A middle past 2000 characters is shown as one left-only and one right-only run.
    std::string lm = "x" + Repeat("b", 2000), rm = "y";
    auto got = computeDiffSegments(prefix + lm + suffix, prefix + rm + suffix);
    EXPECT_EQ(got, (std::vector<diffSegment>{{E, prefix}, {L, lm}, {R, rm}, {E, suffix}}));
  }
  {
    // The suffix never overlaps the prefix.
    auto got = computeDiffSegments(Repeat("a", 6000), Repeat("a", 5999));
    EXPECT_EQ(got, (std::vector<diffSegment>{{E, Repeat("a", 5999)}, {L, "a"}}));
  }
  {
    // One middle empty: only the other side's run.
    auto got = computeDiffSegments(prefix + suffix, prefix + "zz" + suffix);
    EXPECT_EQ(got, (std::vector<diffSegment>{{E, prefix}, {R, "zz"}, {E, suffix}}));
  }
}

TEST(CharDiffTest, RenderingsHoldTheirWholeText) {
  // Every character of a side appears in that side's rendering, in order.
  std::string left = "投标人须知第三章：评标办法<a>", right = "投标须知 第四章：评审办法&";
  DiffHighlight both = renderDiffHighlightBoth(left, right);
  auto strip = [](std::string html) {
    std::string text;
    bool tag = false;
    for (char c : html) {
      if (c == '<') tag = true;
      else if (c == '>') tag = false;
      else if (!tag) text += c;
    }
    return text;
  };
  EXPECT_EQ(strip(both.left), htmlEscapeString(left));
  EXPECT_EQ(strip(both.right), htmlEscapeString(right));
}

}  // namespace
}  // namespace veltrane::service
