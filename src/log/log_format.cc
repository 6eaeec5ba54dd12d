#include "log/log_format.h"

#include <re2/re2.h>

#include <algorithm>

#include "common/ascii.h"
#include "common/control_escape.h"
#include "common/no_destructor.h"
#include "common/value_format.h"
#include "common/utf8.h"

namespace veltrane::log {
namespace {

// Invalid bytes would make RE2 stop a path early and would end up in the files as they are.
std::string ValidText(std::string_view s) {
  return common::IsValidUtf8(s) ? std::string(s) : common::ToValidUtf8(s);
}

// A drive letter, a colon, a separator, then anything up to a quote, a comma, a semicolon or
// white space. Without a word boundary "http://a/b" matches from the "p" on; kept as it is.
const RE2& DrivePath() {
  static const common::NoDestructor<RE2> re(R"re((?i)([a-z]:[\\/][^\s"',;，。]+))re");
  return *re;
}

// A slash path of at least two elements. The elements take any character but separators,
// quotes, commas, semicolons and white space, so that folders and files with Chinese names
// are hidden too (an ASCII-only class would let them through on this platform).
const RE2& SlashPath() {
  static const common::NoDestructor<RE2> re(
      R"re((/(?:[^\s\p{Z}\x{85}/\\"',;，。]+/)+[^\s\p{Z}\x{85}/\\"',;，。]+))re");
  return *re;
}

std::string_view LastElement(std::string_view path) {
  const std::size_t sep = path.find_last_of("/\\");
  std::string_view last = sep == std::string_view::npos ? path : path.substr(sep + 1);
  if (last.empty() || last == ".") return "[路径已脱敏]";
  return last;
}

std::string ReplacePaths(std::string_view text, const RE2& re) {
  std::string out;
  std::size_t pos = 0;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece match;
  while (pos < text.size() &&
         re.Match(input, pos, text.size(), RE2::UNANCHORED, &match, 1)) {
    const std::size_t start = static_cast<std::size_t>(match.data() - text.data());
    out.append(text.substr(pos, start - pos));
    out.append(LastElement(std::string_view(match.data(), match.size())));
    pos = start + std::max<std::size_t>(match.size(), 1);
  }
  if (pos == 0) return std::string(text);
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

bool IsOneOf(std::string_view lower_key, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), lower_key) != names.end();
}

// The extension from the last "." on, unless a separator follows that dot.
std::string_view NameExtension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  if (name.find_first_of("/\\", dot) != std::string_view::npos) return {};
  return name.substr(dot);
}

}  // namespace

std::string FieldValue::ToString() const {
  struct Visitor {
    std::string operator()(const std::string& v) const { return v; }
    std::string operator()(std::int64_t v) const { return std::to_string(v); }
    std::string operator()(std::uint64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const { return common::FormatFloat(v); }
    std::string operator()(bool v) const { return common::FormatBool(v); }
    std::string operator()(const std::vector<std::string>& v) const { return common::FormatList(v); }
    std::string operator()(common::Duration v) const { return common::FormatDuration(v); }
  };
  return std::visit(Visitor{}, value_);
}

std::string_view LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Error: return "ERROR";
  }
  return "UNKNOWN";
}

namespace internal {

std::string MaskPaths(std::string_view text) {
  // Both patterns need a separator; most messages have none.
  if (text.find_first_of("/\\") == std::string_view::npos) return std::string(text);
  const std::string drive_masked = ReplacePaths(text, DrivePath());
  if (drive_masked.find('/') == std::string::npos) return drive_masked;
  return ReplacePaths(drive_masked, SlashPath());
}

std::string MaskFieldValue(std::string_view key, std::string_view value) {
  const std::string lower = common::LowerAscii(key);
  if (IsOneOf(lower, {"docname", "filename", "originalname"})) {
    return "[文件名已脱敏]" + ValidText(NameExtension(value));
  }
  if (IsOneOf(lower, {"name", "projectname", "description", "filepath", "filepaths", "docpath"})) {
    return "[名称已脱敏]";
  }
  return CutText(MaskPaths(ValidText(value)), kMaxFieldValueBytes);
}

std::string CutText(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t n = limit;
  // Step back over continuation bytes so that no character is split.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.resize(n);
  text += kCutSuffix;
  return text;
}

std::string FormatFileLine(const LogEntry& entry) {
  std::string line;
  line.reserve(64 + entry.Message.size());
  line += '[';
  line += entry.Timestamp.FormatDateTime();
  line += "] [";
  line += entry.Level;
  line += "] [";
  line += ValidText(entry.Category);
  line += "] ";
  line += CutText(MaskPaths(ValidText(entry.Message)), kMaxLineBytes);
  if (!entry.fields.empty()) {
    // A blank, then the field text, which itself opens with " {".
    line += "  {";
    bool first = true;
    for (const auto& [key, value] : entry.fields) {
      if (!first) line += ", ";
      first = false;
      line += ValidText(key);
      line += '=';
      line += MaskFieldValue(key, value.ToString());
    }
    line += '}';
  }
  // Control characters from names and messages would drive the terminal of whoever reads the
  // file, or start a forged line; the only line end is the one added here.
  line = CutText(common::EscapeControls(line), kMaxLineBytes);
  line += '\n';
  return line;
}

std::string FormatConsoleLine(const LogEntry& entry) {
  std::string line;
  line.reserve(8 + entry.Level.size() + entry.Category.size() + entry.Message.size());
  line += '[';
  line += entry.Level;
  line += "] [";
  line += entry.Category;
  line += "] ";
  line += entry.Message;
  // The console shows names as the log file does: nothing in them reaches the terminal raw.
  line = common::EscapeControls(common::IsValidUtf8(line) ? line : common::ToValidUtf8(line));
  line += '\n';
  return line;
}

}  // namespace internal
}  // namespace veltrane::log
