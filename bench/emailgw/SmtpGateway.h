#pragma once
// The gateway of the mail benchmarks, in their own process: the SMTP listener on a free loopback
// port, the SMTP connector and the e-mail-to-SMS processor on the client objects `factory`
// makes. Its configuration is the store's (VELUMO_HOME) with SMTP mode, the numbers taken from
// the To addresses and reports to 127.0.0.1 (tried once), and `values` over them.

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "emailgw/access/CEmailGWAccessControl.h"
#include "emailgw/config/CEmailGWConfiguration.h"
#include "emailgw/connectors/CSmtpProtocolConnector.h"
#include "emailgw/processor/COutgoingSMSProcessor.h"
#include "emailgw/smtplistener/SmtpServer.h"
#include "foundation/config/CConfigVelumoClientOnly.h"

namespace bench::mail {

class SmtpGateway {
 public:
  using Values = std::vector<std::pair<std::string, std::string>>;

  SmtpGateway(const Values& values, EmailGWClientFactory factory) {
    m_config.Load();
    Values all = {{"EmailGWOutgoingProtocol", "SMTP"},
                  {"EmailGWOutgoingSMTPListeningPort", "0"},
                  {"EmailGWOutgoingSMTPListeningAddress", "127.0.0.1"},
                  {"EmailGWOutgoingExtractNumberFromToAddr", "1"},
                  {"EmailGWSmtpServer", "127.0.0.1"}};
    all.insert(all.end(), values.begin(), values.end());
    for (const auto& [name, value] : all) m_config.SetParameter(m_config.GetKey(), name, value);
    m_config.Load();
    m_access.Load(m_config);
    OutgoingProcessorTimings timings;
    timings.reportGiveUpAfter = std::chrono::milliseconds(0);
    m_processor = std::make_unique<COutgoingSMSProcessor>(m_config, m_clientConfig, m_access,
                                                          std::move(factory), timings);
    m_connector = std::make_unique<CSmtpProtocolConnector>(m_config, m_listener);
    m_connector->SetEmailReceiver(m_processor.get());
    m_connector->StartIncoming();
    if (!m_listener->IsRunning()) throw std::runtime_error(m_listener->GetStatus());
  }
  ~SmtpGateway() {
    m_connector.reset();
    m_processor.reset();
  }
  SmtpGateway(const SmtpGateway&) = delete;
  SmtpGateway& operator=(const SmtpGateway&) = delete;

  int Port() const { return m_listener->GetPort(); }

 private:
  std::string m_errorText;
  CEmailGWConfiguration m_config{m_errorText};
  CConfigVelumoClientOnly m_clientConfig{m_errorText};
  CEmailGWAccessControl m_access;
  std::shared_ptr<emailgw::smtplistener::SmtpServer> m_listener =
      std::make_shared<emailgw::smtplistener::SmtpServer>();
  std::unique_ptr<COutgoingSMSProcessor> m_processor;
  std::unique_ptr<CSmtpProtocolConnector> m_connector;
};

}  // namespace bench::mail
