/*
 * Checks how a name suggested for a download becomes a path. SafeDownloadName reduces the
 * suggestion to one base name, and UniqueDownloadPath puts a name into the folder and numbers it
 * until the caller's predicate no longer reports it as taken.
 */
#include "desktop/download_names.h"

#include <gtest/gtest.h>

#include <set>

namespace veltrane::desktop {
namespace {

TEST(SafeDownloadName, KeepsOnlyASafeBaseName) {
  struct Case {
    std::string suggested;
    std::string name;
  };
  // Both kinds of slash separate folders, control characters are dropped, and leading dots and
  // trailing dots and spaces go. If nothing is left, the name is "download". Some literals are
  // split because a hex escape would otherwise swallow the letters after it, as in "\x7f" before
  // "del".
  const Case cases[] = {
      {"匹配结果_报价.投标文件_vs_B_20240501.xlsx", "匹配结果_报价.投标文件_vs_B_20240501.xlsx"},
      {"../../etc/passwd", "passwd"},
      {"..\\..\\boot.ini", "boot.ini"},
      {"/abs/path/report.xlsx", "report.xlsx"},
      {"自检\n下载.xlsx", "自检下载.xlsx"},
      {"tab\tand\x7f" "del.txt", "tabanddel.txt"},
      {".hidden", "hidden"},
      {"name. . ", "name"},
      {"..", "download"},
      {"", "download"},
      {"dir/", "download"},
      {"bad\xff" "byte.xlsx", "bad\xEF\xBF\xBD" "byte.xlsx"},
  };
  for (const Case& c : cases) EXPECT_EQ(SafeDownloadName(c.suggested), c.name) << c.suggested;
}

TEST(SafeDownloadName, CutsLongNamesOnACodePointAndKeepsTheExtension) {
  std::string long_name;
  for (int i = 0; i < 100; ++i) long_name += "报";  // 300 bytes
  const std::string name = SafeDownloadName(long_name + ".xlsx");
  // The limit is in bytes: ".xlsx" takes 5 of the 200, which leaves room for 65 characters of 3
  // bytes each.
  EXPECT_LE(name.size(), 200u);
  // A cut inside a character would leave a broken one before the extension.
  EXPECT_TRUE(name.ends_with("报.xlsx")) << name;
}

TEST(UniqueDownloadPath, NumbersNamesThatAreTaken) {
  struct Case {
    std::set<std::string> taken;
    std::string name;
    std::string path;
  };
  // The number goes before the last extension only, so "x.tar.gz" becomes "x.tar (1).gz"; without
  // an extension it goes at the end.
  const Case cases[] = {
      {{}, "a.xlsx", "/d/a.xlsx"},
      {{"/d/a.xlsx"}, "a.xlsx", "/d/a (1).xlsx"},
      {{"/d/a.xlsx", "/d/a (1).xlsx"}, "a.xlsx", "/d/a (2).xlsx"},
      {{"/d/README"}, "README", "/d/README (1)"},
      {{"/d/x.tar.gz"}, "x.tar.gz", "/d/x.tar (1).gz"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UniqueDownloadPath("/d", c.name, [&](const std::string& p) { return c.taken.contains(p); }), c.path);
  }
}

}  // namespace
}  // namespace veltrane::desktop
