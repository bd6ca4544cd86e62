// The gateway when the queue database refuses: each POP3 mail refused for its own values is set
// aside after its attempts wherever it stands among good mails, on every database and with
// every class of refusal, and a mail sent by SMTP is refused for good (554) after its attempts;
// a condition of the database that begins in the middle of a pass sets no mail aside, and the
// mails go once it ends.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "emailgw/connectors/CPop3TakenStore.h"
#include "emailgw/service/test/GatewayFixture.h"
#include "tools/testpeers/ChildProcess.h"

namespace gateway_endtoend {
namespace {

std::string MailTo(const std::string& number) {
  return "From: jo@example.com\r\nTo: " + number + "@gw.example\r\nSubject: x\r\n\r\nhi\r\n";
}

// The numbers the queue table's trigger refuses: 4477009006xx; good ones are 4477009007xx.
std::string Number(bool refused, size_t place) {
  return std::string(refused ? "4477009006" : "4477009007") + (place < 10 ? "0" : "") +
         std::to_string(place);
}
const std::string kRefused = "PhoneNumber LIKE '4477009006%'";

// A trigger of the queue table that refuses those numbers, and what its refusal says.
struct Refusal {
  const char* name;
  size_t peer;  // platform::db::testing::kPeers
  std::vector<std::string> statements;
  const char* says;  // in the database's text
};
// The triggers, one a database: SQLite's RAISE is reported as a constraint (23000), the mail's
// own at once; any other failure of SQLite comes as HY000, PostgreSQL's exception as P0001 and
// MariaDB's SIGNAL as 45000: classes that blame no one, so the gateway asks the database.
const Refusal kRefusals[] = {
    {"SQLiteConstraint",
     0,
     {"CREATE TRIGGER Poison BEFORE INSERT ON SMSOutgoing WHEN NEW." + kRefused +
      " BEGIN SELECT RAISE(ABORT, 'poison number'); END"},
     "poison number"},
    {"SQLiteGeneralError",
     0,
     {"CREATE TRIGGER Poison BEFORE INSERT ON SMSOutgoing WHEN NEW." + kRefused +
      " BEGIN SELECT abs(-9223372036854775808); END"},
     "integer overflow"},
    {"PostgreSQL",
     1,
     {"CREATE OR REPLACE FUNCTION poison() RETURNS trigger AS $$ BEGIN IF NEW." + kRefused +
          " THEN RAISE EXCEPTION 'poison number'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql",
      "CREATE TRIGGER Poison BEFORE INSERT ON SMSOutgoing FOR EACH ROW EXECUTE FUNCTION poison()"},
     "poison number"},
    {"MariaDB",
     2,
     {"CREATE TRIGGER Poison BEFORE INSERT ON SMSOutgoing FOR EACH ROW BEGIN IF NEW." + kRefused +
      " THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'poison number'; END IF; END"},
     "poison number"},
};

// Where the refused mails stand in the mailbox: 'R' refused, 'G' good.
struct Places {
  const char* name;
  const char* box;
};
const Places kPlaces[] = {{"Alone", "R"},
                          {"Last", "GGR"},
                          {"SideBySide", "GRRG"},
                          {"ThreeInARow", "GRRRG"},
                          {"EveryOther", "RGRGR"}};

class GatewayPop3RefusedMails : public GatewayPop3EndToEnd,
                                public testing::WithParamInterface<std::tuple<Refusal, Places>> {
 protected:
  const Refusal& TheRefusal() { return std::get<0>(GetParam()); }
  std::string Box() { return std::get<1>(GetParam()).box; }
  const platform::db::testing::Peer& DatabasePeer() override {
    return platform::db::testing::kPeers[TheRefusal().peer];
  }
  void BeforeStart() override {
    for (const std::string& statement : TheRefusal().statements) Execute(m_peer, statement);
  }
};

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Two refused mails side by side (the 11th and 12th of 22) held the mailbox for good: the second
// failure, of no known class, was taken for an outage while the first was suspected of being
// one, so neither was ever counted and the good mails behind them were never sent. Alone or last
// in the mailbox a refused mail waited for a good one behind it to prove its failure its own.
// The database is asked instead: each refused mail is set aside after its attempts, the record
// quoting the database's refusal, and every good mail is sent once.
TEST_P(GatewayPop3RefusedMails, EachIsSetAsideAndEveryGoodMailIsSentOnce) {
  const std::string box = Box();
  std::vector<std::string> good, refused;
  for (size_t place = 0; place < box.size(); ++place) {
    const std::string number = Number(box[place] == 'R', place);
    m_pop3.AddMail(MailTo(number));
    box[place] == 'R' ? refused.push_back(MailTo(number)) : good.push_back(number);
  }
  const std::string setAside = "set aside after 5 failed attempts";
  ASSERT_TRUE(WaitUntil([&] { return Count(Log(), setAside) >= refused.size(); })) << Log();
  EXPECT_EQ(SentNumbers(good.size()), good);
  EXPECT_EQ(m_pop3.Mailbox(), refused);
  // A few more polls: nothing is handed over again, nothing goes twice.
  const int logins = m_pop3.Logins();
  ASSERT_TRUE(WaitUntil([&] { return m_pop3.Logins() >= logins + 3; })) << m_pop3.Logins();
  EXPECT_EQ(SentNumbers(good.size()), good);
  EXPECT_EQ(m_pop3.Mailbox(), refused);
  const std::string log = Log();
  EXPECT_EQ(Count(log, setAside), refused.size()) << log;
  EXPECT_EQ(Count(log, ". Its last attempt failed: "), refused.size()) << log;
  for (size_t at = log.find(setAside); at != std::string::npos; at = log.find(setAside, at + 1)) {
    const std::string record = log.substr(at, log.find('\n', at) - at);
    EXPECT_TRUE(Has(record, TheRefusal().says)) << record;
  }
  EXPECT_FALSE(Has(log, "No POP3 mail can be taken now")) << log;
}

INSTANTIATE_TEST_SUITE_P(PlacesAndDatabases, GatewayPop3RefusedMails,
                         testing::Combine(testing::ValuesIn(kRefusals), testing::ValuesIn(kPlaces)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  std::get<1>(info.param).name;
                         });

class GatewaySmtpRefusedMail : public GatewayEndToEnd, public testing::WithParamInterface<Refusal> {
 protected:
  const platform::db::testing::Peer& DatabasePeer() override {
    return platform::db::testing::kPeers[GetParam().peer];
  }
  void BeforeStart() override {
    for (const std::string& statement : GetParam().statements) Execute(m_peer, statement);
  }
  // The listener's reply to the data of one mail sent with swaks (its last before QUIT's 221).
  // The same bytes each time, as a sender's server sends a mail again.
  std::string Send(const std::string& number) {
    const std::string file = m_dir.Path() + "/" + number + ".eml";
    std::ofstream(file, std::ios::binary) << MailTo(number);
    testpeers::ChildProcess swaks({"/usr/bin/swaks", "--server", "127.0.0.1", "--port",
                                   std::to_string(m_listenPort), "--from", "jo@example.com", "--to",
                                   number + "@gw.example", "--data", file});
    std::string last;
    for (std::string line; !(line = swaks.ReadLine(kMailWaitMs)).empty();) {
      const bool reply = line.starts_with("<** ") || line.starts_with("<-  ");
      if (reply && !line.substr(4).starts_with("221 ")) last = line.substr(4);
    }
    swaks.Wait();
    return last;
  }

  testpeers::TempDir m_dir;
};

// A mail the queue database refused for its values was answered 451 at every attempt, so its
// sender's server tried again for days. Its own failures are counted, and at the last attempt it
// is refused for good: 554, and one record that quotes the database. A good mail goes.
TEST_P(GatewaySmtpRefusedMail, IsAnswered554AtItsLastAttemptAndTheGoodMailIsSent) {
  const std::string refused = Number(true, 0);
  for (int attempt = 1; attempt < CPop3TakenStore::kMaxFailures; ++attempt) {
    const std::string reply = Send(refused);
    EXPECT_TRUE(reply.starts_with("451 ")) << attempt << ": " << reply << "\n" << Log();
  }
  EXPECT_EQ(Send(refused), "554 Transaction failed: the message cannot be taken") << Log();
  EXPECT_EQ(Send(Number(false, 1)), "250 OK: message accepted");
  EXPECT_EQ(SentNumbers(1), std::vector<std::string>{Number(false, 1)});
  const std::string log = Log();
  const std::string setAside = "@gw.example (";
  const size_t at = log.find("The e-mail to " + refused + setAside);
  ASSERT_NE(at, std::string::npos) << log;
  const std::string record = log.substr(at, log.find('\n', at) - at);
  EXPECT_TRUE(Has(record,
                  "is set aside after 5 failed attempts: its sender is answered 554 (it "
                  "is not taken). Its last attempt failed: "))
      << record;
  EXPECT_TRUE(Has(record, GetParam().says)) << record;
}

INSTANTIATE_TEST_SUITE_P(Databases, GatewaySmtpRefusedMail, testing::ValuesIn(kRefusals),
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

// MariaDB with the programs' sessions configured, as an administrator may, to wait at most a
// second for a lock (the data source's INITSTMT, in a user data source of the same name that
// stands in for the system one).
class GatewayPop3LockWait : public GatewayPop3On<emailgw::testpeers::Pop3Mailbox> {
 protected:
  const platform::db::testing::Peer& DatabasePeer() override {
    return platform::db::testing::kPeers[2];
  }
  void BeforeStart() override {
    std::ifstream system(std::string(getenv("ODBCSYSINI")) + "/odbc.ini");
    std::ostringstream source;
    bool in = false;
    for (std::string line; std::getline(system, line);) {
      if (line.starts_with("[")) in = line == "[" + m_peer.dsn + "]";
      if (in && !line.empty()) source << line << "\n";
    }
    source << "INITSTMT=SET SESSION innodb_lock_wait_timeout=1\n";
    std::ofstream(m_dir.Path() + "/odbc.ini") << source.str();
    if (const char* previous = getenv("ODBCINI")) m_previousIni = previous;
    setenv("ODBCINI", (m_dir.Path() + "/odbc.ini").c_str(), 1);
  }
  void TearDown() override {
    GatewayPop3On::TearDown();
    Restore("ODBCINI", m_previousIni);
  }

  testpeers::TempDir m_dir;
  std::string m_previousIni;
};

// A session held SMSOutgoing past innodb_lock_wait_timeout: the gateway's insert failed with
// 1205 (HY000), a statement without a row ran, and the failure was counted as the mail's own, so
// that after 5 passes each good mail was set aside and never sent. The lock wait is the
// database's: the mails wait, none is set aside, and each is sent once after the lock is gone.
TEST_F(GatewayPop3LockWait, ALockHeldPastTheWaitSetsNoMailAside) {
  platform::db::Connection holder;
  ASSERT_EQ(holder.Open(m_peer.dsn, m_peer.user, m_peer.password), S_OK);
  platform::db::testing::MustExecute(holder, "START TRANSACTION");
  platform::db::testing::MustExecute(holder, "SELECT Id FROM SMSOutgoing FOR UPDATE");
  const int loginsAtTheStart = m_pop3.Logins();
  const std::vector<std::string> numbers = {"447700900081", "447700900082", "447700900083"};
  for (const std::string& number : numbers) m_pop3.AddMail(MailTo(number));
  // More passes than a mail's attempts, each meeting the lock; a mail set aside is never sent
  // nor deleted, so the waits end on it too.
  ASSERT_TRUE(WaitUntil(
      [&] {
        return m_pop3.Logins() >= loginsAtTheStart + CPop3TakenStore::kMaxFailures + 2 ||
               Has(Log(), "set aside");
      },
      std::chrono::minutes(5)));
  ASSERT_FALSE(Has(Log(), "set aside")) << Log();
  EXPECT_EQ(m_pop3.Mailbox().size(), numbers.size());
  platform::db::testing::MustExecute(holder, "ROLLBACK");
  EXPECT_EQ(SentNumbers(numbers.size()), numbers);
  EXPECT_TRUE(WaitUntil([&] { return m_pop3.Mailbox().empty() || Has(Log(), "set aside"); }));
  const std::string log = Log();
  EXPECT_FALSE(Has(log, "set aside")) << log;
  const std::string said = "No POP3 mail can be taken now";
  EXPECT_TRUE(Has(log, said + ": The queue database cannot take messages now")) << log;
  EXPECT_TRUE(Has(log, "Lock wait timeout exceeded")) << log;
  EXPECT_EQ(log.find(said), log.rfind(said)) << log;
  // Each sent once, and nothing left waiting in the queue.
  m_server->Enter();
  EXPECT_EQ(SentNumbers(numbers.size()), numbers);
  // (A row's outcome is written after the modem has the text.)
  EXPECT_TRUE(WaitUntil([&] {
    return engine::queue::testing::CountRows(m_peer, "SMSOutgoing", "Status IN (0, 1)") == 0;
  }));
}

}  // namespace
}  // namespace gateway_endtoend
