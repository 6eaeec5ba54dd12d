// Option parsing with the rules scripts expect of this program: "-name" and "--name" alike, a
// value after "=" or as the next argument (whatever it is), "=false" for switches. No command
// takes words besides its options: a word anywhere, or anything after "--", is refused by name
// once the options around it are read, so that nothing typed is silently left out. A failure
// (an unknown option, a value that does not parse or lies outside its option's range, a word)
// prints its complaint and the usage listing on standard error and is an error with the
// identity kUsage: the command must end at once.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/value_range.h"
#include "service/compare/setting_ranges.h"

namespace veltrane::cli {

// The values an option takes, both ends included.
using common::FloatRange;
using common::IntRange;
using service::kShareRange;

class FlagSet {
 public:
  // `name` heads the usage listing ("project create").
  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  // The returned pointers stay valid for the life of the set.
  std::string* String(std::string_view name, std::string default_value, std::string_view usage);
  std::int64_t* Int(std::string_view name, std::int64_t default_value, std::string_view usage, IntRange range = {});
  // NaN and the infinities are never taken.
  double* Float(std::string_view name, double default_value, std::string_view usage, FloatRange range = {});
  bool* Bool(std::string_view name, bool default_value, std::string_view usage);
  // A text option that holds a comma-separated list of files: words typed after its value are
  // refused with the hint that the list takes commas.
  std::string* List(std::string_view name, std::string_view usage);

  // Parses every option; on failure the complaint and usage go to standard error and the
  // error (kUsage) is returned ("flag: help requested" for -h and -help, "多余的参数: <words>"
  // for words).
  common::Status Parse(const std::vector<std::string>& args);
  // "Usage of <name>:" and one entry per option, sorted by name.
  std::string Usage() const;

 private:
  enum class Kind { kString, kInt, kFloat, kBool };
  struct Flag {
    Kind kind;
    std::string usage;
    std::string default_text;
    // Exactly one of these is used, by kind; std::map keeps their addresses stable.
    std::string s;
    std::int64_t i = 0;
    double f = 0;
    bool b = false;
    IntRange int_range;
    FloatRange float_range;
    bool list = false;
  };
  // What one step of the parse read.
  enum class Step { kOption, kListOption, kWord, kEnd };
  Flag& Define(std::string_view name, Kind kind, std::string_view usage, std::string default_text);
  // One option or word; kEnd when nothing is left, an error on failure.
  common::Result<Step> ParseOne();
  common::Status Complain(std::string message);

  std::string name_;
  std::map<std::string, Flag, std::less<>> flags_;
  std::vector<std::string> rest_;   // not read yet
  std::vector<std::string> words_;  // read, and not options
};

// The parse of a command that takes no options and no words: anything given is refused.
common::Status ParseNothing(std::string name, const std::vector<std::string>& args);

// An option's integer: optional sign, "0x" "0o" "0b" prefixes, a leading "0" for octal, "_"
// between digits when a prefix is given, 64 bits. The error text is "parse error" or "value
// out of range".
common::Result<std::int64_t> ParseOptionInt(std::string_view s);

}  // namespace veltrane::cli
