#pragma once
// The settings window of a TAP slot ("TAP Settings"). Modal form: modem, dial-up number,
// password, minimum and maximum rate, the framing ("Comms Settings..."), maximum message
// length, messages per connection, the retry delay in seconds and the error log. Embedded
// form: modem, number, the two rates and the framing; the other values keep what was loaded.
//
// Port: the serial port of the chosen modem (the Port of its Modems\<id> key), in the port box
// of every plug-in window (listed ports, editable). Choosing a modem shows its port. A port
// typed that no listed modem uses becomes a modem of its own on apply (Modems\<next id>, Name
// "Modem on <port>") and is chosen; a port that a modem uses chooses that modem.
//
// Applying validates a copy with the plug-in's rules. Numbers are checked before they are
// used: a rate list without a selection and a negative retry delay are refused, and a delay is
// multiplied to milliseconds only within range (a larger one fails the rules' limit). A
// refusal shows "Please correct the following" and changes nothing. The embedded form saves to
// its slot at once and refuses while its device number is unset.
//
// Threads: the user-interface thread only. The settings must outlive the window.

#include <string>
#include <vector>

#include "platform/ui/SettingsDialogBase.h"
#include "plugins/tap/CConfigVelumoTapTransport.h"
#include "plugins/tap/CTAPI.h"

class CTapSettingsDlg : public platform::ui::SettingsDialogBase {
 public:
  enum : int {
    kLogging = 201,
    kLogFile = 202,
    kDialupNumber = 203,
    kMinBaudrate = 204,
    kMaxBaudrate = 205,
    kModem = 208,
    kMsgsPerConnection = 209,
    kRetryDelay = 210,
    kCommsSettings = 211,
    kPassword = 212,
    kMaxMsgLength = 213,
    kPort = 214
  };

  CTapSettingsDlg(plugins::tap::CConfigVelumoTapTransport* settings,
                  const std::vector<plugins::tap::TAPIDeviceInfo>& modems, bool embedded,
                  int32_t deviceNumber, QWidget* owner);

  bool ApplySettings() override;
  void OnCommsSettings();
  const std::string& GetWorkingCommSettings() const { return m_commSettings; }

 private:
  plugins::tap::CConfigVelumoTapTransport* m_settings;
  int32_t m_deviceNumber;
  std::string m_commSettings;  // the working copy of the framing
};
