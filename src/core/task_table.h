// A table from task identifier to task whose every lookup, insert and removal is atomic.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/task.h"

namespace veltrane::core {

class TaskTable {
 public:
  // Replaces an entry with the same identifier.
  void Store(const std::string& id, TaskPtr task) {
    std::lock_guard lock(mu_);
    tasks_[id] = std::move(task);
  }

  TaskPtr Load(const std::string& id) const {
    std::lock_guard lock(mu_);
    auto it = tasks_.find(id);
    return it == tasks_.end() ? nullptr : it->second;
  }

  // Removes the entry only while it still holds `task`, so a later task that reused the
  // identifier keeps its place.
  void EraseIf(const std::string& id, const TaskPtr& task) {
    std::lock_guard lock(mu_);
    auto it = tasks_.find(id);
    if (it != tasks_.end() && it->second == task) tasks_.erase(it);
  }

  std::size_t Size() const {
    std::lock_guard lock(mu_);
    return tasks_.size();
  }

  template <typename Pred>
  std::vector<TaskPtr> Select(Pred pred) const {
    std::lock_guard lock(mu_);
    std::vector<TaskPtr> out;
    for (const auto& [id, task] : tasks_) {
      if (pred(*task)) out.push_back(task);
    }
    return out;
  }

  std::vector<TaskPtr> Values() const {
    return Select([](const Task&) { return true; });
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, TaskPtr> tasks_;
};

}  // namespace veltrane::core
