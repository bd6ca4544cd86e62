#include "engine/MainThreadCall.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/msgloop/MessageLoop.h"

namespace {

// Another thread keeps calling while the main thread closes: its calls give up, and the work
// they posted is dropped when the main thread comes to it.
TEST(MainThreadCallTest, CloseWhileAnotherThreadCallsDropsTheWork) {
  MainThreadCall mainThread;
  auto loop = platform::msgloop::MessageLoop::ForCurrentThread();
  std::atomic<int> ran{0};
  std::atomic<int> calls{0};
  std::atomic<bool> stop{false};
  std::thread caller([&] {
    while (!stop) {
      EXPECT_FALSE(mainThread.Run([&] { ++ran; }, 1));
      ++calls;
    }
  });
  while (calls < 5) std::this_thread::yield();
  mainThread.Close();
  const int callsAtClose = calls;
  while (calls < callsAtClose + 5) std::this_thread::yield();
  stop = true;
  caller.join();
  while (loop->PeekAndDispatchOne()) {
  }
  EXPECT_EQ(ran, 0);
  EXPECT_FALSE(mainThread.Run([&] { ++ran; }, 0));
  EXPECT_EQ(ran, 0);
}

// While the main thread serves its loop, a call from another thread runs there and answers.
TEST(MainThreadCallTest, RunsTheWorkOnTheMainThread) {
  MainThreadCall mainThread;
  auto loop = platform::msgloop::MessageLoop::ForCurrentThread();
  const std::thread::id mainId = std::this_thread::get_id();
  std::thread::id ranOn;
  std::atomic<bool> answered{false};
  bool result = false;
  std::thread caller([&] {
    result = mainThread.Run([&] { ranOn = std::this_thread::get_id(); }, 10000);
    answered = true;
  });
  while (!answered) loop->PeekAndDispatchOne();
  caller.join();
  EXPECT_TRUE(result);
  EXPECT_EQ(ranOn, mainId);
}

}  // namespace
