#pragma once
// "Email Gateway Advanced Options": Routing, Access Control and, after the Email page's protocol
// choice, SMTP Server (1) or POP3 (0), on a configuration of the sheet's own loaded by AddPages.
// OK and Cancel only. After OK, IsModified tells whether a page applied; the caller then saves
// the whole configuration with SaveConfiguration.
//
// Threads: the user-interface thread only.

#include <memory>
#include <string>

#include "emailgw/config/CEmailGWConfiguration.h"
#include "platform/ui/PropertySheet.h"

class CEmailGatewayRoutingPage;
class CEmailGatewayAccessControlPage;
class CEmailGatewaySMTPServerOptionsPage;
class CEmailGatewayPOP3OptionsPage;

class CEmailGatewayAdvancedOptionsPropSheet : public platform::ui::PropertySheet {
 public:
  explicit CEmailGatewayAdvancedOptionsPropSheet(const std::string& toAddress);
  ~CEmailGatewayAdvancedOptionsPropSheet() override;

  // Loads the configuration (a failure passes on) and adds the pages.
  void AddPages(int protocolChoice);
  bool IsModified() const;
  void SaveConfiguration();
  CEmailGWConfiguration& GetConfiguration() { return m_config; }

 private:
  std::string m_configError;
  CEmailGWConfiguration m_config{m_configError};
  std::unique_ptr<CEmailGatewayRoutingPage> m_routing;
  std::unique_ptr<CEmailGatewayAccessControlPage> m_access;
  std::unique_ptr<CEmailGatewaySMTPServerOptionsPage> m_smtp;
  std::unique_ptr<CEmailGatewayPOP3OptionsPage> m_pop3;
};
