/*
 * Runs a manual-reset event and the millisecond tick counters against real threads and real
 * sleeps. Waiters block in WaitFor on other threads while the test thread signals or destroys the
 * event, and the returned TWaitResult tells which of the two ended the wait.
 */
#include "platform/Sync.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

namespace {

TEST(Event, ManualResetStaysSignalledUntilReset) {
  TEvent event;
  EXPECT_EQ(event.WaitFor(0), TWaitResult::wrTimeout);
  event.SetEvent();
  EXPECT_EQ(event.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(event.WaitFor(INFINITE), TWaitResult::wrSignaled);
  event.ResetEvent();
  EXPECT_EQ(event.WaitFor(0), TWaitResult::wrTimeout);
  EXPECT_EQ(TEvent(true).WaitFor(0), TWaitResult::wrSignaled);
}

TEST(Event, TimeOutWaitsAtLeastTheTime) {
  TEvent event;
  const std::uint64_t start = GetTickCount64();
  EXPECT_EQ(event.WaitFor(60), TWaitResult::wrTimeout);
  // The bound sits 5 ms under the requested 60, so a coarse tick does not fail the test.
  EXPECT_GE(GetTickCount64() - start, 55u);
}

TEST(Event, SetWakesEveryWaiter) {
  TEvent event;
  auto first = std::async(std::launch::async, [&] { return event.WaitFor(INFINITE); });
  auto second = std::async(std::launch::async, [&] { return event.WaitFor(30000); });
  // Gives both threads time to block. A late one still passes, because the event stays signalled.
  Sleep(20);
  event.SetEvent();
  EXPECT_EQ(first.get(), TWaitResult::wrSignaled);
  EXPECT_EQ(second.get(), TWaitResult::wrSignaled);
}

TEST(Event, DestroyAbandonsWaitersAndLaterWaits) {
  TEvent event;
  auto waiter = std::async(std::launch::async, [&] { return event.WaitFor(INFINITE); });
  Sleep(20);
  event.Destroy();
  EXPECT_EQ(waiter.get(), TWaitResult::wrAbandoned);
  event.SetEvent();
  EXPECT_EQ(event.WaitFor(INFINITE), TWaitResult::wrAbandoned);
}

TEST(Event, DestructorWaitsForWaitersToLeave) {
  auto event = std::make_unique<TEvent>();
  std::promise<void> started;
  TWaitResult result = TWaitResult::wrError;
  // The waiter has the event itself, not the owner that lets go of it.
  std::thread waiter([&, waited = event.get()] {
    started.set_value();
    result = waited->WaitFor(INFINITE);
  });
  started.get_future().wait();
  // The promise proves only that the thread runs; the sleep lets it enter WaitFor before reset()
  // deletes the event.
  Sleep(20);
  event.reset();
  // join() orders the thread's write to the plain variable result before the read below.
  waiter.join();
  EXPECT_EQ(result, TWaitResult::wrAbandoned);
}

TEST(Ticks, MonotonicMillisecondsAndSleep) {
  const std::uint32_t start = GetTickCount();
  Sleep(50);
  const std::uint32_t elapsed = GetTickCount() - start;  // wraps like the Win32 count
  EXPECT_GE(elapsed, 45u);
  EXPECT_LT(elapsed, 10000u);
  EXPECT_LT(static_cast<std::uint32_t>(GetTickCount64()) - GetTickCount(), 1000u);
}

}  // namespace
