/*
 * Converts the settings record to and from its JSON file. Reading lays the file's values over the
 * built-in defaults; writing makes the folder, encodes the record and replaces the file in one
 * step. Failures come back as errors, on writing with the failed step named.
 */
#include "app/system_config.h"

#include <fmt/format.h>

#include "common/file_util.h"
#include "common/filepath.h"

namespace veltrane::app {

SystemConfigDTO defaultSystemConfig() {
  return SystemConfigDTO{.storagePath = "./data",
                         .maxStorage = 1024,
                         .defaultSimilarityThreshold = 0.5,
                         .defaultMinMatchWords = 11,
                         .ngramSize = 3,
                         .maxConcurrentTasks = 4,
                         .workerPoolSize = 4,
                         .parseTimeoutSeconds = 600};
}

std::string EncodeSystemConfigFile(const SystemConfigDTO& c) {
  common::JsonWriter w(common::JsonOptions{.escape_html = true, .indent = 2});
  WriteJson(w, c);
  return w.Take();
}

common::Result<SystemConfigDTO> DecodeSystemConfigFile(std::string_view text) {
  auto doc = service::ParseSettingsText(text);
  if (!doc) return std::unexpected(doc.error());
  // Starting from the defaults lets a file that sets just the parse time-out still give maxStorage
  // 1024 and ngramSize 3. On a decoding error the partly filled record is discarded.
  SystemConfigDTO c = defaultSystemConfig();
  if (auto s = DecodeJson(*doc, c); !s) return std::unexpected(s.error());
  return c;
}

std::string getSystemConfigPath(const std::string& exe_dir) { return service::SettingsFilePath(exe_dir); }

common::Status WriteSettingsFile(const std::string& path, const SystemConfigDTO& c) {
  if (auto s = common::MkdirAll(common::filepath::Dir(path), 0755); !s) return common::FailWrap("创建配置目录失败", s.error());
  std::string data;
  try {
    // Encoded in full before the file is touched, so a failure here leaves the existing settings
    // as they were.
    data = EncodeSystemConfigFile(c);
  } catch (const std::exception& e) {
    return common::FailWrap("序列化配置失败", common::Error(e.what()));
  }
  // A crash in the middle of the write must not leave half a file that resets every setting.
  if (auto s = common::WriteFileAtomic(path, data, 0644); !s) return common::FailWrap("写入配置文件失败", s.error());
  return {};
}

}  // namespace veltrane::app
