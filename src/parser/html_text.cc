/*
 * Turns an HTML page into plain lines of text in one forward pass, without building a tree.
 * DecodeHtml first brings the bytes to UTF-8, offering the decoder the charset found near the
 * start of the page. HtmlToText then copies text between tags, writes a newline at block tags, and
 * decodes character references, before trimming the lines and dropping blank ones.
 */
#include "parser/html_text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "common/utf8.h"
#include "parser/html_unescape.h"
#include "parser/text_decoder.h"
#include "parser/text_reading.h"

namespace veltrane::parser {

namespace {

std::string Lower(std::string_view s) {
  // Each byte maps to one byte, so an offset found in the copy is valid in the original.
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool EndsLine(std::string_view name) {
  static constexpr std::array<std::string_view, 24> kBlocks = {
      "p",  "div", "br", "li", "tr", "td", "th", "h1",    "h2",    "h3",      "h4",  "h5",
      "h6", "ul",  "ol", "dt", "dd", "hr", "pre", "table", "title", "section", "blockquote", "caption"};
  return std::find(kBlocks.begin(), kBlocks.end(), name) != kBlocks.end();
}

// The charset a page's head declares: `charset=x` in a meta element, or `encoding="x"` in an
// XML declaration at its start.
std::optional<TextEncoding> DeclaredCharset(std::string_view page) {
  // Only the first 2048 bytes are searched, lowered so that the names match in any case.
  const std::string head = Lower(page.substr(0, 2048));
  const auto label_after = [&](std::size_t at) -> std::optional<TextEncoding> {
    std::size_t i = at;
    const auto skip = [&](std::string_view chars) {
      while (i < head.size() && chars.find(head[i]) != std::string_view::npos) ++i;
    };
    skip(" \t\r\n");
    if (i >= head.size() || head[i] != '=') return std::nullopt;
    ++i;
    skip(" \t\r\n\"'");
    // For charset="gbk" the skips pass the equals sign and the quote, and the label read is gbk,
    // ending at the closing quote.
    const std::size_t start = i;
    while (i < head.size() && (std::isalnum(static_cast<unsigned char>(head[i])) || head[i] == '-' ||
                               head[i] == '_' || head[i] == '.' || head[i] == ':')) {
      ++i;
    }
    return EncodingByLabel(std::string_view(head).substr(start, i - start));
  };
  if (head.starts_with("<?xml")) {
    const std::size_t end = head.find("?>");
    const std::size_t at = head.find("encoding");
    if (at != std::string::npos && at < end) return label_after(at + 8);
  }
  for (std::size_t at = head.find("charset"); at != std::string::npos; at = head.find("charset", at + 7)) {
    // A mention with no equals sign or no known label does not end the search; the next one is
    // tried.
    if (auto e = label_after(at + 7)) return e;
  }
  return std::nullopt;
}

}  // namespace

common::Result<DecodedText> DecodeHtml(std::string_view bytes) { return DecodeText(bytes, DeclaredCharset(bytes)); }

std::string HtmlToText(std::string_view html) {
  const std::string lower = Lower(html);  // same byte positions, for finding end tags
  std::string text;  // references still encoded, "\n" where a line ends
  std::size_t i = 0;
  const std::size_t n = html.size();
  while (i < n) {
    if (html[i] != '<') {
      const std::size_t stop = std::min(html.find('<', i), n);
      for (std::size_t k = i; k < stop; ++k) {
        const char c = html[k];
        // Line breaks in the source become spaces, so at this stage only tags end lines.
        text.push_back(c == '\n' || c == '\r' || c == '\t' ? ' ' : c);
      }
      i = stop;
      continue;
    }
    if (html.compare(i, 4, "<!--") == 0) {
      const std::size_t end = html.find("-->", i + 4);
      i = end == std::string::npos ? n : end + 3;
      continue;
    }
    const std::size_t gt = html.find('>', i);
    // A tag that never closes drops the rest of the page.
    if (gt == std::string::npos) break;
    // The byte at i + 1 exists, since a '>' was found after i.
    std::size_t name_start = i + 1 + (html[i + 1] == '/' ? 1 : 0);
    std::size_t name_end = name_start;
    while (name_end < gt && std::isalnum(static_cast<unsigned char>(html[name_end]))) ++name_end;
    const std::string name = lower.substr(name_start, name_end - name_start);
    const bool closing = html[i + 1] == '/';
    i = gt + 1;
    if (!closing && (name == "script" || name == "style" || name == "head")) {
      const std::size_t end = lower.find("</" + name, i);
      // Stops at the end tag itself, which the next round reads as an ordinary tag; with no end
      // tag, the rest of the page is skipped.
      i = end == std::string::npos ? n : end;
      continue;
    }
    // Start and end tags both count, so "a</p><p>b" gives two newlines, and the blank line between
    // them is dropped below.
    if (EndsLine(name)) text.push_back('\n');
  }
  // Decoding waits until the tags are gone; otherwise "&lt;b&gt;" would turn into a tag and vanish
  // instead of showing as text.
  const std::string decoded = UnescapeHtml(text);
  std::string out;
  std::string_view rest = decoded;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string_view t = common::TrimSpace(rest.substr(0, nl));
    if (!t.empty()) {
      if (!out.empty()) out.push_back('\n');
      out.append(t);
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace veltrane::parser
