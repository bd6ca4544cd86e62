/*
 * Moves a slot's settings between plain fields and CConfigVelumoTransport, and checks them without
 * touching the store. Load and WriteSettings mirror each other field by field, so a new setting
 * needs a line in both. An empty commSettings means the default line text of the transport, so
 * transport must be set before GetCommSettings or SetCommSettings is called.
 */
#include "plugins/at/CVelumoATSettings.h"

#include "foundation/config/CConfigVelumoTransport.h"
#include "foundation/util/StringUtils.h"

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
  CConfigVelumoTransport config(errorText);
  config.SetEnabled(enabled);
  config.SetIncoming(incoming);
  config.SetOutgoing(outgoing);
  config.SetTransport(transport);
  config.SetCommPort(commPort);
  config.SetCommSettings(commSettings);
  config.SetPIN(pin);
  config.SetExtraResetCommands(extraResetCommands);
  config.SetSMSCNumber(smscNumber);
  config.SetMaxConcatMsgs(maxConcatMsgs);
  config.SetLoggingEnabled(enableLogging);
  config.SetLogFilePath(logFilePath);
  config.Save(slot);
}

std::string CVelumoATSettings::ValidateSettings() const {
  std::string text;
  if (commPort.empty()) text += "Please select a COMs port\n";
  if (maxConcatMsgs <= 0 || maxConcatMsgs > 256)
    text += "Max. concatenation messages must be between 1 and 256\n";
  if (!smscNumber.empty() && smscNumber[0] == '0')
    text += "SMSC Number must be in international format\n";
  if (enableLogging && logFilePath.empty())
    text += "Please enter a valid path and filename for the log file\n";
  // An empty PIN is allowed. Length alone would accept "12 4", which has four characters but only
  // three digits, so the digits are counted as well.
  if (!pin.empty() && (pin.size() != 4 || DigitsOnly(pin).size() < 4)) {
    text += "Please enter a valid PIN number ('0000'->'9999')\n";
  }
  return text;
}

// The names are compared exactly: "handset" in lower case gets 9600, not 19200.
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

// The comparison is on the whole text. The 19200 default is stored as "" for "Handset" but kept as
// written for "GSM Modem", and the same settings in another order are kept too.
void CVelumoATSettings::SetCommSettings(const std::string& text) {
  commSettings = text == GetDefaultCommSettings() ? std::string() : text;
}
