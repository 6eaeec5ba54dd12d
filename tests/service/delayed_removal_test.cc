// Delayed removal of conversion folders: due times, cancellation on re-use, drain at shut-down.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "service/convert/delayed_removal.h"
#include "test_support.h"
#include "testing/fake_env.h"

namespace veltrane::service {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Each test builds a folder in a scratch directory, hands it to a remover and then looks at the
// disk and at the number still pending. The first test replaces time with a manual clock, so
// nothing falls due until the test advances it, and it confirms that the remover is waiting on the
// clock before it reads the disk. The other two run on the system environment and lean on a drain,
// which removes folders without waiting for their due times.
TEST(DelayedRemoverTest, RemovesWhenDueUnlessCancelledAndDrainsTheRest) {
  ScratchDir tmp("removal");
  veltrane::testing::FakeEnv env;
  common::ManualClock& clock = env.manual_clock();
  DelayedRemover remover(env);
  for (const char* name : {"soon", "cancelled", "late"}) WriteText(tmp / (std::string(name) + "/f"), "x");
  remover.Schedule(tmp / "soon", 50ms);
  remover.Schedule(tmp / "cancelled", 50ms);
  remover.Schedule(tmp / "late", 1h);
  remover.Cancel(tmp / "cancelled");
  ASSERT_TRUE(clock.AwaitWaiters(1));
  clock.Advance(49ms);
  ASSERT_TRUE(clock.AwaitWaiters(1));
  EXPECT_TRUE(Exists(tmp / "soon")) << "removed before it was due";
  clock.Advance(1ms);
  ASSERT_TRUE(clock.AwaitWaiters(1));  // for the late one, with the due one done
  EXPECT_FALSE(Exists(tmp / "soon"));
  EXPECT_TRUE(Exists(tmp / "cancelled"));
  EXPECT_TRUE(Exists(tmp / "late"));
  EXPECT_EQ(remover.Pending(), 1u);
  remover.Drain();
  EXPECT_FALSE(Exists(tmp / "late"));
  EXPECT_EQ(remover.Pending(), 0u);
}

// The close's wait ends at its deadline, whatever the removal under way still has to do.
TEST(DelayedRemoverTest, ADrainUntilADeadlineLeavesWhatItCouldNotFinish) {
  ScratchDir tmp("removal_deadline");
  // Five thousand files spread over fifty folders (i % 50) give the removal more work than the 1
  // ms deadline below leaves time for.
  for (int i = 0; i < 5000; ++i) WriteText(tmp / ("large/d" + std::to_string(i % 50) + "/f" + std::to_string(i)), "x");
  DelayedRemover remover(common::SystemEnv());
  remover.Schedule(tmp / "large", 1h);
  EXPECT_FALSE(remover.DrainUntil(std::chrono::steady_clock::now() + 1ms));
  EXPECT_TRUE(Exists(tmp / "large"));
  // The second drain finishes the same folder, so a missed deadline must not make the remover
  // forget it.
  EXPECT_TRUE(remover.DrainUntil(std::chrono::steady_clock::now() + 1min));
  EXPECT_FALSE(Exists(tmp / "large"));
  EXPECT_EQ(remover.Pending(), 0u);
}

TEST(DelayedRemoverTest, LinksAreRemovedNotFollowed) {
  ScratchDir tmp("removal_link");
  WriteText(tmp / "keep/precious", "x");
  std::filesystem::create_directories(tmp / "work");
  // The link lies inside the folder to be removed and points outside it; a removal that followed
  // it would delete keep/precious.
  std::filesystem::create_directory_symlink(tmp / "keep", tmp / "work/link");
  DelayedRemover remover(common::SystemEnv());
  remover.Schedule(tmp / "work", 0ms);
  remover.Drain();
  EXPECT_FALSE(Exists(tmp / "work"));
  EXPECT_TRUE(Exists(tmp / "keep/precious"));
}

}  // namespace
}  // namespace veltrane::service
