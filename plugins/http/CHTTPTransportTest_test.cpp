// The HTTP test's lines, verdict and report against the fake gateways.

#include "plugins/http/CHTTPTransportTest.h"

#include <gtest/gtest.h>

#include "plugins/http/GatewayTestFixture.h"
#include "tools/testpeers/LoopbackServer.h"

namespace plugins::http {
namespace {

using Lines = std::vector<std::pair<TestResult, std::string>>;
constexpr TestResult kInfo = TestResult::Informational;

class HttpTest : public testing::GatewayFixture {
 protected:
  HttpTest() : m_settings(m_error) {
    m_settings.m_sUsername = "velumo";
    m_settings.m_sPassword = "secret";
    m_settings.m_sPrimaryGateway = m_primary.Address();
    m_settings.m_sBackupGateway = m_backup.Address();
    m_settings.m_sFromAddress = "DORVIK";
    m_settings.m_nMaxConcatMsgs = 1;
  }
  Lines Run() {
    CHTTPTransportTest test(m_settings, {1000, 3000});
    EXPECT_EQ(test.GetTitle(), "HTTP Test");
    test.Run();
    m_verdict = test.GetVerdict();
    m_report = test.GetReportText();
    return test.GetResults();
  }
  Lines Opening() const {
    return {{kInfo, "Connection to SMS Gateway..."},
            {kInfo, "Primary Gateway: " + m_settings.m_sPrimaryGateway},
            {kInfo, "Backup Gateway: " + m_settings.m_sBackupGateway},
            {kInfo, "Proxy Server: Not specified"},
            {kInfo, "Username: velumo"}};
  }
  static Lines Join(Lines first, const Lines& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
  }

  std::string m_error;
  CConfigVelumoHTTPTransport m_settings;
  TestVerdict m_verdict = TestVerdict::None;
  std::string m_report;
};

TEST_F(HttpTest, AGoodLoginShowsTheBalance) {
  EXPECT_EQ(Run(), Join(Opening(), {{TestResult::Pass, "Connected to SMS Gateway"},
                                    {TestResult::Pass, "Log-in OK"},
                                    {kInfo, "Account balance is 250"},
                                    {kInfo, "Disconnection from SMS Gateway..."},
                                    {TestResult::Pass, "Test Passed"}}));
  EXPECT_EQ(m_verdict, TestVerdict::Passed);
  EXPECT_NE(m_report.find("TX: PostData: username=velumo&password=*******"), std::string::npos)
      << m_report;
  EXPECT_NE(m_report.find("RX: Response: BALANCE:250"), std::string::npos);
  EXPECT_EQ(m_report.find("secret"), std::string::npos) << m_report;
}

TEST_F(HttpTest, ABadLoginEndsWithTheErrorAndNoDisconnectLine) {
  m_settings.m_sPassword = "wrong";
  EXPECT_EQ(Run(), Join(Opening(), {{TestResult::Error, "Username or Password invalid"}}));
  EXPECT_EQ(m_verdict, TestVerdict::Failed);
  EXPECT_EQ(Count(m_backup), 0u) << "a refused login is no gateway failure";
}

TEST_F(HttpTest, AnUnreachableGatewayAsksToCheckTheProxy) {
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(testpeers::UnusedLoopbackPort());
  m_settings.m_sPrimaryGateway = nowhere;
  m_settings.m_sBackupGateway = nowhere;
  EXPECT_EQ(Run(), Join(Opening(), {{TestResult::Error, "HTTP Connection Error"},
                                    {kInfo, "Please check proxy settings"}}));
  EXPECT_EQ(m_verdict, TestVerdict::Failed);
  EXPECT_NE(m_report.find("EX: HTTP"), std::string::npos) << m_report;
}

// The proxy's and the gateways' user parts reached the report whole.
TEST_F(HttpTest, TheProxyLineNamesTheProxyWhenItIsOnWithoutAnyUserPart) {
  m_settings.m_bUseHTTPProxy = true;
  const std::string proxy = "127.0.0.1:" + std::to_string(testpeers::UnusedLoopbackPort());
  m_settings.m_sProxyAddress = "px:Pr0xyPw@" + proxy;
  m_settings.m_sPrimaryGateway = "http://gw:Gw4yPw@gw.example.net";
  const Lines lines = Run();
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[1].second, "Primary Gateway: http://***@gw.example.net");
  EXPECT_EQ(lines[3].second, "Proxy Server: ***@" + proxy);
  EXPECT_EQ(lines[5], std::make_pair(TestResult::Error, std::string("HTTP Connection Error")));
  EXPECT_EQ(m_report.find("Pr0xy"), std::string::npos) << m_report;
  EXPECT_EQ(m_report.find("Gw4y"), std::string::npos) << m_report;
}

}  // namespace
}  // namespace plugins::http
