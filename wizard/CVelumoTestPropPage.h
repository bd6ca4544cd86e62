#pragma once
// After the start: launches the separate test program, shows once a second the configured
// slots' status and the queued message counts, and purges both queues on request. A failing
// status pass shows its error once, and again only after a pass has succeeded.

#include <QTimer>

#include "client/CVelumoServerConnection.h"
#include "wizard/CServerStatus.h"
#include "wizard/CVelumoWizardPropPage.h"

class CVelumoTestPropPage : public CVelumoWizardPropPage {
 public:
  static constexpr int kLaunch = 1031;
  static constexpr int kTransportText = 1028;
  static constexpr int kQueueText = 1029;
  static constexpr int kPurge = 1038;
  static constexpr const char* kTestProgram = "VelumoTest";

  explicit CVelumoTestPropPage(WizardSettings& model);

  void BuildPage() override;
  void OnSetActive() override;
  bool OnKillActive() override;
  void UpdateStatus();
  void OnPurgeQueues();
  void OnLaunchTest();
  void SetTimerPeriod(int milliseconds) { m_timer.setInterval(milliseconds); }
  bool IsTimerActive() const { return m_timer.isActive(); }

 private:
  CVelumoServerConnection m_connection;
  CServerStatus m_status{m_connection};
  QTimer m_timer;
  bool m_errorShown = false;
};
