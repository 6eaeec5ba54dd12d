// The scheduler as the services see it.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"
#include "core/task.h"

namespace veltrane::core {

class Scheduler {
 public:
  virtual ~Scheduler() = default;

  virtual common::Status Cancel(const std::string& id) = 0;
  virtual int GetMaxConcurrent() const = 0;
  virtual common::Result<double> GetProgress(const std::string& id) const = 0;
  virtual common::Result<TaskPtr> GetStatus(const std::string& id) const = 0;
  virtual int GetWorkerPoolSize() const = 0;
  virtual bool IsRunning() const = 0;
  // In no fixed order; empty when there are none.
  virtual std::vector<TaskPtr> ListByProject(const std::string& project_id) const = 0;
  virtual std::vector<TaskPtr> ListPending() const = 0;
  virtual std::vector<TaskPtr> ListRunning() const = 0;
  virtual common::Status Pause(const std::string& id) = 0;
  virtual common::Status Resume(const std::string& id) = 0;
  virtual void SetMaxConcurrent(int n) = 0;
  virtual void SetWorkerPoolSize(int n) = 0;
  virtual common::Status Start() = 0;
  virtual common::Status Stop() = 0;
  // The task's identifier once it is queued.
  virtual common::Result<std::string> Submit(const TaskPtr& task) = 0;
};

}  // namespace veltrane::core
