#include "plugins/tap/ui/CTapSettingsDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "platform/ui/DialogLayout.h"
#include "platform/ui/MessageBoxes.h"
#include "plugins/common/ui/CCommSettingsDlg.h"
#include "plugins/common/ui/SettingsApply.h"

namespace {

using namespace platform::ui;
using plugins::tap::CConfigVelumoTapTransport;

constexpr int kMaxText = 999;
constexpr const char* kCaption = "TAP Settings";

QLineEdit* Edit(const QWidget* dialog, int id) { return FindControl<QLineEdit>(dialog, id); }
void Show(const QWidget* dialog, int id, const QString& text) {
  if (QLineEdit* edit = Edit(dialog, id)) edit->setText(text);
}

void SelectData(QComboBox* list, int32_t value) { list->setCurrentIndex(list->findData(value)); }
int32_t SelectedData(const QComboBox* list) { return list->currentIndex() < 0 ? 0 : list->currentData().toInt(); }

}  // namespace

CTapSettingsDlg::CTapSettingsDlg(CConfigVelumoTapTransport* settings,
                                 const std::vector<plugins::tap::TAPIDeviceInfo>& modems, bool embedded,
                                 int32_t deviceNumber, QWidget* owner)
    : SettingsDialogBase(embedded, owner), m_settings(settings), m_deviceNumber(deviceNumber) {
  setWindowTitle(kCaption);
  auto* layout = new QVBoxLayout(this);
  const ControlRow modem{"Modem", kModem, ControlKind::DropDown};
  const ControlRow number{"Dial-up Number", kDialupNumber, ControlKind::Edit, nullptr, nullptr, kMaxText};
  const ControlRow minRate{"Min Baudrate", kMinBaudrate, ControlKind::DropDown};
  const ControlRow maxRate{"Max Baudrate", kMaxBaudrate, ControlKind::DropDown};
  const ControlRow framing{nullptr, kCommsSettings, ControlKind::PushButton, nullptr, "Comms Settings..."};
  if (embedded) {
    AddGroup(this, layout, "", {modem, number, minRate, maxRate, framing});
  } else {
    AddGroup(this, layout, "",
             {modem, number,
              {"Password", kPassword, ControlKind::PasswordEdit, "(Optional)", nullptr, kMaxText},
              minRate, maxRate, framing,
              {"Max. Message Length", kMaxMsgLength, ControlKind::Edit, "Characters", nullptr, kMaxText},
              {"Msgs Per Connection", kMsgsPerConnection, ControlKind::Edit, nullptr, nullptr, kMaxText},
              {"Retry Delay\nAfter Error", kRetryDelay, ControlKind::Edit, "Secs", nullptr, kMaxText}});
    AddGroup(this, layout, "Diagnostics",
             {{nullptr, kLogging, ControlKind::CheckBox, nullptr, "Log Errors To File"},
              {"Log Filename", kLogFile, ControlKind::Edit, nullptr, nullptr, kMaxText}});
    AddOkCancel(this, layout);
  }
  connect(FindControl<QPushButton>(this, kCommsSettings), &QPushButton::clicked, this, [this] { OnCommsSettings(); });

  const plugins::tap::TapSettingsValues& values = m_settings->Values();
  auto* modemList = FindControl<QComboBox>(this, kModem);
  for (const auto& device : modems) {
    modemList->addItem(QString::fromStdString(device.lineName), static_cast<int>(device.permanentLineId));
  }
  modemList->model()->sort(0);
  SelectData(modemList, values.deviceId);
  for (int id : {kMinBaudrate, kMaxBaudrate}) {
    auto* list = FindControl<QComboBox>(this, id);
    for (int rate : {300, 600, 1200, 1800, 2400, 4800, 7200, 9600, 14400, 19200, 38400, 57600, 115200}) {
      list->addItem(QString::number(rate), rate);
    }
  }
  SelectData(FindControl<QComboBox>(this, kMinBaudrate), values.minBaudrate);
  SelectData(FindControl<QComboBox>(this, kMaxBaudrate), values.maxBaudrate);
  Show(this, kDialupNumber, QString::fromStdString(values.dialupNumber));
  Show(this, kPassword, QString::fromStdString(values.password));
  Show(this, kMaxMsgLength, QString::number(values.maxMsgLength));
  Show(this, kMsgsPerConnection, QString::number(values.msgsPerConnection));
  Show(this, kRetryDelay, QString::number(values.reconnectDelayAfterError / 1000));
  Show(this, kLogFile, QString::fromStdString(values.logFilePath));
  if (auto* logging = FindControl<QCheckBox>(this, kLogging)) logging->setChecked(values.enableLogging);
  m_commSettings = values.commSettings;
}

void CTapSettingsDlg::OnCommsSettings() {
  CCommSettingsDlg dialog(this, false, m_commSettings, plugins::tap::kDefaultTapCommSettings);
  dialog.exec();
  m_commSettings = dialog.GetCurrentText();
}

bool CTapSettingsDlg::ApplySettings() {
  std::string ignored;
  CConfigVelumoTapTransport copy(ignored);
  copy.CopyFrom(*m_settings);
  plugins::tap::TapSettingsValues& values = copy.Values();
  values.deviceId = SelectedData(FindControl<QComboBox>(this, kModem));
  values.dialupNumber = Edit(this, kDialupNumber)->text().toStdString();
  values.minBaudrate = SelectedData(FindControl<QComboBox>(this, kMinBaudrate));
  values.maxBaudrate = SelectedData(FindControl<QComboBox>(this, kMaxBaudrate));
  values.commSettings = m_commSettings;
  std::string problems;
  if (values.minBaudrate == 0) problems += "Please select a Min Baudrate\n";
  if (values.maxBaudrate == 0) problems += "Please select a Max Baudrate\n";
  if (!IsEmbedded()) {
    values.password = Edit(this, kPassword)->text().toStdString();
    values.logFilePath = Edit(this, kLogFile)->text().toStdString();
    values.maxMsgLength = ReadSignedNumber(Edit(this, kMaxMsgLength)->text());
    values.msgsPerConnection = ReadSignedNumber(Edit(this, kMsgsPerConnection)->text());
    values.enableLogging = FindControl<QCheckBox>(this, kLogging)->isChecked();
    const int64_t seconds = ReadSignedNumber(Edit(this, kRetryDelay)->text());
    if (seconds < 0) problems += "Retry Delay After Error must not be negative\n";
    // Held below the 32-bit limit; anything above 36000 s fails the rules' own check.
    values.reconnectDelayAfterError =
        static_cast<int32_t>(std::clamp<int64_t>(seconds * 1000, 0, std::numeric_limits<int32_t>::max()));
  }
  // An unselected rate is reported as such, not as a minimum above the maximum.
  CConfigVelumoTapTransport check(ignored);
  check.CopyFrom(copy);
  if (values.minBaudrate == 0 || values.maxBaudrate == 0) check.Values().minBaudrate = check.Values().maxBaudrate;
  problems = check.Validate() + problems;
  return plugins::ui::FinishSettingsApply(
      this, kCaption, problems, m_deviceNumber, [&] { m_settings->CopyFrom(copy); },
      [&] { m_settings->Save(m_deviceNumber); });
}
