// Records of the settings, information and log-viewer methods as the page receives them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/json_writer.h"
#include "log/logger.h"

namespace veltrane::app {

struct LogEntryDTO {
  std::string timestamp;  // local "2006-01-02 15:04:05"
  std::string level;
  std::string category;
  std::string message;
  log::Fields fields;  // left out when empty
};

struct LogStatsDTO {
  std::int64_t totalCount = 0;
  std::map<std::string, std::int64_t> levelCounts;
  std::vector<std::string> categoryList;
};

LogEntryDTO ToLogEntryDTO(const log::LogEntry& entry);

void WriteJson(common::JsonWriter& w, const LogEntryDTO& e);
void WriteJson(common::JsonWriter& w, const std::vector<LogEntryDTO>& list);
void WriteJson(common::JsonWriter& w, const LogStatsDTO& s);

}  // namespace veltrane::app
