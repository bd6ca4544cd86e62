// The gateway's monitor: processor failures and undeliverable e-mails become alert mails.
#include "emailgw/health/CVelumoEmailGWHealthMonitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "emailgw/access/CEmailGWAccessControl.h"
#include "emailgw/config/CEmailGWConfiguration.h"
#include "foundation/config/CConfigVelumoClientOnly.h"
#include "platform/registry/TestStore.h"
#include "tools/testpeers/SmtpPeer.h"

namespace {

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class StubProcessor : public CSMSProcessorBase {
 public:
  using CSMSProcessorBase::CSMSProcessorBase;
  std::atomic<bool> failing{false};
  EnumEngineStatus GetStatus() override { return failing ? esFailure : esRunning; }
  std::string GetStateMessage() override {
    return failing ? "SMTP Error: connection refused (10061)" : "Running";
  }

 protected:
  DWORD Run() override { return 0; }
};

class GatewayMonitor : public platform::registry::testsupport::TempStore {
 protected:
  void Configure(int port, bool enabled) {
    std::string error;
    CVelumoHealthMonitorConfiguration c(error);
    c.Load();
    c.SetEnabled(enabled);
    c.SetPollingPeriod(20);
    c.SetSmtpServer("127.0.0.1", port, "", "");
    c.SetAddresses("ops@velumo.test", "alerts@velumo.test");
    c.LoadSaveValues(false);
    c.SetParameter(c.GetKey(), "MonitoringTargetEmailUnableToSendEmailEnabled", "1");
  }
  EmailTimeouts Fast() {
    EmailTimeouts t;
    t.connectMs = 3000;
    t.smtp = {3000, 3000, 3000, 3000, 3000, 10000, 3000};
    t.builtIn = {3000, 3000, 3000, 3000};
    return t;
  }
  std::string m_errorText;
  CEmailGWConfiguration m_config{m_errorText};
  CConfigVelumoClientOnly m_clientConfig{m_errorText};
  CEmailGWAccessControl m_access;
  StubProcessor m_incoming{m_config, m_clientConfig, m_access};
  StubProcessor m_outgoing{m_config, m_clientConfig, m_access};
};

TEST_F(GatewayMonitor, ProcessorFailureAndRecoveryAndUndeliverableMailAreAlerted) {
  testpeers::SmtpPeer peer;
  Configure(peer.Port(), true);
  m_incoming.failing = true;
  CVelumoEmailGWHealthMonitor monitor(m_incoming, m_outgoing, {}, Fast());
  monitor.Start();
  const auto failure = peer.WaitForMail(1);
  EXPECT_TRUE(Has(failure.content, "Velumo SMS to Email Gateway Failure")) << failure.content;
  EXPECT_TRUE(Has(failure.content, "SMTP Error: connection refused (10061)"));
  m_incoming.failing = false;
  const auto recovery = peer.WaitForMail(2);
  EXPECT_TRUE(Has(recovery.content, "SMS to Email")) << recovery.content;

  monitor.OnEmailProcessorFailure("jo@sender.example", "SMTP Error: refused", "+447700900001",
                                  "Hello", 3);
  const auto event = peer.WaitForMail(3);
  EXPECT_TRUE(Has(event.content, "To Address:    jo@sender.example")) << event.content;
  EXPECT_TRUE(Has(event.content, "Transport:     3"));
  EXPECT_TRUE(Has(event.content, "From:          +447700900001"));
  monitor.SignalStop();
}

TEST_F(GatewayMonitor, DisabledMonitoringSendsNothing) {
  testpeers::SmtpPeer peer;
  Configure(peer.Port(), false);
  m_incoming.failing = true;
  CVelumoEmailGWHealthMonitor monitor(m_incoming, m_outgoing, {}, Fast());
  monitor.Start();
  monitor.OnEmailProcessorFailure("jo@sender.example", "SMTP Error: refused", "1", "Hello", 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // ten poll periods
  monitor.SignalStop();
  EXPECT_EQ(peer.MailCount(), 0);
}

}  // namespace
