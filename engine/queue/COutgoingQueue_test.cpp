// The queue tables on the three database peers: claims, outcomes, purges, stranded rows and
// texts that must come back unchanged.

#include "engine/queue/COutgoingQueue.h"

#include <gtest/gtest.h>

#include "engine/queue/CIncomingQueue.h"
#include "engine/queue/CNotificationQueue.h"
#include "engine/queue/testing/QueueTables.h"
#include "foundation/db/DBFields.h"
#include "foundation/errors/CDatabase_com_error.h"

namespace {

using engine::queue::testing::Execute;
using engine::queue::testing::OutgoingRow;
using engine::queue::testing::ReadOutgoing;
using platform::db::testing::kPeers;
using platform::db::testing::Peer;

class QueueTables : public ::testing::TestWithParam<Peer> {
 protected:
  void SetUp() override {
    m_peer = platform::db::testing::PeerCredentials(GetParam());
    engine::queue::testing::RecreateQueueTables(m_peer);
    m_dispensor.SetConnectionParameters(m_peer.dsn, m_peer.user, m_peer.password);
  }
  // Claims the next job for the handset; its Id, or -1.
  int32_t Claim(int32_t handset) {
    int32_t id = 0, type = 0, retry = 0;
    std::string phone, data;
    COutgoingQueue::Source source;
    m_queue.GetNextJob(id, phone, type, data, retry, handset, source);
    return id;
  }

  platform::db::testing::Credentials m_peer;
  CDBConnectionDispensor m_dispensor;
  COutgoingQueue m_queue{&m_dispensor};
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

TEST_P(QueueTables, SettlesRetriesPurgesAndDeletesOlderSentRows) {
  engine::queue::testing::InsertJobs(m_peer, 1, 6);
  for (int32_t id = 1; id <= 5; ++id) ASSERT_EQ(Claim(1), id);
  m_queue.SetJobResult(1, jsSent, 1, 11);
  m_queue.SetJobStatus(2, jsPending, 1);           // back for another attempt
  m_queue.SetJobStatus(2, jsErrNumberInvalid, 4);  // no longer in processing: left alone
  m_queue.SetJobResult(3, jsSentNotConfirmed, 2, 33);
  m_queue.SetJobResult(4, jsSent, 2, 44);  // deletes sent job 1, keeps itself
  EXPECT_EQ(m_queue.FindJobByMessageRef(2, 33), 3);
  EXPECT_EQ(m_queue.FindJobByMessageRef(1, 33), -1);
  EXPECT_EQ(m_queue.FindJobByMessageRef(2, 44), -1);  // only jobs waiting for a report
  EXPECT_EQ((ReadOutgoing(m_peer)),
            (std::vector<OutgoingRow>{{2, jsPending, 0, 1, 0},
                                      {3, jsSentNotConfirmed, 2, 0, 33},
                                      {4, jsSent, 2, 0, 44},
                                      {5, jsProcessing, 0, 0, 0},
                                      {6, jsPending, 0, 0, 0}}));
  EXPECT_EQ(m_queue.GetPendingCount(), 2);
  EXPECT_THROW(m_queue.SetJobResult(1, jsSent, 1, 1), CDatabase_com_error);  // row is gone
  // A reference used again (they repeat after 256 messages) finds the newest waiting job.
  m_queue.SetJobResult(5, jsSentNotConfirmed, 2, 33);
  EXPECT_EQ(m_queue.FindJobByMessageRef(2, 33), 5);
  m_queue.SetJobResult(5, jsProcessing, 0, 0);

  m_queue.Purge();  // the job in processing survives
  EXPECT_EQ(ReadOutgoing(m_peer), (std::vector<OutgoingRow>{{5, jsProcessing, 0, 0, 0}}));
}

TEST_P(QueueTables, ReleasesOnlyRowsClaimedLongerThanTheLimit) {
  engine::queue::testing::InsertJobs(m_peer, 1, 3);
  ASSERT_EQ(Claim(1), 1);
  ASSERT_EQ(Claim(1), 2);
  Execute(m_peer, "UPDATE SMSOutgoing SET ClaimedAt=ClaimedAt-700 WHERE Id=1");
  // A claimed row without a claim time (written by other software) gets one and waits.
  Execute(m_peer, "UPDATE SMSOutgoing SET Status=1, ClaimedAt=NULL WHERE Id=3");
  EXPECT_EQ(m_queue.ReleaseStrandedJobs(600), std::vector<int32_t>{1});
  EXPECT_EQ(m_queue.ReleaseStrandedJobs(600), std::vector<int32_t>{});
  EXPECT_EQ((ReadOutgoing(m_peer)), (std::vector<OutgoingRow>{{1, jsPending, 0, 1, 0},
                                                               {2, jsProcessing, 0, 0, 0},
                                                               {3, jsProcessing, 0, 0, 0}}));
  RecordsetPtr rows;
  int32_t affected = 0;
  m_queue.ExecuteSQL(rows, "SELECT COUNT(*) AS N FROM SMSOutgoing WHERE ClaimedAt IS NULL", {},
                     affected, CDatabaseQueryExecuter::kQuery, -1, 1);
  EXPECT_EQ(GetFieldLong(rows, "N"), 1);  // only the released row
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

    const int32_t in = incoming.Add(text.stored, 2, text.stored, 4, text.stored, 1, text.stored,
                                    text.stored);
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

}  // namespace
