// The one composition of the program's stores, engines and services, shared by the desktop
// and the command line. A runtime is opened on a data folder and closed in the reverse order
// of what it opened; the two faces differ only in the points that `RuntimeKind` selects.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/env.h"
#include "common/error.h"
#include "core/task_scheduler.h"
#include "imagecheck/image_check_engine.h"
#include "service/background_jobs.h"
#include "service/compare/bidding_filter.h"
#include "service/compare/check_service.h"
#include "service/convert/delayed_removal.h"
#include "service/import/document_service.h"
#include "service/project/project_service.h"
#include "service/report/report_service.h"
#include "service/runtime_kind.h"
#include "storage/crypto.h"
#include "storage/db.h"
#include "storage/stores.h"

namespace veltrane::service {

// Points of the start-up where a face does its own part (printed lines, crash recovery).
struct RuntimeHooks {
  std::function<void()> after_data_dir;  // the data folder exists
  std::function<void()> before_logger;
  std::function<void()> after_logger;    // the global logger is open
  // Builds the comparison service in place of the standard one (a program that scores pairs its
  // own way) from what the standard one is made of; unset, NewCheckService.
  std::function<std::shared_ptr<CheckService>(std::shared_ptr<const check::TextCheckEngine>,
                                              std::shared_ptr<core::Scheduler>, common::Clock&, CheckServiceParts)>
      make_check_service = nullptr;
  // The document service's converter in place of the one LibreOffice's discovery gives (a
  // program that converts its own way), on the runtime's env, handing its work folders to the
  // runtime's removals; unset, the discovered one.
  std::function<std::shared_ptr<HtmlConverter>(common::Env& env, std::shared_ptr<DelayedRemover> removals)>
      make_html_converter = nullptr;
  // The platform the runtime runs on in place of the machine's (a test's fake); it must outlive
  // the runtime. Unset, the machine's: the one LinuxEnv of the process, which outlives whatever
  // a face keeps of the runtime (its converters and removals).
  common::Env* env = nullptr;
  // Called with each shut-down step's name as it runs.
  std::function<void(std::string_view)> on_shutdown_step = nullptr;
};

class Runtime {
 public:
  Runtime(std::string data_dir, RuntimeKind kind, RuntimeHooks hooks = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Builds everything once. A failing step returns its error ("创建数据目录失败: …" and the
  // like); what was opened before it stays registered for Close.
  common::Status Open();
  // Runs the registered shut-down steps in reverse order of registration; later calls do nothing.
  void Close();

  // The names of the shut-down steps registered so far, in registration order.
  std::vector<std::string> ShutdownSteps() const;
  // True when the scheduler did not stop in time and worker threads are still alive.
  bool LeftThreadsBehind() const { return threads_left_behind_; }
  // The longest the desktop's Close takes (30 s); tests shorten it.
  void SetShutdownLimit(common::Duration limit) { shutdown_limit_ = limit; }

  const std::string& dataDir() const { return data_dir_; }
  RuntimeKind kind() const { return kind_; }
  // The env's clock, which the scheduler and every service keep time and wait on.
  common::Clock& clock() const { return env_->clock(); }
  // The door to the platform that every service of this runtime goes through.
  common::Env& env() { return *env_; }

  storage::DBPtr db;
  std::shared_ptr<storage::ProjectStore> projectStore;
  std::shared_ptr<storage::DocumentStore> documentStore;
  std::shared_ptr<storage::ReportStore> reportStore;
  // The stored pictures' key, derived with the database's key; every service that seals or
  // opens a picture holds it.
  std::shared_ptr<const storage::ImageCrypto> imageCrypto;
  std::shared_ptr<core::TaskScheduler> scheduler;
  std::shared_ptr<imagecheck::ImageCheckEngine> imageEngine;
  std::shared_ptr<ReportService> reportService;
  std::shared_ptr<ProjectService> projectService;
  std::shared_ptr<DocumentService> docService;
  std::shared_ptr<CheckService> checkService;
  std::shared_ptr<BiddingFilterService> biddingFilterService;
  // Work the services start and do not wait for; drained at shut-down.
  std::shared_ptr<BackgroundJobs> backgroundJobs = std::make_shared<BackgroundJobs>();
  // The folders that this runtime's conversions are done with, due a few seconds later on the
  // runtime's clock; drained at shut-down.
  std::shared_ptr<DelayedRemover> removals;

 private:
  void Register(std::string name, std::function<void()> step);
  common::Clock::SteadyPoint ShutdownDeadline() const;
  // Kept from the shut-down time for the steps after the scheduler's stop.
  static constexpr common::Duration kShutdownReserve = std::chrono::seconds(1);
  void MakeReportService();
  void MakeFilterService();

  std::string data_dir_;
  RuntimeKind kind_;
  RuntimeHooks hooks_;
  common::Env* env_;
  struct Step {
    std::string name;
    std::function<void()> run;
  };
  std::vector<Step> steps_;
  bool threads_left_behind_ = false;
  bool removals_left_ = false;  // the close's wait for pending removals ran out
  bool closed_ = false;
  common::Duration shutdown_limit_ = std::chrono::seconds(30);
  common::Clock::SteadyPoint close_started_;
};

}  // namespace veltrane::service
