// Imports that run ahead of their caller: several documents are read and converted at once while
// the caller takes their outcomes, and passes on their progress, in the order it gave them.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/import/document_service.h"

namespace veltrane::service {

// Holds one document's progress reports until its turn comes, so the reports of documents
// parsed at once still arrive one document after the other.
class HeldProgress : public std::enable_shared_from_this<HeldProgress> {
 public:
  static std::shared_ptr<HeldProgress> Make(ImportProgressCallback sink);
  explicit HeldProgress(ImportProgressCallback sink) : sink_(std::move(sink)) {}

  // Reports to hold; it owns this object, so it may fire after the caller let go.
  ImportProgressCallback Callback();
  // Passes the held reports on in their order, and every later one as it comes.
  void Release();

 private:
  struct Held {
    std::string stage;
    int percent;
    std::string message;
    std::int64_t words, images;
  };
  std::mutex mu_;  // also orders a report passed on now after the held ones
  ImportProgressCallback sink_;
  bool released_ = false;
  std::vector<Held> held_;
};

// Calls start(i) for i = 0, 1, ... as long as it returns true and at most `ahead` items beyond
// the one being finished, and finish(i) for every started item in order, until it returns false.
void RunAhead(std::size_t count, std::size_t ahead, const std::function<bool(std::size_t)>& start,
              const std::function<bool(std::size_t)>& finish);

// Imports queued ahead of the one waited for: twice the machine's cores, so that every place for
// a conversion has a document ready, and far below what the task queue holds.
std::size_t ImportsAhead();

}  // namespace veltrane::service
