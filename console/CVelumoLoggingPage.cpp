/*
 * Shows and edits whether messages of each direction are logged, working on the configuration
 * object that the sheet holds. Controls are found by their numeric object names, so BuildControls
 * has to run before the other methods, and the sheet must be set before BuildPage. Box states
 * reach the configuration only in OnApply, which saves both directions and then asks for a reload.
 * Direction 1 means incoming and 0 outgoing in each call that takes a direction.
 */
#include "console/CVelumoLoggingPage.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/CSMSLoggingDlg.h"
#include "console/CVelumoPropSheet.h"
#include "console/ConsoleErrors.h"
#include "console/ConsoleStrings.h"
#include "platform/ui/DialogLayout.h"
#include "platform/ui/MessageBoxes.h"

using platform::ui::FindControl;

CVelumoLoggingPage::CVelumoLoggingPage() : PropertyPage(QStringLiteral("Logging")) {}

void CVelumoLoggingPage::BuildControls() {
  auto* layout = new QVBoxLayout(this);
  // Builds one direction's box. The ids become object names in decimal, which is how FindControl
  // later reaches the check box and the button.
  auto group = [this, layout](const char* title, const char* direction, int checkId,
                              const char* checkText, int buttonId, const char* buttonText) {
    auto* box = new QGroupBox(QString::fromUtf8(title), this);
    auto* inner = new QVBoxLayout(box);
    auto* text =
        new QLabel(QStringLiteral("You can cofigure Velumo to log all %1 messages to a Text "
                                  "File (CSV) or a Database.")
                       .arg(QString::fromUtf8(direction)),
                   this);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    inner->addWidget(text);
    auto* check = new QCheckBox(QString::fromUtf8(checkText), this);
    check->setObjectName(QString::number(checkId));
    inner->addWidget(check);
    auto* button = new QPushButton(QString::fromUtf8(buttonText), this);
    button->setObjectName(QString::number(buttonId));
    inner->addWidget(button, 0, Qt::AlignRight);
    layout->addWidget(box);
    // Qt emits clicked for user actions and not for setChecked, so filling the boxes in BuildPage
    // does not mark the page as modified.
    connect(check, &QCheckBox::clicked, this, [this] {
      UpdateButtons();
      SetModified();
    });
  };
  group("Incoming SMS Logging", "incoming", kIdEnableIncoming, "Enable Incoming SMS Logging",
        kIdSetupIncoming, "Setup Incoming Logging");
  group("Outgoing SMS Logging", "outgoing", kIdEnableOutgoing, "Enable Outgoing SMS Logging",
        kIdSetupOutgoing, "Setup Outgoing Logging");
  layout->addStretch();
  // Connected after both group calls because the lookup needs the buttons to exist already.
  connect(FindControl<QPushButton>(this, kIdSetupIncoming), &QPushButton::clicked, this,
          [this] { OnSetup(1); });
  connect(FindControl<QPushButton>(this, kIdSetupOutgoing), &QPushButton::clicked, this,
          [this] { OnSetup(0); });
}

void CVelumoLoggingPage::BuildPage() {
  CSystemConfiguration& configuration = m_sheet->GetConfiguration();
  FindControl<QCheckBox>(this, kIdEnableIncoming)
      ->setChecked(configuration.GetLoggingConfiguration(1).IsEnabled());
  FindControl<QCheckBox>(this, kIdEnableOutgoing)
      ->setChecked(configuration.GetLoggingConfiguration(0).IsEnabled());
  // Only the check boxes are disabled here; UpdateButtons takes the read-only state into account
  // for the Setup buttons.
  if (m_sheet->IsReadOnly()) {
    FindControl<QCheckBox>(this, kIdEnableIncoming)->setEnabled(false);
    FindControl<QCheckBox>(this, kIdEnableOutgoing)->setEnabled(false);
  }
  UpdateButtons();
}

// A Setup button is enabled only while its own box is ticked and the sheet is writable, so this
// must run after each change of a box.
void CVelumoLoggingPage::UpdateButtons() {
  const bool writable = !m_sheet->IsReadOnly();
  FindControl<QPushButton>(this, kIdSetupIncoming)
      ->setEnabled(writable && FindControl<QCheckBox>(this, kIdEnableIncoming)->isChecked());
  FindControl<QPushButton>(this, kIdSetupOutgoing)
      ->setEnabled(writable && FindControl<QCheckBox>(this, kIdEnableOutgoing)->isChecked());
}

void CVelumoLoggingPage::OnSetup(int direction) {
  CSMSLoggingDlg dialog(window(), direction,
                        m_sheet->GetConfiguration().GetLoggingConfiguration(direction));
  // A cancelled dialog asks for no reload.
  if (dialog.exec() == QDialog::Accepted) m_sheet->RefreshSMSEngineConfiguration();
}

// Returning false keeps the user on the page. An empty result from Validate means that the
// direction's settings are valid.
bool CVelumoLoggingPage::OnKillActive() {
  if (m_sheet->IsReadOnly()) return true;
  CSystemConfiguration& configuration = m_sheet->GetConfiguration();
  for (int direction : {1, 0}) {
    if (configuration.GetLoggingConfiguration(direction).Validate().empty()) continue;
    // The word completes both the message and the button name in it: direction 1 gives 'Setup
    // Incoming Logging', the text of the button to click.
    const std::string name = direction == 1 ? "Incoming" : "Outgoing";
    platform::ui::ShowMessage(this,
                              "The " + name +
                                  " SMS Logging settings are invalid\n\nPlease correct settings by "
                                  "clicking the 'Setup " +
                                  name + " Logging' button",
                              kConsoleTitle);
    return false;
  }
  return true;
}

bool CVelumoLoggingPage::OnApply() {
  if (m_sheet->IsReadOnly()) return true;
  CSystemConfiguration& configuration = m_sheet->GetConfiguration();
  // The reload request comes after both saves. An exception from either one is shown, skips the
  // reload and returns false.
  try {
    CConfigVelumoLogging& incoming = configuration.GetLoggingConfiguration(1);
    incoming.SetEnabled(FindControl<QCheckBox>(this, kIdEnableIncoming)->isChecked());
    incoming.Save(1);
    CConfigVelumoLogging& outgoing = configuration.GetLoggingConfiguration(0);
    outgoing.SetEnabled(FindControl<QCheckBox>(this, kIdEnableOutgoing)->isChecked());
    outgoing.Save(0);
  } catch (...) {
    ShowCurrentError("");
    return false;
  }
  m_sheet->RefreshSMSEngineConfiguration();
  return true;
}
