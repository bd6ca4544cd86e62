// The server's health monitor in velumo-testserver, mailing a loopback SMTP server: a failed
// handset and its recovery, and a final send failure with the engine failure it leaves and
// the engine's recovery.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "engine/EngineTypes.h"
#include "engine/client/SMSEngineProxy.h"
#include "foundation/health/CVelumoHealthMonitorConfiguration.h"
#include "tools/testpeers/SmtpPeer.h"
#include "tools/testtransport/TestServer.h"
#include "tools/testtransport/TestTransport.h"

namespace {

using engine::SMSEngineProxy;
using tools::testtransport::TestServer;
using tools::testtransport::WaitUntil;
using tools::testtransport::WriteControlFile;

std::string Header(const std::string& message, const std::string& name) {
  size_t at = message.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "<missing>";
  at += name.size() + 4;
  return message.substr(at, message.find("\r\n", at) - at);
}

class HealthOnBus : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    CVelumoHealthMonitorConfiguration c(error);
    c.Load();
    c.SetEnabled(true);
    c.SetPollingPeriod(50);
    c.SetSmtpServer("127.0.0.1", m_smtp.Port(), "", "");
    c.SetAddresses("ops@velumo.test", "Velumo <alerts@velumo.test>");
    c.LoadSaveValues(false);
    c.SetParameter(c.GetKey(), "MonitoringTargetServerSMSSendFailureEnabled", "1");
  }
  // Waits for a mail with this subject that was not taken yet; its content, or "" when none
  // came within a minute (a bound for a failing test only).
  std::string TakeMail(const std::string& subject) {
    std::string found;
    WaitUntil(
        [&] {
          for (int n = m_seen + 1; n <= m_smtp.MailCount(); ++n) {
            m_mails.emplace(n, m_smtp.WaitForMail(n).content);
            m_seen = n;
          }
          for (auto it = m_mails.begin(); it != m_mails.end(); ++it) {
            if (Header(it->second, "Subject") == subject) {
              found = it->second;
              m_mails.erase(it);
              return true;
            }
          }
          return false;
        },
        std::chrono::seconds(60));
    return found;
  }

  TestServer m_server;  // VELUMO_HOME with the store
  testpeers::SmtpPeer m_smtp;
  std::map<int, std::string> m_mails;  // arrived, not yet taken
  int m_seen = 0;
};

TEST_F(HealthOnBus, FailuresAndRecoveriesAreMailed) {
  TestServer::EnableTestSlot(1);
  TestServer::SetRootValue("MaxSendRetries", "1");
  WriteControlFile(1, "connect", "comms");
  m_server.AddServerOption("--recovery-hold-s", "1");
  m_server.Start(300);

  const std::string transport = TakeMail("Velumo Transport Failure");
  ASSERT_FALSE(transport.empty());
  EXPECT_NE(transport.find("One or more SMS Transports have failures"), std::string::npos);
  EXPECT_NE(transport.find("Transport1:"), std::string::npos) << transport;
  EXPECT_NE(transport.find("Velumo Server: SMS Transport Status"), std::string::npos);

  WriteControlFile(1, "connect", "");
  EXPECT_FALSE(TakeMail("Velumo Transport Recovered").empty());

  // A final failure: the worker reports it, and the COM error it raised fails the slot (and
  // with it the engine) until the end of its next pass. That pass sends a second message,
  // held until the failure has been mailed: the monitor sees the failure however late it polls.
  WriteControlFile(1, "script", "rejected\nhold\n");
  std::unique_ptr<SMSEngineProxy> proxy;
  ASSERT_TRUE(SMSEngineProxy::Open(proxy).Ok());
  int32_t id = 0;
  ASSERT_TRUE(proxy->SendMessage("447700900123", "Hello", mtTextMessage, 1, id).Ok());
  int32_t heldId = 0;
  ASSERT_TRUE(proxy->SendMessage("447700900124", "Held", mtTextMessage, 1, heldId).Ok());
  const std::string sendFailure = TakeMail("Velumo System Failure - Unable to send SMS message");
  ASSERT_FALSE(sendFailure.empty());
  EXPECT_NE(sendFailure.find("MessageId:  " + std::to_string(id) + "\r\n"), std::string::npos)
      << sendFailure;
  EXPECT_NE(sendFailure.find("Transport:  1\r\n"), std::string::npos);
  EXPECT_NE(sendFailure.find("To:         447700900123\r\n"), std::string::npos);
  EXPECT_NE(sendFailure.find("Send Failure"), std::string::npos);

  const std::string engine = TakeMail("Velumo System Failure");
  EXPECT_NE(engine.find("Errors have occurred, please check Event Log"), std::string::npos)
      << engine;
  WriteControlFile(1, "release", "");
  EXPECT_FALSE(TakeMail("Velumo System Recovered").empty());
  EXPECT_EQ(Header(engine, "To"), "ops@velumo.test");
}

}  // namespace
