#include "emailgw/service/CSMSEmail.h"

#include "client/CVelumoServerConnection.h"

#include "foundation/errors/CatchLadders.h"
#include "foundation/mail/CEmailSender.h"
#include "foundation/net/kelvor/Pop3.h"
#include "foundation/net/kelvor/SocketException.h"
#include "foundation/util/StringUtils.h"

namespace {

template <class Body>
HRESULT ComMethod(const char* function, Body&& body) {
  return CallWithComMethodLadder(function, CSMSEmail::kProgId, "ISMSEmail",
                                 std::forward<Body>(body));
}

// The result text of a test: the body's, or "Failed Test: " and why.
template <class Body>
std::string RunTest(Body&& body) {
  try {
    return body();
  } catch (const kelvor::SocketException& e) {
    return std::string("Failed Test: ") + e.what();
  } catch (const platform::com::ComError& e) {
    return "Failed Test: " + e.Description();
  } catch (const std::exception& e) {
    return std::string("Failed Test: ") + e.what();
  } catch (...) {
    return "Failed Test: Unknown Error";
  }
}

}  // namespace

CSMSEmail::CSMSEmail(EmailGWClientFactory factory, GatewayTimings timings)
    : m_config(m_errorText),
      m_clientConfig(m_errorText),
      m_incoming(m_config, m_clientConfig, m_accessControl, factory, timings.incoming),
      m_outgoing(m_config, m_clientConfig, m_accessControl, factory, timings.outgoing),
      m_timings(timings) {
  CallWithEventLogLadder("CSMSEmail::CSMSEmail", [&] {
    m_healthMonitor = std::make_unique<CVelumoEmailGWHealthMonitor>(
        m_incoming, m_outgoing, CSystemHealthMonitor::Clock{}, timings.alerts);
    m_incoming.SetFailureListener(m_healthMonitor.get());
  });
  Start();
}

CSMSEmail::~CSMSEmail() {
  CallWithEventLogLadder("CSMSEmail::~CSMSEmail", [&] { Stop(); });
  // The monitor reads the processors: it goes first.
  m_healthMonitor.reset();
}

void CSMSEmail::LoadConfiguration() {
  m_config.Load();
  m_clientConfig.Load();
  m_accessControl.Load(m_config);
}

void CSMSEmail::Start() {
  CVelumoServerConnection::AllowServerStarts();
  CallWithEventLogLadder("CSMSEmail::Start", [&] {
    LoadConfiguration();
    m_incoming.Start();
    m_outgoing.Start();
    m_processorsStarted = true;
  });
  CallWithEventLogLadder("CSMSEmail::Start (HealthMonitor)", [&] {
    if (m_healthMonitor) m_healthMonitor->Start();
  });
}

void CSMSEmail::Stop() {
  // Both processors are told first, so that their time-outs run side by side.
  // A send waiting for a server being started, or about to ask for one, would hold up the
  // stop: it fails at once, and its mail waits (451, or left in the mailbox).
  CVelumoServerConnection::EndServerStarts();
  CallWithEventLogLadder("CSMSEmail::Stop", [&] {
    m_incoming.SignalStop();
    m_outgoing.SignalStop();
    m_incoming.WaitForThreadExit(true);
    m_outgoing.WaitForThreadExit(true);
  });
  CallWithEventLogLadder("CSMSEmail::Stop (HealthMonitor)", [&] {
    if (m_healthMonitor) m_healthMonitor->SignalStop();
  });
}

bool CSMSEmail::HasWork() {
  return m_processorsStarted && (m_config.GetIncomingEnabled() || m_config.GetOutgoingEnabled());
}

HRESULT CSMSEmail::get_IncommingProcessorStatus(std::string* pVal) {
  return ComMethod("CSMSEmail::get_IncommingProcessorStatus", [&] {
    std::string text = m_incoming.GetStateMessage();
    if (pVal) *pVal = std::move(text);
  });
}

HRESULT CSMSEmail::get_OutgoingProcessorStatus(std::string* pVal) {
  return ComMethod("CSMSEmail::get_OutgoingProcessorStatus", [&] {
    std::string text = m_outgoing.GetStateMessage();
    if (pVal) *pVal = std::move(text);
  });
}

HRESULT CSMSEmail::TestPOP3Connection(std::string* pVal) {
  return ComMethod("CSMSEmail::TestPOP3Connection", [&] {
    std::string text = RunTest([&] {
      kelvor::Pop3 session(m_config.GetPop3Server(), m_config.GetPop3ServerPort(),
                           m_config.GetPop3Username(), m_config.GetPop3Password(), nullptr, 0,
                           m_timings.tests.builtIn);
      session.Disconnect();
      return std::string("Successfully Connected to POP3 server");
    });
    if (pVal) *pVal = std::move(text);
  });
}

std::string CSMSEmail::SendTestMail(const std::string& server, int32_t port,
                                    const std::string& username, const std::string& password,
                                    const std::string& from, const std::string& to) {
  CEmailSender sender(server, port, username, password, nullptr, m_timings.tests);
  std::vector<std::string> list;
  SplitString(to, ";,", list);
  sender.SendMessage(from, list, "Test Message",
                     u"This is a test email sent by the Velumo Console");
  return "Successfully sent an email to " + to;
}

HRESULT CSMSEmail::TestSMTPConnection(std::string* pVal) {
  return ComMethod("CSMSEmail::TestSMTPConnection", [&] {
    std::string text = RunTest([&] {
      std::string from = m_config.GetEmailAddr();
      if (from.empty()) throw std::out_of_range("invalid string position");
      if (from[0] == '*') from = "number" + from.substr(1);
      return SendTestMail(m_config.GetSmtpServer(), m_config.GetSmtpServerPort(),
                          m_config.GetSmtpUsername(), m_config.GetSmtpPassword(), from,
                          m_config.GetIncomingToAddr());
    });
    if (pVal) *pVal = std::move(text);
  });
}

HRESULT CSMSEmail::TestEmailSettings(const std::string& SmtpServer, int32_t SmtpPort,
                                     const std::string& SmtpUsername,
                                     const std::string& SmtpPassword,
                                     const std::string& FromAddress, const std::string& ToAddress,
                                     std::string* pVal) {
  return ComMethod("CSMSEmail::TestEmailSettings", [&] {
    std::string text = RunTest([&] {
      return SendTestMail(SmtpServer, SmtpPort, SmtpUsername, SmtpPassword, FromAddress, ToAddress);
    });
    if (pVal) *pVal = std::move(text);
  });
}

HRESULT CSMSEmail::RefreshConfiguration() {
  HRESULT hr = ComMethod("CSMSEmail::RefreshConfiguration", [&] {
    LoadConfiguration();
    // A start whose configuration failed to load starts the processors now.
    if (!m_processorsStarted) {
      m_incoming.Start();
      m_outgoing.Start();
      m_processorsStarted = true;
    }
  });
  HRESULT monitor = ComMethod("CSMSEmail::RefreshConfiguration (HealthMonitor)", [&] {
    if (!m_healthMonitor) ThrowCOMError(E_FAIL, "The health monitor could not be made");
    m_healthMonitor->RefreshConfiguration();
  });
  return FAILED(monitor) ? monitor : hr;
}
