#include "wizard/CVelumoStartupPropPage.h"

#include <QGroupBox>
#include <QLabel>
#include <QStyle>

#include "console/ConsoleErrors.h"
#include "platform/ui/WizardSheet.h"
#include "wizard/CVelumoConfigHelper.h"
#include "wizard/WizardErrors.h"

using platform::ui::WizardSheet;

CVelumoStartupPropPage::CVelumoStartupPropPage(WizardSettings& model)
    : CVelumoWizardPropPage(model) {
  m_connection.SetCallTimeout(kWizardCallTimeoutMs);
  m_timer.setInterval(1000);
  QObject::connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
}

void CVelumoStartupPropPage::BuildPage() {
  AddTitle(QStringLiteral("Start-up Velumo"));
  AddText(0, QStringLiteral("Please wait while Velumo is restarted with you new settings....."), 23,
          65, 225, 16, true);
  auto* icon = new QLabel(this);
  Place(icon, kIcon, 75, 87, 20, 20);
  AddText(kStatusText, QString(), 103, 92, 165, 22);
  auto* group = new QGroupBox(QStringLiteral("Transport Status"), this);
  Place(group, 0, 38, 118, 198, 57);
  group->lower();
  AddText(kTransportText, QString(), 44, 132, 188, 40);
  AddText(kSuccessText, QStringLiteral("Velumo has successfully started, click 'Next' to continue"),
          19, 185, 235, 8, true)
      ->hide();
  AddText(
      kFailureText,
      QStringLiteral("Velumo has failed to start properly, click 'Back' to correct configuration"),
      7, 185, 261, 8, true)
      ->hide();
  SetUsagePicture();
}

void CVelumoStartupPropPage::OnSetActive() {
  // A failing write is shown; the page still shows the server's state and Back stays possible.
  Guarded("CVelumoStartupPropPage::OnSetActive",
          [this] { CVelumoConfigHelper().ApplyTransportSelection(Model()); });
  UpdateStatus();
  m_restartPending = true;
  m_timer.start();
}

void CVelumoStartupPropPage::OnTimer() {
  try {
    if (m_restartPending && m_connection.GetStatus() == esStopped) m_connection.StartServer();
    m_startErrorShown = false;
  } catch (...) {
    if (!m_startErrorShown) {
      m_startErrorShown = true;
      ShowCurrentError("CVelumoStartupPropPage::OnTimer");
    }
  }
  UpdateStatus();
}

void CVelumoStartupPropPage::UpdateStatus() {
  Guarded("CVelumoStartupPropPage::UpdateStatus", [this] {
    m_status.Update(Model());
    m_icon = m_status.stateClass == 0   ? kIconStopped
             : m_status.stateClass == 1 ? kIconRunning
                                        : kIconInProgress;
    const QStyle::StandardPixmap pixmap = m_icon == kIconRunning   ? QStyle::SP_DialogApplyButton
                                          : m_icon == kIconStopped ? QStyle::SP_MessageBoxCritical
                                                                   : QStyle::SP_BrowserReload;
    findChild<QLabel*>(QString::number(kIcon))
        ->setPixmap(style()->standardIcon(pixmap).pixmap(32, 32));
    findChild<QLabel*>(QString::number(kStatusText))
        ->setText(QStringLiteral("Status:  ") + QString::fromStdString(m_status.serverText));
    QString transports;
    if (!m_status.outgoingTransportText.empty()) {
      transports +=
          "Outgoing Transport Status:   " + QString::fromStdString(m_status.outgoingTransportText) +
          "\n\n";
    }
    if (!m_status.incomingTransportText.empty()) {
      transports +=
          "Incoming Transport Status:   " + QString::fromStdString(m_status.incomingTransportText);
    }
    findChild<QLabel*>(QString::number(kTransportText))->setText(transports);
    findChild<QLabel*>(QString::number(kSuccessText))->setVisible(m_status.allRunning);
    findChild<QLabel*>(QString::number(kFailureText))
        ->setVisible(!m_status.allRunning && m_status.transportFailed);
    if (Sheet())
      Sheet()->SetWizardButtons(m_status.allRunning ? WizardSheet::kBack | WizardSheet::kNext
                                                    : WizardSheet::kBack);
  });
}

bool CVelumoStartupPropPage::OnKillActive() {
  m_timer.stop();
  if (Sheet()) Sheet()->SetWizardButtons(WizardSheet::kBack | WizardSheet::kNext);
  return true;
}

int CVelumoStartupPropPage::OnWizardBack() {
  Guarded("CVelumoStartupPropPage::OnWizardBack", [this] {
    if (m_connection.IsServiceRunning()) m_connection.StopServer();
  });
  m_restartPending = false;
  return 0;
}
