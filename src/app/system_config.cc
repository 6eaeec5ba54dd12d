#include "app/system_config.h"

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "common/file.h"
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

void WriteJson(common::JsonWriter& w, const SystemConfigDTO& c) {
  w.BeginObject();
  w.Field("storagePath", c.storagePath);
  w.Field("maxStorage", c.maxStorage);
  w.Field("defaultSimilarityThreshold", c.defaultSimilarityThreshold);
  w.Field("defaultMinMatchWords", c.defaultMinMatchWords);
  w.Field("ngramSize", c.ngramSize);
  w.Field("maxConcurrentTasks", c.maxConcurrentTasks);
  w.Field("workerPoolSize", c.workerPoolSize);
  w.Field("parseTimeoutSeconds", c.parseTimeoutSeconds);
  w.EndObject();
}

common::Status DecodeJson(const Json& v, SystemConfigDTO& c) {
  const auto integer = [](std::int64_t& field) {
    return [&field](const Json& j, std::string_view what) { return DecodeInt(j, field, what); };
  };
  const std::array<FieldDecoder, 8> fields{{
      {"storagePath", [&c](const Json& j, std::string_view what) { return DecodeString(j, c.storagePath, what); }},
      {"maxStorage", integer(c.maxStorage)},
      {"defaultSimilarityThreshold",
       [&c](const Json& j, std::string_view what) { return DecodeFloat(j, c.defaultSimilarityThreshold, what); }},
      {"defaultMinMatchWords", integer(c.defaultMinMatchWords)},
      {"ngramSize", integer(c.ngramSize)},
      {"maxConcurrentTasks", integer(c.maxConcurrentTasks)},
      {"workerPoolSize", integer(c.workerPoolSize)},
      {"parseTimeoutSeconds", integer(c.parseTimeoutSeconds)},
  }};
  return DecodeRecord(v, "SystemConfigDTO", fields);
}

std::string EncodeSystemConfigFile(const SystemConfigDTO& c) {
  common::JsonWriter w(common::JsonOptions{.escape_html = true, .indent = 2});
  WriteJson(w, c);
  return w.Take();
}

common::Result<SystemConfigDTO> DecodeSystemConfigFile(std::string_view text) {
  // A byte-order mark is not JSON, though many parsers skip it.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return common::Fail("invalid character 'ï' looking for beginning of value", common::ErrorCode::kInvalidArgument);
  }
  auto doc = ParseJson(text, kMaxSettingsFileBytes);
  if (!doc) return std::unexpected(doc.error());
  SystemConfigDTO c = defaultSystemConfig();
  if (auto s = DecodeJson(*doc, c); !s) return std::unexpected(s.error());
  return c;
}

std::string getSystemConfigPath(const std::string& exe_dir) {
  if (exe_dir.empty()) return common::filepath::Join({"config", "settings.json"});
  return common::filepath::Join({exe_dir, "config", "settings.json"});
}

common::Result<std::string> ReadSettingsFile(const std::string& path) {
  // Non-blocking, so that a named pipe in the file's place cannot hold the start-up.
  auto file = common::File::Open(path, common::File::kNonBlock);
  if (!file) return std::unexpected(file.error());
  const auto st = file->Info();
  if (!st) return std::unexpected(st.error());
  if (st->kind == common::FileKind::kDirectory) return std::unexpected(common::OsError("read", path, EISDIR));
  if (st->kind != common::FileKind::kRegular) return common::Fail(fmt::format("read {}: not a regular file", path));
  if (static_cast<std::uint64_t>(st->size) > kMaxSettingsFileBytes) {
    return common::Fail(fmt::format("read {}: file larger than {} bytes", path, kMaxSettingsFileBytes));
  }
  std::string text;
  char buf[16384];
  for (;;) {
    const auto n = file->Read(buf, sizeof(buf));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    text.append(buf, *n);
    // The file may grow while it is read.
    if (text.size() > kMaxSettingsFileBytes) {
      return common::Fail(fmt::format("read {}: file larger than {} bytes", path, kMaxSettingsFileBytes));
    }
  }
  return text;
}

common::Status WriteSettingsFile(const std::string& path, const SystemConfigDTO& c) {
  if (auto s = common::MkdirAll(common::filepath::Dir(path), 0755); !s) return common::FailWrap("创建配置目录失败", s.error());
  std::string data;
  try {
    data = EncodeSystemConfigFile(c);
  } catch (const std::exception& e) {
    return common::FailWrap("序列化配置失败", common::Error(e.what()));
  }
  // A crash in the middle of the write must not leave half a file that resets every setting.
  if (auto s = common::WriteFileAtomic(path, data, 0644); !s) return common::FailWrap("写入配置文件失败", s.error());
  return {};
}

}  // namespace veltrane::app
