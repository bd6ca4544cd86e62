#pragma once
// The Status page: once a second the engine's state, its message and the two queue counts;
// Start and Stop, the purges, and the system-monitoring dialog (advanced mode).
//
// The pass asks the server from a worker (BackgroundPoll) on a server connection of the page's
// own, so a server that does not answer never stops the window: the answer shows when it comes,
// one pass at a time; a pass asked for while one is in flight runs when it ends.
//
// A failing count query is not repeated for the next kCountSkipPasses passes; any other failure
// of a pass shows the error box once, and again only after a pass has succeeded. On a read-only
// sheet Start, Stop and the purge buttons stay disabled.

#include <memory>

#include <QString>

#include "platform/ui/BackgroundPoll.h"
#include "platform/ui/PropertyPage.h"

class CVelumoPropSheet;
class CVelumoServerConnection;
struct StatusPass;
class QLabel;
class QPushButton;
class QTimer;

class CVelumoStatusPage : public platform::ui::PropertyPage {
 public:
  static constexpr int kIdStart = 1012, kIdStop = 1013, kIdPurgeOutgoing = 1003,
                       kIdPurgeIncoming = 1005, kIdStateIcon = 1022, kIdWarningIcon = 1023,
                       kIdStateText = 1001, kIdMessageText = 1000, kIdOutgoingCount = 1002,
                       kIdIncomingCount = 1004, kIdSystemMonitoring = 1017;
  // The icons: idle or changing, running, stopped or failed (the "icon" property of 1022).
  static constexpr int kIconIdle = 138, kIconRunning = 137, kIconStopped = 139;
  static constexpr int kCountSkipPasses = 30;
  static constexpr int kTimerPeriodMs = 1000;

  CVelumoStatusPage();

  void SetPropSheet(CVelumoPropSheet* sheet) { m_sheet = sheet; }
  void BuildControls() override;
  void BuildPage() override;
  // Starts a pass (or asks for one after the pass in flight); returns at once.
  void UpdateStatus();
  bool IsPolling() const { return m_poll.InFlight(); }
  void ShowSystemMonitoringButton(bool show);
  bool IsEngineActive() const { return m_engineActive; }

  void OnStart();
  void OnStop();
  void OnPurgeOutgoing();
  void OnPurgeIncoming();
  void OnSystemMonitoring();

 private:
  void SetStateIcon(int icon);
  void ShowTexts();
  void ShowPass(const StatusPass& pass);
  void Purge(bool outgoing);

  CVelumoPropSheet* m_sheet = nullptr;
  QString m_stateText, m_messageText, m_outgoingText, m_incomingText;
  bool m_engineActive = false;
  bool m_showMonitoring = false;
  int m_countSkip = 0;
  bool m_errorShown = false;
  QTimer* m_timer = nullptr;
  bool m_passAgain = false;
  // Used by one pass at a time, on the pass's worker.
  std::shared_ptr<CVelumoServerConnection> m_pollServer;
  platform::ui::BackgroundPoll m_poll;
};
