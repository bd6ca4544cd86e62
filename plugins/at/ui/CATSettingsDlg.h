#pragma once
// The settings window of a "Handset" or "GSM Modem" slot. Modal form: comm port, the current
// line settings with "Change Settings" and "Use Default", maximum message parts, PIN, SMSC
// number and the activity log. Embedded form: comm port, PIN, SMSC number and "Comms Settings".
//
// Applying validates a copy of the slot settings with the plug-in's rules; a refusal shows
// "Please correct the following" with the broken rules and changes nothing. An accepted modal
// form leaves writing to the plug-in; the embedded form writes the slot at once, and refuses
// while its device number is unset (-1). The line settings edited through their dialog change
// the slot settings at once and are written with the next accepted apply.
//
// Threads: the user-interface thread only. The settings must outlive the window.

#include "platform/ui/SettingsDialogBase.h"
#include "plugins/at/CVelumoATSettings.h"

class CATSettingsDlg : public platform::ui::SettingsDialogBase {
 public:
  enum : int {
    kLogging = 201,
    kLogFile = 202,
    kCommPort = 203,
    kUseDefault = 206,
    kPin = 207,
    kMaxConcat = 212,
    kSmsc = 213,
    kChangeSettings = 214,
    kCurrentSettings = 216
  };

  CATSettingsDlg(CVelumoATSettings* settings, bool embedded, int32_t deviceNumber, QWidget* owner);

  bool ApplySettings() override;
  // "Change Settings" / "Comms Settings": the line settings dialog, kept however it closed.
  void OnChangeCommSettings();
  void OnUseDefaultCommSettings();

 private:
  void ShowCurrentSettings();
  std::string Caption() const { return m_settings->transport + " Settings"; }

  CVelumoATSettings* m_settings;
  int32_t m_deviceNumber;
};
