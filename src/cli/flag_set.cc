/*
 * Turns a command's argument list into typed values. A command first defines its options and gets
 * pointers to values that hold the defaults; Parse then takes the arguments one by one through
 * ParseOne, which writes into those same values and collects bare words. The pointers lead into
 * the entries of flags_, so they are good only while the FlagSet lives and are worth reading only
 * after Parse has succeeded. Mistakes go to stderr with the option list and come back as a usage
 * error, and leftover words are a mistake too.
 */
#include "cli/flag_set.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "cli/result_output.h"
#include "common/ascii.h"
#include "common/control_escape.h"
#include "common/utf8.h"
#include "common/value_format.h"

namespace veltrane::cli {
namespace {

using common::EqualFoldAscii;
using common::Fail;
using common::LowerAscii;

// Underscores may only stand between digits (a base prefix counts as a digit).
bool UnderscoreOK(std::string_view s) {
  // saw remembers the kind of the last character: '^' for the start, '0' for a digit or base
  // prefix, '_' for an underscore and '!' for anything else. So "1_000" and "0x_1F" pass, while
  // "_1", "1__0", "1_.5" and "1_" fail.
  char saw = '^';
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (LowerAscii(s[1]) == 'b' || LowerAscii(s[1]) == 'o' || LowerAscii(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = LowerAscii(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && LowerAscii(c) >= 'a' && LowerAscii(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// A quoted text for complaints: printable text as it stands, backslash escapes for the rest.
std::string Quote(std::string_view s) {
  // Quotes and backslashes are escaped before the control characters; the other way round, the
  // backslashes added for those would be doubled.
  std::string out;
  for (const char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return "\"" + common::EscapeControls(out) + "\"";
}

}  // namespace

// The base follows the prefix: "0x1F" is 31, "0b101" is 5 and both "0o17" and "017" are 15. A
// leading zero alone means octal, so "08" is refused. The sign comes before the prefix, as in
// "-0x10" for -16.
common::Result<std::int64_t> ParseOptionInt(std::string_view s) {
  const std::string_view whole = s;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return Fail("parse error");
  unsigned base = 10;
  if (s[0] == '0') {
    // At least one character has to follow the prefix. A bare "0x" falls to the octal branch,
    // where the x is no valid digit.
    if (s.size() >= 3 && LowerAscii(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && LowerAscii(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && LowerAscii(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
      if (s.empty()) return 0;
    }
  }
  std::uint64_t value = 0;
  bool underscores = false;
  bool range_error = false;
  for (const char c : s) {
    unsigned digit;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (LowerAscii(c) >= 'a' && LowerAscii(c) <= 'z') {
      digit = static_cast<unsigned>(LowerAscii(c) - 'a' + 10);
    } else {
      return Fail("parse error");
    }
    if (digit >= base) return Fail("parse error");
    // After an overflow the scan goes on without adding, so that a bad character further along is
    // still reported as a parse error and not as a range error.
    if (range_error) continue;
    // Tested before multiplying, because the unsigned product would wrap unnoticed. In base 10,
    // 1844674407370955161 may still take a 5, which gives the largest 64-bit value, but not a 6.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / base) {
      range_error = true;
      continue;
    }
    value = value * base + digit;
  }
  // The check gets the text with its sign and prefix, since an underscore right after a prefix is
  // allowed.
  if (underscores && !UnderscoreOK(whole)) return Fail("parse error");
  // The negative side reaches one further: -9223372036854775808 is accepted and
  // 9223372036854775808 is not. Negating in unsigned arithmetic below avoids the signed overflow
  // that this lowest value would cause.
  constexpr std::uint64_t kCutoff = std::uint64_t{1} << 63;
  if (range_error || (!negative && value >= kCutoff) || (negative && value > kCutoff)) {
    return Fail("value out of range");
  }
  if (negative) return static_cast<std::int64_t>(0 - value);
  return static_cast<std::int64_t>(value);
}

namespace {

// An option's number: no surrounding blanks, "inf", "infinity", "nan" in any case, "_" between
// digits, hexadecimal mantissas with a "p" exponent; never the locale's decimal mark.
common::Result<double> ParseOptionFloat(std::string_view s) {
  if (s.empty()) return Fail("parse error");
  // Infinities and NaN first: "inf", "infinity" and "nan" in any case, with an optional sign.
  {
    std::string_view t = s;
    double sign = 1;
    const bool has_sign = t[0] == '+' || t[0] == '-';
    if (has_sign) {
      if (t[0] == '-') sign = -1;
      t.remove_prefix(1);
    }
    if (EqualFoldAscii(t, "inf") || EqualFoldAscii(t, "infinity")) {
      return sign * std::numeric_limits<double>::infinity();
    }
    // A signed "nan" is not taken here and then fails below for want of digits.
    if (!has_sign && EqualFoldAscii(t, "nan")) return std::numeric_limits<double>::quiet_NaN();
  }
  // Check the grammar, then hand the digits without underscores to the C library.
  std::size_t i = 0;
  std::string digits;
  if (s[i] == '+' || s[i] == '-') digits += s[i++];
  bool hex = false;
  if (i + 2 < s.size() && s[i] == '0' && LowerAscii(s[i + 1]) == 'x') {
    hex = true;
    digits += "0x";
    i += 2;
  }
  bool underscores = false;
  bool saw_digits = false;
  bool saw_dot = false;
  // Stops at the first character that cannot belong to the mantissa. In hexadecimal, e is a digit,
  // which is why the exponent there is marked with p: "0x1.8p1" is 3.
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (c == '.') {
      if (saw_dot) break;
      saw_dot = true;
      digits += c;
      continue;
    }
    if ((c >= '0' && c <= '9') || (hex && LowerAscii(c) >= 'a' && LowerAscii(c) <= 'f')) {
      saw_digits = true;
      digits += c;
      continue;
    }
    break;
  }
  // A digit on either side of the point is enough: ".5" and "5." pass, "." does not.
  if (!saw_digits) return Fail("parse error");
  const char exp_char = hex ? 'p' : 'e';
  if (i < s.size() && LowerAscii(s[i]) == exp_char) {
    digits += s[i++];
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) digits += s[i++];
    bool exp_digits = false;
    for (; i < s.size(); ++i) {
      if (s[i] == '_') {
        underscores = true;
        continue;
      }
      if (s[i] < '0' || s[i] > '9') break;
      exp_digits = true;
      digits += s[i];
    }
    if (!exp_digits) return Fail("parse error");
  } else if (hex) {
    return Fail("parse error");  // a hexadecimal mantissa needs its "p" exponent
  }
  // Whatever stopped the scans early is caught here, such as the second point in "1.2.3".
  if (i != s.size()) return Fail("parse error");
  if (underscores && !UnderscoreOK(s)) return Fail("parse error");
  // The program never changes the C locale, so the decimal point is ".".
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(digits.c_str(), &end);
  if (end != digits.c_str() + digits.size()) return Fail("parse error");
  // ERANGE can also mean a result too small to hold; that one is accepted as strtod returns it,
  // while "1e999" is refused.
  if (errno == ERANGE && std::isinf(v)) return Fail("value out of range");
  return v;
}

// A switch's value: 1 t T TRUE true True, 0 f F FALSE false False.
std::optional<bool> ParseOptionBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return std::nullopt;
}

}  // namespace

// The returned reference is turned into a pointer that the command keeps while it defines more
// options, so flags_ must be a container that leaves its entries in place when it grows.
FlagSet::Flag& FlagSet::Define(std::string_view name, Kind kind, std::string_view usage, std::string default_text) {
  Flag& flag = flags_[std::string(name)];
  flag.kind = kind;
  flag.usage = std::string(usage);
  flag.default_text = std::move(default_text);
  return flag;
}

std::string* FlagSet::String(std::string_view name, std::string default_value, std::string_view usage) {
  Flag& f = Define(name, Kind::kString, usage, default_value);
  f.s = std::move(default_value);
  return &f.s;
}

// A list is stored as one uncut string and the command splits it. The mark only lets Parse
// recognise words that were meant to belong to the list.
std::string* FlagSet::List(std::string_view name, std::string_view usage) {
  std::string* value = String(name, "", usage);
  flags_.find(name)->second.list = true;
  return value;
}

// The range is applied to values given on the command line; the default is stored unchecked.
std::int64_t* FlagSet::Int(std::string_view name, std::int64_t default_value, std::string_view usage,
                           IntRange range) {
  Flag& f = Define(name, Kind::kInt, usage, std::to_string(default_value));
  f.i = default_value;
  f.int_range = range;
  return &f.i;
}

double* FlagSet::Float(std::string_view name, double default_value, std::string_view usage, FloatRange range) {
  Flag& f = Define(name, Kind::kFloat, usage, common::FormatFloat(default_value));
  f.f = default_value;
  f.float_range = range;
  return &f.f;
}

bool* FlagSet::Bool(std::string_view name, bool default_value, std::string_view usage) {
  Flag& f = Define(name, Kind::kBool, usage, common::FormatBool(default_value));
  f.b = default_value;
  return &f.b;
}

std::string FlagSet::Usage() const {
  std::string out = name_.empty() ? "Usage:\n" : fmt::format("Usage of {}:\n", name_);
  for (const auto& [name, flag] : flags_) {
    std::string line = "  -" + name;
    switch (flag.kind) {
      case Kind::kString: line += " string"; break;
      case Kind::kInt: line += " int"; break;
      case Kind::kFloat: line += " float"; break;
      case Kind::kBool: break;
    }
    // A one-letter switch keeps its text on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (const char c : flag.usage) {
      if (c == '\n') {
        line += "\n    \t";
      } else {
        line += c;
      }
    }
    // Empty, "0" and "false" count as no default worth showing, whatever the option's kind.
    const bool zero = flag.default_text.empty() || flag.default_text == "0" || flag.default_text == "false";
    if (!zero) {
      line += flag.kind == Kind::kString ? fmt::format(" (default {})", Quote(flag.default_text))
                                         : fmt::format(" (default {})", flag.default_text);
    }
    out += line + "\n";
  }
  return out;
}

// The message is both printed and returned, and the code kUsage lets a caller tell a typing
// mistake from a failed command.
common::Status FlagSet::Complain(std::string message) {
  PrintStderr("错误: " + message + "\n" + Usage());
  return Fail(std::move(message), common::ErrorCode::kUsage);
}

// Consumes one option with its value, or one word. An empty argument and a lone "-" count as
// words.
common::Result<FlagSet::Step> FlagSet::ParseOne() {
  if (rest_.empty()) return Step::kEnd;
  const std::string s = rest_.front();
  if (s.size() < 2 || s[0] != '-') {
    rest_.erase(rest_.begin());
    words_.push_back(s);
    return Step::kWord;
  }
  std::size_t minuses = 1;
  if (s[1] == '-') {
    minuses = 2;
    if (s.size() == 2) {
      // Whatever follows "--" is words, never options.
      rest_.erase(rest_.begin());
      words_.insert(words_.end(), rest_.begin(), rest_.end());
      rest_.clear();
      return Step::kEnd;
    }
  }
  std::string name = s.substr(minuses);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return std::unexpected(Complain("bad flag syntax: " + common::EscapeControls(s)).error());
  }
  rest_.erase(rest_.begin());
  bool has_value = false;
  std::string value;
  // The first "=" cuts, so "--name=a=b" gives the value "a=b", and "--name=" gives an empty value
  // that still counts as given.
  if (const std::size_t eq = name.find('=', 1); eq != std::string::npos) {
    value = name.substr(eq + 1);
    has_value = true;
    name.resize(eq);
  }
  auto it = flags_.find(name);
  if (it == flags_.end()) {
    // Reached only when the command has defined no such option itself. Help is returned as an
    // error so that the command stops before doing any work.
    if (name == "help" || name == "h") {
      PrintStderr(Usage());
      return common::Fail("flag: help requested", common::ErrorCode::kUsage);
    }
    return std::unexpected(Complain("flag provided but not defined: -" + common::EscapeControls(name)).error());
  }
  Flag& flag = it->second;
  if (flag.kind == Kind::kBool) {
    // A switch never takes the next argument: in "--overwrite false" it is set to true and false
    // is left as a word, which Parse refuses.
    if (!has_value) {
      flag.b = true;
      return Step::kOption;
    }
    const auto b = ParseOptionBool(value);
    if (!b) {
      return std::unexpected(
          Complain(fmt::format("invalid boolean value {} for -{}: parse error", Quote(value), name)).error());
    }
    flag.b = *b;
    return Step::kOption;
  }
  // The next argument is taken whatever it looks like, so "--count -5" can pass a negative number,
  // and "--path --project" makes "--project" the path.
  if (!has_value && !rest_.empty()) {
    value = rest_.front();
    rest_.erase(rest_.begin());
    has_value = true;
  }
  if (!has_value) return std::unexpected(Complain("flag needs an argument: -" + name).error());
  const auto bad = [&](const common::Error& e) {
    return std::unexpected(
        Complain(fmt::format("invalid value {} for flag -{}: {}", Quote(value), name, e.message())).error());
  };
  const auto out_of_range = [&](const std::string& low, const std::string& high) {
    return std::unexpected(
        Complain(fmt::format("参数 --{} 的值 {} 无效，应在 {} 到 {} 之间", name, Quote(value), low, high)).error());
  };
  switch (flag.kind) {
    case Kind::kString:
      flag.s = value;
      break;
    case Kind::kInt: {
      auto v = ParseOptionInt(value);
      if (!v) return bad(v.error());
      if (!flag.int_range.Holds(*v)) {
        return out_of_range(std::to_string(flag.int_range.min), std::to_string(flag.int_range.max));
      }
      flag.i = *v;
      break;
    }
    case Kind::kFloat: {
      auto v = ParseOptionFloat(value);
      if (!v) return bad(v.error());
      if (!flag.float_range.Holds(*v)) {
        return out_of_range(common::FormatFloat(flag.float_range.min), common::FormatFloat(flag.float_range.max));
      }
      flag.f = *v;
      break;
    }
    case Kind::kBool:
      break;
  }
  return flag.list ? Step::kListOption : Step::kOption;
}

// Words do not stop the reading, so a bad option after them is reported first. Option values are
// not reset here: a second call starts from what the first one left.
common::Status FlagSet::Parse(const std::vector<std::string>& args) {
  rest_ = args;
  words_.clear();
  // A word right after a list's value (or after such words) reads as a list typed with blanks.
  bool after_list = false;
  bool list_split = false;
  while (true) {
    auto step = ParseOne();
    if (!step) return std::unexpected(step.error());
    if (*step == Step::kEnd) break;
    if (*step == Step::kWord) {
      // In "--paths a.docx b.docx" the list option sets after_list and b.docx then sets
      // list_split, which adds the hint about commas. Another option in between clears after_list,
      // so a word following that one gets no hint.
      list_split = list_split || after_list;
    } else {
      after_list = *step == Step::kListOption;
    }
  }
  if (words_.empty()) return {};
  std::string named;
  for (const std::string& word : words_) {
    if (!named.empty()) named += ' ';
    // Empty words and words with blanks or quotes are put in quotes, or the joined list would not
    // show where one ends.
    const bool plain = !word.empty() && word.find_first_of(" \t\n\"") == std::string::npos;
    named += plain ? common::EscapeControls(word) : Quote(word);
  }
  return Complain("多余的参数: " + named + (list_split ? "（多个文件请用逗号分隔）" : ""));
}

// For commands without options: any word or option fails, and only an empty list or a lone "--"
// passes.
common::Status ParseNothing(std::string name, const std::vector<std::string>& args) {
  FlagSet fs(std::move(name));
  return fs.Parse(args);
}

}  // namespace veltrane::cli
