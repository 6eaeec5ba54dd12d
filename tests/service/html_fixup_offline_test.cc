// The preview's last step: nothing that runs and nothing fetched from elsewhere is left, while
// the page's own markup, pictures and paragraph identifiers stay byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "service/convert/html_fixup.h"

namespace veltrane::service {
namespace {

// Runs HTML fragments through removeActiveAndRemoteContent and compares the whole returned string,
// so a stray space or altered quote fails just like a surviving script. One test gives pages that
// must come back unchanged; the rest give inputs with their exact output, mostly as rows of this
// struct, and the table loops print the input of a failing row. The tests share only the constant
// placeholder picture, so their order does not matter.
struct OfflineCase {
  std::string input, expected;
};

// Must equal the picture the function writes byte for byte, so the two change together. Quotes are
// written %22, which lets the value sit inside a double-quoted src, and # is %23 because a bare #
// would start a URL fragment.
const std::string kPlaceholder =
    "data:image/svg+xml,%3Csvg xmlns=%22http://www.w3.org/2000/svg%22 width=%2216%22 height=%2216%22%3E"
    "%3Crect width=%2216%22 height=%2216%22 fill=%22%23e4e7ed%22/%3E%3C/svg%3E";

TEST(HtmlFixupOfflineTest, OwnContentStaysAsWritten) {
  // Near misses that a careless scanner would alter: a bare < before a space or digit, > inside a
  // quoted title, addresses inside CSS and HTML comments, and a byte that is not UTF-8. The https
  // link stays because it loads nothing until someone follows it.
  const std::string pages[] = {
      R"h(<p data-paragraph-id="p_1" style="text-align: center">标题 &amp; a > b</p>)h",
      R"h(<img src="doc_1_assets/img 1.png" width="100" style="float: left; border: 0"/>)h",
      R"h(<img src="data:image/png;base64,AAAA"><a href="https://example.com/" target="_blank">link</a>)h",
      R"h(<style>p { background: url(doc_1_assets/bg.png) } /* url(http://x/) */</style><!-- <img src="http://x/"> -->)h",
      "<p>a < b and 3<4</p><body lang=\"zh-CN\" data-page-width=\"21cm\">",
      "<p title=\"x>y\">\xff\xe4\xb8\xad</p>",
  };
  for (const auto& page : pages) EXPECT_EQ(removeActiveAndRemoteContent(page), page);
}

TEST(HtmlFixupOfflineTest, NothingRuns) {
  // Names match in any case. A script goes with its content up to its own end tag, so the "</p>"
  // in its string ends nothing, and an unclosed one takes the rest of the input. Handlers and
  // javascript: links lose only the attribute and the space before it, while neighbours keep their
  // quoting, as class=x does.
  const OfflineCase cases[] = {
      {R"h(<p>a</p><script>alert(1)</script><p>b</p>)h", "<p>a</p><p>b</p>"},
      {R"h(<p>a</p><SCRIPT type="text/javascript">x("</p>")</ScRiPt ><p>b</p>)h", "<p>a</p><p>b</p>"},
      {R"h(<img src="doc_1_assets/a.png" onerror="alert(1)" width="3">)h", R"h(<img src="doc_1_assets/a.png" width="3">)h"},
      {R"h(<body ONLOAD='x()' lang="zh"><p onclick=go() class=x>t</p>)h", R"h(<body lang="zh"><p class=x>t</p>)h"},
      {R"h(<a href="javascript:alert(1)">t</a><a href=" JavaScript:x">u</a>)h", "<a>t</a><a>u</a>"},
      {R"h(<iframe src="doc.html">fallback</iframe><object data="x.swf"><p>f</p></object><embed src="x.swf">)h", ""},
      {R"h(<meta http-equiv="Refresh" content="0;url=http://x/"><base href="http://x/">)h", ""},
      {R"h(<p>a</p><script>never closed)h", "<p>a</p>"},
  };
  for (const auto& c : cases) EXPECT_EQ(removeActiveAndRemoteContent(c.input), c.expected) << c.input;
}

TEST(HtmlFixupOfflineTest, NothingIsFetchedFromElsewhere) {
  // Addresses are judged as a browser reads them: &#116; is a t and a tab inside the scheme is
  // ignored, so both spellings count as http. A replaced src is always double-quoted, whatever
  // quoting it had. One remote candidate drops the whole srcset. Each removed @import leaves the
  // space after it, hence two spaces before body.
  const OfflineCase cases[] = {
      // A picture from elsewhere keeps its place as a placeholder.
      {R"h(<img src="http://127.0.0.1:8080/linked.png" width="100" height="100"/>)h",
       R"h(<img src=")h" + kPlaceholder + R"h(" width="100" height="100"/>)h"},
      {R"h(<IMG SRC='HTTPS://x/y.png'>)h", R"h(<IMG SRC=")h" + kPlaceholder + R"h(">)h"},
      {R"h(<img src=//x/y.png alt="a">)h", R"h(<img src=")h" + kPlaceholder + R"h(" alt="a">)h"},
      {R"h(<img src="ht&#116;p://x/y.png">)h", R"h(<img src=")h" + kPlaceholder + R"h(">)h"},
      {"<img src=\"ht\ttp://x/y.png\">", R"h(<img src=")h" + kPlaceholder + R"h(">)h"},
      {R"h(<img src="file:///etc/x.png">)h", R"h(<img src=")h" + kPlaceholder + R"h(">)h"},
      {R"h(<img src="a.png" srcset="b.png 2x, http://x/c.png 3x">)h", R"h(<img src="a.png">)h"},
      // Other references to elsewhere go.
      {R"h(<link rel="stylesheet" href="http://x/s.css"><link rel="dns-prefetch" href="//x"><link rel="stylesheet" href="s.css">)h",
       R"h(<link rel="stylesheet" href="s.css">)h"},
      {R"h(<table background="http://x/t.png"><td background="t.png">)h", R"h(<table><td background="t.png">)h"},
      {R"h(<video poster="http://x/p.png" src="http://x/v.mp4"></video><a ping="http://x/">t</a>)h", "<video></video><a>t</a>"},
      {R"h(<svg><image href="http://x/i.png"/><use xlink:href="http://x/s.svg#a"/></svg>)h", "<svg><image/><use/></svg>"},
      {R"h(<form action="http://x/"><button formaction="https://x/">b</button></form>)h", "<form><button>b</button></form>"},
      // Style sheets and style attributes.
      {R"h(<p style="background: red url('http://x/b.png') no-repeat">t</p>)h", R"h(<p style="background: red none no-repeat">t</p>)h"},
      {R"h(<style>@import url(http://x/a.css); @import "http://x/b.css"; body { background: URL( http://x/c.png ) }</style>)h",
       R"h(<style>  body { background: none }</style>)h"},
      {R"h(<style>@font-face { src: url("https://x/f.woff") format("woff") } p { cursor: url(c.cur), auto }</style>)h",
       R"h(<style>@font-face { src: none format("woff") } p { cursor: url(c.cur), auto }</style>)h"},
      {R"h(<style>p { background: image-set("http://x/a.png" 1x) }</style>)h", R"h(<style>p { background: image-set("" 1x) }</style>)h"},
  };
  for (const auto& c : cases) EXPECT_EQ(removeActiveAndRemoteContent(c.input), c.expected) << c.input;
}

TEST(HtmlFixupOfflineTest, AnUnfinishedTagAtTheEndIsDropped) {
  // The tag has no closing >, and its quote is still open too. HTML parsers also discard a tag cut
  // short by the end of input, so nothing visible is lost.
  EXPECT_EQ(removeActiveAndRemoteContent(R"h(<p>a</p><img src="http://x/)h"), "<p>a</p>");
  EXPECT_EQ(removeActiveAndRemoteContent("<p>a</p><img"), "<p>a</p>");
}

}  // namespace
}  // namespace veltrane::service
