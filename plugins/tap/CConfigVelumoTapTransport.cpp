/*
 * Loads, stores and checks the settings of a TAP slot, held together in one TapSettingsValues.
 * Load and Save both work inside WithHandsetKey, which hands them the slot's open key, and they
 * must agree on value names and on which value is protected. Neither of them calls Validate, so a
 * caller has to do that before saving user input.
 */
#include "plugins/tap/CConfigVelumoTapTransport.h"

#include "platform/com/ComError.h"

namespace plugins::tap {

CConfigVelumoTapTransport::CConfigVelumoTapTransport(std::string& ownerErrorText)
    : CConfigVelumo(ownerErrorText) {}

// `forUse` separates loading for a running transport from loading for editing. It decides whether
// the device id and phone number may fall back to a default, and how the logging values are read.
void CConfigVelumoTapTransport::Load(int32_t slot, bool forUse) {
  WithHandsetKey(slot, [&](HKEY key) {
    // Filled locally and assigned at the end, so an exception part-way leaves m_values as it was.
    TapSettingsValues v;
    // 0 and the empty phone number below are no working defaults: Validate refuses both.
    v.deviceId = GetIntParameter(key, "TAPIDeviceId", !forUse, 0, kQuietIfMissing);
    v.dialupNumber = GetParameter(key, "TAPIDialupNumber", !forUse, "", kQuietIfMissing);
    v.minBaudrate = GetIntParameter(key, "TAPIMinBaudrate", kUseDefault, 300, kQuietIfMissing);
    v.maxBaudrate = GetIntParameter(key, "TAPIMaxBaudrate", kUseDefault, 9600, kQuietIfMissing);
    v.commSettings = GetParameter(key, "TAPICommSettings", kUseDefault, kDefaultTapCommSettings,
                                  kQuietIfMissing);
    v.password = GetProtectedParameter(key, "TAPPassword", kUseDefault, "", kQuietIfMissing);
    v.msgsPerConnection =
        GetIntParameter(key, "TAPMsgsPerConnection", kUseDefault, 1, kQuietIfMissing);
    v.maxMsgLength = GetIntParameter(key, "TAPMaxMsgLength", kUseDefault, 160, kQuietIfMissing);
    v.reconnectDelayAfterError =
        GetIntParameter(key, "ReconnectDelayAfterError", kUseDefault, 30000, kQuietIfMissing);
    if (forUse) {
      // Trouble with the logging values must not stop the transport from loading, so an exception
      // here switches logging off.
      try {
        v.enableLogging = GetBoolParameter(key, "EnableLogging", kRequired, false, kQuietIfMissing);
        v.logFilePath = GetParameter(key, "LogFilePath", kRequired, "", kQuietIfMissing);
      } catch (...) {
        // Both are reset, because the flag may already have been read as true when reading the
        // path failed.
        v.enableLogging = false;
        v.logFilePath.clear();
      }
    } else {
      v.enableLogging = GetBoolParameter(key, "EnableLogging", kUseDefault, false, kQuietIfMissing);
      v.logFilePath = GetParameter(key, "LogFilePath", kUseDefault, "", kQuietIfMissing);
    }
    m_values = v;
  });
}

void CConfigVelumoTapTransport::Save(int32_t slot) {
  WithHandsetKey(slot, [&](HKEY key) {
    const TapSettingsValues& v = m_values;
    SetIntParameter(key, "TAPIDeviceId", v.deviceId);
    SetParameter(key, "TAPIDialupNumber", v.dialupNumber);
    SetIntParameter(key, "TAPIMinBaudrate", v.minBaudrate);
    SetIntParameter(key, "TAPIMaxBaudrate", v.maxBaudrate);
    SetParameter(key, "TAPICommSettings", v.commSettings);
    // Must stay paired with GetProtectedParameter in Load, or the password would not be read back
    // as it was set.
    SetProtectedParameter(key, "TAPPassword", v.password);
    SetIntParameter(key, "TAPMsgsPerConnection", v.msgsPerConnection);
    SetIntParameter(key, "TAPMaxMsgLength", v.maxMsgLength);
    SetIntParameter(key, "ReconnectDelayAfterError", v.reconnectDelayAfterError);
    SetBoolParameter(key, "EnableLogging", v.enableLogging);
    SetParameter(key, "LogFilePath", v.logFilePath);
  });
}

// Gathers every problem instead of stopping at the first, one line each; an empty result means the
// settings are valid.
std::string CConfigVelumoTapTransport::Validate() const {
  const TapSettingsValues& v = m_values;
  std::string text;
  if (v.deviceId == 0) text += "Please select a modem\n";
  if (v.dialupNumber.empty()) text += "Please enter a phone number\n";
  if (v.maxBaudrate < v.minBaudrate) text += "Min Baudrate must not be greater than Max Baudrate\n";
  // As an unsigned number a negative length becomes huge, -1 turning into 4294967295, and is
  // refused by the upper limit. The same holds for the messages per connection below.
  const auto length = static_cast<uint32_t>(v.maxMsgLength);
  if (length < 40 || length > 2000) text += "Max message length must be between 40 to 2000\n";
  const auto perConnection = static_cast<uint32_t>(v.msgsPerConnection);
  if (perConnection == 0 || perConnection > 10000)
    text += "Msgs per connection must be between 1 to 10000\n";
  // The value is in milliseconds and the message in seconds: 36000000 / 1000 = 36000. Exactly
  // 36000000 is still accepted.
  if (v.reconnectDelayAfterError > 36000000) {
    text += "Retry Delay After Error must not be greater than 36000 secs\n";
  }
  if (v.enableLogging && v.logFilePath.empty()) {
    text += "Please enter a valid path and filename for the log file\n";
  }
  return text;
}

}  // namespace plugins::tap
