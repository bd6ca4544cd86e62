#include "emailgw/connectors/CSmtpProtocolConnector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "emailgw/config/CEmailGWConfiguration.h"
#include "emailgw/connectors/CSmtpProtocolConnectorListener.h"
#include "platform/crypto/Secret.h"
#include "platform/eventlog/testing/EventLogCapture.h"
#include "platform/registry/TestStore.h"
#include "tools/testpeers/ChildProcess.h"
#include "tools/testpeers/LoopbackServer.h"

namespace {

namespace ts = platform::registry::testsupport;

// Called on the listener's session threads, read on the test's.
class Receiver : public IEmailReceiver {
 public:
  std::atomic<bool> fail = false;
  bool ReceiveMessage(const std::string& rcptTo, const std::string& rawEmail) override {
    if (fail) throw std::runtime_error("processor busy");
    std::lock_guard lock(m_lock);
    m_mails.emplace_back(rcptTo, rawEmail);
    return true;
  }
  std::vector<std::pair<std::string, std::string>> Mails() {
    std::lock_guard lock(m_lock);
    return m_mails;
  }

 private:
  std::mutex m_lock;
  std::vector<std::pair<std::string, std::string>> m_mails;
};

class SmtpConnector : public ts::TempStore {
 protected:
  void SetUp() override {
    ts::TempStore::SetUp();
    platform::crypto::SetKeyFilePath("");
    m_port = testpeers::UnusedLoopbackPort();
    Store("EmailGWOutgoingSMTPListeningPort", std::to_string(m_port));
  }
  void Store(const std::string& name, const std::string& value) {
    m_config.Load();
    m_config.SetParameter(m_config.GetKey(), name, value);
    m_config.Load();
  }
  // One mail sent with swaks; its output.
  std::vector<std::string> Send(const std::string& to) {
    std::string file = m_dir.Path() + "/mail.eml";
    std::ofstream(file, std::ios::binary) << "Subject: s\r\n\r\nbody\r\n";
    testpeers::ChildProcess swaks({"/usr/bin/swaks", "--server", "127.0.0.1", "--port",
                                   std::to_string(m_port), "--to", to, "--data", file});
    std::vector<std::string> lines;
    for (std::string line; !(line = swaks.ReadLine(30000)).empty();) lines.push_back(line);
    swaks.Wait();
    return lines;
  }
  static bool Contains(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  testpeers::TempDir m_dir;
  int m_port = 0;
  std::string m_errorText;
  CEmailGWConfiguration m_config{m_errorText};
  Receiver m_receiver;
};

TEST_F(SmtpConnector, StatesFollowTheListener) {
  CSmtpProtocolConnector connector(m_config);
  EXPECT_FALSE(connector.IsIncomingRunning());
  EXPECT_EQ(connector.GetStatus(), esStopped);
  EXPECT_EQ(connector.GetStateMessage(), "Stopped");
  EXPECT_FALSE(connector.ConfigurationChanged());
  connector.StartIncoming();
  EXPECT_TRUE(connector.IsIncomingRunning());
  EXPECT_EQ(connector.GetStatus(), esRunning);
  EXPECT_EQ(connector.GetStateMessage(), "Running (SMTP Server)");
  connector.StopIncoming();
  EXPECT_EQ(connector.GetStateMessage(), "Stopped");
}

TEST_F(SmtpConnector, MailReachesTheReceiverWithItsRecipients) {
  CSmtpProtocolConnector connector(m_config);
  connector.SetEmailReceiver(&m_receiver);
  connector.StartIncoming();
  auto out = Send("4911@gw.test,4922@gw.test");
  EXPECT_TRUE(Contains(out, "<-  250 OK: message accepted")) << testing::PrintToString(out);
  auto mails = m_receiver.Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].first, "4911@gw.test;4922@gw.test");
  EXPECT_NE(mails[0].second.find("\r\n\r\nbody\r\n"), std::string::npos);
}

TEST_F(SmtpConnector, MailThatCannotBeTakenIsDeferredNotLost) {
  CSmtpProtocolConnector connector(m_config);
  connector.StartIncoming();
  // No receiver set yet, then a receiver that fails: the sender is told to retry both times.
  EXPECT_TRUE(Contains(Send("4911@gw.test"), "<** 451")) << "no receiver";
  m_receiver.fail = true;
  connector.SetEmailReceiver(&m_receiver);
  EXPECT_TRUE(Contains(Send("4911@gw.test"), "<** 451")) << "failing receiver";
  EXPECT_TRUE(m_receiver.Mails().empty());
}

TEST_F(SmtpConnector, PortInUseIsAFailureWithItsText) {
  testpeers::LoopbackServer taken([](testpeers::PeerConnection&) {});
  Store("EmailGWOutgoingSMTPListeningPort", std::to_string(taken.Port()));
  CSmtpProtocolConnector connector(m_config);
  connector.StartIncoming();
  EXPECT_EQ(connector.GetStatus(), esFailure);
  EXPECT_EQ(connector.GetStateMessage(), "Could not listen on 127.0.0.1 port " +
                                             std::to_string(taken.Port()) +
                                             ": Address already in use");
}

TEST_F(SmtpConnector, ChangedPortOrAddressAsksForANewConnector) {
  CSmtpProtocolConnector connector(m_config);
  connector.StartIncoming();
  EXPECT_FALSE(connector.ConfigurationChanged());
  // An address that differs only in letter case counts as changed.
  Store("EmailGWOutgoingSMTPListeningAddress", "::FFFF:127.0.0.1");
  connector.StopIncoming();
  connector.StartIncoming();
  Store("EmailGWOutgoingSMTPListeningAddress", "::ffff:127.0.0.1");
  EXPECT_TRUE(connector.ConfigurationChanged());
  Store("EmailGWOutgoingSMTPListeningAddress", "::FFFF:127.0.0.1");
  EXPECT_FALSE(connector.ConfigurationChanged());
  Store("EmailGWOutgoingSMTPListeningPort", std::to_string(m_port + 1));
  EXPECT_TRUE(connector.ConfigurationChanged());
}

TEST_F(SmtpConnector, MissingListenerFailsWithEPointer) {
  try {
    CSmtpProtocolConnector connector(m_config, nullptr);
    FAIL() << "constructed";
  } catch (const platform::com::ComError& e) {
    EXPECT_EQ(e.Error(), E_POINTER);
  }
}

// Each 451 under load wrote an event-log error: 81 answers of 451 among mails taken wrote 54
// identical errors (each mail taken ended the condition, so the next 451 began it anew). A
// lasting failure is said once, again when its text changes, and its end with the count.
TEST(SmtpConnectorListener, ALastingFailureIsSaidOnceAndItsEndWithTheCountOfMails) {
  struct Receiver : IEmailReceiver {
    std::string failure;
    bool ReceiveMessage(const std::string&, const std::string&) override {
      if (!failure.empty()) throw EmailReceiverUnavailable(E_FAIL, failure);
      return true;
    }
  } receiver;
  // A quiet time far longer than a gap in the burst, even on a loaded machine.
  CSmtpProtocolConnectorListener listener(std::chrono::seconds(3));
  listener.SetReceiver(&receiver);
  platform::eventlog::testing::EventLogCapture events;
  std::vector<platform::eventlog::testing::EventRecord> logged;
  const auto receive = [&](const std::string& failure) {
    receiver.failure = failure;
    EXPECT_EQ(listener.OnEmailReceived("a@b", "mail"), failure.empty() ? S_OK : E_FAIL);
    while (auto record = events.Next(5)) logged.push_back(*record);
  };
  // A burst under load: two mails of three answered 451.
  for (int mail = 0; mail < 81; ++mail) receive(mail % 3 == 2 ? "" : "Mailbox full");
  receive("database locked");
  receive("database locked");
  // Mails taken end it once the quiet time has gone by since the last 451.
  const auto ended = [&] { return logged.size() >= 3; };
  for (int i = 0; i < 3000 && !ended(); ++i) {
    receive("");
    if (!ended()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  receive("");
  for (auto& record : events.Drain(100)) logged.push_back(record);
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[0].severity, 3);
  EXPECT_NE(logged[0].text.find("Mailbox full"), std::string::npos) << logged[0].text;
  EXPECT_NE(logged[1].text.find("database locked"), std::string::npos) << logged[1].text;
  EXPECT_EQ(logged[2].severity, 6);
  EXPECT_NE(logged[2].text.find("E-mails are taken again: 56 e-mail(s) were answered 451"),
            std::string::npos)
      << logged[2].text;
}

TEST(SmtpConnectorListener, CallbackWithoutReceiverDoesNothing) {
  CSmtpProtocolConnectorListener listener;
  EXPECT_EQ(listener.OnEmailReceived("a@b", "mail"), S_OK);
}

}  // namespace
