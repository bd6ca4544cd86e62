#pragma once
// The settings window of an HTTP slot ("HTTP Settings"). Modal form: the two gateways, the
// account, the sender id, the maximum message parts and the proxy. Embedded form: the account
// and the proxy only; the other values keep what the settings hold.
//
// The proxy address "host:port" is shown split at its last colon into the server and port
// fields and joined again on apply (the host alone when the port is empty). The two proxy
// fields are enabled only while "Use HTTP Proxy" is ticked.
//
// Applying validates a copy with the plug-in's rules; a port that is not a number from 1 to
// 65535 is refused too. A refusal shows "Please correct the following" and changes nothing.
// The embedded form saves to its slot at once and refuses while its device number is unset.
//
// Threads: the user-interface thread only. The settings must outlive the window.

#include <string>
#include <utility>

#include "platform/ui/SettingsDialogBase.h"
#include "plugins/http/CConfigVelumoHTTPTransport.h"

// "host:port" split at the last ':' (no ':' gives the host and an empty port).
std::pair<std::string, std::string> SplitProxyAddress(const std::string& address);

class CHTTPSettingsDlg : public platform::ui::SettingsDialogBase {
 public:
  enum : int {
    kPrimary = 201,
    kBackup = 202,
    kUsername = 203,
    kPassword = 204,
    kProxyServer = 205,
    kFromAddress = 206,
    kUseProxy = 208,
    kProxyPort = 209,
    kMaxConcat = 212
  };

  CHTTPSettingsDlg(CConfigVelumoHTTPTransport* settings, bool embedded, int32_t deviceNumber,
                   QWidget* owner);

  bool ApplySettings() override;

 private:
  void EnableProxyFields();

  CConfigVelumoHTTPTransport* m_settings;
  int32_t m_deviceNumber;
};
