#include "parser/html_text.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "common/utf8.h"
#include "parser/html_unescape.h"
#include "parser/text_decoder.h"

namespace veltrane::parser {

namespace {

std::string Lower(std::string_view s) {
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

// The page's bytes as UTF-8.
std::string AsUtf8(std::string_view html) {
  if (html.starts_with("\xEF\xBB\xBF")) html.remove_prefix(3);
  if (common::IsValidUtf8(html)) return std::string(html);
  const std::string head = Lower(html.substr(0, 2048));
  if (head.find("charset=gb") != std::string::npos || head.find("charset=\"gb") != std::string::npos) {
    if (auto decoder = NewTextDecoder(TextEncoding::kGbk)) {
      std::string out;
      (*decoder)->Decode(html, true, out);
      return out;
    }
  }
  return common::ToValidUtf8(html);
}

}  // namespace

std::string HtmlToText(std::string_view raw) {
  const std::string html = AsUtf8(raw);
  const std::string lower = Lower(html);  // same byte positions, for finding end tags
  std::string text;  // references still encoded, "\n" where a line ends
  std::size_t i = 0;
  const std::size_t n = html.size();
  while (i < n) {
    if (html[i] != '<') {
      const std::size_t stop = std::min(html.find('<', i), n);
      for (std::size_t k = i; k < stop; ++k) {
        const char c = html[k];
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
    if (gt == std::string::npos) break;
    std::size_t name_start = i + 1 + (html[i + 1] == '/' ? 1 : 0);
    std::size_t name_end = name_start;
    while (name_end < gt && std::isalnum(static_cast<unsigned char>(html[name_end]))) ++name_end;
    const std::string name = lower.substr(name_start, name_end - name_start);
    const bool closing = html[i + 1] == '/';
    i = gt + 1;
    if (!closing && (name == "script" || name == "style" || name == "head")) {
      const std::size_t end = lower.find("</" + name, i);
      i = end == std::string::npos ? n : end;
      continue;
    }
    if (EndsLine(name)) text.push_back('\n');
  }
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
