/*
 * Turns reported target states into failure, repeat and recovery alerts and hands them to the
 * subclass on the monitor thread. ReportTargetState compares the new state with the stored one
 * under m_lock and appends to m_pending; DeliverPendingAlerts takes from its front, so alerts go
 * out in the order they were queued. Run alternates a health check with a wait that serves this
 * queue until the next poll. The virtual methods are called without m_lock held, which lets them
 * use the methods that take it.
 */
#include "foundation/health/CSystemHealthMonitor.h"

#include <chrono>

#include "foundation/errors/CatchLadders.h"
#include "foundation/errors/ErrorReporting.h"

CSystemHealthMonitor::CSystemHealthMonitor(Clock clock)
    : CWorkerThread(false),
      m_clock(clock ? std::move(clock) : Clock([] { return std::time(nullptr); })) {}

CSystemHealthMonitor::~CSystemHealthMonitor() { EndThread(); }

void CSystemHealthMonitor::Start() {
  {
    std::lock_guard lock(m_lock);
    m_states.clear();
    // Cleared before the thread starts, or Run would see the old stop request and leave at once.
    m_stopRequested = false;
  }
  ApplyTargetSettings();
  CWorkerThread::Start();
}

void CSystemHealthMonitor::SignalStop() {
  {
    std::lock_guard lock(m_lock);
    m_stopRequested = true;
  }
  // Setting the flag under m_lock keeps WaitServingAlerts from missing this wake-up between its
  // test and its sleep.
  m_wake.notify_all();
  CWorkerThread::SignalStop();
  WaitForThreadExit(false);
}

void CSystemHealthMonitor::ResetTargets() {
  {
    std::lock_guard lock(m_lock);
    m_states.clear();
    m_targets.clear();
  }
  LoadTargets();
}

void CSystemHealthMonitor::AddTarget(int id, const CSystemHealthMonitorTargetInfo& info) {
  std::lock_guard lock(m_lock);
  m_targets.emplace(id, info);
}

CSystemHealthMonitorTargetInfo CSystemHealthMonitor::GetTargetInfo(int id) {
  std::lock_guard lock(m_lock);
  auto it = m_targets.find(id);
  if (it == m_targets.end())
    ThrowCOMError(E_FAIL, "CSystemHealthMonitor::GetTargetInfo - TargetId Invalid");
  return it->second;
}

std::vector<int> CSystemHealthMonitor::GetTargetIds() {
  std::lock_guard lock(m_lock);
  std::vector<int> ids;
  for (const auto& [id, info] : m_targets) ids.push_back(id);
  return ids;
}

void CSystemHealthMonitor::SetTargetSettings(int id, bool enabled, int repeatDelaySecs) {
  std::lock_guard lock(m_lock);
  auto it = m_targets.find(id);
  if (it == m_targets.end()) return;
  it->second.m_enabled = enabled;
  it->second.m_repeatDelaySecs = repeatDelaySecs;
}

void CSystemHealthMonitor::ReportTargetState(int id, int newState, const HealthMonitorTags& tags,
                                             bool force) {
  // Both calls come before the lock: GetTargetInfo takes the same non-recursive mutex, and it
  // throws for an unknown id before m_states can gain an entry.
  const bool enabled = IsEnabled();
  const CSystemHealthMonitorTargetInfo rec = GetTargetInfo(id);
  bool queued = false;
  {
    std::lock_guard lock(m_lock);
    TargetState& st = m_states[id];
    const std::time_t now = m_clock();
    auto raise = [&](bool repeat) {
      // Stamped even when the target is disabled, so the repeat delay then runs from an alert that
      // was not sent.
      st.lastAlertTime = now;
      if (rec.m_enabled) m_pending.push_back({rec, false, st.state, newState, repeat, tags});
    };
    if (enabled && rec.m_kind == htkEvent) {
      if (newState == htsFailed) raise(false);
    } else if (enabled && rec.m_kind == htkState) {
      if (newState == htsWorking && st.state == htsFailed) {
        st.lastAlertTime = 0;
        if (rec.m_enabled) m_pending.push_back({rec, true, st.state, newState, false, tags});
      } else if (newState == htsFailed && st.state != htsFailed) {
        raise(false);
      } else if (newState == htsFailed) {
        // With a delay of 3600 and the last alert at 1000000, a repeat is due from 1003600 on.
        bool due = rec.m_repeatDelaySecs != 0 && now >= st.lastAlertTime + rec.m_repeatDelaySecs;
        if (force || due) raise(true);
      }
    }
    // Set last, because the branches above and the alerts they queue need the previous state.
    st.state = newState;
    queued = !m_pending.empty();
    // A report made on the monitor thread, such as from CheckHealth, delivers after the lock is
    // released; another thread wakes it and returns.
    if (queued && std::this_thread::get_id() != m_monitorThread) {
      m_wake.notify_all();
      return;
    }
  }
  if (queued) DeliverPendingAlerts();
}

void CSystemHealthMonitor::ReportTargetStateWithMessage(int id, int newState,
                                                        const std::string& message, bool force) {
  ReportTargetState(id, newState, {{"ErrorMessage", message}}, force);
}

void CSystemHealthMonitor::DeliverPendingAlerts() {
  for (;;) {
    PendingAlert alert;
    {
      std::lock_guard lock(m_lock);
      if (m_pending.empty() || m_stopRequested) return;
      alert = std::move(m_pending.front());
      m_pending.pop_front();
    }
    if (alert.recovered)
      SendRecoveredAlert(alert.target, alert.previousState, alert.newState, alert.repeat,
                         alert.tags);
    else
      SendFailureAlert(alert.target, alert.previousState, alert.newState, alert.repeat, alert.tags);
  }
}

void CSystemHealthMonitor::WaitServingAlerts(DWORD milliseconds) {
  // Fixed once, so deliveries in between do not postpone the next check.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    {
      std::unique_lock lock(m_lock);
      bool woken =
          m_wake.wait_until(lock, deadline, [&] { return m_stopRequested || !m_pending.empty(); });
      if (!woken || m_stopRequested) return;
    }
    DeliverPendingAlerts();
  }
}

DWORD CSystemHealthMonitor::Run() {
  {
    std::lock_guard lock(m_lock);
    m_monitorThread = std::this_thread::get_id();
  }
  for (;;) {
    {
      std::lock_guard lock(m_lock);
      if (m_stopRequested) break;
    }
    CallWithEventLogLadder("CSMSEngine::WorkerThreadNS (Poll Loop)", [&] {
      if (IsEnabled()) CheckHealth();
    });
    DeliverPendingAlerts();
    WaitServingAlerts(GetPollingPeriod());
  }
  std::lock_guard lock(m_lock);
  m_monitorThread = {};
  m_pending.clear();  // alerts still waiting at stop are dropped
  return 0;
}
