/*
 * Pins the text that the path functions give for literal paths, with dot steps, doubled slashes
 * and empty input as the edge cases; Join and Abs are held to cleaned results like those of Clean.
 */
#include "common/filepath.h"

#include <gtest/gtest.h>

namespace veltrane::common::filepath {
namespace {

TEST(FilepathTest, CleanBaseDirExt) {
  struct Case {
    const char* path;
    const char* clean;
    const char* base;
    const char* ext;
  };
  const Case cases[] = {
      {"", ".", ".", ""},
      {"/", "/", "/", ""},
      {"a/b/../c/./d/", "a/c/d", "d", ""},
      {"//a//b.txt", "/a/b.txt", "b.txt", ".txt"},
      {"../../x", "../../x", "x", ""},
      {"/../x", "/x", "x", ""},
      {"./data", "data", "data", ""},
      {"dir.d/file", "dir.d/file", "file", ""},
      {"a.tar.gz", "a.tar.gz", "a.tar.gz", ".gz"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Clean(c.path), c.clean) << c.path;
    EXPECT_EQ(Base(c.path), c.base) << c.path;
    EXPECT_EQ(Ext(c.path), c.ext) << c.path;
  }
  // The trailing slash leaves an empty last element, so the folder part is the whole cleaned path.
  EXPECT_EQ(Dir("a/b/../c/./d/"), "a/c/d");
  EXPECT_EQ(Dir("//a//b.txt"), "/a");
  EXPECT_EQ(Dir("x"), ".");
}

TEST(FilepathTest, JoinCleans) {
  EXPECT_EQ(Join({".", "a_cleaned.docx"}), "a_cleaned.docx");
  EXPECT_EQ(Join({"./data", "x"}), "data/x");
  EXPECT_EQ(Join({"/base", "", "p1", "logs"}), "/base/p1/logs");
  // With only empty parts Join gives "", whereas Clean turns "" into ".".
  EXPECT_EQ(Join({"", ""}), "");
  EXPECT_EQ(Join({"/a", "../.."}), "/");
}

TEST(FilepathTest, AbsIsCleanAndRooted) {
  auto abs = Abs("x/../y");
  ASSERT_TRUE(abs);
  EXPECT_TRUE(IsAbs(*abs));
  EXPECT_EQ(Base(*abs), "y");
  EXPECT_EQ(*Abs("/a/./b"), "/a/b");
}

}  // namespace
}  // namespace veltrane::common::filepath
