/*
 * Turns requests below /local-html/ into responses for files in one configured folder. ServeHTTP
 * copies the folder from HtmlServeState, decodes the path, checks it as text, then resolves links
 * and checks it again before looking at the file. Date and range headers are considered only after
 * that. A refused path gets the same 404 whatever the reason. File contents are not read here: the
 * response names the file, offset and length to send.
 */
#include "app/local_html.h"

#include <cstdlib>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "common/ascii.h"
#include "common/file_util.h"
#include "common/filepath.h"
#include "common/time.h"

namespace veltrane::app {
namespace {

constexpr std::string_view kPrefix = "/local-html/";

// Text answers and file answers both pass through here, and ServeHTTP calls it before its 304
// exit, so that response carries the headers too.
void AddSafetyHeaders(HttpResponse& r) {
  // The pages are converted from outside documents: nothing in them may run or be re-typed,
  // and nothing may be fetched from anywhere but this origin (a picture from a bidder's server
  // would tell the bidder when the bid is opened).
  r.headers.emplace_back("Content-Security-Policy",
                         "default-src 'none'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
                         "font-src 'self' data:");
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
}

HttpResponse TextResponse(int status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  // The size has to be taken before `body` is moved from below.
  r.headers.emplace_back("Content-Length", std::to_string(body.size()));
  AddSafetyHeaders(r);
  r.body = std::move(body);
  return r;
}

HttpResponse NotFound() { return TextResponse(404, "404 page not found\n"); }

// Accepts both letter cases; -1 marks a character that is no hex digit.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent escapes decoded once; a broken escape or a NUL byte refuses the path.
std::optional<std::string> DecodePath(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      // Both digits must be present: "%4" at the end of the path is refused.
      if (i + 2 >= in.size()) return std::nullopt;
      const int hi = HexValue(in[i + 1]);
      const int lo = HexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // "%2F" gives 2 * 16 + 15 = 47, a slash, so escaped separators are already real ones when
      // the path is cleaned and checked.
      c = static_cast<char>(hi * 16 + lo);
      // Skipping the digits keeps decoding to a single pass: "%252e" becomes "%2e", not a dot.
      i += 2;
    }
    // Tested after decoding, so "%00" is caught as well; a NUL would cut the name short in system
    // calls.
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

// `path` is `dir` or lies below it, compared element by element.
bool Within(std::string_view dir, std::string_view path) {
  if (path == dir) return true;
  // The root already ends in a slash, so the separator test below would look one character too
  // far.
  if (dir == "/") return path.starts_with("/");
  // Requiring the slash keeps "/data/html2" from passing as part of "/data/html". Both paths must
  // be cleaned, without a trailing slash.
  return path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/';
}

std::optional<std::string> RealPath(const std::string& path) {
  auto real = common::RealPath(path);
  if (!real) return std::nullopt;
  return std::move(*real);
}

std::string HttpDate(std::int64_t t) { return common::FormatUtc(t, "%a, %d %b %Y %H:%M:%S GMT"); }

std::optional<std::int64_t> ParseHttpDate(const std::string& text) {
  // The three forms HTTP allows: RFC 1123, RFC 850 and asctime.
  for (const char* format : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %d %H:%M:%S %Y"}) {
    if (auto t = common::ParseUtc(text, format)) return t;
  }
  return std::nullopt;
}

// Names are compared exactly and callers pass lower case, so the request's keys must be lower case
// too. The first match wins, and the pointer borrows from the request.
const std::string* Header(const HttpRequest& r, std::string_view name) {
  for (const auto& [key, value] : r.headers) {
    if (key == name) return &value;
  }
  return nullptr;
}

// Holds a length where the header gives an inclusive end: "bytes=0-99" becomes start 0, length
// 100.
struct ByteRange {
  std::uint64_t start;
  std::uint64_t length;
};

enum class RangeOutcome { kWhole, kOne, kUnsatisfiable };

bool ParseUint(std::string_view s, std::uint64_t& out) {
  // Nineteen digits are at most 9999999999999999999, which fits in 64 bits, so the sum below
  // cannot overflow.
  if (s.empty() || s.size() > 19) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  out = v;
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// One range is answered; several are answered with the whole file.
RangeOutcome ParseRange(std::string_view header, std::uint64_t size, ByteRange& out) {
  // A unit other than bytes is answered with 416, like a malformed range.
  if (!header.starts_with("bytes=")) return RangeOutcome::kUnsatisfiable;
  std::string_view ranges = header.substr(6);
  if (ranges.find(',') != std::string_view::npos) return RangeOutcome::kWhole;
  ranges = Trim(ranges);
  const auto dash = ranges.find('-');
  if (dash == std::string_view::npos) return RangeOutcome::kUnsatisfiable;
  const std::string_view first = Trim(ranges.substr(0, dash));
  const std::string_view last = Trim(ranges.substr(dash + 1));
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  if (first.empty()) {
    // The last b bytes.
    if (!ParseUint(last, b) || b == 0 || size == 0) return RangeOutcome::kUnsatisfiable;
    // Asking for more than the file holds yields all of it: "-500" on 200 bytes gives start 0,
    // length 200, while on 2000 bytes it gives start 1500, length 500.
    if (b > size) b = size;
    out = ByteRange{size - b, b};
    return RangeOutcome::kOne;
  }
  // This also turns away every start in an empty file, so `size - 1` below cannot wrap.
  if (!ParseUint(first, a) || a >= size) return RangeOutcome::kUnsatisfiable;
  if (last.empty()) {
    b = size - 1;
  } else {
    if (!ParseUint(last, b) || b < a) return RangeOutcome::kUnsatisfiable;
    // An end past the file is cut back: "100-9999" on 1000 bytes gives b = 999 and length 900.
    if (b >= size) b = size - 1;
  }
  out = ByteRange{a, b - a + 1};
  return RangeOutcome::kOne;
}

}  // namespace

void HtmlServeState::SetDir(std::string dir) {
  std::unique_lock lock(mu_);
  htmlDir_ = std::move(dir);
}

// Returns a copy, which the caller can use after the lock is gone.
std::string HtmlServeState::GetDir() const {
  std::shared_lock lock(mu_);
  return htmlDir_;
}

// The folder is looked up in `state` at each request, so a later SetDir takes effect without a new
// handler, and `state` must outlive it.
LocalHtmlHandler NewLocalHtmlHandler(const HtmlServeState& state) { return LocalHtmlHandler(state); }

std::string MimeTypeForPath(std::string_view path) {
  // Lower-casing lets ".PNG" match; an unlisted extension falls through to the generic binary
  // type.
  const std::string ext = common::LowerAscii(common::filepath::Ext(path));
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},         {".txt", "text/plain; charset=utf-8"},
      {".png", "image/png"},                 {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},               {".gif", "image/gif"},
      {".svg", "image/svg+xml"},             {".webp", "image/webp"},
      {".bmp", "image/bmp"},                 {".ico", "image/vnd.microsoft.icon"},
      {".tif", "image/tiff"},                {".tiff", "image/tiff"},
      {".wmf", "image/wmf"},                 {".emf", "image/emf"},
      {".pdf", "application/pdf"},           {".woff", "font/woff"},
      {".woff2", "font/woff2"},              {".ttf", "font/ttf"},
  };
  for (const auto& [e, type] : kTypes) {
    if (ext == e) return std::string(type);
  }
  return "application/octet-stream";
}

HttpResponse LocalHtmlHandler::ServeHTTP(const HttpRequest& request) const {
  // One consistent folder for the whole request.
  const std::string dir = state_->GetDir();
  if (dir.empty()) return NotFound();

  const auto decoded = DecodePath(request.path);
  if (!decoded || !decoded->starts_with(kPrefix)) return NotFound();
  const std::string_view rest = std::string_view(*decoded).substr(kPrefix.size());
  if (rest.empty()) return NotFound();

  const std::string rel = common::filepath::Clean(rest);
  // Cleaning gathers leading parent steps at the front: "a/../../b" becomes "../b" and is refused
  // here.
  if (rel.starts_with("..")) return NotFound();

  // Join as text: an absolute rest stays below the folder instead of replacing it.
  const std::string joined = common::filepath::Join({dir, rel});
  const auto abs_joined = common::filepath::Abs(joined);
  const auto abs_dir = common::filepath::Abs(dir);
  if (!abs_joined || !abs_dir || !Within(*abs_dir, *abs_joined)) return NotFound();

  // The lexical checks do not see links: the file itself must lie inside the real folder.
  const auto real_dir = RealPath(*abs_dir);
  const auto real_file = RealPath(*abs_joined);
  // Both sides are resolved, because a folder that is itself reached through a link would
  // otherwise never contain its own files.
  if (!real_dir || !real_file || !Within(*real_dir, *real_file)) return NotFound();

  const auto st = common::Stat(*real_file);
  if (!st || st->kind != common::FileKind::kRegular) return NotFound();  // folders are not listed
  if (!common::CanRead(*real_file)) return NotFound();

  HttpResponse r;
  // Whole seconds, as in an HTTP date; with a fraction the file would look newer than the date the
  // browser sends back.
  const std::int64_t mtime = st->modified.Unix();
  r.headers.emplace_back("Last-Modified", HttpDate(mtime));
  AddSafetyHeaders(r);

  // The presence of If-None-Match switches the date check off, as HTTP gives it precedence. A date
  // that cannot be parsed is ignored and the file is served normally.
  if (const std::string* ims = Header(request, "if-modified-since");
      ims != nullptr && Header(request, "if-none-match") == nullptr &&
      (request.method == "GET" || request.method == "HEAD")) {
    if (auto since = ParseHttpDate(*ims); since && mtime <= *since) {
      r.status = 304;
      return r;
    }
  }

  const auto size = static_cast<std::uint64_t>(st->size);
  // The type follows the resolved file, so a link named a.html that leads to b.png is sent as
  // image/png.
  r.headers.emplace_back("Content-Type", MimeTypeForPath(*real_file));
  r.headers.emplace_back("Accept-Ranges", "bytes");
  ByteRange range{0, size};
  if (const std::string* h = Header(request, "range"); h != nullptr) {
    switch (ParseRange(*h, size, range)) {
      case RangeOutcome::kWhole:
        range = ByteRange{0, size};
        break;
      case RangeOutcome::kOne:
        r.status = 206;
        // The end is inclusive here: start 100 and length 900 of 1000 bytes give "bytes
        // 100-999/1000".
        r.headers.emplace_back("Content-Range",
                               fmt::format("bytes {}-{}/{}", range.start, range.start + range.length - 1, size));
        break;
      case RangeOutcome::kUnsatisfiable: {
        // A fresh response drops the headers gathered for the file, whose type and date do not
        // describe this text.
        HttpResponse bad = TextResponse(416, "invalid range: failed to overlap\n");
        bad.headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
        return bad;
      }
    }
  }
  // HEAD gets the same length as GET but no body fields.
  r.headers.emplace_back("Content-Length", std::to_string(range.length));
  if (request.method != "HEAD") {
    r.body_file = *real_file;
    r.body_offset = range.start;
    r.body_length = range.length;
  }
  return r;
}

}  // namespace veltrane::app
