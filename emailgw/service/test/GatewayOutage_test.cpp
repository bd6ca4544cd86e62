// The gateway taking mail from a dovecot mailbox while its queue database, a PostgreSQL of the
// test's own, is stopped for many polls and started again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "emailgw/connectors/Pop3Peer.h"
#include "emailgw/service/test/GatewayFixture.h"

namespace {

using namespace gateway_endtoend;

void Peers(const char* command) {
  const std::string line = std::string(VELUMO_PEERS_SCRIPT) + " " + command + " '" +
                           getenv("VELUMO_TEST_DB_DIR") + "' postgresql";
  ASSERT_EQ(std::system(line.c_str()), 0) << line;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The Description lines of the records that name `function`, in order.
std::vector<std::string> Descriptions(const std::string& log, const std::string& function) {
  std::vector<std::string> found;
  for (size_t at = log.find("Function: " + function); at != std::string::npos;
       at = log.find("Function: " + function, at + 1)) {
    const size_t description = log.find("Description: ", at);
    if (description == std::string::npos) break;
    found.push_back(log.substr(description, log.find('\n', description) - description));
  }
  return found;
}

class GatewayOutage : public GatewayEndToEnd {
 protected:
  const platform::db::testing::Peer& DatabasePeer() override {
    return platform::db::testing::kPeers[1];
  }
  std::vector<std::pair<std::string, std::string>> MoreSettings() override {
    return {{"EmailGWOutgoingProtocol", "POP3"},
            {"EmailGWPop3Server", "127.0.0.1"},
            {"EmailGWPop3ServerPort", std::to_string(m_pop3.Port())},
            {"EmailGWPop3Username", m_pop3.User()},
            {"EmailGWPop3Password", m_pop3.Password()},
            {"EmailGWPop3PollPeriod", "100"}};
  }
  bool Ready() override { return true; }
  void TearDown() override {
    if (m_halted) Peers("resume");
    GatewayEndToEnd::TearDown();
  }
  static std::string MailTo(const std::string& number) {
    return "From: jo@example.com\r\nTo: " + number + "@gw.example\r\nSubject: x\r\n\r\nhi\r\n";
  }

  emailgw::testpeers::Pop3Peer m_pop3;
  bool m_halted = false;
};

// A database outage counted as a failure of each mail handed over: at one poll a second three
// mails were set aside within 9 s, and stayed in the mailbox unsent after the database came back.
// No mail is at fault: they wait, the event log says so once, and again with the count at the
// end, and every mail is sent once.
TEST_F(GatewayOutage, MailsWaitThroughADatabaseOutageAndAreEachSentOnceAfterIt) {
  Peers("halt");
  m_halted = true;
  const std::vector<std::string> numbers = {"447700900051", "447700900052", "447700900053"};
  for (const std::string& number : numbers) m_pop3.AddMail(MailTo(number));
  const std::string begins = "No POP3 mail can be taken now";
  ASSERT_TRUE(WaitUntil([&] { return Has(Log(), begins); })) << Log();
  // Far more polls than the five failures that set a mail aside.
  const int logins = m_pop3.Logins();
  ASSERT_TRUE(WaitUntil([&] { return m_pop3.Logins() >= logins + 20; }, std::chrono::minutes(3)))
      << m_pop3.Logins();
  EXPECT_EQ(m_pop3.Mailbox().size(), 3u);
  Peers("resume");
  m_halted = false;
  EXPECT_EQ(SentNumbers(3), numbers);
  EXPECT_TRUE(WaitUntil([&] { return m_pop3.Mailbox().empty(); }));
  // A few more polls: nothing goes twice.
  const int after = m_pop3.Logins();
  ASSERT_TRUE(WaitUntil([&] { return m_pop3.Logins() >= after + 5; })) << m_pop3.Logins();
  EXPECT_EQ(SentNumbers(3), numbers);
  const std::string ends = "POP3 mail can be taken again: 3 mail(s) waited in the mailbox";
  EXPECT_TRUE(WaitUntil([&] { return Has(Log(), ends); })) << Log();
  EXPECT_EQ(Count(Log(), begins), 1u) << Log();
  // The gateway's entries carry its own name (they all read "VelumoServer").
  EXPECT_EQ(SourceOf(begins), "VelumoEmail");
  EXPECT_EQ(SourceOf(ends), "VelumoEmail");
  EXPECT_EQ(Count(Log(), "set aside"), 0u) << Log();
  EXPECT_EQ(Count(Log(), "CPop3ProtocolConnector::WorkerThread PollLoop"), 0u) << Log();
  // The SMS-to-e-mail passes met the outage too: each text said once (it changes as the
  // database goes and comes back), not once a pass.
  const std::vector<std::string> said =
      Descriptions(Log(), "CIncomingSMSProcessor::WorkerThread PollLoop");
  EXPECT_EQ(std::set<std::string>(said.begin(), said.end()).size(), said.size()) << Log();
}

}  // namespace
