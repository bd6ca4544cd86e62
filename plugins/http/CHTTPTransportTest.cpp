#include "plugins/http/CHTTPTransportTest.h"

#include "foundation/util/UrlText.h"
#include "plugins/http/GatewayStatus.h"

CHTTPTransportTest::CHTTPTransportTest(const CConfigVelumoHTTPTransport& settings,
                                       platform::http::Timeouts timeouts)
    : m_settings(settings), m_service(timeouts) {}

CHTTPTransportTest::~CHTTPTransportTest() { StopAndJoin(); }

bool CHTTPTransportTest::RunTestSteps() {
  using enum TestResult;
  const CConfigVelumoHTTPTransport& s = m_settings;
  m_service.Proxy().Abort(false);
  m_service.SetTraceLog(ReportLog());

  if (AddResult(Informational, "Connection to SMS Gateway...")) return true;
  // The report goes to the test's trace: addresses are shown without a user part.
  if (AddResult(Informational, "Primary Gateway: " + RedactUrlUserInfo(s.m_sPrimaryGateway)))
    return true;
  if (AddResult(Informational, "Backup Gateway: " + RedactUrlUserInfo(s.m_sBackupGateway)))
    return true;
  const std::string proxy = s.m_bUseHTTPProxy ? s.m_sProxyAddress : "";
  if (AddResult(Informational, "Proxy Server: " + (s.m_bUseHTTPProxy ? RedactUrlUserInfo(proxy)
                                                                     : "Not specified")))
    return true;
  m_service.SetGateways(s.m_sPrimaryGateway, s.m_sBackupGateway, proxy, "", "");

  if (AddResult(Informational, "Username: " + s.m_sUsername)) return true;
  int status = plugins::http::kStatusUnknown;
  const int balance = m_service.GetBalance(s.m_sUsername, s.m_sPassword, status);
  if (status == plugins::http::kStatusOk) {
    if (AddResult(Pass, "Connected to SMS Gateway")) return true;
    if (AddResult(Pass, "Log-in OK")) return true;
    if (AddResult(Informational, "Account balance is " + std::to_string(balance))) return true;
  } else {
    if (AddResult(Error, plugins::http::StatusTestText(status))) return true;
    if (status == plugins::http::kStatusConnectionError &&
        AddResult(Informational, "Please check proxy settings"))
      return true;
    m_service.Disconnect();
    return false;
  }

  if (AddResult(Informational, "Disconnection from SMS Gateway...")) return true;
  m_service.Disconnect();
  return false;
}
