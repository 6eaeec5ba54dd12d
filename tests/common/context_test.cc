#include "common/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/clock.h"

namespace veltrane::common {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, CancelReachesChildrenNotParents) {
  auto parent = Context::WithCancel(Context::Background());
  auto child = Context::WithCancel(parent);
  auto grandchild = Context::WithCancel(child);
  std::atomic<int> fired{0};
  grandchild->OnDone([&] { ++fired; });
  child->Cancel();
  EXPECT_FALSE(parent->Done());
  EXPECT_TRUE(child->Done());
  EXPECT_TRUE(grandchild->Done());
  EXPECT_EQ(fired.load(), 1);
  ASSERT_TRUE(grandchild->Err());
  EXPECT_EQ(grandchild->Err()->message(), "context canceled");
  EXPECT_TRUE(grandchild->Err()->Is(ErrorCode::kCancelled));
  // A child of an ended context is born ended; a callback on it runs at once.
  auto late = Context::WithCancel(child);
  EXPECT_TRUE(late->Done());
  late->OnDone([&] { ++fired; });
  EXPECT_EQ(fired.load(), 2);
  EXPECT_FALSE(Context::Background()->Done());
}

TEST(ContextTest, DeadlineAndWaits) {
  // Far from its deadline, however slowly the test runs.
  auto far = Context::WithTimeout(Context::Background(), 1h);
  EXPECT_FALSE(far->WaitFor(1ms));
  EXPECT_FALSE(far->Err());
  auto ctx = Context::WithTimeout(Context::Background(), 30ms);
  EXPECT_TRUE(ctx->WaitFor(200s));
  ASSERT_TRUE(ctx->Err());
  EXPECT_EQ(ctx->Err()->message(), "context deadline exceeded");
  // The child of a context with a deadline inherits it.
  auto parent = Context::WithTimeout(Context::Background(), 20ms);
  auto child = Context::WithCancel(parent);
  child->Wait();
  EXPECT_TRUE(child->Err()->Is(ErrorCode::kDeadlineExceeded));
}

TEST(ContextTest, WaitWakesOnCancelFromAnotherThread) {
  auto ctx = Context::WithCancel(Context::Background());
  std::thread t([ctx] {
    // Nothing tells when the wait below has begun; this gives it the time to.
    std::this_thread::sleep_for(10ms);
    ctx->Cancel();
  });
  const Stopwatch waiting;
  EXPECT_TRUE(ctx->WaitFor(200s));
  // Woken by the cancel, not let go at the end of the wait, which also reads as done.
  EXPECT_LT(waiting.Elapsed(), 100s);
  t.join();
}

}  // namespace
}  // namespace veltrane::common
