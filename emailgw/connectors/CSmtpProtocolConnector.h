#pragma once
// The SMTP connector: runs the gateway's own SMTP listener on EmailGWOutgoingSMTPListeningPort
// and EmailGWOutgoingSMTPListeningAddress and hands every e-mail it receives to the receiver,
// one at a time. Status and state text come from the listener:
//   status text not empty: esFailure with that text; running: esRunning "Running (SMTP
//   Server)"; otherwise esStopped "Stopped".
// An e-mail that arrives while no receiver is set is not accepted (the sender retries). An
// e-mail whose own failure repeats is refused for good after its attempts (see
// CSmtpProtocolConnectorListener).
//
// Failures: a missing listener raises the COM error E_POINTER; a refused listener call raises
// a COM error with its HRESULT.
// Thread rules: the operations are called from the processor's thread; e-mails arrive on the
// listener's threads.

#include <memory>
#include <string>

#include "emailgw/connectors/CEmailProtocolConnector.h"
#include "emailgw/connectors/CSmtpProtocolConnectorListener.h"
#include "emailgw/smtplistener/SmtpServer.h"

class CSmtpProtocolConnector : public CEmailProtocolConnector, public IEmailReceiver {
 public:
  // Creates the listener named "VelumoServer" with its callback object.
  explicit CSmtpProtocolConnector(CEmailGWConfiguration& configuration);
  // With a given listener (null: none could be created, which fails with E_POINTER).
  CSmtpProtocolConnector(CEmailGWConfiguration& configuration,
                         std::shared_ptr<emailgw::smtplistener::SmtpServer> component);
  // Stops the listener (waiting for e-mails being handed over), unlinks the callback object,
  // then releases it and the listener.
  ~CSmtpProtocolConnector() override;

  void StartIncoming() override;
  void StopIncoming() override;
  bool IsIncomingRunning() override;
  EnumEngineStatus GetStatus() override;
  std::string GetStateMessage() override;
  // True while running when the port or the address (compared exactly) in use differs from
  // the settings.
  bool ConfigurationChanged() override;

  // IEmailReceiver: the hand-over to the processor. Throws when no receiver is set.
  bool ReceiveMessage(const std::string& rcptTo, const std::string& rawEmail) override;

 private:
  emailgw::smtplistener::SmtpServer& Component();
  void Check(HRESULT hr, const char* what);

  std::shared_ptr<emailgw::smtplistener::SmtpServer> m_component;
  std::shared_ptr<CSmtpProtocolConnectorListener> m_listener;
};
