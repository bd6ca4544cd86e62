/*
 * Drives a message loop through its public calls, pumping it with Run until a quit arrives or with
 * PeekAndDispatchOne one message at a time. Callbacks record what ran in local variables that the
 * test then compares.
 */
#include "platform/msgloop/MessageLoop.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

using platform::msgloop::MessageLoop;

TEST(MessageLoop, RunsPostedMessagesInOrderUntilQuit) {
  std::vector<int> seen;
  std::shared_ptr<MessageLoop> loop;
  std::thread owner([&] {
    loop = MessageLoop::ForCurrentThread();
    loop->Post([&] { seen.push_back(1); });
    // Started after message 1 is queued, and it queues 2 before the quit, so the expected order is
    // fixed although two threads post.
    std::thread poster([&] {
      loop->Post([&] { seen.push_back(2); });
      loop->PostQuit(7);
    });
    EXPECT_EQ(loop->Run(), 7);
    poster.join();
  });
  // The join makes the owner's writes to seen and loop visible here; the shared pointer keeps the
  // loop alive for the late Post.
  owner.join();
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  EXPECT_FALSE(loop->Post([] {})) << "the owner thread has ended";
}

TEST(MessageLoop, PeekAndDispatchOneServesOneMessagePerCall) {
  auto loop = MessageLoop::ForCurrentThread();
  int count = 0;
  loop->Post([&] { ++count; });
  loop->Post([&] { ++count; });
  EXPECT_TRUE(loop->PeekAndDispatchOne());
  EXPECT_EQ(count, 1);
  EXPECT_TRUE(loop->PeekAndDispatchOne());
  EXPECT_EQ(count, 2);
  EXPECT_FALSE(loop->PeekAndDispatchOne());
}

TEST(MessageLoop, QuitTakenByAPumpStillEndsRun) {
  auto loop = MessageLoop::ForCurrentThread();
  loop->PostQuit(3);
  EXPECT_TRUE(loop->PeekAndDispatchOne());
  EXPECT_TRUE(loop->QuitRequested());
  EXPECT_EQ(loop->Run(), 3);
  EXPECT_FALSE(loop->QuitRequested());
}

TEST(MessageLoop, TimerRepeatsUntilKilled) {
  auto loop = MessageLoop::ForCurrentThread();
  int ticks = 0;
  uint32_t id = 0;
  id = loop->SetTimer(5, [&] {
    // The third tick kills its own timer from inside the callback, so the later KillTimer finds
    // nothing.
    if (++ticks == 3) {
      EXPECT_TRUE(loop->KillTimer(id));
      loop->PostQuit();
    }
  });
  EXPECT_NE(id, 0u);
  loop->Run();
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(loop->KillTimer(id));
}

TEST(MessageLoop, ExceptionOfAMessageReachesThePumpingCaller) {
  auto loop = MessageLoop::ForCurrentThread();
  loop->Post([] { throw std::runtime_error("boom"); });
  EXPECT_THROW(loop->PeekAndDispatchOne(), std::runtime_error);
  EXPECT_FALSE(loop->PeekAndDispatchOne());
}

TEST(MessageLoop, ThreadWithoutLoopHasNone) {
  std::thread([] { EXPECT_EQ(MessageLoop::Current(), nullptr); }).join();
}
