// A slot of the real engine (velumo-testserver on a private bus) sending through the HTTP
// plug-in, installed and registered below the server's VELUMO_HOME, to the fake gateway.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "engine/client/SMSEngineProxy.h"
#include "platform/eventlog/testing/EventLogCapture.h"
#include "plugins/common/PluginLoader.h"
#include "plugins/http/CSMSGatewayService.h"
#include "plugins/http/HttpPluginInfo.h"
#include "tools/fakegateway/FakeGateway.h"
#include "tools/testtransport/TestServer.h"

namespace {

using engine::SMSEngineProxy;
using tools::testtransport::TestServer;
using tools::testtransport::WaitUntil;

class HttpSlot : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "module trust needs root-owned files: run as root";
    ASSERT_EQ(plugins::RegisterPluginModule(plugins::http::InstallModule()), S_OK);
    TestServer::SetSlotValue(1, "Transport", plugins::http::kTransportName);
    TestServer::SetSlotValue(1, "Enabled", "1");
    TestServer::SetSlotValue(1, "Outgoing", "1");
    TestServer::SetSlotValue(1, "HTTPGWUsername", "velumo");
    TestServer::SetSlotValue(1, "HTTPGWPassword", "secret");
    TestServer::SetSlotValue(1, "HTTPGWPrimaryGateway", m_primary.Address());
    TestServer::SetSlotValue(1, "HTTPGWBackupGateway", m_backup.Address());
    m_server.AddServerOption("--stop-drain-ms", "1000");
    setenv("VELUMO_EVENTLOG_SOCKET", m_events.Path().c_str(), 1);
    m_server.Start();
    unsetenv("VELUMO_EVENTLOG_SOCKET");
    ASSERT_TRUE(SMSEngineProxy::Open(m_proxy).Ok());
  }
  EnumJobStatus FinalStatus(int32_t id) {
    EnumJobStatus status = jsPending;
    WaitUntil([&] { return m_proxy->GetSendStatus(id, status).Ok() && status != jsPending; });
    return status;
  }
  int32_t Send(const std::string& text) {
    int32_t id = 0;
    EXPECT_TRUE(m_proxy->SendMessage("+44 7700 900123", text, mtTextMessage, 1, id).Ok());
    return id;
  }

  platform::eventlog::testing::EventLogCapture m_events;
  TestServer m_server;
  tools::fakegateway::FakeGateway m_primary;
  tools::fakegateway::FakeGateway m_backup;
  std::unique_ptr<SMSEngineProxy> m_proxy;
};

TEST_F(HttpSlot, AMessageReachesTheGatewayAndARejectionEndsAsInvalidNumber) {
  const int32_t id = Send("Hello gateway");
  EXPECT_EQ(FinalStatus(id), jsSent);
  const auto forms = m_primary.Requests();
  ASSERT_EQ(forms.size(), 1u);
  EXPECT_EQ(forms[0],
            "/smsgateway/default.aspx " +
                CSMSGatewayService::TextForm("velumo", "secret", "447700900123", "DORVIK",
                                             "Hello gateway", std::to_string(id), "", false, 1) +
                "&clientid=HTTPTransport&clientver=4.4.12.0&appid=Velumo&appver=5.2");

  m_primary.SetMode("reject:INVALID_NUMBER");
  EXPECT_EQ(FinalStatus(Send("refused")), jsErrNumberInvalid);
  EXPECT_EQ(m_backup.Requests().size(), 0u);
}

TEST_F(HttpSlot, AStopEndsTheGatewaysWaitAndTheJobIsSentOnceAfterTheNextStart) {
  m_primary.Next("delay:120");
  const int32_t id = Send("patience");
  ASSERT_TRUE(WaitUntil([&] { return m_primary.Requests().size() == 1; }));
  ASSERT_TRUE(m_proxy->Stop().Ok());
  EnumEngineStatus engine = esRunning;
  // Far below the 120 s that the gateway asked for.
  ASSERT_TRUE(WaitUntil([&] { return m_proxy->GetStatus(engine).Ok() && engine == esStopped; },
                        std::chrono::seconds(30)));
  EnumJobStatus status = jsSent;
  ASSERT_TRUE(m_proxy->GetSendStatus(id, status).Ok());
  EXPECT_EQ(status, jsPending);

  ASSERT_TRUE(m_proxy->Start().Ok());
  EXPECT_EQ(FinalStatus(id), jsSent);
  EXPECT_EQ(m_primary.Requests().size(), 2u) << "the delayed request and the accepted one";
  EXPECT_EQ(m_backup.Requests().size(), 0u);
}

// The gateway read the whole form and closed without an answer: the same form was posted again
// on every later pass (5 times in 6 minutes). It may have been sent: the job ends failed after
// one post, and the event log names the message and the gateway.
TEST_F(HttpSlot, AGatewayThatTookTheFormWithoutAnsweringGetsItOnce) {
  m_primary.SetMode("fail");
  const int32_t id = Send("maybe out");
  EXPECT_EQ(FinalStatus(id), jsErrPhoneCommsError);
  // The gateway that did not answer is avoided for a while: the next job goes to the backup.
  EXPECT_EQ(FinalStatus(Send("next")), jsSent);
  EXPECT_EQ(m_primary.Requests().size(), 1u);
  EXPECT_EQ(m_backup.Requests().size(), 1u);
  bool named = false;
  // Written before the job's outcome.
  for (const auto& record : m_events.Drain()) {
    if (record.text.find("Message " + std::to_string(id) + " to ") != std::string::npos &&
        record.text.find("may have been sent") != std::string::npos &&
        record.text.find("It is not sent again") != std::string::npos &&
        record.text.find(m_primary.Address() + "/smsgateway/default.aspx") != std::string::npos)
      named = true;
  }
  EXPECT_TRUE(named);
}

TEST_F(HttpSlot, AFailedPrimaryIsCoveredByTheBackup) {
  m_primary.SetMode("refuse");
  EXPECT_EQ(FinalStatus(Send("via the backup")), jsSent);
  EXPECT_EQ(m_backup.Requests().size(), 1u);
}

}  // namespace
