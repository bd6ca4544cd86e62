// Reply routing on the three database peers, and on MariaDB through a data source that counts
// only changed rows.

#include "engine/routing/CSmartRouting.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/EngineTypes.h"
#include "foundation/db/CPortableSQLDate.h"
#include "platform/db/testing/DbPeers.h"
#include "platform/eventlog/testing/EventLogCapture.h"

namespace {

using platform::db::Dialect;
using platform::db::testing::MustExecute;
using platform::db::testing::Peer;

// Two entries share the MySQL dialect. The last one reaches the branch of UpdateRoutingInfo where
// a count of 0 does not mean a missing row and RowExists has to decide.
constexpr Peer kRoutingPeers[] = {
    {"SQLite", "VELUMO_DSN_SQLITE", Dialect::SQLite},
    {"PostgreSQL", "VELUMO_DSN_POSTGRESQL", Dialect::PostgreSQL},
    {"MariaDB", "VELUMO_DSN_MARIADB", Dialect::MySQL},
    {"MariaDBChangedRows", "VELUMO_DSN_MARIADB_CHANGED_ROWS", Dialect::MySQL},
};

struct Row {
  std::string phone;
  int32_t sourceType;
  std::string sourceId;
  std::string sourceName;
  std::string lastUsed;
  // The time takes part in the comparison, so expected rows must carry the exact LastUsed text of
  // the test's clock.
  bool operator==(const Row&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and prints the fields of a failed comparison
// instead of raw bytes.
void PrintTo(const Row& r, std::ostream* os) {
  *os << "{" << r.phone << "," << r.sourceType << "," << r.sourceId << "," << r.sourceName << ","
      << r.lastUsed << "}";
}

// Gives each test a table of its own on the peer under test, and a clock that moves only when the
// test changes m_now.
class ReplyRouting : public ::testing::TestWithParam<Peer> {
 protected:
  void SetUp() override {
    const auto credentials = platform::db::testing::PeerCredentials(GetParam());
    m_dispensor.SetConnectionParameters(credentials.dsn, credentials.user, credentials.password);
    m_table = platform::db::testing::UniqueTableName("route");
    // The primary key turns a wrong second INSERT for a known number into an error, which the
    // tests can then see in the event log.
    MustExecute(*m_dispensor.GetConnection(),
                "CREATE TABLE " + m_table +
                    " (PhoneNumber varchar(50) NOT NULL, Handset int NOT NULL, SourceType int NULL,"
                    " SourceId varchar(250) NULL, SourceName varchar(250) NULL,"
                    " LastUsed varchar(20) NULL, PRIMARY KEY (PhoneNumber, Handset))");
  }
  void TearDown() override {
    platform::db::Connection& c = *m_dispensor.GetConnection();
    // The result of the drop is discarded, so a failed clean-up does not fail the test.
    int64_t ignored = 0;
    (void)c.Execute("DROP TABLE " + m_table, {}, &ignored, nullptr);
  }

  std::vector<Row> Rows() {
    std::unique_ptr<platform::db::Recordset> rs;
    int64_t affected = 0;
    platform::db::Connection& c = *m_dispensor.GetConnection();
    // Rows written under another handset would be missing here, so comparing the result also
    // checks that handset 1 was used.
    EXPECT_EQ(c.Execute("SELECT * FROM " + m_table + " WHERE Handset=1 ORDER BY PhoneNumber", {},
                        &affected, &rs),
              S_OK)
        << c.LastError().description;
    std::vector<Row> rows;
    for (; rs && !rs->IsEOF(); rs->MoveNext()) {
      // Nulls become "?" or -1, which keeps them apart from an empty text or a zero.
      rows.push_back({rs->Field("PhoneNumber")->ToText().value_or("?"),
                      static_cast<int32_t>(rs->Field("SourceType")->ToInteger().value_or(-1)),
                      rs->Field("SourceId")->ToText().value_or("?"),
                      rs->Field("SourceName")->ToText().value_or("?"),
                      rs->Field("LastUsed")->ToText().value_or("?")});
    }
    return rows;
  }

  // The tests' clock lambdas capture the fixture, so each call reads the value this has at that
  // moment.
  std::time_t m_now = 1700000000;
  CDBConnectionDispensor m_dispensor;
  std::string m_table;
};

// The message is recorded with handset 5 and looked up with handset 3, yet the sender is found.
// The quotes, backslash and non-ASCII letters in the name would be damaged if values were spliced
// into the SQL text instead of bound.
TEST_P(ReplyRouting, ARepliesFromAnyFormOfTheNumberFindsTheGatewaySender) {
  CSmartRouting routing(
      &m_dispensor, [this] { return m_now; }, m_table);
  const CMessageEndpoint sender(stEmailGateway, "o'hara@example.org",
                                "Ann O'Hara \\' Ünal Ökçe 漢字");
  routing.InsertRoutingInfo("07700900123", 5, sender);
  // Written for nothing but the gateway with a sender: an application, an empty identifier.
  routing.InsertRoutingInfo("07700900456", 5, CMessageEndpoint(stObjectInterface, "app", "App"));
  routing.InsertRoutingInfo("07700900789", 5, CMessageEndpoint(stEmailGateway, "", "Nobody"));
  const std::string written = CPortableSQLDate(m_now).ToString();
  // One row shows that both other calls were filtered out; 2 is the stored value of
  // stEmailGateway.
  ASSERT_EQ(Rows(),
            (std::vector<Row>{{"07700900123", 2, sender.GetId(), sender.GetName(), written}}));

  for (const std::string from : {"+447700900123", "447700900123", "07700900123"}) {
    // Time moves before every lookup, so the stamp of the previous round cannot satisfy the check.
    m_now += 60;
    CMessageEndpoint found;
    EXPECT_TRUE(routing.GetSource(from, 3, found)) << from;
    EXPECT_EQ(found, sender) << from;
    EXPECT_EQ(Rows().at(0).lastUsed, CPortableSQLDate(m_now).ToString()) << from;
  }

  CMessageEndpoint untouched(1, "keep", "me");
  // This number ends in "0900124" while the stored one ends in "0900123", so no row matches.
  EXPECT_FALSE(routing.GetSource("+447700900124", 1, untouched));
  EXPECT_EQ(untouched, CMessageEndpoint(1, "keep", "me"));
}

TEST_P(ReplyRouting, ALaterMessageOverwritesTheRowEvenWithTheSameValues) {
  platform::eventlog::testing::EventLogCapture events;
  CSmartRouting routing(
      &m_dispensor, [this] { return m_now; }, m_table);
  const CMessageEndpoint first(stEmailGateway, "a@example.org", "A");
  routing.InsertRoutingInfo("07700900123", 1, first);
  // The same values in the same second: the UPDATE matches a row it does not change.
  routing.InsertRoutingInfo("07700900123", 2, first);
  // A second INSERT would violate the primary key and be reported by the ladder, so the absence of
  // an event shows that none was tried.
  EXPECT_FALSE(events.Next(100)) << "a second row was attempted";
  m_now += 1;
  routing.InsertRoutingInfo("07700900123", 3,
                            CMessageEndpoint(stEmailGateway, "b@example.org", "B"));
  // The calls gave handsets 1, 2 and 3, but all of them reached the same row, which now holds the
  // last sender and time.
  EXPECT_EQ(Rows(), (std::vector<Row>{{"07700900123", 2, "b@example.org", "B",
                                       CPortableSQLDate(m_now).ToString()}}));
}

TEST_P(ReplyRouting, NumbersEndingAlikeAllGetStampedAndOneAnswers) {
  CSmartRouting routing(
      &m_dispensor, [this] { return m_now; }, m_table);
  routing.InsertRoutingInfo("07700900123", 1, CMessageEndpoint(stEmailGateway, "a@x", "A"));
  // This also ends in "0900123", but the UPDATE compares whole numbers, finds nothing and leads to
  // a second row.
  routing.InsertRoutingInfo("+33600900123", 1, CMessageEndpoint(stEmailGateway, "b@x", "B"));
  m_now += 3600;
  CMessageEndpoint found;
  ASSERT_TRUE(routing.GetSource("+447700900123", 1, found));
  // The lookup's SELECT has no ORDER BY, so either sender is a correct answer.
  EXPECT_TRUE(found.GetId() == "a@x" || found.GetId() == "b@x") << found.GetId();
  // The stamping UPDATE uses the same ending condition as the SELECT, so both rows move forward,
  // not just the one that answered.
  for (const Row& r : Rows()) EXPECT_EQ(r.lastUsed, CPortableSQLDate(m_now).ToString()) << r.phone;
}

TEST_P(ReplyRouting, AFailureIsReportedAndAnswersNoSource) {
  platform::eventlog::testing::EventLogCapture events;
  // No table of this name is created, so the statements fail in the database.
  CSmartRouting routing(&m_dispensor, {}, m_table + "_missing");
  CMessageEndpoint found(1, "keep", "me");
  EXPECT_FALSE(routing.GetSource("07700900123", 1, found));
  EXPECT_EQ(found, CMessageEndpoint(1, "keep", "me"));
  routing.InsertRoutingInfo("07700900123", 1, CMessageEndpoint(stEmailGateway, "a@x", "A"));
  // Events are taken in the order of the calls: the lookup's first, then the insert's.
  const auto lookup = events.Next();
  ASSERT_TRUE(lookup);
  EXPECT_NE(lookup->text.find("Function: CSmartRouting::GetSource"), std::string::npos)
      << lookup->text;
  const auto insert = events.Next();
  ASSERT_TRUE(insert);
  EXPECT_NE(insert->text.find("Function: CSmartRouting::InsertRoutingInfo"), std::string::npos)
      << insert->text;
}

INSTANTIATE_TEST_SUITE_P(Peers, ReplyRouting, ::testing::ValuesIn(kRoutingPeers),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
