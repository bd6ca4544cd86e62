// The plans of the statements a server keeps prepared on PostgreSQL (a worker's, a handset's
// tables of received messages and notifications): made while the table was small (its
// statistics gathered then), they still read no table whole once it has grown.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "engine/EngineTypes.h"
#include "engine/incoming/IncomingTables.h"
#include "engine/queue/CNotificationQueue.h"
#include "engine/queue/COutgoingQueue.h"
#include "engine/queue/IdReservation.h"
#include "engine/queue/OldestFloor.h"
#include "engine/queue/testing/QueueTables.h"
#include "foundation/db/CDBConnectionDispensor.h"
#include "foundation/db/DBFields.h"
#include "platform/db/testing/DbPeers.h"

namespace {

using platform::db::testing::Peer;

constexpr Peer kPostgreSQL = platform::db::testing::kPeers[1];

class QueuePlans : public ::testing::Test {
 protected:
  void SetUp() override {
    m_peer = platform::db::testing::PeerCredentials(kPostgreSQL);
    engine::queue::testing::RecreateQueueTables(m_peer);
    m_dispensor.SetConnectionParameters(m_peer.dsn, m_peer.user, m_peer.password);
    m_dispensor.KeepStatementsPrepared(true);
    m_worker.RecordClaims(true);
  }

  void Run(const std::string& sql, int32_t options = CDatabaseQueryExecuter::kNoRecords) {
    RecordsetPtr rows;
    int32_t affected = 0;
    m_worker.ExecuteSQL(rows, sql, {}, affected, options, -1, 1);
  }

  // Sequential scans of the queue's tables so far, the worker session's own included.
  int64_t SequentialScans() {
    return SequentialScans("'smsoutgoing', 'smsoutgoingclaims', 'smsnotifications'");
  }
  int64_t SequentialScans(const std::string& tables) {
    Run("SELECT pg_stat_force_next_flush()", CDatabaseQueryExecuter::kQuery);
    RecordsetPtr rows;
    int32_t affected = 0;
    m_worker.ExecuteSQL(rows,
                        "SELECT CAST(COALESCE(SUM(seq_scan), 0) AS INTEGER) AS N FROM "
                        "pg_stat_user_tables WHERE relname IN (" +
                            tables + ")",
                        {}, affected, CDatabaseQueryExecuter::kQuery, -1, 1);
    return GetFieldLong(rows, "N");
  }

  // What a worker does with four rows: the claim, an outcome with the clean-up of older sent
  // rows, a sent outcome with its notification, and a delivery report in one statement.
  void WorkOnFourRows() {
    std::string key = "test/1/" + std::to_string(++m_claims);
    const std::vector<COutgoingQueue::Job> jobs = m_worker.ClaimJobs(1, 4, key);
    ASSERT_EQ(jobs.size(), 4u);
    const int32_t reference = m_claims % 256;
    EXPECT_EQ(m_worker.SettleClaimedJob(jobs[0].id, key, jsSent, 1, reference),
              COutgoingQueue::Settled::kWritten);
    EXPECT_EQ(m_worker.SettleClaimedJobWithNotification(
                  jobs[1].id, key, jsSentNotConfirmed, 1, reference, m_notifications,
                  CNotificationQueue::Values(jobs[1].id, ntMessageSent, "+44", 1, "x", 1, 0, "",
                                             jsSent, 0, "", "")),
              COutgoingQueue::Settled::kWritten);
    int32_t settled = 0;
    bool stored = false;
    ASSERT_TRUE(m_worker.SettleReport(1, reference, jsSent, "aaaaaaaaaaaa.", m_notifications,
                                      {ntDeliveryReport, 0, "t", true}, settled, stored));
    EXPECT_EQ(settled, jobs[1].id);
    for (size_t i = 2; i < jobs.size(); ++i) {
      EXPECT_EQ(m_worker.SettleClaimedJob(jobs[i].id, key, jsSent, 1, reference),
                COutgoingQueue::Settled::kWritten);
    }
  }

  // Blocks of the index of pending rows read so far (flushed statistics).
  int32_t ReadIndexBlocks() {
    RecordsetPtr rows = engine::queue::testing::Select(
        m_peer, m_reader,
        "SELECT CAST(idx_blks_hit + idx_blks_read AS INTEGER) AS N FROM pg_statio_user_indexes "
        "WHERE indexrelname='smsoutgoingpending'",
        {});
    return GetFieldLong(rows, "N");
  }

  platform::db::testing::Credentials m_peer;
  CDBConnectionDispensor m_reader;
  CDBConnectionDispensor m_dispensor;
  COutgoingQueue m_worker{&m_dispensor};
  CNotificationQueue m_notifications{&m_dispensor};
  int m_claims = 0;
};

TEST_F(QueuePlans, StatementsPlannedOnASmallTableReadNoTableWholeOnceItHasGrown) {
  engine::queue::testing::InsertJobs(m_peer, 1, 8);
  engine::queue::testing::Execute(m_peer, "ANALYZE SMSOutgoing");
  engine::queue::testing::Execute(m_peer, "ANALYZE SMSOutgoingClaims");
  engine::queue::testing::Execute(m_peer, "ANALYZE SMSNotifications");
  // Each statement planned once, at its first run, for any values.
  WorkOnFourRows();
  WorkOnFourRows();

  engine::queue::testing::InsertJobs(m_peer, 9, 20000);
  const int64_t before = SequentialScans();
  for (int i = 0; i < 4; ++i) WorkOnFourRows();
  EXPECT_EQ(SequentialScans(), before);
}

// A handset that receives texts and stores notifications before any delivery report: its
// reservations of Ids (the highest Id of the table, read in the same statement) are planned on
// small tables too.
TEST_F(QueuePlans, ReceivedMessagesAndNotificationsReadNoTableWholeOnceItHasGrown) {
  const auto grow = [this](int32_t first, int32_t last) {
    for (const char* table : {"SMSIncoming", "SMSNotifications"}) {
      engine::queue::testing::Execute(m_peer, std::string("INSERT INTO ") + table +
                                                  " (Id, Type) SELECT g, 1 FROM generate_series(" +
                                                  std::to_string(first) + ", " +
                                                  std::to_string(last) + ") g");
    }
  };
  grow(1, 8);
  engine::queue::testing::Execute(m_peer, "ANALYZE SMSIncoming");
  engine::queue::testing::Execute(m_peer, "ANALYZE SMSNotifications");
  IncomingTables tables;
  tables.UseDataSource(m_peer.dsn, m_peer.user, m_peer.password, 20);
  RecordsetPtr rows;
  int32_t affected = 0;
  const auto store = [&tables](int count) {
    IdReservation::ForgetForTests();  // each store reserves anew
    for (int i = 0; i < count; ++i) {
      tables.Incoming().Add("+4477009", 1, "text", 1, "14/12/26 09:00:00", 0, "", "");
      tables.Notifications().Add(7, ntMessageSent, "+4477009", 1, "text", 1, 0, "", jsSent, 0, "",
                                 "");
    }
  };
  store(4);

  grow(1000, 21000);
  // The handset session's counts reach the statistics as it goes idle after this.
  const auto scans = [&] {
    tables.Incoming().ExecuteSQLOnce(rows, "SELECT pg_stat_force_next_flush()", {}, affected,
                                     CDatabaseQueryExecuter::kQuery, -1, {});
    return SequentialScans("'smsincoming', 'smsnotifications'");
  };
  const int64_t before = scans();
  for (int i = 0; i < 4; ++i) store(2);
  EXPECT_EQ(scans(), before);
  EXPECT_EQ(engine::queue::testing::CountRows(m_peer, "SMSIncoming"), 8 + 4 + 20001 + 8);
}

// Planned for each call's values, a statement pays a planning at every call; left to choose, the
// server may plan a kept statement so after any analysis.
TEST_F(QueuePlans, KeptStatementsArePlannedOnceForAnyValues) {
  engine::queue::testing::InsertJobs(m_peer, 1, 32);
  IncomingTables tables;
  tables.UseDataSource(m_peer.dsn, m_peer.user, m_peer.password, 20);
  for (int i = 0; i < 8; ++i) {
    WorkOnFourRows();
    IdReservation::ForgetForTests();  // each store reserves anew
    tables.Incoming().Add("+4477009", 1, "text", 1, "14/12/26 09:00:00", 0, "", "");
    tables.Notifications().Add(7, ntMessageSent, "+4477009", 1, "x", 1, 0, "", jsSent, 0, "", "");
  }
  // Each session's own prepared statements, as the server counts their plans.
  const auto plans = [](CDatabaseQueryExecuter& session, const char* kind) {
    RecordsetPtr rows;
    int32_t affected = 0;
    session.ExecuteSQLOnce(rows,
                           std::string("SELECT CAST(COALESCE(SUM(") + kind +
                               "), 0) AS INTEGER) AS N FROM pg_prepared_statements",
                           {}, affected, CDatabaseQueryExecuter::kQuery, -1, {});
    return GetFieldLong(rows, "N");
  };
  EXPECT_GT(plans(m_worker, "generic_plans"), 0);
  EXPECT_EQ(plans(m_worker, "custom_plans"), 0);
  EXPECT_GT(plans(tables.Incoming(), "generic_plans"), 0);
  EXPECT_EQ(plans(tables.Incoming(), "custom_plans"), 0);
}

// The rows claimed since the last vacuum leave their entries in the index of pending rows, all
// before the oldest pending one: a claim steps over them once per floor's life, not every time.
TEST_F(QueuePlans, ClaimsStepOverTheEntriesOfClaimedRowsOncePerFloor) {
  engine::queue::testing::Execute(m_peer,
                                  "ALTER TABLE SMSOutgoing SET (autovacuum_enabled = false)");
  engine::queue::testing::InsertJobs(m_peer, 1, 20000);
  engine::queue::testing::Execute(m_peer, "UPDATE SMSOutgoing SET Status=2 WHERE Id<=19000");
  RecordsetPtr rows;
  int32_t affected = 0;
  // Blocks of the index read so far, the worker session's own included (on its connection).
  const auto blocksRead = [&] {
    m_worker.ExecuteSQLOnce(rows, "SELECT pg_stat_force_next_flush()", {}, affected,
                            CDatabaseQueryExecuter::kQuery, -1, {});
    return ReadIndexBlocks();
  };
  const auto claim = [this](const std::string& key) {
    std::string claimKey = key;
    return m_worker.ClaimJobs(1, 4, claimKey);
  };
  const auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(claim("test/1/first").front().id, 19001);  // read from the start: the floor
  const int64_t before = blocksRead();
  for (int i = 0; i < 10; ++i) ASSERT_EQ(claim("test/1/" + std::to_string(i)).size(), 4u);
  // About 12 blocks a claim from the floor; stepping over the 19,000 entries too, 60 more, as
  // the claim that reads the floor anew does once per floor's life (on a slow machine, more
  // than once here).
  const auto floorsRead =
      1 + (std::chrono::steady_clock::now() - began) / OldestFloor::kLife;
  EXPECT_LT(blocksRead() - before, 10 * 15 + 70 * floorsRead);

  // Rows pending again below the floor: this queue's own are claimed first at once, another
  // claimer's once the floor is read anew.
  m_worker.PutBack("test/1/8", 19037);
  EXPECT_EQ(claim("test/1/again").front().id, 19037);
  // Returned for another try by another server.
  engine::queue::testing::Execute(m_peer, "UPDATE SMSOutgoing SET Status=0 WHERE Id=19020");
  std::this_thread::sleep_for(OldestFloor::kLife);
  EXPECT_EQ(claim("test/1/later").front().id, 19020);
}

}  // namespace
