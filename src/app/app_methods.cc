/*
 * Answers the page's calls for settings, fixed program information and the log viewer, and gathers
 * the registration of the other faces in one place. A handler reads its arguments from `Args`,
 * writes its answer into the `JsonWriter` and returns a `Status`; a bad argument returns its error
 * before anything is written or saved. The handlers hold `App` by reference, so it must outlive
 * every call made through the registry.
 */
#include "app/app_methods.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "app/app_records.h"
#include "app/face_methods.h"
#include "app/records.gen.h"
#include "parser/file_type.h"

namespace veltrane::app {
namespace {

using common::JsonWriter;
using common::Status;

// Passed to `GetRecentEntries`, so the statistics describe recent entries rather than the whole
// log; equal to the most that `ClampLogLimit` lets through.
constexpr int kLogStatsWindow = 1000;

std::vector<LogEntryDTO> ToDTOs(const std::vector<log::LogEntry>& entries) {
  std::vector<LogEntryDTO> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(ToLogEntryDTO(e));
  return out;
}

void RegisterSystemMethods(MethodRegistry& r, App& app) {
  r.Add("GetSystemConfig", 0, [&app](const Args&, JsonWriter& w) -> Status {
    WriteJson(w, app.GetSystemConfig());
    return {};
  });
  r.Add("SaveSystemConfig", 1, [&app](const Args& a, JsonWriter&) -> Status {
    // The record starts from zero, not from the current settings: keys the page leaves out are saved as 0.
    SystemConfigDTO config;
    if (auto s = DecodeJson(a.at(0), config); !s) return s;
    return app.SaveSystemConfig(config);
  });
  r.Add("GetStorageStats", 0, [](const Args&, JsonWriter& w) -> Status {
    // Fixed figures: nothing is measured.
    WriteJson(w, wire::StorageStatsDTO{.availableSize = 968884224,
                                       .fileCount = 50,
                                       .projectCount = 5,
                                       .totalSize = 104857600,
                                       .totalSizeStr = "100.00 MB"});
    return {};
  });
  r.Add("CleanStorage", 0, [](const Args&, JsonWriter&) -> Status { return {}; });
  r.Add("GetSupportedFormats", 0, [](const Args&, JsonWriter& w) -> Status {
    w.BeginArray();
    for (parser::FileType f : parser::Detector::ListedFormats()) w.String(parser::FileTypeText(f));
    w.EndArray();
    return {};
  });
  r.Add("GetAppVersion", 0, [](const Args&, JsonWriter& w) -> Status {
    w.BeginObject();
    w.Field("buildDate", "2024-01-01");
    w.Field("compilerVersion", "g++ " __VERSION__);
    w.Field("version", "1.0.0");
    w.EndObject();
    return {};
  });
}

void RegisterLogMethods(MethodRegistry& r, App& app) {
  r.Add("GetRecentLogs", 1, [&app](const Args& a, JsonWriter& w) -> Status {
    auto limit = a.Int(0);
    if (!limit) return std::unexpected(limit.error());
    // Clamping comes before the narrowing cast: 5000000000 becomes 1000, where a direct cast to a
    // 32-bit int would give an unrelated number.
    WriteJson(w, ToDTOs(app.logger()->GetRecentEntries(static_cast<int>(ClampLogLimit(*limit)))));
    return {};
  });
  r.Add("GetLogsByCategory", 2, [&app](const Args& a, JsonWriter& w) -> Status {
    // The category is read first, so its error is the one returned when both arguments are bad.
    auto category = a.String(0);
    if (!category) return std::unexpected(category.error());
    auto limit = a.Int(1);
    if (!limit) return std::unexpected(limit.error());
    WriteJson(w, ToDTOs(app.logger()->GetEntriesByCategory(*category, static_cast<int>(ClampLogLimit(*limit)))));
    return {};
  });
  r.Add("GetLogStats", 0, [&app](const Args&, JsonWriter& w) -> Status {
    const auto entries = app.logger()->GetRecentEntries(kLogStatsWindow);
    LogStatsDTO stats;
    stats.totalCount = static_cast<std::int64_t>(entries.size());
    // The views point into `entries`, which is const and outlives the set, so no category text is
    // copied for the lookup.
    std::set<std::string_view> seen;
    for (const auto& e : entries) {
      ++stats.levelCounts[e.Level];
      // `second` is true only for a first appearance, so the categories A, B, A give the list A,
      // B.
      if (seen.insert(e.Category).second) stats.categoryList.push_back(e.Category);
    }
    WriteJson(w, stats);
    return {};
  });
  r.Add("ClearLogs", 0, [&app](const Args&, JsonWriter&) -> Status {
    app.logger()->ClearEntries();
    return {};
  });
}

}  // namespace

std::int64_t ClampLogLimit(std::int64_t limit) {
  if (limit <= 0) return 100;
  // The template argument is spelled out because the literal is an int and `std::min` needs both
  // sides to have one type.
  return std::min<std::int64_t>(limit, 1000);
}

void RegisterAppMethods(MethodRegistry& registry, App& app) {
  RegisterSystemMethods(registry, app);
  RegisterLogMethods(registry, app);
  RegisterProjectMethods(registry, app);
  RegisterDocumentMethods(registry, app);
  RegisterComparisonMethods(registry, app);
  RegisterReportMethods(registry, app);
  RegisterImageMethods(registry, app);
  RegisterPreviewMethods(registry, app);
  // These callbacks are only handed over here; the App starts and stops when the registry runs
  // them.
  registry.SetLifecycle([&app](Shell& shell) { app.startup(shell); }, [&app] { app.shutdown(); });
}

}  // namespace veltrane::app
