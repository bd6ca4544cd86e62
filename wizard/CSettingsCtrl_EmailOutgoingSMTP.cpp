/*
 * Carries the listening port as text in m_port and turns it into a number only to store or compare
 * it. ReadAndCheck reads the edit and lets ListeningPortProblem judge it; StoreSettings and
 * AfterSave parse the same text again, so both build on that check. After a save on port 25 a
 * running Microsoft SMTP service is looked for, and the user is asked before it is stopped.
 */
#include "wizard/CSettingsCtrl_EmailOutgoingSMTP.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "console/CIISUtils.h"
#include "console/ConsoleErrors.h"
#include "console/EmailSettingsRules.h"
#include "emailgw/config/CEmailGWConfiguration.h"
#include "foundation/util/StringUtils.h"
#include "platform/ui/DialogLayout.h"
#include "platform/ui/MessageBoxes.h"
#include "wizard/CVelumoWizardPropPage.h"

using platform::ui::ControlKind;
using platform::ui::FindControl;

void CSettingsCtrl_EmailOutgoingSMTP::BuildControls(QWidget* window) {
  auto* layout = new QVBoxLayout(window);
  auto* intro =
      new QLabel(QStringLiteral("Please enter settings for the Velumo SMTP Server:"), window);
  intro->setWordWrap(true);
  layout->addWidget(intro);
  platform::ui::AddGroup(window, layout, QString(),
                         {{"SMTP Port", kIdPort, ControlKind::Edit, "( Default = 25 )"}});
  auto* server = new QLabel(
      QStringLiteral(
          "Velumo will run as an SMTP server receiving emails over the intranet/internet. "),
      window);
  server->setWordWrap(true);
  layout->addWidget(server);
  auto* note = new QLabel(
      QStringLiteral(
          "To send an SMS message, send an email to this server (placing the mobile number "
          "in the To Address) e.g. <phonenumber>@<computername>"),
      window);
  // The object name lets LoadSettings find this label again and fill in the computer name.
  note->setObjectName(QString::number(kIdNote));
  note->setWordWrap(true);
  layout->addWidget(note);
  layout->addStretch();
  QObject::connect(Edit(kIdPort), &QLineEdit::textEdited, window, [this] { SetModified(); });
}

void CSettingsCtrl_EmailOutgoingSMTP::LoadSettings() {
  GuardedCall("CSettingsCtrl_EmailOutgoingSMTP::LoadSettings", [this] {
    m_port = std::to_string(Configuration().GetOutgoingSMTPListeningPort());
    SetText(kIdPort, m_port);
    std::string computer;
    // Without a name the placeholder is replaced by nothing, and the example address ends after
    // the "@".
    if (!GetLocalComputerName(computer)) computer.clear();
    auto* note = FindControl<QLabel>(Window(), kIdNote);
    // Works on the label's current text, so the first load uses up the placeholder; a later load
    // finds none and leaves the text alone.
    note->setText(
        note->text().replace(QStringLiteral("<computername>"), QString::fromStdString(computer)));
  });
}

std::string CSettingsCtrl_EmailOutgoingSMTP::ReadAndCheck() {
  m_port = Text(kIdPort);
  return ListeningPortProblem(m_port);
}

void CSettingsCtrl_EmailOutgoingSMTP::StoreSettings() {
  int port = 0;
  // The parse result is not tested here, which relies on ReadAndCheck having accepted m_port.
  ReadPortText(m_port, port);
  CEmailGWConfiguration& c = Configuration();
  c.SetOutgoingSMTPListeningPort(port);
  c.SetOutgoingExtractNumberFromToAddr(true);
  c.SetOutgoingFixedNumberRouting(false);
}

void CSettingsCtrl_EmailOutgoingSMTP::AfterSave() {
  int port = 0;
  // Port 25 is the standard SMTP port, where another mail server would collide with the listener;
  // a port such as 2525 skips the question.
  if (ReadPortText(m_port, port) && port == 25) CheckSMTPVirtualServer();
}

void CSettingsCtrl_EmailOutgoingSMTP::CheckSMTPVirtualServer() {
  // The service query and the stop can both throw. Such an error is logged and goes no further, so
  // it cannot fail a save whose settings are already stored.
  try {
    CIISUtils iis;
    if (!iis.IsSMTPServiceRunning()) return;
    if (platform::ui::AskYesNo(Window(),
                               "The Microsoft SMTP Server is currently running on this server.\n"
                               "This could prevent the Velumo starting its own SMTP Server.\n\n"
                               "Is it OK to stop the Microsoft SMTP Server?",
                               CVelumoWizardPropPage::kCaption))
      iis.StopSMTPService();
  } catch (...) {
    LogCurrentError("CSettingsCtrl_EmailOutgoingSMTP::CheckSMTPVirtualServer");
  }
}
