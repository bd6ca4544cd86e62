// The queue tables on the three database peers: claims, outcomes written under their claim,
// purges, concurrent claims and inserts, and texts that must come back unchanged.

#include "engine/queue/COutgoingQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "engine/queue/CIncomingQueue.h"
#include "engine/queue/CNotificationQueue.h"
#include "engine/queue/testing/NotificationApplication.h"
#include "engine/queue/testing/QueueTables.h"
#include "foundation/db/DBFields.h"
#include "foundation/errors/CDatabase_com_error.h"
#include "tools/testtransport/TestServer.h"

namespace {

using engine::queue::testing::Execute;
using engine::queue::testing::HeldReservationClock;
using engine::queue::testing::NotificationTaker;
using engine::queue::testing::OutgoingRow;
using engine::queue::testing::ReadOutgoing;
using platform::db::testing::kPeers;
using platform::db::testing::Peer;

// The owner-name beginning of this server's claims, and claim keys of it and of another server.
constexpr const char* kThisServer = "aaaaaaaaaaaa.";

class QueueTables : public ::testing::TestWithParam<Peer> {
 protected:
  void SetUp() override {
    m_peer = platform::db::testing::PeerCredentials(GetParam());
    engine::queue::testing::RecreateQueueTables(m_peer);
    m_dispensor.SetConnectionParameters(m_peer.dsn, m_peer.user, m_peer.password);
    m_queue.RecordClaims(true);
  }
  // Claims the next job for the handset under a key of its own; its Id, or -1.
  int32_t Claim(int32_t handset, std::string* key = nullptr) {
    return ClaimOn(m_queue, handset,
                   "test/" + std::to_string(handset) + "/" + std::to_string(++m_claims), key);
  }
  static int32_t ClaimOn(COutgoingQueue& queue, int32_t handset, std::string claimKey,
                         std::string* key = nullptr) {
    int32_t id = 0, type = 0, retry = 0;
    std::string phone, data;
    COutgoingQueue::Source source;
    queue.GetNextJob(id, phone, type, data, retry, handset, source, claimKey);
    if (key) *key = claimKey;
    return id;
  }

  // Another writer's notification (one that does not reserve its Ids, as an application
  // inserting by MAX(Id)+1) at the next Id of the block this process reserved last; its Id.
  int32_t ForeignNotificationInTheReservedBlock() {
    const int32_t highest = CNotificationQueue(&m_dispensor).GetNextId() - 1;
    EXPECT_GT(engine::queue::testing::CountRows(
                  m_peer, "SMSQueueIds",
                  "TableName='SMSNotifications' AND LastId>" + std::to_string(highest)),
              0)
        << "no reserved Id left in the block";
    Execute(m_peer,
            "INSERT INTO SMSNotifications (Id, OriginalId, Type, PhoneNumber, MsgType, Data, "
            "Handset, ErrorCode, TmStamp, JobStatus, SourceType, SourceId, SourceName) VALUES (?, "
            "9, 1, '+44', 1, 'y', 1, 0, 't', 1, 0, ' ', ' ')",
            {highest + 1});
    return highest + 1;
  }

  platform::db::testing::Credentials m_peer;
  CDBConnectionDispensor m_dispensor;
  COutgoingQueue m_queue{&m_dispensor};
  int m_claims = 0;
};

// Tables without the servers' SMSQueueIds, where new Ids are chosen by MAX(Id)+1; the process
// asks for reservations again at the end.
class WithoutReservedIds {
 public:
  explicit WithoutReservedIds(const platform::db::testing::Credentials& peer) {
    Execute(peer, "DROP TABLE SMSQueueIds");
  }
  ~WithoutReservedIds() { CJobQueue::MoveClockForTests(std::chrono::minutes(2)); }
};

TEST_P(QueueTables, ClaimsTheLowestIdForTheHandsetOrForAny) {
  EXPECT_EQ(m_queue.AddJob("07700900001", 1, "for three", 3), 1);  // an empty table starts at 1
  EXPECT_EQ(m_queue.AddJob("07700900002", 1, "for any", 0), 2);
  EXPECT_EQ(m_queue.AddJob("07700900003", 1, "for any", 0), 3);
  EXPECT_EQ(m_queue.GetPendingCount(), 3);
  EXPECT_EQ(Claim(5), 2);
  EXPECT_EQ(Claim(5), 3);
  EXPECT_EQ(Claim(5), -1);  // job 1 is handset 3's only
  EXPECT_EQ(Claim(3), 1);
  EXPECT_EQ(m_queue.GetPendingCount(), 0);
}

// Pending rows under the last Ids there are are claimed, singly and in a batch. (On PostgreSQL
// the claim's window from the oldest pending row overflowed the integer type within 128 Ids of
// the largest: every claim failed and the rows stayed pending for good.)
TEST_P(QueueTables, ClaimsTheRowsUpToTheLargestId) {
  constexpr int32_t kLargest = std::numeric_limits<int32_t>::max();
  engine::queue::testing::InsertJobs(m_peer, kLargest - 4, 5);
  EXPECT_EQ(Claim(1), kLargest - 4);
  std::string key = "test/1/batch";
  std::vector<int32_t> ids;
  for (const COutgoingQueue::Job& job : m_queue.ClaimJobs(1, 4, key)) ids.push_back(job.id);
  EXPECT_EQ(ids, (std::vector<int32_t>{kLargest - 3, kLargest - 2, kLargest - 1, kLargest}));
  EXPECT_EQ(Claim(1), -1);
  EXPECT_EQ(m_queue.GetMaxId(), kLargest);
}

TEST_P(QueueTables, SettlesRetriesPurgesAndDeletesOlderSentRows) {
  engine::queue::testing::InsertJobs(m_peer, 1, 6);
  for (int32_t id = 1; id <= 5; ++id) ASSERT_EQ(Claim(1), id);
  m_queue.SetJobResult(1, jsSent, 1, 11);
  m_queue.SetJobStatus(2, jsPending, 1);           // back for another attempt
  m_queue.SetJobStatus(2, jsErrNumberInvalid, 4);  // no longer in processing: left alone
  m_queue.SetJobResult(3, jsSentNotConfirmed, 2, 33);
  m_queue.SetJobResult(4, jsSent, 2, 44);  // deletes sent job 1, keeps itself
  EXPECT_EQ(m_queue.FindJobByMessageRef(2, 33, kThisServer), 3);
  EXPECT_EQ(m_queue.FindJobByMessageRef(1, 33, kThisServer), -1);
  EXPECT_EQ(m_queue.FindJobByMessageRef(2, 44, kThisServer), -1);  // only jobs waiting for a report
  EXPECT_EQ((ReadOutgoing(m_peer)), (std::vector<OutgoingRow>{{2, jsPending, 0, 1, 0},
                                                              {3, jsSentNotConfirmed, 2, 0, 33},
                                                              {4, jsSent, 2, 0, 44},
                                                              {5, jsProcessing, 0, 0, 0},
                                                              {6, jsPending, 0, 0, 0}}));
  EXPECT_EQ(m_queue.GetPendingCount(), 2);
  EXPECT_THROW(m_queue.SetJobResult(1, jsSent, 1, 1), CDatabase_com_error);  // row is gone
  // A reference used again (they repeat after 256 messages) finds the newest waiting job.
  m_queue.SetJobResult(5, jsSentNotConfirmed, 2, 33);
  EXPECT_EQ(m_queue.FindJobByMessageRef(2, 33, kThisServer), 5);
  m_queue.SetJobResult(5, jsProcessing, 0, 0);

  m_queue.Purge();  // the job in processing survives
  EXPECT_EQ(ReadOutgoing(m_peer), (std::vector<OutgoingRow>{{5, jsProcessing, 0, 0, 0}}));
}

// Several servers on one table share handset numbers and references: a report finds only the
// rows this server sent, an earlier run's included, never another server's (even a newer one),
// nor a row written in Status 9 without a claim. (The newest row of the handset and reference
// was found, whoever had sent it.)
TEST_P(QueueTables, AReportFindsOnlyTheRowsThisServerSent) {
  engine::queue::testing::InsertJobs(m_peer, 1, 6);
  struct Sent {
    const char* claimKey;
    int32_t reference;
  };
  const Sent sent[] = {
      {"aaaaaaaaaaaa.0000aaaa/1/1", 7},  // 1: this server, before a restart
      {"aaaaaaaaaaaa.0000bbbb/1/4", 8},  // 2: this server, this run
      {"bbbbbbbbbbbb.0000cccc/1/1", 7},  // 3: another server, newer than 1
      {"bbbbbbbbbbbb.0000cccc/1/2", 8},  // 4: another server, newer than 2
      {"0123456789abcdef/1/9", 10},      // 5: an earlier version's claim
  };
  int32_t id = 0;
  for (const Sent& s : sent) {
    ASSERT_EQ(ClaimOn(m_queue, 1, s.claimKey), ++id);
    ASSERT_EQ(m_queue.SettleClaimedJob(id, s.claimKey, jsSentNotConfirmed, 1, s.reference),
              COutgoingQueue::Settled::kWritten);
  }
  // 6: written waiting by an application, no claim.
  Execute(m_peer, "UPDATE SMSOutgoing SET Status=9, Handset=1, MessageRef=11 WHERE Id=6");

  struct Case {
    int32_t handset, reference;
    const char* server;
    int32_t found;
  };
  for (const Case& c :
       {Case{1, 7, kThisServer, 1}, Case{1, 8, kThisServer, 2}, Case{1, 7, "bbbbbbbbbbbb.", 3},
        Case{1, 8, "bbbbbbbbbbbb.", 4}, Case{1, 7, "cccccccccccc.", -1},
        Case{2, 7, kThisServer, -1}, Case{1, 10, kThisServer, 5}, Case{1, 11, kThisServer, -1}}) {
    EXPECT_EQ(m_queue.FindJobByMessageRef(c.handset, c.reference, c.server), c.found)
        << c.server << " " << c.handset << "/" << c.reference;
  }
  // The job's values come with it.
  COutgoingQueue::Job job;
  EXPECT_EQ(m_queue.FindJobByMessageRef(1, 8, kThisServer, &job), 2);
  EXPECT_EQ(job.id, 2);
  EXPECT_FALSE(job.phoneNumber.empty());
  // The record goes with its row.
  m_queue.SetJobResult(1, jsSent, 1, 7);
  m_queue.SetJobResult(2, jsSent, 1, 8);  // deletes sent row 1
  EXPECT_EQ(m_queue.FindJobByMessageRef(1, 7, kThisServer), -1);
  EXPECT_EQ(engine::queue::testing::CountRows(m_peer, "SMSOutgoingClaims", "Id=1"), 0);
}

// A report's outcome names the claim its look-up found: written while the row still waits under
// it (a sent one deletes the older sent rows), nothing changed on a row claimed again since, or
// gone, or settled already. (The outcome was written by Id alone, over a row put back and
// claimed again meanwhile; on a row gone it failed ten times and left the report on the device.)
TEST_P(QueueTables, AReportSettlesOnlyTheClaimItsLookUpFound) {
  engine::queue::testing::InsertJobs(m_peer, 1, 4);
  const std::string claims[] = {"aaaaaaaaaaaa.0000aaaa/1/1", "aaaaaaaaaaaa.0000aaaa/1/2",
                                "aaaaaaaaaaaa.0000aaaa/1/3", "aaaaaaaaaaaa.0000aaaa/1/4"};
  for (int32_t id = 1; id <= 4; ++id) {
    ASSERT_EQ(ClaimOn(m_queue, 1, claims[id - 1]), id);
    ASSERT_EQ(m_queue.SettleClaimedJob(id, claims[id - 1], id == 1 ? jsSent : jsSentNotConfirmed, 1,
                                       5 + id),
              COutgoingQueue::Settled::kWritten);
  }
  // Job 3 waits again under another server's claim; job 4 is purged.
  Execute(m_peer, "UPDATE SMSOutgoingClaims SET ClaimedBy='bbbbbbbbbbbb.0000cccc/1/1' WHERE Id=3");
  Execute(m_peer, "DELETE FROM SMSOutgoing WHERE Id=4");

  using Settled = COutgoingQueue::Settled;
  struct Case {
    const char* name;
    int32_t id;
    EnumJobStatus status;
    Settled settled;
  };
  for (const Case& c : {Case{"claimed again", 3, jsSent, Settled::kNotOurs},
                        Case{"gone", 4, jsSent, Settled::kRowGone},
                        Case{"waiting under its claim", 2, jsSent, Settled::kWritten},
                        Case{"settled already", 2, jsDeliveryFailed, Settled::kNotOurs}}) {
    EXPECT_EQ(m_queue.SettleReportedJob(c.id, claims[c.id - 1], c.status, 1, 5 + c.id), c.settled)
        << c.name;
  }
  EXPECT_EQ(ReadOutgoing(m_peer),
            (std::vector<OutgoingRow>{{2, jsSent, 1, 0, 7}, {3, jsSentNotConfirmed, 1, 0, 8}}));
}

// A report settled in one statement (PostgreSQL: look-up, outcome and notification) takes only
// this server's job, an earlier version's too, and stores exactly one notification with the
// job's values; one not wanted only for the e-mail gateway's job. A sent outcome deletes the
// older sent rows with their claim records. Elsewhere nothing is done.
TEST_P(QueueTables, AReportInOneStatementSettlesOnlyThisServersJobWithOneNotification) {
  engine::queue::testing::InsertJobs(m_peer, 1, 7);
  struct Sent {
    const char* claimKey;
    EnumJobStatus status;
    int32_t reference;
  };
  const Sent sent[] = {
      {"aaaaaaaaaaaa.0000aaaa/1/1", jsSent, 6},              // 1: an older sent row
      {"aaaaaaaaaaaa.0000aaaa/1/2", jsSentNotConfirmed, 7},  // 2: this server
      {"bbbbbbbbbbbb.0000cccc/1/1", jsSentNotConfirmed, 7},  // 3: another server, newer
      {"0123456789abcdef/1/9", jsSentNotConfirmed, 10},      // 4: an earlier version's claim
      {"aaaaaaaaaaaa.0000aaaa/1/3", jsSentNotConfirmed, 8},  // 5: this server, the gateway's
      {"aaaaaaaaaaaa.0000aaaa/1/4", jsSentNotConfirmed, 9},  // 6: this server
  };
  int32_t id = 0;
  for (const Sent& s : sent) {
    ASSERT_EQ(ClaimOn(m_queue, 1, s.claimKey), ++id);
    ASSERT_EQ(m_queue.SettleClaimedJob(id, s.claimKey, s.status, 1, s.reference),
              COutgoingQueue::Settled::kWritten);
  }
  Execute(m_peer,
          "UPDATE SMSOutgoing SET SourceType=2, SourceId='bob@example.com', SourceName='Bob', "
          "Data='' WHERE Id=5");
  // 7: written waiting by an application, no claim.
  Execute(m_peer, "UPDATE SMSOutgoing SET Status=9, Handset=1, MessageRef=11 WHERE Id=7");

  CNotificationQueue notifications(&m_dispensor);
  struct Case {
    int32_t reference;
    EnumJobStatus status;
    int32_t errorCode;
    bool wanted;
    int32_t settled;
    bool stored;
  };
  const Case cases[] = {
      {7, jsSent, 0, true, 2, true},
      {7, jsSent, 0, true, -1, false},  // settled already; the other server's row stays
      {11, jsSent, 0, true, -1, false},
      {10, jsDeliveryFailed, 0x41, true, 4, true},
      {8, jsDeliveryFailed, 0x41, false, 5, true},  // the gateway's, whatever the switch says
      {9, jsSent, 0, false, 6, false},
  };
  const bool built = GetParam().dialect == platform::db::Dialect::PostgreSQL;
  for (const Case& c : cases) {
    const int32_t type = c.status == jsSent ? ntDeliveryReport : ntDeliveryFailure;
    int32_t settled = 0;
    bool stored = false;
    ASSERT_EQ(
        m_queue.SettleReport(1, c.reference, c.status, kThisServer, notifications,
                             {type, c.errorCode, "14/12/26 09:00:00", c.wanted}, settled, stored),
        built);
    if (!built) break;
    EXPECT_EQ(settled, c.settled) << "reference " << c.reference;
    EXPECT_EQ(stored, c.stored) << "reference " << c.reference;
  }
  if (!built) {
    EXPECT_EQ(engine::queue::testing::CountRows(m_peer, "SMSOutgoing", "Status=9"), 6);
    return;
  }
  EXPECT_EQ((ReadOutgoing(m_peer)), (std::vector<OutgoingRow>{{3, jsSentNotConfirmed, 1, 0, 7},
                                                              {4, jsDeliveryFailed, 1, 0, 10},
                                                              {5, jsDeliveryFailed, 1, 0, 8},
                                                              {6, jsSent, 1, 0, 9},
                                                              {7, jsSentNotConfirmed, 1, 0, 11}}));
  EXPECT_EQ(engine::queue::testing::CountRows(m_peer, "SMSOutgoingClaims", "Id<=2"), 0);
  std::vector<std::string> seen;
  for (const auto& n : engine::queue::testing::ReadNotifications(m_peer)) {
    seen.push_back(std::to_string(n.originalId) + " " + std::to_string(n.type) + " " +
                   n.phoneNumber + " " + std::to_string(n.msgType) + " [" + n.data + "] " +
                   std::to_string(n.handset) + " " + std::to_string(n.errorCode) + " " +
                   n.timeStamp + " " + std::to_string(n.jobStatus) + " " +
                   std::to_string(n.sourceType) + " [" + n.sourceId + "] [" + n.sourceName + "]");
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "2 0 +447700910002 1 [job 2] 1 0 14/12/26 09:00:00 2 0 [ ] [ ]",
                      "4 1 +447700910004 1 [job 4] 1 65 14/12/26 09:00:00 10 0 [ ] [ ]",
                      "5 1 +447700910005 1 [ ] 1 65 14/12/26 09:00:00 10 2 [bob@example.com] [Bob]",
                  }));
}

// A notification Id that another writer's row took meanwhile rolls the one statement back as a
// whole: the job still waits and nothing is stored, so the report can be settled again; the
// next try reserves above that row and stores the notification there.
TEST_P(QueueTables, AReportInOneStatementRollsBackWholeOnATakenNotificationId) {
  if (GetParam().dialect != platform::db::Dialect::PostgreSQL) {
    GTEST_SKIP() << "one statement on PostgreSQL only";
  }
  CJobQueue::MoveClockForTests(std::chrono::hours(1));  // nothing inserted lately
  const HeldReservationClock held;
  engine::queue::testing::InsertJobs(m_peer, 1, 1);
  std::string key;
  ASSERT_EQ(Claim(1, &key), 1);
  ASSERT_EQ(m_queue.SettleClaimedJob(1, key, jsSentNotConfirmed, 1, 7),
            COutgoingQueue::Settled::kWritten);
  CNotificationQueue notifications(&m_dispensor);
  ASSERT_EQ(notifications.Add(1, ntMessageSent, "+44", 1, "x", 1, 0, " ", jsSent, 0, "", ""), 1);
  ASSERT_EQ(notifications.Add(1, ntMessageSent, "+44", 1, "x", 1, 0, " ", jsSent, 0, "", ""), 2);
  const int32_t foreign = ForeignNotificationInTheReservedBlock();
  int32_t settled = 0;
  bool stored = false;
  const COutgoingQueue::ReportNotification report{ntDeliveryReport, 0, "t", true};
  EXPECT_THROW(
      m_queue.SettleReport(1, 7, jsSent, kThisServer, notifications, report, settled, stored),
      CDatabase_com_error);
  EXPECT_EQ(ReadOutgoing(m_peer), (std::vector<OutgoingRow>{{1, jsSentNotConfirmed, 1, 0, 7}}));
  EXPECT_EQ(engine::queue::testing::CountRows(m_peer, "SMSNotifications", "OriginalId=1"), 2);

  ASSERT_TRUE(
      m_queue.SettleReport(1, 7, jsSent, kThisServer, notifications, report, settled, stored));
  EXPECT_EQ(settled, 1);
  EXPECT_TRUE(stored);
  EXPECT_EQ(ReadOutgoing(m_peer), (std::vector<OutgoingRow>{{1, jsSent, 1, 0, 7}}));
  EXPECT_EQ(engine::queue::testing::CountRows(m_peer, "SMSNotifications", "OriginalId=1"), 3);
  EXPECT_EQ(engine::queue::testing::CountRows(m_peer, "SMSNotifications",
                                              "OriginalId=1 AND Id>" + std::to_string(foreign)),
            1);
}

// A sent outcome with its notification in one statement (PostgreSQL): both are written only
// while the row is under the claim; a row gone or claimed again gets neither; a notification Id
// another process's row took meanwhile rolls the outcome back too, so the separate statements
// can write both. Elsewhere nothing is done.
TEST_P(QueueTables, ASentOutcomeWithItsNotificationIsWrittenWholeOrNotAtAll) {
  CJobQueue::MoveClockForTests(std::chrono::hours(1));  // nothing inserted lately
  const HeldReservationClock held;
  engine::queue::testing::InsertJobs(m_peer, 1, 5);
  std::string keys[6];
  for (int32_t id = 1; id <= 5; ++id) ASSERT_EQ(Claim(1, &keys[id]), id);
  ASSERT_EQ(m_queue.SettleClaimedJob(1, keys[1], jsSent, 1, 1), COutgoingQueue::Settled::kWritten);
  CNotificationQueue notifications(&m_dispensor);
  const auto settle = [&](int32_t id, EnumJobStatus status) {
    return m_queue.SettleClaimedJobWithNotification(
        id, keys[id], status, 1, 10 + id, notifications,
        CNotificationQueue::Values(id, ntMessageSent, "+44 " + std::to_string(id), 1, "", 1, 0, "",
                                   jsSent, 0, "", ""));
  };
  if (GetParam().dialect != platform::db::Dialect::PostgreSQL) {
    EXPECT_FALSE(settle(2, jsSentNotConfirmed).has_value());
    EXPECT_EQ(engine::queue::testing::CountRows(m_peer, "SMSOutgoing", "Status=1"), 4);
    return;
  }
  EXPECT_EQ(settle(2, jsSentNotConfirmed), COutgoingQueue::Settled::kWritten);
  EXPECT_EQ(settle(3, jsSent), COutgoingQueue::Settled::kWritten);  // deletes sent row 1
  // Row 4 put back and claimed again by another claim; row 5 gone.
  Execute(m_peer, "UPDATE SMSOutgoingClaims SET ClaimedBy='other/1/1' WHERE Id=4");
  Execute(m_peer, "DELETE FROM SMSOutgoing WHERE Id=5");
  EXPECT_EQ(settle(4, jsSent), COutgoingQueue::Settled::kNotOurs);
  EXPECT_EQ(settle(5, jsSent), COutgoingQueue::Settled::kRowGone);
  EXPECT_EQ(ReadOutgoing(m_peer), (std::vector<OutgoingRow>{{2, jsSentNotConfirmed, 1, 0, 12},
                                                            {3, jsSent, 1, 0, 13},
                                                            {4, jsProcessing, 0, 0, 0}}));
  std::vector<std::string> seen;
  for (const auto& n : engine::queue::testing::ReadNotifications(m_peer)) {
    seen.push_back(std::to_string(n.id) + " " + std::to_string(n.originalId) + " " +
                   std::to_string(n.type) + " " + n.phoneNumber + " [" + n.data + "] [" +
                   n.timeStamp + "] " + std::to_string(n.jobStatus));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1 2 2 +44 2 [ ] [ ] 2", "2 3 2 +44 3 [ ] [ ] 2"}));

  // Another writer's notification at the Id this process reserved as its next.
  ASSERT_TRUE(notifications.Add(9, ntMessageSent, "+44", 1, "x", 1, 0, " ", jsSent, 0, "", ""));
  const int32_t foreign = ForeignNotificationInTheReservedBlock();
  Execute(m_peer, "UPDATE SMSOutgoingClaims SET ClaimedBy=? WHERE Id=4", {keys[4]});
  EXPECT_FALSE(settle(4, jsSent).has_value());
  EXPECT_EQ(engine::queue::testing::CountRows(m_peer, "SMSOutgoing", "Id=4 AND Status=1"), 1);
  EXPECT_EQ(engine::queue::testing::CountRows(m_peer, "SMSNotifications", "OriginalId=4"), 0);
  EXPECT_EQ(settle(4, jsSent), COutgoingQueue::Settled::kWritten);  // reserved above it
  EXPECT_EQ(engine::queue::testing::CountRows(m_peer, "SMSNotifications",
                                              "OriginalId=4 AND Id>" + std::to_string(foreign)),
            1);
}

// However many older sent rows there are, a sent outcome deletes them all, and no other row.
TEST_P(QueueTables, ASentOutcomeDeletesEveryOlderSentRow) {
  engine::queue::testing::InsertJobs(m_peer, 1, 1203);
  Execute(m_peer, "UPDATE SMSOutgoing SET Status=2 WHERE Id<=1200 AND Id<>600");
  std::string key;
  ASSERT_EQ(Claim(1, &key), 600);
  ASSERT_EQ(Claim(1), 1201);
  EXPECT_EQ(m_queue.SettleClaimedJob(600, key, jsSent, 1, 6), COutgoingQueue::Settled::kWritten);
  std::vector<OutgoingRow> rows = ReadOutgoing(m_peer);
  ASSERT_EQ(rows.size(), 604u);  // 601 to 1200 stay: newer than 600
  EXPECT_EQ(rows[0], (OutgoingRow{600, jsSent, 1, 0, 6}));
  m_queue.SetJobResult(1201, jsSent, 1, 7);
  EXPECT_EQ((ReadOutgoing(m_peer)),
            (std::vector<OutgoingRow>{
                {1201, jsSent, 1, 0, 7}, {1202, jsPending, 0, 0, 0}, {1203, jsPending, 0, 0, 0}}));
}

// The queue's session settings (MariaDB: read committed; PostgreSQL: no bitmap scans) are made
// on every new connection, by a claim and by an outcome alike.
TEST_P(QueueTables, SessionSettingsHoldOnEveryNewConnection) {
  const char* query = nullptr;
  std::string expected;
  if (GetParam().dialect == platform::db::Dialect::PostgreSQL) {
    query = "SELECT current_setting('enable_bitmapscan') AS Setting";
    expected = "off";
  } else if (GetParam().dialect == platform::db::Dialect::MySQL) {
    query = "SELECT @@SESSION.tx_isolation AS Setting";
    expected = "READ-COMMITTED";
  } else {
    GTEST_SKIP() << "no session settings on " << GetParam().name;
  }
  const auto setting = [&] {
    std::unique_ptr<platform::db::Recordset> rows;
    EXPECT_TRUE(SUCCEEDED(m_dispensor.GetConnection()->Execute(query, {}, nullptr, &rows)));
    return rows && !rows->IsEOF() ? rows->Field("Setting")->ToText().value_or("") : "";
  };
  engine::queue::testing::InsertJobs(m_peer, 1, 2);
  std::string key;
  ASSERT_EQ(Claim(1, &key), 1);
  EXPECT_EQ(setting(), expected);
  m_dispensor.CloseConnection();
  EXPECT_EQ(m_queue.SettleClaimedJob(1, key, jsSent, 1, 11), COutgoingQueue::Settled::kWritten);
  EXPECT_EQ(setting(), expected);
  m_dispensor.CloseConnection();
  ASSERT_EQ(Claim(1), 2);
  EXPECT_EQ(setting(), expected);
}

// An outcome is written only while its row is still under the claim that sent it; an outcome
// whose reply was lost reads back as written.
TEST_P(QueueTables, OutcomesAreWrittenOnlyUnderTheirClaim) {
  using Settled = COutgoingQueue::Settled;
  engine::queue::testing::InsertJobs(m_peer, 1, 4);
  std::string keys[5];
  for (int32_t id = 1; id <= 4; ++id) ASSERT_EQ(Claim(1, &keys[id]), id);
  EXPECT_EQ(m_queue.SettleClaimedJob(1, keys[1], jsSent, 1, 11), Settled::kWritten);
  EXPECT_EQ(m_queue.SettleClaimedJob(1, keys[1], jsSent, 1, 11), Settled::kWritten);  // again
  EXPECT_EQ(m_queue.SettleClaimedJob(2, keys[1], jsSent, 1, 12), Settled::kNotOurs);
  // Put back and claimed by another worker meanwhile.
  Execute(m_peer, "UPDATE SMSOutgoing SET Status=0 WHERE Id=2");
  ASSERT_EQ(Claim(1), 2);
  EXPECT_EQ(m_queue.ReturnClaimedJob(2, keys[2], jsPending, 1), Settled::kNotOurs);
  EXPECT_EQ(m_queue.ReturnClaimedJob(3, keys[3], jsErrNumberInvalid, 5), Settled::kWritten);
  Execute(m_peer, "DELETE FROM SMSOutgoing WHERE Id=4");
  EXPECT_EQ(m_queue.SettleClaimedJob(4, keys[4], jsSent, 1, 14), Settled::kRowGone);
  EXPECT_EQ((ReadOutgoing(m_peer)), (std::vector<OutgoingRow>{{1, jsSent, 1, 0, 11},
                                                              {2, jsProcessing, 0, 0, 0},
                                                              {3, jsErrNumberInvalid, 0, 5, 0}}));
}

// One claim takes up to its limit of the oldest rows for the handset, all under its key, and a
// put-back returns the rows from a given Id on that are still under that key, as they were.
TEST_P(QueueTables, ClaimsSeveralRowsAtOnceAndPutsBackTheRest) {
  engine::queue::testing::InsertJobs(m_peer, 1, 7);
  Execute(m_peer, "UPDATE SMSOutgoing SET Handset=3 WHERE Id=2");
  Execute(m_peer, "UPDATE SMSOutgoing SET RetryCount=2 WHERE Id=5");
  std::string key = "test/1/1";
  std::vector<int32_t> ids;
  for (const COutgoingQueue::Job& job : m_queue.ClaimJobs(1, 4, key)) ids.push_back(job.id);
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 3, 4, 5}));  // job 2 is handset 3's only
  EXPECT_EQ(key, "test/1/1");
  EXPECT_EQ(m_queue.SettleClaimedJob(1, key, jsSent, 1, 11), COutgoingQueue::Settled::kWritten);
  m_queue.PutBack(key, 4);
  m_queue.PutBack(key, 4);  // again: nothing more changes
  EXPECT_EQ((ReadOutgoing(m_peer)), (std::vector<OutgoingRow>{{1, jsSent, 1, 0, 11},
                                                              {2, jsPending, 3, 0, 0},
                                                              {3, jsProcessing, 0, 0, 0},
                                                              {4, jsPending, 0, 0, 0},
                                                              {5, jsPending, 0, 2, 0},
                                                              {6, jsPending, 0, 0, 0},
                                                              {7, jsPending, 0, 0, 0}}));
  // The rows put back are claimed again, oldest first, the limit counting only what is left.
  ids.clear();
  std::string again = "test/1/2";
  for (const COutgoingQueue::Job& job : m_queue.ClaimJobs(1, 8, again)) ids.push_back(job.id);
  EXPECT_EQ(ids, (std::vector<int32_t>{4, 5, 6, 7}));
}

// Workers on connections of their own claim at once, one row or several per claim: every row
// goes to one worker, and each worker gets its rows oldest first.
TEST_P(QueueTables, ConcurrentClaimsTakeEveryRowOnceOldestFirst) {
  constexpr int32_t kRows = 400;
  constexpr int kWorkers = 8;
  for (const int32_t limit : {1, 4}) {
    SCOPED_TRACE("rows per claim: " + std::to_string(limit));
    engine::queue::testing::RecreateQueueTables(m_peer);
    engine::queue::testing::InsertJobs(m_peer, 1, kRows);
    std::vector<std::vector<int32_t>> claimed(kWorkers);
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
      workers.emplace_back([&, w] {
        CDBConnectionDispensor dispensor;
        dispensor.SetConnectionParameters(m_peer.dsn, m_peer.user, m_peer.password);
        COutgoingQueue queue(&dispensor);
        try {
          for (int n = 1;; ++n) {
            std::string key = "w" + std::to_string(w) + "/1/" + std::to_string(n);
            const std::vector<COutgoingQueue::Job> jobs = queue.ClaimJobs(w % 8 + 1, limit, key);
            if (jobs.empty()) break;
            for (const COutgoingQueue::Job& job : jobs) claimed[w].push_back(job.id);
          }
        } catch (...) {
          ++failures;
        }
      });
    }
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(failures, 0);
    std::map<int32_t, int> times;
    for (const auto& ids : claimed) {
      EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
      for (int32_t id : ids) ++times[id];
    }
    EXPECT_EQ(times.size(), static_cast<size_t>(kRows));
    for (const auto& [id, n] : times) EXPECT_EQ(n, 1) << id;
  }
}

// Concurrent inserts that compute the same MAX(Id)+1 take different Ids, and every row is
// stored. (The Id was read, then a new connection opened before the insert: under load the
// collisions outlasted the ten passes and notifications were lost. On kept connections eight
// writers inserting as fast as they can collided ten passes in a row until the writers of one
// process stopped choosing the same Id.)
TEST_P(QueueTables, ConcurrentInsertsAllGetAnId) {
  constexpr int kWriters = 8;
  constexpr int kRowsEach = 200;
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      CDBConnectionDispensor dispensor;
      dispensor.SetConnectionParameters(m_peer.dsn, m_peer.user, m_peer.password);
      CNotificationQueue notifications(&dispensor);
      for (int n = 0; n < kRowsEach; ++n) {
        try {
          notifications.Add(w * 1000 + n, ntMessageSent, "+44", 1, "x", w, 0, "t", jsSent, 0, "",
                            "");
        } catch (const platform::com::ComError& e) {
          ADD_FAILURE() << e.Description();
          ++failures;
        }
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(CNotificationQueue(&m_dispensor).GetQueueSize(), kWriters * kRowsEach);
}

// A queue whose first insert pass is held between its read of MAX(Id) and its choice of the Id,
// for the passes of a writer that is slow to get its read's answer.
template <class Queue>
class HeldAfterItsRead : public Queue {
 public:
  using Queue::Queue;
  std::function<void()> whileHeld;
  int passes = 0;

 protected:
  void AfterIdRead() override {
    if (passes++ == 0) whileHeld();
  }
};

// Without reserved Ids: a pass whose read of MAX(Id) began before another writer of this process
// inserted the Id it read never takes that Id, however long ago the insert was when the pass
// chooses: it would be refused on the primary key and cost a pass of the ten. Outgoing jobs, and
// notifications (whose Ids also stay above this process's recent inserts only for a while).
TEST_P(QueueTables, APassSlowToChooseNeverTakesAnIdInsertedAfterItsReadBegan) {
  const WithoutReservedIds unreserved(m_peer);
  CDBConnectionDispensor otherConnection;
  otherConnection.SetConnectionParameters(m_peer.dsn, m_peer.user, m_peer.password);
  constexpr auto kLongAfter = std::chrono::hours(1);
  {
    COutgoingQueue other(&otherConnection);
    HeldAfterItsRead<COutgoingQueue> slow(&m_dispensor);
    slow.whileHeld = [&] {
      EXPECT_EQ(other.AddJob("07700900001", 1, "first", 0), 1);
      CJobQueue::MoveClockForTests(kLongAfter);
    };
    EXPECT_EQ(slow.AddJob("07700900002", 1, "read before the first", 0), 2);
    EXPECT_EQ(slow.passes, 1) << "the pass took the Id inserted after its read began";
  }
  {
    CNotificationQueue other(&otherConnection);
    HeldAfterItsRead<CNotificationQueue> slow(&m_dispensor);
    slow.whileHeld = [&] {
      EXPECT_EQ(other.Add(1, ntMessageSent, "+44", 1, "x", 1, 0, "t", jsSent, 0, "", ""), 1);
      CJobQueue::MoveClockForTests(kLongAfter);
    };
    EXPECT_EQ(slow.Add(2, ntMessageSent, "+44", 1, "x", 1, 0, "t", jsSent, 0, "", ""), 2);
    EXPECT_EQ(slow.passes, 1) << "the pass took the Id inserted after its read began";
  }
}

// Without reserved Ids, while only this process inserts notifications, the next Id is the one
// after its last insert, known without reading MAX(Id); once another writer is met there (its row
// refuses the Id), the inserts read MAX(Id) again and go on after that writer's rows.
TEST_P(QueueTables, NotificationIdsAreReadOnlyOnceAnotherWriterIsMet) {
  const WithoutReservedIds unreserved(m_peer);
  HeldAfterItsRead<CNotificationQueue> notifications(&m_dispensor);
  notifications.whileHeld = [] {};
  const auto add = [&](int32_t originalId) {
    return notifications.Add(originalId, ntMessageSent, "+44", 1, "x", 1, 0, "t", jsSent, 0, "",
                             "");
  };
  EXPECT_EQ(add(1), 1);
  EXPECT_EQ(notifications.passes, 1);  // nothing known yet: read
  EXPECT_EQ(add(2), 2);
  EXPECT_EQ(add(3), 3);
  EXPECT_EQ(notifications.passes, 1) << "MAX(Id) read while only this process inserts";
  // Another server's notifications.
  for (int32_t id : {4, 5}) {
    Execute(m_peer,
            "INSERT INTO SMSNotifications (Id, OriginalId, Type, PhoneNumber, MsgType, Data, "
            "Handset, ErrorCode, TmStamp, JobStatus, SourceType, SourceId, SourceName) VALUES (" +
                std::to_string(id) + ", 9, 1, '+44', 1, 'y', 1, 0, 't', 1, 0, ' ', ' ')");
  }
  EXPECT_EQ(add(6), 6);  // refused at 4, then read
  EXPECT_EQ(add(7), 7);
  EXPECT_EQ(notifications.passes, 3) << "MAX(Id) not read again after another writer was met";
}

// The same while an application takes the notifications as fast as it can, each one read and
// deleted by its Id as the client library does: every row is stored, and each is taken once.
TEST_P(QueueTables, ConcurrentInsertsUnderAnApplicationDeletingAllGetAnId) {
  constexpr int kWriters = 8;
  constexpr int kRowsEach = 40;
  std::atomic<int> failures{0};
  std::atomic<int> writing{kWriters};
  std::atomic<int> taken{0};
  std::thread application([&] {
    CDBConnectionDispensor dispensor;
    dispensor.SetConnectionParameters(m_peer.dsn, m_peer.user, m_peer.password);
    NotificationTaker application(&dispensor);
    try {
      while (writing > 0) taken += application.TakeOldest() != 0 ? 1 : 0;
      while (application.TakeOldest() != 0) ++taken;
    } catch (const platform::com::ComError& e) {
      ADD_FAILURE() << "application: " << e.Description();
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      CDBConnectionDispensor dispensor;
      dispensor.SetConnectionParameters(m_peer.dsn, m_peer.user, m_peer.password);
      CNotificationQueue notifications(&dispensor);
      for (int n = 0; n < kRowsEach; ++n) {
        try {
          notifications.Add((w + 1) * 1000 + n, ntMessageSent, "+44", 1, "x", w, 0, "t", jsSent, 0,
                            "", "");
        } catch (const platform::com::ComError& e) {
          ADD_FAILURE() << e.Description();
          ++failures;
        }
      }
      --writing;
    });
  }
  for (auto& writer : writers) writer.join();
  application.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(taken + CNotificationQueue(&m_dispensor).GetQueueSize(), kWriters * kRowsEach);
}

// Applications own SMSNotifications and SMSIncoming and empty them as they take the rows, by
// every row, by the Ids they read or by OriginalId, in their own sessions (the database's
// default isolation, one statement a transaction), while the workers insert on their kept
// connections: no application's DELETE fails, and every row is either taken or still there.
// (MariaDB: the applications' deletes failed with "Deadlock found when trying to get lock".)
TEST_P(QueueTables, ApplicationsDeletingWhileWorkersInsertNeverDeadlock) {
  using engine::queue::testing::DeletingApplication;
  constexpr int kWriters = 8;
  constexpr int kRowsEach = 150;
  std::atomic<int> inserted{0};
  std::vector<std::unique_ptr<DeletingApplication>> applications;
  for (const DeletingApplication::Form form :
       {DeletingApplication::Form::kEveryRow, DeletingApplication::Form::kIdsRead,
        DeletingApplication::Form::kByOriginalId, DeletingApplication::Form::kEveryRow}) {
    applications.push_back(std::make_unique<DeletingApplication>(m_peer, form, true));
  }
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      CDBConnectionDispensor dispensor;
      dispensor.SetConnectionParameters(m_peer.dsn, m_peer.user, m_peer.password);
      dispensor.KeepStatementsPrepared(true);
      CNotificationQueue notifications(&dispensor);
      CIncomingQueue incoming(&dispensor);
      for (int n = 0; n < kRowsEach; ++n) {
        try {
          notifications.Add((w + 1) * 1000 + n, ntMessageSent, "+44", 1, "x", w, 0, "t", jsSent, 0,
                            "", "");
          ++inserted;
          if (n % 3 == 0) {
            incoming.Add("+44", 1, "x", w, "t", 0, "", "");
            ++inserted;
          }
        } catch (const platform::com::ComError& e) {
          ADD_FAILURE() << "worker: " << e.Description();
        }
      }
    });
  }
  for (auto& writer : writers) writer.join();
  int32_t deleted = 0;
  std::string failures;
  for (auto& application : applications) deleted += application->Finish(failures);
  EXPECT_EQ(failures, "");
  EXPECT_EQ(deleted + CNotificationQueue(&m_dispensor).GetQueueSize() +
                CIncomingQueue(&m_dispensor).GetQueueSize(),
            inserted.load());
}

// A worker's notifications go in on its kept connection, one connection for many inserts (a new
// one per insert cost the database a fork, a login and the driver's setup each time); when that
// connection is lost, the next insert opens another and stores its row once.
TEST_P(QueueTables, NotificationsKeepTheirConnectionAndRecoverALostOne) {
  CDBConnectionDispensor dispensor;
  dispensor.SetConnectionParameters(m_peer.dsn, m_peer.user, m_peer.password);
  dispensor.KeepStatementsPrepared(true);
  CNotificationQueue notifications(&dispensor);
  constexpr int kRows = 20;
  for (int n = 1; n <= kRows; ++n) {
    EXPECT_EQ(notifications.Add(n, ntMessageSent, "+44", 1, "x", 1, 0, "", jsSent, 0, "", ""), n);
  }
  EXPECT_EQ(dispensor.Openings(), 1u);

  const platform::db::Dialect dialect = GetParam().dialect;
  if (dialect == platform::db::Dialect::SQLite) return;  // no session to end
  const bool postgresql = dialect == platform::db::Dialect::PostgreSQL;
  RecordsetPtr rows;
  int32_t affected = 0;
  notifications.ExecuteSQLOnce(
      rows, postgresql ? "SELECT pg_backend_pid() AS S" : "SELECT CONNECTION_ID() AS S", {},
      affected, CDatabaseQueryExecuter::kQuery, -1, {});
  const std::string session = std::to_string(GetFieldLong(rows, "S"));
  rows.reset();
  Execute(m_peer, postgresql ? "SELECT pg_terminate_backend(" + session + ")"
                             : "KILL CONNECTION " + session);
  // Gone before the next insert (a session ended while that runs costs a check's connection).
  ASSERT_TRUE(tools::testtransport::WaitUntil([&] {
    return engine::queue::testing::CountRows(
               m_peer, postgresql ? "pg_stat_activity" : "information_schema.PROCESSLIST",
               (postgresql ? "pid=" : "ID=") + session) == 0;
  }));
  // Above every Id given before (the rest of a block reserved on the lost session is dropped).
  EXPECT_GT(notifications.Add(99, ntMessageSent, "+44", 1, "x", 1, 0, "", jsSent, 0, "", ""),
            kRows);
  // The insert of the known next Id meets the lost session: a connection to check that it took
  // no effect, and one for the next pass.
  EXPECT_EQ(dispensor.Openings(), 3u);
  EXPECT_EQ(notifications.GetQueueSize(), kRows + 1);
}

// Report matching reads the servers' index SMSOutgoingMessageRef, on a table whose statistics
// were never gathered, among rows of every status.
TEST_P(QueueTables, ReportMatchingReadsTheIndexWithoutStatistics) {
  engine::queue::testing::InsertJobs(m_peer, 1, 3000);
  Execute(m_peer,
          "UPDATE SMSOutgoing SET Status=9, Handset=1+Id%8, MessageRef=Id%256 WHERE Id<=2000");
  Execute(m_peer, "UPDATE SMSOutgoing SET Status=10 WHERE Id<=1000");
  Execute(m_peer,
          "INSERT INTO SMSOutgoingClaims (Id, ClaimedBy) SELECT Id, 'aaaaaaaaaaaa.00000001/3/1' "
          "FROM SMSOutgoing WHERE Status=9");
  // The look-up as FindJobByMessageRef runs it, claim records read by their primary key.
  platform::db::Params params;
  const std::string find =
      COutgoingQueue::SentAndWaitingForReport(true, 3, 42, kThisServer, params) + " LIMIT 1";
  const platform::db::Dialect dialect = GetParam().dialect;
  const std::string explain =
      (dialect == platform::db::Dialect::SQLite ? "EXPLAIN QUERY PLAN " : "EXPLAIN ") + find;
  RecordsetPtr rows;
  int32_t affected = 0;
  m_queue.ExecuteSQL(rows, explain, params, affected, CDatabaseQueryExecuter::kQuery, -1, 1);
  std::string plan;
  for (; rows && !rows->IsEOF(); rows->MoveNext()) {
    for (const std::string& field : rows->FieldNames()) {
      plan += GetFieldStringNullSafe(rows, field) + " ";
    }
    plan += "\n";
  }
  std::string lower = plan;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(lower.find("smsoutgoingmessageref"), std::string::npos) << plan;
  EXPECT_EQ(lower.find("seq scan"), std::string::npos) << plan;          // PostgreSQL
  EXPECT_EQ(lower.find(" all "), std::string::npos) << plan;             // MariaDB's full scan
  EXPECT_EQ(lower.find("scan smsoutgoing"), std::string::npos) << plan;  // SQLite
  // 1834 is the newest waiting job of handset 3 (1 + 1834 % 8) with reference 42 (1834 % 256).
  EXPECT_EQ(m_queue.FindJobByMessageRef(3, 42, kThisServer), 1834);
}

TEST_P(QueueTables, StoresTextsUnchanged) {
  struct Text {
    const char* stored;
    const char* read;
  };
  const Text kTexts[] = {{"it's \"quoted\"", "it's \"quoted\""},
                         {"a \\' b \\", "a \\' b \\"},
                         {"Grüße, Ελλάδα, 日本, 😀", "Grüße, Ελλάδα, 日本, 😀"},
                         {"", " "}};  // an empty text is stored as one blank
  CIncomingQueue incoming(&m_dispensor);
  CNotificationQueue notifications(&m_dispensor);
  for (const Text& text : kTexts) {
    const int32_t id = m_queue.AddJob(text.stored, 1, text.stored, 0);
    std::string phone, data;
    int32_t type = 0, handset = 0;
    COutgoingQueue::Source source;
    m_queue.GetJob(id, phone, type, data, handset, source);
    EXPECT_EQ(data, text.read);
    EXPECT_EQ(phone, text.read);

    const int32_t in =
        incoming.Add(text.stored, 2, text.stored, 4, text.stored, 1, text.stored, text.stored);
    const int32_t note = notifications.Add(id, ntMessageSent, text.stored, 1, text.stored, 4, 0,
                                           text.stored, jsSent, 1, text.stored, text.stored);
    RecordsetPtr rows;
    int32_t affected = 0;
    incoming.ExecuteSQL(rows, "SELECT * FROM SMSIncoming WHERE Id=?", {in}, affected,
                        CDatabaseQueryExecuter::kQuery, -1, 1);
    for (const char* field : {"PhoneNumber", "Data", "DestId", "DestName"}) {
      EXPECT_EQ(GetFieldString(rows, field), text.read) << field;
    }
    EXPECT_EQ(GetFieldString(rows, "TmStamp"), text.stored);  // an empty time stamp stays empty
    notifications.ExecuteSQL(rows, "SELECT * FROM SMSNotifications WHERE Id=?", {note}, affected,
                             CDatabaseQueryExecuter::kQuery, -1, 1);
    for (const char* field : {"PhoneNumber", "Data", "TmStamp", "SourceId", "SourceName"}) {
      EXPECT_EQ(GetFieldString(rows, field), text.read) << field;
    }
    EXPECT_EQ(GetFieldLong(rows, "OriginalId"), id);
  }
  EXPECT_EQ(incoming.GetQueueSize(), 4);
  incoming.Purge();
  EXPECT_EQ(incoming.GetQueueSize(), 0);
}

INSTANTIATE_TEST_SUITE_P(Peers, QueueTables, ::testing::ValuesIn(kPeers),
                         [](const auto& i) { return std::string(i.param.name); });
INSTANTIATE_TEST_SUITE_P(NonStrict, QueueTables,
                         ::testing::Values(platform::db::testing::kMariaDBNonStrict),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
