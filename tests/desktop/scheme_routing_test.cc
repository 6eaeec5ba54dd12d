/*
 * Checks the decisions the window makes about addresses and pointer positions. A path is looked up
 * in the table of embedded files or left to the fallback, and its ending gives the content type.
 * Two navigation checks build on the address: IsAllowedNavigation accepts the whole origin, while
 * IsAllowedTopDocument also takes the table and is stricter. EdgeAt maps a point to the border it
 * would resize. The functions work on plain values, so no window is opened.
 */
#include "desktop/scheme_routing.h"

#include <gtest/gtest.h>

#include <array>

#include "desktop/window_edges.h"

namespace veltrane::desktop {
namespace {

const unsigned char kBytes[] = "x";
// The tests look at the paths only, so the entries share one byte of content; the length of 1
// leaves out the literal's terminating zero.
const std::array<EmbeddedFile, 3> kFiles{{
    {"/index.html", "text/html; charset=utf-8", kBytes, 1},
    {"/assets/index.js", "text/javascript; charset=utf-8", kBytes, 1},
    {"/assets/index.css", "text/css; charset=utf-8", kBytes, 1},
}};

TEST(FindEmbeddedFile, ServesEmbeddedFilesAndLeavesTheRestToTheFallback) {
  struct Case {
    const char* path;
    const char* embedded;  // nullptr: the fallback answers
  };
  // Only "/" and the empty path are mapped, both to the index page. Otherwise the match is exact:
  // case counts, ".." is not resolved and a trailing slash is not dropped.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/index.js", "/assets/index.js"},
      {"/assets/index.css", "/assets/index.css"},
      {"/local-html/a.html", nullptr},
      {"/local-html/", nullptr},
      {"/assets/", nullptr},
      {"/assets/missing.js", nullptr},
      {"/ASSETS/index.js", nullptr},
      {"/assets/../index.html", nullptr},
      {"/index.html/", nullptr},
  };
  for (const Case& c : cases) {
    const EmbeddedFile* file = FindEmbeddedFile(kFiles, c.path);
    if (c.embedded == nullptr) {
      EXPECT_EQ(file, nullptr) << c.path;
    } else {
      ASSERT_NE(file, nullptr) << c.path;
      EXPECT_EQ(file->path, c.embedded);
    }
  }
}

TEST(MimeTypeForPath, GivesModuleScriptsAJavaScriptType) {
  struct Case {
    const char* path;
    const char* mime;
  };
  // Browsers refuse to run a module script that is served without a JavaScript type. In
  // "/a.b/README" the dot belongs to the folder, so the file has no extension and gets the general
  // type.
  const Case cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index.js", "text/javascript; charset=utf-8"},
      {"/assets/index.css", "text/css; charset=utf-8"},
      {"/favicon.svg", "image/svg+xml"},
      {"/a.b/README", "application/octet-stream"},
      {"/noext", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(MimeTypeForPath(c.path), c.mime) << c.path;
}

TEST(IsAllowedNavigation, KeepsTheWindowOnItsOrigin) {
  struct Case {
    const char* uri;
    bool allowed;
  };
  const Case cases[] = {
      {"veltrane://app/", true},
      {"veltrane://app", true},
      {"veltrane://app/#/workspace", true},
      {"veltrane://app/local-html/a.html", true},
      {"about:blank", true},
      {"about:srcdoc", true},
      {"blob:veltrane://app/6f1c", true},
      {"veltrane://app.evil/", false},
      {"veltrane://other/", false},
      {"blob:https://example.com/6f1c", false},
      {"https://example.com/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<b>x</b>", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsAllowedNavigation(c.uri), c.allowed) << c.uri;
}

TEST(IsAllowedTopDocument, OnlyTheInterfacesOwnFilesStandBesideTheBridge) {
  struct Case {
    const char* uri;
    bool allowed;
  };
  // The query and the fragment do not take part in the lookup, so "/index.html?x=1" still finds
  // its file. Pages under /local-html/, the blob and about:srcdoc pass IsAllowedNavigation but
  // fail here, and so does a path on the right origin that the table lacks.
  const Case cases[] = {
      {"veltrane://app/", true},
      {"veltrane://app", true},
      {"veltrane://app/#/workspace", true},
      {"veltrane://app/index.html?x=1", true},
      {"about:blank", true},
      {"veltrane://app/local-html/doc_1.html", false},
      {"veltrane://app/local-html/doc_1.html#/", false},
      {"veltrane://app/missing.html", false},
      {"veltrane://app.evil/", false},
      {"blob:veltrane://app/6f1c", false},
      {"about:srcdoc", false},
      {"https://example.com/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsAllowedTopDocument(c.uri, kFiles), c.allowed) << c.uri;
}

TEST(EdgeAt, FindsTheResizeBandAndWiderCorners) {
  struct Case {
    double x, y;
    std::optional<Edge> edge;
  };
  // The window is 1280 by 800, so the last pixels are 1279 and 799. Five pixels in from the middle
  // of a side is already outside the band. Corners reach further along the border: (10, 2) is too
  // far from the left side for the west band, yet near the top it counts as north-west.
  const Case cases[] = {
      {640, 400, std::nullopt}, {640, 0, Edge::kNorth},       {640, 799, Edge::kSouth},
      {0, 400, Edge::kWest},    {1279, 400, Edge::kEast},     {0, 0, Edge::kNorthWest},
      {10, 2, Edge::kNorthWest}, {1279, 0, Edge::kNorthEast}, {2, 790, Edge::kSouthWest},
      {1275, 799, Edge::kSouthEast}, {640, 5, std::nullopt},  {5, 400, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(EdgeAt(c.x, c.y, 1280, 800), c.edge) << c.x << "," << c.y;
}

}  // namespace
}  // namespace veltrane::desktop
