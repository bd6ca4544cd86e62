#pragma once
// After the start: a test of the configuration, shows once a second the configured slots'
// status and the queued message counts, and purges both queues on request. A failing status
// pass shows its error once, and again only after a pass has succeeded.
//
// The test: where the separate test program VelumoTest is installed (beside the programs, in
// the installed path), the button launches it. Where it is not, the page sends a test message
// itself to a number the user types, through the client library (the queue table or the
// engine, as the configuration says, as velumo-send does), and shows the outcome below,
// following the job's status on the page's timer; with receiving only, the button is disabled
// and the page says how to test. The mode is settled each time the page becomes active.
//
// The page never waits on the server on the window's thread: each tick asks from a worker
// (BackgroundPoll), one pass at a time (a tick during a pass is skipped), on a server connection
// and a client of the poll's own, and shows the answer when it comes; an answer that comes after
// the page was left is dropped. Until a visit's first answer both texts are empty and Purge is
// enabled, as when the page is first built. The send and the purge are button presses and run on the
// window's thread, on the page's other connection and client.

#include <QTimer>
#include <memory>

#include "client/CVelumoServerConnection.h"
#include "platform/ui/BackgroundPoll.h"
#include "wizard/CVelumoWizardPropPage.h"

class CVelumoClientCore;
struct TestPagePass;

class CVelumoTestPropPage : public CVelumoWizardPropPage {
 public:
  static constexpr int kLaunch = 1031;
  static constexpr int kTestNumber = 1032;
  static constexpr int kTransportText = 1028;
  static constexpr int kQueueText = 1029;
  static constexpr int kPurge = 1038;
  static constexpr int kFooter = 1025;
  static constexpr const char* kTestProgram = "VelumoTest";
  static constexpr const char* kTestText = "Test message from the Velumo Setup Wizard";

  explicit CVelumoTestPropPage(WizardSettings& model);
  ~CVelumoTestPropPage() override;

  void BuildPage() override;
  void OnSetActive() override;
  bool OnKillActive() override;
  // Starts a pass (the test message's status, the slots and the queue counts); returns at once.
  void UpdateStatus();
  bool IsPolling() const { return m_poll.InFlight(); }
  void OnPurgeQueues();
  void OnLaunchTest();
  void SetTimerPeriod(int milliseconds) { m_timer.setInterval(milliseconds); }
  bool IsTimerActive() const { return m_timer.isActive(); }
  // Whether the page sends the test message itself (no test program installed).
  bool SendsTestMessage() const { return m_sendsItself; }

  // What the passes use, one pass at a time, on the pass's worker: a server connection and the
  // client that reads the test message's status.
  struct PollPeers;

 private:
  void ShowTestMode();
  void SendTestMessage();
  void ShowPass(const TestPagePass& pass);
  void FollowTestMessage(const TestPagePass& pass);
  void ShowFooter(const QString& text);

  CVelumoServerConnection m_connection;  // the purge
  std::shared_ptr<PollPeers> m_pollPeers;
  QTimer m_timer;
  bool m_errorShown = false;
  bool m_sendsItself = false;
  std::unique_ptr<CVelumoClientCore> m_client;
  int32_t m_testJob = 0;  // the test message being followed; 0: none
  QString m_testNumber;
  // Changes on entering and on leaving: a pass's answer shows only within the visit it began in.
  int m_visit = 0;
  platform::ui::BackgroundPoll m_poll;
};
