#pragma once
// The console's calls to the e-mail gateway's SMSEmail object on the bus (its contract is the
// gateway's own, emailgw/service/dbus): a call to a gateway that is not running starts it
// through bus activation, as creating the object did in the design; so does a call refused by a
// gateway that was ending (CO_E_SERVER_STOPPING: it took nothing), made once more. Each call
// waits at most the given time. Failures are COM errors carrying the gateway's (or the bus's)
// HRESULT and text.
//
// Threads: any thread; each call opens its own connection, so the pages ask the processors'
// states from their workers.

#include <cstdint>
#include <string>

class CEmailGatewayConnection {
 public:
  virtual ~CEmailGatewayConnection() = default;
  // The gateway re-reads its configuration.
  virtual void RefreshConfiguration();
  // The gateway sends a test e-mail with these settings and answers what happened.
  virtual std::string TestEmailSettings(const std::string& smtpServer, int32_t port,
                                        const std::string& username, const std::string& password,
                                        const std::string& fromAddress,
                                        const std::string& toAddress);
  // The states of the SMS-to-e-mail (incoming) and e-mail-to-SMS (outgoing) processors.
  virtual std::string IncommingProcessorStatus();
  virtual std::string OutgoingProcessorStatus();
  // The mailbox and SMTP server tests with the stored settings; passed or failed, the answer is
  // the gateway's text.
  virtual std::string TestPOP3Connection();
  virtual std::string TestSMTPConnection();

  static constexpr int kRefreshTimeoutMs = 5000;
  static constexpr int kTestTimeoutMs = 60000;
};
