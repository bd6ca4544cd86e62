#pragma once
// The e-mail gateway object: the configuration, the client-only configuration, the two
// processors, the access control and the health monitor. The constructor loads the
// configuration and starts the processors' threads and then the monitor; the destructor stops
// them. Nothing that fails there leaves: it goes to the event log under the step's name.
// A start whose configuration could not be loaded leaves the processors unstarted until a
// RefreshConfiguration loads it; they start then.
//
// The three tests answer a result text, passed or failed ("Failed Test: ..."). Refresh and
// the status texts answer COM errors (description in the thread's error information).
// Thread rules: calls arrive on the service's main thread, one at a time.

#include <memory>
#include <string>

#include "emailgw/access/CEmailGWAccessControl.h"
#include "emailgw/config/CEmailGWConfiguration.h"
#include "emailgw/health/CVelumoEmailGWHealthMonitor.h"
#include "emailgw/processor/CIncomingSMSProcessor.h"
#include "emailgw/processor/COutgoingSMSProcessor.h"
#include "foundation/config/CConfigVelumoClientOnly.h"
#include "platform/com/HResult.h"

// The connection tests' mail time-outs: a person waits for the answer (the console for 60 s) and
// the gateway's other calls wait behind it, so each step of the server has 30 s, not RFC 5321's
// minutes (a silent server then fails both ways within a minute, as before those waits).
inline EmailTimeouts ConnectionTestTimeouts() {
  EmailTimeouts timeouts;
  timeouts.smtp = {30000, 30000, 30000, 30000, 30000, 30000, 30000};
  return timeouts;
}

struct GatewayTimings {
  IncomingProcessorTimings incoming;
  OutgoingProcessorTimings outgoing;
  EmailTimeouts tests = ConnectionTestTimeouts();
  EmailTimeouts alerts;
};

class CSMSEmail {
 public:
  static constexpr const char* kProgId = "Korrinth.SMSEmail.1";

  explicit CSMSEmail(EmailGWClientFactory factory, GatewayTimings timings = {});
  ~CSMSEmail();
  CSMSEmail(const CSMSEmail&) = delete;
  CSMSEmail& operator=(const CSMSEmail&) = delete;

  HRESULT get_IncommingProcessorStatus(std::string* pVal);
  HRESULT get_OutgoingProcessorStatus(std::string* pVal);
  HRESULT TestPOP3Connection(std::string* pVal);
  HRESULT TestSMTPConnection(std::string* pVal);
  HRESULT RefreshConfiguration();
  HRESULT TestEmailSettings(const std::string& SmtpServer, int32_t SmtpPort,
                            const std::string& SmtpUsername, const std::string& SmtpPassword,
                            const std::string& FromAddress, const std::string& ToAddress,
                            std::string* pVal);

  void Start();
  void Stop();
  // Whether a processor runs: e-mail to SMS listening or polling, or SMS to e-mail polling
  // the server. A bus-started gateway does not end while it has.
  bool HasWork();

 private:
  void LoadConfiguration();
  std::string SendTestMail(const std::string& server, int32_t port, const std::string& username,
                           const std::string& password, const std::string& from,
                           const std::string& to);

  std::string m_errorText;
  CEmailGWConfiguration m_config;
  CConfigVelumoClientOnly m_clientConfig;
  CIncomingSMSProcessor m_incoming;
  COutgoingSMSProcessor m_outgoing;
  CEmailGWAccessControl m_accessControl;
  std::unique_ptr<CVelumoEmailGWHealthMonitor> m_healthMonitor;
  GatewayTimings m_timings;
  bool m_processorsStarted = false;
};
