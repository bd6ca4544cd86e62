/*
 * Builds the settings window in its modal or embedded form, fills it from the caller's settings
 * and takes the edits back on apply. Most edits stay in the controls until ApplySettings has
 * checked them on a copy; only then do they reach the shared settings object. Line settings take
 * another path: their two buttons change that object at once. The embedded form lacks several
 * controls, so code that reads or fills them must first ask which form it is in.
 */
#include "plugins/at/ui/CATSettingsDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/util/StringUtils.h"
#include "platform/ui/DialogLayout.h"
#include "platform/ui/MessageBoxes.h"
#include "plugins/common/ui/CCommSettingsDlg.h"
#include "plugins/common/ui/SerialPortBox.h"
#include "plugins/common/ui/SettingsApply.h"

namespace {

using namespace platform::ui;

constexpr int kMaxText = 1999;

// The control is used without a null test, so pass only ids that the current form contains.
std::string Text(const QWidget* dialog, int id) {
  return FindControl<QLineEdit>(dialog, id)->text().toStdString();
}

}  // namespace

CATSettingsDlg::CATSettingsDlg(CVelumoATSettings* settings, bool embedded, int32_t deviceNumber,
                               QWidget* owner)
    : SettingsDialogBase(embedded, owner), m_settings(settings), m_deviceNumber(deviceNumber) {
  // The caption is made from the transport name, so the caller must set that in the settings
  // before constructing the window.
  setWindowTitle(QString::fromStdString(Caption()));
  auto* layout = new QVBoxLayout(this);
  if (embedded) {
    AddGroup(this, layout, "",
             {{"Comms Port:", kCommPort, ControlKind::DropDown},
              {"PIN Number:", kPin, ControlKind::DigitsEdit, "(Optional)", nullptr, kMaxText},
              {"SMSC Number:", kSmsc, ControlKind::Edit, "(Blank=Use default)", nullptr, kMaxText},
              {nullptr, kChangeSettings, ControlKind::PushButton, nullptr, "Comms Settings"}});
  } else {
    AddGroup(this, layout, "Comms Settings",
             {{"Comms Port:", kCommPort, ControlKind::DropDown},
              {nullptr, kCurrentSettings, ControlKind::CentredText}});
    AddButtonRow(this, layout,
                 {{kChangeSettings, "Change Settings"}, {kUseDefault, "Use Default"}});
    AddGroup(
        this, layout, "General Settings",
        {{"Concat. Msgs:", kMaxConcat, ControlKind::Edit, "Max", nullptr, kMaxText},
         {"PIN Number:", kPin, ControlKind::DigitsEdit, "(Optional)", nullptr, kMaxText},
         {"SMSC Number:", kSmsc, ControlKind::Edit, "(Blank=Use default)", nullptr, kMaxText}});
    AddGroup(this, layout, "Diagnostics",
             {{nullptr, kLogging, ControlKind::CheckBox, nullptr, "Log Activity To File"},
              {"Log Filename", kLogFile, ControlKind::Edit, nullptr, nullptr, kMaxText}});
    AddOkCancel(this, layout);
    connect(FindControl<QPushButton>(this, kUseDefault), &QPushButton::clicked, this,
            [this] { OnUseDefaultCommSettings(); });
  }
  connect(FindControl<QPushButton>(this, kChangeSettings), &QPushButton::clicked, this,
          [this] { OnChangeCommSettings(); });

  plugins::ui::FillSerialPortBox(FindControl<QComboBox>(this, kCommPort), m_settings->commPort);
  FindControl<QLineEdit>(this, kPin)->setText(QString::fromStdString(m_settings->pin));
  FindControl<QLineEdit>(this, kSmsc)->setText(QString::fromStdString(m_settings->smscNumber));
  // These controls exist only in the modal form; FindControl gives null for them in the embedded
  // one.
  if (!embedded) {
    FindControl<QLineEdit>(this, kMaxConcat)->setText(QString::number(m_settings->maxConcatMsgs));
    FindControl<QCheckBox>(this, kLogging)->setChecked(m_settings->enableLogging);
    FindControl<QLineEdit>(this, kLogFile)
        ->setText(QString::fromStdString(m_settings->logFilePath));
    ShowCurrentSettings();
  }
}

void CATSettingsDlg::ShowCurrentSettings() {
  auto* current = FindControl<QLabel>(this, kCurrentSettings);
  // The embedded form has no such label but still arrives here after its "Comms Settings" button.
  if (!current) return;
  // Only the shown text is reworded: "baud=19200 parity=N" appears as "baudrate=19200 parity=N",
  // and the stored text keeps "baud".
  current->setText(QString::fromStdString(
      "Current Settings: " + ReplaceAll(m_settings->GetCommSettings(), "baud", "baudrate")));
}

void CATSettingsDlg::OnChangeCommSettings() {
  CCommSettingsDlg dialog(this, true, m_settings->GetCommSettings(),
                          m_settings->GetDefaultCommSettings());
  dialog.exec();
  // The result of exec is not needed, because after a cancel GetCurrentText still gives the text
  // the dialog was opened with. Text equal to the type's default is stored as an empty string.
  m_settings->SetCommSettings(dialog.GetCurrentText());
  ShowCurrentSettings();
}

void CATSettingsDlg::OnUseDefaultCommSettings() {
  m_settings->SetCommSettings(m_settings->GetDefaultCommSettings());
  ShowCurrentSettings();
}

bool CATSettingsDlg::ApplySettings() {
  // The copy brings along values this form does not show, so they are checked too: a stored
  // maximum of 300 parts makes even the embedded form refuse.
  CVelumoATSettings copy = *m_settings;
  copy.commPort = plugins::ui::SerialPortBoxValue(FindControl<QComboBox>(this, kCommPort));
  copy.pin = Text(this, kPin);
  // "+44 7700 900123" becomes "447700900123". A local "07700 900123" keeps its leading zero and is
  // refused by the validation.
  copy.smscNumber = DigitsOnly(Text(this, kSmsc));
  if (!IsEmbedded()) {
    // The sign is kept, so "-3" fails the range check instead of passing as 3.
    copy.maxConcatMsgs = ReadSignedNumber(FindControl<QLineEdit>(this, kMaxConcat)->text());
    copy.enableLogging = FindControl<QCheckBox>(this, kLogging)->isChecked();
    copy.logFilePath = Text(this, kLogFile);
  }
  const std::string problems = copy.ValidateSettings();
  // With problems neither action runs. Otherwise the first takes over the checked values, and the
  // second, run for the embedded form only, stores them. The order matters because WriteSettings
  // works on m_settings, not on the copy.
  return plugins::ui::FinishSettingsApply(
      this, Caption(), problems, m_deviceNumber,
      [&] {
        m_settings->commPort = copy.commPort;
        m_settings->maxConcatMsgs = copy.maxConcatMsgs;
        m_settings->pin = copy.pin;
        m_settings->smscNumber = copy.smscNumber;
        m_settings->enableLogging = copy.enableLogging;
        m_settings->logFilePath = copy.logFilePath;
      },
      [&] { m_settings->WriteSettings(m_deviceNumber); });
}
