#pragma once
// The console's only window: the "Velumo Console" sheet. It owns the product key, the server's
// configuration, the connection to the server and the pages; it chooses simple or advanced mode
// (Queuing, Scripts and Advanced appended after Logging) and offers the pages the two reload
// requests, whose failures go to the event log only.
//
// Threads: the user-interface thread only. Every call to the server, the service manager and
// the gateway waits at most kCallTimeoutMs (the test of the gateway's e-mail settings longer).

#include <memory>
#include <string>

#include "client/CVelumoServerConnection.h"
#include "console/CEmailGatewayConnection.h"
#include "foundation/config/CConfigReg.h"
#include "foundation/config/CSystemConfiguration.h"
#include "platform/ui/PropertySheet.h"

class QAction;
class QPushButton;
class CVelumoStatusPage;
class CVelumoAdvancedPage;
class CVelumoScriptsPage;
class CVelumoEmailPage;
class CVelumoHandsetPage;
class CVelumoLoggingPage;
class CVelumoConfigPage;

class CVelumoPropSheet : public platform::ui::PropertySheet {
 public:
  static constexpr int kIdAdvancedButton = 102;
  static constexpr int kCmdShowAdvanced = 101;
  static constexpr int kCmdAbout = 0x0010;
  static constexpr int kCallTimeoutMs = 5000;

  CVelumoPropSheet();
  ~CVelumoPropSheet() override;

  // Opens the product key (read-only when it cannot be written: the sheet's notice line then
  // says so, ReadOnlyNotice), loads the configuration (failures ignored), gives the pages the
  // sheet and adds Status, Transports, Email, Logging.
  bool Initialise();
  // Who may change the configuration, and who may send.
  static std::string ReadOnlyNotice();
  // The menu entries, the "&Advanced" button and the mode stored in ShowAdvancedOptions.
  void OnInitDialog();

  void SetAdvancedMode(bool advanced);
  void ApplyAdvancedMode(bool advanced);
  bool IsAdvancedMode() const { return m_advanced; }

  void RefreshSMSEngineConfiguration();
  void RefreshEmailGatewayConfiguration();

  HKEY GetRootKey() const { return m_root.GetKey(); }
  bool IsReadOnly() const { return m_readOnly; }
  // Writes a root value (the registry write that throws on failure).
  void SetRootValue(const std::string& name, const std::string& value);
  CSystemConfiguration& GetConfiguration() { return m_configuration; }
  CVelumoServerConnection& GetServerConnection() { return *m_server; }
  CEmailGatewayConnection& GetEmailGateway() { return *m_gateway; }
  // The same, for a worker that may outlive the sheet.
  std::shared_ptr<CEmailGatewayConnection> SharedEmailGateway() const { return m_gateway; }
  CVelumoStatusPage& GetStatusPage() { return *m_status; }
  CVelumoAdvancedPage& GetAdvancedPage() { return *m_advancedPage; }
  CVelumoScriptsPage& GetScriptsPage() { return *m_scripts; }
  CVelumoEmailPage& GetEmailPage() { return *m_email; }
  CVelumoHandsetPage& GetHandsetPage() { return *m_transports; }
  CVelumoLoggingPage& GetLoggingPage() { return *m_logging; }
  CVelumoConfigPage& GetQueuingPage() { return *m_queuing; }

  // For tests: another gateway connection.
  void SetEmailGateway(std::unique_ptr<CEmailGatewayConnection> gateway);

  void ShowAbout();

 private:
  std::string m_configurationError;
  std::string m_rootError;
  CConfigReg m_root{m_rootError};
  bool m_readOnly = false;
  CSystemConfiguration m_configuration{m_configurationError};
  std::unique_ptr<CVelumoServerConnection> m_server;
  std::shared_ptr<CEmailGatewayConnection> m_gateway;
  QPushButton* m_advancedButton = nullptr;
  QAction* m_showAdvanced = nullptr;
  bool m_advanced = false;

  std::unique_ptr<CVelumoStatusPage> m_status;
  std::unique_ptr<CVelumoHandsetPage> m_transports;
  std::unique_ptr<CVelumoEmailPage> m_email;
  std::unique_ptr<CVelumoLoggingPage> m_logging;
  std::unique_ptr<CVelumoConfigPage> m_queuing;
  std::unique_ptr<CVelumoScriptsPage> m_scripts;
  std::unique_ptr<CVelumoAdvancedPage> m_advancedPage;
};
