#pragma once
// The HTTP test: logs in to the gateway with the slot's settings by asking the account's
// balance, on a gateway service of its own whose exchanges are traced into the test's report.
// Abort ends a wait the gateway asked for and a running request at once.

#include <string>

#include "plugins/common/test/CVelumoTransportTest.h"
#include "plugins/http/CConfigVelumoHTTPTransport.h"
#include "plugins/http/CSMSGatewayService.h"

class CHTTPTransportTest : public CVelumoTransportTest {
 public:
  // `settings` must outlive the test.
  explicit CHTTPTransportTest(const CConfigVelumoHTTPTransport& settings,
                              platform::http::Timeouts timeouts = kGatewayTimeouts);
  ~CHTTPTransportTest() override;

  std::string GetTitle() override { return "HTTP Test"; }

 protected:
  bool RunTestSteps() override;
  void AbortTest() override { m_service.Proxy().Abort(true); }

 private:
  const CConfigVelumoHTTPTransport& m_settings;
  CSMSGatewayService m_service;
};
