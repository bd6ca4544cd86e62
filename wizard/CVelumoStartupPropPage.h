#pragma once
// Writes the transport selection, (re)starts the server and shows once a second whether the
// engine and the configured slots run; Next only when everything runs, Back stops the server.
//
// The page never waits on the server on the window's thread: each tick asks from a worker
// (BackgroundPoll) on a server connection of the page's own, one pass at a time (a tick during
// a pass is skipped), and shows the answer when it comes. A tick's pass first starts the
// server when a restart is pending and the engine is found stopped, then reads the status, so
// a start and a status never race. Until the first answer of a visit the page shows the
// in-progress icon, "Status:  ..." and Back only; an answer that comes after the page was left
// (or from an earlier visit) is dropped. A failure shows its error box once (again only after a
// pass succeeded), and while the state cannot be read the page shows the reason in its status
// line and what to do in place of the transports' states. The box serves events while it is
// open: once a later pass has been shown, the failed pass shows nothing more (no second box, no
// stale reason over a state that holds now).
//
// Back (a button press) stops the server on the window's thread, through the page's other
// connection; it first withdraws the pending restart, and a pass whose start was under way
// stops the server again once its start is done, so the server is never left running.

#include <atomic>
#include <exception>
#include <memory>
#include <set>
#include <string>

#include <QTimer>

#include "client/CVelumoServerConnection.h"
#include "platform/ui/BackgroundPoll.h"
#include "wizard/CVelumoWizardPropPage.h"

class CServerStatus;
struct StartupPass;

class CVelumoStartupPropPage : public CVelumoWizardPropPage {
 public:
  static constexpr int kIcon = 1029;
  static constexpr int kStatusText = 1027;
  static constexpr int kTransportText = 1028;
  static constexpr int kSuccessText = 1030;
  static constexpr int kFailureText = 1035;
  static constexpr int kIconRunning = 137;
  static constexpr int kIconInProgress = 138;
  static constexpr int kIconStopped = 139;

  explicit CVelumoStartupPropPage(WizardSettings& model);
  ~CVelumoStartupPropPage() override;

  void BuildPage() override;
  void OnSetActive() override;
  bool OnKillActive() override;
  int OnWizardBack() override;

  // A tick: starts a pass that may start the server; returns at once.
  void OnTimer();
  // Starts a pass that only reads the status; returns at once.
  void UpdateStatus();
  bool IsPolling() const { return m_poll.InFlight(); }
  void SetTimerPeriod(int milliseconds) { m_timer.setInterval(milliseconds); }
  bool IsTimerActive() const { return m_timer.isActive(); }
  int ShownIcon() const { return m_icon; }

 private:
  void StartPass(bool mayStart);
  void ShowPass(const StartupPass& pass);
  void ShowFailureOnce(const std::exception_ptr& failure, const std::string& function);
  void ShowUnreachable(const std::exception_ptr& failure);
  void ShowStatus(const CServerStatus& status);
  void ShowIcon(int icon);
  void ShowWaiting();

  CVelumoServerConnection m_connection;  // Back's stop
  // Used by one pass at a time, on the pass's worker.
  std::shared_ptr<CVelumoServerConnection> m_pollServer;
  // Whether a tick may start the server; shared with the passes.
  std::shared_ptr<std::atomic<bool>> m_restartPending;
  QTimer m_timer;
  // The error boxes shown since the last pass that succeeded, by their text.
  std::set<std::string> m_shownFailures;
  int m_icon = kIconInProgress;
  // Changes on entering and on leaving: a pass's answer shows only within the visit it began in.
  int m_visit = 0;
  // Counts the passes shown, and the visits' changes: a pass whose error box is answered after
  // a later pass was shown (or the page was left) shows nothing more.
  int m_passesShown = 0;
  platform::ui::BackgroundPoll m_poll;
};
