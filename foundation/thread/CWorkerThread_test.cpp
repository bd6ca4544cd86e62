#include "foundation/thread/CWorkerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "foundation/errors/CGeneralException.h"
#include "platform/com/ComError.h"
#include "platform/eventlog/testing/EventLogCapture.h"
#include "platform/sync/TickCount.h"
#include "tools/testing/ProgressWait.h"

using platform::com::ComError;
using platform::eventlog::testing::EventLogCapture;
using platform::sync::Event;
using tools::testing::WaitForProgress;

namespace {

// Loops until stopped; with `ignoreStop` it runs until the test lets it go.
class Looper : public CWorkerThread {
 public:
  explicit Looper(bool finishedEvent = false, DWORD exitTimeout = kDefaultExitTimeout)
      : CWorkerThread(finishedEvent, exitTimeout) {}
  ~Looper() override {
    letGo.Set();
    SignalStop();
    WaitForThreadExit(false);
  }
  Event started{true, false};
  Event letGo{true, false};
  bool ignoreStop = false;
  int passes = 0;

 protected:
  DWORD Run() override {
    started.Set();
    if (ignoreStop) {
      (void)letGo.Wait(INFINITE);
      return 0;
    }
    while (!WaitForStopSignal(5)) ++passes;
    return 1;
  }
};

class Thrower : public CWorkerThread {
 public:
  Thrower() : CWorkerThread(true) {}
  ~Thrower() override { WaitForThreadExit(false); }

 protected:
  DWORD Run() override { throw CCommsException("Port lost", E_FAIL); }
};

// Ignores the stop; its Run goes on using its own member until the test lets it go.
class Stubborn : public CWorkerThread {
 public:
  Stubborn(Event& letGo, std::atomic<bool>& ended)
      : CWorkerThread(false, 50), m_letGo(letGo), m_ended(ended) {}
  ~Stubborn() override { EndThread(); }
  Event started{true, false};

 protected:
  DWORD Run() override {
    started.Set();
    (void)m_letGo.Wait(INFINITE);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // still inside Run
    m_ended = true;
    return 0;
  }

 private:
  Event& m_letGo;
  std::atomic<bool>& m_ended;
};

std::string ComErrorText(const std::function<void()>& call) {
  try {
    call();
  } catch (const ComError& e) {
    return std::to_string(e.Error()) + " " + e.Description();
  }
  return "no error";
}

}  // namespace

TEST(CWorkerThread, StartsRunsAndStopsWithinItsTimeout) {
  EventLogCapture events;
  Looper worker;
  worker.Start();
  ASSERT_TRUE(WaitForProgress([&] { return worker.started.Wait(0) == WAIT_OBJECT_0; }));
  EXPECT_EQ(ComErrorText([&] { worker.Start(); }), "-2147467259 Thread already started");
  worker.SignalStop();
  worker.WaitForThreadExit(false);
  worker.WaitForThreadExit(true);  // no thread any more: returns at once
  EXPECT_FALSE(events.Next(50).has_value()) << "a clean end reports nothing";
  // It can start again after it ended.
  worker.started.Reset();
  worker.Start();
  EXPECT_TRUE(WaitForProgress([&] { return worker.started.Wait(0) == WAIT_OBJECT_0; }));
}

TEST(CWorkerThread, NeverStartedDoesNothing) {
  Looper worker;
  worker.SignalStop();
  EXPECT_FALSE(worker.WaitForStopSignal(0));
  worker.WaitForThreadExit(false);
}

TEST(CWorkerThread, ThreadThatOutlivesTheTimeoutFailsTheWait) {
  Looper worker(false, 50);
  worker.ignoreStop = true;
  worker.Start();
  ASSERT_TRUE(WaitForProgress([&] { return worker.started.Wait(0) == WAIT_OBJECT_0; }));
  worker.SignalStop();
  const uint32_t start = platform::sync::GetTickCount();
  EXPECT_EQ(ComErrorText([&] { worker.WaitForThreadExit(false); }),
            "-2147467259 Could not stop Engine worker thread");
  EXPECT_GE(platform::sync::GetTickCount() - start, 50u);
  worker.letGo.Set();
  // The thread was kept and now ends, but on a busy machine perhaps not within the 50 ms bound
  // of each wait (a single wait here failed the test beside busy loops): wait again until it has.
  const uint32_t letGoAt = platform::sync::GetTickCount();
  while (ComErrorText([&] { worker.WaitForThreadExit(false); }) != "no error")
    ASSERT_LT(platform::sync::GetTickCount() - letGoAt, 60000u) << "the thread let go never ended";
}

TEST(CWorkerThread, EscapingExceptionIsReportedAndEndsTheThread) {
  EventLogCapture events;
  Thrower worker;
  worker.Start();
  worker.WaitForThreadExit(false);
  auto record = events.Next();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(
      record->text,
      "Comms  Exception raised\nFunction: CSMSEngine::WorkerThreadNS\nDescription: Port lost\n"
      "HResult: -2147467259");
  EXPECT_FALSE(events.Next(50).has_value());
}

// The destructor once swallowed the exit time-out and returned while Run still used the object.
TEST(CWorkerThread, DestructorReportsTheTimeoutThenWaitsForTheThread) {
  EventLogCapture events;
  Event letGo(true, false);
  std::atomic<bool> ended{false};
  auto worker = std::make_unique<Stubborn>(letGo, ended);
  worker->Start();
  ASSERT_TRUE(WaitForProgress([&] { return worker->started.Wait(0) == WAIT_OBJECT_0; }));
  auto destroyed = std::async(std::launch::async, [&] { worker.reset(); });
  auto record = events.Next();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->text,
            "COM Exception raised\nFunction: CWorkerThread::~CWorkerThread\n"
            "Description: Could not stop Engine worker thread\nHResult: -2147467259");
  EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "the destructor returned while the thread still ran";
  letGo.Set();
  destroyed.get();
  EXPECT_TRUE(ended);
  EXPECT_FALSE(events.Next(50).has_value()) << "reported once";
}
