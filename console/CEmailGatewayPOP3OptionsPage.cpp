/*
 * Edits how often the POP3 server is polled. The page shows and checks the period in seconds,
 * while the configuration holds it in milliseconds, so BuildPage divides by 1000 and StoreValues
 * multiplies. TakeValues must succeed before StoreValues, as it alone sets m_seconds.
 */
#include "console/CEmailGatewayPOP3OptionsPage.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "console/ConsoleStrings.h"
#include "console/EmailSettingsRules.h"
#include "emailgw/config/CEmailGWConfiguration.h"
#include "platform/ui/DialogLayout.h"
#include "platform/ui/MessageBoxes.h"

void CEmailGatewayPOP3OptionsPage::BuildPage() {
  auto* layout = new QVBoxLayout(this);
  auto* group = new QGroupBox(QStringLiteral("POP3 Polling Period"), this);
  auto* g = new QVBoxLayout(group);
  auto* text =
      new QLabel(QStringLiteral("Velumo will connect to your POP3 server periodically to check for "
                                "new email messages.\n\nBelow you can change how often Velumo "
                                "will make a connection to your POP3 server."),
                 this);
  text->setWordWrap(true);
  g->addWidget(text);
  auto* row = new QHBoxLayout();
  row->addWidget(new QLabel(QStringLiteral("Connect every"), this));
  auto* edit = new QLineEdit(this);
  edit->setObjectName(QString::number(kIdPeriod));
  edit->setMaximumWidth(60);
  row->addWidget(edit);
  row->addWidget(new QLabel(QStringLiteral("Seconds (Default 60)"), this));
  row->addStretch();
  g->addLayout(row);
  layout->addWidget(group);
  layout->addStretch();
  // Integer division drops part seconds: 60000 shows as 60 and 1500 as 1. A stored period outside
  // the limits is still shown, and is refused only when the page is left or applied.
  edit->setText(QString::number(m_config->GetPop3PollPeriod() / 1000));
}

bool CEmailGatewayPOP3OptionsPage::TakeValues() {
  const QString text = platform::ui::FindControl<QLineEdit>(this, kIdPeriod)->text().trimmed();
  // A sign is let through so that "-5" gets the range message below, while "5.5" or an empty field
  // is told to enter an integer.
  if (!QRegularExpression(QStringLiteral("^[+-]?[0-9]+$")).match(text).hasMatch()) {
    platform::ui::ShowMessage(this, "Please enter an integer.", kConsoleTitle);
    return false;
  }
  const int seconds = platform::ui::ReadSignedNumber(text);
  // The message spells out the limits as text, so a change to the constants needs the same change
  // there.
  if (seconds < kMinSeconds || seconds > kMaxSeconds) {
    platform::ui::ShowMessage(this, "Please enter an integer between 10 and 3600.", kConsoleTitle);
    return false;
  }
  m_seconds = seconds;
  return true;
}

void CEmailGatewayPOP3OptionsPage::StoreValues() { m_config->SetPop3PollPeriod(m_seconds * 1000); }
