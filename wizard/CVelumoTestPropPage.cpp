#include "wizard/CVelumoTestPropPage.h"

#include <QGroupBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>

#include "console/ConsoleErrors.h"
#include "engine/client/SMSEngineProxy.h"
#include "platform/ui/MessageBoxes.h"
#include "wizard/WizardErrors.h"

CVelumoTestPropPage::CVelumoTestPropPage(WizardSettings& model) : CVelumoWizardPropPage(model) {
  m_connection.SetCallTimeout(kWizardCallTimeoutMs);
  m_timer.setInterval(1000);
  QObject::connect(&m_timer, &QTimer::timeout, this, [this] { UpdateStatus(); });
}

void CVelumoTestPropPage::BuildPage() {
  AddTitle(QStringLiteral("Test Velumo configuration"));
  AddText(1023, ReplaceTags(QStringLiteral("You have now completed the initial configuration. At this stage you "
                                           "should test that you can [smsusage] messages using the Velumo Server")),
          20, 52, 240, 24);
  AddText(1024, ReplaceTags(QStringLiteral("Press the button below to launch Velumo Test. Using Velumo Test try "
                                           "to [smsusage] some SMS messages.")),
          20, 80, 240, 18);
  auto* launch = new QPushButton(QStringLiteral("Launch Velumo Test"), this);
  Place(launch, kLaunch, 90, 101, 95, 14);
  auto* transports = new QGroupBox(QStringLiteral("Transport Status"), this);
  Place(transports, 0, 20, 119, 150, 48);
  AddText(kTransportText, QString(), 26, 130, 140, 34);
  auto* queues = new QGroupBox(QStringLiteral("Queued Messages"), this);
  Place(queues, 0, 175, 119, 85, 48);
  AddText(kQueueText, QString(), 181, 130, 75, 20);
  auto* purge = new QPushButton(QStringLiteral("Purge\nQueues"), this);
  Place(purge, kPurge, 195, 148, 45, 17);
  transports->lower();
  queues->lower();
  AddText(1025, QStringLiteral("Close Velumo Test when you have finished testing and press Next to continue."),
          20, 172, 240, 18);
  connect(launch, &QPushButton::clicked, this, [this] { OnLaunchTest(); });
  connect(purge, &QPushButton::clicked, this, [this] { OnPurgeQueues(); });
  SetUsagePicture();
}

void CVelumoTestPropPage::OnSetActive() { m_timer.start(); }

bool CVelumoTestPropPage::OnKillActive() {
  m_timer.stop();
  return true;
}

void CVelumoTestPropPage::UpdateStatus() {
  if (!IsBuilt()) return;
  try {
    m_status.Update(Model());
    QString transports;
    if (!m_status.outgoingTransportText.empty()) {
      transports += "Outgoing: " + QString::fromStdString(m_status.outgoingTransportText) + "\n";
    }
    if (!m_status.incomingTransportText.empty()) {
      transports += "Incoming: " + QString::fromStdString(m_status.incomingTransportText);
    }
    m_status.UpdateQueueCounts(Model());
    QString queues;
    if (!m_status.outgoingCountText.empty()) {
      queues += "Outgoing: " + QString::fromStdString(m_status.outgoingCountText) + "\n";
    }
    if (!m_status.incomingCountText.empty()) {
      queues += "Incoming: " + QString::fromStdString(m_status.incomingCountText);
    }
    findChild<QPushButton*>(QString::number(kPurge))
        ->setEnabled(m_status.outgoingCount > 0 || m_status.incomingCount != 0);
    findChild<QLabel*>(QString::number(kTransportText))->setText(transports);
    findChild<QLabel*>(QString::number(kQueueText))->setText(queues);
    m_errorShown = false;
  } catch (...) {
    if (!m_errorShown) {
      m_errorShown = true;
      ShowCurrentError("CVelumoTestPropPage::UpdateStatus");
    }
  }
}

void CVelumoTestPropPage::OnLaunchTest() {
  // The test program is not ours; when it cannot be started nothing is shown.
  QProcess::startDetached(QString::fromStdString(Model().GetInstalledPath() + "/" + kTestProgram), {});
}

void CVelumoTestPropPage::OnPurgeQueues() {
  if (!platform::ui::AskYesNo(this, "Are you sure you want to purge Outgoing and Incoming message queues?",
                              kCaption)) {
    return;
  }
  Guarded("CVelumoTestPropPage::OnPurgeQueues", [this] {
    std::shared_ptr<engine::SMSEngineProxy> engine = m_connection.GetServer();
    if (!engine) return;
    Check(engine->PurgeOutgoungMsgQueue());
    Check(engine->PurgeIncomingMsgQueue());
  });
}
