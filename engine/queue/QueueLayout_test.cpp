// The applications' queue tables beside the servers' own, on the database peers: the servers
// never change the applications' tables, make their own where they may, and send without them
// where they may not.

#include "engine/queue/QueueLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>

#include "engine/queue/QueuedOutgoingJobs.h"
#include "engine/queue/testing/QueueTables.h"
#include "foundation/db/DBFields.h"
#include "foundation/errors/CDatabase_com_error.h"
#include "platform/eventlog/testing/EventLogCapture.h"
#include "tools/testtransport/TestServer.h"

namespace {

using engine::queue::testing::Execute;
using engine::queue::testing::OutgoingRow;
using engine::queue::testing::ReadOutgoing;
using platform::db::testing::Credentials;
using platform::db::testing::kPeers;
using platform::db::testing::Peer;
using tools::testtransport::WaitUntil;

constexpr const char* kApplicationTables[] = {"SMSOutgoing", "SMSIncoming", "SMSNotifications"};

class QueueLayout : public ::testing::TestWithParam<Peer> {
 protected:
  void SetUp() override {
    m_peer = platform::db::testing::PeerCredentials(GetParam());
    engine::queue::testing::CreateApplicationLayoutTables(m_peer);
    for (const char* table : {"SMSQueueOwners", "SMSOutgoingClaims"}) {
      Execute(m_peer, std::string("DROP TABLE IF EXISTS ") + table);
    }
  }
  void TearDown() override { platform::db::TreatDialectsAsUnknownForTests(false); }

  // The column names of each application table, in order.
  std::map<std::string, std::vector<std::string>> Columns() {
    std::map<std::string, std::vector<std::string>> columns;
    for (const char* table : kApplicationTables) {
      CDBConnectionDispensor dispensor;
      dispensor.SetConnectionParameters(m_peer.dsn, m_peer.user, m_peer.password);
      CDatabaseQueryExecuter executer(&dispensor);
      RecordsetPtr rows;
      int32_t affected = 0;
      executer.ExecuteSQL(rows, std::string("SELECT * FROM ") + table + " WHERE 1=0", {}, affected,
                          CDatabaseQueryExecuter::kQuery, -1, 1);
      columns[table] = rows->FieldNames();
    }
    return columns;
  }
  static int32_t Take(QueuedOutgoingJobs& jobs) {
    int32_t id = 0, type = 0, retry = 0;
    std::string phone, data;
    COutgoingQueue::Source source;
    jobs.TakeNextJob(id, phone, type, data, retry, source);
    return id;
  }
  // Uses `login` once the worker's claims can be made (however long a loaded machine takes).
  static void Use(QueuedOutgoingJobs& jobs, const Credentials& login) {
    jobs.UseDataSource(login.dsn, login.user, login.password);
    ASSERT_TRUE(jobs.AwaitClaims(std::chrono::seconds(60)));
  }
  // Takes and sends every pending job with a worker of `login`; the Ids in the order taken.
  static std::vector<int32_t> SendAll(const Credentials& login, int32_t handset) {
    QueuedOutgoingJobs jobs(handset, 20);
    Use(jobs, login);
    std::vector<int32_t> sent;
    for (int32_t id = Take(jobs); id > 0; id = Take(jobs)) {
      jobs.RecordJobStatus(id, jsSent, id);
      sent.push_back(id);
    }
    return sent;
  }
  // The texts written to the event log so far.
  static std::vector<std::string> Texts(platform::eventlog::testing::EventLogCapture& log) {
    std::vector<std::string> texts;
    for (const auto& record : log.Drain()) texts.push_back(record.text);
    return texts;
  }
  static int Count(const std::vector<std::string>& texts, const std::string& text) {
    return static_cast<int>(std::count_if(texts.begin(), texts.end(), [&](const std::string& t) {
      return t.find(text) != std::string::npos;
    }));
  }

  Credentials m_peer;
};

// The applications' tables keep their columns, so rows inserted by position go on working, and
// the servers' own tables are made once. (The engine added a twelfth column ClaimedBy, after
// which an INSERT of the layout's 11 values failed.)
TEST_P(QueueLayout, LeavesTheApplicationsTablesAsTheyAre) {
  const auto before = Columns();
  ASSERT_EQ(before.at("SMSOutgoing").size(), 11u);
  engine::queue::testing::InsertJobs(m_peer, 1, 2);
  platform::eventlog::testing::EventLogCapture log;
  QueuedOutgoingJobs first(1, 20);
  Use(first, m_peer);
  EXPECT_EQ(Take(first), 1);
  // An application that inserts by position, while the server runs.
  Execute(m_peer,
          "INSERT INTO SMSOutgoing VALUES (3, 1, '+447700900003', 'by position', 0, 0, NULL, "
          "NULL, NULL, NULL, NULL)");
  first.RecordJobStatus(1, jsSent, 1);
  EXPECT_EQ(SendAll(m_peer, 2), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(Columns(), before);
  EXPECT_TRUE(
      WaitUntil([&] { return engine::queue::testing::CountRows(m_peer, "SMSQueueOwners") == 1; },
                std::chrono::seconds(10)));
  const std::vector<std::string> said = Texts(log);
  EXPECT_EQ(Count(said, "Added the table SMSOutgoingClaims"), 1);
  // PostgreSQL: the servers' indexes of pending and sent rows, once.
  const int indexes = GetParam().dialect == platform::db::Dialect::PostgreSQL;
  EXPECT_EQ(Count(said, "Added the index SMSOutgoingPending to the queue database"), indexes);
  EXPECT_EQ(Count(said, "Added the index SMSOutgoingSent to the queue database"), indexes);
  // Every database: the index by which delivery reports find their rows, once.
  EXPECT_EQ(Count(said, "Added the index SMSOutgoingMessageRef to the queue database"), 1);
}

// Tables an earlier version made, with its column ClaimedBy in SMSOutgoing, keep working.
TEST_P(QueueLayout, SendsOnTablesWithTheEarlierClaimColumn) {
  Execute(m_peer, "ALTER TABLE SMSOutgoing ADD ClaimedBy varchar(40) NULL");
  engine::queue::testing::InsertJobs(m_peer, 1, 3);
  Execute(m_peer, "UPDATE SMSOutgoing SET ClaimedBy='old/1/1' WHERE Id=2");
  EXPECT_EQ(SendAll(m_peer, 1), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(ReadOutgoing(m_peer), (std::vector<OutgoingRow>{{3, jsSent, 1, 0, 3}}));
}

// Without the servers' own tables (a refused CREATE, a login that may not create tables, a
// database of an unknown kind) the claims record no owner and every job is still sent, once,
// oldest first; the event log says once what is missing, what it costs and what to run. (The
// first claim failed and queued sending never started.)
TEST_P(QueueLayout, SendsWithoutItsOwnTablesWhereItCannotMakeThem) {
  struct Case {
    const char* name;
    std::function<bool(Credentials&)> arrange;  // false: not on this database
    const char* says;
  };
  const bool mariadb = GetParam().dialect == platform::db::Dialect::MySQL;
  const Case kCases[] = {
      {"create refused",
       [&](Credentials&) {
         // An index of that name: the table cannot be made (names of tables and indexes are
         // one space on SQLite and PostgreSQL).
         if (mariadb) return false;
         Execute(m_peer, "CREATE INDEX SMSOutgoingClaims ON SMSIncoming (Id)");
         return true;
       },
       "The queue database lacks the servers' table SMSOutgoingClaims, and the server could not "
       "create it ("},
      {"login without the right to create tables",
       [&](Credentials& login) {
         const char* user = std::getenv("VELUMO_DB_LIMITED_USER");
         const char* password = std::getenv("VELUMO_DB_LIMITED_PASSWORD");
         if (GetParam().dialect == platform::db::Dialect::SQLite || !user || !password) {
           return false;  // SQLite has no logins
         }
         login.user = user;
         login.password = password;
         return true;
       },
       "The queue database lacks the servers' tables SMSQueueOwners and SMSOutgoingClaims, and "
       "the server could not create them ("},
      {"database of an unknown kind",
       [&](Credentials&) {
         platform::db::TreatDialectsAsUnknownForTests(true);
         return true;
       },
       "is not one the servers know, so they keep no tables of their own there."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Credentials login = m_peer;
    if (!c.arrange(login)) continue;
    engine::queue::testing::InsertJobs(m_peer, 1, 3);
    platform::eventlog::testing::EventLogCapture log;
    {
      QueuedOutgoingJobs other(2, 20);  // a second worker: one warning for both
      Use(other, login);
      EXPECT_EQ(Take(other), 1);
      other.RecordJobStatus(1, jsSent, 1);
      EXPECT_EQ(SendAll(login, 1), (std::vector<int32_t>{2, 3}));
    }
    platform::db::TreatDialectsAsUnknownForTests(false);
    EXPECT_EQ((ReadOutgoing(m_peer)), (std::vector<OutgoingRow>{{3, jsSent, 1, 0, 3}}));
    int warned = 0;
    const std::vector<std::string> said = Texts(log);
    for (const std::string& text : said) {
      if (text.find(c.says) == std::string::npos) continue;
      ++warned;
      EXPECT_NE(text.find("the jobs a server had claimed when it crashed or was killed "
                          "stay in processing (Status 1) until an administrator puts "
                          "them back with \"UPDATE SMSOutgoing SET Status=0 WHERE "
                          "Status=1\""),
                std::string::npos)
          << text;
      if (std::string(c.name) != "database of an unknown kind") {
        EXPECT_NE(text.find("CREATE TABLE SMSOutgoingClaims (Id int NOT NULL, ClaimedBy "
                            "varchar(40) NOT NULL, CONSTRAINT PK_SMSOutgoingClaims "
                            "PRIMARY KEY (Id))"),
                  std::string::npos)
            << text;
      }
    }
    EXPECT_EQ(warned, 1);
    // A login that may not make the servers' indexes (PostgreSQL: not the table's owner;
    // MariaDB: without the right to index) is told once what to run and what their lack costs.
    if (std::string(c.name) == "login without the right to create tables") {
      const bool postgresql = GetParam().dialect == platform::db::Dialect::PostgreSQL;
      EXPECT_EQ(Count(said, postgresql ? "The queue database lacks the servers' indexes "
                                         "SMSOutgoingPending, SMSOutgoingSent and "
                                         "SMSOutgoingMessageRef on SMSOutgoing, and the server "
                                         "could not create them"
                                       : "The queue database lacks the servers' index "
                                         "SMSOutgoingMessageRef on SMSOutgoing, and the server "
                                         "could not create it"),
                1);
      EXPECT_EQ(Count(said, postgresql
                                ? "CREATE INDEX SMSOutgoingPending ON SMSOutgoing (Id) WHERE "
                                  "Status=0; CREATE INDEX SMSOutgoingSent ON SMSOutgoing (Id) "
                                  "WHERE Status=2; CREATE INDEX SMSOutgoingMessageRef ON "
                                  "SMSOutgoing (Handset, MessageRef, Id) WHERE Status=9."
                                : "CREATE INDEX SMSOutgoingMessageRef ON SMSOutgoing "
                                  "(MessageRef, Handset)."),
                1);
      EXPECT_EQ(Count(said, "a long queue drains more slowly per job"), 1);
    }
    if (std::string(c.name) == "create refused") {
      Execute(m_peer, "DROP INDEX SMSOutgoingClaims");
    }
  }
}

// A check whose session the database ended (a restart, a cut link) fails, and leaves no dead
// connection behind: the next check opens a new one. (The dead connection was kept and every
// later check failed on it, so a handset worker whose first check met a database outage never
// claimed again, nor read a delivery report's job, until the server was restarted.)
TEST_P(QueueLayout, CheckAfterTheSessionEndedOpensANewConnection) {
  const platform::db::Dialect dialect = GetParam().dialect;
  if (dialect == platform::db::Dialect::SQLite) GTEST_SKIP() << "no session to end";
  const bool postgresql = dialect == platform::db::Dialect::PostgreSQL;
  CDBConnectionDispensor dispensor;
  dispensor.SetConnectionParameters(m_peer.dsn, m_peer.user, m_peer.password);
  std::unique_ptr<platform::db::Recordset> rows;
  ASSERT_TRUE(SUCCEEDED(dispensor.GetConnection()->Execute(
      postgresql ? "SELECT pg_backend_pid() AS S" : "SELECT CONNECTION_ID() AS S", {}, nullptr,
      &rows)));
  const std::string session = rows->Field("S")->ToText().value_or("");
  Execute(m_peer, postgresql ? "SELECT pg_terminate_backend(" + session + ")"
                             : "KILL CONNECTION " + session);
  ASSERT_TRUE(WaitUntil([&] {
    return engine::queue::testing::CountRows(
               m_peer, postgresql ? "pg_stat_activity" : "information_schema.PROCESSLIST",
               (postgresql ? "pid=" : "ID=") + session) == 0;
  }));
  EXPECT_THROW(EnsureClaimLayout(dispensor), CDatabase_com_error);
  try {
    EXPECT_TRUE(EnsureClaimLayout(dispensor));
  } catch (const CDatabase_com_error& e) {
    ADD_FAILURE() << "the next check failed too: " << e.Description();
  }
  EXPECT_EQ(engine::queue::testing::CountRows(m_peer, "SMSOutgoingClaims"), 0);
}

INSTANTIATE_TEST_SUITE_P(Peers, QueueLayout, ::testing::ValuesIn(kPeers),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
