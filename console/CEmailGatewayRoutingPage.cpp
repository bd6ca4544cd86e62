/*
 * Builds the page that picks how an e-mail yields its phone number and where incoming SMS go, and
 * carries those choices between the controls and the configuration. BuildPage creates the controls
 * first and then fills them from the configuration. TakeValues copies the controls into members
 * and can refuse them; StoreValues writes those members out, so it relies on an earlier successful
 * TakeValues. The three outgoing radio buttons are reduced to one number, m_choice: 0 for the
 * subject, 1 for the To address, 2 for the fixed number.
 */
#include "console/CEmailGatewayRoutingPage.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "console/ConsoleErrors.h"
#include "console/ConsoleStrings.h"
#include "console/EmailSettingsRules.h"
#include "emailgw/config/CEmailGWConfiguration.h"
#include "platform/ui/DialogLayout.h"
#include "platform/ui/MessageBoxes.h"

using platform::ui::FindControl;

namespace {
// The id becomes the object name in decimal, which is how FindControl gets the control back later.
// T needs a constructor that takes a text and a parent.
template <class T>
T* Add(QWidget* parent, QBoxLayout* into, int id, const char* text) {
  auto* control = new T(QString::fromUtf8(text), parent);
  control->setObjectName(QString::number(id));
  into->addWidget(control);
  return control;
}
}  // namespace

// The address is only shown in the explanatory note; this page neither edits nor stores it.
CEmailGatewayRoutingPage::CEmailGatewayRoutingPage(CEmailGWConfiguration* config,
                                                   std::string toAddress)
    : CEmailGatewayOptionsPage(QStringLiteral("Routing"), config),
      m_toAddress(std::move(toAddress)) {}

void CEmailGatewayRoutingPage::BuildPage() {
  auto* layout = new QVBoxLayout(this);
  auto* out = new QGroupBox(QStringLiteral("Email -> SMS"), this);
  auto* o = new QVBoxLayout(out);
  o->addWidget(new QLabel(QStringLiteral("Outgoing SMS messages will be sent to the phone number "
                                         "extracted from the email's:"),
                          this));
  Add<QRadioButton>(this, o, kIdSubject, "Subject field (e.g. +447712345678, +12125551234)");
  Add<QRadioButton>(this, o, kIdToAddress, "To Address (e.g. 447712345678@sms.example.com)");
  Add<QRadioButton>(this, o, kIdFixed, "Always forward to fixed phone number");
  o->addWidget(new QLabel(QStringLiteral("Fixed phone number"), this));
  auto* number = new QLineEdit(this);
  number->setObjectName(QString::number(kIdFixedNumber));
  o->addWidget(number);
  layout->addWidget(out);
  auto* in = new QGroupBox(QStringLiteral("SMS -> Email"), this);
  auto* i = new QVBoxLayout(in);
  auto* note = Add<QLabel>(this, i, kIdNote, "");
  note->setWordWrap(true);
  Add<QCheckBox>(this, i, kIdSmartRouting,
                 "SmartRouting - SMS replies are routed back to the originating email address");
  Add<QCheckBox>(this, i, kIdExtractEmail, "To email addresses found in the incoming text message");
  layout->addWidget(in);
  layout->addStretch();

  // The controls are complete before the configuration is read, so an exception here shows an
  // error and leaves a built page, with the fields not yet reached at their defaults.
  try {
    const std::string to =
        m_toAddress.empty() ? "the 'To Address' on the Email tab" : "'" + m_toAddress + "'";
    note->setText(QString::fromStdString("By default, incoming SMS messages will be sent to " + to +
                                         ". Emails can also be routed by the following methods:"));
    // The configuration holds two flags for three choices. If both are set, the To address wins;
    // if neither is, the subject is chosen.
    m_choice = m_config->GetOutgoingExtractNumberFromToAddr() ? 1
               : m_config->GetOutgoingFixedNumberRouting()    ? 2
                                                              : 0;
    FindControl<QRadioButton>(this, m_choice == 1   ? kIdToAddress
                                    : m_choice == 2 ? kIdFixed
                                                    : kIdSubject)
        ->setChecked(true);
    number->setText(QString::fromStdString(m_config->GetOutgoingFixedNumber()));
    FindControl<QCheckBox>(this, kIdSmartRouting)
        ->setChecked(m_config->GetIncomingUseSmartRouting());
    FindControl<QCheckBox>(this, kIdExtractEmail)
        ->setChecked(m_config->GetIncomingExtractEmailAddr());
  } catch (...) {
    ShowCurrentError("");
  }
}

bool CEmailGatewayRoutingPage::TakeValues() {
  try {
    m_choice = FindControl<QRadioButton>(this, kIdToAddress)->isChecked() ? 1
               : FindControl<QRadioButton>(this, kIdFixed)->isChecked()   ? 2
                                                                          : 0;
    // The number is taken and checked even when another routing is selected, so text left in this
    // field can still hold the page back.
    m_fixedNumber = FindControl<QLineEdit>(this, kIdFixedNumber)->text().toStdString();
    m_smartRouting = FindControl<QCheckBox>(this, kIdSmartRouting)->isChecked();
    m_extractEmail = FindControl<QCheckBox>(this, kIdExtractEmail)->isChecked();
    // Digits, commas and semicolons pass, and so does an empty field. "447712345678;447700900123"
    // is accepted, while "+447712345678" is refused because of the plus sign.
    if (m_fixedNumber.find_first_not_of("0123456789,;") != std::string::npos) {
      platform::ui::ShowMessage(this, "Phone number contains invalid charaters", kConsoleTitle);
      return false;
    }
    return true;
  } catch (...) {
    ShowCurrentError("");
    return false;
  }
}

// Both flags are written each time, so a former choice is cleared: m_choice 2 stores false and
// true, and 0 stores false twice.
void CEmailGatewayRoutingPage::StoreValues() {
  m_config->SetOutgoingExtractNumberFromToAddr(m_choice == 1);
  m_config->SetOutgoingFixedNumberRouting(m_choice == 2);
  m_config->SetOutgoingFixedNumber(m_fixedNumber);
  m_config->SetIncomingExtractEmailAddr(m_extractEmail);
  m_config->SetIncomingUseSmartRouting(m_smartRouting);
}
