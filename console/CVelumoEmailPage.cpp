/*
 * Moves the page's values between three places: the widgets, the member copies and the stored
 * configuration. BuildControls must run first, since BuildPage looks the widgets up by id, and the
 * sheet must be set before BuildPage asks it for read-only mode. LoadValues and FillControls carry
 * values from the store to the widgets; ReadControls and ApplyValues carry them back, with
 * ValidateSettings judging the members in between. After a save the gateway is asked to reload.
 * Apart from that path, a timer polls the gateway's two states on a worker and writes them into
 * the status boxes.
 */
#include "console/CVelumoEmailPage.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include <tuple>

#include "console/CEmailGatewayAdvancedOptionsPropSheet.h"
#include "console/CEmailTemplatesDlg.h"
#include "console/CSMSMessageFormatDlg.h"
#include "console/CSMTPSecurityDlg.h"
#include "console/CVelumoPropSheet.h"
#include "console/ConsoleErrors.h"
#include "console/ConsoleStrings.h"
#include "console/EmailSettingsRules.h"
#include "platform/com/ComError.h"
#include "foundation/util/StringUtils.h"
#include "platform/ui/DialogLayout.h"
#include "platform/ui/MessageBoxes.h"

using platform::ui::FindControl;

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Shows or hides a control together with the label that names it.
void ShowRow(QWidget* page, int id, bool visible) {
  // A control that no label names as its buddy, such as the test button or the listener note, is
  // shown or hidden alone.
  QWidget* control = FindControl<QWidget>(page, id);
  control->setVisible(visible);
  for (QLabel* label : page->findChildren<QLabel*>()) {
    if (label->buddy() == control) label->setVisible(visible);
  }
}

void Complain(QWidget* owner, const std::string& text) {
  platform::ui::ShowMessage(owner, text, kConsoleTitle);
}

}  // namespace

CVelumoEmailPage::CVelumoEmailPage() : PropertyPage(QStringLiteral("Email")) {}

// Keeps a plain pointer and takes no ownership: the sheet must be set before BuildPage and stay
// alive while the timer and the buttons use it.
void CVelumoEmailPage::SetPropSheet(CVelumoPropSheet* sheet) { m_sheet = sheet; }

void CVelumoEmailPage::BuildControls() {
  auto* layout = new QVBoxLayout(this);
  BuildSwitches(layout);
  BuildEmailToSMSGroup(layout);
  BuildSMSToEmailGroup(layout);
  layout->addStretch();
}

void CVelumoEmailPage::BuildPage() {
  try {
    // A failed load is reported, and the page still comes up with what the members hold by then:
    // their defaults, or the values read before the failure.
    LoadValues();
  } catch (...) {
    ShowCurrentError("");
  }
  ShowListenerNote();
  // Filled before ConnectControls, because checking a radio button emits toggled, and a connected
  // handler would mark an untouched page as modified.
  FillControls();
  ShowProtocolControls();
  ConnectControls();
  if (m_sheet->IsReadOnly()) DisableControls();

  // The first tick comes one period after the start, so both status boxes stay empty for the first
  // 2.5 seconds.
  m_timer = new QTimer(this);
  m_timer->setInterval(kTimerPeriodMs);
  connect(m_timer, &QTimer::timeout, this, [this] { UpdateStatus(); });
  m_timer->start();
}

void CVelumoEmailPage::BuildSwitches(QVBoxLayout* layout) {
  auto* switches = new QHBoxLayout();
  for (auto [id, text] : {std::pair{kIdOutgoingEnabled, "Enable Email -> SMS"},
                          std::pair{kIdIncomingEnabled, "Enable SMS -> Email"}}) {
    auto* box = new QCheckBox(QString::fromUtf8(text), this);
    box->setObjectName(QString::number(id));
    switches->addWidget(box);
  }
  layout->addLayout(switches);
}

void CVelumoEmailPage::BuildEmailToSMSGroup(QVBoxLayout* layout) {
  auto* in = new QGroupBox(QStringLiteral("Email -> Velumo"), this);
  auto* grid = new QGridLayout(in);
  grid->addWidget(new QLabel(QStringLiteral("Protocol"), in), 0, 0);
  auto* protocol = new QHBoxLayout();
  for (auto [id, text] :
       {std::pair{kIdPop3, "POP3 (Mailbox Polling)"}, std::pair{kIdSmtp, "SMTP Server"}}) {
    auto* radio = new QRadioButton(QString::fromUtf8(text), in);
    radio->setObjectName(QString::number(id));
    protocol->addWidget(radio);
  }
  protocol->addStretch();
  grid->addLayout(protocol, 0, 1);
  // Next free row below the protocol line. The port does not advance it: POP3 server gets row 1,
  // the port row 1 too, the username row 2, the password row 3. Two pairs can share row 1 because
  // ShowProtocolControls hides one of them.
  int line = 1;
  for (auto [label, id, password] : {std::tuple{"POP3 Server", kIdPop3Server, false},
                                     std::tuple{"SMTP Port", kIdListeningPort, false},
                                     std::tuple{"Username", kIdPop3Username, false},
                                     std::tuple{"Password", kIdPop3Password, true}}) {
    auto* edit = new QLineEdit(in);
    edit->setObjectName(QString::number(id));
    if (password) edit->setEchoMode(QLineEdit::Password);
    auto* name = new QLabel(QString::fromUtf8(label), in);
    // ShowRow finds the label through this link; without it the label would stay behind when its
    // edit is hidden.
    name->setBuddy(edit);
    // The port takes the POP3 server's place.
    const int row = id == kIdListeningPort ? 1 : line++;
    grid->addWidget(name, row, 0);
    grid->addWidget(edit, row, 1);
  }
  auto* note = new QLabel(in);
  note->setObjectName(QString::number(kIdListenerNote));
  note->setAlignment(Qt::AlignCenter);
  note->setWordWrap(true);
  // Below the POP3 rows, which it replaces in SMTP mode: spanning them, it would squeeze
  // them together in POP3 mode.
  grid->addWidget(note, 4, 0, 1, 2);
  auto* test = new QPushButton(QStringLiteral("Test POP3"), in);
  test->setObjectName(QString::number(kIdTestPop3));
  grid->addWidget(test, 5, 1, Qt::AlignRight);
  auto* status = new QLineEdit(in);
  status->setObjectName(QString::number(kIdOutgoingStatus));
  status->setReadOnly(true);
  auto* statusLabel = new QLabel(QStringLiteral("Status"), in);
  grid->addWidget(statusLabel, 6, 0);
  grid->addWidget(status, 6, 1);
  layout->addWidget(in);
}

void CVelumoEmailPage::BuildSMSToEmailGroup(QVBoxLayout* layout) {
  using platform::ui::ControlKind;
  platform::ui::AddGroup(this, layout, QStringLiteral("Velumo -> Email"),
                         {{"SMTP Server", kIdSmtpServer, ControlKind::Edit},
                          {"To Address", kIdToAddress, ControlKind::Edit},
                          {"From Address", kIdFromAddress, ControlKind::Edit},
                          {"Status", kIdIncomingStatus, ControlKind::Edit}});
  FindControl<QLineEdit>(this, kIdIncomingStatus)->setReadOnly(true);
  platform::ui::AddButtonRow(this, layout, {{kIdTestSmtp, "Test SMTP"}, {kIdSecurity, "Security"}},
                             true);
  platform::ui::AddButtonRow(this, layout,
                             {{kIdSMSFormat, "SMS Format..."},
                              {kIdEmailFormats, "Email Formats..."},
                              {kIdAdvancedOptions, "Advanced Options..."}});
}

void CVelumoEmailPage::ShowListenerNote() {
  std::string computer;
  try {
    // A false return leaves the name empty, so the example address ends at the @ sign; an
    // exception puts a placeholder there. Neither keeps the page from opening.
    if (!GetLocalComputerName(computer)) computer.clear();
  } catch (...) {
    computer = "<computername>";
  }
  FindControl<QLabel>(this, kIdListenerNote)
      ->setText(Q("Velumo will run as an SMTP server recieving emails over the intranet/internet. "
                  "Use the computer name in email addresses, e.g. <phonenumber>@" +
                  computer));
}

void CVelumoEmailPage::ConnectControls() {
  // The clicked and textEdited signals come from user actions, not from setChecked or setText, so
  // FillControls can rewrite these controls after an apply without marking the page as modified
  // again.
  for (int id : {kIdOutgoingEnabled, kIdIncomingEnabled}) {
    connect(FindControl<QCheckBox>(this, id), &QCheckBox::clicked, this, [this] { SetModified(); });
  }
  for (int id : {kIdPop3, kIdSmtp}) {
    connect(FindControl<QRadioButton>(this, id), &QRadioButton::toggled, this, [this](bool on) {
      // One change of protocol fires toggled on both buttons, and the one going off is ignored so
      // that the work is done once. ReadControls must precede ShowProtocolControls, which goes by
      // m_protocol and not by the buttons.
      if (!on) return;
      SetModified();
      ReadControls();
      ShowProtocolControls();
    });
  }
  for (int id : {kIdPop3Server, kIdPop3Password, kIdPop3Username, kIdFromAddress, kIdSmtpServer,
                 kIdToAddress, kIdListeningPort}) {
    connect(FindControl<QLineEdit>(this, id), &QLineEdit::textEdited, this,
            [this] { SetModified(); });
  }
  auto button = [this](int id, void (CVelumoEmailPage::*handler)()) {
    connect(FindControl<QPushButton>(this, id), &QPushButton::clicked, this,
            [this, handler] { (this->*handler)(); });
  };
  button(kIdTestPop3, &CVelumoEmailPage::OnTestPOP3);
  button(kIdTestSmtp, &CVelumoEmailPage::OnTestSMTP);
  button(kIdSecurity, &CVelumoEmailPage::OnSecurity);
  button(kIdAdvancedOptions, &CVelumoEmailPage::OnAdvancedOptions);
  button(kIdSMSFormat, &CVelumoEmailPage::OnSMSFormat);
  button(kIdEmailFormats, &CVelumoEmailPage::OnEmailFormats);
}

void CVelumoEmailPage::DisableControls() {
  // The search covers the whole tree, so controls inside the group boxes are reached too. The
  // status edits are disabled with the rest but still take new text from UpdateStatus.
  for (QWidget* control : findChildren<QWidget*>()) {
    if (qobject_cast<QCheckBox*>(control) || qobject_cast<QRadioButton*>(control) ||
        qobject_cast<QPushButton*>(control) || qobject_cast<QLineEdit*>(control))
      control->setEnabled(false);
  }
}

void CVelumoEmailPage::LoadValues() {
  m_config.Load();
  m_outgoingEnabled = m_config.GetOutgoingEnabled();
  m_incomingEnabled = m_config.GetIncomingEnabled();
  m_pop3Server = m_config.GetPop3Server();
  m_pop3Username = m_config.GetPop3Username();
  m_pop3Password = m_config.GetPop3Password();
  m_fromAddress = m_config.GetEmailAddr();
  m_smtpServer = m_config.GetSmtpServer();
  m_smtpUsername = m_config.GetSmtpUsername();
  m_smtpPassword = m_config.GetSmtpPassword();
  m_toAddress = m_config.GetIncomingToAddr();
  m_port = std::to_string(m_config.GetOutgoingSMTPListeningPort());
  std::string protocol = m_config.GetOutgoingProtocol();
  // The stored text's case does not matter, and a value other than SMTP, an empty one included,
  // selects POP3. The named local is needed because the call changes its argument.
  m_protocol = ToUpperInPlace(protocol) == CEmailGWConfiguration::ProtocolSMTP ? 1 : 0;
}

// One table serves both FillControls and ReadControls, so a new edit needs one entry here and a
// larger array size. The pointers lead into this page's members. The SMTP username and password
// are absent because the security dialog edits them, which is also why ReadControls leaves them
// alone.
std::array<std::pair<int, std::string*>, 7> CVelumoEmailPage::TextFields() {
  return {{{kIdPop3Server, &m_pop3Server},
           {kIdPop3Username, &m_pop3Username},
           {kIdPop3Password, &m_pop3Password},
           {kIdListeningPort, &m_port},
           {kIdSmtpServer, &m_smtpServer},
           {kIdToAddress, &m_toAddress},
           {kIdFromAddress, &m_fromAddress}}};
}

void CVelumoEmailPage::FillControls() {
  FindControl<QCheckBox>(this, kIdOutgoingEnabled)->setChecked(m_outgoingEnabled);
  FindControl<QCheckBox>(this, kIdIncomingEnabled)->setChecked(m_incomingEnabled);
  FindControl<QRadioButton>(this, m_protocol == 1 ? kIdSmtp : kIdPop3)->setChecked(true);
  for (auto [id, value] : TextFields()) {
    FindControl<QLineEdit>(this, id)->setText(Q(*value));
  }
}

void CVelumoEmailPage::ReadControls() {
  m_outgoingEnabled = FindControl<QCheckBox>(this, kIdOutgoingEnabled)->isChecked();
  m_incomingEnabled = FindControl<QCheckBox>(this, kIdIncomingEnabled)->isChecked();
  m_protocol = FindControl<QRadioButton>(this, kIdSmtp)->isChecked() ? 1 : 0;
  for (auto [id, value] : TextFields()) {
    *value = FindControl<QLineEdit>(this, id)->text().toStdString();
  }
}

// Hidden edits keep their text and ReadControls still reads them, so switching to SMTP and back
// loses nothing from the POP3 fields.
void CVelumoEmailPage::ShowProtocolControls() {
  const bool pop3 = m_protocol == 0;
  for (int id : {kIdPop3Server, kIdPop3Username, kIdPop3Password, kIdTestPop3})
    ShowRow(this, id, pop3);
  for (int id : {kIdListeningPort, kIdListenerNote}) ShowRow(this, id, !pop3);
}

// Judges the members, so callers run ReadControls first. It stops at the first failure, which
// gives one message per call.
bool CVelumoEmailPage::ValidateSettings() {
  int port = 0;
  const bool portRead = ReadPortText(m_port, port);
  if (m_outgoingEnabled) {
    // Refuses a port that reads as 0 while e-mail to SMS is on. A text such as 70000 passes here
    // and is caught by the range check below.
    if (m_protocol == 1 && platform::ui::ReadSignedNumber(Q(m_port)) == 0) {
      Complain(this, "Please enter a Listening port for the SMTP Server (25 by default)");
      return false;
    }
    if (m_protocol == 0 && TrimString(m_pop3Server).empty()) {
      Complain(this, "Please enter the POP3 Server address");
      return false;
    }
  }
  // In SMTP mode a typed port must be a port; empty stands for none (stored as 0).
  if (m_protocol == 1 && !TrimString(m_port).empty() && !portRead) {
    Complain(this, "The SMTP Port must be a whole number from 1 to 65535");
    return false;
  }
  // With both directions off, the SMTP server and addresses may stay blank. With either one on
  // they are checked, even if only e-mail to SMS is enabled.
  if (!m_outgoingEnabled && !m_incomingEnabled) return true;
  if (const std::string problem = SmtpSettingsProblem(m_smtpServer, m_toAddress, m_fromAddress);
      !problem.empty()) {
    Complain(this, problem);
    return false;
  }
  return true;
}

bool CVelumoEmailPage::OnKillActive() {
  // Only a failed check returns false; an exception is shown and does not hold the user on the
  // page.
  try {
    ReadControls();
    return ValidateSettings();
  } catch (...) {
    ShowCurrentError("");
    return true;
  }
}

void CVelumoEmailPage::ApplyValues() {
  // The blanks are removed from the members themselves, so OnApply's later FillControls shows the
  // text as stored. Usernames and passwords are stored as typed.
  m_pop3Server = RemoveBlanks(m_pop3Server);
  m_smtpServer = RemoveBlanks(m_smtpServer);
  m_fromAddress = RemoveBlanks(m_fromAddress);
  m_toAddress = RemoveBlanks(m_toAddress);
  // Loaded again just before writing, so that settings this page does not hold keep their stored
  // values, including any saved elsewhere since the page opened.
  m_config.Load();
  m_config.SetIncomingEnabled(m_incomingEnabled);
  m_config.SetOutgoingEnabled(m_outgoingEnabled);
  m_config.SetPop3Server(m_pop3Server);
  m_config.SetPop3Username(m_pop3Username);
  m_config.SetPop3Password(m_pop3Password);
  m_config.SetEmailAddr(m_fromAddress);
  m_config.SetSmtpServer(m_smtpServer);
  m_config.SetSmtpUsername(m_smtpUsername);
  m_config.SetSmtpPassword(m_smtpPassword);
  m_config.SetIncomingToAddr(m_toAddress);
  int port = 0;
  ReadPortText(m_port, port);
  m_config.SetOutgoingSMTPListeningPort(port);
  const std::string protocol =
      m_protocol == 1 ? CEmailGWConfiguration::ProtocolSMTP : CEmailGWConfiguration::ProtocolPOP3;
  // The old protocol must be read before SetOutgoingProtocol replaces it. Only a real change
  // resets the two options: POP3 to SMTP turns number extraction on and fixed routing off, SMTP to
  // POP3 turns both off. Saving with the same protocol leaves them alone.
  std::string stored = m_config.GetOutgoingProtocol();
  if (ToUpperInPlace(stored) != protocol) {
    m_config.SetOutgoingExtractNumberFromToAddr(m_protocol == 1);
    m_config.SetOutgoingFixedNumberRouting(false);
  }
  m_config.SetOutgoingProtocol(protocol);
  m_config.Save();
}

bool CVelumoEmailPage::OnApply() {
  if (m_sheet->IsReadOnly()) return true;
  try {
    ReadControls();
    if (!ValidateSettings()) return false;
    ApplyValues();
  } catch (...) {
    ShowCurrentError("");
    return false;
  }
  // The reload comes after the save, when the new values are there to be read, and its failure
  // does not fail the apply.
  FillControls();
  RefreshConfiguration();
  return true;
}

void CVelumoEmailPage::RefreshConfiguration() {
  try {
    m_sheet->GetEmailGateway().RefreshConfiguration();
  } catch (...) {
    LogCurrentError("CVelumoEmailPage::RefreshConfiguration");
  }
}

void CVelumoEmailPage::UpdateStatus() {
  // The worker's function holds its own shared pointer, so the connection lives until the question
  // is answered even if the sheet drops it meanwhile.
  std::shared_ptr<CEmailGatewayConnection> gateway = m_sheet->SharedEmailGateway();
  using States = std::pair<std::string, std::string>;
  m_poll.Start<States>(
      [gateway] {
        // A gateway that does not answer shows "..." in both; one that refuses this user says so.
        try {
          return States{gateway->IncommingProcessorStatus(), gateway->OutgoingProcessorStatus()};
        } catch (const platform::com::ComError& e) {
          if (e.Error() == E_ACCESSDENIED) return States{kStatusRefusedText, kStatusRefusedText};
          return States{"...", "..."};
        } catch (...) {
          return States{"...", "..."};
        }
      },
      [this](const States& states) {
        FindControl<QLineEdit>(this, kIdIncomingStatus)->setText(Q(states.first));
        FindControl<QLineEdit>(this, kIdOutgoingStatus)->setText(Q(states.second));
      });
}

void CVelumoEmailPage::RunTest(bool pop3) {
  try {
    ReadControls();
    if (!ValidateSettings()) return;
    // The test calls carry no settings, so the values on screen have to be stored before the
    // gateway can use them; a refused apply ends the test.
    if (!m_sheet->PressApply()) return;
  } catch (...) {
    ShowCurrentError("");
    return;
  }
  std::string answer;
  try {
    answer = pop3 ? m_sheet->GetEmailGateway().TestPOP3Connection()
                  : m_sheet->GetEmailGateway().TestSMTPConnection();
  } catch (...) {
    // The gateway could not be reached or refused: its reason is the test's answer.
    ShowCurrentError("");
    return;
  }
  Complain(this, answer);
}

void CVelumoEmailPage::OnTestPOP3() { RunTest(true); }
void CVelumoEmailPage::OnTestSMTP() { RunTest(false); }

void CVelumoEmailPage::OnSecurity() {
  // The dialog exchanges credentials with the members only. They reach the store with the next
  // ApplyValues, hence SetModified.
  ReadControls();
  CSMTPSecurityDlg dialog(this);
  dialog.SetCredentials(m_smtpUsername, m_smtpPassword);
  if (dialog.exec() != QDialog::Accepted) return;
  m_smtpUsername = dialog.Username();
  m_smtpPassword = dialog.Password();
  SetModified();
}

void CVelumoEmailPage::OnAdvancedOptions() {
  ReadControls();
  // Works from the protocol and address now on screen, saved or not. Changes made in this sheet
  // are saved as soon as it closes, without waiting for the page's Apply.
  CEmailGatewayAdvancedOptionsPropSheet sheet(RemoveBlanks(m_toAddress));
  try {
    sheet.AddPages(m_protocol);
  } catch (...) {
    ShowCurrentError("");
    return;
  }
  sheet.exec();
  if (!sheet.IsModified()) return;
  try {
    sheet.SaveConfiguration();
  } catch (...) {
    ShowCurrentError("");
    return;
  }
  RefreshConfiguration();
}

void CVelumoEmailPage::OnSMSFormat() {
  CSMSMessageFormatDlg dialog(&m_config, this);
  if (dialog.exec() == QDialog::Accepted) RefreshConfiguration();
}

void CVelumoEmailPage::OnEmailFormats() {
  CEmailTemplatesDlg dialog(this);
  // The order matters: a dialog whose Initialise fails is not opened, and nothing is reloaded.
  if (dialog.Initialise() && dialog.exec() == QDialog::Accepted) RefreshConfiguration();
}
