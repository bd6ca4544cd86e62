#include "emailgw/connectors/CPop3ProtocolConnector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "emailgw/config/CEmailGWConfiguration.h"
#include "emailgw/connectors/Pop3Peer.h"
#include "platform/crypto/Secret.h"
#include "platform/eventlog/testing/EventLogCapture.h"
#include "platform/registry/TestStore.h"
#include "tools/testing/ProgressWait.h"
#include "tools/testpeers/LoopbackServer.h"

namespace {

namespace ts = platform::registry::testsupport;
using emailgw::testpeers::Pop3Peer;
using tools::testing::WaitForProgress;

// Records what it is handed; `answer` decides per mail (and may throw).
class RecordingReceiver : public IEmailReceiver {
 public:
  std::function<bool(const std::string&)> answer = [](const std::string&) { return true; };
  bool ReceiveMessage(const std::string& rcptTo, const std::string& rawEmail) override {
    std::lock_guard lock(m_lock);
    m_rcptTos.push_back(rcptTo);
    m_mails.push_back(rawEmail);
    return answer(rawEmail);
  }
  // Waits until n mails have come (or the connector stopped making progress).
  std::vector<std::string> WaitFor(size_t n) {
    EXPECT_TRUE(WaitForProgress([&] {
      std::lock_guard lock(m_lock);
      return m_mails.size() >= n;
    }));
    std::lock_guard lock(m_lock);
    return m_mails;
  }
  std::vector<std::string> RcptTos() {
    std::lock_guard lock(m_lock);
    return m_rcptTos;
  }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_mails;
  std::vector<std::string> m_rcptTos;
};

class Pop3Connector : public ts::TempStore {
 protected:
  void SetUp() override {
    ts::TempStore::SetUp();
    platform::crypto::SetKeyFilePath("");
    m_config.Load();
  }
  void Configure(const std::string& server, int port, const std::string& user,
                 const std::string& password) {
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"EmailGWPop3Server", server},
             {"EmailGWPop3ServerPort", std::to_string(port)},
             {"EmailGWPop3Username", user},
             {"EmailGWPop3Password", password},
             {"EmailGWPop3PollPeriod", "50"}})
      m_config.SetParameter(m_config.GetKey(), name, value);
    m_config.Load();
  }
  void Configure(const Pop3Peer& peer) {
    Configure("127.0.0.1", peer.Port(), peer.User(), peer.Password());
  }
  // The socket time-outs far beyond the mailbox's answers on a loaded machine: a pass that
  // timed out would be a failure of its own, with its own records.
  std::unique_ptr<CPop3ProtocolConnector> StartConnector(
      kelvor::SocketTimeouts socket = {60000, 60000, 60000, 60000}, bool withReceiver = true) {
    auto connector = std::make_unique<CPop3ProtocolConnector>(
        m_config, Pop3ConnectorTimings{50, 20000, socket, m_unavailableQuiet});
    if (withReceiver) connector->SetEmailReceiver(&m_receiver);
    connector->StartIncoming();
    return connector;
  }
  // Waits until the connector shows the state text.
  static ::testing::AssertionResult WaitForState(CPop3ProtocolConnector& c,
                                                 const std::string& text) {
    return WaitForProgress([&] { return c.GetStateMessage() == text; });
  }
  // Waits until every failing mail had its attempts, then checks over three more passes that
  // they are left alone (set aside): the only mails left in the mailbox, in its order.
  static void ExpectSetAsideAfterTheirAttempts(
      CPop3ProtocolConnector& connector, const Pop3Peer& peer,
      const std::vector<std::string>& mails, const std::function<int(const std::string&)>& tries) {
    const auto allTried = [&] {
      for (const std::string& mail : mails) {
        if (tries(mail) < CPop3TakenStore::kMaxFailures) return false;
      }
      return true;
    };
    ASSERT_TRUE(WaitForProgress(allTried));
    for (int pass = 0; pass < 3; ++pass) {
      connector.SetStateMessage(esStarting, "");
      ASSERT_TRUE(WaitForState(connector, "Running (Polling POP3 Mailbox)"));
    }
    for (const std::string& mail : mails)
      EXPECT_EQ(tries(mail), CPop3TakenStore::kMaxFailures) << mail;
    EXPECT_EQ(peer.Mailbox(), mails);
  }
  // Waits until the mailbox holds n mails.
  static std::vector<std::string> WaitForMailbox(const Pop3Peer& peer, size_t n) {
    EXPECT_TRUE(WaitForProgress([&] { return peer.Mailbox().size() == n; }));
    return peer.Mailbox();
  }

  std::string m_errorText;
  CEmailGWConfiguration m_config{m_errorText};
  RecordingReceiver m_receiver;
  // The tests of what is said see each end at once; the quiet time has a test of its own.
  LastingCondition::Clock::duration m_unavailableQuiet{0};
};

std::string Mail(int n) {
  return "From: a@client.test\r\nTo: 4912345@gw.test\r\nSubject: mail " + std::to_string(n) +
         "\r\n\r\nBody " + std::to_string(n) + "\r\n";
}

// What the event log heard, a record a line.
std::string Said(platform::eventlog::testing::EventLogCapture& events) {
  std::string said;
  for (const auto& event : events.Drain()) said += event.text + "\n";
  return said;
}

// No mail was set aside: the condition was said once, and its end with the 2 mails that waited.
void ExpectTwoMailsWaited(const std::string& said, const std::string& condition) {
  EXPECT_EQ(said.find("set aside"), std::string::npos) << said;
  EXPECT_NE(said.find("No POP3 mail can be taken now: " + condition), std::string::npos) << said;
  EXPECT_NE(said.find("POP3 mail can be taken again: 2 mail(s) waited in the mailbox"),
            std::string::npos)
      << said;
}

TEST_F(Pop3Connector, StatesBeforeAndWhileRunningAndStopped) {
  Pop3Peer peer;
  Configure(peer);
  auto connector = StartConnector();
  EXPECT_TRUE(WaitForState(*connector, "Running (Polling POP3 Mailbox)"));
  EXPECT_EQ(connector->GetStatus(), esRunning);
  EXPECT_TRUE(m_receiver.WaitFor(0).empty());  // an empty mailbox
  connector->StopIncoming();
  EXPECT_TRUE(WaitForState(*connector, "Stopped"));
  EXPECT_EQ(connector->GetStatus(), esStopped);
  EXPECT_FALSE(connector->ConfigurationChanged());
}

TEST_F(Pop3Connector, TakesOneAndSeveralMailsInOrderAndDeletesThem) {
  Pop3Peer peer;
  peer.AddMail(Mail(1));
  Configure(peer);
  auto connector = StartConnector();
  EXPECT_EQ(m_receiver.WaitFor(1), std::vector<std::string>{Mail(1)});
  EXPECT_TRUE(WaitForMailbox(peer, 0).empty());
  for (int n = 2; n <= 4; ++n) peer.AddMail(Mail(n));
  EXPECT_EQ(m_receiver.WaitFor(4), (std::vector<std::string>{Mail(1), Mail(2), Mail(3), Mail(4)}));
  EXPECT_TRUE(WaitForMailbox(peer, 0).empty());
  EXPECT_EQ(m_receiver.RcptTos(), std::vector<std::string>(4, ""));
}

TEST_F(Pop3Connector, LargeMailWithDotLinesArrivesByteForByte) {
  std::string mail = "Subject: large\r\n\r\n";
  for (int i = 0; mail.size() < 30000; ++i)
    mail += (i % 3 == 0   ? "."
             : i % 3 == 1 ? ".. two dots "
                          : "plain ") +
            std::string(60, 'a' + i % 26) + "\r\n";
  mail += ".\r\n.x\r\nlast line\r\n";
  Pop3Peer peer;
  peer.AddMail(mail);
  Configure(peer);
  auto connector = StartConnector();
  auto received = m_receiver.WaitFor(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_TRUE(received[0] == mail)
      << "received " << received[0].size() << " bytes of " << mail.size();
}

TEST_F(Pop3Connector, WrongPasswordShowsTheRefusalAndTouchesNothing) {
  Pop3Peer peer;
  peer.AddMail(Mail(1));
  Configure("127.0.0.1", peer.Port(), peer.User(), "wrong");
  auto connector = StartConnector();
  EXPECT_TRUE(WaitForState(
      *connector, "POP3 Error: Pop3::Pop3 (Cmd=PASS,Rsp=-ERR [AUTH] Authentication failed.,HR=0)"))
      << connector->GetStateMessage();
  EXPECT_EQ(connector->GetStatus(), esFailure);
  EXPECT_EQ(peer.Mailbox(), std::vector<std::string>{Mail(1)});
}

TEST_F(Pop3Connector, OnlyMailThatWasTakenOrRefusedLeavesTheMailbox) {
  Pop3Peer peer;
  for (int n = 1; n <= 3; ++n) peer.AddMail(Mail(n));
  // Mail 1 is taken, mail 2 is not for the gateway, mail 3 cannot be taken now.
  m_receiver.answer = [](const std::string& mail) {
    if (mail == Mail(3)) throw std::runtime_error("database away");
    return mail == Mail(1);
  };
  Configure(peer);
  auto connector = StartConnector();
  m_receiver.WaitFor(3);
  EXPECT_TRUE(WaitForState(*connector, "Internal Error"));
  EXPECT_EQ(WaitForMailbox(peer, 1), std::vector<std::string>{Mail(3)});
}

// Where refused mails stand in the mailbox: 'R' a mail the receiver refuses every time (the
// queue database refused it for its values), 'G' a good one.
struct Places {
  const char* name;
  const char* box;
};
const Places kPlaces[] = {{"Alone", "R"},           {"First", "RGG"},
                          {"Last", "GGR"},          {"SideBySide", "GRRG"},
                          {"ThreeInARow", "GRRRG"}, {"EveryOther", "RGRGR"}};

class Pop3RefusedMails : public Pop3Connector, public testing::WithParamInterface<Places> {};

// A mail whose handover failed every time stayed first in the mailbox for good, and the mails
// behind it were never read. Two refused mails side by side held the mailbox for good: the
// second failure was taken for an outage while the first one's was suspected of being one, so
// neither was ever counted. Wherever they stand, each refused mail is set aside after its
// attempts, the record quoting its last failure, and each good mail is taken once.
TEST_P(Pop3RefusedMails, EachIsSetAsideAfterItsAttemptsAndTheOthersAreTakenOnce) {
  platform::eventlog::testing::EventLogCapture events;
  Pop3Peer peer;
  const std::string box = GetParam().box;
  std::vector<std::string> refused;
  std::map<std::string, int> handovers;
  std::mutex lock;
  for (size_t n = 0; n < box.size(); ++n) {
    peer.AddMail(Mail(static_cast<int>(n)));
    if (box[n] == 'R') refused.push_back(Mail(static_cast<int>(n)));
  }
  m_receiver.answer = [&](const std::string& mail) {
    std::lock_guard hold(lock);
    ++handovers[mail];
    if (std::find(refused.begin(), refused.end(), mail) != refused.end())
      throw std::runtime_error("ERROR: refused by trigger\nfor " + mail.substr(mail.find("mail ")));
    return true;
  };
  Configure(peer);
  auto connector = StartConnector();
  ExpectSetAsideAfterTheirAttempts(*connector, peer, refused, [&](const std::string& mail) {
    std::lock_guard hold(lock);
    return handovers[mail];
  });
  {
    std::lock_guard hold(lock);
    for (size_t n = 0; n < box.size(); ++n) {
      if (box[n] == 'G') {
        EXPECT_EQ(handovers[Mail(static_cast<int>(n))], 1) << n;
      }
    }
  }
  const std::string said = Said(events);
  EXPECT_EQ(said.find("No POP3 mail can be taken now"), std::string::npos) << said;
  for (size_t n = 0; n < box.size(); ++n) {
    if (box[n] != 'R') continue;
    const std::string quoted =
        " bytes) set aside after 5 failed attempts: it stays in the mailbox and is no longer "
        "handed over. Its last attempt failed: ERROR: refused by trigger for mail " +
        std::to_string(n) + " ";
    EXPECT_NE(said.find(quoted), std::string::npos) << quoted << "\n" << said;
  }
}

INSTANTIATE_TEST_SUITE_P(Places, Pop3RefusedMails, testing::ValuesIn(kPlaces),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a server that takes messages no mail is at fault: nothing is counted or set aside.
// The event log hears the condition once, and its end with the count of mails that waited.
TEST_F(Pop3Connector, AnUnavailableReceiverCountsAgainstNoMail) {
  platform::eventlog::testing::EventLogCapture events;
  Pop3Peer peer;
  for (int n = 1; n <= 2; ++n) peer.AddMail(Mail(n));
  std::atomic<int> calls = 0;
  m_receiver.answer = [&](const std::string&) -> bool {
    if (++calls <= 2 * CPop3TakenStore::kMaxFailures)
      throw EmailReceiverUnavailable(E_FAIL, "away");
    return true;
  };
  Configure(peer);
  auto connector = StartConnector();
  EXPECT_TRUE(WaitForMailbox(peer, 0).empty());
  // Each pass stopped at the first mail.
  const auto received = m_receiver.WaitFor(2 * CPop3TakenStore::kMaxFailures + 2);
  ASSERT_GE(received.size(), 2u);
  EXPECT_EQ(received[0], Mail(1));
  EXPECT_EQ(received[1], Mail(1));
  const auto said = events.Drain();
  ASSERT_EQ(said.size(), 2u);
  EXPECT_NE(said[0].text.find("No POP3 mail can be taken now: away."), std::string::npos)
      << said[0].text;
  EXPECT_NE(said[1].text.find("POP3 mail can be taken again: 2 mail(s) waited in the mailbox"),
            std::string::npos)
      << said[1].text;
}

// A condition that began in the middle of a pass (a renamed table, a revoked right) counted
// against every later mail of the pass, and set them aside after five passes: they sat in the
// mailbox after the database took mail again. The mails wait, nothing is counted, and they are
// taken once the database is back.
TEST_F(Pop3Connector, AnOutageThatBeginsMidPassSetsNoMailAside) {
  platform::eventlog::testing::EventLogCapture events;
  Pop3Peer peer;
  for (int n = 1; n <= 3; ++n) peer.AddMail(Mail(n));
  std::atomic<int> failures = 0;
  std::mutex lock;
  std::map<std::string, int> taken;
  m_receiver.answer = [&](const std::string& mail) -> bool {
    std::lock_guard hold(lock);
    // The database fails from the first mail taken on, for many passes.
    if (!taken.empty() && failures < 6 * CPop3TakenStore::kMaxFailures) {
      ++failures;
      throw EmailReceiverUnavailable(E_FAIL, "ERROR: relation \"smsoutgoing\" does not exist");
    }
    ++taken[mail];
    return true;
  };
  Configure(peer);
  auto connector = StartConnector();
  EXPECT_TRUE(WaitForMailbox(peer, 0).empty());
  {
    std::lock_guard hold(lock);
    EXPECT_EQ(taken, (std::map<std::string, int>{{Mail(1), 1}, {Mail(2), 1}, {Mail(3), 1}}));
  }
  ExpectTwoMailsWaited(Said(events), "ERROR: relation");
}

// Mails taken and refused by turns (MariaDB's table full under load) are one condition while
// the quiet time has not gone by: said once, and no end. (Each pass said it and its end: 10 of
// each in 20 s.)
TEST_F(Pop3Connector, MailsTakenAndRefusedByTurnsAreOneConditionWithinTheQuietTime) {
  platform::eventlog::testing::EventLogCapture events;
  Pop3Peer peer;
  constexpr int kMails = 8;
  for (int n = 1; n <= kMails; ++n) peer.AddMail(Mail(n));
  std::atomic<int> calls = 0;
  m_receiver.answer = [&](const std::string&) -> bool {
    if (++calls % 2 == 1) throw EmailReceiverUnavailable(E_FAIL, "The table 'smsoutgoing' is full");
    return true;
  };
  m_unavailableQuiet = std::chrono::hours(1);
  Configure(peer);
  auto connector = StartConnector();
  EXPECT_TRUE(WaitForMailbox(peer, 0).empty());
  EXPECT_EQ(calls, 2 * kMails);
  const std::optional<platform::eventlog::testing::EventRecord> first = events.Next();
  ASSERT_TRUE(first);
  EXPECT_NE(first->text.find("No POP3 mail can be taken now: The table 'smsoutgoing' is full."),
            std::string::npos)
      << first->text;
  EXPECT_EQ(Said(events), "");
}

// A pass that failed alike was said once, but its end never: the throttle's ladder dropped it;
// and failures alternating between two texts were said at every pass. Each is said once, and the
// end once with the count of failed passes.
TEST_F(Pop3Connector, APassFailureIsSaidOnceHoweverItAlternatesAndItsEndOnce) {
  platform::eventlog::testing::EventLogCapture events;
  std::atomic<int> logins = 0;
  constexpr int kFailedPasses = 8;
  testpeers::LoopbackServer server([&](testpeers::PeerConnection& c) {
    c.Write("+OK ready\r\n");
    for (std::string line; !(line = c.ReadLine()).empty();) {
      if (line.starts_with("PASS")) {
        const int login = ++logins;
        if (login <= kFailedPasses) {
          c.Write(login % 2 ? "-ERR [AUTH] Mailbox locked\r\n" : "-ERR [IN-USE] Busy\r\n");
          return;
        }
        c.Write("+OK\r\n");
      } else if (line.starts_with("LIST") || line.starts_with("UIDL")) {
        c.Write("+OK\r\n.\r\n");
      } else {
        c.Write("+OK\r\n");
        if (line.starts_with("QUIT")) return;
      }
    }
  });
  Configure("127.0.0.1", server.Port(), "u", "p");
  auto connector = StartConnector();
  ASSERT_TRUE(WaitForProgress([&] { return logins > kFailedPasses + 1; }));
  ASSERT_TRUE(WaitForState(*connector, "Running (Polling POP3 Mailbox)"));
  const auto said = events.Drain();
  ASSERT_EQ(said.size(), 3u);
  EXPECT_NE(said[0].text.find("Function: CPop3ProtocolConnector::WorkerThread PollLoop\n"
                              "Description: Pop3::Pop3 (Cmd=PASS,Rsp=-ERR [AUTH] Mailbox locked"),
            std::string::npos)
      << said[0].text;
  EXPECT_NE(said[1].text.find("Rsp=-ERR [IN-USE] Busy"), std::string::npos) << said[1].text;
  EXPECT_EQ(said[2].severity, 6);
  EXPECT_EQ(said[2].text.rfind("Function: CPop3ProtocolConnector::WorkerThread PollLoop\n"
                               "Description: Works again after " +
                                   std::to_string(kFailedPasses) + " failed attempt(s) in ",
                               0),
            0u)
      << said[2].text;
}

// A session cut short never had its DELEs committed: every mail handed over in it was handed
// over again in the next session (two SMS each).
TEST_F(Pop3Connector, ASessionCutShortHandsNoMailOverTwice) {
  Pop3Peer peer;
  for (int n = 1; n <= 6; ++n) peer.AddMail(Mail(n));
  // The server ends while the receiver holds mail 3.
  std::atomic<bool> killed = false;
  m_receiver.answer = [&](const std::string& mail) {
    if (mail == Mail(3) && !killed.exchange(true)) peer.Kill();
    return true;
  };
  Configure(peer);
  auto connector = StartConnector({5000, 5000, 5000, 5000});
  m_receiver.WaitFor(3);
  ASSERT_TRUE(WaitForProgress([&] { return connector->GetStatus() == esFailure; }))
      << connector->GetStateMessage();
  EXPECT_EQ(peer.Mailbox().size(), 6u);  // nothing was committed
  peer.Restart();
  EXPECT_TRUE(WaitForMailbox(peer, 0).empty());
  // A few more passes over the empty mailbox.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(m_receiver.WaitFor(6),
            (std::vector<std::string>{Mail(1), Mail(2), Mail(3), Mail(4), Mail(5), Mail(6)}));
  // The store forgets what the server deleted (at the pass after the deletion).
  const std::string storeFile = Dir() + "/lib/emailgw-pop3-taken";
  EXPECT_TRUE(WaitForProgress([&] {
    std::ifstream lines(storeFile);
    int count = 0;
    for (std::string line; std::getline(lines, line);) ++count;
    return count == 1;
  }));
  std::ifstream store(storeFile);
  std::string mailbox, id;
  std::getline(store, mailbox);
  EXPECT_EQ(mailbox, "127.0.0.1:" + std::to_string(peer.Port()) + " " + peer.User());
  EXPECT_FALSE(std::getline(store, id)) << id;
}

TEST_F(Pop3Connector, AStoreThatCannotBeWrittenHandsNothingOver) {
  Pop3Peer peer;
  peer.AddMail(Mail(1));
  Configure(peer);
  CPop3ProtocolConnector connector(m_config,
                                   Pop3ConnectorTimings{50, 20000, {5000, 5000, 5000, 5000}},
                                   Dir() + "/no-such-folder/taken");
  connector.SetEmailReceiver(&m_receiver);
  connector.StartIncoming();
  EXPECT_TRUE(WaitForState(connector, "Internal Error"));
  EXPECT_TRUE(m_receiver.WaitFor(0).empty());
  EXPECT_EQ(peer.Mailbox().size(), 1u);
}

TEST_F(Pop3Connector, WithoutAReceiverNothingIsDeleted) {
  Pop3Peer peer;
  peer.AddMail(Mail(1));
  Configure(peer);
  auto connector = StartConnector({5000, 5000, 5000, 5000}, false);
  ASSERT_TRUE(WaitForState(*connector, "Running (Polling POP3 Mailbox)"));
  // Two further passes with the receiver missing.
  connector->SetStateMessage(esStarting, "");
  ASSERT_TRUE(WaitForState(*connector, "Running (Polling POP3 Mailbox)"));
  EXPECT_EQ(peer.Mailbox(), std::vector<std::string>{Mail(1)});
}

TEST_F(Pop3Connector, ConnectionDroppedInRetrieveHandsNothingOver) {
  testpeers::LoopbackServer server([](testpeers::PeerConnection& c) {
    c.Write("+OK ready\r\n");
    for (std::string line; !(line = c.ReadLine()).empty();) {
      if (line.starts_with("LIST"))
        c.Write("+OK\r\n1 40\r\n.\r\n");
      else if (line.starts_with("UIDL"))
        c.Write("+OK\r\n1 cut-1\r\n.\r\n");
      else if (line.starts_with("RETR"))
        return c.Write("+OK\r\nSubject: cut\r\n");
      else
        c.Write("+OK\r\n");
    }
  });
  Configure("127.0.0.1", server.Port(), "u", "p");
  auto connector = StartConnector();
  EXPECT_TRUE(WaitForState(
      *connector, "POP3 Error: no response from server (the server closed the connection)"))
      << connector->GetStateMessage();
  EXPECT_TRUE(m_receiver.WaitFor(0).empty());
}

TEST_F(Pop3Connector, StopEndsTheWaitForASilentServer) {
  testpeers::LoopbackServer server([](testpeers::PeerConnection& c) { c.WaitForPeerClose(60000); });
  Configure("127.0.0.1", server.Port(), "u", "p");
  // Only the stop can end the wait for the greeting.
  auto connector = StartConnector({600000, 600000, 600000, 600000});
  ASSERT_TRUE(WaitForProgress([&] { return server.AcceptedCount() != 0; }));
  ASSERT_EQ(server.AcceptedCount(), 1);
  connector->SignalStop();
  EXPECT_TRUE(WaitForState(*connector, "Stopped")) << connector->GetStateMessage();
}

}  // namespace
