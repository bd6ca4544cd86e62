#include "wizard/CSettingsCtrl_EmailIncomingSMTP.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/CEmailGatewayConnection.h"
#include "console/CSMTPSecurityDlg.h"
#include "console/EmailSettingsRules.h"
#include "emailgw/config/CEmailGWConfiguration.h"
#include "platform/ui/DialogLayout.h"

using platform::ui::ControlKind;
using platform::ui::FindControl;

void CSettingsCtrl_EmailIncomingSMTP::BuildControls(QWidget* window) {
  auto* layout = new QVBoxLayout(window);
  auto* intro = new QLabel(
      QStringLiteral("Please enter settings that Velumo will use to send emails:"), window);
  intro->setWordWrap(true);
  layout->addWidget(intro);
  platform::ui::AddGroup(window, layout, QString(),
                         {{"SMTP Server", kIdSmtpServer, ControlKind::Edit},
                          {"To Address", kIdToAddress, ControlKind::Edit},
                          {"From Address", kIdFromAddress, ControlKind::Edit}});
  platform::ui::AddButtonRow(window, layout,
                             {{kIdSecurity, "Security"}, {kIdTest, "Test SMTP Settings"}}, true);
  auto* status = new QLineEdit(window);
  status->setObjectName(QString::number(kIdStatus));
  status->setReadOnly(true);
  status->hide();
  auto* note =
      new QLabel(QStringLiteral("To Address: The default destination for incoming SMS messages.\n"
                                "From Address: Any from address that you SMTP server will accept."),
                 window);
  note->setWordWrap(true);
  layout->addWidget(note);
  layout->addStretch();
  for (int id : {kIdFromAddress, kIdSmtpServer, kIdToAddress}) {
    QObject::connect(Edit(id), &QLineEdit::textEdited, window, [this] { SetModified(); });
  }
  QObject::connect(FindControl<QPushButton>(window, kIdTest), &QPushButton::clicked, window,
                   [this] { OnTestSMTP(); });
  QObject::connect(FindControl<QPushButton>(window, kIdSecurity), &QPushButton::clicked, window,
                   [this] { OnSecurity(); });
}

void CSettingsCtrl_EmailIncomingSMTP::ReadControls() {
  m_from = Text(kIdFromAddress);
  m_server = Text(kIdSmtpServer);
  m_to = Text(kIdToAddress);
}

void CSettingsCtrl_EmailIncomingSMTP::LoadSettings() {
  GuardedCall("CSettingsCtrl_EmailIncomingSMTP::LoadSettings", [this] {
    CEmailGWConfiguration& c = Configuration();
    m_from = c.GetEmailAddr();
    m_server = c.GetSmtpServer();
    m_to = c.GetIncomingToAddr();
    m_username = c.GetSmtpUsername();
    m_password = c.GetSmtpPassword();
    SetText(kIdFromAddress, m_from);
    SetText(kIdSmtpServer, m_server);
    SetText(kIdToAddress, m_to);
  });
}

std::string CSettingsCtrl_EmailIncomingSMTP::ReadAndCheck() {
  ReadControls();
  return SmtpSettingsProblem(m_server, m_to, m_from);
}

void CSettingsCtrl_EmailIncomingSMTP::StoreSettings() {
  m_from = RemoveBlanks(m_from);
  m_server = RemoveBlanks(m_server);
  m_to = RemoveBlanks(m_to);
  CEmailGWConfiguration& c = Configuration();
  c.SetEmailAddr(m_from);
  c.SetSmtpServer(m_server);
  c.SetIncomingToAddr(m_to);
  c.SetSmtpUsername(m_username);
  c.SetSmtpPassword(m_password);
}

void CSettingsCtrl_EmailIncomingSMTP::OnTestSMTP() {
  RunTest("CSettingsCtrl_EmailIncomingSMTP::OnTestSMTP",
          [](CEmailGatewayConnection& gateway) { return gateway.TestSMTPConnection(); });
}

void CSettingsCtrl_EmailIncomingSMTP::OnSecurity() {
  ReadControls();
  CSMTPSecurityDlg dialog(Window());
  dialog.SetCredentials(m_username, m_password);
  if (dialog.exec() != QDialog::Accepted) return;
  m_username = dialog.Username();
  m_password = dialog.Password();
  SetModified();
}

CSettingsCtrl::StatusQuery CSettingsCtrl_EmailIncomingSMTP::StatusText() const {
  return &CEmailGatewayConnection::IncommingProcessorStatus;
}
