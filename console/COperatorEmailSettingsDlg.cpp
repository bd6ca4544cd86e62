/*
 * Collects the mail server, account and addresses for the operator's alert e-mails and can try
 * them out through the e-mail gateway. The caller fills the dialog with SetValues and reads it
 * with GetValues, and both go straight to the controls, with no copy kept in between. OK just
 * closes the dialog, so keeping the values is up to the caller. The gateway is held by reference
 * and must outlive the dialog.
 */
#include "console/COperatorEmailSettingsDlg.h"

#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/CEmailGatewayConnection.h"
#include "console/ConsoleErrors.h"
#include "console/ConsoleStrings.h"
#include "platform/ui/DialogLayout.h"
#include "platform/ui/MessageBoxes.h"

using platform::ui::ControlKind;
using platform::ui::FindControl;

COperatorEmailSettingsDlg::COperatorEmailSettingsDlg(QWidget* owner,
                                                     CEmailGatewayConnection& gateway)
    : QDialog(owner), m_gateway(gateway) {
  setWindowTitle(QStringLiteral("Operator Email Settings"));
  auto* layout = new QVBoxLayout(this);
  // Each entry gives a caption, the id under which the control is found later, and the kind of
  // control. SetValues and GetValues depend on these ids, and they look up all but the test button
  // as QLineEdit.
  platform::ui::AddGroup(this, layout, QStringLiteral("SMTP Server"),
                         {{"SMTP Server:", kIdSmtpServer, ControlKind::Edit},
                          {"Username:", kIdUsername, ControlKind::Edit},
                          {"Password:", kIdPassword, ControlKind::PasswordEdit},
                          {"Port:", kIdPort, ControlKind::DigitsEdit}});
  platform::ui::AddGroup(this, layout, QStringLiteral("Email Settings"),
                         {{"To Address:", kIdToAddress, ControlKind::Edit},
                          {"From Address:", kIdFromAddress, ControlKind::Edit}});
  platform::ui::AddGroup(this, layout, QStringLiteral("Test Settings"),
                         {{nullptr, kIdTest, ControlKind::PushButton,
                           "Use this button to test settings before continuing", "Test Settings"}});
  platform::ui::AddOkCancel(this, layout);
  FindControl<QLineEdit>(this, kIdSmtpServer)->setMinimumWidth(260);
  // The lookup works only once the groups above have been added.
  connect(FindControl<QPushButton>(this, kIdTest), &QPushButton::clicked, this,
          [this] { OnTestSettings(); });
}

void COperatorEmailSettingsDlg::SetValues(const Values& values) {
  FindControl<QLineEdit>(this, kIdSmtpServer)->setText(QString::fromStdString(values.smtpServer));
  FindControl<QLineEdit>(this, kIdPort)->setText(QString::number(values.port));
  FindControl<QLineEdit>(this, kIdUsername)->setText(QString::fromStdString(values.username));
  FindControl<QLineEdit>(this, kIdPassword)->setText(QString::fromStdString(values.password));
  FindControl<QLineEdit>(this, kIdToAddress)->setText(QString::fromStdString(values.toAddress));
  FindControl<QLineEdit>(this, kIdFromAddress)->setText(QString::fromStdString(values.fromAddress));
}

// The list fills Values by position, so its order must match the members of the struct. Most are
// strings, and a swap of two of them, such as the To and From addresses, would still compile.
COperatorEmailSettingsDlg::Values COperatorEmailSettingsDlg::GetValues() const {
  auto text = [this](int id) { return FindControl<QLineEdit>(this, id)->text().toStdString(); };
  return {text(kIdSmtpServer),
          platform::ui::ReadSignedNumber(FindControl<QLineEdit>(this, kIdPort)->text()),
          text(kIdUsername),
          text(kIdPassword),
          text(kIdToAddress),
          text(kIdFromAddress)};
}

// Tests what is in the fields at this moment, so the user can try new settings before pressing OK.
void COperatorEmailSettingsDlg::OnTestSettings() {
  const Values v = GetValues();
  try {
    // The call takes the From address before the To address, the reverse of their order in Values.
    const std::string answer = m_gateway.TestEmailSettings(v.smtpServer, v.port, v.username,
                                                           v.password, v.fromAddress, v.toAddress);
    // The gateway's answer is shown as it comes, whatever it says; an exception goes to the error
    // box below instead. In both cases the dialog stays open with its values unchanged.
    platform::ui::ShowMessage(this, answer, kConsoleTitle);
  } catch (...) {
    ShowCurrentError("");
  }
}
