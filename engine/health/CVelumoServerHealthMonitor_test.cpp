// The server's checks: the engine first, the handsets only when the engine works; the
// transport message, the forced alert of a further failure, the recovery hold, and send
// failures reported from another thread.
#include "engine/health/CVelumoServerHealthMonitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/handset/CHandsets.h"
#include "engine/health/IEngineStatus.h"
#include "foundation/config/CSystemConfiguration.h"
#include "platform/registry/Registry.h"
#include "platform/registry/TestStore.h"

namespace {

namespace reg = platform::registry;

// Tests change the answers on their own thread while the monitor's thread polls, hence the
// atomics.
class FakeEngine : public IEngineStatus {
 public:
  std::atomic<HRESULT> statusResult{S_OK};
  std::atomic<EnumEngineStatus> status{esRunning};
  HRESULT GetStatus(EnumEngineStatus* s) override {
    // A failing result leaves `*s` unwritten, so with E_FAIL the caller gets no status at all,
    // whatever `status` holds.
    if (SUCCEEDED(statusResult)) *s = status;
    return statusResult;
  }
  HRESULT GetErrorMessage(std::string* message) override {
    *message = "Cannot create transport";
    return S_OK;
  }
};

// The tags are held as a copy, because the test thread reads them after the monitor's callback has
// returned.
struct Alert {
  int target;
  bool recovered;
  HealthMonitorTags tags;
};

// Records the alerts instead of mailing them, and counts polls.
class RecordingMonitor : public CVelumoServerHealthMonitor {
 public:
  // The hold of 60 seconds is what the recovery test steps around with 30 and 61.
  RecordingMonitor(IEngineStatus& engine, CHandsets& handsets, Clock clock)
      : CVelumoServerHealthMonitor(engine, handsets, 60, std::move(clock)) {}
  // The monitor's thread calls the overrides below and uses m_lock and m_alerts, so it has to end
  // here: by the time the base destructor runs, these members are gone.
  ~RecordingMonitor() override { EndThread(); }

  // Waits until `count` more polls have completed, and the alerts they raised were delivered.
  std::vector<Alert> AfterPolls(int count) {
    std::unique_lock<std::mutex> hold(m_lock);
    // The extra poll covers one that was already running. With m_polls at 3 and count 1 the target
    // is 5: poll 4 may have started before the test changed something, while poll 5 can only start
    // after this lock was taken.
    const int target = m_polls + count + 1;
    m_changed.wait(hold, [&] { return m_polls >= target; });
    // Taking the list empties it, so each call returns only what arrived since the last one, and
    // an empty result means that nothing was repeated.
    return std::exchange(m_alerts, {});
  }

 protected:
  void CheckHealth() override {
    // Runs without m_lock, since Record takes the same non-recursive mutex. The count goes up only
    // afterwards, so a counted poll has finished its checks.
    CVelumoServerHealthMonitor::CheckHealth();
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_polls;
    m_changed.notify_all();
  }
  void SendFailureAlert(const CSystemHealthMonitorTargetInfo& target, int, int, bool,
                        const HealthMonitorTags& tags) override {
    Record({target.m_id, false, tags});
  }
  void SendRecoveredAlert(const CSystemHealthMonitorTargetInfo& target, int, int, bool,
                          const HealthMonitorTags& tags) override {
    Record({target.m_id, true, tags});
  }

 private:
  void Record(Alert alert) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_alerts.push_back(std::move(alert));
  }
  std::mutex m_lock;
  std::condition_variable m_changed;
  int m_polls = 0;
  std::vector<Alert> m_alerts;
};

class ServerHealthMonitor : public reg::testsupport::TempStore {
 protected:
  // The order matters: the temporary store comes first, then the values, then the objects
  // configured from them. The monitor starts last, when all that its thread uses exists.
  void SetUp() override {
    reg::testsupport::TempStore::SetUp();
    Write("SOFTWARE\\Korrinth\\Velumo", {{"InstalledPath", "/opt/velumo"}});
    Write("SOFTWARE\\Korrinth\\Velumo\\SystemHealthMonitor",
          {{"SystemHealthMonitorEnabled", "1"},
           {"SystemHealthMonitorPollingPeriod", "5"},
           {"MonitoringTargetServerSMSSendFailureEnabled", "1"}});
    m_configuration = std::make_unique<CSystemConfiguration>(m_error);
    m_handsets = std::make_unique<CHandsets>(*m_configuration);
    m_monitor =
        std::make_unique<RecordingMonitor>(m_engine, *m_handsets, [this] { return m_now.load(); });
    m_monitor->Start();
  }
  // The monitor goes first, which ends its thread while the handsets it polls are still there.
  void TearDown() override {
    m_monitor.reset();
    m_handsets.reset();
    reg::testsupport::TempStore::TearDown();
  }
  CHandset& Handset(int n) { return m_handsets->GetHandset(n); }
  static void Write(const std::string& path, const std::map<std::string, std::string>& values) {
    HKEY key = nullptr;
    ASSERT_EQ(reg::CreateKey(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, &key), 0u);
    for (const auto& [name, value] : values) ASSERT_EQ(reg::SetValue(key, name, value), 0u);
    reg::CloseKey(key);
  }

  std::string m_error;
  FakeEngine m_engine;
  // Read by the monitor's thread through the clock lambda. It stands still until a test moves it,
  // so the recovery hold is tested without waiting.
  std::atomic<std::time_t> m_now{std::time(nullptr)};
  std::unique_ptr<CSystemConfiguration> m_configuration;
  std::unique_ptr<CHandsets> m_handsets;
  std::unique_ptr<RecordingMonitor> m_monitor;
};

TEST_F(ServerHealthMonitor, AFailedEngineAlertsAndHidesTheTransports) {
  m_engine.status = esFailure;
  auto alerts = m_monitor->AfterPolls(1);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].target, kTargetServerOverall);
  EXPECT_FALSE(alerts[0].recovered);
  EXPECT_EQ(alerts[0].tags.at("ErrorMessage"), "Cannot create transport");

  // The handsets are not looked at while the engine is failed (nor when it cannot be asked,
  // which is still failed: no repeat before the delay).
  Handset(2).SetStatus(hsDeviceFailure, "COM port busy");
  EXPECT_TRUE(m_monitor->AfterPolls(2).empty());
  m_engine.statusResult = E_FAIL;
  EXPECT_TRUE(m_monitor->AfterPolls(2).empty());

  // A poll that falls between these two stores still finds a failed engine, so it raises nothing
  // extra.
  m_engine.statusResult = S_OK;
  m_engine.status = esRunning;
  // One working poll gives both alerts in this order: the engine's recovery, then handset 2's
  // failure, which was set while the engine was down.
  alerts = m_monitor->AfterPolls(1);
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[0].target, kTargetServerOverall);
  EXPECT_TRUE(alerts[0].recovered);
  EXPECT_EQ(alerts[1].target, kTargetServerSMSTransport);
  EXPECT_EQ(alerts[1].tags.at("ErrorMessage"), "Transport2:Device Failed(COM port busy)");
}

TEST_F(ServerHealthMonitor, AFurtherFailureAlertsAtOnceAndRecoveryWaitsAMinute) {
  Handset(2).SetStatus(hsDeviceFailure, "COM port busy");
  auto alerts = m_monitor->AfterPolls(1);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].tags.at("ErrorMessage"), "Transport2:Device Failed(COM port busy)");
  EXPECT_TRUE(m_monitor->AfterPolls(2).empty());

  // The transport target has already failed, yet a newly failed handset alerts at once and the
  // message lists both. An empty status text leaves out the parentheses.
  Handset(5).SetStatus(hsSystemFailure, "");
  alerts = m_monitor->AfterPolls(1);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_FALSE(alerts[0].recovered);
  EXPECT_EQ(alerts[0].tags.at("ErrorMessage"),
            "Transport2:Device Failed(COM port busy), Transport5:System Failure");

  // Handset 5 failed last, so once its hold is over, handset 2's is too.
  const std::time_t failed = Handset(5).GetFailureTime();
  Handset(2).SetStatus(hsConnected, "");
  Handset(5).SetStatus(hsConnected, "");
  // 30 seconds is within the hold of 60: both handsets are connected, but no recovery is
  // announced.
  m_now = failed + 30;
  EXPECT_TRUE(m_monitor->AfterPolls(2).empty());
  m_now = failed + 61;
  alerts = m_monitor->AfterPolls(1);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].target, kTargetServerSMSTransport);
  EXPECT_TRUE(alerts[0].recovered);
}

// Two failures on the same handset give two alerts, in the order reported, rather than one for the
// target's state.
TEST_F(ServerHealthMonitor, SendFailuresFromWorkersEachAlert) {
  std::thread worker([&] {
    m_monitor->ReportSendFailure("Send Failure", "447700900123", "Hello", 17, 4);
    m_monitor->ReportSendFailure("Send Failure", "447700900124", "Again", 18, 4);
  });
  // Joining first ensures that both failures are recorded before the wait picks its target poll.
  worker.join();
  const auto alerts = m_monitor->AfterPolls(1);
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[0].target, kTargetServerSMSSendFailure);
  EXPECT_EQ(alerts[0].tags.at("MessageId"), "17");
  EXPECT_EQ(alerts[0].tags.at("Transport"), "4");
  EXPECT_EQ(alerts[0].tags.at("PhoneNumber"), "447700900123");
  EXPECT_EQ(alerts[0].tags.at("TextMessage"), "Hello");
  EXPECT_EQ(alerts[1].tags.at("MessageId"), "18");
}

}  // namespace
