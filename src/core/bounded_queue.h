// A first-in first-out queue of fixed capacity whose producers wait a bounded time for room.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "common/clock.h"
#include "common/time.h"

namespace veltrane::core {

enum class PushResult { kOk, kTimeout, kClosed };

template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}

  // Waits at most `wait` for room; a closed queue takes nothing.
  PushResult PushFor(T item, common::Duration wait) {
    {
      std::unique_lock lock(mu_);
      if (!not_full_.wait_for(lock, wait, [&] { return closed_ || items_.size() < capacity_; })) {
        return PushResult::kTimeout;
      }
      if (closed_) return PushResult::kClosed;
      items_.push_back(std::move(item));
      count_.store(items_.size(), std::memory_order_release);
    }
    // A spinning consumer takes the item without a wake-up. Should it stop spinning meanwhile,
    // it clears the mark before it locks, so it finds the item under the lock.
    if (spinners_.load() == 0) not_empty_.notify_one();
    return PushResult::kOk;
  }

  // Blocks for the next item; empty once the queue is closed and drained. `before_sleep` runs
  // under the queue's lock when the consumer is about to sleep for want of an item.
  std::optional<T> Pop(const std::function<void()>& before_sleep = nullptr) {
    SpinForItem();
    std::optional<T> item;
    bool more = false;
    {
      std::unique_lock lock(mu_);
      if (before_sleep && !closed_ && items_.empty()) before_sleep();
      not_empty_.wait(lock, [&] { return closed_ || !items_.empty(); });
      if (items_.empty()) return std::nullopt;
      item.emplace(std::move(items_.front()));
      items_.pop_front();
      count_.store(items_.size(), std::memory_order_release);
      more = !items_.empty();
    }
    not_full_.notify_one();
    // Pushes seen by a spinner woke nobody; pass the rest on to a sleeping consumer.
    if (more) not_empty_.notify_one();
    return item;
  }

  // Blocks until there is something, then takes everything at once: one wake-up of the
  // producers per batch instead of one per item. Empty once closed and drained.
  std::deque<T> PopAll() {
    SpinForItem();
    std::deque<T> batch;
    {
      std::unique_lock lock(mu_);
      not_empty_.wait(lock, [&] { return closed_ || !items_.empty(); });
      batch.swap(items_);
      count_.store(0, std::memory_order_release);
    }
    if (!batch.empty()) not_full_.notify_all();
    return batch;
  }

  // Wakes every waiter; later pushes fail, pops drain what is left.
  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      closed_flag_.store(true, std::memory_order_release);
    }
    not_empty_.notify_all();
    not_full_.notify_all();
  }

  std::size_t Size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }

 private:
  // A consumer that keeps up with its producer would sleep and be woken for every item, which
  // costs more than the item itself. A few consumers at a time wait awake for a short while:
  // with two, one is still watching while the other takes an item.
  static constexpr auto kSpinTime = std::chrono::microseconds(50);
  static constexpr int kMaxSpinners = 2;

  void SpinForItem() {
    if (spinners_.fetch_add(1) >= kMaxSpinners) {
      spinners_.fetch_sub(1);
      return;
    }
    // Real time, whatever clock drives the program: the bound is on the processor time spent.
    const common::Stopwatch spinning;
    for (unsigned i = 1; count_.load(std::memory_order_acquire) == 0 &&
                         !closed_flag_.load(std::memory_order_acquire);
         ++i) {
      if (i % 64 == 0 && spinning.Elapsed() >= kSpinTime) break;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    spinners_.fetch_sub(1);
  }

  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<T> items_;
  bool closed_ = false;
  // Mirrors of the two above for the spin, which reads them without the lock.
  std::atomic<std::size_t> count_{0};
  std::atomic<bool> closed_flag_{false};
  std::atomic<int> spinners_{0};
};

}  // namespace veltrane::core
