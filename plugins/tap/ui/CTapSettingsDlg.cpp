/*
 * Builds the TAP settings form, fills it from the settings object and, on apply, reads it back
 * through a scratch copy. The constructor creates the controls before it loads them, because
 * loading looks each one up by its id. The modem list and the port box are tied together through
 * the modems in the registry: choosing a modem shows its port, and a typed port decides the modem
 * on apply. ApplySettings gathers the problems into one text, adds a new modem only when there are
 * none, and replaces the live settings last.
 */
#include "plugins/tap/ui/CTapSettingsDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "platform/registry/Registry.h"
#include "platform/telephony/ModemList.h"
#include "platform/ui/DialogLayout.h"
#include "platform/ui/MessageBoxes.h"
#include "plugins/common/ui/CCommSettingsDlg.h"
#include "plugins/common/ui/SerialPortBox.h"
#include "plugins/common/ui/SettingsApply.h"

namespace {

using namespace platform::ui;
using plugins::tap::CConfigVelumoTapTransport;

constexpr int kMaxText = 999;
constexpr const char* kCaption = "TAP Settings";

QLineEdit* Edit(const QWidget* dialog, int id) { return FindControl<QLineEdit>(dialog, id); }
// A control that the embedded form does not have is skipped, so the constructor can load both
// forms with the same calls.
void Show(const QWidget* dialog, int id, const QString& text) {
  if (QLineEdit* edit = Edit(dialog, id)) edit->setText(text);
}

// findData answers -1 for a value that is not in the list, which clears the selection instead of
// leaving some other entry chosen.
void SelectData(QComboBox* list, int32_t value) { list->setCurrentIndex(list->findData(value)); }

// The configured modems' ports; empty when the list cannot be read.
std::vector<platform::telephony::ModemSettings> ConfiguredModems() {
  std::vector<platform::telephony::ModemSettings> modems;
  (void)platform::telephony::ReadModemList(modems);
  return modems;
}

// Empty for an id that is not configured, so ApplySettings then takes any typed port as a change.
std::string PortOfModem(uint32_t id) {
  for (const auto& modem : ConfiguredModems())
    if (modem.id == id) return modem.port;
  return std::string();
}

// Adds a modem on the port under the next free id; answers the id, or 0 with the reason.
uint32_t AddModem(const std::string& port, std::string& error) {
  namespace reg = platform::registry;
  uint32_t id = 1;
  // One above the highest id in use: 1001 and 1002 give 1003, and an empty list gives 1. Gaps are
  // not filled.
  for (const auto& modem : ConfiguredModems()) id = std::max(id, modem.id + 1);
  HKEY key = nullptr;
  DWORD result =
      reg::CreateKey(HKEY_LOCAL_MACHINE,
                     std::string(platform::telephony::kModemsKeyPath) + "\\" + std::to_string(id),
                     KEY_WRITE, &key);
  // The key is closed whether or not the values could be written. Name is tried only after Port
  // succeeded, so `result` keeps the first failure for the message.
  if (result == ERROR_SUCCESS) {
    result = reg::SetValue(key, "Port", port);
    if (result == ERROR_SUCCESS) result = reg::SetValue(key, "Name", "Modem on " + port);
    reg::CloseKey(key);
  }
  if (result == ERROR_SUCCESS) return id;
  error = reg::LastErrorText();
  if (error.empty()) error = "error " + std::to_string(result);
  return 0;
}
// 0 stands for no selection; no entry of the rate lists is 0, so ApplySettings can test for it.
int32_t SelectedData(const QComboBox* list) {
  return list->currentIndex() < 0 ? 0 : list->currentData().toInt();
}

}  // namespace

CTapSettingsDlg::CTapSettingsDlg(CConfigVelumoTapTransport* settings,
                                 const std::vector<plugins::tap::TAPIDeviceInfo>& modems,
                                 bool embedded, int32_t deviceNumber, QWidget* owner)
    : SettingsDialogBase(embedded, owner), m_settings(settings), m_deviceNumber(deviceNumber) {
  setWindowTitle(kCaption);
  auto* layout = new QVBoxLayout(this);
  const ControlRow modem{"Modem", kModem, ControlKind::DropDown};
  const ControlRow port{"Port", kPort, ControlKind::DropDown};
  const ControlRow number{"Dial-up Number", kDialupNumber, ControlKind::Edit,
                          nullptr,          nullptr,       kMaxText};
  const ControlRow minRate{"Min Baudrate", kMinBaudrate, ControlKind::DropDown};
  const ControlRow maxRate{"Max Baudrate", kMaxBaudrate, ControlKind::DropDown};
  const ControlRow framing{nullptr, kCommsSettings, ControlKind::PushButton, nullptr,
                           "Comms Settings..."};
  // The embedded form never creates the password, limit, delay and log controls, so code that
  // reads them must check the form first.
  if (embedded) {
    AddGroup(this, layout, "", {modem, port, number, minRate, maxRate, framing});
  } else {
    AddGroup(
        this, layout, "",
        {modem,
         port,
         number,
         {"Password", kPassword, ControlKind::PasswordEdit, "(Optional)", nullptr, kMaxText},
         minRate,
         maxRate,
         framing,
         {"Max. Message Length", kMaxMsgLength, ControlKind::Edit, "Characters", nullptr, kMaxText},
         {"Msgs Per Connection", kMsgsPerConnection, ControlKind::Edit, nullptr, nullptr, kMaxText},
         {"Retry Delay\nAfter Error", kRetryDelay, ControlKind::Edit, "Secs", nullptr, kMaxText}});
    AddGroup(this, layout, "Diagnostics",
             {{nullptr, kLogging, ControlKind::CheckBox, nullptr, "Log Errors To File"},
              {"Log Filename", kLogFile, ControlKind::Edit, nullptr, nullptr, kMaxText}});
    AddOkCancel(this, layout);
  }
  connect(FindControl<QPushButton>(this, kCommsSettings), &QPushButton::clicked, this,
          [this] { OnCommsSettings(); });

  const plugins::tap::TapSettingsValues& values = m_settings->Values();
  auto* modemList = FindControl<QComboBox>(this, kModem);
  for (const auto& device : modems) {
    modemList->addItem(QString::fromStdString(device.lineName),
                       static_cast<int>(device.permanentLineId));
  }
  // Each row carries its line id as item data, which moves with it when sorted, so the modem is
  // selected by id and not by its position in `modems`.
  modemList->model()->sort(0);
  SelectData(modemList, values.deviceId);
  auto* portBox = FindControl<QComboBox>(this, kPort);
  plugins::ui::FillSerialPortBox(portBox, PortOfModem(static_cast<uint32_t>(values.deviceId)));
  // Connected after the first selection, so opening the window does not run it. Index -1 means
  // that no modem is chosen, and the port text then stays.
  connect(modemList, &QComboBox::currentIndexChanged, this, [modemList, portBox](int index) {
    if (index >= 0)
      portBox->setEditText(
          QString::fromStdString(PortOfModem(modemList->itemData(index).toUInt())));
  });
  for (int id : {kMinBaudrate, kMaxBaudrate}) {
    auto* list = FindControl<QComboBox>(this, id);
    for (int rate :
         {300, 600, 1200, 1800, 2400, 4800, 7200, 9600, 14400, 19200, 38400, 57600, 115200}) {
      list->addItem(QString::number(rate), rate);
    }
  }
  SelectData(FindControl<QComboBox>(this, kMinBaudrate), values.minBaudrate);
  SelectData(FindControl<QComboBox>(this, kMaxBaudrate), values.maxBaudrate);
  Show(this, kDialupNumber, QString::fromStdString(values.dialupNumber));
  Show(this, kPassword, QString::fromStdString(values.password));
  Show(this, kMaxMsgLength, QString::number(values.maxMsgLength));
  Show(this, kMsgsPerConnection, QString::number(values.msgsPerConnection));
  // Integer division drops the fraction: 30500 ms is shown as 30.
  Show(this, kRetryDelay, QString::number(values.reconnectDelayAfterError / 1000));
  Show(this, kLogFile, QString::fromStdString(values.logFilePath));
  if (auto* logging = FindControl<QCheckBox>(this, kLogging))
    logging->setChecked(values.enableLogging);
  // No control of this window shows the framing, so this member carries it from here to
  // ApplySettings.
  m_commSettings = values.commSettings;
}

// Changes only the working framing. The settings object receives it in ApplySettings, so closing
// the window without applying discards it.
void CTapSettingsDlg::OnCommsSettings() {
  CCommSettingsDlg dialog(this, false, m_commSettings, plugins::tap::kDefaultTapCommSettings);
  dialog.exec();
  m_commSettings = dialog.GetCurrentText();
}

bool CTapSettingsDlg::ApplySettings() {
  std::string ignored;
  CConfigVelumoTapTransport copy(ignored);
  // Starting from the current settings keeps the values that the embedded form does not show, and
  // working on a copy leaves the originals untouched on a refusal.
  copy.CopyFrom(*m_settings);
  plugins::tap::TapSettingsValues& values = copy.Values();
  values.deviceId = SelectedData(FindControl<QComboBox>(this, kModem));
  // A port typed chooses the modem on it, or becomes a new modem once the rest is accepted.
  const std::string port = plugins::ui::SerialPortBoxValue(FindControl<QComboBox>(this, kPort));
  bool newModem = false;
  // Only a port that differs from the chosen modem's own overrides the list. With 1001 chosen on
  // /dev/ttyUSB0 and COM2 typed, the loop below finds 1002. An empty port leaves the list's choice
  // alone.
  if (!port.empty() && port != PortOfModem(static_cast<uint32_t>(values.deviceId))) {
    values.deviceId = 0;
    // The loop has no early exit: if several modems share the port, the last one listed is taken.
    for (const auto& modem : ConfiguredModems())
      if (modem.port == port) values.deviceId = static_cast<int32_t>(modem.id);
    newModem = values.deviceId == 0;
    // With 0 the validation below would report that no modem is selected, and the real id exists
    // only after that validation has passed.
    if (newModem) values.deviceId = -1;  // stands for the modem to be added
  }
  values.dialupNumber = Edit(this, kDialupNumber)->text().toStdString();
  values.minBaudrate = SelectedData(FindControl<QComboBox>(this, kMinBaudrate));
  values.maxBaudrate = SelectedData(FindControl<QComboBox>(this, kMaxBaudrate));
  values.commSettings = m_commSettings;
  std::string problems;
  if (values.minBaudrate == 0) problems += "Please select a Min Baudrate\n";
  if (values.maxBaudrate == 0) problems += "Please select a Max Baudrate\n";
  // In the embedded form these lookups would give null pointers; the copied values stand instead.
  if (!IsEmbedded()) {
    values.password = Edit(this, kPassword)->text().toStdString();
    values.logFilePath = Edit(this, kLogFile)->text().toStdString();
    values.maxMsgLength = ReadSignedNumber(Edit(this, kMaxMsgLength)->text());
    values.msgsPerConnection = ReadSignedNumber(Edit(this, kMsgsPerConnection)->text());
    values.enableLogging = FindControl<QCheckBox>(this, kLogging)->isChecked();
    // 64 bits, because 99999999 s times 1000 is 99999999000, which does not fit in 32; the clamp
    // makes it 2147483647. A negative delay becomes 0, so only the message below reports it.
    const int64_t seconds = ReadSignedNumber(Edit(this, kRetryDelay)->text());
    if (seconds < 0) problems += "Retry Delay After Error must not be negative\n";
    // Held below the 32-bit limit; anything above 36000 s fails the rules' own check.
    values.reconnectDelayAfterError = static_cast<int32_t>(
        std::clamp<int64_t>(seconds * 1000, 0, std::numeric_limits<int32_t>::max()));
  }
  // An unselected rate is reported as such, not as a minimum above the maximum.
  CConfigVelumoTapTransport check(ignored);
  // A second copy, because the rate changed here must not reach the values to be stored. With no
  // minimum and a maximum of 9600, the rules compare 9600 with 9600, and only the missing
  // selection is reported.
  check.CopyFrom(copy);
  if (values.minBaudrate == 0 || values.maxBaudrate == 0)
    check.Values().minBaudrate = check.Values().maxBaudrate;
  problems = check.Validate() + problems;
  // Comes after all the checks, so that a refused form leaves no new modem key in the registry. A
  // failure here becomes a problem like the others.
  if (problems.empty() && newModem) {
    std::string error;
    const uint32_t id = AddModem(port, error);
    if (id == 0) problems = "Could not add a modem on " + port + ": " + error + "\n";
    values.deviceId = static_cast<int32_t>(id);
  }
  // The first callback puts the accepted values into the live settings, the second writes them to
  // the slot. The modal form, opened with device number -1, changes only the settings object.
  return plugins::ui::FinishSettingsApply(
      this, kCaption, problems, m_deviceNumber, [&] { m_settings->CopyFrom(copy); },
      [&] { m_settings->Save(m_deviceNumber); });
}
