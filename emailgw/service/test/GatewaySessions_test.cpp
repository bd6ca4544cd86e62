// The gateway forwarding received SMS from a PostgreSQL or MariaDB queue database that is set
// up as administrators set theirs up: sessions ended by time-outs shorter than one mail or by an
// administrator, a relay that stalls while an administrator changes SMSIncoming. Each SMS is
// mailed once and leaves the table; nothing waits for a mail. On peers of the test's own, whose
// server settings the tests change.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "emailgw/service/test/GatewayFixture.h"
#include "engine/queue/CIncomingQueue.h"
#include "tools/testpeers/LoopbackServer.h"

namespace {

using namespace gateway_endtoend;
using platform::db::Dialect;
using platform::db::testing::Peer;

constexpr int kTexts = 5;

// An SMTP relay on loopback that answers every command (250, 354 to DATA, 221 to QUIT) and keeps
// each message; while it stalls, a new session is greeted and then never answered, until the
// test lets it go on.
class StallingRelay {
 public:
  ~StallingRelay() { Stall(false); }
  uint16_t Port() const { return m_server.Port(); }
  int Sessions() const { return m_server.AcceptedCount(); }
  void Stall(bool stall) {
    std::lock_guard lock(m_lock);
    m_stalling = stall;
    m_changed.notify_all();
  }
  int Stalled() {
    std::lock_guard lock(m_lock);
    return m_stalled;
  }
  std::vector<std::string> Mails() {
    std::lock_guard lock(m_lock);
    return m_mails;
  }

 private:
  void Serve(testpeers::PeerConnection& c) {
    c.Write("220 relay.test\r\n");
    {
      std::unique_lock lock(m_lock);
      if (m_stalling) {
        ++m_stalled;
        m_changed.wait(lock, [&] { return !m_stalling; });
        --m_stalled;
      }
    }
    for (std::string line; !(line = c.ReadLine()).empty();) {
      if (line.starts_with("DATA")) {
        c.Write("354 go ahead\r\n");
        std::string mail;
        while (!(line = c.ReadLine()).empty() && line != ".\r\n") mail += line;
        std::lock_guard lock(m_lock);
        m_mails.push_back(mail);
        c.Write("250 OK\r\n");
      } else if (line.starts_with("QUIT")) {
        c.Write("221 bye\r\n");
        return;
      } else {
        c.Write("250 OK\r\n");
      }
    }
  }

  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_stalling = false;           // under m_lock
  int m_stalled = 0;                 // under m_lock
  std::vector<std::string> m_mails;  // under m_lock
  testpeers::LoopbackServer m_server{[this](testpeers::PeerConnection& c) { Serve(c); }};
};

class GatewaySessions : public GatewayEndToEnd, public testing::WithParamInterface<Peer> {
 protected:
  const Peer& DatabasePeer() override { return GetParam(); }
  // A relay's late answer is waited for however long a loaded machine delays it: a mail timed
  // out after the relay took it would be mailed again.
  int MailMs() override { return 600000; }
  bool IsPostgreSQL() const { return GetParam().dialect == Dialect::PostgreSQL; }
  void TearDown() override {
    GatewayEndToEnd::TearDown();
    if (IsPostgreSQL()) {
      Execute(m_peer, "ALTER ROLE " + m_peer.user + " RESET ALL");
    } else if (m_globals) {
      MariaDbAsRoot("SET GLOBAL idle_transaction_timeout = 0, GLOBAL wait_timeout = DEFAULT");
    }
  }
  // A statement run by MariaDB's administrator (root through the server's socket, as the
  // peers' script sets it up): false when this user cannot be that administrator.
  bool MariaDbAsRoot(const std::string& sql) {
    const std::string socket =
        std::string(getenv("VELUMO_TEST_DB_DIR")) + "/servers/mariadb/mysqld.sock";
    return tools::testbus::RunProgram(
               {"/usr/bin/mariadb", "--no-defaults", "-S", socket, "-u", "root", "-e", sql}) == 0;
  }
  void AddTexts(int first, int count) {
    for (int n = first; n < first + count; ++n) {
      Execute(m_peer, "INSERT INTO SMSIncoming (Id, Type, PhoneNumber, Data, Handset) VALUES (" +
                          std::to_string(n) + ", 1, '+4477009001" + std::to_string(10 + n) +
                          "', 'Text " + std::to_string(n) + ".', 1)");
    }
  }
  // How often each text 1..count was mailed, by its number, once `mails` holds `count` of them
  // and the table is empty; the wait lasts while mails come.
  std::map<int, int> MailedOnce(const std::function<std::vector<std::string>()>& mails, int count) {
    const auto left = [&] { return CountRows(m_peer, "SMSIncoming"); };
    EXPECT_TRUE(WaitUntil([&] { return left() == 0 && static_cast<int>(mails().size()) >= count; },
                          std::chrono::minutes(3)))
        << left() << " SMS left, " << mails().size() << " mails";
    std::map<int, int> mailed;
    for (const std::string& mail : mails()) {
      for (int n = 1; n <= count; ++n) {
        if (Has(mail, "Text " + std::to_string(n) + ".")) ++mailed[n];
      }
    }
    return mailed;
  }
  static std::map<int, int> EachOnce(int count) {
    std::map<int, int> once;
    for (int n = 1; n <= count; ++n) once[n] = 1;
    return once;
  }
  std::vector<std::string> SmtpMails() {
    std::vector<std::string> mails;
    for (int n = 1; n <= m_smtp->MailCount(); ++n) mails.push_back(m_smtp->WaitForMail(n).content);
    return mails;
  }

  bool m_globals = false;  // MariaDB's global settings were changed
};

// Time-outs shorter than one mail (a relay that answers each DATA 2 s late): PostgreSQL's
// idle_in_transaction_session_timeout and idle_session_timeout of 1.5 s on the gateway's login,
// MariaDB's idle_transaction_timeout and wait_timeout of 1 s, with two gateways and then three on
// the queue. (The take's transaction was ended while the mail went out, and its SMS was taken
// and mailed again, 14-21 times, while the others waited. Then the idle-session time-outs ended
// a gateway's session while it mailed, and another gateway mailed the SMS again: 28 of 30 twice
// with two gateways, 16 of 30 with three.)
class ShortTimeOuts : public GatewaySessions {
 protected:
  ShortTimeOuts() { AnswerDataLate(2000); }
  // Far beyond the relay's 2 s: a mail that the gateway gives up on while the relay takes it
  // is mailed again (a machine under load stalled the 1 s that a 3 s time-out left).
  int MailMs() override { return 30000; }
  void BeforeStart() override {
    if (IsPostgreSQL()) {
      Execute(m_peer,
              "ALTER ROLE " + m_peer.user + " SET idle_in_transaction_session_timeout = '1500ms'");
      Execute(m_peer, "ALTER ROLE " + m_peer.user + " SET idle_session_timeout = '1500ms'");
    } else {
      m_globals = MariaDbAsRoot("SET GLOBAL idle_transaction_timeout = 1, GLOBAL wait_timeout = 1");
    }
  }
};

TEST_P(ShortTimeOuts, EachSmsIsMailedOnce) {
  if (!IsPostgreSQL() && !m_globals) GTEST_SKIP() << "MariaDB's administrator is root's alone";
  StartAnotherGateway();
  AddTexts(1, kTexts);
  EXPECT_EQ(MailedOnce([&] { return SmtpMails(); }, kTexts), EachOnce(kTexts));
  StartAnotherGateway();
  AddTexts(kTexts + 1, kTexts);
  EXPECT_EQ(MailedOnce([&] { return SmtpMails(); }, 2 * kTexts), EachOnce(2 * kTexts));
  // The gateways' sessions lived through their mails.
  EXPECT_FALSE(Has(Log(), "another reader may have handled it too")) << Log();
}

// The gateway's sessions ended by an administrator (pg_terminate_backend) again and again while
// it mails (each DATA answered 0.5 s late): the DELETE of an SMS whose mail went out is made
// again on a new session, and says so. (Each session ended inside a mail sent that SMS again.)
// MariaDB's KILL CONNECTION inside a handler: client_take_test.
class EndedSessions : public GatewaySessions {
 protected:
  EndedSessions() { AnswerDataLate(500); }
};

TEST_P(EndedSessions, EachSmsIsMailedOnce) {
  AddTexts(1, kTexts);
  std::atomic<bool> done{false};
  std::atomic<int> ended{0};
  std::thread administrator([&] {
    while (!done) {
      // The sessions that take from the queue tables, whatever they are doing.
      RecordsetPtr rows;
      int32_t affected = 0;
      CDBConnectionDispensor dispensor;
      dispensor.SetConnectionParameters(m_peer.dsn, m_peer.user, m_peer.password);
      try {
        CDatabaseQueryExecuter(&dispensor)
            .ExecuteSQL(
                rows,
                "WITH taking AS MATERIALIZED (SELECT pid FROM pg_stat_activity WHERE "
                "usename=current_user AND datname=current_database() AND pid<>pg_backend_pid() AND "
                "(query LIKE '%SMSIncoming%' OR query LIKE '%SMSNotifications%')) SELECT COUNT(*) "
                "AS N FROM taking WHERE pg_terminate_backend(pid)",
                {}, affected, CDatabaseQueryExecuter::kQuery, -1, 1);
        ended += GetFieldLong(rows, "N");
      } catch (const platform::com::ComError&) {
        // Tried again at the next round.
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
  });
  const std::map<int, int> mailed = MailedOnce([&] { return SmtpMails(); }, kTexts);
  done = true;
  administrator.join();
  EXPECT_EQ(mailed, EachOnce(kTexts));
  EXPECT_GT(ended, 0);
  EXPECT_TRUE(Has(Log(), "was handled, but its deletion failed")) << "no session ended in a mail";
  EXPECT_TRUE(Has(Log(), "another reader may have handled it too")) << Log();
}

// A relay that greets and never answers holds the gateway inside a mail for minutes; meanwhile an
// administrator's CREATE INDEX and ALTER TABLE on SMSIncoming are done at once, and received SMS
// are stored. (The take's transaction, open across the mail, held SMSIncoming: the DDL waited for
// the relay, and every insert and take waited for the DDL.)
class StalledRelay : public GatewaySessions {
 protected:
  std::vector<std::pair<std::string, std::string>> MoreSettings() override {
    return {{"EmailGWSmtpServerPort", std::to_string(m_relay.Port())}};
  }
  int MailMs() override { return 600000; }  // the test ends the stall itself

  StallingRelay m_relay;
};

TEST_P(StalledRelay, HoldsNothingOfTheDatabase) {
  // The gateway's first pass probes the relay before anything waits.
  ASSERT_TRUE(WaitUntil([&] { return m_relay.Sessions() >= 1; }));
  m_relay.Stall(true);
  AddTexts(1, kTexts);
  ASSERT_TRUE(WaitUntil([&] { return m_relay.Stalled() == 1; })) << "no mail went out";
  const std::string mysql = IsPostgreSQL() ? "" : "SET STATEMENT lock_wait_timeout=30 FOR ";
  const std::vector<std::pair<std::string, std::function<void()>>> others = {
      {"CREATE INDEX",
       [&] {
         Execute(m_peer, mysql + "CREATE INDEX SMSIncomingHandset ON SMSIncoming (Handset)");
       }},
      {"ALTER TABLE",
       [&] { Execute(m_peer, mysql + "ALTER TABLE SMSIncoming ADD Extra int NULL"); }},
      {"the servers' insert",
       [&] {
         CDBConnectionDispensor server;
         server.SetConnectionParameters(m_peer.dsn, m_peer.user, m_peer.password);
         CIncomingQueue(&server).Add("+447700900199", 1, "Text 6.", 1, "t", 0, "", "");
       }},
  };
  std::atomic<size_t> done{0};
  std::vector<std::string> errors(others.size());
  std::thread administrator([&] {
    for (size_t i = 0; i < others.size(); ++i, ++done) {
      try {
        others[i].second();
      } catch (const std::exception& e) {
        errors[i] = e.what();
      }
    }
  });
  for (size_t i = 0; i < others.size(); ++i) {
    EXPECT_TRUE(WaitUntil([&] { return done > i; })) << others[i].first << " waits for the relay";
  }
  EXPECT_EQ(m_relay.Stalled(), 1) << "the stall ended before the database was changed";
  m_relay.Stall(false);
  administrator.join();
  for (size_t i = 0; i < others.size(); ++i) EXPECT_EQ(errors[i], "") << others[i].first;
  EXPECT_EQ(MailedOnce([&] { return m_relay.Mails(); }, kTexts + 1), EachOnce(kTexts + 1));
}

const Peer kDatabases[] = {platform::db::testing::kPeers[1], platform::db::testing::kPeers[2]};
const auto kName = [](const auto& i) { return std::string(i.param.name); };
INSTANTIATE_TEST_SUITE_P(Peers, ShortTimeOuts, testing::ValuesIn(kDatabases), kName);
INSTANTIATE_TEST_SUITE_P(Peers, EndedSessions, testing::Values(kDatabases[0]), kName);
INSTANTIATE_TEST_SUITE_P(Peers, StalledRelay, testing::ValuesIn(kDatabases), kName);

}  // namespace
