// Takes through a connection pooler (PgBouncer, peers of the test's own): in session mode each
// reader keeps one session and each row is handled once; in transaction and statement mode the
// pooler hands one session to several clients, and takes are refused, said once in the event
// log, with no row handled twice and none held back (no lock is left on the pooler's sessions).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/CClientIncomingQueue.h"
#include "client/TakenRowLocks.h"
#include "engine/queue/CIncomingQueue.h"
#include "engine/queue/testing/QueueTables.h"
#include "foundation/db/DBFields.h"
#include "platform/com/ComError.h"
#include "platform/eventlog/testing/EventLogCapture.h"
#include "tools/testing/ProgressWait.h"

namespace {

using platform::db::Dialect;
using platform::db::testing::Credentials;
using platform::db::testing::Peer;
using platform::eventlog::testing::EventLogCapture;
using platform::eventlog::testing::TextsHolding;

constexpr Peer kDirect = platform::db::testing::kPeers[1];
constexpr Peer kSessionMode = {"Session", "VELUMO_DSN_PGBOUNCER_SESSION", Dialect::PostgreSQL};
constexpr Peer kTransactionMode = {"Transaction", "VELUMO_DSN_PGBOUNCER_TRANSACTION",
                                   Dialect::PostgreSQL};
constexpr Peer kStatementMode = {"Statement", "VELUMO_DSN_PGBOUNCER_STATEMENT",
                                 Dialect::PostgreSQL};
constexpr int kRows = 40;

class Pooler : public ::testing::TestWithParam<Peer> {
 protected:
  void SetUp() override {
    m_direct = platform::db::testing::PeerCredentials(kDirect);
    m_pooled = platform::db::testing::PeerCredentials(GetParam());
    // The pooler's sessions, marked by earlier readers (a pooler in transaction mode keeps a
    // session's settings for the next client), are ended: it opens new ones.
    const auto others = [&] {
      return engine::queue::testing::CountRows(
          m_direct, "pg_stat_activity",
          "usename=current_user AND pid<>pg_backend_pid() AND backend_type='client backend'");
    };
    engine::queue::testing::Execute(
        m_direct,
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename=current_user AND "
        "pid<>pg_backend_pid() AND backend_type='client backend'");
    ASSERT_TRUE(tools::testing::WaitForProgress([&] { return others() == 0; }));
    engine::queue::testing::RecreateQueueTables(m_direct);
    CDBConnectionDispensor writer;
    writer.SetConnectionParameters(m_direct.dsn, m_direct.user, m_direct.password);
    for (int n = 1; n <= kRows; ++n) {
      CIncomingQueue(&writer).Add("+4477", mtTextMessage, "r" + std::to_string(n), 0, "t", 0, "",
                                  "");
    }
  }
  // A reader's connection, its statements kept prepared as the client library keeps them
  // (`kept`), or each prepared where it runs.
  std::unique_ptr<CDBConnectionDispensor> Reader(const Credentials& peer, bool kept = true) {
    auto dispensor = std::make_unique<CDBConnectionDispensor>();
    dispensor->SetConnectionParameters(peer.dsn, peer.user, peer.password);
    dispensor->KeepStatementsPrepared(kept);
    return dispensor;
  }
  // Readers on the pooler side by side, each taking until nothing is left or it fails; the
  // rows they handled and the failures they met.
  void ReadTogether(int readers, bool kept = true) {
    std::vector<std::thread> threads;
    for (int r = 0; r < readers; ++r) {
      threads.emplace_back([&] {
        const auto reader = Reader(m_pooled, kept);
        CClientIncomingQueue queue(reader.get());
        try {
          while (queue.GetNextMessage(0, [&](const auto& row) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::lock_guard guard(m_lock);
            ++m_handled[row.data];
          })) {
          }
        } catch (const platform::com::ComError& e) {
          std::lock_guard guard(m_lock);
          m_failures.push_back(e.Description());
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  // The advisory locks that sessions of the server hold.
  int32_t AdvisoryLocks() {
    return engine::queue::testing::CountRows(m_direct, "pg_locks", "locktype='advisory'");
  }
  std::string Refusal() const { return TakenRowLocks::RefusalText(m_pooled.dsn, "SMSIncoming"); }

  Credentials m_direct, m_pooled;
  std::mutex m_lock;
  std::map<std::string, int> m_handled;  // under m_lock
  std::vector<std::string> m_failures;   // under m_lock
};

class SessionMode : public Pooler {};

// Two readers through a pooler in session mode: each row handled once, none left, nothing
// refused, no lock said lost.
TEST_P(SessionMode, HandsEachRowOnce) {
  EventLogCapture log;
  ReadTogether(2);
  EXPECT_EQ(m_failures, std::vector<std::string>{});
  EXPECT_EQ(m_handled.size(), static_cast<size_t>(kRows));
  for (const auto& [data, times] : m_handled) EXPECT_EQ(times, 1) << data;
  EXPECT_EQ(engine::queue::testing::CountRows(m_direct, "SMSIncoming"), 0);
  EXPECT_EQ(TextsHolding(log.Drain(), {"SMSIncoming"}), std::vector<std::string>{});
}

class SharingModes : public Pooler {};

// A reader that connects while another's session is idle is given that session, and is refused
// with the words that name the mode to use; the event log says it once. (Readers behind
// PgBouncer in transaction mode handled 8-48 of 60 rows twice, and nothing refused them.)
TEST_P(SharingModes, AReaderGivenAnotherReadersSessionIsRefused) {
  EventLogCapture log;
  const auto handle = [&](const auto& row) { ++m_handled[row.data]; };
  // Alone, a reader is given one session: its takes meet it.
  const auto first = Reader(m_pooled);
  EXPECT_TRUE(CClientIncomingQueue(first.get()).GetNextMessage(0, handle));
  try {
    const auto second = Reader(m_pooled);
    CClientIncomingQueue(second.get()).GetNextMessage(0, handle);
    ADD_FAILURE() << "a reader took a row on another reader's session";
  } catch (const platform::com::ComError& e) {
    EXPECT_EQ(e.Description(), Refusal());
  }
  EXPECT_EQ(m_handled.size(), 1u);
  EXPECT_EQ(TextsHolding(log.Drain(), {Refusal()}).size(), 1u);
}

// Readers side by side through a pooler that hands one session to several clients: a take
// either handles its row once or is refused; no lock is left on the pooler's sessions, and a
// reader connected directly takes every row left: each row handled once in all. (The pooler's
// sessions kept 12-34 locks after a drain, and the rows they held could be taken by no reader
// until it stopped.)
TEST_P(SharingModes, ReadersSideBySideLeaveNothingHeld) {
  EventLogCapture log;
  // Statements prepared where they run: a pooler gives them to any session, as a reader's
  // statements that the pooler prepares for it (PgBouncer 1.21 on) or that a driver does not keep.
  ReadTogether(4, false);
  for (const std::string& failure : m_failures) EXPECT_EQ(failure, Refusal());
  for (const auto& [data, times] : m_handled) EXPECT_EQ(times, 1) << data;
  ASSERT_TRUE(tools::testing::WaitForProgress([&] { return AdvisoryLocks() == 0; }))
      << AdvisoryLocks() << " locks held";
  const auto direct = Reader(m_direct);
  CClientIncomingQueue queue(direct.get());
  while (queue.GetNextMessage(0, [&](const auto& row) { ++m_handled[row.data]; })) {
  }
  EXPECT_EQ(m_handled.size(), static_cast<size_t>(kRows));
  for (const auto& [data, times] : m_handled) EXPECT_EQ(times, 1) << data;
  EXPECT_EQ(engine::queue::testing::CountRows(m_direct, "SMSIncoming"), 0);
  EXPECT_LE(TextsHolding(log.Drain(), {Refusal()}).size(), 1u);
}

const auto kName = [](const auto& i) { return std::string(i.param.name); };
INSTANTIATE_TEST_SUITE_P(PgBouncer, SessionMode, ::testing::Values(kSessionMode), kName);
INSTANTIATE_TEST_SUITE_P(PgBouncer, SharingModes,
                         ::testing::Values(kTransactionMode, kStatementMode), kName);

}  // namespace
