#include "wizard/CVelumoStartupPropPage.h"

#include <atomic>
#include <exception>

#include <QGroupBox>
#include <QLabel>
#include <QStyle>

#include "platform/ui/WizardSheet.h"
#include "console/ConsoleErrors.h"
#include "wizard/CServerStatus.h"
#include "wizard/CVelumoConfigHelper.h"
#include "wizard/WizardErrors.h"

using platform::ui::WizardSheet;

// What one pass did and learnt, on the pass's worker.
struct StartupPass {
  bool startTried = false;  // a tick's pass: the start step ran
  std::exception_ptr startFailure;
  CServerStatus status;
  std::exception_ptr statusFailure;
};

namespace {

// `restartPending` is null for a pass that only reads the status.
StartupPass AskStartup(CVelumoServerConnection& server, const std::atomic<bool>* restartPending,
                       int outSlot, int inSlot) {
  StartupPass pass;
  if (restartPending) {
    pass.startTried = true;
    try {
      if (*restartPending && server.GetStatus() == esStopped) {
        server.StartServer();
        // Back withdrew the restart meanwhile, and its stop may have come before this start.
        if (!*restartPending) server.StopServer();
      }
    } catch (...) {
      pass.startFailure = std::current_exception();
    }
  }
  try {
    pass.status.Update(server, outSlot, inSlot);
  } catch (...) {
    pass.statusFailure = std::current_exception();
  }
  return pass;
}

}  // namespace

CVelumoStartupPropPage::CVelumoStartupPropPage(WizardSettings& model)
    : CVelumoWizardPropPage(model), m_restartPending(std::make_shared<std::atomic<bool>>(false)) {
  m_connection.SetCallTimeout(kWizardCallTimeoutMs);
  m_timer.setInterval(1000);
  QObject::connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
}

CVelumoStartupPropPage::~CVelumoStartupPropPage() = default;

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
  ++m_visit;
  ++m_passesShown;
  m_shownFailures.clear();
  ShowWaiting();
  UpdateStatus();
  *m_restartPending = true;
  m_timer.start();
}

void CVelumoStartupPropPage::OnTimer() { StartPass(true); }

void CVelumoStartupPropPage::UpdateStatus() { StartPass(false); }

void CVelumoStartupPropPage::StartPass(bool mayStart) {
  if (!IsBuilt()) return;
  if (!m_pollServer) {
    m_pollServer = std::make_shared<CVelumoServerConnection>();
    m_pollServer->SetCallTimeout(kWizardCallTimeoutMs);
  }
  std::shared_ptr<CVelumoServerConnection> server = m_pollServer;
  std::shared_ptr<std::atomic<bool>> restart = mayStart ? m_restartPending : nullptr;
  const int out = Model().TransportSlotForDirection(WizardSettings::kSend);
  const int in = Model().TransportSlotForDirection(WizardSettings::kReceive);
  const int visit = m_visit;
  m_poll.Start<StartupPass>(
      [server, restart, out, in] { return AskStartup(*server, restart.get(), out, in); },
      [this, visit](const StartupPass& pass) {
        if (visit == m_visit) ShowPass(pass);
      });
}

void CVelumoStartupPropPage::ShowPass(const StartupPass& pass) {
  // An error box serves events while it is open: a later pass may show what holds now, and
  // this one, older, then shows nothing more.
  const int shown = ++m_passesShown;
  const auto superseded = [this, shown] { return shown != m_passesShown; };
  if (pass.startFailure) ShowFailureOnce(pass.startFailure, "CVelumoStartupPropPage::OnTimer");
  if (superseded()) return;
  if (pass.statusFailure) {
    ShowFailureOnce(pass.statusFailure, "CVelumoStartupPropPage::UpdateStatus");
    if (superseded()) return;
    ShowUnreachable(pass.statusFailure);
    return;
  }
  if (!pass.startFailure) m_shownFailures.clear();
  ShowStatus(pass.status);
}

// A tick's start and its status often fail for one reason, and every tick again: one box for
// each reason until a pass succeeds.
void CVelumoStartupPropPage::ShowFailureOnce(const std::exception_ptr& failure,
                                             const std::string& function) {
  if (!m_shownFailures.insert(ErrorBoxMessage(failure)).second) return;
  ShowFailure(failure, function);
}

// The server's state cannot be read: the page says why, and what to do, for as long as that
// lasts.
void CVelumoStartupPropPage::ShowUnreachable(const std::exception_ptr& failure) {
  const std::string message = ErrorBoxMessage(failure);
  const std::string reason = message.substr(0, message.find("\n\n"));
  ShowIcon(kIconStopped);
  findChild<QLabel*>(QString::number(kStatusText))
      ->setText(QStringLiteral("Status:  ") + QString::fromStdString(reason));
  findChild<QLabel*>(QString::number(kTransportText))
      ->setText(QString::fromStdString(ServerProblemAdvice(reason)));
  findChild<QLabel*>(QString::number(kSuccessText))->hide();
  findChild<QLabel*>(QString::number(kFailureText))->hide();
  if (Sheet()) Sheet()->SetWizardButtons(WizardSheet::kBack);
}

void CVelumoStartupPropPage::ShowIcon(int icon) {
  m_icon = icon;
  const QStyle::StandardPixmap pixmap = icon == kIconRunning   ? QStyle::SP_DialogApplyButton
                                        : icon == kIconStopped ? QStyle::SP_MessageBoxCritical
                                                               : QStyle::SP_BrowserReload;
  findChild<QLabel*>(QString::number(kIcon))
      ->setPixmap(style()->standardIcon(pixmap).pixmap(32, 32));
}

// Nothing known yet in this visit: no earlier visit's state, and no Next.
void CVelumoStartupPropPage::ShowWaiting() {
  ShowIcon(kIconInProgress);
  findChild<QLabel*>(QString::number(kStatusText))->setText(QStringLiteral("Status:  ..."));
  findChild<QLabel*>(QString::number(kTransportText))->clear();
  findChild<QLabel*>(QString::number(kSuccessText))->hide();
  findChild<QLabel*>(QString::number(kFailureText))->hide();
  if (Sheet()) Sheet()->SetWizardButtons(WizardSheet::kBack);
}

void CVelumoStartupPropPage::ShowStatus(const CServerStatus& status) {
  ShowIcon(status.stateClass == 0   ? kIconStopped
           : status.stateClass == 1 ? kIconRunning
                                    : kIconInProgress);
  findChild<QLabel*>(QString::number(kStatusText))
      ->setText(QStringLiteral("Status:  ") + QString::fromStdString(status.serverText));
  QString transports;
  if (!status.outgoingTransportText.empty()) {
    transports +=
        "Outgoing Transport Status:   " + QString::fromStdString(status.outgoingTransportText) +
        "\n\n";
  }
  if (!status.incomingTransportText.empty()) {
    transports +=
        "Incoming Transport Status:   " + QString::fromStdString(status.incomingTransportText);
  }
  findChild<QLabel*>(QString::number(kTransportText))->setText(transports);
  findChild<QLabel*>(QString::number(kSuccessText))->setVisible(status.allRunning);
  findChild<QLabel*>(QString::number(kFailureText))
      ->setVisible(!status.allRunning && status.transportFailed);
  if (Sheet())
    Sheet()->SetWizardButtons(status.allRunning ? WizardSheet::kBack | WizardSheet::kNext
                                                : WizardSheet::kBack);
}

bool CVelumoStartupPropPage::OnKillActive() {
  ++m_visit;
  ++m_passesShown;
  m_timer.stop();
  if (Sheet()) Sheet()->SetWizardButtons(WizardSheet::kBack | WizardSheet::kNext);
  return true;
}

int CVelumoStartupPropPage::OnWizardBack() {
  *m_restartPending = false;  // a pass that starts the server after this stops it again
  Guarded("CVelumoStartupPropPage::OnWizardBack", [this] {
    if (m_connection.IsServiceRunning()) m_connection.StopServer();
  });
  return 0;
}
