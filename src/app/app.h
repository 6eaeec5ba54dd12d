// The one object bound to the window: every interface call is a method of it. It holds only
// references to the services, which the entry owns for the life of the process.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "app/local_html.h"
#include "app/results_cache.h"
#include "app/shell.h"
#include "app/system_config.h"
#include "common/env.h"
#include "log/logger.h"
#include "service/compare/bidding_filter.h"
#include "service/compare/check_service.h"
#include "service/import/document_service.h"
#include "service/project/project_service.h"
#include "service/report/report_service.h"
#include "storage/crypto.h"

namespace veltrane::app {

// The window's event channel as calls and their threads hold it: progress reports may come after
// their call returned, so once the window has shut down they are dropped, never sent.
class EventSink {
 public:
  void Open(Shell* shell) {
    std::lock_guard lock(mu_);
    shell_ = shell;
  }
  void Close() { Open(nullptr); }
  void Emit(std::string_view name, std::string payload_json) {
    std::lock_guard lock(mu_);
    if (shell_ != nullptr) shell_->Emit(name, std::move(payload_json));
  }

 private:
  std::mutex mu_;
  Shell* shell_ = nullptr;
};

// What a test puts in place of, or beside, the program's own; unset, nothing changes.
struct AppSeams {
  // The logger whose ring the log viewer reads; the global logger when unset.
  log::LoggerPtr logger = nullptr;
  // Called with the task's identifier as a comparison's progress thread ends, its closing event
  // sent and its result table made. Taken by the thread when it starts.
  std::function<void(const std::string& taskID)> progressEnded = nullptr;
};

class App {
 public:
  App(common::Env& env, std::shared_ptr<service::ProjectService> projectService,
      std::shared_ptr<service::DocumentService> docService, std::shared_ptr<service::CheckService> checkService,
      std::shared_ptr<service::ReportService> reportService,
      std::shared_ptr<service::BiddingFilterService> biddingFilterService, std::string dataDir, std::string exeDir,
      std::shared_ptr<const storage::ImageCrypto> imageCrypto, AppSeams seams = {});

  // The shell's start-up callback: keeps the shell for dialogs and events, loads the settings.
  void startup(Shell& shell);
  void shutdown() { events->Close(); }

  // Settings and information.
  SystemConfigDTO GetSystemConfig() const;
  common::Status SaveSystemConfig(const SystemConfigDTO& config);
  void loadSystemConfig();
  common::Status saveSystemConfigInternal(const SystemConfigDTO& config) const;
  std::string getSystemConfigPath() const { return app::getSystemConfigPath(exeDir); }

  const log::LoggerPtr& logger() const { return logger_; }

  // The runtime's: the files that the methods read themselves (stored pictures, files to clean).
  common::Env& env;
  // Fields, in the order the desktop face knows them.
  Shell* ctx = nullptr;
  std::shared_ptr<service::ProjectService> projectService;
  std::shared_ptr<service::DocumentService> docService;
  std::shared_ptr<service::CheckService> checkService;
  std::shared_ptr<service::ReportService> reportService;
  std::shared_ptr<service::BiddingFilterService> biddingFilterService;
  std::string currentProjectID;
  std::string currentTaskID;
  // The last comparison started in each project, so that the project opened again finds it.
  std::unordered_map<std::string, std::string> lastTaskByProject;
  std::string dataDir;
  std::string exeDir;
  // Opens the stored pictures that the image view shows.
  std::shared_ptr<const storage::ImageCrypto> imageCrypto;
  SystemConfigDTO systemConfig;
  std::shared_ptr<EventSink> events = std::make_shared<EventSink>();
  // Finished comparisons' result tables as sent; dropped when the open project changes.
  std::shared_ptr<ResultsCache> resultsCache = std::make_shared<ResultsCache>();
  // The folder the window's preview pages are served from: the open project's.
  std::shared_ptr<HtmlServeState> htmlServeState = std::make_shared<HtmlServeState>();
  const std::function<void(const std::string& taskID)> progressEnded;  // see AppSeams

  // Guards currentProjectID, currentTaskID, lastTaskByProject and systemConfig.
  mutable std::shared_mutex stateMu;

 private:
  const log::LoggerPtr logger_;
  std::mutex saveMu_;
};

std::unique_ptr<App> NewApp(common::Env& env, std::shared_ptr<service::ProjectService> projectService,
                            std::shared_ptr<service::DocumentService> docService,
                            std::shared_ptr<service::CheckService> checkService,
                            std::shared_ptr<service::ReportService> reportService,
                            std::shared_ptr<service::BiddingFilterService> biddingFilterService, std::string dataDir,
                            std::string exeDir, std::shared_ptr<const storage::ImageCrypto> imageCrypto,
                            AppSeams seams = {});

}  // namespace veltrane::app
