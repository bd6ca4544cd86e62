/*
 * Moves the mailbox details between three line edits, the member strings and the e-mail gateway
 * configuration. LoadSettings fills both members and edits from the configuration. On saving,
 * ReadAndCheck copies the edits into the members and StoreSettings writes the members out, so the
 * check has to run before the store. The connection test and the status query use the gateway
 * connection instead of the configuration.
 */
#include "wizard/CSettingsCtrl_EmailOutgoingPOP3.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/CEmailGatewayConnection.h"
#include "console/EmailSettingsRules.h"
#include "emailgw/config/CEmailGWConfiguration.h"
#include "foundation/util/StringUtils.h"
#include "platform/ui/DialogLayout.h"

using platform::ui::ControlKind;

void CSettingsCtrl_EmailOutgoingPOP3::BuildControls(QWidget* window) {
  auto* layout = new QVBoxLayout(window);
  auto* intro = new QLabel(
      QStringLiteral("Please enter details of the POP3 mailbox for outgoing SMS messages:"),
      window);
  intro->setWordWrap(true);
  layout->addWidget(intro);
  platform::ui::AddGroup(window, layout, QString(),
                         {{"POP3 Server", kIdServer, ControlKind::Edit},
                          {"Username", kIdUsername, ControlKind::Edit},
                          {"Password", kIdPassword, ControlKind::PasswordEdit}});
  platform::ui::AddButtonRow(window, layout, {{kIdTest, "Test POP3 Settings"}}, true);
  // Named after kIdStatus, the id that StatusId reports, so the edit can be found by number
  // although it stays hidden.
  auto* status = new QLineEdit(window);
  status->setObjectName(QString::number(kIdStatus));
  status->setReadOnly(true);
  status->hide();
  auto* note = new QLabel(
      QStringLiteral("To send an SMS message, send an Email to this mailbox, placing the mobile "
                     "number in the Subject line. The body of the email will be sent in the text "
                     "message."),
      window);
  note->setWordWrap(true);
  layout->addWidget(note);
  layout->addStretch();
  // QLineEdit emits textEdited for the user's typing but not for setText, so filling an edit
  // through setText does not count as a change.
  for (int id : {kIdServer, kIdUsername, kIdPassword}) {
    QObject::connect(Edit(id), &QLineEdit::textEdited, window, [this] { SetModified(); });
  }
  QObject::connect(platform::ui::FindControl<QPushButton>(window, kIdTest), &QPushButton::clicked,
                   window, [this] { OnTestPOP3(); });
}

void CSettingsCtrl_EmailOutgoingPOP3::LoadSettings() {
  GuardedCall("CSettingsCtrl_EmailOutgoingPOP3::LoadSettings", [this] {
    CEmailGWConfiguration& c = Configuration();
    m_server = c.GetPop3Server();
    m_username = c.GetPop3Username();
    m_password = c.GetPop3Password();
    SetText(kIdServer, m_server);
    SetText(kIdUsername, m_username);
    SetText(kIdPassword, m_password);
  });
}

std::string CSettingsCtrl_EmailOutgoingPOP3::ReadAndCheck() {
  m_server = Text(kIdServer);
  m_username = Text(kIdUsername);
  m_password = Text(kIdPassword);
  // An empty result means no problem. Only the server is required: one made of spaces is refused,
  // while an empty user name or password passes.
  return TrimString(m_server).empty() ? "Please enter the POP3 Server address" : "";
}

void CSettingsCtrl_EmailOutgoingPOP3::StoreSettings() {
  // Blanks are taken out of the server name only at this point; user name and password are stored
  // as they were read.
  m_server = RemoveBlanks(m_server);
  CEmailGWConfiguration& c = Configuration();
  c.SetPop3Server(m_server);
  c.SetPop3Username(m_username);
  c.SetPop3Password(m_password);
  // Both switches go off so that the number comes from the subject, as the note on the page tells
  // the user. The SMTP listener control sets the first one to true, so the control saved last
  // decides the routing.
  c.SetOutgoingExtractNumberFromToAddr(false);
  c.SetOutgoingFixedNumberRouting(false);
}

void CSettingsCtrl_EmailOutgoingPOP3::OnTestPOP3() {
  RunTest("CSettingsCtrl_EmailOutgoingPOP3::OnTestPOP3",
          [](CEmailGatewayConnection& gateway) { return gateway.TestPOP3Connection(); });
}

CSettingsCtrl::StatusQuery CSettingsCtrl_EmailOutgoingPOP3::StatusText() const {
  return &CEmailGatewayConnection::OutgoingProcessorStatus;
}
