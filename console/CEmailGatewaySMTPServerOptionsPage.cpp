/*
 * Lets the user bind the SMTP listener to all addresses or to a single IPv4 address typed as four
 * numbers. The configuration holds this as one string, in which empty means all addresses, so the
 * radio buttons are derived from whether the string is empty. BuildPage splits the stored address
 * over the fields, TakeValues joins them again into m_address, and StoreValues writes that member,
 * so it has to follow TakeValues.
 */
#include "console/CEmailGatewaySMTPServerOptionsPage.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "console/ConsoleStrings.h"
#include "console/EmailSettingsRules.h"
#include "emailgw/config/CEmailGWConfiguration.h"
#include "platform/ui/DialogLayout.h"
#include "platform/ui/MessageBoxes.h"

using platform::ui::FindControl;

void CEmailGatewaySMTPServerOptionsPage::BuildPage() {
  auto* layout = new QVBoxLayout(this);
  auto* group = new QGroupBox(QStringLiteral("IP Address Binding"), this);
  auto* g = new QVBoxLayout(group);
  auto* text =
      new QLabel(QStringLiteral("If you are running a Mail Server on the same server as Velumo you "
                                "may want to control the IP Addresses that Velumo tries to bind "
                                "to.\n\nThe Velumo SMTP Server should bind to:"),
                 this);
  text->setWordWrap(true);
  g->addWidget(text);
  for (auto [id, caption] :
       {std::pair{kIdAll, "All IP Addresses"}, std::pair{kIdOnly, "Only the IP Address below:"}}) {
    auto* radio = new QRadioButton(QString::fromUtf8(caption), this);
    radio->setObjectName(QString::number(id));
    // clicked fires on user action only, not on setChecked, which is why BuildPage ends with its
    // own call to UpdateEnabling.
    connect(radio, &QRadioButton::clicked, this, [this] { UpdateEnabling(); });
    g->addWidget(radio);
  }
  // The four fields share this parent widget, so enabling or disabling it switches them and the
  // dots together.
  auto* address = new QWidget(this);
  address->setObjectName(QString::number(kIdAddress));
  auto* fields = new QHBoxLayout(address);
  for (int i = 0; i < 4; ++i) {
    if (i) fields->addWidget(new QLabel(QStringLiteral("."), address));
    auto* field = new QLineEdit(address);
    field->setObjectName(QStringLiteral("field%1").arg(i));
    // The validator lets unfinished input stand while typing, so TakeValues checks the range
    // again.
    field->setValidator(new QIntValidator(0, 255, field));
    field->setMaxLength(3);
    field->setMaximumWidth(40);
    fields->addWidget(field);
  }
  fields->addStretch();
  g->addWidget(address);
  layout->addWidget(group);
  layout->addStretch();

  const std::string stored = m_config->GetOutgoingSMTPListeningAddress();
  FindControl<QRadioButton>(this, stored.empty() ? kIdAll : kIdOnly)->setChecked(true);
  uint32_t ip = 0;
  if (ParseDottedIPv4(stored, ip)) {
    for (int i = 0; i < 4; ++i) Field(i)->setText(QString::number((ip >> (24 - 8 * i)) & 0xFF));
  }
  UpdateEnabling();
}

QLineEdit* CEmailGatewaySMTPServerOptionsPage::Field(int i) const {
  return findChild<QLineEdit*>(QStringLiteral("field%1").arg(i));
}

void CEmailGatewaySMTPServerOptionsPage::UpdateEnabling() {
  FindControl<QWidget>(this, kIdAddress)
      ->setEnabled(FindControl<QRadioButton>(this, kIdOnly)->isChecked());
}

bool CEmailGatewaySMTPServerOptionsPage::TakeValues() {
  // With all addresses chosen, the fields are not checked and the empty string is kept.
  if (!FindControl<QRadioButton>(this, kIdOnly)->isChecked()) {
    m_address.clear();
    return true;
  }
  uint32_t ip = 0;
  for (int i = 0; i < 4; ++i) {
    const QString text = Field(i)->text();
    if (text.isEmpty() || text.toUInt() > 255) {
      platform::ui::ShowMessage(this, "IP Address is invalid", kConsoleTitle);
      return false;
    }
    // Each pass moves the earlier numbers up one byte, so 10, 0, 0, 1 ends as 0x0A000001, the
    // order BuildPage takes apart.
    ip = (ip << 8) | text.toUInt();
  }
  FormatDottedIPv4(m_address, ip);
  return true;
}

void CEmailGatewaySMTPServerOptionsPage::StoreValues() {
  m_config->SetOutgoingSMTPListeningAddress(m_address);
}
