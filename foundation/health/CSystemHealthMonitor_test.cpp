/*
 * Drives the alert rules through a monitor that records alerts instead of sending them and takes
 * its time from a settable number. The tests report states on their own thread, the monitor thread
 * records what comes of them, and Sync brings the two together before a result is compared. The
 * fixture starts the monitor with its states cleared, so a target's first alert shows previous
 * state 0. The last test runs the poll loop itself, with a short period.
 */
#include "foundation/health/CSystemHealthMonitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "platform/com/ComError.h"

namespace {

constexpr int kState = 1, kEvent = 2, kSentinel = 99;

struct Alert {
  int id;
  bool recovered;
  int previous;
  bool repeat;
  std::string message;
  // Compares every member, so the expected lists also check the previous state and the repeat
  // flag.
  bool operator==(const Alert&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the alerts of a failed
// comparison.
void PrintTo(const Alert& a, std::ostream* os) {
  *os << "{" << a.id << (a.recovered ? " recovered" : " failed") << " from " << a.previous
      << (a.repeat ? " repeat" : "") << " '" << a.message << "'}";
}

// Records alerts; Sync() makes sure every alert reported before it has been delivered.
class RecordingMonitor : public CSystemHealthMonitor {
 public:
  // The base constructor only stores the lambda, so capturing now before it is constructed does no
  // harm. The default period of ten minutes leaves the loop serving alerts after its first check.
  explicit RecordingMonitor(DWORD pollMs = 600000)
      : CSystemHealthMonitor([this] { return now.load(); }), m_pollMs(pollMs) {
    ResetTargets();
  }
  // Ends the thread while m_mutex and m_alerts, which Record uses on it, still exist.
  ~RecordingMonitor() override { EndThread(); }

  std::atomic<std::time_t> now{1000000};
  // The monitor thread reads this at each poll pass while a test may change it, hence atomic.
  std::atomic<bool> enabled{true};
  std::atomic<int> checks{0};
  std::function<void()> onCheck;
  std::thread::id alertThread;
  std::promise<void>* gate = nullptr;  // when set, the next alert waits for it

  // The sentinel is an event target, so each failed report of it raises an alert, and the queue's
  // order puts that alert behind the earlier ones. Needs a started monitor with enabled set;
  // otherwise the sentinel is not delivered and the wait does not end.
  std::vector<Alert> Sync() {
    ReportTargetStateWithMessage(kSentinel, 2, "", false);
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return !m_alerts.empty() && m_alerts.back().id == kSentinel; });
    m_alerts.pop_back();
    // Leaves the list empty, so the next Sync returns only later alerts.
    return std::exchange(m_alerts, {});
  }
  void Enable(int id, bool on, int repeat) { SetTargetSettings(id, on, repeat); }

 protected:
  void LoadTargets() override {
    AddTarget(kState, {kState, htkState, "S", "State", "", true, 3600});
    AddTarget(kEvent, {kEvent, htkEvent, "E", "Event", "", true, 0});
    AddTarget(kSentinel, {kSentinel, htkEvent, "Z", "Sentinel", "", true, 0});
  }
  void ApplyTargetSettings() override {}
  void CheckHealth() override {
    ++checks;
    if (onCheck) onCheck();
  }
  void SendFailureAlert(const CSystemHealthMonitorTargetInfo& t, int previous, int, bool repeat,
                        const HealthMonitorTags& tags) override {
    Record({t.m_id, false, previous, repeat,
            tags.count("ErrorMessage") ? tags.at("ErrorMessage") : ""});
  }
  void SendRecoveredAlert(const CSystemHealthMonitorTargetInfo& t, int previous, int, bool repeat,
                          const HealthMonitorTags&) override {
    Record({t.m_id, true, previous, repeat, ""});
  }
  bool IsEnabled() override { return enabled; }
  DWORD GetPollingPeriod() override { return m_pollMs; }

 private:
  void Record(const Alert& a) {
    alertThread = std::this_thread::get_id();
    // The pointer is cleared before the wait, so one alert is held and those after it pass.
    if (gate) std::exchange(gate, nullptr)->get_future().wait();
    std::lock_guard lock(m_mutex);
    m_alerts.push_back(a);
    m_changed.notify_all();
  }
  DWORD m_pollMs;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Alert> m_alerts;
};

class HealthMonitor : public testing::Test {
 protected:
  HealthMonitor() { monitor.Start(); }
  RecordingMonitor monitor;
};

// The clock stands still, so the second failure is not due as a repeat, and the second working
// report no longer follows a failed state.
TEST_F(HealthMonitor, StateTargetAlertsOnFailureAndRecovery) {
  monitor.ReportTargetStateWithMessage(kState, 1, "", false);
  EXPECT_EQ(monitor.Sync(), std::vector<Alert>{});
  monitor.ReportTargetStateWithMessage(kState, 2, "port gone", false);
  monitor.ReportTargetStateWithMessage(kState, 2, "port gone", false);
  monitor.ReportTargetStateWithMessage(kState, 1, "", false);
  monitor.ReportTargetStateWithMessage(kState, 1, "", false);
  EXPECT_EQ(monitor.Sync(), (std::vector<Alert>{{kState, false, 1, false, "port gone"},
                                                {kState, true, 2, false, ""}}));
}

TEST_F(HealthMonitor, RepeatsFollowTheRepeatDelay) {
  const std::time_t start = monitor.now;
  monitor.ReportTargetStateWithMessage(kState, 2, "x", false);  // first failure: state 0 before
  // The 119 reports from 30 s to 3570 s all fall short of start + 3600.
  for (std::time_t t = 30; t < 3600; t += 30) {
    monitor.now = start + t;
    monitor.ReportTargetStateWithMessage(kState, 2, "x", false);
  }
  EXPECT_EQ(monitor.Sync(), (std::vector<Alert>{{kState, false, 0, false, "x"}}));
  // Exactly the delay is enough, as the comparison is >=. This repeat moves the alert time to
  // start + 3600, so the report 30 s later has to wait for start + 7200.
  monitor.now = start + 3600;
  monitor.ReportTargetStateWithMessage(kState, 2, "x", false);
  monitor.now = start + 3630;
  monitor.ReportTargetStateWithMessage(kState, 2, "x", false);
  EXPECT_EQ(monitor.Sync(), (std::vector<Alert>{{kState, false, 2, true, "x"}}));
  // Forced: at once, whatever the delay.
  monitor.ReportTargetStateWithMessage(kState, 2, "forced", true);
  EXPECT_EQ(monitor.Sync(), (std::vector<Alert>{{kState, false, 2, true, "forced"}}));
}

// A delay of 0 keeps due false however far the clock moves; only the change from unknown to failed
// alerts.
TEST_F(HealthMonitor, ZeroRepeatDelayAlertsOnce) {
  monitor.Enable(kState, true, 0);
  for (int i = 0; i < 5; ++i) {
    monitor.now += 100000;
    monitor.ReportTargetStateWithMessage(kState, 2, "x", false);
  }
  EXPECT_EQ(monitor.Sync().size(), 1u);
}

// The event branch ignores the stored state, which is still recorded: the first alert shows 0
// before it, the next two show 2.
TEST_F(HealthMonitor, EventTargetAlertsEveryFailureAndNeverRecovers) {
  for (int i = 0; i < 3; ++i) monitor.ReportTargetStateWithMessage(kEvent, 2, "send failed", false);
  monitor.ReportTargetStateWithMessage(kEvent, 1, "", false);
  EXPECT_EQ(monitor.Sync(), (std::vector<Alert>{{kEvent, false, 0, false, "send failed"},
                                                {kEvent, false, 2, false, "send failed"},
                                                {kEvent, false, 2, false, "send failed"}}));
}

// While monitoring is off only the state moves, from 0 to 2. The alert time stays 0, and 1000000
// >= 0 + 3600 makes the later failure due.
TEST_F(HealthMonitor, OffRecordsStatesAndOnAlertsAsRepeat) {
  monitor.enabled = false;
  monitor.ReportTargetStateWithMessage(kState, 2, "x", false);
  monitor.enabled = true;
  EXPECT_EQ(monitor.Sync(), std::vector<Alert>{});
  // Recorded as failed with no alert time: the next failure is a due repeat.
  monitor.ReportTargetStateWithMessage(kState, 2, "x", false);
  EXPECT_EQ(monitor.Sync(), (std::vector<Alert>{{kState, false, 2, true, "x"}}));
}

// The unsent alert stamps 1000000. The report at 1000060 is therefore early, and the one at
// 1003660 is past 1003600 and goes out.
TEST_F(HealthMonitor, DisabledTargetTakesTheAlertTimeWithoutSending) {
  monitor.Enable(kState, false, 3600);
  monitor.ReportTargetStateWithMessage(kState, 2, "x", false);
  monitor.Enable(kState, true, 3600);
  monitor.now += 60;
  monitor.ReportTargetStateWithMessage(kState, 2, "x", false);
  EXPECT_EQ(monitor.Sync(), std::vector<Alert>{});
  monitor.now += 3600;
  monitor.ReportTargetStateWithMessage(kState, 2, "x", false);
  EXPECT_EQ(monitor.Sync().size(), 1u);
}

TEST_F(HealthMonitor, SlowAlertDoesNotHoldUpTheReporter) {
  std::promise<void> gate;
  monitor.gate = &gate;
  // Were the alert delivered on this thread, the call would wait for a gate that is opened only on
  // the next line.
  monitor.ReportTargetStateWithMessage(kEvent, 2, "slow", false);  // returns while it waits
  gate.set_value();
  EXPECT_EQ(monitor.Sync().size(), 1u);
  EXPECT_NE(monitor.alertThread, std::this_thread::get_id());
}

// The target lookup happens inside the reporting call, so the error reaches the caller and not the
// monitor thread.
TEST_F(HealthMonitor, UnknownTargetIsAComError) {
  try {
    monitor.ReportTargetStateWithMessage(12345, 2, "", false);
    FAIL();
  } catch (const platform::com::ComError& e) {
    EXPECT_EQ(e.Error(), E_FAIL);
    EXPECT_EQ(e.Description(), "CSystemHealthMonitor::GetTargetInfo - TargetId Invalid");
  }
}

TEST(HealthMonitorLoop, PollsUntilStoppedAndSurvivesFailingChecks) {
  RecordingMonitor monitor(5);
  std::promise<void> thirdCheck;
  // checks is raised before this runs, so it equals the number of the current pass. The exact
  // match with 3 fulfils the promise once; a second set_value would throw.
  monitor.onCheck = [&] {
    if (monitor.checks == 1) throw std::runtime_error("check failed");
    if (monitor.checks == 3) thirdCheck.set_value();
  };
  monitor.Start();
  thirdCheck.get_future().wait();
  monitor.SignalStop();
  // SignalStop has waited for the thread, so the number no longer changes.
  int checks = monitor.checks;
  EXPECT_GE(checks, 3);
  monitor.Start();  // states forgotten, a fresh loop
  // Sync returning at all shows that the second Start cleared the stop request and serves alerts
  // again.
  EXPECT_EQ(monitor.Sync(), std::vector<Alert>{});
}

}  // namespace
