/*
 * Lets the user choose between anonymous and basic access and keeps the radio buttons, the two
 * edits and the stored mode in step. The constructor builds the controls and puts them into the
 * anonymous state; a caller with stored texts calls SetCredentials before showing the dialog. From
 * then on the checked radio button decides, and UpdateEnabling derives the mode and the usable
 * edits from it. The getters follow the edits only once accept has run.
 */
#include "console/CSMTPSecurityDlg.h"

#include <tuple>

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "platform/ui/DialogLayout.h"

using platform::ui::FindControl;

CSMTPSecurityDlg::CSMTPSecurityDlg(QWidget* owner) : QDialog(owner) {
  setWindowTitle(QStringLiteral("SMTP Security Settings"));
  auto* layout = new QVBoxLayout(this);
  auto* intro =
      new QLabel(QStringLiteral("These security settings will be used when Velumo makes an "
                                "outbound SMTP connection to your email server:"),
                 this);
  intro->setWordWrap(true);
  layout->addWidget(intro);
  for (auto [id, text] :
       {std::pair{kIdAnonymous, "Use Anonymous Access"},
        std::pair{kIdBasic, "Use Basic Authentication (password sent as clear text)"}}) {
    auto* radio = new QRadioButton(QString::fromUtf8(text), this);
    radio->setObjectName(QString::number(id));
    connect(radio, &QRadioButton::clicked, this, [this] { UpdateEnabling(); });
    layout->addWidget(radio);
  }
  auto* grid = new QGridLayout();
  for (auto [id, text, row] :
       {std::tuple{kIdUsername, "Username", 0}, std::tuple{kIdPassword, "Password", 1}}) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString::number(id));
    if (id == kIdPassword) edit->setEchoMode(QLineEdit::Password);
    grid->addWidget(new QLabel(QString::fromUtf8(text), this), row, 0);
    grid->addWidget(edit, row, 1);
  }
  grid->setContentsMargins(24, 0, 0, 0);
  layout->addLayout(grid);
  platform::ui::AddOkCancel(this, layout);
  // Without this call neither radio button would be checked and the mode would stay at -1 until
  // the first click.
  SetCredentials("", "");
}

void CSMTPSecurityDlg::SetCredentials(const std::string& username, const std::string& password) {
  m_username = username;
  m_password = password;
  m_mode = username.empty() ? 0 : 1;
  FindControl<QRadioButton>(this, m_mode == 1 ? kIdBasic : kIdAnonymous)->setChecked(true);
  FindControl<QLineEdit>(this, kIdUsername)->setText(QString::fromStdString(username));
  FindControl<QLineEdit>(this, kIdPassword)->setText(QString::fromStdString(password));
  // setChecked does not emit clicked, so the edits are enabled or disabled here. The radio button
  // must be set first, because UpdateEnabling reads the mode back from it.
  UpdateEnabling();
}

void CSMTPSecurityDlg::UpdateEnabling() {
  m_mode = FindControl<QRadioButton>(this, kIdBasic)->isChecked() ? 1 : 0;
  FindControl<QLineEdit>(this, kIdUsername)->setEnabled(m_mode == 1);
  FindControl<QLineEdit>(this, kIdPassword)->setEnabled(m_mode == 1);
}

void CSMTPSecurityDlg::accept() {
  UpdateEnabling();
  // A name typed before switching to anonymous is still in the disabled edit; clearing both edits
  // makes the getters return empty texts.
  if (m_mode == 0) {
    FindControl<QLineEdit>(this, kIdUsername)->clear();
    FindControl<QLineEdit>(this, kIdPassword)->clear();
  }
  m_username = FindControl<QLineEdit>(this, kIdUsername)->text().toStdString();
  m_password = FindControl<QLineEdit>(this, kIdPassword)->text().toStdString();
  QDialog::accept();
}
