/*
 * Builds the window's application object and looks after its system settings, kept both in memory
 * and in a file under the program's folder setting. startup connects the shell and then loads the
 * file; after that GetSystemConfig answers from memory alone, and SaveSystemConfig updates memory
 * before the file. stateMu guards the record in memory, while saveMu_ puts whole saves in
 * sequence.
 */
#include "app/app.h"

#include <mutex>

#include <fmt/format.h>

namespace veltrane::app {

// env is kept by reference, so it must outlive the App.
App::App(common::Env& env_, std::shared_ptr<service::ProjectService> projectService_,
         std::shared_ptr<service::DocumentService> docService_, std::shared_ptr<service::CheckService> checkService_,
         std::shared_ptr<service::ReportService> reportService_,
         std::shared_ptr<service::BiddingFilterService> biddingFilterService_, std::string dataDir_,
         std::string exeDir_, std::shared_ptr<const storage::ImageCrypto> imageCrypto_, AppSeams seams)
    : env(env_),
      projectService(std::move(projectService_)),
      docService(std::move(docService_)),
      checkService(std::move(checkService_)),
      reportService(std::move(reportService_)),
      biddingFilterService(std::move(biddingFilterService_)),
      dataDir(std::move(dataDir_)),
      exeDir(std::move(exeDir_)),
      imageCrypto(std::move(imageCrypto_)),
      progressEnded(std::move(seams.progressEnded)),
      logger_(seams.logger ? std::move(seams.logger) : log::GetLogger()) {}

std::unique_ptr<App> NewApp(common::Env& env, std::shared_ptr<service::ProjectService> projectService,
                            std::shared_ptr<service::DocumentService> docService,
                            std::shared_ptr<service::CheckService> checkService,
                            std::shared_ptr<service::ReportService> reportService,
                            std::shared_ptr<service::BiddingFilterService> biddingFilterService, std::string dataDir,
                            std::string exeDir, std::shared_ptr<const storage::ImageCrypto> imageCrypto,
                            AppSeams seams) {
  return std::make_unique<App>(env, std::move(projectService), std::move(docService), std::move(checkService),
                               std::move(reportService), std::move(biddingFilterService), std::move(dataDir),
                               std::move(exeDir), std::move(imageCrypto), std::move(seams));
}

// The shell is kept by address, in ctx and in the event sink, so it must outlive their use.
// shutdown closes the sink but leaves ctx set.
void App::startup(Shell& shell) {
  ctx = &shell;
  events->Open(&shell);
  loadSystemConfig();
}

// Returns a copy made under the shared lock, so the caller's record does not change with a later
// save.
SystemConfigDTO App::GetSystemConfig() const {
  std::shared_lock lock(stateMu);
  return systemConfig;
}

void App::loadSystemConfig() {
  auto config_logger = logger_->WithCategory("CONFIG");
  const std::string path = getSystemConfigPath();
  SystemConfigDTO loaded = defaultSystemConfig();
  auto text = ReadSettingsFile(path);
  // Only a missing file is written anew with the defaults. One that cannot be read or decoded is
  // left as it stands, and the defaults serve in memory.
  if (!text && text.error().code() == common::ErrorCode::kNotFound) {
    if (auto s = saveSystemConfigInternal(loaded); !s) {
      config_logger->Warn(fmt::format("自动创建配置文件失败: {}", s.error().message()));
    } else {
      config_logger->Info(fmt::format("已自动创建默认配置文件: {}", path));
    }
  } else if (!text) {
    config_logger->Warn(fmt::format("读取配置文件失败: {}, 使用默认配置", text.error().message()));
  } else if (auto decoded = DecodeSystemConfigFile(*text); !decoded) {
    config_logger->Warn(fmt::format("解析配置文件失败: {}, 使用默认配置", decoded.error().message()));
  } else {
    loaded = *decoded;
    // The file may hold a value that did not pass through SaveSystemConfig, so the same adjustment
    // is made here; the file itself is not rewritten.
    loaded.parseTimeoutSeconds = NormalizeParseTimeout(loaded.parseTimeoutSeconds);
    config_logger->Info(fmt::format("加载系统配置成功: {}", path));
  }
  // Taken after the file work, so readers wait just for the assignment.
  std::unique_lock lock(stateMu);
  systemConfig = loaded;
}

// Takes no lock and writes the record as given; SaveSystemConfig adjusts the timeout and holds
// saveMu_ before calling it.
common::Status App::saveSystemConfigInternal(const SystemConfigDTO& config) const {
  return WriteSettingsFile(getSystemConfigPath(), config);
}

common::Status App::SaveSystemConfig(const SystemConfigDTO& config) {
  SystemConfigDTO next = config;
  next.parseTimeoutSeconds = NormalizeParseTimeout(next.parseTimeoutSeconds);
  auto config_logger = logger_->WithCategory("CONFIG");
  // Saves are serialised, so the file ends with the record that memory ends with; readers of
  // the record are not held up by the write.
  std::lock_guard save_lock(saveMu_);
  {
    // stateMu is taken inside saveMu_; code needing both must keep that order to avoid a deadlock.
    std::unique_lock lock(stateMu);
    systemConfig = next;
  }
  // A failed write does not undo the change in memory: the new settings stay in force for this
  // run, and the caller gets the error.
  if (auto s = saveSystemConfigInternal(next); !s) {
    config_logger->Error(fmt::format("保存系统配置失败: {}", s.error().message()));
    return s;
  }
  config_logger->Info("系统配置保存成功");
  return {};
}

}  // namespace veltrane::app
