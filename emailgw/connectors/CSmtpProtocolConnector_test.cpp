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
#include "tools/testing/ProgressWait.h"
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
  EXPECT_EQ(mails[0].first, "4911@gw.test, 4922@gw.test");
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

// Over the wire: four times 451, then 554, so that the sender's server returns the mail to its
// writer instead of trying again for days.
TEST_F(SmtpConnector, AMailThatFailsAgainAndAgainIsAnswered554AtItsLastAttempt) {
  CSmtpProtocolConnector connector(m_config);
  m_receiver.fail = true;
  connector.SetEmailReceiver(&m_receiver);
  connector.StartIncoming();
  for (int attempt = 1; attempt < CSmtpProtocolConnectorListener::kMaxAttempts; ++attempt)
    EXPECT_TRUE(Contains(Send("4911@gw.test"), "<** 451")) << attempt;
  const auto last = Send("4911@gw.test");
  EXPECT_TRUE(Contains(last, "<** 554 Transaction failed: the message cannot be taken"))
      << testing::PrintToString(last);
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
  // Failures alternating between the two texts were said at every mail: each is said once.
  for (int mail = 0; mail < 10; ++mail) receive(mail % 2 ? "database locked" : "Mailbox full");
  // Mails taken end it once the quiet time has gone by since the last 451.
  ASSERT_TRUE(tools::testing::WaitForProgress(
      [&] { return logged.size() >= 3; }, [&] { return static_cast<int64_t>(logged.size()); },
      tools::testing::kStall,
      [&] {
        receive("");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }));
  receive("");
  for (auto& record : events.Drain()) logged.push_back(record);
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[0].severity, 3);
  EXPECT_NE(logged[0].text.find("Mailbox full"), std::string::npos) << logged[0].text;
  EXPECT_NE(logged[1].text.find("database locked"), std::string::npos) << logged[1].text;
  EXPECT_EQ(logged[2].severity, 6);
  EXPECT_NE(logged[2].text.find("E-mails are taken again: 66 e-mail(s) were answered 451 (try "
                                "again later) while the failure lasted (for "),
            std::string::npos)
      << logged[2].text;
}

// A mail whose own failure repeats (the queue database refuses it for its values) was answered
// 451 for ever: its sender tried again for days. It is refused for good (554) at its fifth
// failure, with one record that quotes the failure; a failure that is not the mail's (an
// outage) counts against no mail however often it comes.
TEST(SmtpConnectorListener, AMailThatFailsForItsOwnReasonIsRefusedAfterItsAttempts) {
  struct Receiver : IEmailReceiver {
    bool ReceiveMessage(const std::string&, const std::string& mail) override {
      if (mail == "refused") throw std::runtime_error("ERROR: poison number");
      if (mail == "outage") throw EmailReceiverUnavailable(E_FAIL, "database is locked");
      return true;
    }
  } receiver;
  CSmtpProtocolConnectorListener listener(std::chrono::hours(1));
  listener.SetReceiver(&receiver);
  platform::eventlog::testing::EventLogCapture events;
  for (int attempt = 1; attempt < CSmtpProtocolConnectorListener::kMaxAttempts; ++attempt) {
    EXPECT_EQ(listener.OnEmailReceived("6@gw", "refused"), E_FAIL) << attempt;
    EXPECT_EQ(listener.OnEmailReceived("7@gw", "outage"), E_FAIL) << attempt;
    EXPECT_EQ(listener.OnEmailReceived("8@gw", "good"), S_OK) << attempt;
    // Another mail with the same bytes counts apart.
    EXPECT_EQ(listener.OnEmailReceived("9@gw", "refused"), E_FAIL) << attempt;
  }
  EXPECT_EQ(listener.OnEmailReceived("6@gw", "refused"), emailgw::smtplistener::kEmailRefused);
  for (int attempt = 0; attempt < 3 * CSmtpProtocolConnectorListener::kMaxAttempts; ++attempt)
    EXPECT_EQ(listener.OnEmailReceived("7@gw", "outage"), E_FAIL) << attempt;
  // Sent anew later, it has its attempts again.
  EXPECT_EQ(listener.OnEmailReceived("6@gw", "refused"), E_FAIL);
  std::vector<std::string> texts;
  for (const auto& record : events.Drain()) texts.push_back(record.text);
  ASSERT_EQ(texts.size(), 3u) << testing::PrintToString(texts);
  EXPECT_NE(texts[0].find("Description: ERROR: poison number"), std::string::npos) << texts[0];
  EXPECT_NE(texts[1].find("Description: database is locked"), std::string::npos) << texts[1];
  EXPECT_EQ(texts[2],
            "Function: CSmtpProtocolConnectorListener::OnEmailReceived\nDescription: The e-mail "
            "to 6@gw (7 bytes) is set aside after 5 failed attempts: its sender is answered 554 "
            "(it is not taken). Its last attempt failed: ERROR: poison number");
}

// At a stop with every mail still refused the record said "E-mails are taken again: 1492
// e-mail(s) were answered 451": the stop says the count, and that none was taken.
TEST(SmtpConnectorListener, AStopWhileMailsAreRefusedDoesNotSayTheyAreTakenAgain) {
  struct Receiver : IEmailReceiver {
    bool ReceiveMessage(const std::string&, const std::string&) override {
      throw EmailReceiverUnavailable(E_FAIL, "database is locked");
    }
  } receiver;
  CSmtpProtocolConnectorListener listener;
  listener.SetReceiver(&receiver);
  platform::eventlog::testing::EventLogCapture events;
  for (int mail = 0; mail < 3; ++mail) EXPECT_EQ(listener.OnEmailReceived("a@b", "mail"), E_FAIL);
  listener.EndCondition();
  const auto said = events.Drain();
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[1].severity, 6);
  EXPECT_EQ(said[1].text.find("taken again"), std::string::npos) << said[1].text;
  EXPECT_NE(said[1].text.find("The SMTP listener stopped while e-mails were not taken: 3 e-mail(s) "
                              "were answered 451 (try again later) while the failure lasted (for "),
            std::string::npos)
      << said[1].text;
}

TEST(SmtpConnectorListener, CallbackWithoutReceiverDoesNothing) {
  CSmtpProtocolConnectorListener listener;
  EXPECT_EQ(listener.OnEmailReceived("a@b", "mail"), S_OK);
}

}  // namespace
