// Finished comparisons' result tables, encoded once: the page asks for a table again whenever
// it shows the results.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/compare/comparison_types.h"

namespace veltrane::app {

class ResultsCache {
 public:
  // Writes the answer; false when it may not be kept (it logged something that a later call
  // must log again, or it gave up).
  using Encoder = std::function<bool(std::string&)>;

  // `onWait`, when given, is called (under the cache's lock) each time a call begins to wait for
  // an answer that another call is making.
  explicit ResultsCache(std::size_t maxBytes = std::size_t{192} << 20, std::function<void()> onWait = {})
      : maxBytes_(maxBytes), onWait_(std::move(onWait)) {}

  // The answer for `results`: the kept one when it was made from these very pair results,
  // else made now by `encode` and kept when it may be. A call that finds the same answer being
  // made waits for it rather than making it twice.
  std::shared_ptr<const std::string> Get(const service::CheckTaskResult& results, const Encoder& encode);

  // Drops every kept answer; one being made is not kept.
  void Clear();

  // Bytes of the answers kept.
  std::size_t Bytes() const;

 private:
  struct Entry {
    std::string taskID;
    int totalPairs = 0;
    // The results the answer was made from, by identity: results are never changed once made,
    // and a weak reference keeps a freed one from being taken for a new one at its address.
    std::vector<std::weak_ptr<const service::ComparisonResult>> madeFrom;
    std::shared_ptr<const std::string> json;  // empty while being made
    std::uint64_t lastUse = 0;
  };
  using EntryPtr = std::shared_ptr<Entry>;

  static bool MadeFrom(const Entry& e, const service::CheckTaskResult& results);
  void EvictLocked();

  const std::size_t maxBytes_;
  const std::function<void()> onWait_;
  mutable std::mutex mu_;
  std::condition_variable made_;
  std::vector<EntryPtr> entries_;
  std::uint64_t uses_ = 0;
};

}  // namespace veltrane::app
