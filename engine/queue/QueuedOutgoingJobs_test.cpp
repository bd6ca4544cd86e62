// A handset worker's queued road on the database peers: an outcome that cannot be written is
// kept and written before new work, and a stranded row comes back with a warning.

#include "engine/queue/QueuedOutgoingJobs.h"

#include <gtest/gtest.h>

#include "engine/queue/testing/QueueTables.h"
#include "foundation/errors/CDatabase_com_error.h"
#include "platform/eventlog/testing/EventLogCapture.h"

namespace {

using engine::queue::testing::OutgoingRow;
using engine::queue::testing::ReadOutgoing;
using platform::db::testing::kPeers;
using platform::db::testing::Peer;

class QueuedJobs : public ::testing::TestWithParam<Peer> {
 protected:
  void SetUp() override {
    m_peer = platform::db::testing::PeerCredentials(GetParam());
    engine::queue::testing::RecreateQueueTables(m_peer);
    engine::queue::testing::InsertJobs(m_peer, 1, 3);
  }
  void UsePeer(QueuedOutgoingJobs& jobs) { jobs.UseDataSource(m_peer.dsn, m_peer.user, m_peer.password); }
  static int32_t Take(QueuedOutgoingJobs& jobs, int32_t* retryCount = nullptr) {
    int32_t id = 0, type = 0, retry = 0;
    std::string phone, data;
    COutgoingQueue::Source source;
    jobs.TakeNextJob(id, phone, type, data, retry, source);
    if (retryCount) *retryCount = retry;
    return id;
  }
  platform::db::testing::Credentials m_peer;
};

TEST_P(QueuedJobs, WritesASentOutcomeAgainBeforeTakingNewWork) {
  QueuedOutgoingJobs jobs(2, 600);
  UsePeer(jobs);
  ASSERT_EQ(Take(jobs), 1);
  jobs.UseDataSource("VelumoNoSuchSource", m_peer.user, m_peer.password);  // the database is gone
  EXPECT_THROW(jobs.RecordJobStatus(1, jsSent, 7), CDatabase_com_error);
  EXPECT_TRUE(jobs.HasUnwrittenOutcomes());
  EXPECT_THROW(Take(jobs), CDatabase_com_error);  // no new work meanwhile
  UsePeer(jobs);
  EXPECT_EQ(Take(jobs), 2);
  EXPECT_FALSE(jobs.HasUnwrittenOutcomes());
  EXPECT_EQ((ReadOutgoing(m_peer)), (std::vector<OutgoingRow>{{1, jsSent, 2, 0, 7},
                                                               {2, jsProcessing, 0, 0, 0},
                                                               {3, jsPending, 0, 0, 0}}));
}

TEST_P(QueuedJobs, PutsAStrandedRowBackWithAWarningNamingIt) {
  QueuedOutgoingJobs died(1, 600);
  UsePeer(died);
  ASSERT_EQ(Take(died), 1);
  engine::queue::testing::Execute(m_peer, "UPDATE SMSOutgoing SET ClaimedAt=ClaimedAt-601");

  platform::eventlog::testing::EventLogCapture log;
  QueuedOutgoingJobs next(1, 600);
  UsePeer(next);
  int32_t retry = 0;
  EXPECT_EQ(Take(next, &retry), 1);
  EXPECT_EQ(retry, 1);
  auto record = log.Next();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->severity, 4);
  EXPECT_NE(record->text.find("Job 1 of SMSOutgoing was claimed for more than 600 seconds"),
            std::string::npos)
      << record->text;
}

INSTANTIATE_TEST_SUITE_P(Peers, QueuedJobs, ::testing::ValuesIn(kPeers),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
