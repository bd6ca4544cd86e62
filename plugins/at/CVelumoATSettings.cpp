#include "plugins/at/CVelumoATSettings.h"

#include "foundation/config/CConfigVelumo.h"
#include "foundation/config/CConfigVelumoTransport.h"
#include "foundation/errors/ErrorReporting.h"
#include "foundation/util/StringUtils.h"

namespace {

// Writes `value`, or deletes it when empty (a missing value is no error).
void WriteOrDelete(CConfigReg& config, HKEY key, const std::string& name, const std::string& value,
                   bool secret = false) {
  if (value.empty()) {
    const DWORD result = config.DeleteParameter(key, name, true);
    if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) {
      ThrowCOMError(HRESULT_FROM_WIN32(result), "Could not delete " + name + " string value");
    }
  } else if (secret) {
    config.SetProtectedParameter(key, name, value);
  } else {
    config.SetParameter(key, name, value);
  }
}

}  // namespace

void CVelumoATSettings::Load(int32_t slot) {
  std::string errorText;
  CConfigVelumoTransport config(errorText);
  config.Load(slot);
  enabled = config.IsEnabled();
  incoming = config.IsIncoming();
  outgoing = config.IsOutgoing();
  transport = config.GetTransport();
  commPort = config.GetCommPort();
  commSettings = config.GetCommSettings();
  pin = config.GetPIN();
  extraResetCommands = config.GetExtraResetCommands();
  smscNumber = config.GetSMSCNumber();
  maxConcatMsgs = config.GetMaxConcatMsgs();
  enableLogging = config.IsLoggingEnabled();
  logFilePath = config.GetLogFilePath();
}

void CVelumoATSettings::WriteSettings(int32_t slot) const {
  std::string errorText;
  CConfigReg config(errorText);
  // OpenKey creates the key when missing; the object closes it at destruction, also when a
  // write fails.
  const HKEY key = config.OpenKey(HKEY_LOCAL_MACHINE, std::string(CConfigVelumo::kProductKeyPath) +
                                                          "\\Handsets\\" + std::to_string(slot));
  config.SetBoolParameter(key, "Enabled", enabled);
  config.SetBoolParameter(key, "Incoming", incoming);
  config.SetBoolParameter(key, "Outgoing", outgoing);
  config.SetParameter(key, "Transport", transport);
  config.SetParameter(key, "CommPort", commPort);
  WriteOrDelete(config, key, "CommSettings", commSettings);
  WriteOrDelete(config, key, "PIN", pin, true);
  WriteOrDelete(config, key, "ExtraResetCommands", extraResetCommands);
  WriteOrDelete(config, key, "SMSCNumber", smscNumber);
  config.SetIntParameter(key, "MaxConcatMsgs", maxConcatMsgs);
  config.SetBoolParameter(key, "EnableLogging", enableLogging);
  config.SetParameter(key, "LogFilePath", logFilePath);
  config.CloseKey();
}

std::string CVelumoATSettings::ValidateSettings() const {
  std::string text;
  if (commPort.empty()) text += "Please select a COMs port\n";
  if (maxConcatMsgs <= 0 || maxConcatMsgs > 256) text += "Max. concatenation messages must be between 1 and 256\n";
  if (!smscNumber.empty() && smscNumber[0] == '0') text += "SMSC Number must be in international format\n";
  if (enableLogging && logFilePath.empty()) text += "Please enter a valid path and filename for the log file\n";
  if (!pin.empty() && (pin.size() != 4 || DigitsOnly(pin).size() < 4)) {
    text += "Please enter a valid PIN number ('0000'->'9999')\n";
  }
  return text;
}

int CVelumoATSettings::GetDefaultBaudRate() const {
  if (transport == "GSM Modem") return 9600;
  if (transport == "Handset") return 19200;
  return 9600;
}

std::string CVelumoATSettings::GetDefaultCommSettings() const {
  return "baud=" + std::to_string(GetDefaultBaudRate()) + " parity=N data=8 stop=1";
}

std::string CVelumoATSettings::GetCommSettings() const {
  return commSettings.empty() ? GetDefaultCommSettings() : commSettings;
}

void CVelumoATSettings::SetCommSettings(const std::string& text) {
  commSettings = text == GetDefaultCommSettings() ? std::string() : text;
}
