// The POP3 road when the queue database refuses: a mail refused for its own values is set aside
// after its attempts wherever it stands among good mails, on every database and with every
// class of refusal; a condition of the database that begins in the middle of a pass sets no
// mail aside, and the mails go once it ends.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "emailgw/connectors/CPop3TakenStore.h"
#include "emailgw/service/test/GatewayFixture.h"

namespace gateway_endtoend {
namespace {

std::string MailTo(const std::string& number) {
  return "From: jo@example.com\r\nTo: " + number + "@gw.example\r\nSubject: x\r\n\r\nhi\r\n";
}

const std::string kPoison = "447700900666";

// A trigger of the queue table that refuses one number, and the class its refusal comes in.
struct Refusal {
  const char* name;
  size_t peer;  // platform::db::testing::kPeers
  std::vector<std::string> statements;
  bool poisonFirst;  // else between two good mails
};
// The triggers, one a database: SQLite's RAISE is reported as a constraint (23000), the mail's
// own at once; any other failure of SQLite comes as HY000, of no known kind, so only the mails
// behind it tell; PostgreSQL's exception is P0001 and MariaDB's SIGNAL 45000.
const std::string kSQLiteRaise =
    "CREATE TRIGGER Poison BEFORE INSERT ON SMSOutgoing WHEN NEW.PhoneNumber = '" + kPoison +
    "' BEGIN SELECT RAISE(ABORT, 'poison number'); END";
const std::string kSQLiteGeneralError =
    "CREATE TRIGGER Poison BEFORE INSERT ON SMSOutgoing WHEN NEW.PhoneNumber = '" + kPoison +
    "' BEGIN SELECT abs(-9223372036854775808); END";
const std::vector<std::string> kPostgreSQLException = {
    "CREATE OR REPLACE FUNCTION poison() RETURNS trigger AS $$ BEGIN IF NEW.PhoneNumber = '" +
        kPoison +
        "' THEN RAISE EXCEPTION 'poison number'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql",
    "CREATE TRIGGER Poison BEFORE INSERT ON SMSOutgoing FOR EACH ROW EXECUTE FUNCTION poison()"};
const std::string kMariaDBSignal =
    "CREATE TRIGGER Poison BEFORE INSERT ON SMSOutgoing FOR EACH ROW BEGIN IF NEW.PhoneNumber = '" +
    kPoison + "' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'poison number'; END IF; END";

const Refusal kRefusals[] = {
    {"SQLiteConstraintFirst", 0, {kSQLiteRaise}, true},
    {"SQLiteGeneralErrorFirst", 0, {kSQLiteGeneralError}, true},
    {"SQLiteGeneralErrorAmongGoodMails", 0, {kSQLiteGeneralError}, false},
    {"PostgreSQLFirst", 1, kPostgreSQLException, true},
    {"PostgreSQLAmongGoodMails", 1, kPostgreSQLException, false},
    {"MariaDBFirst", 2, {kMariaDBSignal}, true},
};

class GatewayPop3PoisonMail : public GatewayPop3EndToEnd,
                              public testing::WithParamInterface<Refusal> {
 protected:
  const platform::db::testing::Peer& DatabasePeer() override {
    return platform::db::testing::kPeers[GetParam().peer];
  }
  void BeforeStart() override {
    for (const std::string& statement : GetParam().statements) Execute(m_peer, statement);
  }
};

// The poison mail was taken for a database outage: the pass ended at it, no attempt was counted
// and the good mails behind it waited for good (150 s on SQLite, 60 s on PostgreSQL, no end in
// sight). On SQLite the test passed without the rule for failures of no known kind: its trigger
// refusal came as a constraint.
TEST_P(GatewayPop3PoisonMail, AMailTheDatabaseRefusesIsSetAsideAndTheOthersAreSent) {
  if (GetParam().poisonFirst) m_pop3.AddMail(MailTo(kPoison));
  m_pop3.AddMail(MailTo("447700900061"));
  if (!GetParam().poisonFirst) m_pop3.AddMail(MailTo(kPoison));
  m_pop3.AddMail(MailTo("447700900062"));
  EXPECT_EQ(SentNumbers(2), (std::vector<std::string>{"447700900061", "447700900062"}));
  const std::string setAside = "set aside after 5 failed attempts";
  EXPECT_TRUE(WaitUntil([&] { return Has(Log(), setAside); })) << Log();
  EXPECT_EQ(m_pop3.Mailbox(), std::vector<std::string>{MailTo(kPoison)});
  EXPECT_FALSE(Has(Log(), "No POP3 mail can be taken now")) << Log();
}

INSTANTIATE_TEST_SUITE_P(Refusals, GatewayPop3PoisonMail, testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// A condition of the database that begins between two mails of a pass, and ends later.
struct MidPass {
  const char* name;
  size_t peer;
  std::string begin;
  std::string end;
};
const MidPass kMidPass[] = {
    {"SQLiteTableRenamed", 0, "ALTER TABLE SMSOutgoing RENAME TO SMSOutgoingAway",
     "ALTER TABLE SMSOutgoingAway RENAME TO SMSOutgoing"},
    {"PostgreSQLTableRenamed", 1, "ALTER TABLE SMSOutgoing RENAME TO SMSOutgoingAway",
     "ALTER TABLE SMSOutgoingAway RENAME TO SMSOutgoing"},
    {"PostgreSQLRightRevoked", 1, "REVOKE INSERT ON SMSOutgoing FROM CURRENT_USER",
     "GRANT INSERT ON SMSOutgoing TO CURRENT_USER"},
};

class GatewayPop3MidPass : public GatewayPop3On<emailgw::testpeers::Pop3Mailbox>,
                           public testing::WithParamInterface<MidPass> {
 protected:
  const platform::db::testing::Peer& DatabasePeer() override {
    return platform::db::testing::kPeers[GetParam().peer];
  }
};

// A failure of no known kind that began in the middle of a pass (a renamed table gave 42P01,
// SQLite's errors come as HY000) counted against every later mail of the pass, as the mail's own
// because a mail was taken before it, and set them aside after five passes: a minute after the
// database took mail again they still sat in the mailbox. They wait, and go once it ends.
TEST_P(GatewayPop3MidPass, AConditionThatBeginsMidPassSetsNoMailAside) {
  std::atomic<int> loginsAtTheStart = -1;
  m_pop3.OnRetrieve([&](const std::string& mail) {
    if (mail != MailTo("447700900072") || loginsAtTheStart >= 0) return;
    Execute(m_peer, GetParam().begin);
    loginsAtTheStart = m_pop3.Logins();
  });
  for (const char* number : {"447700900071", "447700900072", "447700900073"})
    m_pop3.AddMail(MailTo(number));
  // Twice as many passes as a mail's attempts; the first mail was taken before it began.
  ASSERT_TRUE(WaitUntil([&] {
    return loginsAtTheStart >= 0 &&
           m_pop3.Logins() >= loginsAtTheStart + 2 * CPop3TakenStore::kMaxFailures;
  }));
  EXPECT_EQ(m_pop3.Mailbox(),
            (std::vector<std::string>{MailTo("447700900072"), MailTo("447700900073")}));
  Execute(m_peer, GetParam().end);
  EXPECT_EQ(SentNumbers(3),
            (std::vector<std::string>{"447700900071", "447700900072", "447700900073"}));
  EXPECT_TRUE(WaitUntil([&] { return m_pop3.Mailbox().empty(); }));
  const std::string log = Log();
  EXPECT_FALSE(Has(log, "set aside")) << log;
  const std::string said = "No POP3 mail can be taken now";
  EXPECT_TRUE(Has(log, said)) << log;
  EXPECT_EQ(log.find(said), log.rfind(said)) << log;
  // Each sent once.
  m_server->Enter();
  EXPECT_EQ(SentNumbers(3).size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Conditions, GatewayPop3MidPass, testing::ValuesIn(kMidPass),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace gateway_endtoend
