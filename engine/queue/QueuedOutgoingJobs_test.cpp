// A handset worker's queued road on the database peers: an outcome that cannot be written is
// kept and written before new work, a kept outcome whose row has moved on is dropped, and claims
// live exactly as long as their server's heartbeat.

#include "engine/queue/QueuedOutgoingJobs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "engine/queue/ClaimOwner.h"
#include "engine/queue/KeptOutcomes.h"
#include "engine/queue/testing/QueueTables.h"
#include "foundation/db/DBFields.h"
#include "foundation/errors/CDatabase_com_error.h"
#include "platform/eventlog/testing/EventLogCapture.h"
#include "tools/testtransport/TestServer.h"

namespace {

using engine::queue::testing::Execute;
using engine::queue::testing::OutgoingRow;
using engine::queue::testing::ReadOutgoing;
using platform::db::testing::kPeers;
using platform::db::testing::Peer;
using tools::testtransport::WaitUntil;

class QueuedJobs : public ::testing::TestWithParam<Peer> {
 protected:
  void SetUp() override {
    m_peer = platform::db::testing::PeerCredentials(GetParam());
    engine::queue::testing::RecreateQueueTables(m_peer);
    engine::queue::testing::InsertJobs(m_peer, 1, 3);
  }
  // Uses the peer once its claims can be made (however long a loaded machine takes).
  void UsePeer(QueuedOutgoingJobs& jobs) {
    jobs.UseDataSource(m_peer.dsn, m_peer.user, m_peer.password);
    ASSERT_TRUE(jobs.AwaitClaims(std::chrono::seconds(60)));
  }
  static int32_t Take(QueuedOutgoingJobs& jobs, int32_t* retryCount = nullptr) {
    int32_t id = 0, type = 0, retry = 0;
    std::string phone, data;
    COutgoingQueue::Source source;
    jobs.TakeNextJob(id, phone, type, data, retry, source);
    if (retryCount) *retryCount = retry;
    return id;
  }
  std::string ClaimedBy(int32_t id) {
    CDBConnectionDispensor dispensor;
    dispensor.SetConnectionParameters(m_peer.dsn, m_peer.user, m_peer.password);
    CDatabaseQueryExecuter executer(&dispensor);
    RecordsetPtr rows;
    int32_t affected = 0;
    executer.ExecuteSQL(rows, "SELECT ClaimedBy FROM SMSOutgoingClaims WHERE Id=?", {id}, affected,
                        CDatabaseQueryExecuter::kQuery, -1, 1);
    return rows && !rows->IsEOF() ? GetFieldStringNullSafe(rows, "ClaimedBy") : std::string();
  }
  // Whether the owner has its row (it registers on its own thread).
  bool Registered(const std::string& owner) {
    CDBConnectionDispensor dispensor;
    dispensor.SetConnectionParameters(m_peer.dsn, m_peer.user, m_peer.password);
    CDatabaseQueryExecuter executer(&dispensor);
    RecordsetPtr rows;
    int32_t affected = 0;
    executer.ExecuteSQL(rows, "SELECT COUNT(*) AS N FROM SMSQueueOwners WHERE Owner=?", {owner},
                        affected, CDatabaseQueryExecuter::kQuery, -1, 1);
    return GetFieldLong(rows, "N") == 1;
  }
  // Waits for an event-log record containing `text`.
  static bool Logged(platform::eventlog::testing::EventLogCapture& log, const std::string& text,
                     int severity) {
    for (int i = 0; i < 20; ++i) {
      auto record = log.Next();
      if (!record) return false;
      if (record->text.find(text) != std::string::npos) return record->severity == severity;
    }
    return false;
  }

  platform::db::testing::Credentials m_peer;
};

TEST_P(QueuedJobs, WritesASentOutcomeAgainBeforeTakingNewWork) {
  QueuedOutgoingJobs jobs(2, 20);
  UsePeer(jobs);
  ASSERT_EQ(Take(jobs), 1);
  jobs.UseDataSource("VelumoNoSuchSource", m_peer.user, m_peer.password);  // the database is gone
  EXPECT_THROW(jobs.RecordJobStatus(1, jsSent, 7), CDatabase_com_error);
  EXPECT_TRUE(jobs.HasUnwrittenOutcomes());
  EXPECT_THROW(Take(jobs), CDatabase_com_error);  // no new work meanwhile
  UsePeer(jobs);
  EXPECT_EQ(Take(jobs), 2);
  EXPECT_FALSE(jobs.HasUnwrittenOutcomes());
  EXPECT_EQ((ReadOutgoing(m_peer)),
            (std::vector<OutgoingRow>{
                {1, jsSent, 2, 0, 7}, {2, jsProcessing, 0, 0, 0}, {3, jsPending, 0, 0, 0}}));
}

// A kept outcome whose row is gone or was put back and claimed again is dropped with a warning,
// and the worker claims again in the same pass. (The kept outcome's UPDATE matched no row, so
// every pass threw before claiming and the handset never sent again.)
TEST_P(QueuedJobs, DropsAKeptOutcomeWhoseRowHasMovedOn) {
  struct Case {
    const char* name;
    const char* meanwhile;
    const char* warning;
  };
  const Case kCases[] = {
      {"gone", "DELETE FROM SMSOutgoing WHERE Id=1", "the row no longer exists"},
      {"claimed again", "UPDATE SMSOutgoingClaims SET ClaimedBy='other/1/1' WHERE Id=1",
       "the row was put back and claimed again meanwhile"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    engine::queue::testing::RecreateQueueTables(m_peer);
    engine::queue::testing::InsertJobs(m_peer, 1, 3);
    QueuedOutgoingJobs jobs(2, 20);
    UsePeer(jobs);
    ASSERT_EQ(Take(jobs), 1);
    jobs.UseDataSource("VelumoNoSuchSource", m_peer.user, m_peer.password);
    EXPECT_THROW(jobs.RecordJobStatus(1, jsSent, 7), CDatabase_com_error);
    Execute(m_peer, c.meanwhile);
    platform::eventlog::testing::EventLogCapture log;
    UsePeer(jobs);
    EXPECT_EQ(Take(jobs), 2);
    EXPECT_FALSE(jobs.HasUnwrittenOutcomes());
    EXPECT_TRUE(Logged(log,
                       std::string("The outcome of job 1 of SMSOutgoing (status 2) on "
                                   "handset 2 is not recorded: ") +
                           c.warning,
                       4));
  }
}

// An outcome that could not be written when the worker ended is kept on disk; the next run
// writes it before its first claim while the row is still under the claim it was sent under,
// and otherwise (another server took the row back and claimed it) drops it with a warning.
// (The outcome went with the worker, and the row was taken back and sent again.)
TEST_P(QueuedJobs, WritesAnEarlierRunsKeptOutcomeBeforeItsFirstClaim) {
  struct Case {
    const char* name;
    const char* meanwhile;
    OutgoingRow row1;
    const char* logged;
    int severity;
  };
  const Case kCases[] = {
      {"claim still its own", nullptr, {1, jsSent, 2, 0, 7}, "is now recorded", 6},
      {"claimed by another server",
       "UPDATE SMSOutgoingClaims SET ClaimedBy='other/1/1' WHERE Id=1",
       {1, jsProcessing, 0, 0, 0},
       "the row was put back and claimed again meanwhile",
       4},
  };
  char folder[] = "/tmp/velumo-kept-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/kept-outcomes";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    engine::queue::testing::RecreateQueueTables(m_peer);
    engine::queue::testing::InsertJobs(m_peer, 1, 3);
    {
      QueuedOutgoingJobs ended(2, 20, 1, std::make_shared<KeptOutcomes>(path));
      UsePeer(ended);
      ASSERT_EQ(Take(ended), 1);
      ended.UseDataSource("VelumoNoSuchSource", m_peer.user, m_peer.password);
      EXPECT_THROW(ended.RecordJobStatus(1, jsSent, 7), CDatabase_com_error);
    }
    if (c.meanwhile) Execute(m_peer, c.meanwhile);
    auto kept = std::make_shared<KeptOutcomes>(path);
    ASSERT_EQ(kept->Waiting().size(), 1u);
    platform::eventlog::testing::EventLogCapture log;
    QueuedOutgoingJobs next(2, 20, 1, kept);
    UsePeer(next);
    EXPECT_EQ(Take(next), 2);
    EXPECT_TRUE(kept->Waiting().empty());
    EXPECT_EQ(ReadOutgoing(m_peer)[0], c.row1);
    EXPECT_TRUE(Logged(log, c.logged, c.severity));
  }
  std::filesystem::remove_all(folder);
}

// The claim of a live server stays however long it is held; the claims of a server that stopped
// beating come back after the liveness period. A row claimed without a record (a server that
// records no claims may be sending it) stays, with one warning. (Such rows went back after the
// period and were sent twice while an older server still sent them.)
TEST_P(QueuedJobs, ClaimsComeBackOnlyWhenTheirServerStoppedBeating) {
  constexpr int32_t kLiveness = 2;
  QueuedOutgoingJobs alive(1, kLiveness);
  UsePeer(alive);
  ASSERT_EQ(Take(alive), 1);
  EXPECT_EQ(ClaimedBy(1), alive.OwnerName() + "/1/1");
  // Job 2 claimed by a server that beat once and died; job 3 without a record.
  platform::eventlog::testing::EventLogCapture log;
  Execute(m_peer, "INSERT INTO SMSQueueOwners (Owner, Beat) VALUES ('deadbeefdeadbeef', 7)");
  Execute(m_peer,
          "INSERT INTO SMSOutgoingClaims (Id, ClaimedBy) VALUES (2, 'deadbeefdeadbeef/4/9')");
  Execute(m_peer, "UPDATE SMSOutgoing SET Status=1 WHERE Id IN (2, 3)");
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto rows = ReadOutgoing(m_peer);
        return rows.size() == 3 && rows[1].status == jsPending;
      },
      std::chrono::seconds(20)));
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::seconds(kLiveness - 1));
  // Held for three periods more, the live claim stays.
  std::this_thread::sleep_for(std::chrono::seconds(3 * kLiveness));
  EXPECT_EQ((ReadOutgoing(m_peer)),
            (std::vector<OutgoingRow>{
                {1, jsProcessing, 0, 0, 0}, {2, jsPending, 0, 1, 0}, {3, jsProcessing, 0, 0, 0}}));
  EXPECT_EQ(ClaimedBy(1), alive.OwnerName() + "/1/1");
  EXPECT_EQ(ClaimedBy(2), "");  // pending rows carry no record
  // Each said once (the release is written after the row is pending again).
  using platform::eventlog::testing::TextsHolding;
  const std::vector<std::string> named2 = {
      "Job 2 of SMSOutgoing was claimed by a server that stopped beating (deadbeefdeadbeef)"};
  const std::vector<std::string> unrecorded = {
      "1 jobs of SMSOutgoing are in processing (Status 1) without a record of the server that "
      "claimed them"};
  const auto records = log.DrainUntil(
      [&](const auto& records) {
        return !TextsHolding(records, named2).empty() && !TextsHolding(records, unrecorded).empty();
      },
      platform::eventlog::testing::EventLogCapture::Measure::kRecordsTaken);
  EXPECT_EQ(TextsHolding(records, named2).size(), 1u);
  EXPECT_EQ(TextsHolding(records, unrecorded).size(), 1u);
}

// A worker whose jobs end quickly claims a few rows at once and hands them out one by one; the
// rows it holds go back to pending, untouched, when an attempt fails (the job to be tried again
// stays the oldest), when the worker ends, and after a slow job it claims one row at a time.
TEST_P(QueuedJobs, HoldsAFewRowsOnlyWhileItsJobsEndQuickly) {
  engine::queue::testing::RecreateQueueTables(m_peer);
  engine::queue::testing::InsertJobs(m_peer, 1, 12);
  {
    QueuedOutgoingJobs jobs(1, 20, 4);
    // Every job counts as quick however long a loaded machine takes, but the one made slow.
    jobs.SetQuickJob(std::chrono::hours(1));
    UsePeer(jobs);
    ASSERT_EQ(Take(jobs), 1);  // nothing known of its speed yet: one row
    EXPECT_EQ(jobs.HeldJobs(), 0u);
    jobs.RecordJobStatus(1, jsSent, 1);
    ASSERT_EQ(Take(jobs), 2);
    EXPECT_EQ(jobs.HeldJobs(), 3u);
    const std::string key = ClaimedBy(2);
    for (int32_t id : {3, 4, 5}) EXPECT_EQ(ClaimedBy(id), key) << id;
    jobs.RecordJobStatus(2, jsSent, 2);
    ASSERT_EQ(Take(jobs), 3);
    jobs.ReturnJob(3, jsErrPhoneCommsError, 1, false);
    EXPECT_EQ(jobs.HeldJobs(), 0u);
    EXPECT_EQ(ClaimedBy(4), "");
    int32_t retry = 0;
    ASSERT_EQ(Take(jobs, &retry), 3);  // the oldest again, after its failed attempt
    EXPECT_EQ(retry, 1);
    jobs.SetQuickJob(std::chrono::milliseconds(0));
    jobs.RecordJobStatus(3, jsSent, 3);
    jobs.SetQuickJob(std::chrono::hours(1));
    ASSERT_EQ(Take(jobs), 4);
    EXPECT_EQ(jobs.HeldJobs(), 0u);  // after a slow job: one row
    jobs.RecordJobStatus(4, jsSent, 4);
    ASSERT_EQ(Take(jobs), 5);
    EXPECT_EQ(jobs.HeldJobs(), 3u);
  }
  // Ended while holding 6 to 8, sending 5.
  const std::vector<OutgoingRow> rows = ReadOutgoing(m_peer);
  ASSERT_EQ(rows.size(), 9u);  // 1 to 3 deleted by the later sent rows
  EXPECT_EQ(rows[0], (OutgoingRow{4, jsSent, 1, 0, 4}));
  EXPECT_EQ(rows[1], (OutgoingRow{5, jsProcessing, 0, 0, 0}));
  for (size_t i = 2; i < rows.size(); ++i) EXPECT_EQ(rows[i].status, jsPending) << rows[i].id;
  for (int32_t id : {6, 7, 8}) EXPECT_EQ(ClaimedBy(id), "") << id;
}

// A put-back that fails is tried again on the idle worker's next call, not only at its next
// claim. (The rows stayed claimed by a live server, unsent, for as long as the slot was idle.)
TEST_P(QueuedJobs, PutsBackHeldRowsOnTheNextCallAfterAPutBackFailed) {
  engine::queue::testing::RecreateQueueTables(m_peer);
  engine::queue::testing::InsertJobs(m_peer, 1, 6);
  QueuedOutgoingJobs jobs(1, 20, 4);
  UsePeer(jobs);
  ASSERT_EQ(Take(jobs), 1);
  jobs.RecordJobStatus(1, jsSent, 1);
  ASSERT_EQ(Take(jobs), 2);
  ASSERT_EQ(jobs.HeldJobs(), 3u);
  Execute(m_peer, "ALTER TABLE SMSOutgoing RENAME TO SMSOutgoingAway");  // the put-back fails
  jobs.PutBackHeld();
  EXPECT_EQ(jobs.HeldJobs(), 0u);
  Execute(m_peer, "ALTER TABLE SMSOutgoingAway RENAME TO SMSOutgoing");
  for (int32_t id : {3, 4, 5}) EXPECT_NE(ClaimedBy(id), "") << id;
  jobs.PutBackHeld();  // the slot still idle
  const std::vector<OutgoingRow> rows = ReadOutgoing(m_peer);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[1], (OutgoingRow{2, jsProcessing, 0, 0, 0}));  // handed out: not put back
  for (size_t i = 2; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i], (OutgoingRow{rows[i].id, jsPending, 0, 0, 0}));
    EXPECT_EQ(ClaimedBy(rows[i].id), "") << rows[i].id;
  }
}

// Rows held by a worker whose server the others took as gone were put back by them: they are
// never handed out under the old claim, and the worker claims again under its new name. (Held
// rows went out without looking, and a row claimed and sent by another server was sent twice.)
TEST_P(QueuedJobs, NeverHandsOutRowsHeldUnderAnOldOwnerName) {
  QueuedOutgoingJobs jobs(1, 2, 4);
  UsePeer(jobs);
  engine::queue::testing::InsertJobs(m_peer, 4, 3);
  ASSERT_EQ(Take(jobs), 1);
  jobs.RecordJobStatus(1, jsSent, 1);
  ASSERT_EQ(Take(jobs), 2);
  ASSERT_EQ(jobs.HeldJobs(), 3u);
  const std::string before = jobs.OwnerName();
  ASSERT_TRUE(WaitUntil([&] { return Registered(before); }, std::chrono::seconds(10)));
  // What the other servers do with a server that stopped beating.
  Execute(m_peer, "DELETE FROM SMSQueueOwners");
  Execute(m_peer, "UPDATE SMSOutgoing SET Status=0 WHERE Status=1");
  Execute(m_peer, "DELETE FROM SMSOutgoingClaims");
  ASSERT_TRUE(WaitUntil([&] { return jobs.OwnerName() != before; }, std::chrono::seconds(10)));
  ASSERT_EQ(Take(jobs), 2);
  EXPECT_EQ(ClaimedBy(2).rfind(jobs.OwnerName() + "/1/", 0), 0u) << ClaimedBy(2);
}

INSTANTIATE_TEST_SUITE_P(Peers, QueuedJobs, ::testing::ValuesIn(kPeers),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
