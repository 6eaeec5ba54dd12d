// The log group: the running process's ring of recent entries, read, counted and cleared.
#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "cli/cli_app.h"
#include "cli/flag_set.h"
#include "common/tabwriter.h"
#include "log/logger.h"

namespace veltrane::cli {
namespace {

constexpr int kDefaultCount = 100;
constexpr int kMaxCount = 1000;
// The limit counts the message bytes kept; the "..." comes on top, so a shortened cell holds 83
// bytes.
constexpr std::size_t kTableMessageBytes = 80;

// An odd count is adjusted, not refused: -5 and 0 become 100, 5000 becomes 1000, 250 stays. The
// comparisons run on the 64-bit value, so the cast to int happens only once the number is known to
// fit.
int BoundCount(std::int64_t count) {
  if (count <= 0) return kDefaultCount;
  if (count > kMaxCount) return kMaxCount;
  return static_cast<int>(count);
}

JsonValue FieldJson(const log::FieldValue& value) {
  struct Visitor {
    JsonValue operator()(const std::string& v) const { return v; }
    JsonValue operator()(std::int64_t v) const { return v; }
    JsonValue operator()(std::uint64_t v) const {
      // Counts never come near 2^63; a larger one is shown by its text rather than wrapped.
      if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::to_string(v);
      return static_cast<std::int64_t>(v);
    }
    JsonValue operator()(double v) const { return v; }
    JsonValue operator()(bool v) const { return v; }
    JsonValue operator()(const std::vector<std::string>& v) const {
      // Each string becomes a JsonValue of its own through the range constructor; an empty list
      // stays an array and prints as [].
      JsonValue::Array items(v.begin(), v.end());
      return items;
    }
    // Only the bare tick count is written, with no unit, so a reader of the output has to know the
    // period of Duration.
    JsonValue operator()(common::Duration v) const { return static_cast<std::int64_t>(v.count()); }
  };
  return std::visit(Visitor{}, value.value());
}

JsonValue EntryJson(const log::LogEntry& entry) {
  // Starts as null and stays so for an entry without fields, which therefore prints "fields": null
  // and not an empty object.
  JsonValue fields;
  if (!entry.fields.empty()) {
    JsonValue::Object object;
    // On a repeated key emplace keeps the value that came first.
    for (const auto& [key, value] : entry.fields) object.emplace(key, FieldJson(value));
    fields = std::move(object);
  }
  return JsonValue::Object{{"timestamp", entry.Timestamp.Local().FormatDateTime()},
                           {"level", entry.Level},
                           {"category", entry.Category},
                           {"message", entry.Message},
                           {"fields", std::move(fields)}};
}

JsonValue EntryList(const std::vector<log::LogEntry>& entries) {
  JsonValue::Array list;
  list.reserve(entries.size());
  for (const log::LogEntry& e : entries) list.push_back(EntryJson(e));
  return list;
}


}  // namespace

common::Status CLIApp::logRecent(const std::vector<std::string>& args) {
  FlagSet fs("log recent");
  std::int64_t* count = fs.Int("count", kDefaultCount, "获取条数");
  if (auto parsed = fs.Parse(args); !parsed) return parsed;
  const std::vector<log::LogEntry> entries = log::GetLogger()->GetRecentEntries(BoundCount(*count));
  if (!tableOutput()) return output(EntryList(entries));

  common::TabWriter table;
  table.Write("时间\t级别\t分类\t消息\n");
  table.Write("----\t----\t----\t----\n");
  for (const log::LogEntry& e : entries) {
    // Cut by bytes, as the table has always done, even inside a character.
    std::string message = e.Message;
    // A message of exactly 80 bytes is left whole; one of 81 loses its last byte and gains the
    // dots.
    if (message.size() > kTableMessageBytes) message = message.substr(0, kTableMessageBytes) + "...";
    // Skips the date and the blank after it, so "2024-05-06 07:08:09" leaves "07:08:09". The text
    // must have at least 11 characters, or substr throws.
    const std::string clock = e.Timestamp.Local().FormatDateTime().substr(11);
    table.Row({clock, e.Level, e.Category, message});
  }
  return WriteStdout(table.Flush());
}

common::Status CLIApp::logByCategory(const std::vector<std::string>& args) {
  FlagSet fs("log by-category");
  std::string* category = fs.String("category", "", "日志分类（必填）");
  std::int64_t* count = fs.Int("count", kDefaultCount, "获取条数");
  if (auto parsed = fs.Parse(args); !parsed) return parsed;
  // The default is empty too, so leaving the option out and giving it an empty value end in the
  // same complaint.
  if (category->empty()) return common::Fail("日志分类不能为空，请使用 --category 参数");
  // There is no table branch here, unlike in logRecent: the entries go to output as a JSON value
  // in either mode.
  return output(EntryList(log::GetLogger()->GetEntriesByCategory(*category, BoundCount(*count))));
}

// Computes the figures from one batch of entries, asked for with the upper limit of 1000. All
// three results describe that batch, so totalCount is its size and not a count of everything ever
// logged.
common::Status CLIApp::logStats(const std::vector<std::string>& args) {
  if (auto parsed = ParseNothing("log stats", args); !parsed) return parsed;
  const std::vector<log::LogEntry> entries = log::GetLogger()->GetRecentEntries(kMaxCount);
  JsonValue::Array categories;
  std::vector<std::string> seen;
  std::map<std::string, std::int64_t> levels;
  for (const log::LogEntry& e : entries) {
    ++levels[e.Level];
    // A linear search keeps the categories in order of first appearance: entries of B, A, B give
    // ["B", "A"]. The plain strings are kept beside the JSON array because JsonValue offers no
    // comparison to search with.
    if (std::find(seen.begin(), seen.end(), e.Category) == seen.end()) {
      seen.push_back(e.Category);
      categories.emplace_back(e.Category);
    }
  }
  JsonValue::Object level_counts;
  // Only levels that occurred are in the map, so a level without entries is absent from the output
  // instead of showing 0.
  for (const auto& [level, n] : levels) level_counts.emplace(level, n);
  return output(JsonValue::Object{{"categoryList", std::move(categories)},
                                  {"levelCounts", std::move(level_counts)},
                                  {"totalCount", static_cast<std::int64_t>(entries.size())}});
}

// The handlers capture this, so the CLIApp must outlive the returned Command. The group has no
// action of its own, hence the null Run.
Command CLIApp::logCommands() {
  using Args = std::vector<std::string>;
  return Command{
      .Name = "log",
      .ShortDesc = "日志管理",
      .LongDesc = "日志的查询、统计和清理",
      .Usage = "veltrane log <subcommand> [flags]",
      .Run = nullptr,
      .Subcommands = {
          LeafCommand("recent", "获取最近的日志", "veltrane log recent [--count <条数>]",
               [this](const Args& a) { return logRecent(a); }),
          LeafCommand("by-category", "按分类获取日志", "veltrane log by-category --category <分类> [--count <条数>]",
               [this](const Args& a) { return logByCategory(a); }),
          LeafCommand("stats", "获取日志统计", "veltrane log stats", [this](const Args& a) { return logStats(a); }),
          LeafCommand("clear", "清空日志缓存", "veltrane log clear",
               [this](const Args& a) {
                 // Stray arguments are refused before anything is cleared, so a mistyped command
                 // leaves the entries in place.
                 if (auto parsed = ParseNothing("log clear", a); !parsed) return parsed;
                 log::GetLogger()->ClearEntries();
                 return output(SuccessObject("日志缓存已清空"));
               }),
      }};
}

}  // namespace veltrane::cli
