// E-mail to SMS: whether a mail is taken while its SMS cannot go, the kinds of database failure
// told apart, the worker's state while no client object can be made, and the report queue.
#include "emailgw/processor/COutgoingSMSProcessor.h"

#include <gtest/gtest.h>

#include "emailgw/processor/OutgoingProcessorFixture.h"
#include "tools/testing/ProgressWait.h"

namespace {

using namespace outgoing_processor_test;
using tools::testing::WaitForProgress;

TEST_F(OutgoingProcessor, MailIsNotTakenWhileItsSmsCannotGoAndIsSentOnceLater) {
  testpeers::SmtpPeer peer;
  Configure(peer.Port(), kFromSubject);
  const std::string mail = Mail("To: sms@gw.example\r\nSubject: 1,2,3\r\n");
  SetReady(false);
  EXPECT_ANY_THROW(m_processor.ReceiveMessage("", mail));
  EXPECT_TRUE(m_state->Sent().empty());
  SetReady(true);
  m_state->failSend = true;
  EXPECT_ANY_THROW(m_processor.ReceiveMessage("", mail));
  // The send of 2 fails after 1 went: the next attempt sends 2 and 3 only.
  m_state->failSend = false;
  m_state->refuse["2"] = E_FAIL;
  EXPECT_ANY_THROW(m_processor.ReceiveMessage("", mail));
  m_state->refuse.clear();
  EXPECT_TRUE(m_processor.ReceiveMessage("", mail));
  std::vector<std::string> numbers;
  for (const FakeSent& sent : m_state->Sent()) numbers.push_back(sent.number);
  EXPECT_EQ(numbers, (std::vector<std::string>{"1", "2", "3"}));
  // Another mail to the same numbers is a mail of its own.
  EXPECT_TRUE(
      m_processor.ReceiveMessage("", Mail("To: sms@gw.example\r\nSubject: 1,2,3\r\n", "Again")));
  EXPECT_EQ(m_state->Sent().size(), 6u);
  EXPECT_EQ(peer.MailCount(), 0);
}

// A Subject naming a transport that does not exist or does not send got "250" and no SMS (in
// queued mode a row that waited for ever); a number the server refused was dropped silently.
TEST_F(OutgoingProcessor, MailThatCanNeverBecomeAnSmsGetsItsReportAndIsTaken) {
  testpeers::SmtpPeer peer;
  Configure(peer.Port(), kFromSubject);
  std::string errorText;
  CConfigVelumoTransport slot(errorText);
  slot.SetEnabled(true);
  slot.SetOutgoing(false);
  slot.Save(5);
  m_state->refuse["666"] = E_INVALIDARG;
  struct Refusal {
    std::string subject;
    std::string report;  // in the report's body
  };
  const std::vector<Refusal> refusals = {
      {"To:1;Transport:9", "Transport 9 does not exist"},
      {"To:1;Transport:-1", "Transport -1 does not exist"},
      // The whole value was quoted: a report of the Subject's size. A line of it at most.
      {"To:1;Transport:9" + std::string(100000, '9'),
       "Transport " + std::string(75, '9') + "... does not exist"},
      {"To:1;Transport:5", "Transport 5 is not enabled for sending."},
      {"To:1;Transport:3", "Transport 3 is not enabled for sending."},
      {"To:666,7;Transport:2", "send refused: 666"},
  };
  int reports = 0;
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.subject);
    EXPECT_TRUE(m_processor.ReceiveMessage(
        "", Mail("To: sms@gw.example\r\nSubject: " + r.subject + "\r\n")));
    const auto report = peer.WaitForMail(++reports);
    EXPECT_EQ(report.to, std::vector<std::string>{kJo});
    EXPECT_TRUE(Has(report.content, r.report)) << report.content;
  }
  // Only the number the server took was sent, through the enabled slot.
  EXPECT_EQ(m_state->Sent(), std::vector<FakeSent>{Sms("7", "Call me", 2)});
}

// A message the queue table refuses for its values (SQLSTATE class 22) can never be stored:
// its sender gets the report once and the mail is taken. A failure that blames the database (a
// link, a missing table or right, a deadlock, a lock) may pass: the mail is not taken, and none
// can be now (a POP3 outage counted each one as a failure of its mail and set mails aside). A
// constraint on the values (class 23, 27, 44) is the mail's own failure. A class that blames no
// one (a trigger's exception, a driver's general error) is the mail's own when the database
// runs the statement for no row; here there is no queue database at all, so none can be taken.
// A mail whose text was only blanks went out as an SMS of one blank; one of no-break, em or
// ideographic spaces as a blank Unicode SMS; an HTML-only mail showing nothing as its markup.
TEST_F(OutgoingProcessor, OnlyADatabaseRefusalOfTheValuesTakesTheMailWithItsReport) {
  testpeers::SmtpPeer peer;
  Configure(peer.Port(), kFromSubject);
  struct Refusal {
    std::string sqlState;
    std::string report;     // in the report's body; empty: not taken
    bool mailsOwn = false;  // not taken: the mail's own failure, else none can be taken now
  };
  const std::vector<Refusal> refusals = {
      {"22001", "The text or the sender of the message is too long for the message queue."},
      {"22021", "The text or the sender of the message holds data the message queue cannot store."},
      {"08S01", ""},
      {"08001", ""},
      {"42P01", ""},
      {"42501", ""},
      {"40001", ""},
      {"40P01", ""},
      {"57P01", ""},
      {"55P03", ""},
      {"25006", ""},
      {"HYT00", ""},
      {"HY000", ""},
      {"P0001", ""},
      {"45000", ""},
      {"", ""},
      {"23505", "", true},
      {"23000", "", true},
      {"27000", "", true},
      {"44000", "", true},
  };
  int reports = 0;
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.sqlState);
    m_state->databaseRefuse = {{"2", r.sqlState}};
    const size_t before = m_state->Sent().size();
    const std::string mail = Mail("To: sms@gw.example\r\nSubject: 1,2,3\r\n", "Text " + r.sqlState);
    if (r.report.empty()) {
      try {
        m_processor.ReceiveMessage("", mail);
        ADD_FAILURE() << "taken";
      } catch (const EmailReceiverUnavailable&) {
        EXPECT_FALSE(r.mailsOwn);
      } catch (...) {
        EXPECT_TRUE(r.mailsOwn);
      }
      continue;
    }
    EXPECT_TRUE(m_processor.ReceiveMessage("", mail));
    const auto report = peer.WaitForMail(++reports);
    EXPECT_EQ(report.to, std::vector<std::string>{kJo});
    EXPECT_TRUE(Has(report.content, r.report)) << report.content;
    // 1 went; 2 was refused and 3 would carry the same values.
    ASSERT_EQ(m_state->Sent().size(), before + 1);
    EXPECT_EQ(m_state->Sent().back().number, "1");
  }
  EXPECT_EQ(peer.MailCount(), reports);
}

// The same through both connectors: 451 from the listener, the mail left in the mailbox.
TEST_F(OutgoingProcessor, WhileTheServerIsDownListenerAnswers451AndMailboxKeepsTheMail) {
  testpeers::SmtpPeer peer;
  const int port = testpeers::UnusedLoopbackPort();
  emailgw::testpeers::Pop3Peer mailbox;
  Configure(peer.Port(), {{"EmailGWOutgoingExtractNumberFromToAddr", "1"},
                          {"EmailGWOutgoingSMTPListeningPort", std::to_string(port)},
                          {"EmailGWPop3Server", "127.0.0.1"},
                          {"EmailGWPop3ServerPort", std::to_string(mailbox.Port())},
                          {"EmailGWPop3Username", mailbox.User()},
                          {"EmailGWPop3Password", mailbox.Password()},
                          {"EmailGWPop3PollPeriod", "50"}});
  SetReady(false);
  const auto swaks = [&] {
    testpeers::ChildProcess run({"/usr/bin/swaks", "--server", "127.0.0.1", "--port",
                                 std::to_string(port), "--from", kJo, "--to",
                                 "447700900001@gw.example", "--body", "Call me"});
    std::string output;
    for (std::string line; !(line = run.ReadLine(30000)).empty();) output += line + "\n";
    run.Wait();
    return output;
  };
  {
    CSmtpProtocolConnector listener(m_config);
    listener.SetEmailReceiver(&m_processor);
    listener.StartIncoming();
    EXPECT_TRUE(Has(swaks(), "<** 451 ")) << "not refused for now";
    SetReady(true);
    EXPECT_TRUE(Has(swaks(), "<-  250 ")) << "not taken";
  }
  EXPECT_EQ(m_state->Sent().size(), 1u);

  SetReady(false);
  mailbox.AddMail(Mail("To: 447700900002@gw.example\r\nSubject: hi\r\n"));
  CPop3ProtocolConnector poller(m_config,
                                Pop3ConnectorTimings{50, 20000, {5000, 5000, 5000, 5000}});
  poller.SetEmailReceiver(&m_processor);
  poller.StartIncoming();
  EXPECT_TRUE(WaitForProgress([&] { return poller.GetStateMessage() == "Internal Error"; }));
  EXPECT_EQ(mailbox.Mailbox().size(), 1u);
  SetReady(true);
  EXPECT_TRUE(WaitForProgress([&] { return mailbox.Mailbox().empty(); }));
  ASSERT_EQ(m_state->Sent().size(), 2u);
  EXPECT_EQ(m_state->Sent()[1].number, "447700900002");
}

TEST_F(OutgoingProcessor, WorkerShowsFailureWhileNoClientObjectCanBeMade) {
  testpeers::SmtpPeer peer;
  Configure(peer.Port(), {{"EmailGWOutgoingEnabled", "1"},
                          {"EmailGWOutgoingProtocol", "SMTP"},
                          {"EmailGWOutgoingSMTPListeningPort", "0"}});
  m_state->failCreate = true;
  OutgoingProcessorTimings timings;
  timings.passWaitMs = 50;
  COutgoingSMSProcessor worker(m_config, m_clientConfig, m_access,
                               FakeEmailGWClient::Factory(m_state), timings);
  EXPECT_EQ(worker.GetStateMessage(), "Stopped");
  worker.Start();
  const auto waitFor = [&](EnumEngineStatus status) {
    EXPECT_TRUE(WaitForProgress([&] { return worker.GetStatus() == status; }));
    return worker.GetStatus();
  };
  EXPECT_EQ(waitFor(esFailure), esFailure);
  EXPECT_EQ(worker.GetStateMessage(), "Internal Error");
  {
    std::lock_guard l(m_state->lock);
    m_state->failCreate = false;
  }
  EXPECT_NE(waitFor(esRunning), esFailure);
}

// Reports went out inside the handling of their mail, under the connector's lock: a silent
// report server held every later mail for the mail clients' time-outs (its sender gave up,
// and its SMS still went: sent twice once the sender tried again).
TEST_F(OutgoingProcessor, ASilentReportServerHoldsUpNoMail) {
  testpeers::LoopbackServer silent(
      [](testpeers::PeerConnection& c) { c.WaitForPeerClose(120000); });
  Configure(silent.Port(), kFromSubject);
  // A report's wait a minute long; the bounds below are half of it.
  OutgoingProcessorTimings timings;
  timings.mail.connectMs = 60000;
  timings.mail.smtp = {60000, 60000, 60000, 60000, 60000, 60000, 60000};
  timings.mail.builtIn = {60000, 60000, 60000, 60000};
  const auto start = std::chrono::steady_clock::now();
  {
    COutgoingSMSProcessor processor(m_config, m_clientConfig, m_access,
                                    FakeEmailGWClient::Factory(m_state), timings);
    // No number: its report goes to the silent server.
    EXPECT_TRUE(
        processor.ReceiveMessage("", Mail("To: sms@gw.example\r\nSubject: call me back\r\n")));
    EXPECT_TRUE(
        processor.ReceiveMessage("", Mail("To: sms@gw.example\r\nSubject: 447700900001\r\n")));
    EXPECT_EQ(m_state->Sent().size(), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_TRUE(WaitForProgress([&] { return silent.AcceptedCount() != 0; }));
    EXPECT_EQ(silent.AcceptedCount(), 1);
  }
  // The stop ended the report's wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(OutgoingProcessor, LoggingSwitchDoesNotWaitForAReportInProgress) {
  // Greets only once the test lets it, then takes every mail.
  std::promise<void> go;
  const std::shared_future<void> greet = go.get_future().share();
  std::atomic<int> delivered{0};
  testpeers::LoopbackServer server([&](testpeers::PeerConnection& c) {
    greet.wait();
    c.Write("220 ready\r\n");
    bool inData = false;
    for (std::string line = c.ReadLine(); !line.empty(); line = c.ReadLine()) {
      if (inData) {
        if (line == ".\r\n") {
          inData = false;
          ++delivered;
          c.Write("250 ok\r\n");
        }
      } else if (line.rfind("DATA", 0) == 0) {
        inData = true;
        c.Write("354 go on\r\n");
      } else if (line.rfind("QUIT", 0) == 0) {
        c.Write("221 bye\r\n");
        return;
      } else {
        c.Write("250 ok\r\n");
      }
    }
  });
  Configure(server.Port(), {{"EmailGWAccessControlMode", "1"},
                            {"EmailGWAccessControlAllowedUsers", "boss@sender.example"}});
  OutgoingProcessorTimings timings;
  timings.mail.connectMs = 3000;
  timings.mail.smtp = {5000, 5000, 5000, 5000, 5000, 5000, 5000};
  timings.mail.builtIn = {3000, 5000, 3000, 3000};
  COutgoingSMSProcessor processor(m_config, m_clientConfig, m_access,
                                  FakeEmailGWClient::Factory(m_state), timings);
  processor.SetLogging(true, testing::TempDir() + "/outgoing_logging_switch.log");
  // A refused sender: the report to it waits for the server's greeting.
  std::thread receive([&] {
    processor.ReceiveMessage("", Mail("To: sms@gw.example\r\nSubject: 447700900001\r\n"));
  });
  EXPECT_TRUE(WaitForProgress([&] { return server.AcceptedCount() != 0; }));
  EXPECT_EQ(server.AcceptedCount(), 1);
  // The worker's logging switch while the report is under way; waiting for the report here
  // would let it time out before the server greets.
  processor.SetLogging(false, "");
  go.set_value();
  receive.join();
  EXPECT_TRUE(WaitForProgress([&] { return delivered.load() != 0; }));
  EXPECT_EQ(delivered.load(), 1);
}

}  // namespace
