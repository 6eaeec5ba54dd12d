/*
 * Escapes text for the place where it lands in a page, and builds the few values that need other
 * treatment. HtmlOut appends to one string. Text does the escaping, and names and attributes go
 * through it, so a change there reaches them too. Even a checked data URL or a computed style is
 * escaped once more when it becomes an attribute.
 */
#include "service/report/report_html_writer.h"

#include <cmath>
#include <fmt/format.h>

#include "common/control_escape.h"
#include "common/utf8.h"

namespace veltrane::service {

// An accepted URL is kept as a view of the caller's bytes, which must outlive the result. The
// match is case-sensitive, and the type must be followed directly by ";base64,", the 8 characters
// skipped below.
SafeDataUrl SafeDataUrl::Check(std::string_view url) {
  static constexpr std::string_view kTypes[] = {"jpeg", "png", "gif", "bmp", "webp"};
  static constexpr std::string_view kPlaceholder = "#ZgotmplZ";
  constexpr std::string_view kHead = "data:image/";
  if (!url.starts_with(kHead)) return SafeDataUrl(kPlaceholder, false);
  std::string_view rest = url.substr(kHead.size());
  bool typed = false;
  for (std::string_view t : kTypes) {
    if (rest.starts_with(t) && rest.substr(t.size()).starts_with(";base64,")) {
      rest = rest.substr(t.size() + 8);
      typed = true;
      break;
    }
  }
  if (!typed) return SafeDataUrl(kPlaceholder, false);
  for (char c : rest) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
              c == '/' || c == '=';
    if (!ok) return SafeDataUrl(kPlaceholder, false);
  }
  return SafeDataUrl(url, true);
}

// The two halves meet at rgb(250, 140, 22) for 0.5. For 0.25, t is 0.5 and the colour rgb(166,
// 168, 24); for 0.75 it is rgb(247, 87, 33), as the casts drop fractions. NaN is replaced first
// because casting it to int is undefined.
SafeCss simColor(double x) {
  if (std::isnan(x) || x < 0) x = 0;
  if (x > 1) x = 1;
  double r, g, b;
  if (x <= 0.5) {
    double t = 2 * x;
    r = 82 + 168 * t;
    g = 196 - 56 * t;
    b = 26 - 4 * t;
  } else {
    double t = 2 * (x - 0.5);
    r = 250 - 5 * t;
    g = 140 - 106 * t;
    b = 22 + 23 * t;
  }
  return SafeCss(fmt::format("rgb({}, {}, {})", static_cast<int>(r), static_cast<int>(g), static_cast<int>(b)));
}

SafeCss cssWidthPercent(double percent) {
  if (std::isnan(percent)) percent = 0;
  return SafeCss(fmt::format("width: {:.0f}%", percent));
}

SafeCss cssColor(SafeCss colour) { return SafeCss("color: " + colour.value_); }
SafeCss cssBackground(SafeCss colour) { return SafeCss("background: " + colour.value_); }

HtmlOut& HtmlOut::Text(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '&': out_ += "&amp;"; break;
        case '<': out_ += "&lt;"; break;
        case '>': out_ += "&gt;"; break;
        case '"': out_ += "&quot;"; break;
        case '\'': out_ += "&#39;"; break;
        case '\0': out_ += "\xEF\xBF\xBD"; break;
        default: out_ += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    common::DecodedRune r = common::DecodeRune(text, i);
    common::AppendUtf8(out_, r.rune);
    i += r.size;
  }
  return *this;
}

HtmlOut& HtmlOut::Name(std::string_view name) {
  // The escapes are made before Text runs, so whatever they contain is escaped for HTML as well.
  Markup("<bdi>").Text(common::EscapeControls(name));
  return Markup("</bdi>");
}

HtmlOut& HtmlOut::PlainName(std::string_view name) {
  return Text("\u2068" + common::EscapeControls(name) + "\u2069");
}

HtmlOut& HtmlOut::Trusted(const SafeHtml& html) {
  // The spans' texts were escaped by the diff; only their bytes are made valid UTF-8 here.
  if (common::IsValidUtf8(html.value())) {
    out_.append(html.value());
  } else {
    out_ += common::ToValidUtf8(html.value());
  }
  return *this;
}

}  // namespace veltrane::service
