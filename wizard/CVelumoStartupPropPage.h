#pragma once
// Writes the transport selection, (re)starts the server and shows once a second whether the
// engine and the configured slots run; Next only when everything runs, Back stops the server.
// Starting never waits on the window's thread: the start is asked for on a tick when the
// engine is found stopped, and the ticks show the progress.

#include <memory>

#include <QTimer>

#include "client/CVelumoServerConnection.h"
#include "wizard/CServerStatus.h"
#include "wizard/CVelumoWizardPropPage.h"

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

  void BuildPage() override;
  void OnSetActive() override;
  bool OnKillActive() override;
  int OnWizardBack() override;

  void OnTimer();
  void UpdateStatus();
  void SetTimerPeriod(int milliseconds) { m_timer.setInterval(milliseconds); }
  bool IsTimerActive() const { return m_timer.isActive(); }
  int ShownIcon() const { return m_icon; }

 private:
  CVelumoServerConnection m_connection;
  CServerStatus m_status{m_connection};
  QTimer m_timer;
  bool m_restartPending = false;
  bool m_startErrorShown = false;
  int m_icon = kIconInProgress;
};
