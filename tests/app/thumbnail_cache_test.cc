#include "app/thumbnail_cache.h"

#include <gtest/gtest.h>

namespace veltrane::app {
namespace {

TEST(ThumbnailCacheTest, KeptPerPictureContentAndVariant) {
  ThumbnailCache cache(1 << 20);
  int made = 0;
  auto make = [&made](std::string url) {
    return [&made, url] {
      ++made;
      return Thumbnail{url, 3, 2};
    };
  };
  struct Case {
    std::string picture;
    std::string variant;
    std::string url;     // what `make` would answer
    std::string answer;  // what the cache answers
    int made_after;
  };
  const Case cases[] = {
      {"picture one", "png/300", "u1", "u1", 1},
      {"picture one", "png/300", "other", "u1", 1},  // kept
      {"picture one", "jpg/300", "u2", "u2", 2},     // another variant of the same picture
      {"picture two", "png/300", "u3", "u3", 3},     // another picture
      {std::string("picture one\0", 12), "png/300", "u4", "u4", 4},
      {"picture one", "png/300", "other", "u1", 4},
  };
  for (const auto& c : cases) {
    const Thumbnail t = cache.Get(c.picture, c.variant, make(c.url));
    EXPECT_EQ(t.dataUrl, c.answer) << c.picture << " " << c.variant;
    EXPECT_EQ(t.width, 3);
    EXPECT_EQ(made, c.made_after) << c.picture << " " << c.variant;
  }
}

TEST(ThumbnailCacheTest, DropsTheLeastRecentlyUsedPastItsBound) {
  const std::string url(1000, 'x');
  ThumbnailCache cache(3 * 1200);
  int made = 0;
  auto get = [&](const std::string& picture) {
    return cache.Get(picture, "png/300", [&] {
      ++made;
      return Thumbnail{url, 1, 1};
    });
  };
  get("a");
  get("b");
  get("c");
  get("a");  // now the most recent
  get("d");  // drops b
  EXPECT_EQ(made, 4);
  EXPECT_LE(cache.bytes(), 3u * 1200);
  EXPECT_EQ(cache.size(), 3u);
  get("a");
  get("c");
  get("d");
  EXPECT_EQ(made, 4);
  get("b");
  EXPECT_EQ(made, 5);

  // A thumbnail larger than the whole bound is answered but not kept.
  ThumbnailCache tiny(100);
  EXPECT_EQ(tiny.Get("p", "png/300", [&] { return Thumbnail{url, 1, 1}; }).dataUrl, url);
  EXPECT_EQ(tiny.size(), 0u);
}

}  // namespace
}  // namespace veltrane::app
