// The take's look against the moments that race it, held still by the test: a row deleted by the
// reader that holds it while another reader's look runs, and a look that fails after it took its
// lock. PostgreSQL and MariaDB.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "client/TakenRow.h"
#include "client/test/TakesFixture.h"
#include "foundation/errors/CDatabase_com_error.h"
#include "tools/testing/ProgressWait.h"

namespace {

using client_testing::Takes;
using platform::db::Dialect;

// A reader of Id and Data, taking under `condition`; `meanwhile` runs inside the handler.
class DataReader {
 public:
  bool Take(
      CDatabaseQueryExecuter& executer, const std::string& condition,
      std::map<std::string, int>& handled, const std::function<void()>& meanwhile = [] {}) {
    std::string data;
    return m_taker.Take(
        executer, condition, {}, condition,
        [&](const RecordsetPtr& rows) {
          data = GetFieldStringNullSafe(rows, "Data");
          return TakenRow{GetFieldLong(rows, "Id"), {{"Data", data}}};
        },
        [&] {
          ++handled[data];
          meanwhile();
        });
  }
  void LetGo(CDatabaseQueryExecuter& executer) { m_taker.LetGo(executer); }

 private:
  RowTaker m_taker{"SMSIncoming", {"Id", "Data"}};
};

class TakeRaces : public Takes {
 protected:
  void SetUp() override {
    Takes::SetUp();
    if (IsSQLite()) GTEST_SKIP() << "SQLite's rows are locked in a file (client_rowlocks_test)";
  }
  // A condition that holds, and that waits in the look of the row 1 while the test holds the
  // gate (a lock of the test's own session).
  std::string GatedCondition() const {
    return IsPostgreSQL()
               ? "(Id<>1 OR (SELECT 1 FROM pg_advisory_xact_lock_shared(77077)) = 1)"
               : "(Id<>1 OR GET_LOCK('velumo.test.gate', 60) + RELEASE_LOCK('velumo.test.gate') "
                 "= 2)";
  }
  void Gate(CDBConnectionDispensor& session, bool hold) {
    RecordsetPtr rows;
    int32_t affected = 0;
    const std::string sql = IsPostgreSQL() ? (hold ? "SELECT pg_advisory_lock(77077)"
                                                   : "SELECT pg_advisory_unlock(77077)")
                                           : (hold ? "SELECT GET_LOCK('velumo.test.gate', 0)"
                                                   : "SELECT RELEASE_LOCK('velumo.test.gate')");
    CDatabaseQueryExecuter(&session).ExecuteSQLOnce(rows, sql + " AS G", {}, affected,
                                                    CDatabaseQueryExecuter::kQuery, -1, {});
  }
  // Whether a session waits for the gate.
  bool WaitsAtTheGate() {
    return IsPostgreSQL() ? engine::queue::testing::CountRows(
                                m_peer, "pg_locks", "locktype='advisory' AND NOT granted") > 0
                          : engine::queue::testing::CountRows(
                                m_peer, "information_schema.PROCESSLIST", "STATE='User lock'") > 0;
  }
  // Whether the DELETE of a take has run for a while (waits for a row lock).
  bool DeleteWaits() {
    return !IsPostgreSQL() && engine::queue::testing::CountRows(
                                  m_peer, "information_schema.PROCESSLIST",
                                  "INFO LIKE 'DELETE FROM SMSIncoming%' AND TIME_MS > 300") > 0;
  }
};

// A reader's look that began before the row's holder deleted it and let go of its lock, and
// reaches the row after, does not take it: the row is read as it is after the lock (PostgreSQL),
// or read under a row lock of the look, which the holder's DELETE waits for (MariaDB's FOR
// UPDATE SKIP LOCKED). The row is handled once. (Without the row lock MariaDB's look read the row
// from its snapshot and took it again.)
TEST_P(TakeRaces, ARowDeletedByItsHolderDuringALookIsNotTakenAgain) {
  AddIncoming("r1", 0);
  const auto gate = Reader();
  Gate(*gate, true);
  std::map<std::string, int> byHolder, byLook;
  std::atomic<bool> inHandler{false}, handlerReturns{false}, holderDone{false};
  std::thread holder([&] {
    const auto session = Reader();
    CDatabaseQueryExecuter executer(session.get());
    DataReader reader;
    reader.Take(executer, "", byHolder, [&] {
      inHandler = true;
      while (!handlerReturns) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    reader.LetGo(executer);  // the row's lock, after its DELETE
    holderDone = true;
  });
  ASSERT_TRUE(tools::testing::WaitForProgress([&] { return inHandler.load(); }));
  auto look = std::async(std::launch::async, [&] {
    const auto session = Reader();
    CDatabaseQueryExecuter executer(session.get());
    DataReader reader;
    return reader.Take(executer, GatedCondition(), byLook);
  });
  EXPECT_TRUE(tools::testing::WaitForProgress([&] { return WaitsAtTheGate(); }));
  handlerReturns = true;
  // The holder deletes the row and lets go of it, or its DELETE waits for the look's row lock.
  EXPECT_TRUE(tools::testing::WaitForProgress([&] { return holderDone || DeleteWaits(); }));
  Gate(*gate, false);
  EXPECT_FALSE(look.get());
  holder.join();
  EXPECT_EQ(byHolder, (std::map<std::string, int>{{"r1", 1}}));
  EXPECT_EQ(byLook, (std::map<std::string, int>{}));
  EXPECT_EQ(Count("SMSIncoming"), 0);
}

// A look that fails after it took its row's lock (its reply lost, the statement cut off) is made
// again on a new connection: the session that may hold a lock it does not know of is closed.
// The row is taken and handled once, and no lock is left once the reader ends. (On the same
// session PostgreSQL's look took the row's lock a second time, and one of the two outlived the
// reader; MariaDB's passed the row over as another's.)
TEST_P(TakeRaces, ALookThatFailedIsMadeAgainOnANewConnection) {
  AddIncoming("a", 0);
  AddIncoming("b", 0);
  const auto session = Reader();
  const uint64_t opened = (session->GetConnection(), session->Openings());
  // The look is the take's first statement run through the executer (MariaDB: after the read of
  // the database's name).
  const int look = IsPostgreSQL() ? 1 : 2;
  int statements = 0;
  CDatabaseQueryExecuter executer(session.get(), [&](int) {
    if (++statements == look) {
      throw CDatabase_com_error(platform::com::ComError(E_FAIL, "the look's reply was lost"));
    }
  });
  std::map<std::string, int> handled;
  {
    DataReader reader;
    EXPECT_TRUE(reader.Take(executer, "", handled));
    EXPECT_GT(session->Openings(), opened);
    reader.LetGo(executer);
  }
  EXPECT_EQ(handled, (std::map<std::string, int>{{"a", 1}}));
  EXPECT_EQ(HeldIds(2), std::set<int32_t>{});
}

const auto kName = [](const auto& i) { return std::string(i.param.name); };
INSTANTIATE_TEST_SUITE_P(Peers, TakeRaces, ::testing::ValuesIn(platform::db::testing::kPeers),
                         kName);

}  // namespace
