/*
 * Builds JSON text in one growing buffer and turns bytes into base64 and back. Each key or value
 * first passes through BeforeValue, which settles the hand-over to a sink, the comma and the line
 * break; then its own text is appended. A stack with one entry per open container remembers
 * whether a comma is due. Callers must pair each Begin with its End and follow each Key with one
 * value.
 */
#include "common/json_writer.h"

#include <array>
#include <charconv>

#include <fmt/format.h>

#include "common/control_escape.h"
#include "common/value_format.h"
#include "common/utf8.h"

namespace veltrane::common {

namespace {

// Per ASCII byte: 0 copied as it stands, 1 always escaped, 2 escaped only in HTML mode.
constexpr std::array<std::uint8_t, 128> kAsciiClass = [] {
  std::array<std::uint8_t, 128> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t[0x7f] = 1;
  t['"'] = 1;
  t['\\'] = 1;
  t['<'] = 2;
  t['>'] = 2;
  t['&'] = 2;
  return t;
}();

void AppendEscapedAscii(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default: {
      const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(esc, 6);
    }
  }
}

}  // namespace

// Bytes that stand as they are are appended a run at a time; results run to tens of megabytes.
// C1 controls, DEL and the bidirectional overrides are escaped as well (IsEscapedRune).
void AppendJsonString(std::string& out, std::string_view s, bool escape_html) {
  out.push_back('"');
  const char* const data = s.data();
  const std::size_t n = s.size();
  std::size_t run = 0;  // start of the bytes not yet appended
  std::size_t i = 0;
  while (i < n) {
    const auto c = static_cast<unsigned char>(data[i]);
    if (c < 0x80) {
      if (kAsciiClass[c] == 0 || (kAsciiClass[c] == 2 && !escape_html)) {
        ++i;
        continue;
      }
      out.append(data + run, i - run);
      AppendEscapedAscii(out, c);
      // The next run starts behind the escaped byte, so its raw form is never copied.
      run = ++i;
      continue;
    }
    const DecodedRune d = DecodeRune(s, i);
    // The size tells a bad byte from a genuine U+FFFD in the text, which takes three bytes and is
    // copied as it stands.
    const bool invalid = d.rune == kReplacementChar && d.size == 1;
    // C1 controls and bidirectional overrides too: a terminal or viewer showing the text must
    // not act on them or show a name reversed.
    if (!invalid && d.rune != 0x2028 && d.rune != 0x2029 && !IsEscapedRune(d.rune)) {
      i += d.size;
      continue;
    }
    out.append(data + run, i - run);
    out += invalid ? std::string("\\ufffd") : fmt::format("\\u{:04x}", static_cast<unsigned>(d.rune));
    i += d.size;
    run = i;
  }
  out.append(data + run, n - run);
  out.push_back('"');
}

std::string Base64Encode(std::span<const std::uint8_t> data) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Rounded up to whole groups of four and filled with '=', so the padding is there beforehand: 4
  // bytes give (4 + 2) / 3 * 4 = 8 characters.
  std::string out((data.size() + 2) / 3 * 4, '=');
  char* o = out.data();
  std::size_t i = 0;
  // Written as i + 2 because size() - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < data.size(); i += 3) {
    const std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  if (i < data.size()) {
    std::uint32_t v = data[i] << 16;
    if (i + 1 < data.size()) v |= data[i + 1] << 8;
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    if (i + 1 < data.size()) *o = kAlphabet[(v >> 6) & 63];  // else the padding stays
  }
  return out;
}

namespace {

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

Error Corrupt(std::size_t at) { return Error(fmt::format("illegal base64 data at input byte {}", at)); }

}  // namespace

Result<std::string> Base64Decode(std::string_view src) {
  std::string out;
  std::size_t si = 0;
  auto is_newline = [](char c) { return c == '\n' || c == '\r'; };
  while (si < src.size()) {
    // Digits that padding replaces stay zero and add no bits to the group.
    int buf[4] = {0, 0, 0, 0};
    std::size_t got = 0;
    bool end = false;
    while (got < 4) {
      if (si == src.size()) {
        // Input may end only between groups; empty input thus decodes to an empty string.
        if (got == 0) return out;
        return std::unexpected(Corrupt(si - got));  // padding is required
      }
      const char c = src[si++];
      if (is_newline(c)) continue;
      if (const int v = Base64Value(c); v >= 0) {
        buf[got++] = v;
        continue;
      }
      // Padding can't come before the third place: a single digit holds six bits, less than one
      // byte. The index is si - 1 because si has already moved past the character.
      if (c != '=' || got < 2) return std::unexpected(Corrupt(si - 1));
      // After two digits a second '=' must follow, though newlines may stand between the two.
      if (got == 2) {
        while (si < src.size() && is_newline(src[si])) ++si;
        if (si == src.size()) return std::unexpected(Corrupt(src.size()));
        if (src[si] != '=') return std::unexpected(Corrupt(si - 1));
        ++si;
      }
      while (si < src.size() && is_newline(src[si])) ++si;
      if (si < src.size()) return std::unexpected(Corrupt(si));
      end = true;
      break;
    }
    // Four 6-bit digits make 24 bits. "TWE=" has digits 19, 22 and 4, so v is 0x4d6100; with got
    // at 3, only 0x4d and 0x61 are written, "Ma".
    const unsigned v = static_cast<unsigned>(buf[0] << 18 | buf[1] << 12 | buf[2] << 6 | buf[3]);
    out.push_back(static_cast<char>(v >> 16));
    if (got >= 3) out.push_back(static_cast<char>(v >> 8 & 0xFF));
    if (got >= 4) out.push_back(static_cast<char>(v & 0xFF));
    if (end) break;
  }
  return out;
}

// Indents by the current stack depth, so Open pushes before the first item and Close pops before
// the closing bracket's line.
void JsonWriter::Newline() {
  out_.push_back('\n');
  out_.append(stack_.size() * static_cast<std::size_t>(options_.indent), ' ');
}

void JsonWriter::Flush() {
  // Without a sink the text must stay in the buffer for str() and Take().
  if (!sink_ || out_.empty()) return;
  sink_(out_);
  out_.clear();
}

void JsonWriter::BeforeValue() {
  // The size is checked only between values, so one long value can exceed the chunk, and the tail
  // waits for a final Flush.
  if (sink_ && out_.size() >= chunk_) Flush();
  // The key already wrote the comma and line break for this pair; its value follows directly.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  if (stack_.back().has_items) out_.push_back(',');
  stack_.back().has_items = true;
  if (options_.indent > 0) Newline();
}

void JsonWriter::Open(char bracket) {
  BeforeValue();
  out_.push_back(bracket);
  // Pushed after BeforeValue, so that the comma is counted in the parent and the new level starts
  // empty.
  stack_.push_back({});
}

void JsonWriter::Close(char bracket) {
  // Needs an open container: back() on an empty stack is undefined.
  const bool had_items = stack_.back().has_items;
  stack_.pop_back();
  if (options_.indent > 0 && had_items) Newline();
  out_.push_back(bracket);
}

JsonWriter& JsonWriter::BeginObject() {
  Open('{');
  return *this;
}
JsonWriter& JsonWriter::EndObject() {
  Close('}');
  return *this;
}
JsonWriter& JsonWriter::BeginArray() {
  Open('[');
  return *this;
}
JsonWriter& JsonWriter::EndArray() {
  Close(']');
  return *this;
}

JsonWriter& JsonWriter::Key(std::string_view key) {
  BeforeValue();
  AppendJsonString(out_, key, options_.escape_html);
  out_ += options_.indent > 0 ? ": " : ":";
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view v) {
  BeforeValue();
  AppendJsonString(out_, v, options_.escape_html);
  return *this;
}

JsonWriter& JsonWriter::Int(std::int64_t v) {
  BeforeValue();
  // The longest 64-bit value takes 20 characters, so to_chars always has room.
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  return *this;
}

JsonWriter& JsonWriter::Uint(std::uint64_t v) {
  BeforeValue();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  return *this;
}

JsonWriter& JsonWriter::Double(double v) {
  BeforeValue();
  out_ += FormatJsonFloat(v);
  return *this;
}

JsonWriter& JsonWriter::Bool(bool v) {
  BeforeValue();
  out_ += v ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::Null() {
  BeforeValue();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::Bytes(std::span<const std::uint8_t> v) {
  BeforeValue();
  // No escaping is needed, as the base64 alphabet and '=' hold no character that JSON or HTML mode
  // escapes.
  out_.push_back('"');
  out_ += Base64Encode(v);
  out_.push_back('"');
  return *this;
}

JsonWriter& JsonWriter::TimeValue(const Time& t) { return String(t.FormatRFC3339Nano()); }

JsonWriter& JsonWriter::Raw(std::string_view json) {
  // Only the separator is handled here; line breaks inside the given text keep their own
  // indentation.
  BeforeValue();
  out_ += json;
  return *this;
}

JsonWriter& JsonWriter::StringList(const std::optional<std::vector<std::string>>& v) {
  // Null() also uses up a pending key, so the field is still written.
  if (!v) return Null();
  BeginArray();
  for (const auto& s : *v) String(s);
  return EndArray();
}

JsonWriter& JsonWriter::StringListOrNull(const std::vector<std::string>& v) {
  if (v.empty()) return Null();
  BeginArray();
  for (const auto& s : v) String(s);
  return EndArray();
}

JsonWriter& JsonWriter::StringMap(const std::optional<std::map<std::string, std::string>>& v) {
  if (!v) return Null();
  BeginObject();
  for (const auto& [k, s] : *v) Key(k).String(s);
  return EndObject();
}

}  // namespace veltrane::common
