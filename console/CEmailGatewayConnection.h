#pragma once
// The console's calls to the e-mail gateway's SMSEmail object on the bus (bus name
// com.korrinth.Velumo.EmailGateway): a call to a gateway that is not running starts it through
// bus activation, as creating the object did in the design. Each call waits at most the given
// time. Failures are COM errors carrying the gateway's (or the bus's) HRESULT and text.
//
// Threads: the user-interface thread only.

#include <memory>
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

  static constexpr int kRefreshTimeoutMs = 5000;
  static constexpr int kTestTimeoutMs = 60000;
};
