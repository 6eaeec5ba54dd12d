// What the page's calls in flight hold, against the shell's bounds: their number, and the
// bytes of a call's arguments until it answers and of its answer until the page has it. A call
// alone in flight is never refused for its size. Not thread-safe: its owner's lock guards it.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace veltrane::desktop {

inline constexpr std::string_view kTooManyCalls = "too many calls in progress";
inline constexpr std::string_view kTooMuchInFlight =
    "calls in progress hold too much data; try again";

class CallLedger {
 public:
  static constexpr int kMaxCalls = 512;
  static constexpr std::size_t kMaxBytes = std::size_t{256} << 20;

  // Takes a new call whose arguments are `arg_bytes` long, or gives the reason it is refused.
  std::optional<std::string_view> Start(std::size_t arg_bytes);
  // The call has its answer: its arguments are let go, and the answer is held if it fits
  // beside what the other calls hold. False when it does not; nothing of it is held then.
  bool HoldAnswer(std::size_t arg_bytes, std::size_t answer_bytes);
  // The page has an answer that was held.
  void Delivered(std::size_t answer_bytes) { bytes_ -= answer_bytes; }
  // The call's thread is done with it.
  void End() { --calls_; }
  // A call that was taken but never ran.
  void Cancel(std::size_t arg_bytes) {
    --calls_;
    bytes_ -= arg_bytes;
  }

  int calls() const { return calls_; }
  std::size_t bytes() const { return bytes_; }

 private:
  bool Fits(std::size_t more) const { return bytes_ == 0 || bytes_ + more <= kMaxBytes; }

  int calls_ = 0;
  std::size_t bytes_ = 0;
};

}  // namespace veltrane::desktop
