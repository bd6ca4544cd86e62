/*
 * Checks the events, the stop request and the mutex through their public calls, mostly with
 * Wait(0) to read a state without delay. Where a second thread takes part, it is joined before its
 * results are compared.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/sync/Event.h"
#include "platform/sync/Mutex.h"
#include "platform/sync/StopRequest.h"
#include "platform/sync/TickCount.h"

using platform::sync::Event;
using platform::sync::GetTickCount;
using platform::sync::Mutex;
using platform::sync::StopRequest;

TEST(Event, ManualResetStaysSignalledUntilReset) {
  Event e(true, false);
  EXPECT_EQ(e.Wait(0), WAIT_TIMEOUT);
  e.Set();
  EXPECT_EQ(e.Wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(e.Wait(0), WAIT_OBJECT_0);
  e.Reset();
  EXPECT_EQ(e.Wait(0), WAIT_TIMEOUT);
}

TEST(Event, AutoResetReleasesOneWait) {
  Event e(false, true);
  EXPECT_EQ(e.Wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(e.Wait(0), WAIT_TIMEOUT);
}

TEST(Event, TimedWaitLastsAtLeastItsTimeAndWakesOnSet) {
  Event e(true, false);
  const uint32_t start = GetTickCount();
  EXPECT_EQ(e.Wait(50), WAIT_TIMEOUT);
  // The unsigned difference stays right even if the tick counter wraps between the two readings.
  EXPECT_GE(GetTickCount() - start, 50u);
  std::thread setter([&] { e.Set(); });
  // Passes whether Set runs before or during the wait, because a manual-reset event keeps its
  // signal.
  EXPECT_EQ(e.Wait(INFINITE), WAIT_OBJECT_0);
  setter.join();
}

TEST(StopRequest, StaysRequestedUntilResetAndEndsAWaitFromAnotherThread) {
  StopRequest stop;
  EXPECT_FALSE(stop.IsRequested());
  const uint32_t start = GetTickCount();
  EXPECT_EQ(stop.Wait(50), WAIT_TIMEOUT);
  EXPECT_GE(GetTickCount() - start, 50u);
  std::thread requester([&] { stop.Request(); });
  EXPECT_EQ(stop.Wait(INFINITE), WAIT_OBJECT_0);
  requester.join();
  stop.Request();  // twice is still one request
  EXPECT_TRUE(stop.IsRequested());
  EXPECT_EQ(stop.Wait(0), WAIT_OBJECT_0);
  stop.Reset();
  EXPECT_FALSE(stop.IsRequested());
  stop.Reset();  // resetting a cleared request changes nothing
  EXPECT_FALSE(stop.IsRequested());
}

TEST(Mutex, OwnerReentersOtherThreadTimesOut) {
  Mutex m;
  ASSERT_EQ(m.Wait(INFINITE), WAIT_OBJECT_0);
  ASSERT_EQ(m.Wait(0), WAIT_OBJECT_0);
  // Both start at values the thread must change, so a thread that did nothing would fail the test.
  DWORD other = WAIT_FAILED;
  bool releasedByOther = true;
  std::thread t([&] {
    other = m.Wait(30);
    releasedByOther = m.Release();
  });
  t.join();
  EXPECT_EQ(other, WAIT_TIMEOUT);
  EXPECT_FALSE(releasedByOther);
  // Two successful waits need two releases; after only one, the second thread below would still
  // time out.
  EXPECT_TRUE(m.Release());
  EXPECT_TRUE(m.Release());
  std::thread t2([&] {
    other = m.Wait(0);
    (void)m.Release();
  });
  t2.join();
  EXPECT_EQ(other, WAIT_OBJECT_0);
}

TEST(Mutex, OwnerThreadEndingAbandonsIt) {
  Mutex m;
  std::thread t([&] { ASSERT_EQ(m.Wait(INFINITE), WAIT_OBJECT_0); });
  t.join();
  EXPECT_EQ(m.Wait(1000), WAIT_ABANDONED);
  EXPECT_TRUE(m.Release());
  // The abandoned state is reported once: after that wait and a release, the mutex is obtained
  // normally.
  EXPECT_EQ(m.Wait(0), WAIT_OBJECT_0);
  EXPECT_TRUE(m.Release());
}
