#include "base/context.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace orvane::base {
namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundNeverEnds) {
  auto bg = Context::Background();
  EXPECT_FALSE(bg.Err());
  EXPECT_FALSE(bg.Deadline());
  EXPECT_FALSE(bg.WaitFor(10ms));
}

TEST(Context, CancelWakesWaiterAndReportsCanceled) {
  auto c = WithCancel(Context::Background());
  auto start = Clock::now();
  std::thread t([&] {
    std::this_thread::sleep_for(50ms);
    c.cancel();
  });
  EXPECT_TRUE(c.ctx.WaitFor(60s));
  t.join();
  EXPECT_LT(Clock::now() - start, 30s);  // woken by the cancel, not by the 60 s limit
  ASSERT_TRUE(c.ctx.Err());
  EXPECT_EQ(c.ctx.Err()->message(), "context canceled");
  EXPECT_TRUE(c.ctx.Err()->Is(Canceled()));
}

TEST(Context, DeadlineEndsWithDeadlineExceeded) {
  auto c = WithTimeout(Context::Background(), 20ms);
  EXPECT_TRUE(c.ctx.WaitFor(60s));
  ASSERT_TRUE(c.ctx.Err());
  EXPECT_EQ(c.ctx.Err()->message(), "context deadline exceeded");
  EXPECT_TRUE(c.ctx.Err()->Is(DeadlineExceeded()));
  c.cancel();  // a later cancel does not change the reason
  EXPECT_TRUE(c.ctx.Err()->Is(DeadlineExceeded()));
}

TEST(Context, ParentCancelReachesChildrenAndDeadlineIsInherited) {
  auto parent = WithTimeout(Context::Background(), 1h);
  auto child = WithTimeout(parent.ctx, 2h);
  EXPECT_EQ(child.ctx.Deadline(), parent.ctx.Deadline());
  auto grandchild = WithCancel(child.ctx);
  parent.cancel();
  ASSERT_TRUE(grandchild.ctx.Err());
  EXPECT_TRUE(grandchild.ctx.Err()->Is(Canceled()));

  auto late = WithCancel(parent.ctx);  // derived from an ended context: ended at once
  EXPECT_TRUE(late.ctx.Err());
}

TEST(Context, HooksRunOnCancelOnceAndNotAfterRemoval) {
  auto c = WithCancel(Context::Background());
  std::atomic<int> kept = 0, dropped = 0;
  auto hook = c.ctx.OnCancel([&] { ++kept; });
  { auto gone = c.ctx.OnCancel([&] { ++dropped; }); }
  c.cancel();
  c.cancel();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(dropped, 0);
  int late = 0;
  auto after = c.ctx.OnCancel([&] { ++late; });  // already ended: runs at once
  EXPECT_EQ(late, 1);
}

}  // namespace
}  // namespace orvane::base
