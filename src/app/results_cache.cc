/*
 * Keeps encoded tables by task ID, with at most one entry per task. A call that finds no usable
 * entry puts in a placeholder without text, encodes with the lock released, then fills or removes
 * the placeholder and wakes the waiters. Each waiter looks again from the start, since the entry
 * may have been filled, removed or replaced meanwhile.
 */
#include "app/results_cache.h"

#include <algorithm>

namespace veltrane::app {

bool ResultsCache::MadeFrom(const Entry& e, const service::CheckTaskResult& results) {
  if (e.taskID != results.TaskID || e.totalPairs != results.TotalPairs || e.madeFrom.size() != results.Results.size()) {
    return false;
  }
  for (std::size_t i = 0; i < e.madeFrom.size(); ++i) {
    const auto& kept = e.madeFrom[i];
    const auto& now = results.Results[i];
    // Neither pointer ordering before the other means that both share one control block. This also
    // works on an expired weak reference, where comparing addresses would not.
    if (kept.owner_before(now) || now.owner_before(kept)) return false;
  }
  return true;
}

std::shared_ptr<const std::string> ResultsCache::Get(const service::CheckTaskResult& results, const Encoder& encode) {
  std::unique_lock lock(mu_);
  for (;;) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const EntryPtr& e) { return e->taskID == results.TaskID; });
    if (it == entries_.end()) break;
    Entry& e = **it;
    if (e.json == nullptr) {
      // Being made: wait for it, then look again (it may have been given up or be stale).
      if (onWait_) onWait_();
      made_.wait(lock);
      continue;
    }
    if (MadeFrom(e, results)) {
      e.lastUse = ++uses_;
      return e.json;
    }
    // Same task but other results: the old text is dropped and made anew.
    entries_.erase(it);
    break;
  }
  auto entry = std::make_shared<Entry>();
  entry->taskID = results.TaskID;
  entry->totalPairs = results.TotalPairs;
  // Weak references, so the cache does not keep the pair results alive.
  entry->madeFrom.assign(results.Results.begin(), results.Results.end());
  entries_.push_back(entry);
  lock.unlock();

  auto json = std::make_shared<std::string>();
  bool keep = false;
  try {
    keep = encode(*json);
  } catch (...) {
    lock.lock();
    // Without this the placeholder would stay and later calls for the task would wait on it for
    // good.
    std::erase(entries_, entry);
    made_.notify_all();
    throw;
  }
  lock.lock();
  const auto at = std::find(entries_.begin(), entries_.end(), entry);
  // Clear may have removed the placeholder during encoding; the text is then returned but not
  // kept.
  if (at != entries_.end()) {
    if (keep && json->size() <= maxBytes_) {
      entry->json = json;
      entry->lastUse = ++uses_;
      EvictLocked();
    } else {
      entries_.erase(at);
    }
  }
  made_.notify_all();
  return json;
}

// Drops the least recently used text until the total fits. Placeholders have no text, so they are
// neither counted nor evicted. The caller must hold `mu_`.
void ResultsCache::EvictLocked() {
  for (;;) {
    std::size_t bytes = 0;
    EntryPtr oldest;
    for (const auto& e : entries_) {
      if (e->json == nullptr) continue;
      bytes += e->json->size();
      if (!oldest || e->lastUse < oldest->lastUse) oldest = e;
    }
    if (bytes <= maxBytes_ || !oldest) return;
    std::erase(entries_, oldest);
  }
}

void ResultsCache::Clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
  made_.notify_all();
}

std::size_t ResultsCache::Bytes() const {
  std::lock_guard lock(mu_);
  std::size_t bytes = 0;
  for (const auto& e : entries_) bytes += e->json ? e->json->size() : 0;
  return bytes;
}

}  // namespace veltrane::app
