// The bounds on the page's calls in flight: how many run at once, and the bytes their
// arguments and answers hold on their way.
#include "desktop/call_ledger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltrane::desktop {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// One step of a run of calls: a call starts, answers, has its answer delivered or ends.
struct Step {
  enum Kind { kStart, kAnswer, kDeliver, kEnd, kCancel } kind;
  // Starting and cancelling use arg, delivering uses answer, ending uses neither. Answering uses
  // both, because HoldAnswer gives back the argument bytes as it takes on those of the answer.
  std::size_t arg = 0, answer = 0;
  std::string want;  // kStart: the refusal ("" taken); kAnswer: "held" or "refused"
};

TEST(CallLedgerTest, BytesOnTheirWayAreBoundedButACallAloneIsNeverRefused) {
  using K = Step::Kind;
  struct Case {
    std::string what;
    std::vector<Step> steps;
    std::size_t bytes_after;
  };
  const std::string too_much(kTooMuchInFlight);
  // The bound these cases imply is 256 MiB, and reaching it exactly is allowed. In the third case
  // 200 MiB is held, 100 more is refused, and 56 more fits at 256. That total has no stray 10
  // bytes in it, so the refused answer gave its arguments back too. A refused start likewise
  // leaves nothing behind: 200 plus 56 still fits after 100 was turned away.
  const Case cases[] = {
      {"an answer alone may be larger than the bound",
       {{K::kStart, 10, 0, ""},
        {K::kAnswer, 10, 300 * kMiB, "held"},
        {K::kDeliver, 0, 300 * kMiB, ""},
        {K::kEnd, 0, 0, ""}},
       0},
      {"arguments alone may be larger than the bound",
       {{K::kStart, 300 * kMiB, 0, ""}, {K::kAnswer, 300 * kMiB, 4, "held"}},
       4},
      {"answers past the bound beside held ones are refused, and hold nothing",
       {{K::kStart, 10, 0, ""},
        {K::kStart, 10, 0, ""},
        {K::kStart, 10, 0, ""},
        {K::kAnswer, 10, 200 * kMiB, "held"},
        {K::kAnswer, 10, 100 * kMiB, "refused"},
        {K::kAnswer, 10, 56 * kMiB, "held"}},
       256 * kMiB},
      {"a delivered answer makes room again",
       {{K::kStart, 10, 0, ""},
        {K::kStart, 10, 0, ""},
        {K::kAnswer, 10, 200 * kMiB, "held"},
        {K::kDeliver, 0, 200 * kMiB, ""},
        {K::kAnswer, 10, 200 * kMiB, "held"}},
       200 * kMiB},
      {"a call's arguments count until it answers",
       {{K::kStart, 200 * kMiB, 0, ""},
        {K::kStart, 100 * kMiB, 0, too_much},
        {K::kStart, 56 * kMiB, 0, ""}},
       256 * kMiB},
      {"a call that never ran gives its arguments back",
       {{K::kStart, 200 * kMiB, 0, ""},
        {K::kCancel, 200 * kMiB, 0, ""},
        {K::kStart, 250 * kMiB, 0, ""}},
       250 * kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own ledger, so no bytes or calls carry over from the one before.
    CallLedger ledger;
    for (const Step& s : c.steps) {
      switch (s.kind) {
        case K::kStart: {
          // Start returns a value only on refusal; an empty result means the call was taken, which
          // want writes as "".
          const auto refused = ledger.Start(s.arg);
          EXPECT_EQ(refused ? std::string(*refused) : "", s.want);
          break;
        }
        case K::kAnswer:
          EXPECT_EQ(ledger.HoldAnswer(s.arg, s.answer) ? "held" : "refused", s.want);
          break;
        case K::kDeliver:
          ledger.Delivered(s.answer);
          break;
        case K::kEnd:
          ledger.End();
          break;
        case K::kCancel:
          ledger.Cancel(s.arg);
          break;
      }
    }
    EXPECT_EQ(ledger.bytes(), c.bytes_after);
  }
}

TEST(CallLedgerTest, CallsPastTheCapAreRefusedUntilOneEnds) {
  CallLedger ledger;
  // One byte per call keeps the byte total small, so it is the number of calls that refuses the
  // next one, as its kTooManyCalls confirms.
  for (int i = 0; i < CallLedger::kMaxCalls; ++i) ASSERT_FALSE(ledger.Start(1)) << i;
  EXPECT_EQ(ledger.Start(1), kTooManyCalls);
  ASSERT_TRUE(ledger.HoldAnswer(1, 1));
  // The place comes free although the answer was never reported as delivered: End gives back the
  // place, Delivered gives back the bytes.
  ledger.End();
  EXPECT_FALSE(ledger.Start(1));
  // One ended and one started, so the count is back at the cap; the refused start was not counted.
  EXPECT_EQ(ledger.calls(), CallLedger::kMaxCalls);
}

}  // namespace
}  // namespace veltrane::desktop
