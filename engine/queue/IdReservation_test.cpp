// The Ids of new rows of the queue tables, reserved in the servers' table SMSQueueIds: never given
// again once their rows are gone, above the rows of writers that do not reserve, and chosen by
// MAX(Id)+1 (said once) where the database keeps no reservations.

#include "engine/queue/IdReservation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/queue/CIncomingQueue.h"
#include "engine/queue/CNotificationQueue.h"
#include "engine/queue/COutgoingQueue.h"
#include "engine/queue/testing/QueuePeerTest.h"
#include "engine/queue/testing/QueueTables.h"
#include "foundation/db/DBFields.h"
#include "platform/eventlog/testing/EventLogCapture.h"

namespace {

using engine::queue::testing::Execute;
using platform::db::testing::kPeers;

// One insert into each of the three tables as the server and the client library make it, and
// the columns of a row that another writer inserts by its own statement (Id first).
struct TableCase {
  const char* table;
  std::function<int32_t(CDBConnectionDispensor&)> add;
  const char* own;  // "(Id, ...) SELECT " + its Id + the rest
};
const TableCase kTables[] = {
    {"SMSOutgoing",
     [](CDBConnectionDispensor& d) { return COutgoingQueue(&d).AddJob("+4477", 1, "job", 0); },
     "(Id, Type, Status) SELECT {}, 1, 0"},
    {"SMSIncoming",
     [](CDBConnectionDispensor& d) {
       return CIncomingQueue(&d).Add("+4477", 1, "text", 1, "t", 0, "", "");
     },
     "(Id, Type) SELECT {}, 1"},
    {"SMSNotifications",
     [](CDBConnectionDispensor& d) {
       return CNotificationQueue(&d).Add(1, ntMessageSent, "+4477", 1, "x", 1, 0, "t", jsSent, 0,
                                         "", "");
     },
     "(Id, Type) SELECT {}, 1"},
};

// Inserts a row of `c`'s table by the application's own statement, its Id the SQL `id`.
void InsertOwn(const platform::db::testing::Credentials& peer, const TableCase& c,
               const std::string& id) {
  std::string own = c.own;
  own.replace(own.find("{}"), 2, id);
  Execute(peer, std::string("INSERT INTO ") + c.table + " " + own +
                    (id.find("MAX") != std::string::npos ? std::string(" FROM ") + c.table : ""));
}

class IdReservationOnPeers : public engine::queue::testing::QueuePeerTest<> {
 protected:
  void SetUp() override {
    QueuePeerTest::SetUp();
    m_dispensor.SetConnectionParameters(m_peer.dsn, m_peer.user, m_peer.password);
  }
  CDBConnectionDispensor m_dispensor;
};

// An Id whose row an application took (deleted) is never given to a new row, by this process
// or another (a new process holds no Ids: it reserves anew), however empty the table, while
// the first rows of a table made anew start at 1. (Each process kept its new Ids above its own
// recent inserts only: another process's insert into the emptied table took Id 1 again, which
// an application could still hold.)
TEST_P(IdReservationOnPeers, AnIdIsNeverGivenAgainOnceItsRowIsGone) {
  for (const TableCase& c : kTables) {
    SCOPED_TRACE(c.table);
    const std::string table = c.table;
    EXPECT_EQ(c.add(m_dispensor), 1);  // a table made anew starts at 1
    std::vector<int32_t> ids{1};
    for (int n = 0; n < 5; ++n) ids.push_back(c.add(m_dispensor));
    Execute(m_peer, "DELETE FROM " + table);
    // A minute later, in another process: none of these Ids is known there.
    CJobQueue::MoveClockForTests(std::chrono::minutes(2));
    IdReservation::ForgetForTests();
    CDBConnectionDispensor other;
    other.SetConnectionParameters(m_peer.dsn, m_peer.user, m_peer.password);
    const int32_t next = c.add(other);
    for (const int32_t id : ids) EXPECT_NE(next, id);
    EXPECT_GT(next, ids.back());
  }
}

// A row that a writer which does not reserve (an application inserting by MAX(Id)+1) put above
// the reserved Ids is never collided with: the next reservation goes above it.
TEST_P(IdReservationOnPeers, ReservationsGoAboveRowsOfWritersThatDoNotReserve) {
  for (const TableCase& c : kTables) {
    SCOPED_TRACE(c.table);
    const int32_t first = c.add(m_dispensor);
    InsertOwn(m_peer, c, "MAX(Id)+100");
    IdReservation::ForgetForTests();
    EXPECT_EQ(c.add(m_dispensor), first + 101);
  }
}

// Where the database keeps no reservations (SMSQueueIds missing, or a login that may not write
// it), new rows get MAX(Id)+1 as the design has it, and the event log says why once per table
// and reason; the process asks again later.
TEST_P(IdReservationOnPeers, WithoutReservationsIdsAreMaxPlusOneAndSaidOnce) {
  struct Case {
    const char* name;
    std::function<bool(platform::db::testing::Credentials&)> arrange;  // false: not here
    const char* says;
  };
  const Case cases[] = {
      {"table missing",
       [&](platform::db::testing::Credentials&) {
         Execute(m_peer, "DROP TABLE SMSQueueIds");
         return true;
       },
       "the table is missing or cannot be read"},
      {"login that may not write it",
       [&](platform::db::testing::Credentials& login) {
         const char* user = std::getenv("VELUMO_DB_LIMITED_USER");
         const char* password = std::getenv("VELUMO_DB_LIMITED_PASSWORD");
         // Only PostgreSQL takes back one table's right that a grant on every table gave.
         if (GetParam().dialect != platform::db::Dialect::PostgreSQL || !user || !password) {
           return false;
         }
         Execute(m_peer, std::string("REVOKE INSERT, UPDATE ON SMSQueueIds FROM ") + user);
         login.user = user;
         login.password = password;
         return true;
       },
       "the database refuses the reservation ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    platform::db::testing::Credentials login = m_peer;
    if (!c.arrange(login)) continue;
    CDBConnectionDispensor dispensor;
    dispensor.SetConnectionParameters(login.dsn, login.user, login.password);
    platform::eventlog::testing::EventLogCapture log;
    for (const TableCase& t : kTables) {
      SCOPED_TRACE(t.table);
      InsertOwn(m_peer, t, "41");
      EXPECT_EQ(t.add(dispensor), 42);
      EXPECT_EQ(t.add(dispensor), 43);
    }
    int said = 0;
    for (const auto& record : log.Drain()) {
      said += record.text.find(c.says) != std::string::npos &&
              record.text.find("get their Id as MAX(Id)+1, not reserved") != std::string::npos;
    }
    EXPECT_EQ(said, 3);                                     // once per table
    CJobQueue::MoveClockForTests(std::chrono::minutes(2));  // reservations asked for again
  }
}

// The last Ids of the column are given, each once and in order, up to the largest there is;
// after it a new row is refused with an error that names the table (and SMSQueueIds where Ids
// are reserved there), said once in the event log, and its end once when Ids are given again.
// (The reservation overflowed the integer type: every insert failed with "integer out of range",
// naming nothing, 40 Ids before the end, while SQLite went on past the column's type.)
TEST_P(IdReservationOnPeers, TheLastIdsAreGivenThenNewRowsAreRefusedSaidOnce) {
  constexpr int32_t kLargest = std::numeric_limits<int32_t>::max();
  constexpr int32_t kLeft = 40;
  const engine::queue::testing::HeldReservationClock held;  // Ids in order, none lapsed
  for (const bool reserved : {true, false}) {
    SCOPED_TRACE(reserved ? "reserved in SMSQueueIds" : "MAX(Id)+1");
    SetUp();
    m_dispensor.CloseConnection();
    m_dispensor.KeepStatementsPrepared(true);  // as the servers' handsets do
    if (!reserved) Execute(m_peer, "DROP TABLE SMSQueueIds");
    platform::eventlog::testing::EventLogCapture log;
    for (const TableCase& c : kTables) {
      SCOPED_TRACE(c.table);
      const std::string table = c.table;
      if (reserved) {
        Execute(m_peer, "INSERT INTO SMSQueueIds (TableName, LastId) VALUES (?, ?)",
                {table, kLargest - kLeft});
      } else {
        InsertOwn(m_peer, c, std::to_string(kLargest - kLeft));
      }
      std::vector<int32_t> ids, expected;
      for (int32_t n = 1; n <= kLeft; ++n) {
        expected.push_back(kLargest - kLeft + n);
        ids.push_back(c.add(m_dispensor));
      }
      EXPECT_EQ(ids, expected);
      const std::string refused =
          "No Id is left for a new row of " + table + ": " +
          (reserved ? "the Ids reserved for it in SMSQueueIds have reached 2147483647"
                    : "its largest Id is 2147483647") +
          ", the largest value of its Id column";
      for (int attempt = 0; attempt < 2; ++attempt) {
        try {
          c.add(m_dispensor);
          ADD_FAILURE() << "a row was stored past the largest Id";
        } catch (const NoIdLeft& e) {
          EXPECT_EQ(e.Description(), refused);
        }
      }
      // Room made: the rows gone, the reservations set back.
      Execute(m_peer, "DELETE FROM " + table);
      if (reserved) Execute(m_peer, "UPDATE SMSQueueIds SET LastId=0 WHERE TableName=?", {table});
      IdReservation::ForgetForTests();
      EXPECT_EQ(c.add(m_dispensor), 1);
      int said = 0, ended = 0;
      for (const auto& record : log.Drain()) {
        said += record.text.find(refused + " (data source \"" + m_peer.dsn + "\")") !=
                std::string::npos;
        ended += record.text.find("New rows of " + table + " (data source \"" + m_peer.dsn +
                                  "\") get Ids again, after 2 refused") != std::string::npos;
      }
      EXPECT_EQ(said, 1);
      EXPECT_EQ(ended, 1);
    }
  }
}

// Among the column's last Ids none is lost or held back: a block that reaches them and lapses
// keeps its Ids, and each reservation there takes one Id, so that no process holds Ids that
// another needs. (A block that lapsed dropped its unused Ids however few were left: of the
// last 40 Ids of SMSIncoming 26-34 were given before "No Id is left".)
TEST_P(IdReservationOnPeers, NoIdAmongTheLastIsLostOrHeldBack) {
  constexpr int32_t kLargest = IdReservation::kLargestId;
  const engine::queue::testing::HeldReservationClock held;
  CDBConnectionDispensor reading;
  for (const TableCase& c : kTables) {
    SCOPED_TRACE(c.table);
    const std::string table = c.table;
    auto reservedUpTo = [&] {
      return GetFieldLong(
          engine::queue::testing::Select(
              m_peer, reading, "SELECT LastId FROM SMSQueueIds WHERE TableName=?", {table}),
          "LastId");
    };
    // Two Ids before the last ones: the second reservation's block reaches into them.
    const int32_t before = kLargest - IdReservation::kLastIds - 2;
    Execute(m_peer, "INSERT INTO SMSQueueIds (TableName, LastId) VALUES (?, ?)", {table, before});
    std::vector<int32_t> ids{c.add(m_dispensor), c.add(m_dispensor)};
    // SMSOutgoing's Ids are reserved one at a time everywhere.
    if (table != "SMSOutgoing") {
      EXPECT_GT(reservedUpTo(), ids.back()) << "no block holds the next Id";
    }
    IdReservation::MoveClockForTests(IdReservation::kLife);
    ids.push_back(c.add(m_dispensor));
    EXPECT_EQ(ids, (std::vector<int32_t>{before + 1, before + 2, before + 3}));

    // The last 40, blocks lapsing between the inserts.
    Execute(m_peer, "UPDATE SMSQueueIds SET LastId=? WHERE TableName=?", {kLargest - 40, table});
    IdReservation::ForgetForTests();
    std::vector<int32_t> expected;
    ids.clear();
    for (int32_t n = 1; n <= 40; ++n) {
      expected.push_back(kLargest - 40 + n);
      ids.push_back(c.add(m_dispensor));
      EXPECT_EQ(reservedUpTo(), ids.back()) << "Ids held back";
      if (n % 3 == 0) IdReservation::MoveClockForTests(IdReservation::kLife);
    }
    EXPECT_EQ(ids, expected);
    EXPECT_THROW(c.add(m_dispensor), NoIdLeft);
    // Room made, so that the lack of Ids ends in this process.
    Execute(m_peer, "DELETE FROM " + table);
    Execute(m_peer, "UPDATE SMSQueueIds SET LastId=0 WHERE TableName=?", {table});
    IdReservation::ForgetForTests();
    EXPECT_EQ(c.add(m_dispensor), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Peers, IdReservationOnPeers, ::testing::ValuesIn(kPeers),
                         [](const auto& i) { return std::string(i.param.name); });
INSTANTIATE_TEST_SUITE_P(NonStrict, IdReservationOnPeers,
                         ::testing::Values(platform::db::testing::kMariaDBNonStrict),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
