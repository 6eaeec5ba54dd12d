/*
 * Starts numbered work a bounded distance ahead while finishing it strictly in order, and buffers
 * progress reports until Release passes them to the sink.
 */
#include "service/import/import_ahead.h"

#include <algorithm>
#include <thread>

namespace veltrane::service {

std::shared_ptr<HeldProgress> HeldProgress::Make(ImportProgressCallback sink) {
  return std::make_shared<HeldProgress>(std::move(sink));
}

ImportProgressCallback HeldProgress::Callback() {
  return [self = shared_from_this()](const std::string& stage, int percent, const std::string& message,
                                     std::int64_t words, std::int64_t images) {
    // Stays locked while the sink runs, so a report arriving during Release cannot overtake the
    // held ones.
    std::lock_guard lock(self->mu_);
    if (!self->sink_) return;
    if (self->released_) self->sink_(stage, percent, message, words, images);
    else self->held_.push_back({stage, percent, message, words, images});
  };
}

void HeldProgress::Release() {
  std::lock_guard lock(mu_);
  released_ = true;
  if (sink_)
    for (const Held& h : held_) sink_(h.stage, h.percent, h.message, h.words, h.images);
  held_.clear();
}

void RunAhead(std::size_t count, std::size_t ahead, const std::function<bool(std::size_t)>& start,
              const std::function<bool(std::size_t)>& finish) {
  std::size_t started = 0;
  bool starting = true;
  // With ahead 2, items 0 to 2 start before 0 finishes, then 3 before 1 does. An item whose start
  // returned false is still finished, but none after it.
  for (std::size_t i = 0; i < count; ++i) {
    while (starting && started < count && started <= i + ahead) starting = start(started++);
    if (i >= started || !finish(i)) return;
  }
}

std::size_t ImportsAhead() {
  // The reported count may be 0; 4 cores give 8, and 40 are capped at 64.
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::min<std::size_t>(2 * cores, 64);
}

}  // namespace veltrane::service
