/*
 * Keeps two running totals, so a call is weighed first by its arguments and later by its answer.
 */
#include "desktop/call_ledger.h"

namespace veltrane::desktop {

std::optional<std::string_view> CallLedger::Start(std::size_t arg_bytes) {
  if (calls_ >= kMaxCalls) return kTooManyCalls;
  if (!Fits(arg_bytes)) return kTooMuchInFlight;
  ++calls_;
  bytes_ += arg_bytes;
  return std::nullopt;
}

bool CallLedger::HoldAnswer(std::size_t arg_bytes, std::size_t answer_bytes) {
  // Released first, so a call alone in flight finds zero bytes held and its answer fits whatever
  // its size.
  bytes_ -= arg_bytes;
  if (!Fits(answer_bytes)) return false;
  bytes_ += answer_bytes;
  return true;
}

}  // namespace veltrane::desktop
