// The preview handler: what it answers, and that nothing outside the served folder is ever named.
#include "app/local_html.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "testing/scratch_test.h"

namespace veltrane::app {
namespace {

namespace fs = std::filesystem;

// Gives the first header whose name matches exactly, including case, so the tests also fix the
// spelling of the names the handler sends.
std::string HeaderOf(const HttpResponse& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return "";
}

// Builds a small project tree with the served folder proj/html inside it, and puts files that must
// stay out of reach above and beside that folder. Requests go straight to the handler, with no
// server or socket.
class LocalHtmlTest : public veltrane::testing::ScratchTest {
 protected:
  LocalHtmlTest() : ScratchTest("localhtml") {}
  void SetUp() override {
    ScratchTest::SetUp();
    root_ = dir_;
    html_ = root_ / "proj" / "html";
    fs::create_directories(html_ / "d1_files");
    fs::create_directories(html_ / "sub");
    // Its name begins with the served folder's name, so a check that merely compares the start of
    // the path text would let it through.
    fs::create_directories(root_ / "proj" / "html2");
    Write(html_ / "d1.html", "<p data-paragraph-id=\"p1\">正文</p>");
    Write(html_ / "d1_files" / "image1.png", std::string(1000, 'x'));
    // This file exists inside the served folder, so its 404 below is due to the name and not to a
    // missing file.
    Write(html_ / "..foo.html", "dots");
    Write(root_ / "proj" / "secret.txt", "secret");
    Write(root_ / "proj" / "html2" / "a.html", "sibling");
    // One link leads out of the folder and the next stays within it: the first must be refused and
    // the second served, so links are judged by their target.
    fs::create_symlink(root_ / "proj" / "secret.txt", html_ / "link_out.html");
    fs::create_symlink(html_ / "d1.html", html_ / "link_in.html");
    state_.SetDir(html_.string());
  }
  static void Write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

  // Header names are passed in lower case by the tests, as in "range" and "if-modified-since".
  HttpResponse Get(std::string path, std::vector<std::pair<std::string, std::string>> headers = {},
                   std::string method = "GET") const {
    return handler_.ServeHTTP(HttpRequest{std::move(method), std::move(path), std::move(headers)});
  }

  fs::path root_;
  fs::path html_;
  HtmlServeState state_;
  // Declared after state_, which it is built on. SetDir is called later, in SetUp, and the handler
  // still sees the folder.
  LocalHtmlHandler handler_{state_};
};

TEST_F(LocalHtmlTest, RefusesEverythingOutsideTheFolder) {
  // Covers climbs written plainly and percent-encoded, absolute paths, broken escapes, directories
  // and a missing file. The entry with an explicit length of 21 keeps its NUL byte (19 characters,
  // the NUL, then x); as a plain literal it would end at d1.html, a page that is served.
  const std::string refused[] = {
      "/local-html/",
      "/local-html",
      "/other/d1.html",
      "/local-html/../secret.txt",
      "/local-html/sub/../../secret.txt",
      "/local-html/%2e%2e/secret.txt",
      "/local-html/%2E%2E%2Fsecret.txt",
      "/local-html/..%2fsecret.txt",
      "/local-html/sub%2F..%2F..%2Fsecret.txt",
      "/local-html/../html2/a.html",
      "/local-html//etc/passwd",
      "/local-html/%2Fetc%2Fpasswd",
      "/local-html/d1.html%00.png",
      std::string("/local-html/d1.html\0x", 21),
      "/local-html/%zz.html",
      "/local-html/d1.html%",
      "/local-html/link_out.html",
      "/local-html/sub",
      "/local-html/sub/",
      "/local-html/missing.html",
      "/local-html/..foo.html",
      "%2Flocal-html%2F..%2Fsecret.txt",
  };
  for (const std::string& path : refused) {
    SCOPED_TRACE(path);
    const HttpResponse r = Get(path);
    // Every refusal looks the same as the one for a missing page, so the answer does not tell
    // whether the target exists.
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "404 page not found\n");
    EXPECT_EQ(r.body_file, "");
    EXPECT_EQ(HeaderOf(r, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(HeaderOf(r, "X-Content-Type-Options"), "nosniff");
  }
}

TEST_F(LocalHtmlTest, ServesPagesAndPicturesNamedForStreaming) {
  struct Case {
    const char* path;
    std::string file;
    std::string type;
  };
  // Dot segments that stay inside the folder are resolved, and %5F is decoded to an underscore, so
  // different spellings lead to one file.
  const Case cases[] = {
      {"/local-html/d1.html", "d1.html", "text/html; charset=utf-8"},
      {"/local-html/d1_files/image1.png", "d1_files/image1.png", "image/png"},
      {"/local-html/sub/../d1_files/./image1.png", "d1_files/image1.png", "image/png"},
      {"/local-html/d1%5Ffiles/image1.png", "d1_files/image1.png", "image/png"},
      {"/local-html/link_in.html", "d1.html", "text/html; charset=utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const HttpResponse r = Get(c.path);
    ASSERT_EQ(r.status, 200);
    // The handler names the resolved file, so the expected path is made canonical too. For
    // link_in.html that is d1.html, the link's target.
    EXPECT_EQ(fs::path(r.body_file), fs::canonical(html_ / c.file));
    EXPECT_EQ(r.body, "") << "never read into memory";
    EXPECT_EQ(r.body_offset, 0u);
    EXPECT_EQ(r.body_length, fs::file_size(html_ / c.file));
    EXPECT_EQ(HeaderOf(r, "Content-Length"), std::to_string(fs::file_size(html_ / c.file)));
    EXPECT_EQ(HeaderOf(r, "Content-Type"), c.type);
    EXPECT_EQ(HeaderOf(r, "Content-Security-Policy"),
              "default-src 'none'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self' data:");
    EXPECT_EQ(HeaderOf(r, "X-Content-Type-Options"), "nosniff");
    EXPECT_FALSE(HeaderOf(r, "Last-Modified").empty());
  }
  // HEAD reports the length a GET would send but names no file to stream.
  const HttpResponse head = Get("/local-html/d1.html", {}, "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body_file, "");
  EXPECT_EQ(HeaderOf(head, "Content-Length"), std::to_string(fs::file_size(html_ / "d1.html")));
}

// A range is answered as an offset and a length into the file. Both ends are inclusive, so 0-99 is
// 100 bytes. "-10" means the last ten, starting at 1000 - 10 = 990, and "-5000" is cut to the
// whole file. An end beyond the file is cut to 999, so 900-5000 gives 100 bytes. Several ranges at
// once get the whole file with 200.
TEST_F(LocalHtmlTest, AnswersOneRangeAndRefusesBadOnes) {
  struct Case {
    const char* range;
    int status;
    std::uint64_t offset;
    std::uint64_t length;
    const char* content_range;
  };
  // The picture is 1000 bytes.
  const Case cases[] = {
      {"bytes=0-99", 206, 0, 100, "bytes 0-99/1000"},
      {"bytes=990-", 206, 990, 10, "bytes 990-999/1000"},
      {"bytes=-10", 206, 990, 10, "bytes 990-999/1000"},
      {"bytes=-5000", 206, 0, 1000, "bytes 0-999/1000"},
      {"bytes=900-5000", 206, 900, 100, "bytes 900-999/1000"},
      {"bytes=0-1,5-6", 200, 0, 1000, ""},
      {"bytes=1000-", 416, 0, 0, "bytes */1000"},
      {"bytes=5-2", 416, 0, 0, "bytes */1000"},
      {"bytes=x-y", 416, 0, 0, "bytes */1000"},
      {"pages=1-2", 416, 0, 0, "bytes */1000"},
      {"bytes=99999999999999999999-", 416, 0, 0, "bytes */1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    const HttpResponse r = Get("/local-html/d1_files/image1.png", {{"range", c.range}});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(HeaderOf(r, "Content-Range"), c.content_range);
    // A 416 has no part to describe, so only its Content-Range, which states the full size, and
    // the missing file are checked.
    if (c.status != 416) {
      EXPECT_EQ(r.body_offset, c.offset);
      EXPECT_EQ(r.body_length, c.length);
      EXPECT_EQ(HeaderOf(r, "Content-Length"), std::to_string(c.length));
    } else {
      EXPECT_EQ(r.body_file, "");
    }
  }
}

TEST_F(LocalHtmlTest, AnswersNotModifiedSinceTheFileTime) {
  const HttpResponse first = Get("/local-html/d1.html");
  const std::string stamp = HeaderOf(first, "Last-Modified");
  ASSERT_FALSE(stamp.empty());
  // Sends back the handler's own stamp: a file unchanged since that time needs no body.
  const HttpResponse same = Get("/local-html/d1.html", {{"if-modified-since", stamp}});
  EXPECT_EQ(same.status, 304);
  EXPECT_EQ(same.body_file, "");
  // The file was written during this test, so it is newer than 1990 and is sent in full. A date
  // that cannot be parsed is ignored, as if the header were absent.
  EXPECT_EQ(Get("/local-html/d1.html", {{"if-modified-since", "Mon, 01 Jan 1990 00:00:00 GMT"}}).status, 200);
  EXPECT_EQ(Get("/local-html/d1.html", {{"if-modified-since", "not a date"}}).status, 200);
}

TEST_F(LocalHtmlTest, ServesOnlyWhileAProjectIsOpen) {
  // The same request succeeds first, so the 404 after it can come only from the changed state. The
  // handler object stays the same, which shows that the folder is looked up on each request.
  EXPECT_EQ(Get("/local-html/d1_files/image1.png").status, 200);
  state_.SetDir("");
  EXPECT_EQ(Get("/local-html/d1_files/image1.png").status, 404);
  EXPECT_EQ(Get("/local-html/d1.html").status, 404);
}

// Unknown extensions and names without one both fall back to application/octet-stream.
TEST(MimeTypeTest, ByExtensionWithoutRegardToCase) {
  EXPECT_EQ(MimeTypeForPath("a/B.HTM"), "text/html; charset=utf-8");
  EXPECT_EQ(MimeTypeForPath("x.jpeg"), "image/jpeg");
  EXPECT_EQ(MimeTypeForPath("x.svg"), "image/svg+xml");
  EXPECT_EQ(MimeTypeForPath("x"), "application/octet-stream");
  EXPECT_EQ(MimeTypeForPath("x.exe"), "application/octet-stream");
}

}  // namespace
}  // namespace veltrane::app
