// A small HTML writer in which every value is escaped for where it stands. Only three kinds of
// trusted value pass unchanged, and each has one way in: the diff's highlighted spans, picture
// data URLs that name an allowed image type, and colours and widths computed from numbers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace veltrane::service {

// Spans written by the character diff, whose texts it escaped itself.
class SafeHtml {
 public:
  static SafeHtml FromDiffHighlight(std::string_view spans) { return SafeHtml(spans); }
  std::string_view value() const { return value_; }

 private:
  explicit SafeHtml(std::string_view v) : value_(v) {}
  std::string_view value_;
};

// A base64 data URL of a JPEG, PNG, GIF, BMP or WebP picture; anything else becomes
// "#ZgotmplZ", which no browser fetches.
class SafeDataUrl {
 public:
  static SafeDataUrl Check(std::string_view url);
  std::string_view value() const { return value_; }
  bool accepted() const { return accepted_; }

 private:
  SafeDataUrl(std::string_view v, bool ok) : value_(v), accepted_(ok) {}
  std::string_view value_;
  bool accepted_;
};

// Style text made only from numbers by the functions below.
class SafeCss {
 public:
  std::string_view value() const { return value_; }
  SafeCss operator+(const SafeCss& other) const { return SafeCss(value_ + "; " + other.value_); }

 private:
  friend SafeCss simColor(double x);
  friend SafeCss cssWidthPercent(double percent);
  friend SafeCss cssColor(SafeCss colour);
  friend SafeCss cssBackground(SafeCss colour);
  template <std::size_t N>
  friend SafeCss cssLiteral(const char (&literal)[N]);
  explicit SafeCss(std::string v) : value_(std::move(v)) {}
  std::string value_;
};

// "rgb(R, G, B)" from green (0) over orange (0.5) to red (1); NaN counts as 0.
SafeCss simColor(double x);
// "width: N%" with N the percentage rounded to a whole number.
SafeCss cssWidthPercent(double percent);
SafeCss cssColor(SafeCss colour);       // "color: <colour>"
SafeCss cssBackground(SafeCss colour);  // "background: <colour>"
// Style text written in the program's own source.
template <std::size_t N>
SafeCss cssLiteral(const char (&literal)[N]) {
  return SafeCss(std::string(literal, N - 1));
}

class HtmlOut {
 public:
  // Markup written in the program's own source; only string literals are accepted.
  template <std::size_t N>
  HtmlOut& Markup(const char (&literal)[N]) {
    out_.append(literal, N - 1);
    return *this;
  }
  // Element text (and attribute values): & < > " ' as entities, NUL and invalid UTF-8 as U+FFFD.
  HtmlOut& Text(std::string_view text);
  // A file, bidder or project name: its controls and bidirectional overrides as escapes, inside
  // <bdi>, so that it can neither hide characters nor reorder the text around it.
  HtmlOut& Name(std::string_view name);
  // The same where no markup can stand (the page's title): the escaped name between U+2068 and
  // U+2069, the isolate marks of plain text.
  HtmlOut& PlainName(std::string_view name);
  // ` name="value"` with the value escaped.
  template <std::size_t N>
  HtmlOut& Attr(const char (&name)[N], std::string_view value) {
    out_ += ' ';
    out_.append(name, N - 1);
    out_ += "=\"";
    Text(value);
    out_ += '"';
    return *this;
  }
  HtmlOut& Style(const SafeCss& css) { return Attr("style", css.value()); }
  template <std::size_t N>
  HtmlOut& UrlAttr(const char (&name)[N], const SafeDataUrl& url) {
    return Attr(name, url.value());
  }
  HtmlOut& Trusted(const SafeHtml& html);
  void Reserve(std::size_t bytes) { out_.reserve(bytes); }
  void Clear() { out_.clear(); }

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

}  // namespace veltrane::service
