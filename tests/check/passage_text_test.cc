// The text of a matched passage: a stretch of a shared text or a text of its own, read like a
// string either way.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "check/passage_text.h"

namespace veltrane::check {
namespace {

const auto kSource = std::make_shared<const std::string>("甲乙丙丁戊己庚辛");  // three bytes a character

TEST(PassageText, StretchesOfASharedTextAreClipped) {
  struct Case {
    std::size_t offset, size;
    std::string expected;
  };
  for (const Case& c : {Case{3, 6, "乙丙"}, Case{21, 100, "辛"}, Case{24, 3, ""}, Case{0, 0, ""}, Case{99, 3, ""}}) {
    SCOPED_TRACE(c.offset);
    const PassageText t(kSource, c.offset, c.size);
    EXPECT_EQ(t, c.expected);
    EXPECT_EQ(t.size(), c.expected.size());
    EXPECT_EQ(t.SharesSource(kSource), !c.expected.empty());
  }
  EXPECT_EQ(PassageText(nullptr, 0, 3), "");
}

TEST(PassageText, AppendingStaysSharedOnlyWhereTheSourceContinues) {
  PassageText t(kSource, 0, 3);
  t.append("乙丙");
  EXPECT_EQ(t, "甲乙丙");
  EXPECT_TRUE(t.SharesSource(kSource));
  EXPECT_EQ(t.data(), kSource->data());
  t.append("辛");  // not what follows: a copy of its own
  EXPECT_EQ(t, "甲乙丙辛");
  EXPECT_FALSE(t.SharesSource(kSource));
  PassageText own = "甲";
  own.append("乙");
  EXPECT_EQ(own, std::string("甲乙"));
  PassageText at_end(kSource, 21, 3);
  at_end.append("辛");
  EXPECT_EQ(at_end, "辛辛");
}

TEST(PassageText, ReadsAndComparesLikeItsText) {
  const PassageText shared(kSource, 3, 3);
  PassageText own;
  EXPECT_TRUE(own.empty());
  own = std::string("乙");
  EXPECT_EQ(shared, own);
  EXPECT_NE(shared, PassageText("丙"));
  const std::string copy = shared;
  const std::string_view view = shared;
  EXPECT_EQ(copy, "乙");
  EXPECT_EQ(view, "乙");
  EXPECT_EQ(std::string(shared.begin(), shared.end()), "乙");
  EXPECT_EQ(shared.str() + "!", "乙!");
  PassageText reassigned = shared;
  reassigned = "丁";
  EXPECT_EQ(shared, "乙");  // the shared text itself is never written
  EXPECT_EQ(*kSource, "甲乙丙丁戊己庚辛");
}

}  // namespace
}  // namespace veltrane::check
