// A handset's status lock against a transport whose calls wait on locks that serve the
// waiting thread's messages.
#include "engine/handset/CHandset.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include "engine/CSMSEngine.h"
#include "engine/CSMSMessages.h"
#include "engine/handset/CHandsets.h"
#include "engine/transports/CSMSTransport.h"
#include "engine/transports/TransportFactory.h"
#include "foundation/config/CSystemConfiguration.h"
#include "foundation/sync/CMutex.h"
#include "foundation/sync/testing/MutexHolder.h"
#include "platform/msgloop/MessageLoop.h"
#include "platform/registry/TestStore.h"
#include "platform/sync/Event.h"
#include "tools/testing/ProgressWait.h"
#include "tools/testpeers/LoopbackServer.h"

namespace reg = platform::registry;
using platform::msgloop::MessageLoop;
using platform::sync::Event;

namespace {

// A permanent transport that always answers; its status calls take `busy`, as a real
// transport's error mutex or trace log lock would be taken.
class LockingTransport : public CSMSTransport {
 public:
  explicit LockingTransport(CMutex& busy) : m_busy(busy) {}
  void SetHandsetNumber(int32_t) override {}
  void RefreshConfiguration() override {}
  std::string GetErrorMessage() override {
    CMutexLock lock(m_busy);
    return "";
  }
  void ClearErrorMessage() override {}
  void GetSignalStrengthInformation(bool& available, int32_t& percent) override {
    CMutexLock lock(m_busy);
    available = false;
    percent = 0;
  }
  bool IsDisconnectRequired() override { return false; }
  bool IsPermanentConnection() override { return true; }
  void Connect() override {}
  void Disconnect() override {}
  bool IsConnected() override { return true; }
  void AsynchronousAbortRequest(bool) override { CMutexLock lock(m_busy); }
  bool WaitForAbort(int32_t) override { return false; }
  int32_t SendMessage(int32_t, const std::string&, int32_t, const std::string&, int32_t,
                      const std::string&, bool, bool&) override {
    return 1;
  }
  void GetMessages(int32_t, CSMSMessages&) override {}
  void DeleteMessage(const CSMSMessage&) override {}
  bool TestConnection() override { return true; }
  void PerformPeriodicTasks() override {}
  bool IsReconnectRequired() override { return false; }

 private:
  CMutex& m_busy;
};

using Holder = foundation::sync::testing::MutexHolder;

// A deadlocked thread cannot be joined: the process ends with a message instead of hanging.
class Watchdog {
 public:
  explicit Watchdog(const char* what)
      : m_thread([this, what] {
          const auto returned = tools::testing::WaitForProgress(
              [this] { return m_done.Wait(0) == WAIT_OBJECT_0; }, std::chrono::seconds(20));
          if (!returned) {
            std::fprintf(stderr, "deadlock: %s did not return: %s\n", what, returned.message());
            std::_Exit(1);
          }
        }) {}
  ~Watchdog() {
    m_done.Set();
    m_thread.join();
  }

 private:
  Event m_done{true, false};
  std::thread m_thread;
};

struct ReentryCase {
  const char* name;
  void (*call)(CHandset& handset);
};

const ReentryCase kReentryCases[] = {
    {"GetStatusText", [](CHandset& h) { (void)h.GetStatusText(); }},
    {"SignalStop", [](CHandset& h) { h.SignalStop(); }},
    {"GetSignalStrengthInformation",
     [](CHandset& h) {
       bool available = false;
       int32_t percent = 0;
       h.GetSignalStrengthInformation(available, percent);
     }},
};

// Lists one received text until it is deleted. Worker thread only.
class ReceivingTransport : public LockingTransport {
 public:
  using LockingTransport::LockingTransport;
  void GetMessages(int32_t, CSMSMessages& messages) override {
    if (m_deleted) return;
    messages.Add(std::make_unique<CSMSTextMessage>(1, "+447700900123", 0, "hello", "",
                                                   mtTextMessage, 0, "26/12/14,09:00:00+00"));
  }
  void DeleteMessage(const CSMSMessage&) override { m_deleted = true; }

 private:
  bool m_deleted = false;
};

// A transport whose disconnect at the end of a worker waits until `gate` is set: a device
// that takes its time to hang up.
class SlowStopTransport : public LockingTransport {
 public:
  SlowStopTransport(CMutex& busy, Event& gate) : LockingTransport(busy), m_gate(gate) {}
  void Disconnect() override { (void)m_gate.Wait(INFINITE); }

 private:
  Event& m_gate;
};

// Handset 1 on a fresh store, with the transports "Locking" and "Receiving" on `m_busy`.
class HandsetOnStore : public reg::testsupport::TempStore {
 protected:
  void SetUp() override {
    reg::testsupport::TempStore::SetUp();
    Write("SOFTWARE\\Korrinth\\Velumo", {{"InstalledPath", "/opt/velumo"},
                                         {"OutgoingQueueEnabled", "0"},
                                         {"IncomingQueueEnabled", "0"},
                                         {"DSN", "Q"},
                                         {"Username", "u"},
                                         {"Password", "p"}});
    Write("SOFTWARE\\Korrinth\\Velumo\\Handsets\\1",
          {{"Enabled", "1"}, {"Transport", "Locking"}, {"Outgoing", "0"}});
    engine::TransportKind kind;
    kind.create = [this](CSystemConfiguration&, CHandset&, const std::string&) {
      return std::unique_ptr<CSMSTransport>(new LockingTransport(m_busy));
    };
    engine::RegisterTransportKind("Locking", kind);
    kind.create = [this](CSystemConfiguration&, CHandset&, const std::string&) {
      return std::unique_ptr<CSMSTransport>(new ReceivingTransport(m_busy));
    };
    engine::RegisterTransportKind("Receiving", kind);
    kind.create = [this](CSystemConfiguration&, CHandset&, const std::string&) {
      return std::unique_ptr<CSMSTransport>(new SlowStopTransport(m_busy, m_disconnectGate));
    };
    engine::RegisterTransportKind("SlowStop", kind);
  }
  void TearDown() override {
    engine::UnregisterTransportKind("SlowStop");
    engine::UnregisterTransportKind("Receiving");
    engine::UnregisterTransportKind("Locking");
    reg::testsupport::TempStore::TearDown();
  }
  static void Write(const std::string& path, const std::map<std::string, std::string>& values) {
    HKEY key = nullptr;
    ASSERT_EQ(reg::CreateKey(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, &key), 0u);
    for (const auto& [name, value] : values) ASSERT_EQ(reg::SetValue(key, name, value), 0u);
    reg::CloseKey(key);
  }

  CMutex m_busy;
  Event m_disconnectGate{true, false};
};

class HandsetStatusLock : public HandsetOnStore, public testing::WithParamInterface<ReentryCase> {};

// The status lock was held across the transport call; the bus call served inside the
// transport's wait took it again on the same thread and the main thread hung.
TEST_P(HandsetStatusLock, BusCallServedWhileTransportWaitsDoesNotDeadlock) {
  std::string errorText;
  CSystemConfiguration configuration(errorText);
  CHandsets handsets(configuration, HandsetTimings{20, 20, 20});
  handsets.LoadConfiguration();
  CHandset& handset = handsets.GetHandset(1);
  handset.Connect();

  auto loop = MessageLoop::ForCurrentThread();
  Holder worker(m_busy);
  EnumHandsetStatus seen = hsSystemFailure;
  bool served = false;
  // Queued as a bus call would be: it runs inside the transport's message-serving wait.
  loop->Post([&] {
    seen = handset.GetStatus();
    (void)handset.GetErrorText();
    served = true;
    worker.Release();
  });
  {
    Watchdog watchdog(GetParam().name);
    GetParam().call(handset);
  }
  EXPECT_TRUE(served);
  EXPECT_NE(seen, hsSystemFailure);

  handset.SignalStop();
  EXPECT_TRUE(tools::testing::WaitForProgress([&] { return handset.WaitForDisconnect(0); }));
  EXPECT_EQ(handset.GetStatus(), hsDisconnected);
}

INSTANTIATE_TEST_SUITE_P(Calls, HandsetStatusLock, testing::ValuesIn(kReentryCases),
                         [](const auto& i) { return std::string(i.param.name); });

// The worker waited for a script URL's answer through a stop, up to the script's time-out,
// and the engine gave up waiting for it.
TEST_F(HandsetOnStore, StopEndsTheWaitForAScriptUrl) {
  Event asked{true, false};
  testpeers::LoopbackServer site([&](testpeers::PeerConnection& c) {
    (void)c.ReadHttpRequest();
    asked.Set();
    c.WaitForPeerClose(60000);  // never answers
  });
  Write("SOFTWARE\\Korrinth\\Velumo",
        {{"UseIncomingSMSScript", "1"},
         {"IncomingSMSScript", "http://127.0.0.1:" + std::to_string(site.Port()) + "/in"}});
  Write("SOFTWARE\\Korrinth\\Velumo\\Handsets\\1", {{"Transport", "Receiving"}, {"Incoming", "1"}});
  std::string errorText;
  CSystemConfiguration configuration(errorText);
  CHandsets handsets(
      configuration,
      HandsetTimings{
          .pollMs = 20, .disabledMs = 20, .databaseFailureMs = 20, .scriptTimeoutMs = 60000});
  handsets.LoadConfiguration();
  CHandset& handset = handsets.GetHandset(1);
  handset.Connect();
  ASSERT_TRUE(tools::testing::WaitForProgress([&] { return asked.Wait(0) == WAIT_OBJECT_0; }));

  handset.SignalStop();
  EXPECT_TRUE(tools::testing::WaitForProgress([&] { return handset.WaitForDisconnect(0); }));
  // The script did not run, so the message is kept.
  EXPECT_EQ(handsets.GetIncomingMailboxCount(), 1);
}

// Start during a Stop whose workers had not ended answered S_OK, the handset refused with
// "Handset already connected", and the engine stayed failed with nothing sent.
TEST_F(HandsetOnStore, StartDuringAStopWaitsForItOrRefusesWithoutFailing) {
  Write("SOFTWARE\\Korrinth\\Velumo\\Handsets\\1", {{"Transport", "SlowStop"}});
  for (int n = 2; n <= 8; ++n) {
    Write("SOFTWARE\\Korrinth\\Velumo\\Handsets\\" + std::to_string(n),
          {{"Enabled", "0"}, {"Transport", "Locking"}});
  }
  const auto status = [](CSMSEngine& engine) {
    EnumEngineStatus s = esUninitialised;
    EXPECT_EQ(engine.GetStatus(&s), S_OK);
    return s;
  };
  HandsetTimings timings{.pollMs = 20, .disabledMs = 20, .databaseFailureMs = 20};

  // The worker is held in its disconnect past Start's wait: refused, still stopping.
  {
    timings.stopFinishWaitMs = 200;
    CSMSEngine engine(timings);
    ASSERT_EQ(status(engine), esRunning);
    ASSERT_EQ(engine.Stop(), S_OK);
    EXPECT_EQ(engine.Start(), E_FAIL);
    EXPECT_EQ(status(engine), esStopping);
    m_disconnectGate.Set();
  }

  // The worker ends within the wait (a minute, however long a loaded machine takes to end it):
  // Start goes ahead and the handset works again.
  m_disconnectGate.Reset();
  timings.stopFinishWaitMs = 60000;
  CSMSEngine engine(timings);
  CHandset& handset = engine.GetHandsets().GetHandset(1);
  ASSERT_EQ(status(engine), esRunning);
  ASSERT_EQ(engine.Stop(), S_OK);
  std::thread release([&] {
    // Most often after Start has begun to wait (either way Start must go ahead).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    m_disconnectGate.Set();
  });
  EXPECT_EQ(engine.Start(), S_OK);
  release.join();
  EXPECT_EQ(status(engine), esRunning);
  EXPECT_TRUE(tools::testing::WaitForProgress([&] { return handset.GetStatus() == hsConnected; }));
}

}  // namespace
