// The SMS-to-e-mail worker on its thread, with a fake client object and real mail peers.
#include "emailgw/processor/CIncomingSMSProcessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "emailgw/access/CEmailGWAccessControl.h"
#include "emailgw/config/CEmailGWConfiguration.h"
#include "emailgw/processor/FakeEmailGWClient.h"
#include "foundation/config/CConfigVelumoClientOnly.h"
#include "platform/eventlog/testing/EventLogCapture.h"
#include "platform/registry/TestStore.h"
#include "tools/testing/ProgressWait.h"
#include "tools/testpeers/LoopbackServer.h"
#include "tools/testpeers/SmtpPeer.h"

namespace {

namespace ts = platform::registry::testsupport;

// Short delays keep the tests quick. The number of attempts stays at its default of 5, which the
// tests on refused mails count on.
IncomingProcessorTimings Fast() {
  IncomingProcessorTimings t;
  t.attemptDelayMs = 20;
  t.idleWaitMs = 50;
  t.mail.connectMs = 3000;
  t.mail.smtp = {5000, 5000, 5000, 5000, 5000, 5000, 5000};
  t.mail.builtIn = {3000, 5000, 3000, 3000};
  return t;
}

using tools::testing::WaitForProgress;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

ReceivedMessageRecord Sms(const std::string& number, const std::string& text) {
  ReceivedMessageRecord r;
  r.PhoneNumber = number;
  r.UserData = text;
  r.Handset = 3;
  return r;
}

struct Failure {
  std::string address, error, phone, text;
  int32_t handset;
};
// Called on the worker thread while the test thread reads `failures`, so both sides take `lock`.
class Listener : public IEmailProcessorFailureListener {
 public:
  void OnEmailProcessorFailure(const std::string& a, const std::string& e, const std::string& p,
                               const std::string& t, int32_t h) override {
    std::lock_guard l(lock);
    failures.push_back({a, e, p, t, h});
  }
  std::mutex lock;
  std::vector<Failure> failures;
};

// Greets and answers HELO, but refuses every mail: the probe passes, the sends fail.
void RefusingServer(testpeers::PeerConnection& c) {
  c.Write("220 refusing\r\n");
  for (;;) {
    const std::string line = c.ReadLine();
    if (line.empty()) return;
    // Refused at MAIL and not at the greeting or HELO, so the failures come from Attempt's sends
    // and not from the probe before the item is taken.
    if (line.rfind("MAIL", 0) == 0) {
      c.Write("451 4.3.0 try later\r\n");
    } else if (line.rfind("QUIT", 0) == 0) {
      c.Write("221 bye\r\n");
      return;
    } else {
      c.Write("250 ok\r\n");
    }
  }
}

class IncomingProcessor : public ts::TempStore {
 protected:
  // The test's own values are written after the base ones, so for a name in both lists the test's
  // value is what the second Load reads.
  void Configure(int port, const std::vector<std::pair<std::string, std::string>>& values = {}) {
    m_config.Load();
    const std::vector<std::pair<std::string, std::string>> base = {
        {"EmailGWIncomingEnabled", "1"},
        {"EmailGWOutgoingEnabled", "0"},
        {"EmailGWSmtpServer", "127.0.0.1"},
        {"EmailGWSmtpServerPort", std::to_string(port)},
        {"EmailGWIncomingToAddr", "ops@example.com"},
        {"EmailGWIncomingExtractEmailAddr", "1"},
        {"EmailGWIncomingUseSmartRouting", "1"},
        {"EmailGWEmailAddr", "*@gw.example.com"}};
    for (const auto& [name, value] : base) m_config.SetParameter(m_config.GetKey(), name, value);
    for (const auto& [name, value] : values) m_config.SetParameter(m_config.GetKey(), name, value);
    m_config.Load();
  }
  void Start() {
    m_processor = std::make_unique<CIncomingSMSProcessor>(
        m_config, m_clientConfig, m_access, FakeEmailGWClient::Factory(m_state), Fast());
    // Set before the thread starts, so the listener hears of the first failure too.
    m_processor->SetFailureListener(&m_listener);
    m_processor->Start();
  }
  ::testing::AssertionResult StatusIs(EnumEngineStatus status, const std::string& prefix) {
    // Status and text are read by separate calls, so a change can fall between them; polling goes
    // on until both match. Only the start of the text is compared, as the socket error after "SMTP
    // Error: " varies.
    return WaitForProgress([&] {
      return m_processor->GetStatus() == status &&
             m_processor->GetStateMessage().rfind(prefix, 0) == 0;
    });
  }
  void Push(const ReceivedMessageRecord& r) {
    // The worker reaches the same state through its client object, so the queue is touched only
    // under its lock.
    std::lock_guard l(m_state->lock);
    m_state->messages.push_back(r);
  }

  // Declared before the two configuration objects because their constructors take it, and members
  // are initialised in order of declaration.
  std::string m_errorText;
  CEmailGWConfiguration m_config{m_errorText};
  CConfigVelumoClientOnly m_clientConfig{m_errorText};
  CEmailGWAccessControl m_access;
  std::shared_ptr<FakeClientState> m_state = std::make_shared<FakeClientState>();
  Listener m_listener;
  // Declared last and so destroyed first: its destructor ends the thread while the configuration,
  // queue state and listener that the thread uses still exist.
  std::unique_ptr<CIncomingSMSProcessor> m_processor;
};

// Three messages give four mails, one for the first, two for the second and one for the third, in
// queue order because all are pushed before the worker starts.
TEST_F(IncomingProcessor, ReceivedSmsBecomesAMailToEachDestinationAndLeavesTheQueue) {
  testpeers::SmtpPeer peer;
  Configure(peer.Port());
  Push(Sms("+447700900001", "Hello"));
  Push(Sms("+447700900002", "to a@one.example and b@two.example"));
  ReceivedMessageRecord routed = Sms("+447700900003", "reply");
  // The type 2 has to equal stEmailGateway, or the routing is passed over and the mail goes to the
  // default address.
  routed.Destination = CMessageEndpoint(2, "jo@sender.example", "Jo");
  Push(routed);
  Start();
  ASSERT_TRUE(StatusIs(esRunning, "Running"));
  const auto first = peer.WaitForMail(1);
  EXPECT_EQ(first.to, std::vector<std::string>{"ops@example.com"});
  // The "*" of the configured "*@gw.example.com" gives way to the sender's number.
  EXPECT_EQ(first.from, "+447700900001@gw.example.com");
  EXPECT_TRUE(Has(first.content, "Hello"));
  // Addresses in the text win over the routing and the default address.
  EXPECT_EQ(peer.WaitForMail(2).to, std::vector<std::string>{"a@one.example"});
  EXPECT_EQ(peer.WaitForMail(3).to, std::vector<std::string>{"b@two.example"});
  EXPECT_EQ(peer.WaitForMail(4).to, std::vector<std::string>{"jo@sender.example"});
  EXPECT_EQ(m_state->Queued(), 0u);
  EXPECT_TRUE(m_state->Sent().empty());
}

TEST_F(IncomingProcessor, NotificationIsMailedToTheSenderOfTheSms) {
  testpeers::SmtpPeer peer;
  Configure(peer.Port(), {{"EmailGWIncomingEnabled", "0"}, {"EmailGWOutgoingEnabled", "1"}});
  NotificationRecord n;
  n.Type = 2;  // sent
  n.Status = 2;
  n.Message = Sms("+447700900009", "Your parcel");
  n.Source = CMessageEndpoint(2, "jo@sender.example", "Jo");
  {
    std::lock_guard l(m_state->lock);
    m_state->notifications.push_back(n);
    n.Type = 7;  // no report of its own: consumed
    m_state->notifications.push_back(n);
  }
  Start();
  EXPECT_EQ(peer.WaitForMail(1).to, std::vector<std::string>{"jo@sender.example"});
  // An empty queue means both notifications were handled, so the count of one mail below shows
  // that type 7 sent none.
  ASSERT_TRUE(WaitForProgress([&] { return m_state->Queued() == 0; }));
  EXPECT_EQ(peer.MailCount(), 1);
  EXPECT_EQ(m_processor->GetStateMessage(), "Stopped");  // incoming off
}

TEST_F(IncomingProcessor, SmsNobodyCanBeFoundForIsConsumedWithoutMailOrReply) {
  testpeers::SmtpPeer peer;
  // No address in the text, no routing on the message and an empty default list leave all three
  // sources without a destination.
  Configure(peer.Port(), {{"EmailGWIncomingToAddr", ""}});
  Push(Sms("+447700900001", "no address here"));
  Start();
  ASSERT_TRUE(WaitForProgress([&] { return m_state->Queued() == 0; }));
  ASSERT_TRUE(StatusIs(esRunning, "Running"));
  EXPECT_EQ(peer.MailCount(), 0);
  EXPECT_TRUE(m_state->Sent().empty());
}

// The probe fails before the SMS is taken, so no attempt is spent and no failure SMS is sent,
// however many passes go by.
TEST_F(IncomingProcessor, UnreachableServerLeavesTheSmsQueuedAndShowsTheFailure) {
  Configure(testpeers::UnusedLoopbackPort());
  Push(Sms("+447700900001", "Hello"));
  Start();
  ASSERT_TRUE(StatusIs(esFailure, "SMTP Error: "));
  EXPECT_EQ(m_state->Queued(), 1u);
  EXPECT_TRUE(m_state->Sent().empty());
}

TEST_F(IncomingProcessor, RefusedMailsMeanFiveTriesThenTheFailureSmsAndTheMonitorEvent) {
  testpeers::LoopbackServer server(RefusingServer);
  Configure(server.Port());
  Push(Sms("+447700900001", "Hello"));
  Start();
  ASSERT_TRUE(WaitForProgress([&] { return !m_state->Sent().empty(); }));
  const FakeSent reply = m_state->Sent().at(0);
  EXPECT_EQ(reply.number, "+447700900001");
  // The reply quotes the address and then the status text that the last attempt left.
  EXPECT_TRUE(Has(reply.text,
                  "Could not forward text message to email address: ops@example.com\nSMTP Error: "))
      << reply.text;
  // The reply is sent from inside the handling of the message, which leaves the queue only after
  // that returns, so this needs a wait of its own.
  ASSERT_TRUE(WaitForProgress([&] { return m_state->Queued() == 0; }));
  std::lock_guard l(m_listener.lock);
  ASSERT_EQ(m_listener.failures.size(), 5u);  // one per attempt, each naming the address
  EXPECT_EQ(m_listener.failures[0].address, "ops@example.com");
  EXPECT_EQ(m_listener.failures[0].handset, 3);
  EXPECT_TRUE(Has(m_listener.failures[0].error, "SMTP Error: "));
}

TEST_F(IncomingProcessor, SmsStaysQueuedWhenNeitherMailNorFailureSmsCanGo) {
  testpeers::LoopbackServer server(RefusingServer);
  Configure(server.Port());
  // Makes the failure SMS throw as well, which is what keeps the message in the queue.
  m_state->failSend = true;
  Push(Sms("+447700900001", "Hello"));
  Start();
  ASSERT_TRUE(WaitForProgress([&] {
    std::lock_guard l(m_listener.lock);
    // One pass makes five attempts at one address, so ten failures prove that a second pass took
    // the same message again.
    return m_listener.failures.size() >= 10;
  }));
  EXPECT_EQ(m_state->Queued(), 1u);  // tried again on the next pass, never dropped
  // The exception from the failure SMS leaves DrainQueues, so no pass gets as far as setting
  // "Running".
  EXPECT_EQ(m_processor->GetStatus(), esFailure);
}

// Each pass asks the factory for a new client, so the worker recovers by itself on a pass after
// creation works again.
TEST_F(IncomingProcessor, ClientObjectThatCannotBeMadeShowsFailureUntilItCanBe) {
  testpeers::SmtpPeer peer;
  Configure(peer.Port());
  m_state->failCreate = true;
  Start();
  ASSERT_TRUE(StatusIs(esFailure, "Internal Error"));
  {
    std::lock_guard l(m_state->lock);
    m_state->failCreate = false;
  }
  EXPECT_TRUE(StatusIs(esRunning, "Running"));
}

TEST_F(IncomingProcessor, StopEndsWhileTheMailServerStalls) {
  // Accepts and never answers: the probe waits for a greeting.
  testpeers::LoopbackServer silent(
      [&](testpeers::PeerConnection& c) { c.WaitForPeerClose(30000); });
  Configure(silent.Port());
  Push(Sms("+447700900001", "Hello"));
  // Created before the start so that it covers all the worker's events, from its first to its
  // last.
  platform::eventlog::testing::EventLogCapture events;
  Start();
  // Once the connection is accepted the worker is inside the probe, so the stop has to interrupt a
  // wait on the socket and not the idle wait.
  ASSERT_TRUE(WaitForProgress([&] { return silent.AcceptedCount() > 0; }));
  m_processor->SignalStop();
  m_processor->WaitForThreadExit(false);  // fails after its time-out if the stop is not seen
  EXPECT_EQ(m_processor->GetStateMessage(), "Stopped");
  // The probe comes before the queue is read, so the message was never taken.
  EXPECT_EQ(m_state->Queued(), 1u);
  // A normal stop is no error ("... PollLoop ... Interrupted system call" was one).
  for (const auto& record : events.Drain()) EXPECT_NE(record.severity, 3) << record.text;
}

}  // namespace
