#include "lib/cancel_handle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lib/app_shared.h"

namespace vellora {
namespace {

using std::chrono::milliseconds;

TEST(CancelHandleTest, SignalsCollapseIntoOnePermit) {
  CancelHandle h;
  EXPECT_FALSE(h.try_take());
  h.signal();
  h.signal();
  h.signal();
  EXPECT_TRUE(h.try_take());
  EXPECT_FALSE(h.try_take());
  EXPECT_FALSE(h.wait_for(milliseconds(1)));
}

TEST(CancelHandleTest, SignalWakesAWaiterAndTheWaker) {
  CancelHandle h;
  std::atomic<int> woken{0};
  h.set_waker([&] { ++woken; });
  std::thread t([&] { h.signal(); });
  EXPECT_TRUE(h.wait_for(milliseconds(10000)));
  t.join();
  EXPECT_EQ(woken.load(), 1);
  h.set_waker(nullptr);
  h.signal();
  EXPECT_EQ(woken.load(), 1);
  // A wake-up that a poll-based wait saw but did not take stays for the next wait.
  EXPECT_TRUE(h.wait_for(milliseconds(0)));
}

TEST(RunningRequestsTest, CancelForUnknownIdIsLostAndRemovalKeepsNewerRun) {
  RunningRequests table;
  table.signal("nobody");
  auto first = std::make_shared<CancelHandle>();
  auto second = std::make_shared<CancelHandle>();
  table.insert("r1", first);
  table.insert("r1", second);  // a second run with the same identifier
  table.remove("r1", first);   // the first run ends
  EXPECT_TRUE(table.contains("r1"));
  table.signal("r1");
  EXPECT_TRUE(second->try_take());
  EXPECT_FALSE(first->try_take());
  table.remove("r1", second);
  EXPECT_EQ(table.size(), 0u);
  EXPECT_FALSE(table.contains("R1"));
}

}  // namespace
}  // namespace vellora
