#pragma once
// The health-monitor machinery: a table of targets, the state of each, a poll loop on the
// monitor's worker thread and the rules that decide when a failure, a repeated failure or a
// recovery alert is due. What is checked, where targets and settings come from and how an
// alert is delivered are the subclass's.
//
// Threads: Start and SignalStop on the owner's thread; CheckHealth on the monitor's thread;
// ReportTargetState on any thread (handset workers report event targets). Alerts are always
// delivered on the monitor's thread, so a slow or dead mail server never holds up the thread
// that reported the failure; alerts reported while the monitor is stopped wait for its
// Start, and those still waiting when it stops are dropped.
// A stop ends an alert delivery in progress (the mail waits watch GetStopRequest).
// A subclass must call EndThread in its own destructor when its checks or alert operations
// use its own members; no destructor throws or returns while the thread runs.

#include <condition_variable>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/health/CSystemHealthMonitorTargetInfo.h"
#include "foundation/thread/CWorkerThread.h"

using HealthMonitorTags = std::map<std::string, std::string>;

class CSystemHealthMonitor : public CWorkerThread {
 public:
  using Clock = std::function<std::time_t()>;
  // clock: the time of alert decisions (the system clock when empty).
  explicit CSystemHealthMonitor(Clock clock = {});
  ~CSystemHealthMonitor() override;

  // Forgets every target's state, applies the target settings and starts the poll loop.
  void Start() override;
  // Ends the poll loop and any alert delivery in progress and waits for the thread (30 s,
  // then E_FAIL "Could not stop Engine worker thread").
  void SignalStop() override;

  void ResetTargets();
  // A target already present keeps its record.
  void AddTarget(int id, const CSystemHealthMonitorTargetInfo& info);
  // E_FAIL "CSystemHealthMonitor::GetTargetInfo - TargetId Invalid" for an unknown id.
  CSystemHealthMonitorTargetInfo GetTargetInfo(int id);

  void ReportTargetState(int id, int newState, const HealthMonitorTags& tags, bool force);
  void ReportTargetStateWithMessage(int id, int newState, const std::string& message, bool force);

 protected:
  DWORD Run() override;
  virtual void LoadTargets() = 0;
  virtual void ApplyTargetSettings() = 0;
  virtual void CheckHealth() = 0;
  virtual void SendFailureAlert(const CSystemHealthMonitorTargetInfo& target, int previousState,
                                int newState, bool repeat, const HealthMonitorTags& tags) = 0;
  virtual void SendRecoveredAlert(const CSystemHealthMonitorTargetInfo& target, int previousState,
                                  int newState, bool repeat, const HealthMonitorTags& tags) = 0;
  virtual bool IsEnabled() = 0;
  virtual DWORD GetPollingPeriod() = 0;

  // For ApplyTargetSettings.
  std::vector<int> GetTargetIds();
  void SetTargetSettings(int id, bool enabled, int repeatDelaySecs);

 private:
  struct TargetState {
    int state = htsUnknown;
    std::time_t lastAlertTime = 0;
  };
  struct PendingAlert {
    CSystemHealthMonitorTargetInfo target;
    bool recovered;
    int previousState;
    int newState;
    bool repeat;
    HealthMonitorTags tags;
  };

  // Sends the alerts waiting, one by one, outside the lock.
  void DeliverPendingAlerts();
  // Waits up to the time for a stop request, delivering alerts as they arrive.
  void WaitServingAlerts(DWORD milliseconds);

  Clock m_clock;
  std::mutex m_lock;
  std::condition_variable m_wake;
  bool m_stopRequested = false;
  std::thread::id m_monitorThread;
  std::map<int, CSystemHealthMonitorTargetInfo> m_targets;
  std::map<int, TargetState> m_states;
  std::deque<PendingAlert> m_pending;
};
