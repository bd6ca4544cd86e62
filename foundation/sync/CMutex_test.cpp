/*
 * Tests the message-serving wait, the mutex built on it and the scoped lock that reports to the
 * event log and a log file. WaitWithMessagePump is driven through a handle with scripted answers,
 * which makes its turns countable without real waiting. The mutex tests need real contention: a
 * mutex is re-entrant for its owner, so Holder keeps it on a second thread while the test thread
 * waits. Messages go to the test thread's own loop, and the wait under test has to dispatch them.
 */
#include "foundation/sync/CMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "foundation/log/CLogFile.h"
#include "foundation/sync/testing/MutexHolder.h"
#include "platform/eventlog/testing/EventLogCapture.h"
#include "platform/msgloop/MessageLoop.h"
#include "platform/sync/Event.h"
#include "platform/sync/TickCount.h"

using platform::msgloop::MessageLoop;
using platform::sync::Event;
using platform::sync::GetTickCount;

namespace {

// A handle whose answers the test scripts; it records each wait's time-out and how many
// messages had been dispatched when it was asked.
class ScriptedHandle : public platform::sync::Waitable {
 public:
  // Keeps a reference to the test's counter, not a copy, so each wait records the count as it
  // stands then. The counter must outlive the handle.
  ScriptedHandle(std::vector<DWORD> answers, const int& dispatched)
      : m_answers(std::move(answers)), m_dispatched(dispatched) {}
  DWORD Wait(DWORD milliseconds) override {
    waits.push_back(milliseconds);
    dispatchedAtWait.push_back(m_dispatched);
    // A script that has run out, or was empty from the start, acts as a handle that is never
    // signalled.
    const DWORD answer = m_answers.empty() ? WAIT_TIMEOUT : m_answers.front();
    if (!m_answers.empty()) m_answers.erase(m_answers.begin());
    return answer;
  }
  std::vector<DWORD> waits;
  std::vector<int> dispatchedAtWait;

 private:
  std::vector<DWORD> m_answers;
  const int& m_dispatched;
};

using Holder = foundation::sync::testing::MutexHolder;

}  // namespace

TEST(WaitWithMessagePump, DispatchesOneMessagePerTurnAndWaits200WhenIdle) {
  auto loop = MessageLoop::ForCurrentThread();
  int dispatched = 0;
  loop->Post([&] { ++dispatched; });
  loop->Post([&] { ++dispatched; });
  // Turns 1 and 2 poll with 0 and then dispatch one message each. Turn 3 polls with 0 and finds no
  // message left, so the fourth wait blocks for 200 and gets the signal. The counts seen are
  // therefore 0, 1, 2 and 2.
  ScriptedHandle handle({WAIT_TIMEOUT, WAIT_TIMEOUT, WAIT_TIMEOUT, WAIT_OBJECT_0}, dispatched);
  EXPECT_EQ(WaitWithMessagePump(handle, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(handle.waits, (std::vector<DWORD>{0, 0, 0, 200}));
  EXPECT_EQ(handle.dispatchedAtWait, (std::vector<int>{0, 1, 2, 2}));
}

TEST(WaitWithMessagePump, ZeroTimeoutWaitsOnceAndDispatchesNothing) {
  auto loop = MessageLoop::ForCurrentThread();
  int dispatched = 0;
  loop->Post([&] { ++dispatched; });
  ScriptedHandle handle({}, dispatched);
  EXPECT_EQ(WaitWithMessagePump(handle, 0), WAIT_TIMEOUT);
  EXPECT_EQ(handle.waits, (std::vector<DWORD>{0}));
  EXPECT_EQ(dispatched, 0);
  ScriptedHandle signalled({WAIT_OBJECT_0}, dispatched);
  EXPECT_EQ(WaitWithMessagePump(signalled, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(dispatched, 0) << "a signalled handle answers on the first turn";
  // The message was still queued. Dispatching it here also runs its lambda while the local count
  // it refers to exists.
  EXPECT_TRUE(loop->PeekAndDispatchOne());
}

TEST(CMutex, WaitServesAPostedMessageWhileItWaitsAndHonoursItsTimeout) {
  CMutex mutex;
  Holder holder(mutex);
  auto loop = MessageLoop::ForCurrentThread();
  bool served = false;
  std::thread poster([&] { loop->Post([&] { served = true; }); });
  // Joining first guarantees that the message is queued before the wait begins.
  poster.join();
  const uint32_t start = GetTickCount();
  EXPECT_FALSE(mutex.Wait(300));
  // Unsigned subtraction gives the right elapsed time even if the tick counter wraps in between.
  EXPECT_GE(GetTickCount() - start, 300u);
  EXPECT_TRUE(served);
}

TEST(CMutex, MessageServedDuringTheWaitCanFreeTheMutex) {
  CMutex mutex;
  Holder holder(mutex);
  auto loop = MessageLoop::ForCurrentThread();
  // This only sets the holder's event; the holder's own thread then releases the mutex. The
  // infinite wait can end only if it serves this message.
  loop->Post([&] { holder.Release(); });
  EXPECT_TRUE(mutex.Wait(INFINITE));
  EXPECT_TRUE(mutex.Wait(0)) << "re-entrant for its owner";
  // One release for each of the two successful waits.
  mutex.Release();
  mutex.Release();
}

TEST(CMutex, AbandonedMutexIsNotObtainedOnceThenFree) {
  CMutex mutex;
  // The thread ends while it still owns the mutex. The next Wait answers false, the one after it
  // obtains the mutex, and so a single Release balances the test.
  std::thread([&] { mutex.Wait(INFINITE); }).join();
  EXPECT_FALSE(mutex.Wait(1000));
  EXPECT_TRUE(mutex.Wait(0));
  mutex.Release();
}

TEST(CMutexLock, ReportsAFailedWaitAndTheNeedlessRelease) {
  platform::eventlog::testing::EventLogCapture events;
  // mkdtemp writes the final name over the X characters, so this must be a writable array.
  char folder[] = "/tmp/velumo-lock-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  CLogFile log(std::string(folder) + "/trace.log");
  // Without time stamps the file's content can be compared exactly.
  log.EnableTimestamps(false);
  CMutex mutex;
  {
    Holder holder(mutex);
    // Declared after the holder and so destroyed before it: the mutex is held elsewhere for the
    // lock's whole life, and both messages come from this one object.
    CMutexLock lock(mutex, &log, "CHandset::Send", 20, true);
    EXPECT_FALSE(lock.IsObtained());
  }
  const std::string failed =
      "CHandset::Send - CMutexLock::CMutexLock - Unable to obtain mutex in the given timeout";
  const std::string needless =
      "CHandset::Send - CMutexLock::~CMutexLock - Mutex release was unnecessary as was mutex was "
      "never obtained";
  auto first = events.Next();
  auto second = events.Next();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->severity, 3);
  EXPECT_EQ(first->text, failed);
  EXPECT_EQ(second->severity, 4);
  EXPECT_EQ(second->text, needless);
  std::ifstream in(log.GetFilename());
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), "TR: " + failed + "\nTR: " + needless + "\n");
  std::filesystem::remove_all(folder);

  // The holder has gone, so a time-out of 0 is enough.
  CMutexLock quiet(mutex, nullptr, "", 0, false);
  EXPECT_TRUE(quiet.IsObtained());
  EXPECT_FALSE(events.Next(50).has_value());
}

// Regression: a message that waited on a lock did not let later messages in, because the
// queue's source was not allowed to recurse into itself.
TEST(CMutex, WaitInsideAMessageServesLaterMessages) {
  CMutex mutex;
  Holder holder(mutex);
  auto loop = MessageLoop::ForCurrentThread();
  bool obtained = false;
  // The wait runs inside this message, and the message that frees the mutex is queued behind it.
  // Unless the inner wait dispatches that one, neither the wait nor Run ends.
  loop->Post([&] {
    obtained = mutex.Wait(INFINITE);
    if (obtained) mutex.Release();
    loop->PostQuit();
  });
  loop->Post([&] { holder.Release(); });
  loop->Run();
  EXPECT_TRUE(obtained);
}
